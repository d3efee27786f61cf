// Where relative names are taken from, end to end: the program is started in
// the folder "work" below the one that holds it. On Linux relative names are
// taken from the folder it is started in; the Windows program (under Wine)
// takes them from its own folder.
//
// Both folders hold files of the same names with different bytes, so a name
// resolved against the wrong folder changes the wrong file or reads the
// wrong bytes; every row also checks that no other file appears anywhere.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"

namespace {

using e2e::Case;
using e2e::FileSpec;
using quorvel::test::BigfArchive;

constexpr const char* kStartFolder = "work";

// The folder relative names are taken from, and the other one, as prefixes
// of names relative to the scratch folder (which holds the program).
std::string Home() { return e2e::UnderWine() ? "" : std::string(kStartFolder) + "/"; }
std::string Other() { return e2e::UnderWine() ? std::string(kStartFolder) + "/" : ""; }

const std::string kShapeStream("\x10\xFB\x00\x00\x02\xFE\x53\x48", 8);

const std::string kArchive = BigfArchive({{"a.bin", "old a"}, {"b.bin", "old b"}});
const std::string kDecoyArchive = BigfArchive({{"a.bin", "decoy a"}});

// The same names in the other folder, with other bytes: none may change.
std::vector<FileSpec> Decoys() {
  return {{Other() + "ARC/T.VIV", kDecoyArchive},
          {Other() + "a.bin", "decoy new a"},
          {Other() + "sub/b.bin", "decoy new b"},
          {Other() + "list.txt", "a.bin\r\n"},
          {Other() + "s.fsh", "SH decoy"}};
}

// A row: `before` and `after` are relative to the folder names are taken
// from; the decoys are added to both.
Case Row(std::string title, std::vector<std::string> arguments, std::vector<FileSpec> before,
         std::vector<FileSpec> after, std::string output, bool check_output = true) {
  Case c;
  c.title = std::move(title);
  c.arguments = std::move(arguments);
  c.start_in = kStartFolder;
  for (FileSpec& file : before) c.before.push_back({Home() + file.name, std::move(file.bytes)});
  for (FileSpec& file : after) c.after.push_back({Home() + file.name, std::move(file.bytes)});
  for (const FileSpec& decoy : Decoys()) {
    c.before.push_back(decoy);
    c.after.push_back(decoy);
  }
  c.output = std::move(output);
  c.check_output = check_output;
  c.only_listed_files = true;
  return c;
}

TEST(StartFolder, RelativeNamesFollowTheSystemsRule) {
  const std::vector<FileSpec> inputs = {
      {"ARC/T.VIV", kArchive}, {"a.bin", "new a"}, {"sub/b.bin", "new b"}};
  const std::string updated = BigfArchive({{"a.bin", "new a"}, {"b.bin", "new b"}});
  std::vector<Case> cases;
  // The update's closing line holds the elapsed time: its output is left
  // unchecked here; which files changed is what counts.
  cases.push_back(Row("an update: target in a folder, listed files; the temporary archive goes beside it",
                      {"ARC/T.VIV", "a.bin", "sub/b.bin"}, inputs,
                      {{"ARC/T.VIV", updated}, {"a.bin", "new a"}, {"sub/b.bin", "new b"}}, "", false));
  cases.push_back(Row("an update from a list file", {"ARC/T.VIV", "@list.txt"},
                      {{"ARC/T.VIV", kArchive}, {"a.bin", "new a"}, {"sub/b.bin", "new b"},
                       {"list.txt", "sub/b.bin\r\na.bin\r\n"}},
                      {{"ARC/T.VIV", updated}, {"a.bin", "new a"}, {"sub/b.bin", "new b"},
                       {"list.txt", "sub/b.bin\r\na.bin\r\n"}},
                      "", false));
  cases.push_back(Row("a new archive", {"new.viv", "a.bin"}, {{"a.bin", "new a"}},
                      {{e2e::TargetAsUsed("new.viv"), BigfArchive({{"a.bin", "new a"}})}, {"a.bin", "new a"}},
                      "", false));
  cases.push_back(Row("extraction writes where names are taken from", {"ARC/T.VIV", "-b.bin"},
                      {{"ARC/T.VIV", kArchive}}, {{"ARC/T.VIV", kArchive}, {"b.bin", "old b"}},
                      "Extracting b.bin\n"));
  cases.push_back(Row("extraction from a list file", {"ARC/T.VIV", "-@ex.txt"},
                      {{"ARC/T.VIV", kArchive}, {"ex.txt", "a.bin\r\n"}},
                      {{"ARC/T.VIV", kArchive}, {"ex.txt", "a.bin\r\n"}, {"a.bin", "old a"}},
                      "Extracting a.bin\n"));
  cases.push_back(Row("compress in place", {"COMPRESS", "s.fsh"}, {{"s.fsh", "SH"}},
                      {{"s.fsh", kShapeStream}}, "Compressing s.fsh\n"));
  for (const Case& c : cases) e2e::RunCase(c);
}

TEST(StartFolder, BannerSaysWhichRuleApplies) {
  e2e::Scratch scratch;
  scratch.StartIn(kStartFolder);
  const e2e::RunResult result = scratch.Run({});
  EXPECT_EQ(result.status, 1);
  std::istringstream lines(result.output);
  std::string line;
  for (int i = 0; i < 4; ++i) std::getline(lines, line);
  const std::string rule = e2e::UnderWine() ? "the folder that holds this program" : "the folder it is started in";
  EXPECT_NE(line.find(rule), std::string::npos) << "banner line 4: " << line;
}

}  // namespace
