// The file layer on the real file system: names found regardless of case,
// "\" between folders, the Windows error numbers, locks and replacing moves.
// The same tests run on both platforms' twins.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <utility>
#include <set>
#include <string>
#include <system_error>

#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class FileOpsTest : public testing::Test {
 protected:
  // The name as the program would be given it: "\" between its folders.
  std::string Name(const std::string& relative) const { return folder_.path().string() + "\\" + relative; }

  std::set<std::string> Listing(const fs::path& folder) const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> Listing() const { return Listing(folder_.path()); }

  std::string ReadAll(const std::string& name) const {
    File file;
    EXPECT_EQ(file.OpenExisting(name, Access::kRead, Share::kReadWrite), kErrNone) << name;
    int64_t size = 0;
    EXPECT_EQ(file.Size(&size), kErrNone);
    std::string bytes(static_cast<size_t>(size), '\0');
    EXPECT_EQ(file.ReadAt(0, bytes.data(), bytes.size()), kErrNone);
    return bytes;
  }

  void CreateWith(const std::string& name, const std::string& bytes) const {
    File file;
    ASSERT_EQ(file.Create(name), kErrNone) << name;
    ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size()), kErrNone);
    ASSERT_EQ(file.Close(), kErrNone);
  }

  test::TempFolder folder_;
};

TEST_F(FileOpsTest, NamesAreFoundRegardlessOfCaseFolderByFolder) {
  fs::create_directory(folder_.path() / "Sub");
  folder_.Put("a.txt", "abc");
  folder_.Put("Sub/b.fsh", "in sub");
  EXPECT_EQ(ReadAll(Name("A.TXT")), "abc");
  EXPECT_EQ(ReadAll(Name("SUB\\B.FSH")), "in sub");
  EXPECT_EQ(ReadAll(Name("sub/b.fsh")), "in sub");
  EXPECT_TRUE(PathExists(Name("sUb\\B.fsh")));
}

// One open folder reads its names again after each change made by someone
// else (a second read through the same handle once found nothing: it went
// on from where the first had ended).
TEST_F(FileOpsTest, AnOpenFolderFindsNamesByCaseAfterEveryChangeFromOutside) {
  Folder folder;
  ASSERT_EQ(folder.Open(folder_.path().string()), kErrNone);
  const std::pair<const char*, const char*> names[] = {
      {"a.bin", "A.BIN"}, {"b.bin", "B.Bin"}, {"c.bin", "c.BIN"}};
  int step = 0;
  for (const auto& [leaf, typed] : names) {
    SCOPED_TRACE(leaf);
    folder_.Put(leaf, "x");
    // Moved on by hand: a coarse clock may show no change within one tick.
    // Windows (under Wine) sets no folder's time, and finds names by case
    // itself.
    std::error_code no_time;
    fs::last_write_time(folder_.path(), fs::last_write_time(folder_.path()) + std::chrono::seconds(++step),
                        no_time);
    if (no_time) GTEST_SKIP() << "the folder's time cannot be set here";
    EXPECT_EQ(folder.NameOnDisk(typed), leaf);
    EXPECT_EQ(folder.NameOnDisk("A.bin"), "a.bin");
  }
}

TEST_F(FileOpsTest, CreatingAnotherCaseReplacesTheFileUnderItsOwnName) {
  folder_.Put("a.txt", "old content");
  CreateWith(Name("A.TXT"), "new");
  EXPECT_EQ(Listing(), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(folder_.Get("a.txt"), "new");
  // A new name keeps the case it was given, also in a folder found by case.
  fs::create_directory(folder_.path() / "Out");
  CreateWith(Name("OUT\\New.Fsh"), "x");
  EXPECT_EQ(Listing(folder_.path() / "Out"), (std::set<std::string>{"New.Fsh"}));
}

TEST_F(FileOpsTest, FailuresGiveTheWindowsErrorNumbers) {
  fs::create_directory(folder_.path() / "folder");
  struct Row {
    const char* name;
    int open_error;
    int create_error;
  };
  const Row rows[] = {
      {"missing.txt", kErrFileNotFound, kErrNone},
      {"no folder\\a.txt", kErrPathNotFound, kErrPathNotFound},
      {"folder", kErrAccessDenied, kErrAccessDenied},
  };
  for (const Row& row : rows) {
    File opened;
    EXPECT_EQ(opened.OpenExisting(Name(row.name), Access::kRead, Share::kReadWrite), row.open_error) << row.name;
    EXPECT_FALSE(opened.is_open());
    File created;
    EXPECT_EQ(created.Create(Name(row.name)), row.create_error) << row.name;
  }
}

TEST_F(FileOpsTest, ReadsAndWritesAreExact) {
  folder_.Put("three.bin", "abc");
  File file;
  ASSERT_EQ(file.OpenExisting(Name("three.bin"), Access::kReadWrite, Share::kNone), kErrNone);
  char bytes[4] = {};
  EXPECT_EQ(file.ReadAt(0, bytes, 4), kErrShortRead);
  EXPECT_EQ(file.ReadAt(2, bytes, 2), kErrShortRead);
  EXPECT_EQ(file.ReadAt(3, bytes, 1), kErrShortRead);
  EXPECT_EQ(file.ReadAt(1, bytes, 2), kErrNone);
  EXPECT_EQ(std::string(bytes, 2), "bc");
  // A write past the end grows the file; the gap reads as zeros.
  EXPECT_EQ(file.WriteAt(5, "z", 1), kErrNone);
  int64_t size = 0;
  EXPECT_EQ(file.Size(&size), kErrNone);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(file.Close(), kErrNone);
  EXPECT_EQ(folder_.Get("three.bin"), std::string("abc\0\0z", 6));
}

TEST_F(FileOpsTest, ALockedCreateHoldsOffASecondOneUntilClosed) {
  folder_.Put("~0temp.viv", "left over from an earlier run");
  File first;
  ASSERT_EQ(first.CreateTempArchive(Name("~0temp.viv")), kErrNone);
  File second;
  EXPECT_EQ(second.CreateTempArchive(Name("~0TEMP.VIV")), kErrSharingViolation);
  EXPECT_FALSE(second.is_open());
  ASSERT_EQ(first.WriteAt(0, "kept", 4), kErrNone);
  ASSERT_EQ(first.Close(), kErrNone);
  // The holder emptied the old content; the refused opener emptied nothing.
  EXPECT_EQ(folder_.Get("~0temp.viv"), "kept");
  EXPECT_EQ(second.CreateTempArchive(Name("~0temp.viv")), kErrNone);
  EXPECT_EQ(second.Close(), kErrNone);
  EXPECT_EQ(folder_.Get("~0temp.viv"), "");
}

TEST_F(FileOpsTest, ANewFileIsMadeOnlyWhereTheNameIsFree) {
  folder_.Put("taken.tmp", "the user's own");
  File file;
  EXPECT_EQ(file.CreateNew(Name("TAKEN.TMP")), kErrFileExists);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(folder_.Get("taken.tmp"), "the user's own");
  EXPECT_EQ(file.CreateNew(Name("missing folder\\a.tmp")), kErrPathNotFound);
  // A free name: made, and while it is open its maker may remove it.
  ASSERT_EQ(file.CreateNew(Name("New.tmp")), kErrNone);
  ASSERT_EQ(file.WriteAt(0, "new", 3), kErrNone);
  File second;
  EXPECT_EQ(second.CreateNew(Name("new.tmp")), kErrFileExists);
  EXPECT_EQ(DeleteFileNamed(Name("new.tmp")), kErrNone);
  EXPECT_EQ(file.Close(), kErrNone);
  EXPECT_EQ(Listing(), (std::set<std::string>{"taken.tmp"}));
}

// Two opens of one file, as the program makes them (the second may be in the
// same run): one that shares nothing is refused while the file is open
// anywhere, and refuses every later one; readers that share reading go
// together. Windows' own rules, which the POSIX twin keeps with locks.
TEST_F(FileOpsTest, SharingBetweenTwoOpensOfOneFile) {
  folder_.Put("a.viv", "archive");
  struct Row {
    Access first_access;
    Share first_share;
    Access second_access;
    Share second_share;
    int second_result;
  };
  const Row rows[] = {
      {Access::kRead, Share::kReadWrite, Access::kRead, Share::kNone, kErrSharingViolation},
      {Access::kRead, Share::kNone, Access::kRead, Share::kReadWrite, kErrSharingViolation},
      {Access::kRead, Share::kRead, Access::kReadWrite, Share::kNone, kErrSharingViolation},
      {Access::kReadWrite, Share::kNone, Access::kRead, Share::kRead, kErrSharingViolation},
      {Access::kRead, Share::kReadWrite, Access::kRead, Share::kRead, kErrNone},
      {Access::kRead, Share::kRead, Access::kRead, Share::kReadWrite, kErrNone},
      {Access::kRead, Share::kReadWrite, Access::kRead, Share::kReadWrite, kErrNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    File first;
    ASSERT_EQ(first.OpenExisting(Name("a.viv"), row.first_access, row.first_share), kErrNone);
    File second;
    EXPECT_EQ(second.OpenExisting(Name("A.VIV"), row.second_access, row.second_share),
              row.second_result);
    EXPECT_EQ(second.is_open(), row.second_result == kErrNone);
    second.Close();
    // Once the first is closed, nothing stands in the way.
    first.Close();
    EXPECT_EQ(second.OpenExisting(Name("a.viv"), row.second_access, row.second_share), kErrNone);
  }
  EXPECT_EQ(folder_.Get("a.viv"), "archive");
}

// The folder that will hold the file is asked, not its drive: a folder that
// is not there has no free space to tell.
TEST_F(FileOpsTest, FreeSpaceIsThatOfTheFolderThatHoldsTheFile) {
  EXPECT_GT(FreeBytesFor(Name("new.viv")), 0);
  EXPECT_EQ(FreeBytesFor(Name("missing\\new.viv")), -1);
}

TEST_F(FileOpsTest, ReplaceKeepsTheTargetsNameOnDisk) {
  folder_.Put("plrdata.viv", "old archive");
  folder_.Put("~0temp.viv", "new archive");
  ASSERT_EQ(ReplaceFile(Name("~0temp.viv"), Name("PLRDATA.viv")), kErrNone);
  EXPECT_EQ(Listing(), (std::set<std::string>{"plrdata.viv"}));
  EXPECT_EQ(folder_.Get("plrdata.viv"), "new archive");
  // Without a target the moved file takes the name as given.
  folder_.Put("~0temp.viv", "another");
  ASSERT_EQ(ReplaceFile(Name("~0temp.viv"), Name("NEW.VIV")), kErrNone);
  EXPECT_EQ(Listing(), (std::set<std::string>{"plrdata.viv", "NEW.VIV"}));
  EXPECT_EQ(ReplaceFile(Name("~0temp.viv"), Name("x.viv")), kErrFileNotFound);
}

TEST_F(FileOpsTest, SameFileAcrossSpellings) {
  fs::create_directory(folder_.path() / "Sub");
  folder_.Put("a.viv", "a");
  folder_.Put("b.viv", "b");
  EXPECT_TRUE(SameFile(Name("a.viv"), Name("A.VIV")));
  EXPECT_TRUE(SameFile(Name("a.viv"), Name("SUB\\..\\a.viv")));
  EXPECT_FALSE(SameFile(Name("a.viv"), Name("b.viv")));
  EXPECT_FALSE(SameFile(Name("missing.viv"), Name("MISSING.viv")));
}

TEST_F(FileOpsTest, PathExistsForFilesFoldersAndWildcards) {
  fs::create_directory(folder_.path() / "folder");
  folder_.Put("x.fsh", "");
  struct Row {
    std::string name;
    bool exists;
  };
  const Row rows[] = {
      {Name("x.fsh"), true},     {Name("X.FSH"), true},     {Name("folder"), true},
      {Name("*.fsh"), true},     {Name("*.FSH"), true},     {Name("?.fsh"), true},
      {Name("*.bin"), false},    {Name("??.fsh"), false},   {Name("missing"), false},
      {Name("none\\x.fsh"), false}, {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(PathExists(row.name), row.exists) << row.name;
}

TEST_F(FileOpsTest, ACheckedFileStopsTheRunAtItsSite) {
  CheckedFile file;
  try {
    file.OpenRead(Name("missing.viv"), site::kListOpen);
    ADD_FAILURE() << "opened a missing file";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.kind(), ProgramStop::Kind::kRuntimeError);
    EXPECT_EQ(stop.status(), kErrFileNotFound);
    EXPECT_EQ(stop.site(), site::kListOpen);
  }
}

}  // namespace
}  // namespace quorvel
