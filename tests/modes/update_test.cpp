// The archive update run in-process in a scratch folder: what the new
// archive holds, the progress it reports, and that nothing that stops a run
// ever leaves the target other than the whole old or the whole new archive.
#include "modes/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/formats.h"
#include "support/console.h"
#include "codec/encoder.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/archive_checker.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::BigfArchive;
using test::C0fbArchive;

// The stream the encoder makes of `data`.
std::string Stream(const std::string& data) {
  std::vector<uint8_t> out(MaxCompressedLength(data.size()));
  const int32_t length = CompressBuffer(reinterpret_cast<const uint8_t*>(data.data()), out.data(),
                                        static_cast<int32_t>(data.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

const std::string kShape = "SHPI" + std::string(40, 'x') + "tail";

struct Outcome {
  int status = 0;
  uint32_t site = 0;
  std::string message;  // of a stop with an error message
  std::string output;
  std::vector<std::string> remaining;  // the file list afterwards
};

class UpdateTest : public test::InTempFolderTest {
 protected:
  void TearDown() override {
    SetFreeSpaceProbe(nullptr);
    console::CaptureOutput(&discarded_);
    InTempFolderTest::TearDown();
  }

  Outcome Update(const std::string& target, const std::vector<std::string>& names,
                 bool force = false) const {
    TStrList list;
    for (const std::string& name : names) list.Append(name);
    Outcome outcome;
    console::CaptureOutput(&outcome.output);
    try {
      UpdateArchive(target, list, force, CompressionLevel::kRules);
    } catch (const ProgramStop& stop) {
      outcome.status = stop.status();
      outcome.site = stop.site();
      outcome.message = stop.message();
    }
    console::CaptureOutput(&discarded_);
    outcome.remaining = list.Names();
    return outcome;
  }

  // Lays out a file, making its folders.
  void Put(const std::string& name, const std::string& bytes) const {
    fs::create_directories((folder_.path() / name).parent_path());
    folder_.Put(name, bytes);
  }
  std::string Get(const std::string& name) const { return folder_.Get(name); }
  bool Exists(const std::string& name) const { return fs::exists(folder_.path() / name); }

  // The archive `name` obeys every layout rule.
  void ExpectWellFormed(const std::string& name) const {
    const test::ArchiveCheck check = test::CheckArchive(Get(name));
    EXPECT_TRUE(check.ok()) << name << ": " << check.problem;
  }

  static inline std::string discarded_;
};

// The progress lines of a whole run, and the closing time in its format.
void ExpectProgress(const std::string& output, std::vector<std::string> lines,
                    const std::string& target = "t.viv",
                    const std::string& temp = "~0temp.viv") {
  lines.push_back("Deleting " + target);
  lines.push_back("Renaming " + temp + " to " + target);
  lines.push_back("Import Completed...");
  std::string expected;
  for (const std::string& line : lines) expected += (expected.empty() ? "" : "\n") + line;
  ASSERT_GE(output.size(), expected.size());
  EXPECT_EQ(output.substr(0, expected.size()), expected);
  const std::string elapsed = output.substr(expected.size());
  ASSERT_EQ(elapsed.size(), 11u + 8u) << elapsed;
  EXPECT_EQ(elapsed.substr(11), " seconds");
  EXPECT_EQ(elapsed[7], '.');
}

TEST(FormatSecondsTest, ElevenCharactersThreeDecimalsHalvesAwayFromZero) {
  const std::pair<double, const char*> rows[] = {
      {0.0, "      0.000"},     {2.5, "      2.500"},    {1.234, "      1.234"},
      {0.0625, "      0.063"},  {0.1875, "      0.188"}, {-0.0625, "     -0.063"},
      {59.9996, "     60.000"}, {1234567.0, "1234567.000"}, {12345678.25, "12345678.250"},
  };
  for (const auto& [seconds, text] : rows) EXPECT_EQ(FormatSeconds(seconds), text) << seconds;
}

// A checker that lets broken archives pass would make every test below
// worthless, so it is shown to catch each kind of fault once.
TEST(ArchiveCheckerTest, CatchesEachBrokenRule) {
  const std::string good = BigfArchive({{"a", "aaa"}, {"b", "bb"}});
  const auto with = [&](size_t at, const std::string& bytes) {
    std::string changed = good;
    changed.replace(at, bytes.size(), bytes);
    return changed;
  };
  EXPECT_TRUE(test::CheckArchive(good).ok());
  EXPECT_TRUE(test::CheckArchive(C0fbArchive({{"a", "aaa"}, {"b", ""}})).ok());
  EXPECT_TRUE(test::CheckArchive(BigfArchive({})).ok());
  const std::pair<const char*, std::string> broken[] = {
      {"ArchiveSize off by one", with(4, test::Big32(42))},
      {"a byte after the data", good + "x"},
      {"data not packed", with(16 + 10, test::Big32(37))},
      {"count above the records", with(8, test::Big32(3))},
      {"directory end past the records", with(12, test::Big32(37))},
      {"not an archive", "PK" + good.substr(2)},
      {"C0FB data gap", C0fbArchive({{"a", "aaa"}}).replace(6, 3, test::Big24(15)) + "x"},
  };
  for (const auto& [title, bytes] : broken) EXPECT_FALSE(test::CheckArchive(bytes).ok()) << title;
}

struct Row {
  const char* title;
  std::string old_archive;                                  // empty: no target yet
  std::vector<std::pair<std::string, std::string>> files;   // laid out before the run
  std::vector<std::string> list;
  bool force;
  std::string expected;
  std::vector<std::string> progress;
  std::vector<std::string> remaining;
};

std::vector<Row> EdgeCases() {
  // Entries with a gap between them and bytes after the last: the rewrite
  // packs them and drops what no entry covers.
  const std::string gapped =
      test::BigfDirectory({{36, 3, "a"}, {43, 2, "b"}}, 47) + "aaa" + "----" + "bb" + "zz";
  return {
      {"an empty list rewrites the entries packed after the directory", gapped, {}, {}, false,
       BigfArchive({{"a", "aaa"}, {"b", "bb"}}), {"Copying a", "Copying b"}, {}},
      {"no archive and no files: the 16-byte archive", "", {}, {}, false, BigfArchive({}), {}, {}},
      {"a bare name replaces ignoring case and the stored name stays; the rest is appended",
       BigfArchive({{"Face.FSH", "old"}, {"x", "x"}}),
       {{"sub/FACE.fsh", "new face"}, {"new.bin", "n"}},
       {"sub/FACE.fsh", "new.bin"}, false,
       BigfArchive({{"Face.FSH", "new face"}, {"x", "x"}, {"new.bin", "n"}}),
       {"Importing Face.FSH", "Copying x", "Adding new.bin"}, {"new.bin"}},
      {"two paths with one bare name: the first replaces, the second is appended",
       BigfArchive({{"a.bin", "old"}}), {{"one/a.bin", "1"}, {"two/a.bin", "2"}},
       {"one/a.bin", "two/a.bin"}, false, BigfArchive({{"a.bin", "1"}, {"a.bin", "2"}}),
       {"Importing a.bin", "Adding a.bin"}, {"two/a.bin"}},
      {"two paths with one bare name and no such entry: both appended",
       BigfArchive({{"z", "z"}}), {{"one/a.bin", "1"}, {"two/a.bin", "2"}},
       {"one/a.bin", "two/a.bin"}, false, BigfArchive({{"z", "z"}, {"a.bin", "1"}, {"a.bin", "2"}}),
       {"Copying z", "Adding a.bin", "Adding a.bin"}, {"one/a.bin", "two/a.bin"}},
      {"a name stored twice and listed once: the first is replaced",
       BigfArchive({{"d", "first"}, {"x", "x"}, {"D", "second"}}), {{"d", "new"}}, {"d"}, false,
       BigfArchive({{"d", "new"}, {"x", "x"}, {"D", "second"}}),
       {"Importing d", "Copying x", "Copying D"}, {}},
      {"a name stored twice and listed twice: both replaced in list order",
       BigfArchive({{"d", "first"}, {"x", "x"}, {"d", "second"}}),
       {{"one/d", "1"}, {"two/D", "2"}}, {"one/d", "two/D"}, false,
       BigfArchive({{"d", "1"}, {"x", "x"}, {"d", "2"}}),
       {"Importing d", "Copying x", "Importing d"}, {}},
      {"a replaced stream gets a stream of a shape file, with or without \"+\"",
       BigfArchive({{"s.fsh", Stream("old")}, {"t.fsh", "plain"}, {"u.bin", Stream("x")}}),
       {{"s.fsh", kShape}, {"t.fsh", kShape}, {"u.bin", "not a shape"}},
       {"s.fsh", "t.fsh", "u.bin"}, false,
       BigfArchive({{"s.fsh", Stream(kShape)}, {"t.fsh", kShape}, {"u.bin", "not a shape"}}),
       {"Importing s.fsh", "Compressing s.fsh", "Importing t.fsh", "Importing u.bin"}, {}},
      {"\"+\" compresses appended shape files only; streams are stored unchanged",
       BigfArchive({{"t.fsh", "plain"}, {"c.fsh", Stream("old")}}),
       {{"t.fsh", kShape}, {"c.fsh", Stream(kShape)}, {"n.fsh", kShape}, {"m.fsh", Stream("a stream of its own")},
        {"p.bin", "plain"}},
       {"t.fsh", "c.fsh", "n.fsh", "m.fsh", "p.bin"}, true,
       BigfArchive({{"t.fsh", kShape}, {"c.fsh", Stream(kShape)}, {"n.fsh", Stream(kShape)},
                    {"m.fsh", Stream("a stream of its own")}, {"p.bin", "plain"}}),
       {"Importing t.fsh", "Importing c.fsh", "Compressing n.fsh", "Adding n.fsh", "Adding m.fsh",
        "Adding p.bin"},
       {"n.fsh", "m.fsh", "p.bin"}},
      {"without \"+\" an appended shape file is stored as it is", "", {{"n.fsh", kShape}},
       {"n.fsh"}, false, BigfArchive({{"n.fsh", kShape}}), {"Adding n.fsh"}, {"n.fsh"}},
      {"entries shorter than two bytes are never taken as streams nor read past",
       BigfArchive({{"one", "\x10"}, {"two", "\xFBzz"}, {"last", ""}}),
       {{"one", kShape}, {"last", kShape}}, {"one", "last"}, false,
       BigfArchive({{"one", kShape}, {"two", "\xFBzz"}, {"last", kShape}}),
       {"Importing one", "Copying two", "Importing last"}, {}},
      {"tiny files are stored as they are when no rule would compress them",
       BigfArchive({{"a", "old"}}), {{"a", "x"}, {"b", ""}}, {"a", "b"}, false,
       BigfArchive({{"a", "x"}, {"b", ""}}), {"Importing a", "Adding b"}, {"b"}},
      {"a C0FB archive stays C0FB", C0fbArchive({{"s.fsh", Stream("old")}, {"k", "keep"}}),
       {{"s.fsh", kShape}, {"n.bin", "new"}}, {"s.fsh", "n.bin"}, false,
       C0fbArchive({{"s.fsh", Stream(kShape)}, {"k", "keep"}, {"n.bin", "new"}}),
       {"Importing s.fsh", "Compressing s.fsh", "Copying k", "Adding n.bin"}, {"n.bin"}},
      {"the old header's four bytes are carried over", BigfArchive({{"a", "1"}}, "BIxy"),
       {{"b", "2"}}, {"b"}, false, BigfArchive({{"a", "1"}, {"b", "2"}}, "BIxy"),
       {"Copying a", "Adding b"}, {"b"}},
  };
}

TEST_F(UpdateTest, EdgeCases) {
  for (const Row& row : EdgeCases()) {
    SCOPED_TRACE(row.title);
    for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove_all(entry.path());
    if (!row.old_archive.empty()) Put("t.viv", row.old_archive);
    for (const auto& [name, bytes] : row.files) Put(name, bytes);

    const Outcome outcome = Update("t.viv", row.list, row.force);
    ASSERT_EQ(outcome.status, 0) << std::hex << outcome.site;
    EXPECT_EQ(Get("t.viv"), row.expected);
    ExpectWellFormed("t.viv");
    EXPECT_FALSE(Exists("~0temp.viv"));
    ExpectProgress(outcome.output, row.progress);
    EXPECT_EQ(outcome.remaining, row.remaining);
    for (const auto& [name, bytes] : row.files) EXPECT_EQ(Get(name), bytes) << name;
  }
}

// Rebuilds keep the old archive's layout style: aligned archives stay
// aligned at their A with zero bytes before each entry, the other family
// keeps its little-endian size, its lead and its DirEnd, a packed archive
// stays packed. Each row runs through the update (replacing and appending)
// and through IMPORT's rebuild (replacing only); the result is compared with
// the helper's own layout byte for byte and read back by the checker.
struct StyleRow {
  const char* title;
  bool bigf;
  test::ArchiveStyle style;
  std::vector<ArchiveEntry> old_entries;
  std::vector<ArchiveEntry> files;  // replacing the entry of that name, or appended
  const char* magic = "BIGF";
};

std::vector<StyleRow> StyleCases() {
  const std::string lead("L225\0\0\0\0", 8);
  const auto aligned = [](uint32_t alignment) { return test::ArchiveStyle{alignment, false, {}}; };
  return {
      {"aligned at 4, a replaced entry grows", true, aligned(4),
       {{"a", "aaaaa"}, {"b", "bbb"}, {"c", "ccccccc"}}, {{"b", "bbbbbbbbbb"}}},
      {"aligned at 4, an entry replaced by the same bytes", true, aligned(4),
       {{"a", "aaaaa"}, {"b", "bbb"}, {"c", "ccccccc"}}, {{"a", "aaaaa"}}},
      {"aligned at 16, a replaced entry shrinks", true, aligned(16),
       {{"a", std::string(20, 'a')}, {"b", std::string(33, 'b')}, {"c", "ccccc"}}, {{"a", "a"}}},
      {"aligned at 2048, an entry appended", true, aligned(2048),
       {{"a", std::string(100, 'a')}, {"b", std::string(2100, 'b')}}, {{"n", "new"}}},
      {"an entry of size 0 starts at a multiple of A too", true, aligned(16),
       {{"a", "aaaaaaa"}, {"e", ""}, {"b", "bbbbbbbbb"}}, {{"b", std::string(40, 'B')}, {"z", ""}}},
      {"C0FB aligned at 16, replaced and appended", false, aligned(16),
       {{"a", "aaa"}, {"b", std::string(17, 'b')}}, {{"a", std::string(30, 'A')}, {"n", "new"}}},
      {"a packed archive stays packed", true, {},
       {{"a", "aaaaa"}, {"b", "bbb"}}, {{"a", "aaaaaaaaaaaa"}, {"c", "c"}}},
      {"the other family: replaced, appended and unchanged", true, {1, true, lead},
       {{"a", "aaa"}, {"b", "bb"}, {"c", "c"}}, {{"b", "bbbbbb"}, {"n", "new"}}, "BIG4"},
      {"the other family, aligned as well", true, {4, true, lead},
       {{"a", "aaa"}, {"b", "bb"}, {"c", "c"}}, {{"a", "a"}}, "BIG4"},
  };
}

TEST_F(UpdateTest, RebuildsKeepTheLayoutStyle) {
  for (const StyleRow& row : StyleCases()) {
    SCOPED_TRACE(row.title);
    const auto archive_of = [&](const std::vector<ArchiveEntry>& entries) {
      return test::StyledArchive(row.bigf, entries, row.style, row.magic);
    };
    // The update's result and IMPORT's, which appends nothing.
    std::vector<ArchiveEntry> updated = row.old_entries;
    std::vector<ArchiveEntry> imported = row.old_entries;
    std::vector<EntryReplacement> replacements;
    std::vector<std::string> list;
    for (const ArchiveEntry& file : row.files) {
      Put(file.name, file.data);
      list.push_back(file.name);
      const auto same = [&](const ArchiveEntry& entry) { return entry.name == file.name; };
      const auto at = std::find_if(updated.begin(), updated.end(), same);
      if (at == updated.end()) {
        updated.push_back(file);
        continue;
      }
      at->data = file.data;
      imported[static_cast<size_t>(at - updated.begin())].data = file.data;
      replacements.push_back({static_cast<size_t>(at - updated.begin()),
                              std::vector<uint8_t>(file.data.begin(), file.data.end())});
    }

    Put("t.viv", archive_of(row.old_entries));
    ASSERT_EQ(Update("t.viv", list).status, 0);
    EXPECT_EQ(Get("t.viv"), archive_of(updated));
    const test::ArchiveCheck check = test::CheckArchive(Get("t.viv"), row.style);
    EXPECT_TRUE(check.ok()) << check.problem;
    EXPECT_EQ(check.entries.size(), updated.size());
    for (size_t i = 0; i < std::min(check.entries.size(), updated.size()); ++i) {
      EXPECT_EQ(check.entries[i], (test::StoredEntry{updated[i].name, updated[i].data})) << i;
    }

    Put("t.viv", archive_of(row.old_entries));
    console::CaptureOutput(&discarded_);
    ReplaceArchiveEntries("t.viv", replacements);
    EXPECT_EQ(Get("t.viv"), archive_of(imported));
    EXPECT_TRUE(test::CheckArchive(Get("t.viv"), row.style).ok());
  }
}

// Alignment as the entries show it, with the edge cases that decide it.
TEST(ArchiveStyleTest, AlignmentOfTheEntries) {
  struct Case {
    const char* title;
    std::vector<DirectoryEntry> entries;  // offset, size
    uint32_t alignment;
  };
  const auto e = [](int64_t offset, int64_t size) { return DirectoryEntry{offset, size, "x"}; };
  const Case cases[] = {
      {"packed, offsets happen to be multiples of 4", {e(32, 4), e(36, 8), e(44, 4)}, 1},
      {"a gap and multiples of 4, in any directory order", {e(40, 3), e(32, 5)}, 8},
      {"a gap but an odd offset", {e(32, 3), e(37, 2)}, 1},
      {"a gap but only multiples of 2", {e(32, 3), e(38, 2)}, 1},
      {"the largest A counted is 4096", {e(8192, 1), e(16384, 1)}, 4096},
      {"an empty entry at an odd offset neither breaks nor makes it", {e(48, 5), e(57, 0), e(64, 1)}, 16},
      {"only an empty entry after the gap: no gap", {e(48, 5), e(64, 0)}, 1},
      {"entries sharing an offset make no gap", {e(48, 16), e(48, 16), e(64, 4)}, 1},
      {"an entry inside a longer one makes no gap", {e(48, 32), e(52, 4), e(80, 4)}, 1},
      {"one entry alone", {e(64, 4)}, 1},
      {"no entries", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(AlignmentOf(c.entries), c.alignment) << c.title;
}

// The other family is told by its size field alone.
TEST(ArchiveStyleTest, LittleEndianSizeField) {
  const auto directory_with = [](const std::string& field) {
    Directory directory;
    std::memcpy(directory.header + 4, field.data(), 4);
    return directory;
  };
  EXPECT_TRUE(HasLittleEndianSize(directory_with(std::string("\xA9\x02\x00\x00", 4)), 681));
  EXPECT_FALSE(HasLittleEndianSize(directory_with(test::Big32(681)), 681));
  // Right both ways: the racing games' rule.
  EXPECT_FALSE(HasLittleEndianSize(directory_with(std::string("\x01\x00\x00\x01", 4)), 0x01000001));
  EXPECT_FALSE(HasLittleEndianSize(directory_with(std::string("\xA9\x02\x00\x00", 4)), 682));
  Directory c0fb = directory_with(std::string("\xA9\x02\x00\x00", 4));
  c0fb.layout = Layout::kC0fb;
  EXPECT_FALSE(HasLittleEndianSize(c0fb, 681));
}

TEST_F(UpdateTest, TemporaryArchiveLivesBesideTheTargetAndAStaleOneIsReplaced) {
  Put("sub/t.viv", BigfArchive({{"a", "1"}}));
  Put("sub/~0temp.viv", std::string(5000, 'j'));
  Put("b", "2");
  const Outcome outcome = Update("sub/t.viv", {"b"});
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(Get("sub/t.viv"), BigfArchive({{"a", "1"}, {"b", "2"}}));
  EXPECT_FALSE(Exists("sub/~0temp.viv"));
  ExpectProgress(outcome.output, {"Copying a", "Adding b"}, "sub/t.viv", "sub/~0temp.viv");
}

// The target is found as the file system finds names, and keeps the name it
// has on disk and its permissions.
TEST_F(UpdateTest, NewArchiveKeepsTheOldOnesNameAndPermissions) {
  Put("Old.VIV", BigfArchive({{"a", "1"}}));
  const fs::path path = folder_.path() / "Old.VIV";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::perms before = fs::status(path).permissions();
  Put("b", "2");
  ASSERT_EQ(Update("OLD.viv", {"b"}).status, 0);
  EXPECT_EQ(Get("Old.VIV"), BigfArchive({{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(fs::status(path).permissions(), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Old.VIV", "b"}));
}

// A second run while the first holds the temporary archive stops at once and
// changes nothing; once the first is done, the next run starts from its
// result.
TEST_F(UpdateTest, SecondRunAtOnceStopsWithSharingViolation) {
  const std::string old = BigfArchive({{"a", "1"}});
  Put("t.viv", old);
  Put("b", "2");
  File first_run;
  ASSERT_EQ(first_run.CreateTempArchive("~0temp.viv"), kErrNone);
  const Outcome blocked = Update("t.viv", {"b"});
  EXPECT_EQ(blocked.status, kErrSharingViolation);
  EXPECT_EQ(blocked.site, site::kUpdateCreateTemp);
  EXPECT_EQ(Get("t.viv"), old);
  first_run.Close();

  ASSERT_EQ(Update("t.viv", {"b"}).status, 0);
  ASSERT_EQ(Update("t.viv", {"b"}).status, 0);
  EXPECT_EQ(Get("t.viv"), BigfArchive({{"a", "1"}, {"b", "2"}}));
}

// A listed file that cannot be opened stops the run with the system's
// number before the target is touched, whether it would replace an entry or
// be appended.
TEST_F(UpdateTest, ListedFileThatCannotBeOpenedStopsBeforeTheTargetIsTouched) {
  const std::string old = BigfArchive({{"dir", "1"}, {"held", "2"}});
  Put("t.viv", old);
  fs::create_directories(folder_.path() / "dir");
  fs::create_directories(folder_.path() / "more/folder");
  Put("held", "x");
  Put("more/held", "x");
  File other;
  ASSERT_EQ(other.OpenExisting("held", Access::kReadWrite, Share::kNone), kErrNone);
  File other_appended;
  ASSERT_EQ(other_appended.OpenExisting("more/held", Access::kReadWrite, Share::kNone), kErrNone);
  const std::pair<const char*, int> rows[] = {
      {"dir", kErrAccessDenied},
      {"more/folder", kErrAccessDenied},
      {"held", kErrSharingViolation},
      {"more/held", kErrSharingViolation},
  };
  for (const auto& [name, error] : rows) {
    SCOPED_TRACE(name);
    const Outcome outcome = Update("t.viv", {name});
    EXPECT_EQ(outcome.status, error);
    EXPECT_EQ(outcome.site, site::kUpdateOpenListed);
    EXPECT_EQ(Get("t.viv"), old);
  }
}

TEST_F(UpdateTest, EntryRunningPastTheEndOfTheOldArchiveIsAShortRead) {
  const std::string damaged = test::BigfDirectory({{26, 50, "a"}}) + "abc";
  Put("t.viv", damaged);
  const Outcome outcome = Update("t.viv", {});
  EXPECT_EQ(outcome.status, kErrShortRead);
  EXPECT_EQ(outcome.site, site::kUpdateCopyEntry);
  EXPECT_EQ(Get("t.viv"), damaged);
  EXPECT_FALSE(Exists("~0temp.viv"));
}

// Kept entries are copied later than they are announced, but never later
// than the next line: when a copy fails, the last line is that of the
// entries it copies.
TEST_F(UpdateTest, FailedCopyOfKeptEntriesIsTheLastLineShown) {
  const std::string gapped =
      test::BigfDirectory({{36, 3, "a"}, {43, 2, "b"}}, 45) + "aaa" + "----" + "bb";
  struct FailRow {
    const char* title;
    std::string old_archive;
    std::vector<std::string> list;  // each listed file holds "new"
    std::string output;
  };
  const FailRow rows[] = {
      {"before the file that replaces the next entry", BigfArchive({{"a", "aaa"}, {"b", "bb"}}),
       {"b"}, "Copying a"},
      {"before a file that is appended", BigfArchive({{"a", "aaa"}}), {"n"}, "Copying a"},
      {"before a kept entry that does not follow on", gapped, {}, "Copying a"},
      {"before a shape file is compressed and appended", BigfArchive({{"a", "aaa"}}), {"s.fsh"},
       "Copying a"},
  };
  for (const FailRow& row : rows) {
    SCOPED_TRACE(row.title);
    Put("t.viv", row.old_archive);
    for (const std::string& name : row.list) Put(name, name == "s.fsh" ? kShape : "new");
    // The first write into the new archive is the pending copy's.
    SetFaultHook([](FileOp op, void*) { return op == FileOp::kWrite ? int{kErrDiskFull} : 0; },
                 nullptr);
    const Outcome outcome = Update("t.viv", row.list, true);
    SetFaultHook(nullptr, nullptr);
    EXPECT_EQ(outcome.status, kErrDiskFull);
    EXPECT_EQ(outcome.site, site::kUpdateCopyEntry);
    EXPECT_EQ(outcome.output, row.output);
    EXPECT_EQ(Get("t.viv"), row.old_archive);
    EXPECT_FALSE(Exists("~0temp.viv"));
  }
}

// An entry that runs past the old archive's end stops the run at that entry
// as a short read, however far it runs: the directory is damaged, and the
// result would not be too large for the layout. The entries before it are
// copied first, and nothing after it is shown.
TEST_F(UpdateTest, KeptEntryPastTheEndIsAShortReadAtThatEntry) {
  struct PastRow {
    const char* title;
    std::string old_archive;
    std::vector<std::string> list;
    std::string output;
  };
  const PastRow rows[] = {
      {"BIGF size 0xFFFFFFFF", test::BigfDirectory({{30, 0xFFFFFFFF, "a.bin"}}) + "abc",
       {"n"}, "Copying a.bin"},
      {"BIGF offset past the end", test::BigfDirectory({{0x7FFFFFF0, 2, "a.bin"}}) + "abc", {},
       "Copying a.bin"},
      {"BIGF second entry, following on from the first, one byte too long",
       test::BigfDirectory({{36, 3, "a"}, {39, 3, "b"}}) + "aaa" + "bb", {"b2"},
       "Copying a\nCopying b"},
      {"BIGF empty entry beyond the end", test::BigfDirectory({{100, 0, "a"}}) + "x", {}, "Copying a"},
      {"C0FB size 0xFFFFFF", C0fbArchive({{"k", "keep"}}).replace(6 + 3, 3, test::Big24(0xFFFFFF)),
       {}, "Copying k"},
      {"C0FB offset past the end",
       C0fbArchive({{"k", "keep"}, {"z", "zz"}}).replace(6 + 8, 3, test::Big24(0xFFFFF0)), {"n"},
       "Copying k\nCopying z"},
  };
  for (const PastRow& row : rows) {
    SCOPED_TRACE(row.title);
    Put("t.viv", row.old_archive);
    for (const std::string& name : row.list) Put(name, "new");
    const Outcome outcome = Update("t.viv", row.list);
    EXPECT_EQ(outcome.status, kErrShortRead) << outcome.message;
    EXPECT_EQ(outcome.site, site::kUpdateCopyEntry);
    EXPECT_EQ(outcome.output, row.output);
    EXPECT_EQ(Get("t.viv"), row.old_archive);
    EXPECT_FALSE(Exists("~0temp.viv"));
  }
}

TEST_F(UpdateTest, FailedRenameLeavesTheOldArchiveAndTheNewOneBesideIt) {
  const std::string old = BigfArchive({{"a", "1"}});
  Put("t.viv", old);
  Put("b", "2");
  SetFaultHook([](FileOp op, void*) { return op == FileOp::kReplace ? int{kErrAccessDenied} : 0; },
               nullptr);
  const Outcome outcome = Update("t.viv", {"b"});
  EXPECT_EQ(outcome.status, kExitRenameFailed);
  EXPECT_EQ(Get("t.viv"), old);
  EXPECT_EQ(Get("~0temp.viv"), BigfArchive({{"a", "1"}, {"b", "2"}}));
}

TEST_F(UpdateTest, TooLittleFreeSpaceStopsQuietlyBeforeAnythingIsWritten) {
  const std::string old = BigfArchive({{"a", "1"}});
  Put("t.viv", old);
  Put("b", "2");
  SetFreeSpaceProbe([](const std::string&) -> int64_t { return 26; });  // the archive is 27 bytes
  Outcome outcome = Update("t.viv", {"b"});
  EXPECT_EQ(outcome.status, kExitTooLittleSpace);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(Get("t.viv"), old);
  EXPECT_FALSE(Exists("~0temp.viv"));

  SetFreeSpaceProbe([](const std::string&) -> int64_t { return -1; });  // cannot be told
  EXPECT_EQ(Update("t.viv", {"b"}).status, kExitTooLittleSpace);

  SetFreeSpaceProbe([](const std::string&) -> int64_t { return 27; });
  EXPECT_EQ(Update("t.viv", {"b"}).status, 0);
  // A new archive has no old one to measure.
  SetFreeSpaceProbe([](const std::string&) -> int64_t { return 0; });
  EXPECT_EQ(Update("n.viv", {"b"}).status, 0);
}

TEST_F(UpdateTest, TheTemporaryNameIsRefusedAsTarget) {
  const std::string old = BigfArchive({{"a", "1"}});
  Put("~0temp.viv", old);
  EXPECT_EQ(Update("~0TEMP.VIV", {}).status, kExitRefusedName);
  EXPECT_EQ(Get("~0temp.viv"), old);
}

// Whichever file operation fails, the target afterwards is the whole old
// archive or the whole new one, and the run says that it failed.
TEST_F(UpdateTest, FailureAtAnyStepLeavesAWholeArchive) {
  const std::string old =
      BigfArchive({{"keep", std::string(3000, 'k')}, {"s.fsh", Stream("old")}, {"tiny", "t"}});
  Put("s.fsh", kShape);
  Put("new.fsh", kShape);
  Put("t.viv", old);
  ASSERT_EQ(Update("t.viv", {"s.fsh", "new.fsh"}, true).status, 0);
  const std::string updated = Get("t.viv");
  ASSERT_NE(updated, old);

  struct Countdown {
    int left;
  };
  const FaultHook fail_when_due = [](FileOp, void* context) {
    return --static_cast<Countdown*>(context)->left == 0 ? int{kErrDiskFull} : 0;
  };
  int failing_step = 1;
  for (;; ++failing_step) {
    ASSERT_LT(failing_step, 500) << "the run never got through";
    SCOPED_TRACE(failing_step);
    Put("t.viv", old);
    Countdown countdown{failing_step};
    SetFaultHook(fail_when_due, &countdown);
    const Outcome outcome = Update("t.viv", {"s.fsh", "new.fsh"}, true);
    SetFaultHook(nullptr, nullptr);
    const std::string target = Get("t.viv");
    EXPECT_TRUE(target == old || target == updated);
    // A part-written temporary archive is removed; a complete one may stay.
    EXPECT_TRUE(!Exists("~0temp.viv") || Get("~0temp.viv") == updated);
    if (countdown.left > 0) {
      EXPECT_EQ(outcome.status, 0);
      break;
    }
    EXPECT_TRUE(outcome.status == kErrDiskFull || outcome.status == kExitRenameFailed)
        << outcome.status;
  }
  EXPECT_GT(failing_step, 10);
}

// The layouts' limits: what reaches them is refused before the target is
// touched, and the temporary archive is removed; just below them the update
// goes through.
TEST_F(UpdateTest, ResultsTheLayoutCannotHoldAreRefused) {
  // 327 records of 200 bytes end the directory at 65,406; an appended name of
  // 126 characters ends it at 65,539, the last the C0FB header can give.
  std::vector<ArchiveEntry> many;
  for (int i = 0; i < 327; ++i) {
    std::string name = std::to_string(i);
    many.push_back({name + std::string(193 - name.size(), 'n'), ""});
  }
  const std::string c0fb_many = C0fbArchive(many);
  const auto c0fb_one = [](int64_t size) { return C0fbArchive({{"a", std::string(size, 'a')}}); };
  constexpr int64_t k16MiB = int64_t{1} << 24;
  struct LimitRow {
    const char* title;
    std::string old_archive;
    std::string listed;  // appended
    int64_t listed_size;
    int status;
  };
  const LimitRow rows[] = {
      {"C0FB directory ending at 65,539", c0fb_many, std::string(126, 'L'), 0, 0},
      {"C0FB directory ending at 65,540", c0fb_many, std::string(127, 'L'), 0, kExitTooLarge},
      // The directory ends at 22 with "b" appended, so "b" begins at 22 + size.
      {"C0FB entry beginning at 16,777,215", c0fb_one(k16MiB - 23), "b", 0, 0},
      {"C0FB entry beginning at 16,777,216", c0fb_one(k16MiB - 22), "b", 0, kExitTooLarge},
      {"C0FB entry of 16,777,215 bytes", C0fbArchive({}), "b", k16MiB - 1, 0},
      {"C0FB entry of 16,777,216 bytes", C0fbArchive({}), "b", k16MiB, kExitTooLarge},
  };
  // An empty C0FB archive cannot be read back; one empty entry stands in.
  for (const LimitRow& row : rows) {
    SCOPED_TRACE(row.title);
    const std::string old =
        row.old_archive == C0fbArchive({}) ? C0fbArchive({{"e", ""}}) : row.old_archive;
    Put("t.viv", old);
    Put(row.listed, std::string(static_cast<size_t>(row.listed_size), 'b'));
    const Outcome outcome = Update("t.viv", {row.listed});
    EXPECT_EQ(outcome.status, row.status);
    if (row.status == 0) {
      ExpectWellFormed("t.viv");
    } else {
      EXPECT_EQ(Get("t.viv"), old);
      EXPECT_FALSE(Exists("~0temp.viv"));
      EXPECT_EQ(outcome.message, "QUORVEL ERROR: Archive Too Large");
    }
    fs::remove(folder_.path() / row.listed);
  }
}

// An old archive of just under 2 GiB (a sparse file) whose one entry fills
// it: kept, it would reach 2 GiB in the new archive, whose directory is
// longer by the appended record. The layout's limit, not a damaged
// directory: refused before anything is copied.
TEST_F(UpdateTest, BigfDataReachingTwoGibIsRefused) {
  const int64_t length = (int64_t{1} << 31) - 4;
  const std::string head = test::BigfDirectory({{26, static_cast<uint32_t>(length - 26), "a"}});
  Put("t.viv", head);
  {
    File grown;
    ASSERT_EQ(grown.OpenExisting("t.viv", Access::kReadWrite, Share::kNone), kErrNone);
    ASSERT_EQ(grown.Truncate(length), kErrNone);
  }
  Put("b", "2");
  SetFreeSpaceProbe([](const std::string&) -> int64_t { return int64_t{1} << 40; });
  const Outcome outcome = Update("t.viv", {"b"});
  EXPECT_EQ(outcome.status, kExitTooLarge);
  EXPECT_EQ(outcome.message, "QUORVEL ERROR: Archive Too Large");
  EXPECT_EQ(fs::file_size(folder_.path() / "t.viv"), static_cast<uintmax_t>(length));
  EXPECT_FALSE(Exists("~0temp.viv"));
}

// A stream header holds lengths below 16 MiB: a shape file of 16 MiB that a
// rule would compress is stored as it is.
TEST_F(UpdateTest, ShapeFileTooLongForAStreamIsStoredAsItIs) {
  const std::string big = "SH" + std::string(kMaxCompressLength - 1, 'x');  // 16 MiB
  Put("t.viv", BigfArchive({{"s.fsh", Stream("old")}}));
  Put("s.fsh", big);
  Put("n.fsh", big);
  const Outcome outcome = Update("t.viv", {"s.fsh", "n.fsh"}, true);
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(Get("t.viv"), BigfArchive({{"s.fsh", big}, {"n.fsh", big}}));
  ExpectProgress(outcome.output, {"Importing s.fsh", "Adding n.fsh"});
}

}  // namespace
}  // namespace quorvel
