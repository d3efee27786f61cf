// Splitting the command line and reading the marks of file-name arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "support/text.h"

namespace quorvel {
namespace {

using Words = std::vector<std::string>;

// A quote switches between two states and is itself dropped; only a blank met outside quotes ends
// an argument. So in x"a b"y"c" the blank between a and b is kept, nothing ends before the line
// does, and the pieces join to "xa byc". An argument that comes out empty is dropped, which moves
// the ones after it one place forward.
TEST(SplitCommandLine, QuotesBlanksAndNoEscapes) {
  struct Row {
    const char* title;
    std::string line;
    Words arguments;
  };
  // The literals are cut after a hex escape because the escape takes in every hex digit that
  // follows: "\x01b" would be the one code 0x1B, not code 1 and then b. In the backslash row the
  // line reads a\"b c", so the backslash stays in the argument and the quote after it still opens
  // a stretch.
  const Row rows[] = {
      {"plain words", "q.exe a.viv b.fsh", {"q.exe", "a.viv", "b.fsh"}},
      {"runs of blanks, at both ends", "  q.exe \t a.viv   ", {"q.exe", "a.viv"}},
      {"every code from 1 to 32 separates", "q a\x01" "b\x1F" "c\x20" "d\x0A" "e", {"q", "a", "b", "c", "d", "e"}},
      {"code 127 does not separate", "q a\x7F" "b", {"q", "a\x7F" "b"}},
      {"a quoted stretch keeps its blanks", "q \"My Games\\a.viv\"", {"q", "My Games\\a.viv"}},
      {"quoted and unquoted stretches join", "q x\"a b\"y\"c\"", {"q", "xa byc"}},
      {"an empty quoted argument does not count", "q \"\" a", {"q", "a"}},
      {"two empty quoted arguments in a row", "q \"\"\"\" a", {"q", "a"}},
      {"two quotes at the start of a word are skipped", "q \"\"a", {"q", "a"}},
      {"an empty stretch inside a word joins nothing", "q a\"\"b", {"q", "ab"}},
      {"a backslash escapes nothing", "q a\\\"b c\" d", {"q", "a\\b c", "d"}},
      {"an unterminated quote runs to the end", "q \"a b", {"q", "a b"}},
      {"a line of blanks has no arguments", " \t ", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(SplitCommandLine(row.line), row.arguments) << row.title;
}

// Marks are taken from the front until a character is no mark or is a mark already taken; the rest
// is the name. For "+-+x" the first + sets force, the - sets extract, and the second + is already
// used, so the name is "+x".
TEST(ParseFileArgument, MarksCountOnlyAtTheStartAndOnceEach) {
  struct Row {
    std::string argument;
    // May be empty: a lone "-" or "+" is all mark, and parsing does not refuse it. An "@" stays in
    // the name, since it is not a mark here.
    std::string name;
    bool force;
    bool extract;
  };
  const Row rows[] = {
      {"a.fsh", "a.fsh", false, false},
      {"my-file.fsh", "my-file.fsh", false, false},
      {"a+b.fsh", "a+b.fsh", false, false},
      {"+a+b.fsh", "a+b.fsh", true, false},
      {"-a.fsh", "a.fsh", false, true},
      {"-+x", "x", true, true},
      {"+-x", "x", true, true},
      {"--x", "-x", false, true},
      {"++x", "+x", true, false},
      {"+-+x", "+x", true, true},
      {"-", "", false, true},
      {"+", "", true, false},
      {"-@exfiles.txt", "@exfiles.txt", false, true},
      {"@list.txt", "@list.txt", false, false},
  };
  for (const Row& row : rows) {
    const FileArgument parsed = ParseFileArgument(row.argument);
    EXPECT_EQ(parsed.name, row.name) << row.argument;
    EXPECT_EQ(parsed.force_compression, row.force) << row.argument;
    EXPECT_EQ(parsed.extract, row.extract) << row.argument;
  }
}

// An empty argument matches no word, not even an empty one, and the whole length must agree, so
// neither a longer nor a shorter argument passes.
TEST(IsWord, TheWholeWordInAnyCaseOfAscii) {
  struct Row {
    const char* argument;
    // Given in capitals in some rows and in small letters in others ("--help", "-h"), so both
    // sides have to be folded, not the argument alone.
    const char* word;
    bool is;
  };
  // "\xC5\xBF" is the long s, which some locales upper-case to "S".
  const Row rows[] = {
      {"compress", "COMPRESS", true},       {"cOmPrEsS", "COMPRESS", true},
      {"COMPRESS.viv", "COMPRESS", false},  {"compresss", "COMPRESS", false},
      {"+COMPRESS", "COMPRESS", false},     {"compre\xC5\xBFs", "COMPRESS", false},
      {"dEcOmPrEsS", "DECOMPRESS", true},   {"DECOMPRE", "DECOMPRESS", false},
      {"-DECOMPRESS", "DECOMPRESS", false}, {"decompre\xC5\xBFs", "DECOMPRESS", false},
      {"--HELP", "--help", true},           {"-H", "-h", true},
      {"/?", "/?", true},                   {"--help=x", "--help", false},
      {"LiSt", "LIST", true},               {"list.viv", "LIST", false},
      {"", "LIST", false},                  {"", "", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsWord(row.argument, row.word), row.is) << row.argument;
}

TEST(TargetWords, UpperCasesTheFirstEightCharacters) {
  // The count runs over the dot and the extension too: in "plrdata.viv" the dot is the eighth
  // character, so "viv" stays small, while the five characters of "a.viv" all change.
  EXPECT_EQ(UpperCasePrefix("plrdata.viv", 8), "PLRDATA.viv");
  EXPECT_EQ(UpperCasePrefix("a.viv", 8), "A.VIV");
  EXPECT_EQ(UpperCasePrefix("", 8), "");
  // The name part alone: the folder part is never upper-cased, and the
  // eight characters are counted from the name's start.
  EXPECT_EQ(UpperCaseNamePrefix("real/game.viv", 8), "real/GAME.VIV");
  // The folder "C:\mods\" is eight characters long by itself, so a count from the start of the
  // path would leave "plrdata" unchanged. A slash, a backslash and a drive's colon each end the
  // folder part.
  EXPECT_EQ(UpperCaseNamePrefix("C:\\mods\\plrdata.viv", 8), "C:\\mods\\PLRDATA.viv");
  EXPECT_EQ(UpperCaseNamePrefix("d:a.viv", 8), "d:A.VIV");
  EXPECT_EQ(UpperCaseNamePrefix("sub/", 8), "sub/");
}

TEST(TargetWords, TheTemporaryArchiveNameIsReservedInAnyCaseAndFolder) {
  for (const char* target : {"~0temp.viv", "~0TEMP.VIV", "~0TEMP.viv", "games\\~0Temp.Viv",
                             "games/~0temp.viv", "D:~0temp.viv"}) {
    EXPECT_TRUE(IsReservedTargetName(target)) << target;
  }
  // Near misses: the whole name part has to match, so a longer or shorter name passes, and so does
  // a path where the reserved name is only a folder.
  for (const char* target : {"~0temp.viv.bak", "x~0temp.viv", "~0temp", "~0temp.viv\\a.viv", "temp.viv"}) {
    EXPECT_FALSE(IsReservedTargetName(target)) << target;
  }
}

// Only "@" and "-@" make a list file of the first argument; "+" marks a file.
TEST(IsListFileArgument, AtOrDashAtOnly) {
  // This is a narrower test than stripping marks: ParseFileArgument takes "-+@list" down to
  // "@list", yet it is no list file here. Only one "-" may stand before the "@", and nothing need
  // follow it.
  const std::pair<const char*, bool> rows[] = {
      {"@list", true},     {"-@list", true},   {"+@list", false}, {"+-@list", false},
      {"-+@list", false},  {"--@list", false}, {"list@", false},  {"@", true},
      {"", false},
  };
  for (const auto& [argument, list] : rows) EXPECT_EQ(IsListFileArgument(argument), list) << argument;
}

// The flag as the file list is built from the same arguments.
TEST(AsksForExtraction, ReadsTheMarksAsTheFileListDoes) {
  struct Row {
    Words arguments;
    bool extract;
  };
  // The first argument is the target and is skipped; the marks of the others count until a list
  // file ends the reading. A list file's own dash still counts, so "-@list.txt" gives true while
  // "@list.txt" hides the "-a.fsh" behind it.
  const Row rows[] = {
      {{"t.viv"}, false},
      {{"t.viv", "a.fsh"}, false},
      {{"t.viv", "-a.fsh"}, true},
      {{"t.viv", "a.fsh", "b.fsh", "-c.fsh"}, true},
      {{"t.viv", "+-a.fsh"}, true},
      {{"t.viv", "my-file.fsh"}, false},
      {{"t.viv", "-@list.txt"}, true},
      {{"t.viv", "@list.txt", "-a.fsh"}, false},  // arguments after a list file are not read
      {{"t.viv", "+@list.txt", "-a.fsh"}, true},  // "+@list.txt" is a file, not a list file
      {{"t.viv", "a.fsh", "-@x"}, true},
      {{"-t.viv", "a.fsh"}, false},  // a mark in the target is part of its name
  };
  for (const Row& row : rows) {
    // A vector has no stream operator of its own, so PrintToString makes the text for the message.
    EXPECT_EQ(AsksForExtraction(row.arguments), row.extract) << testing::PrintToString(row.arguments);
  }
}

// The options count only in front of the target or target word, each once;
// a repeated one is where the options end.
TEST(TakeRunOptions, OnlyInFrontAndOnceEach) {
  using Id = std::optional<std::array<char, 4>>;
  struct Row {
    Words arguments;
    // In the order typed, which the comparison below checks as well.
    std::vector<RunOption> taken;
    Words rest;
    // Rows that leave this out expect no id, the malformed ones included.
    Id shape_id = std::nullopt;
  };
  // An option's name is matched in any case, but the id keeps the case typed. The space and "~"
  // are the two ends of the printable range, and a tab or byte 0x80 falls outside it. "--shape-id"
  // without "=" and "--dds=1" are no options at all, so they stay in the arguments and end the
  // options there.
  const Row rows[] = {
      {{"--best", "COMPRESS", "a.fsh"}, {RunOption::kBest}, {"COMPRESS", "a.fsh"}},
      {{"--BEST", "car.viv", "+a.fsh"}, {RunOption::kBest}, {"car.viv", "+a.fsh"}},
      {{"--best"}, {RunOption::kBest}, {}},
      {{"--best", "--best", "a.fsh"}, {RunOption::kBest}, {"--best", "a.fsh"}},  // the second names the target
      {{"COMPRESS", "--best", "a.fsh"}, {}, {"COMPRESS", "--best", "a.fsh"}},
      {{"--bestx", "a.fsh"}, {}, {"--bestx", "a.fsh"}},
      {{}, {}, {}},
      {{"--Mipmaps", "--dds", "EXPORT", "--fast", "c.viv"},
       {RunOption::kMipmaps, RunOption::kDds},
       {"EXPORT", "--fast", "c.viv"}},
      {{"--fast", "--NEW-PALETTE", "--best", "IMPORT", "c.viv"},
       {RunOption::kFast, RunOption::kNewPalette, RunOption::kBest},
       {"IMPORT", "c.viv"}},
      {{"--SHAPE-ID=wxYZ", "IMPORT", "n.fsh"}, {RunOption::kShapeId}, {"IMPORT", "n.fsh"}, Id{{'w', 'x', 'Y', 'Z'}}},
      {{"--shape-id= a!~", "IMPORT"}, {RunOption::kShapeId}, {"IMPORT"}, Id{{' ', 'a', '!', '~'}}},
      {{"--shape-id=ABCD", "--shape-id=EFGH", "IMPORT"}, {RunOption::kShapeId}, {"--shape-id=EFGH", "IMPORT"},
       Id{{'A', 'B', 'C', 'D'}}},
      // A value that is not four printable bytes is taken, to be refused.
      {{"--shape-id=ABC", "IMPORT"}, {RunOption::kMalformed}, {"IMPORT"}},
      {{"--shape-id=ABCDE", "IMPORT"}, {RunOption::kMalformed}, {"IMPORT"}},
      {{"--shape-id=AB\tC", "IMPORT"}, {RunOption::kMalformed}, {"IMPORT"}},
      {{"--shape-id=AB\x80" "C", "IMPORT"}, {RunOption::kMalformed}, {"IMPORT"}},
      {{"--shape-id", "IMPORT"}, {}, {"--shape-id", "IMPORT"}},
      {{"--dds=1", "EXPORT"}, {}, {"--dds=1", "EXPORT"}},
  };
  for (const Row& row : rows) {
    // TakeRunOptions removes what it takes from the vector it is given, so it works on a copy and
    // the row keeps the full list for the messages.
    Words arguments = row.arguments;
    const RunOptions options = TakeRunOptions(arguments);
    const std::string shown = testing::PrintToString(row.arguments);
    EXPECT_EQ(arguments, row.rest) << shown;
    std::vector<RunOption> taken;
    for (const auto& [option, typed] : options.typed) taken.push_back(option);
    EXPECT_EQ(taken, row.taken) << shown;
    // Deriving each flag from the row's list checks it both ways: a flag set without its option
    // fails just as a missing one does.
    const auto has = [&](RunOption option) {
      return std::find(row.taken.begin(), row.taken.end(), option) != row.taken.end();
    };
    EXPECT_EQ(options.best, has(RunOption::kBest)) << shown;
    EXPECT_EQ(options.fast, has(RunOption::kFast)) << shown;
    EXPECT_EQ(options.dds, has(RunOption::kDds)) << shown;
    EXPECT_EQ(options.mipmaps, has(RunOption::kMipmaps)) << shown;
    EXPECT_EQ(options.new_palette, has(RunOption::kNewPalette)) << shown;
    EXPECT_EQ(options.shape_id, row.shape_id) << shown;
  }
}

// The first option the mode does not take is named as typed; a malformed
// one is never taken.
TEST(TakeRunOptions, UntakenOptionNamesTheFirstAsTyped) {
  const RunOptionSet export_options = OptionBit(RunOption::kBest) | OptionBit(RunOption::kDds);
  // Every bit is set, so the malformed row shows that such an option is refused whatever set the
  // mode passes.
  const RunOptionSet every = ~RunOptionSet{0};
  struct Row {
    Words arguments;
    RunOptionSet taken;
    std::string untaken;
  };
  // In the second row "--dds" is in the set, "--Fast" is the first that is not, and
  // "--new-palette" after it is not reported. An empty result means that nothing was refused.
  const Row rows[] = {
      {{"--BEST", "--Dds", "EXPORT"}, export_options, ""},
      {{"--dds", "--Fast", "--new-palette", "EXPORT"}, export_options, "--Fast"},
      {{"--shape-id=ABC", "IMPORT"}, every, "--shape-id=ABC"},
      {{"EXPORT"}, 0, ""},
  };
  for (const Row& row : rows) {
    Words arguments = row.arguments;
    EXPECT_EQ(UntakenOption(TakeRunOptions(arguments), row.taken), row.untaken)
        << testing::PrintToString(row.arguments);
  }
}

TEST(Wildcards, MatchTheNamePartAndKeepTheFolderAsTyped) {
  // "b.vivx" and "x.viv.bak" contain ".viv" but go on after it, so they show that a pattern must
  // cover the name to its end.
  const std::vector<std::string> files = {"A.VIV", "b.viv", "b.vivx", "c.txt", "x.viv.bak"};
  EXPECT_EQ(MatchingNames("*.viv", files), (std::vector<std::string>{"A.VIV", "b.viv"}));
  // The pattern is matched without regard to case, and the typed folder is put in front of each
  // match, whose own spelling and order come from the list.
  EXPECT_EQ(MatchingNames("Sub\\?.ViV", files), (std::vector<std::string>{"Sub\\A.VIV", "Sub\\b.viv"}));
  EXPECT_EQ(MatchingNames("d:*.txt", files), std::vector<std::string>{"d:c.txt"});
  EXPECT_TRUE(MatchingNames("*.fsh", files).empty());
  // Only the name part counts: a "*" in a folder is no wildcard here.
  EXPECT_TRUE(HasWildcard("sub/*.viv"));
  EXPECT_TRUE(HasWildcard("a?.viv"));
  EXPECT_FALSE(HasWildcard("st*ff/a.viv"));
  EXPECT_FALSE(HasWildcard("a.viv"));
}

}  // namespace
}  // namespace quorvel
