/*
 * Builds the text printed by the help modes and the line printed by the version mode. The help is
 * the usage text with a longer part added behind it, and the joined text then goes through one
 * pass that puts in the command name of the system the program runs on. Because that pass runs
 * after the joining, examples in both parts are renamed alike. The usage text itself is only read,
 * so the usage screen shown with an error keeps its own spelling.
 */
#include "app/help.h"

#include "app/command_line.h"
#include "app/entry.h"

namespace quorvel {
namespace {

// The help's examples name the program as it is typed where it runs; the
// banner, the text's first line, keeps the program's own name.
std::string NamedForThisSystem(std::string text) {
  // The search is case-sensitive and includes the space, so "quorvel: warning:" and
  // "QUORVEL_THREADS=N" in the help are left alone. A new example has to be written as "Quorvel"
  // and a space to be renamed.
  const std::string from = "Quorvel ";
  const std::string to = std::string(CommandName()) + " ";
  // Starting at the first line feed is what spares the banner; a text without one gives npos, the
  // search from there finds nothing and the text comes back unchanged. Each round goes on behind
  // the name just put in, so the replacement is not searched again and the loop ends even if a
  // command name were to contain the searched text. With "quorvel.exe " (12 characters for 8) a
  // match at 2 is replaced and the search resumes at 14, the first character after the new name.
  for (size_t at = text.find('\n'); (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// The text is put together on the first call and kept until the program ends, so the returned
// reference stays valid and later calls cost nothing. Being local to the function, it is not built
// in runs that do not ask for help.
const std::string& HelpText() {
  static const std::string text = NamedForThisSystem(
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
      "            : arguments are not read; -@list.txt extracts the\n"
      "            : listed names; +@list.txt adds the file @list.txt\n"
      "Skipped     : a listed file that does not exist, a name found in no\n"
      "            : entry and a list file that names nothing give a line\n"
      "            : \"quorvel: warning: ...\" on the standard error\n"
      "\n"
      "More modes:\n"
      "COMPRESS    : Quorvel COMPRESS <FileList>\n"
      "            : makes each listed file exactly its compressed stream\n"
      "DECOMPRESS  : Quorvel DECOMPRESS <FileList>\n"
      "            : replaces each compressed file by its decoded bytes\n"
      "LIST        : Quorvel LIST <Archive> [more archives]\n"
      "            : header line: magic, entries, \"aligned A\", \"little-endian\n"
      "            : size\"; one line per entry: offset, stored size, unpacked size\n"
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
      "            : --mipmaps EXPORT adds 000-chr0.mip1.png...; --dds EXPORT\n"
      "            : writes 000-chr0.dds, DXT blocks as stored, every level\n"
      "PREVIEW     : Quorvel PREVIEW <Shape file or Archive> [more]\n"
      "            : writes NAME.html beside it: the listing and every picture\n"
      "            : (a click shows it at full size), palettes, TGA skins\n"
      "IMPORT      : Quorvel IMPORT <Shape file or Archive> [more]\n"
      "            : puts the PNG files EXPORT wrote back, edited or not;\n"
      "            : unchanged pictures keep every byte. NNN-NAME.FORMAT.png\n"
      "            : asks for a format, NNN-NAME.mipK.png is level K,\n"
      "            : NNN-NAME.dds keeps DXT blocks; numbers after the last\n"
      "            : entry add pictures; IMPORT new.fsh makes it from new/;\n"
      "            : +NAME stores what is made new compressed; --best\n"
      "            : streams unless --fast\n"
      "Patterns    : \"*\" and \"?\" in a \"-\" name match entries, any case:\n"
      "            : Quorvel plrdata.viv \"-*.fsh\"\n"
      "            : quote the pattern where the shell would expand it\n"
      "Wildcards   : the Windows build expands * and ? in the file names of\n"
      "            : the modes above (Quorvel LIST *.viv); on Linux the shell\n"
      "            : does\n"
      "Compressed  : LIST, VERIFY and \"-\" also read an archive stored whole\n"
      "            : as one compressed stream\n"

      "Packages    : DBPF packages (.dat, .sc4lot, .package, ...) work in every\n"
      "            : mode above and in the update; an entry is named by its\n"
      "            : key, TTTTTTTT-GGGGGGGG-IIIIIIII.fsh (.png, .bin), matched\n"
      "            : in either case, with or without the extension\n"
      "Writing     : every file is written beside its place and moved over\n"
      "            : it in one step; a read-only file is never replaced\n"
      "            : (error 5), and names the program makes up (extracted,\n"
      "            : EXPORT, PREVIEW) never pass a link (exit 9)\n"
      "Stopping    : Ctrl-C stops at the next step, removes the temporary\n"
      "            : file and leaves every file old or new; exit 130\n"
      "--best      : before the target or COMPRESS: the smallest streams,\n"
      "            : slower (Quorvel --best COMPRESS a.fsh,\n"
      "            : Quorvel --best car.viv +a.fsh)\n"
      "Options     : before the target or word, any order, any case: --best;\n"
      "            : EXPORT --dds --mipmaps; IMPORT --fast --new-palette\n"
      "            : --shape-id=XXXX; another is refused (Unknown Option)\n"
      "--help      : this text (also -h and /?)\n"
      "--version   : the program's version\n"
      "\n"
      "Environment:\n"
      "QUORVEL_THREADS=N : threads for COMPRESS, DECOMPRESS, the update,\n"
      "            : extraction and EXPORT (1: one thread); the results\n"
      "            : are the same for any N\n"
      "QUORVEL_MEMORY=N  : MiB of files the threads may read ahead (default\n"
      "            : 64, or twice the largest file); largest files first\n");
  return text;
}

// Does not go through NamedForThisSystem, so the line starts with "quorvel" on Windows too.
// QUORVEL_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
std::string VersionLine() { return "quorvel " QUORVEL_VERSION "\n"; }

}  // namespace quorvel
