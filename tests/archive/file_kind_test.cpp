// Classifying files by their signature, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/file_kind.h"
#include "support/error_site.h"
#include "support/stop.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

// The bytes a file starts with and the kind expected for them. Rows with zero bytes give their
// length explicitly, since a plain literal would end at the first zero.
struct KindRow {
  std::string bytes;
  FileKind kind;
};

// Every code, from the first bytes of a file of at least eight bytes.
const KindRow kKinds[] = {
    {std::string("\x10\x32", 2), fk1032},
    {"SH", fkShape},
    {"BI", fkBigArchive},
    {std::string("\x10\xFB\x00\x00\x05\xE0SH", 8), fkCompressed},
    {"\x46\xFB", fk46FB},
    {"\xC0\xFB", fkC0FBArchive},
    {"\x30\xFB", fk30FB},
    {"BM", fkBitmap},
    {"\xFF\xD8", fkJpeg},
    {"GI", fkGif},
    {std::string("\x10\xFB\x00\x00\x05\xE0" "BI", 8), fkCompressedArchive},
    {"\x89\x50", fkPng},
    {"DBPF", fkPackage},
    {"\xFB\x10", fkNone},
    {"\xFB\xC0", fkNone},
    {"bi", fkNone},
    {"IB", fkNone},
};

// Tests the pure mapping without touching the disk; the same rows are used again below on real
// files.
TEST(KindOfSignature, EveryCode) {
  for (const KindRow& row : kKinds) {
    const uint16_t word = SignatureWord(static_cast<uint8_t>(row.bytes[0]), static_cast<uint8_t>(row.bytes[1]));
    // 10 FB alone does not settle the kind: with "BI" at position 6 it is a compressed archive,
    // otherwise compressed data. Shorter rows count as not having it.
    const bool at6_is_bi = row.bytes.size() >= 8 && row.bytes.substr(6, 2) == "BI";
    EXPECT_EQ(KindOfSignature(word, at6_is_bi), row.kind) << std::hex << word;
  }
  // The first byte is the low one, so "BI" (42 49) gives 0x4942.
  EXPECT_EQ(SignatureWord(0x42, 0x49), 0x4942);
}

// Each test gets a new fixture and so its own temporary folder; files of one test cannot be seen
// by another.
class DetectFileKindTest : public testing::Test {
 protected:
  // The stop DetectFileKind ends the run with for the file holding `bytes`.
  ProgramStop StopFor(const std::string& name) {
    try {
      DetectFileKind(Path(name), 0);
    } catch (const ProgramStop& stop) {
      return stop;
    }
    // Reached only if nothing was thrown. FAIL() would not compile in a function that returns a
    // value, so the failure is recorded and a quiet stop returned, which the callers' checks then
    // reject too.
    ADD_FAILURE() << name << " was classified instead of stopping the run";
    return ProgramStop(ProgramStop::Kind::kQuiet, 0, 0, {});
  }
  std::string Path(const std::string& name) const { return (folder_.path() / name).string(); }
  test::TempFolder folder_;
};

TEST_F(DetectFileKindTest, ClassifiesFilesOnDisk) {
  int serial = 0;
  // A two-byte row gets six "x", which also keeps "BI" away from position 6. Rows of eight bytes
  // stay as they are; the min keeps the unsigned subtraction from wrapping for longer ones.
  for (const KindRow& row : kKinds) {
    // Padded to eight bytes so that 10 FB files can be looked at position 6.
    const std::string bytes = row.bytes + std::string(8 - std::min<size_t>(8, row.bytes.size()), 'x');
    const std::string name = std::to_string(serial++) + ".bin";
    folder_.Put(name, bytes);
    EXPECT_EQ(DetectFileKind(Path(name), 0), row.kind) << name;
  }
}

TEST_F(DetectFileKindTest, TwoByteFilesAndBigfWhateverFollows) {
  folder_.Put("two.fsh", "SH");
  folder_.Put("two.viv", "BI");
  folder_.Put("odd.viv", "BIxx");
  EXPECT_EQ(DetectFileKind(Path("two.fsh"), 0), fkShape);
  EXPECT_EQ(DetectFileKind(Path("two.viv"), 0), fkBigArchive);
  EXPECT_EQ(DetectFileKind(Path("odd.viv"), 0), fkBigArchive);
  // The name is found regardless of case.
  EXPECT_EQ(DetectFileKind(Path("TWO.VIV"), 0), fkBigArchive);
  // "DB" is a package only with "PF" after it, and never read past the end.
  folder_.Put("two.dat", "DB");
  folder_.Put("odd.dat", "DBPX");
  folder_.Put("four.dat", "DBPF");
  // Unlike a short 10 FB file, a "DB" file with nothing after it does not stop the run; it is
  // simply no known kind.
  EXPECT_EQ(DetectFileKind(Path("two.dat"), 0), fkNone);
  EXPECT_EQ(DetectFileKind(Path("odd.dat"), 0), fkNone);
  EXPECT_EQ(DetectFileKind(Path("four.dat"), 0), fkPackage);
}

TEST_F(DetectFileKindTest, AMissingNameIsNoneAndNothingIsCreated) {
  // A missing file gives a result, while a folder under the name stops the run, as tested below.
  EXPECT_EQ(DetectFileKind(Path("missing.viv"), 0), fkNone);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "missing.viv"));
}

TEST_F(DetectFileKindTest, FilesTooShortOrNotFilesStopTheRun) {
  struct Row {
    std::string bytes;
    uint32_t site;
  };
  // Without two bytes the signature cannot be read. A 10 FB file also needs positions 6 and 7, so
  // lengths 2, 5 and 7 all fail at the second read; eight bytes would do.
  const Row rows[] = {
      {"", site::kKindReadSignature},
      {"B", site::kKindReadSignature},
      {"\x10\xFB", site::kKindReadAt6},
      {std::string("\x10\xFB\x00\x00\x05", 5), site::kKindReadAt6},
      {std::string("\x10\xFB\x00\x00\x05\xE0" "B", 7), site::kKindReadAt6},
  };
  int serial = 0;
  for (const Row& row : rows) {
    const std::string name = std::to_string(serial++) + ".short";
    folder_.Put(name, row.bytes);
    const ProgramStop stop = StopFor(name);
    EXPECT_EQ(stop.kind(), ProgramStop::Kind::kRuntimeError) << row.bytes.size() << " bytes";
    EXPECT_EQ(stop.status(), 100) << row.bytes.size() << " bytes";
    EXPECT_EQ(stop.site(), row.site) << row.bytes.size() << " bytes";
  }
  // A folder exists but fails at the opening, before any read, hence another site and status 5
  // instead of 100.
  std::filesystem::create_directory(folder_.path() / "folder.viv");
  const ProgramStop stop = StopFor("folder.viv");
  EXPECT_EQ(stop.status(), 5);
  EXPECT_EQ(stop.site(), site::kKindOpen);
}

}  // namespace
}  // namespace quorvel
