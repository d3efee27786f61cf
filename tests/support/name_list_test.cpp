// TStrList and the list-file format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/name_list.h"

namespace quorvel {
namespace {

using Names = std::vector<std::string>;

// The old count doubles as the new name's index: the third Append returns 2, and NameAt(2) gives
// that name back.
TEST(StrList, AppendReturnsTheOldCount) {
  TStrList list;
  EXPECT_EQ(list.Append("a"), 0);
  EXPECT_EQ(list.Append("b"), 1);
  EXPECT_EQ(list.Append("c"), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.NameAt(2), "c");
}

TEST(StrList, HoldsExactlyItsCapacityAndThenRefuses) {
  TStrList list;
  // The same name goes in every time, so duplicates take up places like any other name.
  for (int32_t i = 0; i < TStrList::ListCapacity; ++i) ASSERT_EQ(list.Append("n"), i);
  // The loop follows ListCapacity, so only this literal notices when the constant changes.
  EXPECT_EQ(list.Count(), 10001);
  EXPECT_EQ(list.Append("one too many"), -1);
  EXPECT_EQ(list.Count(), 10001);
}

TEST(ListText, SplitsIntoNames) {
  struct Row {
    const char* title;
    std::string text;
    Names names;
  };
  // CR and LF make one line end only in that order, so "a\n\rb" has an empty name in the middle.
  // Code 26 drops the rest of the text but keeps a line already begun, such as "bc". The literals
  // are split after \x1A because a following "c" or "d" would be read as another hex digit.
  const Row rows[] = {
      {"CR LF ends each line", "a.fsh\r\nb.fsh\r\n", {"a.fsh", "b.fsh"}},
      {"CR alone ends a line too", "a\rb", {"a", "b"}},
      {"LF alone ends a line too", "a.fsh\nb.fsh\n", {"a.fsh", "b.fsh"}},
      {"line ends of every kind mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"a last line without an end still counts", "a\r\nb", {"a", "b"}},
      {"a final line end adds no name", "a\r\n", {"a"}},
      {"an empty line in the middle is an empty name", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"nothing is trimmed", " a \t\r\n", {" a \t"}},
      {"code 26 after the second line ends the text", "a\r\nb\r\n\x1A" "c\r\n", {"a", "b"}},
      {"code 26 within a line keeps what stands before it", "a\r\nbc\x1A" "d\r\n", {"a", "bc"}},
      {"CR LF LF: the second LF ends an empty line", "a\r\n\nb", {"a", "", "b"}},
      {"an empty text gives no names", "", {}},
      {"a lone line end gives one empty name", "\r\n", {""}},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseListText(row.text), row.names) << row.title;
}

}  // namespace
}  // namespace quorvel
