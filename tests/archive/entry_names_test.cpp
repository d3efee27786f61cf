// Entry names: extraction's patterns, which stored names may be written, and
// how a name is shown on a line.
#include "archive/entry_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(EntryNames, PatternsMatchIgnoringCase) {
  struct Row {
    const char* pattern;
    std::string name;
    bool matches;
  };
  const Row rows[] = {
      {"*", "", true},
      {"*", "anything at all", true},
      {"*.fsh", "CAR.FSH", true},
      {"*.FSH", "car.fsh", true},
      {"*.fsh", "car.fsh.bak", false},
      {"*.fsh", "sub\\car.fsh", true},  // "*" runs over folder separators
      {"car.*", "car.", true},
      {"?ar.fsh", "car.fsh", true},
      {"?ar.fsh", "ar.fsh", false},  // "?" is exactly one byte
      {"c??", "car", true},
      {"c??", "ca", false},
      {"*a*a*", "banana", true},
      {"*a*a*a*a*", "banana", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "x", true},
      {"?*", "", false},
      {"[ab]*", "a.fsh", false},  // no character classes: "[" is itself
      {"*[ab]*", "x[ab]y", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MatchesNamePattern(row.pattern, row.name), row.matches)
        << row.pattern << " against " << row.name;
  }
  EXPECT_TRUE(IsNamePattern("*.fsh"));
  EXPECT_TRUE(IsNamePattern("a?"));
  EXPECT_FALSE(IsNamePattern("a.fsh"));
  EXPECT_FALSE(IsNamePattern(""));
}

TEST(EntryNames, UnsafeNamesAreNamedAsSuch) {
  struct Row {
    std::string name;
    bool safe;
  };
  const Row rows[] = {
      {"car.fsh", true},
      {"sub\\car.fsh", true},
      {"sub/deep\\car.fsh", true},
      {"./car.fsh", true},
      {"sub\\.\\car.fsh", true},
      {"..car.fsh", true},  // dots in a name are no folder part
      {"car..fsh", true},
      {".hidden", true},
      {"a b", true},
      {"", false},
      {"..", false},
      {"../car.fsh", false},
      {"..\\car.fsh", false},
      {"sub\\..\\..\\car.fsh", false},
      {"sub/../car.fsh", false},
      {"sub\\..", false},
      {"...\\car.fsh", false},  // Windows reads "..." as ".."
      {".. \\car.fsh", false},
      {". .\\car.fsh", false},
      {"/etc/passwd", false},
      {"\\car.fsh", false},
      {"\\\\server\\share\\car.fsh", false},
      {"//server/share/car.fsh", false},
      {"C:\\car.fsh", false},
      {"C:car.fsh", false},
      {"c:/car.fsh", false},
      {"car.fsh:hidden", false},  // a stream of the file on Windows
      {"sub\\", false},           // names a folder, not a file
      {"sub/", false},
      {".", false},
      {"sub\\.", false},
      {"NUL", false},  // devices on Windows, in any folder and with any extension
      {"con.fsh", false},
      {"sub\\Aux", false},
      {"com1.txt", false},
      {"LPT9 .fsh", false},
      {"prn/car.fsh", false},
      {"console.fsh", true},
      {"com10.fsh", true},
      {"lpt0", true},
      {"nul_car.fsh", true},
      {std::string(255, 'n'), true},  // the longest part a file system takes
      {std::string(256, 'n'), false},
      {std::string(256, 'd') + "/car.fsh", false},  // a folder part as well as the leaf
      {"sub\\" + std::string(255, 'n'), true},
  };
  for (const Row& row : rows) EXPECT_EQ(IsSafeEntryName(row.name), row.safe) << "[" << row.name << "]";
}

TEST(EntryNames, NonPrintableBytesAreShownInHex) {
  EXPECT_EQ(ShowName("car.fsh"), "car.fsh");
  EXPECT_EQ(ShowName("sub\\car ~!.fsh"), "sub\\car ~!.fsh");
  EXPECT_EQ(ShowName(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(ShowName("\x1B[2J\t\r\n\x7F"), "\\x1B[2J\\x09\\x0D\\x0A\\x7F");
  EXPECT_EQ(ShowName("caf\xC3\xA9\xFF"), "caf\\xC3\\xA9\\xFF");
  EXPECT_EQ(ShowName(""), "");
}

}  // namespace
}  // namespace quorvel
