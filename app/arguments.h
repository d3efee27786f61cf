// Argument handling as pure text operations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// True when `argument` is `word` (a mode's word, such as "COMPRESS" or
// "--help") in any case. Letters are compared in ASCII only: no other
// character stands in for one of the word's letters, whatever the user's
// locale upper-cases to it. An empty word matches nothing.
bool IsWord(std::string_view argument, std::string_view word);

// Whether the name part of `path` holds "*" or "?".
bool HasWildcard(std::string_view path);

// The files that `pattern` names: each of `files_in_folder` (the names of
// the files in the pattern's folder part, in their order) that its name part
// matches ignoring case, with that folder part before it as typed.
std::vector<std::string> MatchingNames(std::string_view pattern,
                                       const std::vector<std::string>& files_in_folder);

// Upper-cases the first `count` characters of the path's name part (all of
// it when shorter); the folder part stays as it is: "real/game.viv" gives
// "real/GAME.VIV".
std::string UpperCaseNamePrefix(std::string_view path, size_t count);

// Whether a first file argument is the list-file form: "@list", or "-@list"
// (for an update, extraction of the listed names). A "+" mark always comes
// before a file to add, so "+@list" is the file "@list" to add compressed,
// as "+a.fsh" is the file "a.fsh"; "+-@x" and "-+@x" name "@x" too.
bool IsListFileArgument(std::string_view argument);

// Whether the file arguments (argument 1 on; element 0 is the target) ask
// for extraction, read as the file list is built: a "-" mark in any
// argument, unless the first is "@list", after which nothing more is read.
bool AsksForExtraction(const std::vector<std::string>& arguments);

// The options that come before the target or target word, each in any
// case and in any order: "--best", "--fast", "--dds", "--mipmaps",
// "--new-palette" and "--shape-id=XXXX" (four printable ASCII bytes).
enum class RunOption : uint8_t { kBest, kFast, kDds, kMipmaps, kNewPalette, kShapeId, kMalformed };

// A set of RunOption values, one bit each.
using RunOptionSet = uint32_t;
constexpr RunOptionSet OptionBit(RunOption option) { return RunOptionSet{1} << static_cast<unsigned>(option); }

struct RunOptions {
  bool best = false;
  bool fast = false;
  bool dds = false;
  bool mipmaps = false;
  bool new_palette = false;
  std::optional<std::array<char, 4>> shape_id;
  // Each option as typed with what it is, in order, so that one the mode
  // does not take is refused in the user's own spelling.
  std::vector<std::pair<RunOption, std::string>> typed;
};

// Takes the options off the front of `arguments`. The options end at the
// first argument that is none, or at one that repeats an option already
// taken: that one is the target, as a second "--best" always was. An
// argument beginning "--shape-id=" whose value is not four printable ASCII
// bytes is taken as kMalformed, so that it is refused and not taken for a
// target.
RunOptions TakeRunOptions(std::vector<std::string>& arguments);

// The first option as typed that is not in `taken` (a kMalformed one never
// is); empty when every one is.
std::string UntakenOption(const RunOptions& options, RunOptionSet taken);

// A target whose bare name is the temporary archive's name is refused.
bool IsReservedTargetName(std::string_view target);

}  // namespace quorvel
