/*
 * Reads the command line as text: it splits a raw line into arguments, takes the options off the
 * front and tells marks, list files, wildcards and mode words apart. No function here keeps state
 * between calls, and the names of a folder's files are handed in. TakeRunOptions has to run before
 * anything that goes by position, because it erases what it takes: only then is element 0 the
 * target or word and element 1 the first file argument, as AsksForExtraction expects.
 */
#include "app/arguments.h"

#include <cstddef>

#include "support/paths.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quorvel {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  auto is_blank = [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
  };
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    // Tested only where an argument starts: ""abc gives abc once the pair is skipped, while in
    // a""b the loop below meets the pair and joins the pieces to ab.
    if (i + 1 < line.size() && line[i] == '"' && line[i + 1] == '"') {
      // An empty quoted argument does not count.
      i += 2;
      continue;
    }
    if (i >= line.size()) break;
    std::string argument;
    while (i < line.size() && !is_blank(line[i])) {
      if (line[i] == '"') {
        // Blanks between the quotes are used up here, so they do not end the argument: a"b c"d e
        // gives "ab cd" and "e".
        ++i;
        while (i < line.size() && line[i] != '"') argument += line[i++];
        if (i < line.size()) ++i;  // the closing quote
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

FileArgument ParseFileArgument(std::string_view argument) {
  FileArgument parsed;
  while (!argument.empty()) {
    // The flag doubles as the test for a repeat, which ends the marks: "+-a" sets both flags and
    // names "a", "++a" sets one and names "+a".
    if (argument.front() == '+' && !parsed.force_compression) {
      parsed.force_compression = true;
    } else if (argument.front() == '-' && !parsed.extract) {
      parsed.extract = true;
    } else {
      break;
    }
    argument.remove_prefix(1);
  }
  parsed.name = std::string(argument);
  return parsed;
}

bool HasWildcard(std::string_view path) {
  return NamePart(path).find_first_of("*?") != std::string::npos;
}

std::vector<std::string> MatchingNames(std::string_view pattern,
                                       const std::vector<std::string>& files_in_folder) {
  const std::string folder = FolderPart(pattern);
  const std::string name_pattern = NamePart(pattern);
  std::vector<std::string> names;
  for (const std::string& file : files_in_folder) {
    if (MatchesWildcard(name_pattern, file)) names.push_back(folder + file);
  }
  return names;
}

std::string UpperCaseNamePrefix(std::string_view path, size_t count) {
  return FolderPart(path) + UpperCasePrefix(NamePart(path), count);
}

bool IsWord(std::string_view argument, std::string_view word) {
  if (word.empty() || argument.size() != word.size()) return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (size_t i = 0; i < word.size(); ++i) {
    if (upper(argument[i]) != upper(word[i])) return false;
  }
  return true;
}

bool IsListFileArgument(std::string_view argument) {
  if (argument.starts_with('-')) argument.remove_prefix(1);
  return argument.starts_with('@');
}

bool AsksForExtraction(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments[1].starts_with('@')) return false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (ParseFileArgument(arguments[i]).extract) return true;
  }
  return false;
}

bool IsReservedTargetName(std::string_view target) {
  return EqualIgnoringCase(NamePart(target), "~0temp.viv");
}

namespace {

constexpr std::string_view kShapeIdPrefix = "--shape-id=";

struct OptionWord {
  std::string_view word;
  RunOption option;
  bool RunOptions::*flag;
};

constexpr OptionWord kOptionWords[] = {
    {"--best", RunOption::kBest, &RunOptions::best},
    {"--fast", RunOption::kFast, &RunOptions::fast},
    {"--dds", RunOption::kDds, &RunOptions::dds},
    {"--mipmaps", RunOption::kMipmaps, &RunOptions::mipmaps},
    {"--new-palette", RunOption::kNewPalette, &RunOptions::new_palette},
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && IsWord(text.substr(0, prefix.size()), prefix);
}

std::optional<std::array<char, 4>> ShapeId(std::string_view value) {
  if (value.size() != 4) return std::nullopt;
  std::array<char, 4> id{};
  for (size_t i = 0; i < 4; ++i) {
    // Where char is signed, bytes above 0x7F are negative and fail the first test; where it is
    // unsigned, they fail the second. Space and tilde pass.
    if (value[i] < 0x20 || value[i] > 0x7E) return std::nullopt;
    id[i] = value[i];
  }
  return id;
}

bool AlreadyTaken(const RunOptions& options, RunOption option) {
  for (const auto& [taken, typed] : options.typed) {
    if (taken == option) return true;
  }
  return false;
}

}  // namespace

RunOptions TakeRunOptions(std::vector<std::string>& arguments) {
  RunOptions options;
  size_t count = 0;
  for (; count < arguments.size(); ++count) {
    const std::string& argument = arguments[count];
    std::optional<RunOption> option;
    std::optional<std::array<char, 4>> shape_id;
    if (StartsWithIgnoringCase(argument, kShapeIdPrefix)) {
      shape_id = ShapeId(std::string_view(argument).substr(kShapeIdPrefix.size()));
      option = shape_id ? RunOption::kShapeId : RunOption::kMalformed;
    }
    const OptionWord* flag_word = nullptr;
    for (const OptionWord& word : kOptionWords) {
      if (IsWord(argument, word.word)) flag_word = &word;
    }
    if (flag_word) option = flag_word->option;
    // Leaves before anything is recorded, so the argument at count stays in the list: "--best
    // --best a.fsh" stops at count 1 and keeps the second "--best" as element 0. Malformed ones
    // skip the repeat test, so several in a row are all taken.
    if (!option || (*option != RunOption::kMalformed && AlreadyTaken(options, *option))) break;
    if (flag_word) options.*flag_word->flag = true;
    if (shape_id) options.shape_id = shape_id;
    // Stores a copy, since the erase below invalidates what the reference points at.
    options.typed.emplace_back(*option, argument);
  }
  arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count));
  return options;
}

std::string UntakenOption(const RunOptions& options, RunOptionSet taken) {
  for (const auto& [option, typed] : options.typed) {
    // With kBest and kDds taken the mask is 1 | 4 = 5; kFast is bit 2, 5 & 2 is 0, so its spelling
    // is returned.
    if (option == RunOption::kMalformed || (taken & OptionBit(option)) == 0) return typed;
  }
  return {};
}

}  // namespace quorvel
