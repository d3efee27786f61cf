// The entry end to end: the usage screen and its two argument errors, the
// target check, list files, and the refusals that come before any mode.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/shape_builder.h"
#include "tests/helpers/version_line.h"

namespace {

using e2e::Case;
using e2e::Unchanged;
using e2e::FileSpec;
using quorvel::test::IsVersionLine;

// Lines 5 to 20 of the usage text, word for word; lines 1 to 4 are the
// banner, whose words may change.
const std::vector<std::string> kUsageBody = {
    "",
    "Usage       : Quorvel <TargetFile> <[+,-,@]FileList>",
    "",
    "TargetFile  : EA TAR archive to update.",
    "            : \"COMPRESS\" in place of TAR Archive compresses file list",
    "FileList    : List of files to add to TargetFile",
    "            : \"+\" forces compression of all new TargetFile updates",
    "            : \"-\" extracts listed file",
    "            : \"@\" denotes a list file",
    "",
    "Examples:",
    "Quorvel plrdata.viv 0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin",
    "Quorvel plrdata.viv @newfiles.txt",
    "Quorvel plrdata.viv +0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin",
    "Quorvel plrdata.viv -@exfiles.txt",
    "Quorvel COMPRESS 0FACEXYZ.fsh 1FACEXYZ.fsh 2FACEXYZ.bin",
};

// A line feed at the very end adds no empty line, so "a\n\nb\n" gives "a", "" and "b", and so does
// the same text without its last feed. Callers that care about the final feed must look at the
// text itself. A CR is not removed and stays at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Plain output of a usage stop: the 20 lines, then the error line on a line
// of its own, then the final line feed.
void ExpectUsageThen(const e2e::RunResult& result, const std::string& error) {
  const std::string& output = result.output;
  // Has to come before back(), which is undefined on an empty string. ASSERT leaves just this
  // function, so the caller's remaining checks still run after a failure here.
  ASSERT_FALSE(output.empty()) << "status " << result.status << ", error output: " << result.errors;
  EXPECT_EQ(output.back(), '\n');
  EXPECT_EQ(output.find('\r'), std::string::npos);
  const std::vector<std::string> lines = Lines(output);
  // 4 banner lines, the 16 of kUsageBody and the error line make 21. Stopping on any other count
  // keeps the fixed indexes below inside the vector.
  ASSERT_EQ(lines.size(), 21u) << output;
  // The banner is held to its shape alone, filled lines of fewer than 80 characters, so it can be
  // reworded without touching the tests.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(lines[i].empty()) << "banner line " << i + 1;
    EXPECT_LT(lines[i].size(), 80u) << "banner line " << i + 1;
  }
  for (size_t i = 0; i < kUsageBody.size(); ++i) EXPECT_EQ(lines[4 + i], kUsageBody[i]) << "line " << i + 5;
  EXPECT_EQ(lines[20], "QUORVEL ERROR: " + error);
}

// The archive is there but holds bytes that make no proper one. Status 1 and the usage screen
// therefore show that the run ended on the number of arguments, before the target was judged.
TEST(Entry, TooFewParametersShowsTheUsage) {
  // An empty argument does not count, on either system.
  const std::vector<std::vector<std::string>> runs = {
      {}, {"plrdata.viv"}, {"COMPRESS"}, {"-"}, {"plrdata.viv", ""}, {"", "plrdata.viv", ""},
      // The reading modes need an archive too.
      {"LIST"}, {"verify"}, {"LIST", ""}};
  for (const std::vector<std::string>& arguments : runs) {
    // Brackets make an empty argument visible in the trace: the fifth row shows as "arguments:
    // [plrdata.viv] []".
    std::string shown = "arguments:";
    for (const std::string& argument : arguments) shown += " [" + argument + "]";
    SCOPED_TRACE(shown);
    // A new folder for each row, so that one run's leftovers cannot reach the next.
    e2e::Scratch scratch;
    scratch.Write("plrdata.viv", "BIGF not looked at");
    const e2e::RunResult result = scratch.Run(arguments);
    EXPECT_EQ(result.status, 1);
    ExpectUsageThen(result, "Too Few Parameters");
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{"plrdata.viv"});
    EXPECT_EQ(scratch.Read("plrdata.viv"), "BIGF not looked at");
  }
}

// An option the mode does not take is refused before anything is read,
// named as typed, whatever the other options and however the mode is spelt.
TEST(Entry, AnOptionTheModeDoesNotTakeShowsTheUsage) {
  struct Row {
    std::vector<std::string> arguments;
    // The exact spelling the error line must repeat, letter case and any "=" part included.
    std::string option;
  };
  // Where two options are given, the message must name the refused one: IMPORT takes --best, so
  // the complaint is about --MIPMAPS. --shape-id=ABC is refused for IMPORT although the next test
  // passes --shape-id=ABCD to the same mode, so the value counts as well as the option. The t.viv
  // rows need no such file, as the refusal comes before the target is opened.
  const Row rows[] = {
      {{"--fast", "EXPORT", "a.fsh"}, "--fast"},
      {{"--New-Palette", "export", "a.fsh"}, "--New-Palette"},
      {{"--shape-id=ABCD", "EXPORT", "a.fsh"}, "--shape-id=ABCD"},
      {{"--dds", "IMPORT", "a.fsh"}, "--dds"},
      {{"--best", "--MIPMAPS", "IMPORT", "a.fsh"}, "--MIPMAPS"},
      {{"--shape-id=ABC", "IMPORT", "a.fsh"}, "--shape-id=ABC"},
      {{"--dds", "PREVIEW", "a.fsh"}, "--dds"},
      {{"--mipmaps", "LIST", "a.fsh"}, "--mipmaps"},
      {{"--fast", "VERIFY", "a.fsh"}, "--fast"},
      {{"--new-palette", "DECOMPRESS", "a.fsh"}, "--new-palette"},
      {{"--fast", "COMPRESS", "a.fsh"}, "--fast"},
      {{"--dds", "t.viv", "a.fsh"}, "--dds"},
      {{"--shape-id=GIMX", "t.viv", "a.fsh"}, "--shape-id=GIMX"},
      {{"--fast", "--help"}, "--fast"},
      {{"--dds", "--version"}, "--dds"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    e2e::Scratch scratch;
    scratch.Write("a.fsh", "SHPI not looked at");
    const e2e::RunResult result = scratch.Run(row.arguments);
    EXPECT_EQ(result.status, 1);
    ExpectUsageThen(result, "Unknown Option " + row.option);
    // Together with the content check below, this shows that the refused run neither made nor
    // changed a file.
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{"a.fsh"});
    EXPECT_EQ(scratch.Read("a.fsh"), "SHPI not looked at");
  }
}

// The options a mode takes, in any order and case, run it as it runs
// without them wherever they ask for nothing it does today.
TEST(Entry, TheOptionsAModeTakesAreTaken) {
  // A shape file built in full, not a placeholder as in the refusal tests, because here the runs
  // get past the options and work on the file.
  const std::string shapes = quorvel::test::ShapeFileBytes(
      {{"tex0", {quorvel::test::ImageRecord(0x7D, 4, 3, quorvel::test::ColourTable(12, 7))}}});
  // The same command twice, once with the options and once without them.
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> plain;
  };
  const Row rows[] = {
      {{"--BEST", "LIST", "a.fsh"}, {"LIST", "a.fsh"}},
      {{"--best", "--Fast", "--new-palette", "--shape-id=ABCD", "IMPORT", "a.fsh"}, {"IMPORT", "a.fsh"}},
      {{"--best", "--help"}, {"--help"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options));
    // Two folders with equal content, so that an IMPORT in one cannot influence the run it is
    // compared with.
    e2e::Scratch with, without;
    for (const e2e::Scratch* scratch : {&with, &without}) scratch->Write("a.fsh", shapes);
    const e2e::RunResult taken = with.Run(row.options);
    const e2e::RunResult plain = without.Run(row.plain);
    // The plain run is the yardstick: status, output, file names and content must agree with it,
    // and no fixed values are expected.
    EXPECT_EQ(taken.status, plain.status);
    EXPECT_EQ(taken.output, plain.output);
    EXPECT_EQ(with.Files(), without.Files());
    EXPECT_EQ(with.Read("a.fsh"), without.Read("a.fsh"));
  }
}

// Help and the version are plain text at the cursor: no screen set-up, the
// same on a terminal and a pipe, exit 0, nothing touched.
TEST(Entry, HelpShowsTheUsageThenTheAddedModes) {
  // The last row gives a target after the word and must still show the help, with t.viv left
  // alone.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"/?"}, {"--HELP", "t.viv"}}) {
    SCOPED_TRACE(arguments[0]);
    e2e::Scratch scratch;
    scratch.Write("t.viv", "BIGF not looked at");
    const e2e::RunResult result = scratch.Run(arguments);
    EXPECT_EQ(result.status, 0);
    ASSERT_FALSE(result.output.empty()) << result.errors;
    EXPECT_EQ(result.output.back(), '\n');
    EXPECT_EQ(result.output.find('\r'), std::string::npos);
    const std::vector<std::string> lines = Lines(result.output);
    // At least 23 lines: 20 of usage, the blank one at index 20 and two or more about the added
    // modes. The indexes used below rely on it.
    ASSERT_GT(lines.size(), 22u) << result.output;
    // The help's examples name the program as it is typed on its system.
    const std::string command = e2e::UnderWine() ? "quorvel.exe " : "quorvel ";
    // The first "Quorvel " in a line, eight characters with its blank, is swapped for the typed
    // command. "Quorvel plrdata.viv @newfiles.txt" is thus expected as "quorvel plrdata.viv
    // @newfiles.txt", or with "quorvel.exe" under Wine. Lines without the word are compared as
    // they stand.
    for (size_t i = 0; i < kUsageBody.size(); ++i) {
      std::string expected = kUsageBody[i];
      if (const size_t at = expected.find("Quorvel "); at != std::string::npos) expected.replace(at, 8, command);
      EXPECT_EQ(lines[4 + i], expected) << "line " << i + 5;
    }
    // rfind with position 0 can match at the very start only, so this is a test for a prefix. The
    // banner keeps the capital letter that the example lines lose.
    EXPECT_EQ(lines[0].rfind("Quorvel ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[20], "");
    // Joined from index 21 on, so that a word already present in the usage part cannot satisfy the
    // search.
    std::string added;
    for (size_t i = 21; i < lines.size(); ++i) added += lines[i] + "\n";
    for (const char* word : {"LIST", "VERIFY", "DECOMPRESS", "EXPORT", "PREVIEW", "-*.fsh", "--version"}) {
      EXPECT_NE(added.find(word), std::string::npos) << word;
    }
    for (const std::string& line : lines) EXPECT_LT(line.size(), 80u) << line;
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{"t.viv"});
  }
}

// The folder starts out empty and must still be empty afterwards.
TEST(Entry, VersionIsOneLine) {
  e2e::Scratch scratch;
  const e2e::RunResult result = scratch.Run({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(IsVersionLine(result.output)) << result.output;
  EXPECT_TRUE(scratch.Files().empty());
}

// Status 2 sets a target that was read and turned down apart from the argument errors, which end
// with 1, although the same usage screen is shown for both.
TEST(Entry, ATargetOfAnotherKindShowsTheUsage) {
  struct Row {
    const char* title;
    std::string target;
    std::string bytes;
  };
  // In the second row six bytes stand before "BIGF", which puts BI at position 6 and makes the
  // length 10. The literal is split there because B is a hex digit and would otherwise be drawn
  // into \xE0. In the row with the target "compress" the existing file wins over the mode word.
  const Row rows[] = {
      {"unknown first bytes", "t.viv", "XYZW and more"},
      {"a compressed archive (10 FB, BI at 6)", "t.viv", std::string("\x10\xFB\x00\x00\x10\xE0" "BIGF", 10)},
      {"a compressed stream", "t.viv", std::string("\x10\xFB\x00\x00\x10\xE0" "SHPI", 10)},
      {"a shape file", "t.viv", "SHPI"},
      {"the reversed C0FB signature", "t.viv", "\xFB\xC0\x00\x01"},
      // Marks in argument 1 are part of its name; found in the program's
      // folder although the run starts elsewhere, regardless of case.
      {"a target named with marks", "-+t.viv", "XYZW"},
      {"an existing entry named COMPRESS is classified too", "compress", "XYZW"},
      {"a target name with blanks is one argument", "my  archive.viv", "XYZW"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    e2e::Scratch scratch;
    scratch.Write(row.target, row.bytes);
    scratch.Write("a.fsh", "SHPI");
    // The second argument is needed to get past the check for too few parameters.
    const e2e::RunResult result = scratch.Run({row.target, "a.fsh"});
    EXPECT_EQ(result.status, 2);
    ExpectUsageThen(result, "Not A Supported EA Target File");
    EXPECT_EQ(scratch.Read(row.target), row.bytes);
    EXPECT_EQ(scratch.Files().size(), 2u);
  }
}

// Repeats one name, so a single file on disk is enough to make every line name an existing one.
// With "a.fsh" a line takes 7 bytes, and 10002 of them make 70014.
std::string ListOfCopies(const std::string& name, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += name + "\r\n";
  return text;
}

// 16 bytes, the signature and a header of zeros. It lets the target check pass, so that the rows
// using it reach the list file or the later refusals.
const std::string kArchive = "BIGF" + std::string(12, '\0');
const FileSpec kShape = {"a.fsh", "SHPI"};

// Rows are collected first and run in one loop at the end. A line that sets fields on cases.back()
// belongs to the push_back just before it, so the two must stay together.
TEST(Entry, StopsBeforeAnyMode) {
  // Also serves as the list file's content further down, where each copy counts although they all
  // name the same file.
  const std::string too_many = ListOfCopies("a.fsh", 10002);
  std::vector<Case> cases;
  // After the runtime error line, the file's name as the program uses it.
  cases.push_back(Unchanged("an empty target cannot be classified: short read", {"t.viv", "a.fsh"},
                            {{"t.viv", ""}, kShape}, 100, "Runtime error 100 at 00010002\r\n"));
  cases.back().messages = {e2e::FailedFileLine(e2e::TargetAsUsed("t.viv"), 100)};
  // The file is stored as t.viv but asked for as T.VIV, and the message must show the spelling
  // that was typed.
  cases.push_back(Unchanged("a one-byte target: short read", {"T.VIV", "a.fsh"}, {{"t.viv", "B"}, kShape}, 100,
                            "Runtime error 100 at 00010002\r\n"));
  cases.back().messages = {e2e::FailedFileLine("T.VIV", 100)};
  // Five bytes fill positions 0 to 4. The first read succeeds and finds 10 FB, and the one at
  // position 6 comes up short, which is why the code ends in 3 where the two rows above end in 2.
  cases.push_back(Unchanged("10 FB without position 6: short read there", {"t.viv", "a.fsh"},
                            {{"t.viv", std::string("\x10\xFB\x00\x00\x01", 5)}, kShape}, 100,
                            "Runtime error 100 at 00010003\r\n"));
  cases.back().messages = {e2e::FailedFileLine(e2e::TargetAsUsed("t.viv"), 100)};
  {
    // Folders are set on the Case afterwards, since the file list passed to Unchanged holds names
    // with content.
    Case c = Unchanged("a folder as target cannot be opened", {"t.viv", "a.fsh"}, {kShape}, 5,
                       "Runtime error   5 at 00010001\r\n");
    c.folders = {"t.viv"};
    c.messages = {e2e::FailedFileLine(e2e::TargetAsUsed("t.viv"), 5)};
    cases.push_back(c);
  }
  // A list file that does not exist gives status 6 and no output. One that exists but cannot be
  // opened, as in the two blocks further down, gives 5 and a runtime error line.
  cases.push_back(Unchanged("a missing list file ends the run without a word", {"t.viv", "@missing.txt"},
                            {{"t.viv", kArchive}, kShape}, 6, ""));
  // The valid a.fsh behind the missing list does not save the run, and new.viv must not be
  // created.
  cases.push_back(Unchanged("a missing list file with a missing target", {"new.viv", "@missing.txt", "a.fsh"},
                            {kShape}, 6, ""));
  cases.push_back(Unchanged("a missing list file in the extraction form", {"t.viv", "-@missing.txt"},
                            {{"t.viv", kArchive}}, 6, ""));
  {
    Case c = Unchanged("a list file that is a folder cannot be opened", {"t.viv", "@lists"},
                       {{"t.viv", kArchive}, kShape}, 5, "Runtime error   5 at 00020001\r\n");
    c.folders = {"lists"};
    c.messages = {e2e::FailedFileLine("lists", 5)};
    cases.push_back(c);
  }
  {
    Case c = Unchanged("an unreadable list file cannot be opened", {"t.viv", "@list.txt"},
                       {{"t.viv", kArchive}, kShape, {"list.txt", "a.fsh\r\n"}}, 5,
                       "Runtime error   5 at 00020001\r\n");
    c.unreadable = {"list.txt"};
    // Permission bits do not hold back a privileged user, so the row means something only when run
    // without such rights.
    c.unprivileged = true;
    c.messages = {e2e::FailedFileLine("list.txt", 5)};
    cases.push_back(c);
  }
  // The file on disk is lower case throughout while the argument varies, so the reserved name has
  // to be recognised in any letter case.
  for (const char* target : {"~0temp.viv", "~0TEMP.VIV", "~0Temp.Viv"}) {
    cases.push_back(Unchanged(std::string("the temporary archive's name as target: ") + target, {target, "a.fsh"},
                              {{"~0temp.viv", kArchive}, kShape}, 9, "QUORVEL ERROR: Reserved Target Name\n"));
  }
  // The last part of the path decides: a folder in front does not lift the refusal, and neither
  // the folder nor the file has to exist.
  cases.push_back(Unchanged("the temporary archive's name in a folder, not existing", {"sub\\~0temp.viv", "a.fsh"},
                            {kShape}, 9, "QUORVEL ERROR: Reserved Target Name\n"));
  cases.push_back(Unchanged("more existing names than a list holds", {"t.viv", "@list.txt"},
                            {{"t.viv", kArchive}, kShape, {"list.txt", too_many}}, 8,
                            "QUORVEL ERROR: Too Many Files\n"));
  // The limit applies to names as listed. No gone.fsh exists here, neither on disk nor in the
  // archive, and the run still ends with 8.
  cases.push_back(Unchanged("more names than a list holds for extraction, none existing", {"t.viv", "-@list.txt"},
                            {{"t.viv", kArchive}, {"list.txt", ListOfCopies("gone.fsh", 10002)}}, 8,
                            "QUORVEL ERROR: Too Many Files\n"));
  for (const Case& c : cases) e2e::RunCase(c);
}

}  // namespace
