// Argument handling as pure text operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Splits a raw command line: arguments are separated by characters 1 to 32
// outside double quotes; a double quote opens a stretch that runs to the next
// one or the end of the line, the quotes are dropped and quoted and unquoted
// stretches join; two double quotes at the very start of an argument are
// skipped, so an empty quoted argument does not count. No escape character.
// The first element is the program name as typed.
std::vector<std::string> SplitCommandLine(std::string_view line);

// A file-name argument with its leading marks taken off: "+" forces
// compression of appended shape files, "-" asks for extraction. Each mark
// counts at most once, in either order, and only at the start, so
// "my-file.fsh" is a plain name.
struct FileArgument {
  std::string name;
  bool force_compression = false;
  bool extract = false;
};
FileArgument ParseFileArgument(std::string_view argument);

// True when the target word selects compress in place (any case).
bool IsCompressWord(std::string_view upper_cased_target);

// A target whose bare name is the temporary archive's name is refused.
bool IsReservedTargetName(std::string_view target);

// True when the target word selects decompress in place (any case).
bool IsDecompressWord(std::string_view target);

}  // namespace quorvel
