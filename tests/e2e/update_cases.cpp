// The archive update, the main mode, end to end: what the rebuilt archive
// holds, the progress lines, and the runs that stop with the old archive
// left whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/archive_checker.h"

namespace {

using e2e::Case;
using quorvel::test::BigfArchive;
using quorvel::test::C0fbArchive;

// A shape file and the stream the encoder makes of it.
const std::string kShape = "SH";
const std::string kShapeStream("\x10\xFB\x00\x00\x02\xFE\x53\x48", 8);
// A stream that is no shape file's: stored as it is wherever it goes.
const std::string kHelloStream(
    "\x10\xFB\x00\x00\x17\xE0\x68\x65\x6C\x6C\x88\x80\x05\x6F\x20\xE0\x77\x6F\x72\x6C\xFD\x64", 22);

constexpr const char* kElapsed = "<elapsed>";

// The closing line's time varies from run to run: eleven characters of a
// number with three decimals, checked for that form and then replaced.
std::string WithElapsedMarked(const std::string& output) {
  const std::string closing = "Import Completed...";
  const size_t at = output.find(closing);
  if (at == std::string::npos) return output;
  const size_t start = at + closing.size();
  if (output.size() < start + 11) return output;
  const std::string field = output.substr(start, 11);
  const size_t first = field.find_first_not_of(' ');
  const bool number = first != std::string::npos && field[7] == '.' &&
                      std::isdigit(static_cast<unsigned char>(field[6])) &&
                      field.find_first_not_of("0123456789.", first) == std::string::npos;
  if (!number) return output;
  return output.substr(0, start) + kElapsed + output.substr(start + 11);
}

// The lines of a whole run after its entry lines; `target` as the program
// shows it (its first eight characters upper-cased).
std::string Closing(const std::string& target = "T.VIV", const std::string& temp = "~0temp.viv") {
  return "Deleting " + target + "\nRenaming " + temp + " to " + target + "\nImport Completed..." +
         kElapsed + " seconds\n";
}

void ExpectWellFormedArchives(const e2e::Scratch& scratch, const Case& c) {
  for (const e2e::FileSpec& file : c.after) {
    const std::string lower = [&] {
      std::string name = file.name;
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return name;
    }();
    if (lower.size() < 4 || lower.substr(lower.size() - 4) != ".viv") continue;
    const quorvel::test::ArchiveCheck check = quorvel::test::CheckArchive(scratch.Read(file.name));
    EXPECT_TRUE(check.ok()) << file.name << ": " << check.problem;
  }
}

// Runs a case whose output ends with the elapsed time: like the table runner,
// but the output is compared with its time marked.
void RunTimedCase(const Case& c) {
  SCOPED_TRACE(c.title);
  e2e::Scratch scratch;
  for (const std::string& folder : c.folders) scratch.MakeFolder(folder);
  for (const e2e::FileSpec& file : c.before) scratch.Write(file.name, file.bytes);
  const e2e::RunResult result = scratch.Run(c.arguments);
  EXPECT_EQ(result.status, c.status) << result.output << result.errors;
  EXPECT_EQ(WithElapsedMarked(result.output), c.output);
  EXPECT_EQ(e2e::OwnMessages(result.errors), c.messages);
  std::set<std::string> expected_files;
  for (const e2e::FileSpec& file : c.after) {
    expected_files.insert(file.name);
    EXPECT_TRUE(scratch.Exists(file.name)) << "missing afterwards: " << file.name;
    EXPECT_EQ(scratch.Read(file.name), file.bytes) << "content of " << file.name;
  }
  for (const std::string& name : c.absent) EXPECT_FALSE(scratch.Exists(name)) << name;
  for (const std::string& name : scratch.Files()) {
    EXPECT_TRUE(expected_files.count(name)) << "unexpected file afterwards: " << name;
  }
  ExpectWellFormedArchives(scratch, c);
}

const std::string kTwoEntries = BigfArchive({{"a.bin", "aaa"}, {"b.bin", "bb"}});

TEST(UpdateArchive, CompletedRuns) {
  const std::vector<Case> cases = {
      {.title = "an empty list rewrites the archive entry by entry",
       .arguments = {"T.VIV", "missing.bin"},
       .before = {{"T.VIV", kTwoEntries}},
       .after = {{"T.VIV", kTwoEntries}},
       .output = "Copying a.bin\nCopying b.bin\n" + Closing(),
       .messages = {"quorvel: warning: missing.bin: no such file, skipped"}},
      {.title = "an empty list without an archive makes the 16-byte archive",
       .arguments = {"T.VIV", "missing.bin"},
       .after = {{"T.VIV", BigfArchive({})}},
       .output = Closing(),
       .messages = {"quorvel: warning: missing.bin: no such file, skipped"}},
      {.title = "a bare name replaces ignoring case; the stored name stays",
       .arguments = {"T.VIV", "sub/FACE.fsh", "new.bin"},
       .before = {{"T.VIV", BigfArchive({{"Face.FSH", "old"}, {"x", "x"}})},
                  {"sub/FACE.fsh", "new face"},
                  {"new.bin", "n"}},
       .after = {{"T.VIV", BigfArchive({{"Face.FSH", "new face"}, {"x", "x"}, {"new.bin", "n"}})},
                 {"sub/FACE.fsh", "new face"},
                 {"new.bin", "n"}},
       .output = "Importing Face.FSH\nCopying x\nAdding new.bin\n" + Closing()},
      {.title = "two paths with one bare name: the first replaces, the second is appended",
       .arguments = {"T.VIV", "one/a.bin", "two/a.bin"},
       .before = {{"T.VIV", kTwoEntries}, {"one/a.bin", "1"}, {"two/a.bin", "2"}},
       .after = {{"T.VIV", BigfArchive({{"a.bin", "1"}, {"b.bin", "bb"}, {"a.bin", "2"}})},
                 {"one/a.bin", "1"},
                 {"two/a.bin", "2"}},
       .output = "Importing a.bin\nCopying b.bin\nAdding a.bin\n" + Closing()},
      {.title = "a name stored twice and listed once: the first of the two is replaced",
       .arguments = {"T.VIV", "d.bin"},
       .before = {{"T.VIV", BigfArchive({{"d.bin", "first"}, {"x", "x"}, {"d.bin", "second"}})},
                  {"d.bin", "new"}},
       .after = {{"T.VIV", BigfArchive({{"d.bin", "new"}, {"x", "x"}, {"d.bin", "second"}})},
                 {"d.bin", "new"}},
       .output = "Importing d.bin\nCopying x\nCopying d.bin\n" + Closing()},
      {.title = "without \"+\": a replaced stream is compressed, an appended shape is not",
       .arguments = {"T.VIV", "s.fsh", "n.fsh"},
       .before = {{"T.VIV", BigfArchive({{"s.fsh", kHelloStream}})}, {"s.fsh", kShape},
                  {"n.fsh", kShape}},
       .after = {{"T.VIV", BigfArchive({{"s.fsh", kShapeStream}, {"n.fsh", kShape}})},
                 {"s.fsh", kShape},
                 {"n.fsh", kShape}},
       .output = "Importing s.fsh\nCompressing s.fsh\nAdding n.fsh\n" + Closing()},
      {.title = "with \"+\": appended shapes are compressed, a replaced plain entry is not, "
                "streams stay as they are",
       .arguments = {"T.VIV", "+p.fsh", "c.fsh", "n.fsh", "h.bin"},
       .before = {{"T.VIV", BigfArchive({{"p.fsh", "plain"}, {"c.fsh", kHelloStream}})},
                  {"p.fsh", kShape},
                  {"c.fsh", kHelloStream},
                  {"n.fsh", kShape},
                  {"h.bin", kHelloStream}},
       .after = {{"T.VIV", BigfArchive({{"p.fsh", kShape},
                                        {"c.fsh", kHelloStream},
                                        {"n.fsh", kShapeStream},
                                        {"h.bin", kHelloStream}})},
                 {"p.fsh", kShape},
                 {"c.fsh", kHelloStream},
                 {"n.fsh", kShape},
                 {"h.bin", kHelloStream}},
       .output = "Importing p.fsh\nImporting c.fsh\nCompressing n.fsh\nAdding n.fsh\nAdding h.bin\n" +
                 Closing()},
      // The archive open for reading shares reading, and the file that
      // replaces an entry is opened sharing reading: the archive may replace
      // an entry of its own name with its old self, on both builds alike.
      {.title = "the archive listed as its own file replaces an entry of that name",
       .arguments = {"T.VIV", "t.viv"},
       .before = {{"T.VIV", BigfArchive({{"t.viv", "old"}})}},
       .after = {{"T.VIV", BigfArchive({{"t.viv", BigfArchive({{"t.viv", "old"}})}})}},
       .output = "Importing t.viv\n" + Closing()},
      {.title = "a C0FB archive stays C0FB; the old bytes no entry covers are dropped",
       .arguments = {"T.VIV", "b.bin"},
       .before = {{"T.VIV", C0fbArchive({{"a.bin", "aaa"}}) + "left over"}, {"b.bin", "bee"}},
       .after = {{"T.VIV", C0fbArchive({{"a.bin", "aaa"}, {"b.bin", "bee"}})}, {"b.bin", "bee"}},
       .output = "Copying a.bin\nAdding b.bin\n" + Closing()},
  };
  for (const Case& c : cases) RunTimedCase(c);
}

// The file system finds the target regardless of case; the rebuilt archive
// keeps the name it had on disk. The program folder's own name for it is
// what the user typed, its first eight characters upper-cased.
TEST(UpdateArchive, KeepsTheNameOnDisk) {
  RunTimedCase({.title = "lower-case archive on disk",
                .arguments = {"t.viv", "b.bin"},
                .before = {{"t.viv", kTwoEntries}, {"b.bin", "new"}},
                .after = {{"t.viv", BigfArchive({{"a.bin", "aaa"}, {"b.bin", "new"}})},
                          {"b.bin", "new"}},
                .output = "Copying a.bin\nImporting b.bin\n" + Closing(e2e::TargetAsUsed("t.viv"))});
}

// What a run skips gets a warning on the standard error; the exit status
// and the standard output stay as they were.
TEST(UpdateArchive, WarningsForWhatIsSkipped) {
  const std::string updated = BigfArchive({{"a.bin", "aaa"}, {"b.bin", "new"}});
  const std::vector<Case> cases = {
      {.title = "a typo in the only name: a new empty archive, and the name in a warning",
       .arguments = {"fresh.viv", "typo.fsh"},
       .after = {{e2e::TargetAsUsed("fresh.viv"), BigfArchive({})}},
       .output = Closing(e2e::TargetAsUsed("fresh.viv")),
       .messages = {"quorvel: warning: typo.fsh: no such file, skipped"}},
      {.title = "a list file with LF line ends: its names are read, the missing one warned of",
       .arguments = {"T.VIV", "@lf.txt"},
       .before = {{"T.VIV", kTwoEntries}, {"b.bin", "new"}, {"lf.txt", "gone.bin\nb.bin\n"}},
       .after = {{"T.VIV", updated}, {"b.bin", "new"}, {"lf.txt", "gone.bin\nb.bin\n"}},
       .output = "Copying a.bin\nImporting b.bin\n" + Closing(),
       .messages = {"quorvel: warning: gone.bin: no such file, skipped"}},
      {.title = "a list file of blank lines names nothing",
       .arguments = {"T.VIV", "@blank.txt"},
       .before = {{"T.VIV", kTwoEntries}, {"blank.txt", "\r\n\n"}},
       .after = {{"T.VIV", kTwoEntries}, {"blank.txt", "\r\n\n"}},
       .output = "Copying a.bin\nCopying b.bin\n" + Closing(),
       .messages = {"quorvel: warning: blank.txt: the list file names no file"}},
      {.title = "an empty list file names nothing",
       .arguments = {"T.VIV", "@empty.txt"},
       .before = {{"T.VIV", kTwoEntries}, {"empty.txt", ""}},
       .after = {{"T.VIV", kTwoEntries}, {"empty.txt", ""}},
       .output = "Copying a.bin\nCopying b.bin\n" + Closing(),
       .messages = {"quorvel: warning: empty.txt: the list file names no file"}},
      // The layout of the old archive is kept (the unit tests hold the
      // table); here once on each build through its own file layer.
      {.title = "an aligned archive of the other family stays so",
       .arguments = {"T.BIG", "b.bin", "n.bin"},
       .before = {{"T.BIG", quorvel::test::StyledArchive(true, {{"a.bin", "aaa"}, {"b.bin", "bb"}},
                                                         {16, true, std::string("L225\0\0\0\0", 8)}, "BIG4")},
                  {"b.bin", "new"}, {"n.bin", "n"}},
       .after = {{"T.BIG", quorvel::test::StyledArchive(true, {{"a.bin", "aaa"}, {"b.bin", "new"}, {"n.bin", "n"}},
                                                        {16, true, std::string("L225\0\0\0\0", 8)}, "BIG4")},
                 {"b.bin", "new"}, {"n.bin", "n"}},
       .output = "Copying a.bin\nImporting b.bin\nAdding n.bin\n" + Closing("T.BIG")},
      // "+" always marks a file: "+@list" adds the file "@list", compressed
      // as a shape file, and the arguments after it are read.
      {.title = "\"+@NAME\" is the file @NAME to add compressed, not a list file",
       .arguments = {"T.VIV", "+@list", "b.bin"},
       .before = {{"T.VIV", kTwoEntries}, {"@list", kShape}, {"list", "a.bin\n"}, {"b.bin", "new"}},
       .after = {{"T.VIV", BigfArchive({{"a.bin", "aaa"}, {"b.bin", "new"}, {"@list", kShapeStream}})},
                 {"@list", kShape}, {"list", "a.bin\n"}, {"b.bin", "new"}},
       .output = "Copying a.bin\nImporting b.bin\nCompressing @list\nAdding @list\n" + Closing()},
      {.title = "\"+@NAME\" with no file of that name is skipped like any missing file",
       .arguments = {"T.VIV", "+@list"},
       .before = {{"T.VIV", kTwoEntries}, {"list", "a.bin\n"}, {"a.bin", "new"}},
       .after = {{"T.VIV", kTwoEntries}, {"list", "a.bin\n"}, {"a.bin", "new"}},
       .output = "Copying a.bin\nCopying b.bin\n" + Closing(),
       .messages = {"quorvel: warning: @list: no such file, skipped"}},
  };
  for (const Case& c : cases) RunTimedCase(c);
}

// A new archive is stored under the target's name as the system's rule has
// it (as typed on Linux, the name's first eight characters upper-cased on
// Windows); the folder part is never touched.
TEST(UpdateArchive, NewArchiveNameFollowsTheSystemsRule) {
  const std::string archive = BigfArchive({{"a.bin", "aaa"}});
  for (const std::string target : {"fresh.viv", "real/game.viv", "Real/plrdata.viv"}) {
    const std::string used = e2e::TargetAsUsed(target);
    const std::string folder = target.substr(0, target.find('/') + 1);
    RunTimedCase({.title = "new archive " + target,
                  .arguments = {target, "a.bin"},
                  .before = {{"a.bin", "aaa"}},
                  .folders = {"real", "Real"},
                  .after = {{used, archive}, {"a.bin", "aaa"}},
                  .output = "Adding a.bin\n" + Closing(used, folder + "~0temp.viv")});
  }
  EXPECT_EQ(e2e::TargetAsUsed("real/game.viv"), e2e::UnderWine() ? "real/GAME.VIV" : "real/game.viv");
}

// Where names differ only in case, the one typed exactly is the one used.
TEST(UpdateArchive, TheNameTypedExactlyWinsOverOtherCases) {
  if (e2e::UnderWine()) GTEST_SKIP() << "a Windows folder cannot hold both names";
  const std::string other = BigfArchive({{"a.bin", "other"}});
  RunTimedCase({.title = "two archives that differ in case",
                .arguments = {"game.viv", "b.bin"},
                .before = {{"GAME.VIV", other}, {"game.viv", kTwoEntries}, {"b.bin", "new"}},
                .after = {{"GAME.VIV", other},
                          {"game.viv", BigfArchive({{"a.bin", "aaa"}, {"b.bin", "new"}})},
                          {"b.bin", "new"}},
                .output = "Copying a.bin\nImporting b.bin\n" + Closing("game.viv")});
}

// Damaged directories. "a.fsh" claims 50 bytes of an archive that ends 2
// bytes after its start; "b" holds those 2 bytes.
const std::string kPastTheEndThenB =
    quorvel::test::BigfDirectory({{40, 50, "a.fsh"}, {40, 2, "b"}}) + "bb";
// A whole entry "k", then "a.fsh" with a forged size.
const std::string kForgedBigf =
    quorvel::test::BigfDirectory({{40, 1, "k"}, {41, 0xFFFFFFFF, "a.fsh"}}) + "k" + "abc";
const std::string kForgedC0fb =
    C0fbArchive({{"a.fsh", "abc"}}).replace(6 + 3, 3, quorvel::test::Big24(0xFFFFFF));

TEST(UpdateArchive, StoppedRunsLeaveTheOldArchive) {
  std::vector<Case> cases = {
      {.title = "a listed folder cannot be read",
       .arguments = {"T.VIV", "dir"},
       .before = {{"T.VIV", kTwoEntries}},
       .folders = {"dir"},
       .status = 5,
       .after = {{"T.VIV", kTwoEntries}},
       .output = "Copying a.bin\nCopying b.bin\nRuntime error   5 at 00050006\r\n",
       .messages = {e2e::FailedFileLine("dir", 5)}},
      {.title = "an unreadable listed file stops with the system's number",
       .arguments = {"T.VIV", "secret.bin"},
       .before = {{"T.VIV", kTwoEntries}, {"secret.bin", "s"}},
       .status = 5,
       .after = {{"T.VIV", kTwoEntries}},
       .output = "Copying a.bin\nCopying b.bin\nRuntime error   5 at 00050006\r\n",
       .unprivileged = true,
       .unreadable = {"secret.bin"},
       .messages = {e2e::FailedFileLine("secret.bin", 5)}},
      {.title = "an entry running past the end of the archive is a short read",
       .arguments = {"T.VIV", "missing.bin"},
       .before = {{"T.VIV", quorvel::test::BigfDirectory({{30, 9, "a.fsh"}}) + "abc"}},
       .status = 100,
       .after = {{"T.VIV", quorvel::test::BigfDirectory({{30, 9, "a.fsh"}}) + "abc"}},
       .output = "Copying a.fsh\nRuntime error 100 at 00050005\r\n",
       .messages = {"quorvel: warning: missing.bin: no such file, skipped",
                    e2e::FailedFileLine("T.VIV", 100)}},
      // The kept entry's copy is made before the next file is announced.
      {.title = "a kept entry that cannot be copied is the last line, not the next file's",
       .arguments = {"T.VIV", "b", "new.bin"},
       .before = {{"T.VIV", kPastTheEndThenB}, {"b", "new b"}, {"new.bin", "n"}},
       .status = 100,
       .after = {{"T.VIV", kPastTheEndThenB}, {"b", "new b"}, {"new.bin", "n"}},
       .output = "Copying a.fsh\nRuntime error 100 at 00050005\r\n",
       .messages = {e2e::FailedFileLine("T.VIV", 100)}},
      {.title = "a kept entry that cannot be copied is the last line, not an appended file's",
       .arguments = {"T.VIV", "new.bin"},
       .before = {{"T.VIV", kPastTheEndThenB}, {"new.bin", "n"}},
       .status = 100,
       .after = {{"T.VIV", kPastTheEndThenB}, {"new.bin", "n"}},
       .output = "Copying a.fsh\nRuntime error 100 at 00050005\r\n",
       .messages = {e2e::FailedFileLine("T.VIV", 100)}},
      // An archive can never be added to itself: said as it is, under any
      // name that leads to it, before anything is copied.
      {.title = "the archive listed as its own file is refused, nothing changed",
       .arguments = {"T.VIV", "t.viv"},
       .before = {{"T.VIV", kTwoEntries}},
       .status = 9,
       .after = {{"T.VIV", kTwoEntries}},
       .output = "QUORVEL ERROR: Archive Listed As Its Own File t.viv\n"},
      {.title = "a list file naming the archive is refused, nothing changed",
       .arguments = {"T.VIV", "@list.txt"},
       .before = {{"T.VIV", kTwoEntries}, {"new.bin", "n"}, {"list.txt", "new.bin\r\nT.VIV\r\n"}},
       .status = 9,
       .after = {{"T.VIV", kTwoEntries}, {"new.bin", "n"}, {"list.txt", "new.bin\r\nT.VIV\r\n"}},
       .output = "QUORVEL ERROR: Archive Listed As Its Own File T.VIV\n"},
      // A forged size is a damaged directory, not a result too large.
      {.title = "a BIGF entry of size FFFFFFFF is a short read at that entry",
       .arguments = {"T.VIV", "new.bin"},
       .before = {{"T.VIV", kForgedBigf}, {"new.bin", "n"}},
       .status = 100,
       .after = {{"T.VIV", kForgedBigf}, {"new.bin", "n"}},
       .output = "Copying k\nCopying a.fsh\nRuntime error 100 at 00050005\r\n",
       .messages = {e2e::FailedFileLine("T.VIV", 100)}},
      {.title = "a C0FB entry of size FFFFFF is a short read at that entry",
       .arguments = {"T.VIV", "new.bin"},
       .before = {{"T.VIV", kForgedC0fb}, {"new.bin", "n"}},
       .status = 100,
       .after = {{"T.VIV", kForgedC0fb}, {"new.bin", "n"}},
       .output = "Copying a.fsh\nRuntime error 100 at 00050005\r\n",
       .messages = {e2e::FailedFileLine("T.VIV", 100)}},
  };
  // 327 records of 200 bytes end the directory at 65,406; one more name of
  // 127 characters would end it at 65,540, beyond what a C0FB header holds.
  std::vector<quorvel::test::ArchiveEntry> many;
  for (int i = 0; i < 327; ++i) {
    const std::string number = std::to_string(i);
    many.push_back({number + std::string(193 - number.size(), 'n'), ""});
  }
  const std::string full = C0fbArchive(many);
  const std::string long_name = std::string(123, 'L') + ".bin";
  cases.push_back({.title = "a C0FB directory that would end beyond 65,539 is refused",
                   .arguments = {"T.VIV", long_name},
                   .before = {{"T.VIV", full}, {long_name, "x"}},
                   .status = 7,
                   .after = {{"T.VIV", full}, {long_name, "x"}},
                   .output = "QUORVEL ERROR: Archive Too Large\n"});
  for (Case& c : cases) {
    c.absent.push_back("~0temp.viv");
    if (c.status == 7) c.only_listed_files = true;
    e2e::RunCase(c);
  }
}

// The free space that counts is that of the folder that holds the archive,
// which may be another volume mounted there. A link to a folder on another
// file system (/dev/shm) stands in for one: an archive (sparse, so it costs
// nothing) a little longer than the space left there stops the run with
// exit 3, although the drive's root has room for it; one a little shorter
// goes through.
TEST(UpdateArchive, FreeSpaceIsThatOfTheTargetsFolder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path shm = "/dev/shm";
  fs::space_info there = fs::space(shm, error);
  if (error) GTEST_SKIP() << "no " << shm;
  const fs::space_info root = fs::space("/", error);
  // Other tests write and remove files there meanwhile (a few hundred MB at
  // most): the margin is wider than what they can change.
  constexpr uintmax_t kMargin = uintmax_t{1} << 30;
  if (error || there.available + 16 * kMargin > root.available || there.available < 2 * kMargin) {
    GTEST_SKIP() << shm << " has no less room than the root, or too little";
  }
  // Removed with everything in it at the end; the scratch folder holds only
  // the link.
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } elsewhere{shm / ("quorvel-e2e-" + std::to_string(getpid()))};
  fs::create_directories(elsewhere.path);
  fs::permissions(elsewhere.path, fs::perms::all);
  e2e::Scratch scratch;
  fs::create_directory_symlink(elsewhere.path, fs::path(scratch.path()) / "mounted");
  const fs::path archive = elsewhere.path / "t.viv";
  const auto lay_out = [&](uintmax_t length) {
    std::ofstream(archive, std::ios::binary) << BigfArchive({});
    fs::resize_file(archive, length);
  };

  lay_out(there.available + kMargin);
  const e2e::RunResult refused = scratch.Run({"mounted/t.viv", "missing.bin"});
  EXPECT_EQ(refused.status, 3) << refused.output << refused.errors;
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(fs::file_size(archive), there.available + kMargin);
  EXPECT_FALSE(fs::exists(elsewhere.path / "~0temp.viv"));

  // A link to the archive itself: the room is asked where the link leads,
  // where the archive is rebuilt (a file link looks like the file to Wine).
  if (!e2e::UnderWine()) {
    fs::create_symlink(archive, fs::path(scratch.path()) / "linked.viv");
    const e2e::RunResult linked = scratch.Run({"linked.viv", "missing.bin"});
    EXPECT_EQ(linked.status, 3) << linked.output << linked.errors;
    EXPECT_EQ(fs::file_size(archive), there.available + kMargin);
    EXPECT_TRUE(fs::is_symlink(fs::path(scratch.path()) / "linked.viv"));
  }

  // Others use the same file system meanwhile: its room is asked again.
  there = fs::space(shm, error);
  lay_out(there.available - kMargin);
  const e2e::RunResult done = scratch.Run({"mounted/t.viv", "missing.bin"});
  EXPECT_EQ(done.status, 0) << done.output << done.errors;
  EXPECT_EQ(fs::file_size(archive), BigfArchive({}).size());
}

// Another program holds the target open for a moment once the run has
// begun, letting others read it but not delete it, as a virus scanner or an
// indexer does with a fresh file. Windows refuses the move over it
// meanwhile; the move is tried again until the reader lets go, and the run
// ends as any other.
TEST(UpdateArchive, TargetHeldForAMomentIsReplacedOnceLetGo) {
  if (e2e::HolderPath().empty()) GTEST_SKIP() << "no holder program given (--holder)";
  e2e::Scratch scratch;
  scratch.Write("T.VIV", kTwoEntries);
  scratch.Write("new.bin", "n");
  const std::unique_ptr<e2e::Background> reader =
      scratch.Start(e2e::HolderPath(), {"T.VIV", "~0temp.viv", "300"});
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->WaitForOutput("held"));
  const e2e::RunResult result = scratch.Run({"T.VIV", "new.bin"});
  EXPECT_EQ(result.status, 0) << result.output << result.errors;
  EXPECT_EQ(WithElapsedMarked(result.output),
            "Copying a.bin\nCopying b.bin\nAdding new.bin\n" + Closing());
  EXPECT_EQ(scratch.Read("T.VIV"),
            BigfArchive({{"a.bin", "aaa"}, {"b.bin", "bb"}, {"new.bin", "n"}}));
  EXPECT_FALSE(scratch.Exists("~0temp.viv"));
  const e2e::RunResult held = reader->Finish();
  EXPECT_EQ(held.status, 0) << held.output << held.errors;
}

TEST(UpdateArchive, ReadOnlyListedFileIsImported) {
  e2e::RunCase({.title = "read-only listed file",
                .arguments = {"T.VIV", "ro.bin"},
                .before = {{"T.VIV", kTwoEntries}, {"ro.bin", "ro"}},
                .after = {{"T.VIV", BigfArchive({{"a.bin", "aaa"}, {"b.bin", "bb"}, {"ro.bin", "ro"}})},
                          {"ro.bin", "ro"}},
                .absent = {"~0temp.viv"},
                .check_output = false,
                .unprivileged = true,
                .read_only = {"ro.bin"}});
}

// The move over the target fails when the user may not replace it: in a
// folder where only owners may remove names, an archive of another user.
// The old archive stays, the new one beside it under the temporary name.
TEST(UpdateArchive, FailedMoveOverTheTargetKeepsBoth) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user to own the archive";
  e2e::Scratch scratch;
  scratch.Write("sub/t.viv", kTwoEntries);
  scratch.Write("new.bin", "n");
  namespace fs = std::filesystem;
  const fs::path sub = fs::path(scratch.path()) / "sub";
  fs::permissions(sub, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(sub / "t.viv", fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::group_write |
                                     fs::perms::others_read | fs::perms::others_write);
  fs::permissions(fs::path(scratch.path()) / "new.bin", fs::perms::all);
  const e2e::RunResult result = scratch.Run({"sub/t.viv", "new.bin"}, true);
  EXPECT_EQ(result.status, 5) << result.output << result.errors;
  const std::string target = e2e::TargetAsUsed("sub/t.viv");
  EXPECT_EQ(result.output, "Copying a.bin\nCopying b.bin\nAdding new.bin\nDeleting " + target +
                               "\nRenaming sub/~0temp.viv to " + target + "\n");
  EXPECT_EQ(scratch.Read("sub/t.viv"), kTwoEntries);
  EXPECT_EQ(scratch.Read("sub/~0temp.viv"),
            BigfArchive({{"a.bin", "aaa"}, {"b.bin", "bb"}, {"new.bin", "n"}}));
}

}  // namespace
