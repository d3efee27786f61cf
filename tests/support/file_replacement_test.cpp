// The one way files are put in place: a new file beside the destination,
// never through a link, owner-only until it is moved over in one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/file_replacement.h"
#include "support/stop.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSite = 0x00FF0001;

class FileReplacementTest : public test::InTempFolderTest {
 protected:
  std::string Get(const std::string& name) const { return folder_.Get(name); }
  void Put(const std::string& name, const std::string& bytes) const { folder_.Put(name, bytes); }

  // Replaces `name` with `bytes`; the move's error number.
  static int Replace(const std::string& name, const std::string& bytes) {
    FileReplacement out;
    out.Begin(name, kSite);
    out.file().WriteAt(0, bytes.data(), bytes.size(), kSite);
    return out.Commit(kSite, kSite);
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether this system keeps mode bits (not the Windows build).
  bool HasModeBits() const {
    Put("probe", "");
    fs::permissions(folder_.path() / "probe", fs::perms::owner_read | fs::perms::owner_write);
    const bool kept = fs::status(folder_.path() / "probe").permissions() ==
                      (fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(folder_.path() / "probe");
    return kept;
  }

  // Makes a symbolic link; false where the system cannot (Wine).
  bool Link(const std::string& to, const std::string& name) const {
    std::error_code error;
    fs::create_symlink(to, folder_.path() / name, error);
    return !error;
  }
};

TEST_F(FileReplacementTest, ReplacesWholeUnderTheNameOnDiskAndLeavesNothingBeside) {
  Put("Car.fsh", "old bytes, longer than the new ones");
  ASSERT_EQ(Replace("CAR.FSH", "new"), kErrNone);
  EXPECT_EQ(Get("Car.fsh"), "new");
  ASSERT_EQ(Replace("sub-less.bin", "made"), kErrNone);  // a new file
  EXPECT_EQ(Files(), (std::vector<std::string>{"Car.fsh", "sub-less.bin"}));
}

TEST_F(FileReplacementTest, UnfinishedReplacementLeavesTheOldFileAlone) {
  Put("a.bin", "old");
  {
    FileReplacement out;
    out.Begin("a.bin", kSite);
    out.file().WriteAt(0, "half", 4, kSite);
  }
  EXPECT_EQ(Get("a.bin"), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"a.bin"});
}

TEST_F(FileReplacementTest, ModeBitsAreTheOldFilesAndTheTemporaryFileIsOwnerOnly) {
  if (!HasModeBits()) GTEST_SKIP() << "no mode bits on this system";
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  Put("secret.viv", "old");
  fs::permissions(folder_.path() / "secret.viv", owner);
  Put("shared.viv", "old");
  fs::permissions(folder_.path() / "shared.viv", owner | fs::perms::group_read | fs::perms::others_read);
  for (const char* name : {"secret.viv", "shared.viv"}) {
    SCOPED_TRACE(name);
    const fs::perms before = fs::status(folder_.path() / name).permissions();
    FileReplacement out;
    out.Begin(name, kSite);
    EXPECT_EQ(fs::status(out.temp_name()).permissions(), owner);
    out.file().WriteAt(0, "new", 3, kSite);
    ASSERT_EQ(out.Commit(kSite, kSite), kErrNone);
    EXPECT_EQ(fs::status(folder_.path() / name).permissions(), before);
  }
  // A new file gets the usual bits.
  ASSERT_EQ(Replace("fresh.bin", "x"), kErrNone);
  EXPECT_EQ(static_cast<uint32_t>(fs::status(folder_.path() / "fresh.bin").permissions()),
            NewFileModeBits());
}

// A link at the destination is followed to its file, which is rebuilt in its
// own folder; a link planted at a temporary name is never followed.
TEST_F(FileReplacementTest, LinksAtTheDestinationStayAndLinksAtTheTemporaryNameAreSkipped) {
  fs::create_directory(folder_.path() / "real");
  Put("real/game.viv", "old");
  Put("outside", "not ours");
  if (!Link("real/game.viv", "link.viv")) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(Link("../outside", "real/~0new00.tmp"));
  ASSERT_EQ(Replace("link.viv", "new"), kErrNone);
  EXPECT_TRUE(fs::is_symlink(folder_.path() / "link.viv"));
  EXPECT_EQ(Get("real/game.viv"), "new");
  EXPECT_EQ(Get("outside"), "not ours");
  EXPECT_TRUE(fs::is_symlink(folder_.path() / "real/~0new00.tmp"));
}

TEST_F(FileReplacementTest, HardLinkedFileIsRebuiltUnderTheNameGiven) {
  Put("a.bin", "old");
  fs::create_hard_link(folder_.path() / "a.bin", folder_.path() / "b.bin");
  ASSERT_EQ(Replace("a.bin", "new"), kErrNone);
  EXPECT_EQ(Get("a.bin"), "new");
  EXPECT_EQ(Get("b.bin"), "old");
}

// TryBegin reports what Begin would stop the run for, and leaves nothing;
// once it has begun, the replacement goes on as after Begin.
TEST_F(FileReplacementTest, TryBeginReportsFailuresInsteadOfStopping) {
  Put("a.bin", "old");
  {
    FileReplacement out;
    EXPECT_EQ(out.TryBegin("missing/a.bin"), kErrPathNotFound);
  }
  {
    FileReplacement out;
    ASSERT_EQ(out.TryBegin("A.BIN"), kErrNone);
    ASSERT_EQ(out.file().raw().WriteAt(0, "new", 3), kErrNone);
    EXPECT_EQ(Get("a.bin"), "old");
    EXPECT_EQ(Files().size(), 2u);  // the temporary file beside it
    ASSERT_EQ(out.Commit(kSite, kSite), kErrNone);
  }
  EXPECT_EQ(Get("a.bin"), "new");
  EXPECT_EQ(Files(), std::vector<std::string>{"a.bin"});
}

// A file that may stay open through its replacement is one that nothing can
// reach once replaced: the move over it works while it is open, and it still
// reads its old bytes. One with another name never may, on any system.
TEST_F(FileReplacementTest, AnOpenFileMayStayOpenThroughItsReplaceOnlyWhenNoNameLeadsToItAfter) {
  Put("a.bin", "old");
  File old;
  ASSERT_EQ(old.OpenExisting("a.bin", Access::kReadWrite, Share::kNone), kErrNone);
  if (old.MayStayOpenThroughReplace()) {
    ASSERT_EQ(Replace("a.bin", "new"), kErrNone);
    EXPECT_EQ(Get("a.bin"), "new");
    char bytes[3] = {};
    ASSERT_EQ(old.ReadAt(0, bytes, 3), kErrNone);
    EXPECT_EQ(std::string(bytes, 3), "old");
  }
  ASSERT_EQ(old.Close(), kErrNone);
  Put("b.bin", "old");
  fs::create_hard_link(folder_.path() / "b.bin", folder_.path() / "c.bin");
  File linked;
  ASSERT_EQ(linked.OpenExisting("b.bin", Access::kReadWrite, Share::kNone), kErrNone);
  EXPECT_FALSE(linked.MayStayOpenThroughReplace());
}

// Every write is made durable before the move, the move before the folder's
// sync, and each is checked: a failed folder sync stops the run.
TEST_F(FileReplacementTest, WritesAreSyncedBeforeTheMoveAndTheMoveBeforeTheFolderSync) {
  Put("a.bin", "old");
  static std::vector<FileOp> seen;
  seen.clear();
  SetFaultHook([](FileOp op, void*) { seen.push_back(op); return 0; }, nullptr);
  ASSERT_EQ(Replace("a.bin", "new"), kErrNone);
  // kOpen: whether the old file could be written in place, asked first.
  EXPECT_EQ(seen, (std::vector<FileOp>{FileOp::kOpen, FileOp::kCreate, FileOp::kWrite, FileOp::kSync,
                                       FileOp::kReplace, FileOp::kSyncFolder}));

  SetFaultHook([](FileOp op, void*) { return op == FileOp::kSyncFolder ? int{kErrDiskFull} : 0; },
               nullptr);
  try {
    Replace("a.bin", "newer");
    ADD_FAILURE() << "the failed folder sync went unseen";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.status(), kErrDiskFull);
  }
  EXPECT_EQ(Get("a.bin"), "newer");  // moved already; the run still says it failed
}

TEST_F(FileReplacementTest, AWriteCutShortLeavesTheOldFile) {
  Put("a.bin", "old");
  SetFaultHook([](FileOp op, void*) { return op == FileOp::kWrite ? kCutShort : 0; }, nullptr);
  try {
    Replace("a.bin", std::string(1000, 'n'));
    ADD_FAILURE() << "the short write went unseen";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.status(), kErrDiskFull);
  }
  EXPECT_EQ(Get("a.bin"), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"a.bin"});
}

// The update's fixed temporary name: a leftover plain file is replaced, but
// a link, a folder or a file with a second name stops before anything is
// written, and what they lead to is untouched.
TEST_F(FileReplacementTest, FixedTemporaryNameIsNeverFollowed) {
  Put("t.viv", "archive");
  Put("~0temp.viv", "left over");
  {
    FileReplacement out;
    out.BeginWithFixedName("t.viv", "~0temp.viv", kSite);
    EXPECT_EQ(Get("~0temp.viv"), "");
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "~0temp.viv"));

  struct Row {
    const char* title;
    void (*lay_out)(const fs::path& folder);
  };
  const Row rows[] = {
      {"a folder", [](const fs::path& f) { fs::create_directory(f / "~0temp.viv"); }},
      {"a second hard link",
       [](const fs::path& f) { fs::create_hard_link(f / "victim", f / "~0temp.viv"); }},
      {"a symbolic link",
       [](const fs::path& f) {
         std::error_code error;
         fs::create_symlink("victim", f / "~0temp.viv", error);
         if (error) fs::create_hard_link(f / "victim", f / "~0temp.viv");  // Wine
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    Put("victim", "precious");
    row.lay_out(folder_.path());
    FileReplacement out;
    try {
      out.BeginWithFixedName("t.viv", "~0temp.viv", kSite);
      ADD_FAILURE() << "taken";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.status(), kErrAccessDenied);
    }
    EXPECT_EQ(Get("victim"), "precious");
    EXPECT_EQ(Get("t.viv"), "archive");
    fs::remove_all(folder_.path() / "~0temp.viv");
  }
}

// What no replacement may take, reported before anything is made: a link
// at the name itself when the name is the program's own (never followed),
// a dangling link the user named (no file at its end to rebuild), a folder.
TEST_F(FileReplacementTest, RefusedDestinationsAreReportedAndMakeNothing) {
  fs::create_directory(folder_.path() / "elsewhere");
  Put("elsewhere/secret", "secret");
  struct Row {
    const char* title;
    bool needs_links;
    std::function<void()> lay_out;
    bool named_by_user;  // TryBegin; else TryBeginIn, as made-up names are
    int error;
  };
  const std::vector<Row> rows = {
      {"a folder", false, [&] { fs::create_directory(folder_.path() / "dest"); }, true, kErrAccessDenied},
      {"a link at a made-up name", true, [&] { Link("elsewhere/secret", "dest"); }, false, kErrLinkRefused},
      {"a dangling link the user named", true, [&] { Link("elsewhere/none", "dest"); }, true, kErrLinkRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    if (row.needs_links && !Link("elsewhere", "probe")) continue;
    fs::remove(folder_.path() / "probe");
    row.lay_out();
    const std::vector<std::string> before = Files();
    {
      FileReplacement out;
      if (row.named_by_user) {
        EXPECT_EQ(out.TryBegin("dest"), row.error);
      } else {
        Folder here;
        ASSERT_EQ(here.Open(""), kErrNone);
        EXPECT_EQ(out.TryBeginIn(std::move(here), "dest"), row.error);
      }
    }
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Get("elsewhere/secret"), "secret");
    fs::remove_all(folder_.path() / "dest");
  }
}

// Made-up names are reached part by part from the folder opened: a link at
// a folder part, in any case, is refused with nothing written through it;
// missing folders are made.
TEST_F(FileReplacementTest, AnOutputFolderNeverPassesALink) {
  fs::create_directory(folder_.path() / "elsewhere");
  const std::string bytes = "png";
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const WriteSites sites{kSite, kSite, kSite, kSite, kSite};
  const bool links = Link("elsewhere", "sub");
  OutputFolder out;
  ASSERT_EQ(out.Open(""), kErrNone);
  EXPECT_TRUE(WriteMadeUpFile(out, "new/deeper/x.png", data, false, sites, "~0shp"));
  EXPECT_EQ(Get("new/deeper/x.png"), "png");
  if (!links) GTEST_SKIP() << "no symbolic links here";
  for (const char* name : {"sub/x.png", "SUB\\x.png", "sub"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(WriteMadeUpFile(out, name, data, true, sites, "~0shp"));
  }
  EXPECT_TRUE(fs::is_empty(folder_.path() / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(folder_.path() / "sub"));
}

// A file written ahead of its turn is moved into place only when its place
// holds at the turn what it held then; otherwise it is removed and the file
// is written at the turn, meeting whatever an earlier turn made there, as a
// run on one thread would. Names that may not be written ahead give none.
TEST_F(FileReplacementTest, AFileWrittenAheadTakesItsPlaceOnlyWhereThatPlaceIsUnchanged) {
  const auto bytes_of = [](const std::string& text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  const std::string ahead_bytes(kLeastBytesWrittenAhead, 'a');
  const std::string turn_bytes = "written at the turn";
  const WriteSites sites{1, 2, 3, 4, 5};
  struct Row {
    const char* title;
    std::string name;
    std::function<void(const test::TempFolder&)> before;  // before the write ahead
    std::function<void(const test::TempFolder&)> between;  // before the turn
    bool written_ahead;
    std::string placed;   // the file's name on disk afterwards and its bytes
    std::string content;  // empty: the turn stopped
    uint32_t stop_site;
    bool small = false;  // a few bytes written ahead, not ahead_bytes
  };
  const auto nothing = [](const test::TempFolder&) {};
  const std::vector<Row> rows = {
      {"a new file", "x.png", nothing, nothing, true, "x.png", ahead_bytes, 0},
      {"a replaced file", "x.png", [](const test::TempFolder& f) { f.Put("x.png", "old"); }, nothing, true,
       "x.png", ahead_bytes, 0},
      {"a file made under the name", "x.png", nothing, [](const test::TempFolder& f) { f.Put("x.png", "old"); },
       true, "x.png", turn_bytes, 0},
      {"a file made under the name in another case", "x.png", nothing,
       [](const test::TempFolder& f) { f.Put("X.png", "old"); }, true, "X.png", turn_bytes, 0},
      {"the old file removed", "x.png", [](const test::TempFolder& f) { f.Put("x.png", "old"); },
       [](const test::TempFolder& f) { fs::remove(f.path() / "x.png"); }, true, "x.png", turn_bytes, 0},
      {"a folder made under the name: refused at the create, as at one thread", "x.png", nothing,
       [](const test::TempFolder& f) { fs::create_directory(f.path() / "x.png"); }, true, "", "", 1},
      {"a folder on the way not there yet", "sub/x.png", nothing, nothing, false, "sub/x.png", turn_bytes, 0},
      {"a name of the temporary kind", "~0SHP05.tmp", nothing, nothing, false, "~0SHP05.tmp", turn_bytes, 0},
      {"a small new file", "x.png", nothing, nothing, false, "x.png", turn_bytes, 0, true},
      {"a small file that replaces one", "x.png", [](const test::TempFolder& f) { f.Put("x.png", "old"); }, nothing,
       true, "x.png", "small", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove_all(entry.path());
    row.before(folder_);
    OutputFolderPool pool("");
    std::unique_ptr<FileReplacement> ahead =
        WriteMadeUpAhead(pool, row.name, bytes_of(row.small ? std::string("small") : ahead_bytes),
                         MadeUpSync::kWhenReplacing, 0, "~0shp");
    EXPECT_EQ(ahead != nullptr, row.written_ahead);
    row.between(folder_);
    OutputFolder out;
    ASSERT_EQ(out.Open(""), kErrNone);
    FolderSyncs syncs;
    try {
      EXPECT_TRUE(PlaceMadeUpFile(out, row.name, true, bytes_of(turn_bytes), std::move(ahead),
                                  MadeUpSync::kWhenReplacing, syncs, sites, "~0shp"));
      syncs.SyncAll(4);
      EXPECT_EQ(row.stop_site, 0u);
      EXPECT_EQ(Get(row.placed), row.content);
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.site(), row.stop_site);
      EXPECT_EQ(stop.status(), kErrAccessDenied);
    }
    ahead.reset();
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      const std::string leaf = entry.path().filename().string();
      EXPECT_TRUE(leaf.rfind("~0shp", 0) != 0) << leaf;
    }
    // By the names the folder lists: on Windows "x.png" also opens "X.png".
    if (row.stop_site == 0 && row.placed != "x.png") {
      const std::vector<std::string> names = Files();
      EXPECT_EQ(std::count(names.begin(), names.end(), "x.png"), 0);
    }
  }
}

TEST_F(FileReplacementTest, OnlyRegularFilesAreOpenedForReading) {
  fs::create_directory(folder_.path() / "folder");
  File file;
  EXPECT_EQ(file.OpenExisting("folder", Access::kRead, Share::kReadWrite), kErrAccessDenied);
}

}  // namespace
}  // namespace quorvel
