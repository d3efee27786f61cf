// Extraction run in-process in a scratch folder: the refusals and failures
// that must leave the files as they were, seen from inside the run.
#include "modes/extract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

using test::Big32;

class ExtractTest : public test::InTempFolderTest {
 protected:
  struct Outcome {
    int status = 0;
    uint32_t site = 0;
  };
  static Outcome Extract(const std::string& target, const std::vector<std::string>& names,
                         FileKind kind = fkBigArchive) {
    TStrList list;
    for (const std::string& name : names) list.Append(name);
    try {
      ExtractFileList(target, kind, list);
    } catch (const ProgramStop& stop) {
      return {stop.status(), stop.site()};
    }
    return {};
  }

};

TEST_F(ExtractTest, CopiesEntriesOfBothLayoutsAsStored) {
  const std::vector<test::ArchiveEntry> entries = {{"a.fsh", "SHPI data"}, {"z", ""}};
  folder_.Put("b.viv", test::BigfArchive(entries));
  folder_.Put("c.viv", test::C0fbArchive({{"a.fsh", "other"}}));
  EXPECT_EQ(Extract("b.viv", {"a.fsh", "z"}).status, 0);
  EXPECT_EQ(folder_.Get("a.fsh"), "SHPI data");
  EXPECT_TRUE(PathExists("z"));
  EXPECT_EQ(Extract("c.viv", {"a.fsh"}, fkC0FBArchive).status, 0);
  EXPECT_EQ(folder_.Get("a.fsh"), "other");
}

// Sizes from the directory are checked against the file before any memory
// is taken for them or any output is created.
TEST_F(ExtractTest, DataPastTheEndIsAShortReadThatKeepsTheOldFile) {
  struct Row {
    const char* title;
    uint32_t offset;
    uint32_t size;
  };
  const Row rows[] = {
      {"one byte short", 26, 4},
      {"offset beyond the file", 1000, 1},
      {"size near 4 GiB", 26, 0xFFFFFFFF},
      {"offset plus size past 32 bits", 0xFFFFFFF0, 0x20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    // The directory ends at 26; the file holds the three bytes 26 to 28.
    folder_.Put("t.viv", test::BigfDirectory({{row.offset, row.size, "a"}}) + "xyz");
    folder_.Put("a", "keep");
    const Outcome outcome = Extract("t.viv", {"a"});
    EXPECT_EQ(outcome.status, kErrShortRead);
    EXPECT_EQ(outcome.site, site::kExtractReadEntry);
    EXPECT_EQ(folder_.Get("a"), "keep");
  }
}

TEST_F(ExtractTest, NeverWritesOverTheArchive) {
  const std::string archive = test::BigfArchive({{"T.VIV", "boom"}, {"./t.viv", "boom"}});
  const std::string path = folder_.Put("t.viv", archive);
  EXPECT_EQ(Extract("t.viv", {"T.VIV"}).status, kExitRefusedName);
  EXPECT_EQ(Extract("T.VIV", {"./t.viv"}).status, kExitRefusedName);
  EXPECT_EQ(Extract(path, {"./t.viv"}).status, kExitRefusedName);
  EXPECT_EQ(folder_.Get("t.viv"), archive);
}

TEST_F(ExtractTest, FailedWriteStopsWithItsErrorNumber) {
  folder_.Put("t.viv", test::BigfArchive({{"a", "data"}}));
  SetFaultHook([](FileOp op, void*) { return op == FileOp::kWrite ? int{kErrDiskFull} : 0; },
               nullptr);
  const Outcome outcome = Extract("t.viv", {"a"});
  EXPECT_EQ(outcome.status, kErrDiskFull);
  EXPECT_EQ(outcome.site, site::kExtractWrite);
}

// A pattern's folders are made only once the entry's data are read, and a
// folder that cannot be made stops the run before its file is created.
TEST_F(ExtractTest, FoldersOfAPatternMatchAreMadeAfterTheDataAreRead) {
  const std::string archive = test::BigfArchive({{"a\\b/c.bin", "abc"}});
  folder_.Put("t.viv", test::LiteralStream(archive));
  SetFaultHook([](FileOp op, void*) { return op == FileOp::kCreate ? int{kErrAccessDenied} : 0; },
               nullptr);
  const Outcome refused = Extract("t.viv", {"*.BIN"}, fkCompressedArchive);
  EXPECT_EQ(refused.status, kErrAccessDenied);
  EXPECT_EQ(refused.site, site::kExtractCreateFolder);
  SetFaultHook(nullptr, nullptr);
  EXPECT_FALSE(PathExists("a"));

  EXPECT_EQ(Extract("t.viv", {"*.BIN"}, fkCompressedArchive).status, 0);
  EXPECT_EQ(folder_.Get("a/b/c.bin"), "abc");
  // A name without wildcards makes no folders: the one it names must exist.
  folder_.Put("t.viv", test::BigfArchive({{"x/y.bin", "xy"}}));
  const Outcome missing = Extract("t.viv", {"x/y.bin"});
  EXPECT_EQ(missing.status, kErrPathNotFound);
  EXPECT_EQ(missing.site, site::kExtractCreate);
}

TEST_F(ExtractTest, DamagedArchiveStopsBeforeAnythingIsWritten) {
  folder_.Put("t.viv", "BIGF" + Big32(0) + Big32(3) + Big32(16 + 9) + Big32(0) + Big32(0) +
                           std::string(1, '\0'));
  EXPECT_EQ(Extract("t.viv", {""}).status, kExitDamagedArchive);
  EXPECT_EQ(Extract("missing.viv", {"a"}).status, 0);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Names are found regardless of case from an index of each folder, read once
// and kept up to date as files are made, so extraction stays linear in the
// number of entries: a folder is not read again for every new file.
TEST_F(ExtractTest, EachFolderIsReadOnceHoweverManyFilesAreMade) {
  std::vector<test::ArchiveEntry> entries;
  for (int i = 0; i < 300; ++i) {
    std::string name = "d0\\f" + std::to_string(i);
    name[1] = static_cast<char>('0' + i % 3);
    entries.push_back({name, "x"});
  }
  folder_.Put("t.viv", test::BigfArchive(entries));
  const int64_t before = FolderReadsSoFar();
  ASSERT_EQ(Extract("t.viv", {"*"}).status, 0);
  EXPECT_LE(FolderReadsSoFar() - before, 4);  // the folder written to and its three folders
  EXPECT_EQ(folder_.Get("d2/f299"), "x");
}

}  // namespace
}  // namespace quorvel
