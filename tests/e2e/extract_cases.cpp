// Extraction ("-") end to end: which entries come out, in what order, and
// how a damaged or dangerous archive is refused without touching anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"

namespace {

using e2e::Case;
using quorvel::test::ArchiveEntry;
using quorvel::test::Big16;
using quorvel::test::Big32;
using quorvel::test::BigfArchive;
using quorvel::test::BigfDirectory;
using quorvel::test::C0fbArchive;
using quorvel::test::LiteralStream;

// Eight bytes with a zero in the middle, so a copy that treated the content as a C string would
// come out short. The explicit 4 keeps the bytes after that zero.
const std::string kShape = "SHPI" + std::string("\x00\x01\x02\x03", 4);
// Stored as an entry and expected back unchanged: extraction hands out an entry's bytes as they
// are and does not unpack them, even when they start like a stream.
const std::string kStream = std::string("\x10\xFB\x00\x00\x05\xE2", 6) + "hello";

// One archive with three ordinary entries, a stored stream and an empty one.
const std::vector<ArchiveEntry> kEntries = {
    {"a.fsh", kShape}, {"b.bin", "bee"}, {"c.fsh", kStream}, {"empty.dat", ""}};
// Built from kEntries, which must stay above it: constants in one file are initialised from top to
// bottom. The damaged archives below are in turn cut from kBigf and kC0fb and have to follow them.
const std::string kBigf = BigfArchive(kEntries);
const std::string kC0fb = C0fbArchive(kEntries);

// The entry between the two shows that the second d.bin is found by going through the whole
// directory, not just by looking at the next entry.
const std::string kTwoOfOneName =
    BigfArchive({{"d.bin", "first"}, {"x", "x"}, {"d.bin", "second"}});

// The directory ends at 44 and the file holds the three bytes after it:
// b.bin is whole, a.fsh claims 100 bytes from there.
const std::string kPastEnd = BigfDirectory({{44, 3, "b.bin"}, {44, 100, "a.fsh"}}) + "xyz";

// DirEnd claims more bytes than the file holds.
const std::string kDirEndBeyondFile = "BIGF" + Big32(0) + Big32(1) + Big32(400) + kBigf.substr(16);
// A C0FB count that does not fit its directory.
const std::string kCountTooLarge = "\xC0\xFB" + kC0fb.substr(2, 2) + Big16(500) + kC0fb.substr(6);

// T.viv differs from the archive's own name, t.viv, in case alone. The entry before it can be
// written, which shows how far a run gets.
const std::string kArchiveAsEntry = BigfArchive({{"a.fsh", kShape}, {"T.viv", "boom"}});
const std::string kArchiveAsDotEntry = BigfArchive({{"./t.viv", "boom"}});

// Two entries with the same last part, x.bin, and different content, so a mix-up of the two would
// show in the bytes.
const std::string kWithFolders = BigfArchive({{"x.bin", "plain"}, {"sub\\x.bin", "in sub"}});

// A row of the table. Every case also checks that nothing but the files
// listed afterwards exists.
Case Row(std::string title, std::vector<std::string> arguments, std::vector<e2e::FileSpec> before,
         int status, std::vector<e2e::FileSpec> after, std::string output) {
  // Sets what each row needs. Folders, messages, permissions and names that must be absent keep
  // their defaults, and callers add them on cases.back() right after the push_back.
  Case c;
  c.title = std::move(title);
  c.arguments = std::move(arguments);
  c.before = std::move(before);
  c.status = status;
  c.after = std::move(after);
  c.output = std::move(output);
  c.only_listed_files = true;
  return c;
}

// Builds the rows for plain names; patterns have their own table further down. Assignments to
// cases.back() refer to the row just added, so a new row must not be put between a push_back and
// the lines that follow it.
std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  // A list file written on either system: each line end gives the same
  // names, and the last line needs none.
  const std::pair<std::string, std::string> kLineEnds[] = {{"\r\n", "CR LF"}, {"\n", "LF"}, {"\r", "CR"}};
  for (const auto& [end, words] : kLineEnds) {
    // The names stand in another order than in the archive, and the last one has no line end. The
    // expected output is in directory order: a.fsh, b.bin, empty.dat.
    const std::string list = "b.bin" + end + "a.fsh" + end + "empty.dat";
    cases.push_back(Row("a list file whose lines end with " + words, {"t.viv", "-@ex.txt"},
                        {{"t.viv", kBigf}, {"ex.txt", list}}, 0,
                        {{"t.viv", kBigf}, {"ex.txt", list}, {"a.fsh", kShape}, {"b.bin", "bee"},
                         {"empty.dat", ""}},
                        "Extracting a.fsh\nExtracting b.bin\nExtracting empty.dat\n"));
  }
  // The "-" on the first name switches the whole list to extraction; the names after it carry no
  // mark.
  cases.push_back(Row("listed entries come out in directory order, byte for byte",
                      {"t.viv", "-empty.dat", "c.fsh", "a.fsh"}, {{"t.viv", kBigf}}, 0,
                      {{"t.viv", kBigf}, {"a.fsh", kShape}, {"c.fsh", kStream}, {"empty.dat", ""}},
                      "Extracting a.fsh\nExtracting c.fsh\nExtracting empty.dat\n"));
  cases.push_back(Row("the same from a C0FB archive", {"t.viv", "-b.bin", "c.fsh"},
                      {{"t.viv", kC0fb}}, 0,
                      {{"t.viv", kC0fb}, {"b.bin", "bee"}, {"c.fsh", kStream}},
                      "Extracting b.bin\nExtracting c.fsh\n"));
  // Names that are not found are no error: the status stays 0 and each gets a warning.
  cases.push_back(Row("names match byte for byte: another letter case extracts nothing; the warning names the entry",
                      {"t.viv", "-A.FSH", "B.bin", "nothere.fsh"}, {{"t.viv", kBigf}}, 0,
                      {{"t.viv", kBigf}}, ""));
  {
    // The shared middle of the three warnings. The first two also point to the entry that differs
    // in case, while nothere.fsh has no such neighbour.
    const std::string not_in = ": no entry of that name in " + e2e::TargetAsUsed("t.viv");
    cases.back().messages = {"quorvel: warning: A.FSH" + not_in + " (a.fsh differs only in case)",
                             "quorvel: warning: B.bin" + not_in + " (b.bin differs only in case)",
                             "quorvel: warning: nothere.fsh" + not_in};
  }
  cases.push_back(Row("a name listed twice is extracted twice", {"t.viv", "-b.bin", "b.bin"},
                      {{"t.viv", kBigf}}, 0, {{"t.viv", kBigf}, {"b.bin", "bee"}},
                      "Extracting b.bin\nExtracting b.bin\n"));
  // The older d.bin is replaced by "first" and then by "second", as entries are written in
  // directory order.
  cases.push_back(Row("two entries of one name: both, the later one's data stay",
                      {"t.viv", "-d.bin"}, {{"t.viv", kTwoOfOneName}, {"d.bin", "older content"}},
                      0, {{"t.viv", kTwoOfOneName}, {"d.bin", "second"}},
                      "Extracting d.bin\nExtracting d.bin\n"));
  cases.push_back(Row("a folder part must match the stored name's folder part",
                      {"t.viv", "-sub\\x.bin"}, {{"t.viv", kWithFolders}}, 0,
                      {{"t.viv", kWithFolders}, {"sub/x.bin", "in sub"}},
                      "Extracting sub\\x.bin\n"));
  cases.back().folders = {"sub"};
  cases.push_back(Row("a bare name does not match a stored name with a folder part",
                      {"t.viv", "-x.bin"}, {{"t.viv", kWithFolders}}, 0,
                      {{"t.viv", kWithFolders}, {"x.bin", "plain"}}, "Extracting x.bin\n"));
  // The folder is given to this row as well, so it differs from the one before in the listed name
  // and the result alone.
  cases.back().folders = {"sub"};
  cases.push_back(Row("the list-file form -@list", {"t.viv", "-@ex.txt"},
                      {{"t.viv", kBigf}, {"ex.txt", "b.bin\r\nmissing.fsh\r\na.fsh\r\n"}}, 0,
                      {{"t.viv", kBigf},
                       {"ex.txt", "b.bin\r\nmissing.fsh\r\na.fsh\r\n"},
                       {"a.fsh", kShape},
                       {"b.bin", "bee"}},
                      "Extracting a.fsh\nExtracting b.bin\n"));
  cases.back().messages = {"quorvel: warning: missing.fsh: no entry of that name in " + e2e::TargetAsUsed("t.viv")};
  // Four line ends and one name, which leaves three blank lines. No messages are set, as a blank
  // line must not be reported as a missing entry.
  cases.push_back(Row("blank lines of a list file name nothing and go without a word", {"t.viv", "-@ex.txt"},
                      {{"t.viv", kBigf}, {"ex.txt", "\r\nb.bin\r\n\r\n\n"}}, 0,
                      {{"t.viv", kBigf}, {"ex.txt", "\r\nb.bin\r\n\r\n\n"}, {"b.bin", "bee"}},
                      "Extracting b.bin\n"));
  // A missing archive ends with status 0 and a warning. The absent list makes sure that neither
  // the archive nor the entry is created along the way.
  cases.push_back(Row("a missing target extracts nothing, with a warning", {"missing.viv", "-a.fsh"}, {}, 0, {}, ""));
  cases.back().messages = {"quorvel: warning: " + e2e::TargetAsUsed("missing.viv") + ": no such archive, nothing extracted"};
  cases.back().absent = {"missing.viv", "a.fsh"};
  // Six bytes are a whole archive in this format, so the answer is the ordinary warning about the
  // name and not a complaint about damage.
  cases.push_back(Row("a C0FB archive of its 6 header bytes has nothing to extract",
                      {"t.viv", "-a.fsh"}, {{"t.viv", C0fbArchive({})}}, 0,
                      {{"t.viv", C0fbArchive({})}}, ""));
  cases.back().messages = {"quorvel: warning: a.fsh: no entry of that name in " + e2e::TargetAsUsed("t.viv")};
  // The output has no "Extracting" line: the directory is checked before the first entry is
  // handled, so the existing a.fsh keeps its content.
  cases.push_back(Row("a directory end beyond the file: damaged, nothing written",
                      {"t.viv", "-a.fsh"}, {{"t.viv", kDirEndBeyondFile}, {"a.fsh", "keep"}}, 4,
                      {{"t.viv", kDirEndBeyondFile}, {"a.fsh", "keep"}},
                      "QUORVEL ERROR: Damaged Archive\n"));
  cases.push_back(Row("more entries than the C0FB directory holds: damaged", {"t.viv", "-a.fsh"},
                      {{"t.viv", kCountTooLarge}}, 4, {{"t.viv", kCountTooLarge}},
                      "QUORVEL ERROR: Damaged Archive\n"));
  // The file is 47 bytes long. b.bin runs from 44 to 47 and fits, while a.fsh would run to 144.
  // Since b.bin comes first in the directory it is written before the failure. The old a.fsh must
  // survive although its "Extracting" line has been printed, so it may not be emptied before the
  // data has been read.
  cases.push_back(Row("an entry past the file's end: short read, the existing file kept",
                      {"t.viv", "-a.fsh", "b.bin"}, {{"t.viv", kPastEnd}, {"a.fsh", "keep"}}, 100,
                      {{"t.viv", kPastEnd}, {"a.fsh", "keep"}, {"b.bin", "xyz"}},
                      "Extracting b.bin\nExtracting a.fsh\nRuntime error 100 at 00040002\r\n"));
  // The message names the archive, since the read from it is what failed, not the write to a.fsh.
  cases.back().messages = {e2e::FailedFileLine(e2e::TargetAsUsed("t.viv"), 100)};
  // Names are matched with regard to case, but this refusal is not: T.viv must be recognised as
  // the archive t.viv. What was written before it, a.fsh, stays.
  cases.push_back(Row("an entry named like the archive in another case is refused",
                      {"t.viv", "-a.fsh", "T.viv"}, {{"t.viv", kArchiveAsEntry}}, 9,
                      {{"t.viv", kArchiveAsEntry}, {"a.fsh", kShape}},
                      "Extracting a.fsh\nExtracting T.viv\n"
                      "QUORVEL ERROR: Entry Would Overwrite Archive\n"));
  // The text of the name differs from the archive's, yet it leads to the same file, so comparing
  // the two strings would not be enough.
  cases.push_back(Row("an entry naming the archive through its folder is refused",
                      {"t.viv", "-./t.viv"}, {{"t.viv", kArchiveAsDotEntry}}, 9,
                      {{"t.viv", kArchiveAsDotEntry}},
                      "Extracting ./t.viv\nQUORVEL ERROR: Entry Would Overwrite Archive\n"));
  cases.push_back(Row("an existing read-only file of the entry's name: access denied",
                      {"t.viv", "-b.bin"}, {{"t.viv", kBigf}, {"b.bin", "locked"}}, 5,
                      {{"t.viv", kBigf}, {"b.bin", "locked"}},
                      "Extracting b.bin\nRuntime error   5 at 00040003\r\n"));
  // Needed for read_only to have an effect, since a privileged user could write to the file all
  // the same.
  cases.back().unprivileged = true;
  cases.back().read_only = {"b.bin"};
  cases.back().messages = {e2e::FailedFileLine("b.bin", 5)};
  return cases;
}

TEST(Extract, Cases) {
  for (const Case& c : MakeCases()) {
    // The rows share one test; the title tells which of them a failure belongs to.
    SCOPED_TRACE(c.title);
    e2e::RunCase(c);
  }
}

// ---- Patterns ----------------------------------------------------------------

const std::string kMixed = BigfArchive({{"car.fsh", kShape},
                                        {"readme.txt", "read me"},
                                        {"sub\\deep/wheel.FSH", "wheel"},
                                        {"CAR.FSH", "upper"},
                                        {"x.bin", "x"}});

std::vector<Case> PatternCases() {
  std::vector<Case> cases;
  // Five entries give five output lines but four files, because car.fsh and CAR.FSH end up in one.
  // The stored name mixes both separators, and each of them starts a new folder level.
  cases.push_back(Row("-* extracts every entry once, in directory order, folders made",
                      {"t.viv", "-*"}, {{"t.viv", kMixed}}, 0,
                      {{"t.viv", kMixed},
                       {"car.fsh", "upper"},  // the later of the two names the file system sees as one
                       {"readme.txt", "read me"},
                       {"sub/deep/wheel.FSH", "wheel"},
                       {"x.bin", "x"}},
                      "Extracting car.fsh\nExtracting readme.txt\nExtracting sub\\deep/wheel.FSH\n"
                      "Extracting CAR.FSH\nExtracting x.bin\n"));
  // "*" also covers the separators, so "*.fsh" reaches sub\deep/wheel.FSH without naming its
  // folders.
  cases.push_back(Row("a pattern ignores case and runs over folder parts", {"t.viv", "-*.fsh"},
                      {{"t.viv", kMixed}}, 0,
                      {{"t.viv", kMixed}, {"car.fsh", "upper"}, {"sub/deep/wheel.FSH", "wheel"}},
                      "Extracting car.fsh\nExtracting sub\\deep/wheel.FSH\nExtracting CAR.FSH\n"));
  // readme.txt is hit three times, by "*.txt", by its own name and by "*me*", and still comes out
  // once. A plain name listed twice, without patterns, is extracted twice, as a row in MakeCases
  // expects.
  cases.push_back(Row("\"?\" stands for one byte; patterns and names mix, each entry once",
                      {"t.viv", "-?.bin", "*.txt", "readme.txt", "*me*"}, {{"t.viv", kMixed}}, 0,
                      {{"t.viv", kMixed}, {"readme.txt", "read me"}, {"x.bin", "x"}},
                      "Extracting readme.txt\nExtracting x.bin\n"));
  cases.push_back(Row("a pattern that matches nothing extracts nothing", {"t.viv", "-*.wav"},
                      {{"t.viv", kMixed}}, 0, {{"t.viv", kMixed}}, ""));
  // The wording differs from the warning for a plain name: "no entry matches" instead of "no entry
  // of that name".
  cases.back().messages = {"quorvel: warning: *.wav: no entry matches in " + e2e::TargetAsUsed("t.viv")};
  cases.push_back(Row("patterns from a list file", {"t.viv", "-@ex.txt"},
                      {{"t.viv", kMixed}, {"ex.txt", "*.BIN\r\n"}}, 0,
                      {{"t.viv", kMixed}, {"ex.txt", "*.BIN\r\n"}, {"x.bin", "x"}}, "Extracting x.bin\n"));
  // The failure comes while the folders are made, after the entry's line has been printed. The
  // message names "sub", the part that stands in the way, and not the entry.
  cases.push_back(Row("a file where a folder must be made: access denied", {"t.viv", "-sub*"},
                      {{"t.viv", kMixed}, {"sub", "a file"}}, 5, {{"t.viv", kMixed}, {"sub", "a file"}},
                      "Extracting sub\\deep/wheel.FSH\nRuntime error   5 at 00040008\r\n"));
  cases.back().messages = {e2e::FailedFileLine("sub", 5)};
  // A pattern gives no way round the refusal: the outcome is the same as for the listed name in
  // MakeCases.
  cases.push_back(Row("a pattern meets an entry named like the archive: refused", {"t.viv", "-*"},
                      {{"t.viv", kArchiveAsEntry}}, 9, {{"t.viv", kArchiveAsEntry}, {"a.fsh", kShape}},
                      "Extracting a.fsh\nExtracting T.viv\nQUORVEL ERROR: Entry Would Overwrite Archive\n"));
  return cases;
}

TEST(Extract, Patterns) {
  for (const Case& c : PatternCases()) e2e::RunCase(c);
}

// ---- Unsafe names --------------------------------------------------------------

// Stored names that must never be written, each between two safe entries.
TEST(Extract, UnsafeNamesAreNeverWritten) {
  // The names cover climbing out with either separator, absolute and server paths, drive letters,
  // a stream suffix, names without a file part, device names and parts of 256 or more characters.
  // Both slashes are tried because either one separates folders here.
  const std::string unsafe[] = {
      "../up.bin", "..\\up.bin", "sub/../../up.bin", "sub\\..\\..\\up.bin", "...\\up.bin",
      "/tmp/quorvel-unsafe-abs.bin", "\\quorvel-unsafe-abs.bin", "\\\\server\\share\\up.bin",
      "//server/share/up.bin", "C:\\up.bin", "C:up.bin", "up.bin:stream", "sub\\", "..", "", "NUL", "sub\\com1.bin",
      // Parts no file system here takes: a folder part, the file itself.
      "sub\\" + std::string(256, 'd') + "\\up.bin", std::string(256, 'n') + ".bin",
  };
  for (const std::string& name : unsafe) {
    // The unsafe entry sits in the middle, so last.bin shows that the run goes on after the
    // refusal.
    const std::string archive = BigfArchive({{"first.bin", "1"}, {name, "evil"}, {"last.bin", "2"}});
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"t.viv", "-*"}, std::vector<std::string>{"t.viv", "-first.bin", name, "last.bin"}}) {
      // Tells the two argument forms apart by length: the pattern form has two and is kept, the
      // listed form has four and is skipped.
      if (name.empty() && arguments.size() > 2) continue;  // an empty listed name is no name
      // Status 9 is expected although both safe entries are written, so one refusal is enough to
      // mark the whole run.
      Case c = Row("unsafe name [" + name + "], listed as " + arguments[1], arguments,
                   {{"t.viv", archive}}, 9, {{"t.viv", archive}, {"first.bin", "1"}, {"last.bin", "2"}},
                   "Extracting first.bin\nQUORVEL ERROR: Unsafe Entry Name " + name +
                       "\nExtracting last.bin\n");
      // The first name lies outside the run's folder. "sub" is here because a refused name must
      // not leave behind a folder made on its behalf.
      c.absent = {"../up.bin", "sub", "up.bin"};
      e2e::RunCase(c);
      // These two paths are absolute and outside the scratch folder, so they are looked up
      // directly; access returns 0 when the file exists.
      EXPECT_NE(access("/tmp/quorvel-unsafe-abs.bin", F_OK), 0) << "written outside: " << name;
      EXPECT_NE(access("/quorvel-unsafe-abs.bin", F_OK), 0) << "written outside: " << name;
    }
  }
}

TEST(Extract, EveryUnsafeNameIsReported) {
  // Two unsafe entries follow each other between the safe ones, so the run has to carry on after
  // several refusals. Their lines appear in directory order among the "Extracting" lines.
  const std::string archive =
      BigfArchive({{"../a", "1"}, {"ok", "ok"}, {"/b", "2"}, {"C:c", "3"}, {"ok2", "ok2"}});
  Case c = Row("three refusals, the safe entries between them written", {"t.viv", "-*"}, {{"t.viv", archive}}, 9,
               {{"t.viv", archive}, {"ok", "ok"}, {"ok2", "ok2"}},
               "QUORVEL ERROR: Unsafe Entry Name ../a\nExtracting ok\n"
               "QUORVEL ERROR: Unsafe Entry Name /b\nQUORVEL ERROR: Unsafe Entry Name C:c\n"
               "Extracting ok2\n");
  e2e::RunCase(c);
}

// A new file gets what every new file gets, 0666 less the user's mask, and
// a replaced one keeps its own bits.
TEST(Extract, NewFilesGetTheUsualModeBitsAndReplacedOnesKeepTheirs) {
  if (e2e::UnderWine()) GTEST_SKIP() << "no mode bits on Windows";
  namespace fs = std::filesystem;
  // umask cannot be read without setting it, so it is set to 022 for a moment and the old value it
  // returns is put back at once.
  const mode_t mask = umask(022);
  umask(mask);
  e2e::Scratch scratch;
  scratch.Write("t.viv", kBigf);
  scratch.Write("b.bin", "old");
  // 0600 is not what a new file gets under the common mask 022, so a replacement that took
  // new-file bits would show.
  fs::permissions(fs::path(scratch.path()) / "b.bin", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(scratch.Run({"t.viv", "-a.fsh", "b.bin"}).status, 0);
  // With a mask of 022 this comes to 0644. Taking the mask from the running process keeps the test
  // independent of the user's setting.
  EXPECT_EQ(static_cast<mode_t>(fs::status(fs::path(scratch.path()) / "a.fsh").permissions()), 0666 & ~mask);
  EXPECT_EQ(fs::status(fs::path(scratch.path()) / "b.bin").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Shows that b.bin was really replaced; an untouched file would have kept its bits too.
  EXPECT_EQ(scratch.Read("b.bin"), "bee");
}

// ---- Compressed archives ---------------------------------------------------------

TEST(Extract, FromAnArchiveStoredAsOneStream) {
  // The same archive as in the pattern rows, wrapped in one stream, so the expected entries are
  // the ones known from there.
  const std::string packed = LiteralStream(kMixed);
  // Nine bytes are taken off the end, which leaves the start of the stream, and with it the
  // directory, as it was.
  std::string cut = packed;
  cut.resize(cut.size() - 9);
  std::vector<Case> cases;
  // The archive must still be the packed one afterwards: reading through the decoder does not
  // unpack it on disk.
  cases.push_back(Row("listed names and patterns read through the decoder", {"t.viv", "-readme.txt", "x.*"},
                      {{"t.viv", packed}}, 0,
                      {{"t.viv", packed}, {"readme.txt", "read me"}, {"x.bin", "x"}},
                      "Extracting readme.txt\nExtracting x.bin\n"));
  // An uncompressed archive that is too short gives up its whole entries first and ends with 100.
  // Here nothing is written and the status is 4, so the damage has to be found before the first
  // entry comes out.
  cases.push_back(Row("a compressed archive whose stream is cut short: damaged, nothing written",
                      {"t.viv", "-*"}, {{"t.viv", cut}}, 4, {{"t.viv", cut}}, "QUORVEL ERROR: Damaged Archive\n"));
  // The stream itself is whole this time, and the fault lies in the archive inside it. Its
  // directory is held to the same check as in an uncompressed archive.
  cases.push_back(Row("a compressed archive whose directory does not fit", {"t.viv", "-*"},
                      {{"t.viv", LiteralStream(kDirEndBeyondFile)}}, 4,
                      {{"t.viv", LiteralStream(kDirEndBeyondFile)}}, "QUORVEL ERROR: Damaged Archive\n"));
  for (const Case& c : cases) e2e::RunCase(c);
}

}  // namespace
