#include "app/help.h"

#include "app/entry.h"

namespace quorvel {

const std::string& HelpText() {
  static const std::string text =
      UsageText() +
      "\n"
      "\n"
      "Marks, at the start of a file argument only:\n"
      "+           : appended shape files (.fsh, data beginning \"SH\") are\n"
      "            : stored compressed; other files are stored as they are\n"
      "-           : one \"-\" argument turns the whole run into extraction:\n"
      "            : every listed name is then taken out of the archive, and\n"
      "            : files of those names are overwritten\n"
      "@           : @list.txt as the first file argument reads the names\n"
      "            : from a list file, one a line (CR LF, CR or LF); later\n"
      "            : arguments are not read; -@ and +@ as above\n"
      "Skipped     : a listed file that does not exist, a name found in no\n"
      "            : entry and a list file that names nothing give a line\n"
      "            : \"quorvel: warning: ...\" on the standard error\n"
      "\n"
      "More modes:\n"
      "COMPRESS    : Quorvel COMPRESS <FileList>\n"
      "            : compresses each listed file in place\n"
      "DECOMPRESS  : Quorvel DECOMPRESS <FileList>\n"
      "            : replaces each compressed file by its decoded bytes\n"
      "LIST        : Quorvel LIST <Archive> [more archives]\n"
      "            : one line per entry: offset, stored size, unpacked size\n"
      "            : (\"-\" for data stored as they are) and name; a shape\n"
      "            : file (.fsh, .qfs): one line per picture: kind, size,\n"
      "            : mipmaps, attachments\n"
      "VERIFY      : Quorvel VERIFY <Archive> [more archives]\n"
      "            : checks the directory, that every entry lies inside the\n"
      "            : archive and that every compressed entry decodes; a shape\n"
      "            : file (.fsh, .qfs): every record, compressed ones decoded;\n"
      "            : exit 4 when a file has a problem or cannot be opened\n"
      "EXPORT      : Quorvel EXPORT <Shape file or Archive> [more]\n"
      "            : each picture as a PNG file: car.fsh gives car/000-chr0.png,\n"
      "            : car.viv gives car/<shape entry>/000-chr0.png\n"
      "PREVIEW     : Quorvel PREVIEW <Shape file or Archive> [more]\n"
      "            : writes NAME.html beside it: the listing and every picture\n"
      "IMPORT      : Quorvel IMPORT <Shape file or Archive> [more]\n"
      "            : puts the PNG files EXPORT wrote back, edited or not;\n"
      "            : unchanged pictures keep every byte\n"
      "Patterns    : \"*\" and \"?\" in a \"-\" name match entries, any case:\n"
      "            : Quorvel plrdata.viv \"-*.fsh\"\n"
      "            : quote the pattern where the shell would expand it\n"
      "Wildcards   : the Windows build expands * and ? in the file names of\n"
      "            : the modes above (Quorvel LIST *.viv); on Linux the shell\n"
      "            : does\n"
      "Compressed  : LIST, VERIFY and \"-\" also read an archive stored whole\n"
      "            : as one compressed stream\n"
      "Stopping    : Ctrl-C stops at the next step, removes the temporary\n"
      "            : file and leaves every file old or new; exit 130\n"
      "--best      : before the target or COMPRESS: the smallest streams,\n"
      "            : slower (Quorvel --best COMPRESS a.fsh,\n"
      "            : Quorvel --best car.viv +a.fsh)\n"
      "--help      : this text (also -h and /?)\n"
      "--version   : the program's version\n"
      "\n"
      "Environment:\n"
      "QUORVEL_THREADS=N : threads for COMPRESS, DECOMPRESS and the update\n"
      "            : (1: one thread); the results are the same for any N\n"
      "QUORVEL_MEMORY=N  : MiB of files the threads may read ahead (default\n"
      "            : 64, or twice the largest file); largest files first\n";
  return text;
}

std::string VersionLine() { return "quorvel " QUORVEL_VERSION "\n"; }

}  // namespace quorvel
