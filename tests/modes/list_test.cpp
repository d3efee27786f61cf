// LIST: the line formats, and a listing run in-process.
#include "modes/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

TEST(ListFormat, ArchiveLineNamesLayoutAndCount) {
  EXPECT_EQ(ArchiveLine("car.viv", Layout::kBigf, false, 3), "car.viv: BIGF, entries 3");
  EXPECT_EQ(ArchiveLine("car.viv", Layout::kC0fb, false, 0), "car.viv: C0FB, entries 0");
  EXPECT_EQ(ArchiveLine("sub\\c.viv", Layout::kBigf, true, 1), "sub\\c.viv: compressed BIGF, entries 1");
  EXPECT_EQ(ArchiveLine("a\nb", Layout::kBigf, false, 1), "a\\x0Ab: BIGF, entries 1");
}

TEST(ListFormat, ColumnsAreAsWideAsTheirWidestValue) {
  const std::vector<ListedEntry> entries = {
      {70, 1339, 3086, "car.fsh"},
      {1409, 0, std::nullopt, "empty"},
      {4294967295, 4294967295, 4294967295ull * 257, "big \x01"},
  };
  EXPECT_EQ(EntryLines(entries), (std::vector<std::string>{
                                     "          70        1339           3086  car.fsh",
                                     "        1409           0              -  empty",
                                     "  4294967295  4294967295  1103806594815  big \\x01",
                                 }));
  EXPECT_EQ(EntryLines({{5, 0, std::nullopt, ""}}), std::vector<std::string>{"  5  0  -  "});
  EXPECT_TRUE(EntryLines({}).empty());
}

class ListTest : public test::InTempFolderTest {
 protected:
  // The output of listing `names`, and the stop's status (0 when none).
  int List(const std::vector<std::string>& names, std::string& output) {
    std::string* const previous = console::CaptureOutput(&output);
    int status = 0;
    try {
      ListArchives(names);
    } catch (const ProgramStop& stop) {
      status = stop.status();
    }
    console::CaptureOutput(previous);
    return status;
  }
};

TEST_F(ListTest, ShowsUnpackedSizesOfStreamsAndStopsAtANonArchive) {
  const std::string stream = test::LiteralStream("hello, hello");
  folder_.Put("a.viv", test::BigfArchive({{"s.fsh", stream}, {"p.bin", "plain"}, {"e", ""}}));
  folder_.Put("b.viv", test::LiteralStream(test::C0fbArchive({{"x", "\x10\xFB"}})));
  folder_.Put("c.txt", "text");
  std::string output;
  EXPECT_EQ(List({"a.viv", "b.viv", "c.txt", "a.viv"}, output), kExitUnsupportedTarget);
  EXPECT_EQ(output,
            "a.viv: BIGF, entries 3\n"
            "  54  19  12  s.fsh\n"
            "  73   5   -  p.bin\n"
            "  78   0   -  e\n"
            "b.viv: compressed C0FB, entries 1\n"
            "  14  2  -  x\n");  // a signature without its whole header is no stream
}

}  // namespace
}  // namespace quorvel
