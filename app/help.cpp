#include "app/help.h"

#include "app/entry.h"

namespace quorvel {

const std::string& HelpText() {
  static const std::string text =
      UsageText() +
      "\n"
      "\n"
      "More modes:\n"
      "LIST        : Quorvel LIST <Archive> [more archives]\n"
      "            : one line per entry: offset, stored size, unpacked size\n"
      "            : (\"-\" for data stored as they are) and name; a shape\n"
      "            : file (.fsh, .qfs): one line per picture: kind, size,\n"
      "            : mipmaps, attachments\n"
      "VERIFY      : Quorvel VERIFY <Archive> [more archives]\n"
      "            : checks the directory, that every entry lies inside the\n"
      "            : archive and that every compressed entry decodes; exit 4\n"
      "            : when an archive has a problem\n"
      "DECOMPRESS  : Quorvel DECOMPRESS <FileList>\n"
      "            : replaces each compressed file by its decoded bytes\n"
      "EXPORT      : Quorvel EXPORT <Shape file or Archive> [more]\n"
      "            : each picture as a PNG file: car.fsh gives car/000-chr0.png,\n"
      "            : car.viv gives car/<shape entry>/000-chr0.png\n"
      "PREVIEW     : Quorvel PREVIEW <Shape file or Archive> [more]\n"
      "            : writes NAME.html beside it: the listing and every picture\n"
      "IMPORT      : Quorvel IMPORT <Shape file or Archive> [more]\n"
      "            : puts the PNG files EXPORT wrote back, edited or not;\n"
      "            : unchanged pictures keep every byte\n"
      "Patterns    : \"*\" and \"?\" in a \"-\" name match entries, any case:\n"
      "            : Quorvel plrdata.viv -*.fsh\n"
      "            : Quorvel plrdata.viv -*\n"
      "Compressed  : LIST, VERIFY and \"-\" also read an archive stored whole\n"
      "            : as one compressed stream\n"
      "Stopping    : Ctrl-C stops at the next step, removes the temporary\n"
      "            : file and leaves every file old or new; exit 130\n"
      "--best      : before the target or COMPRESS: the smallest streams,\n"
      "            : slower (Quorvel --best COMPRESS a.fsh,\n"
      "            : Quorvel --best car.viv +a.fsh)\n"
      "--help      : this text (also -h and /?)\n"
      "--version   : the program's version\n";
  return text;
}

std::string VersionLine() { return "quorvel " QUORVEL_VERSION "\n"; }

}  // namespace quorvel
