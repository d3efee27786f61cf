// TStrList and the list-file format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/name_list.h"

namespace quorvel {
namespace {

using Names = std::vector<std::string>;

TStrList ListOf(const Names& names) {
  TStrList list;
  for (const std::string& name : names) list.Append(name);
  return list;
}

TEST(StrList, AppendReturnsTheOldCount) {
  TStrList list;
  EXPECT_EQ(list.Append("a"), 0);
  EXPECT_EQ(list.Append("b"), 1);
  EXPECT_EQ(list.Append("c"), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.NameAt(2), "c");
}

TEST(StrList, RemoveAtKeepsTheOrderAndIgnoresIndicesOutOfRange) {
  struct Row {
    int32_t index;
    Names after;
  };
  const Row rows[] = {
      {0, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}, {3, {"a", "b", "c"}}, {-1, {"a", "b", "c"}},
  };
  for (const Row& row : rows) {
    TStrList list = ListOf({"a", "b", "c"});
    list.RemoveAt(row.index);
    EXPECT_EQ(list.Names(), row.after) << "index " << row.index;
    EXPECT_EQ(list.Count(), static_cast<int32_t>(row.after.size()));
  }
}

TEST(StrList, RemovingAtOneIndexRepeatedlyTakesConsecutiveNames) {
  TStrList list = ListOf({"a", "b", "c", "d", "e"});
  list.RemoveAt(1);
  list.RemoveAt(1);
  list.RemoveAt(1);
  EXPECT_EQ(list.Names(), (Names{"a", "e"}));
  // Appending after removals reuses the freed slots from the end.
  EXPECT_EQ(list.Append("f"), 2);
}

TEST(StrList, FindNameGivesTheLowestIndexIgnoringCase) {
  const TStrList list = ListOf({"x.fsh", "plrdata.viv", "PLRDATA.VIV"});
  EXPECT_EQ(list.FindName("PLRDATA.viv"), 1);
  EXPECT_EQ(list.FindName("x.FSH"), 0);
  EXPECT_EQ(list.FindName("plrdata"), -1);
  EXPECT_EQ(list.FindName(""), -1);
  EXPECT_EQ(TStrList().FindName("a"), -1);
  EXPECT_EQ(ListOf({"a", ""}).FindName(""), 1);
}

TEST(StrList, HoldsExactlyItsCapacityAndThenRefuses) {
  TStrList list;
  for (int32_t i = 0; i < TStrList::ListCapacity; ++i) ASSERT_EQ(list.Append("n"), i);
  EXPECT_EQ(list.Count(), 10001);
  EXPECT_EQ(list.Append("one too many"), -1);
  EXPECT_EQ(list.Count(), 10001);
  EXPECT_EQ(list.FindName("one too many"), -1);
  // A removal makes room again.
  list.RemoveAt(0);
  EXPECT_EQ(list.Append("last"), 10000);
}

TEST(ListText, SplitsIntoNames) {
  struct Row {
    const char* title;
    std::string text;
    Names names;
  };
  const Row rows[] = {
      {"CR LF ends each line", "a.fsh\r\nb.fsh\r\n", {"a.fsh", "b.fsh"}},
      {"CR alone ends a line too", "a\rb", {"a", "b"}},
      {"LF alone is part of the name", "a.fsh\nb.fsh\n", {"a.fsh\nb.fsh\n"}},
      {"a last line without an end still counts", "a\r\nb", {"a", "b"}},
      {"a final line end adds no name", "a\r\n", {"a"}},
      {"an empty line in the middle is an empty name", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"nothing is trimmed", " a \t\r\n", {" a \t"}},
      {"code 26 after the second line ends the text", "a\r\nb\r\n\x1A" "c\r\n", {"a", "b"}},
      {"code 26 within a line keeps what stands before it", "a\r\nbc\x1A" "d\r\n", {"a", "bc"}},
      {"CR LF LF: the second LF starts the next name", "a\r\n\nb", {"a", "\nb"}},
      {"an empty text gives no names", "", {}},
      {"a lone line end gives one empty name", "\r\n", {""}},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseListText(row.text), row.names) << row.title;
}

}  // namespace
}  // namespace quorvel
