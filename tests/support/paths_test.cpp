// Taking paths apart as text.
#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"

namespace quorvel {
namespace {

// In every row folder + name gives path back, since the folder keeps its closing separator or
// colon.
struct PathRow {
  std::string path;
  std::string name;
  std::string folder;
};

void ExpectParts(const PathRow& row) {
  EXPECT_EQ(NamePart(row.path), row.name) << row.path;
  EXPECT_EQ(FolderPart(row.path), row.folder) << row.path;
}

TEST(Paths, BackslashesColonsAndNetworkNames) {
  // The cut comes after the last backslash or colon, with no exception for network names:
  // "\\server" gives the name "server" and the folder "\\".
  const PathRow rows[] = {
      {R"(D:\games\a.fsh)", "a.fsh", R"(D:\games\)"},
      {R"(D:a.fsh)", "a.fsh", "D:"},
      {R"(games\a.fsh)", "a.fsh", R"(games\)"},
      {"a.fsh", "a.fsh", ""},
      {R"(\\server\share\dir\a.fsh)", "a.fsh", R"(\\server\share\dir\)"},
      {R"(\\server\share\)", "", R"(\\server\share\)"},
      {R"(\\server)", "server", R"(\\)"},
      {"", "", ""},
      {"D:", "", "D:"},
  };
  for (const PathRow& row : rows) ExpectParts(row);
}

TEST(Paths, SlashSeparatesAsWell) {
  // Whichever separator stands last decides, even when both kinds are mixed: "games/sub\a.fsh" is
  // cut after the backslash, "games\sub/" after the slash, which leaves an empty name.
  const PathRow rows[] = {
      {"/home/user/a.fsh", "a.fsh", "/home/user/"},
      {"games/sub\\a.fsh", "a.fsh", "games/sub\\"},
      {"games\\sub/", "", "games\\sub/"},
      {"//server/share/dir/a.fsh", "a.fsh", "//server/share/dir/"},
  };
  for (const PathRow& row : rows) ExpectParts(row);
}

}  // namespace
}  // namespace quorvel
