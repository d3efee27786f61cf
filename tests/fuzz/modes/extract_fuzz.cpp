// Fuzzes extraction into a folder that holds planted links. The input chooses
// the stored names (from pieces that make folder parts, dots, separators,
// link names and long runs) and the bytes; the archive is made by the test
// helpers, written into the folder and extracted with "*" and with each name
// listed plainly. Nothing may appear, change or vanish outside the folder,
// and the links must still be links afterwards.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/file_kind.h"
#include "modes/extract.h"
#include "support/console.h"
#include "support/name_list.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"

namespace {

namespace fs = std::filesystem;

void Require(bool condition) {
  if (!condition) std::abort();
}

// root/ holds inside/ (the folder extraction writes to) and outside/; inside
// holds links to outside, to root and to a file outside.
struct Layout {
  fs::path root = fs::temp_directory_path() / ("quorvel-extract-fuzz-" + std::to_string(getpid()));
  fs::path inside = root / "inside";
  fs::path outside = root / "outside";

  Layout() {
    fs::remove_all(root);
    fs::create_directories(inside);
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_directory_symlink(outside, inside / "out");
    fs::create_directory_symlink("..", inside / "up");
    fs::create_symlink(outside / "secret.txt", inside / "leaf.txt");
    fs::create_directories(inside / "sub");
    fs::create_directory_symlink("../../outside", inside / "sub" / "deep");
    Require(chdir(inside.c_str()) == 0);
  }

  // Every path below `folder` (links not followed) with its content.
  static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& path = it->path();
      std::string content = "folder";
      if (fs::is_symlink(path)) {
        content = "link " + fs::read_symlink(path).string();
      } else if (fs::is_regular_file(path)) {
        std::ifstream in(path, std::ios::binary);
        content = std::string(std::istreambuf_iterator<char>(in), {});
      }
      files[fs::relative(path, folder).string()] = content;
    }
    return files;
  }

  // Empties inside/ but for its links and the folder that holds one.
  void Reset() const {
    for (const auto& entry : fs::directory_iterator(inside)) {
      const std::string name = entry.path().filename().string();
      if (name == "out" || name == "up" || name == "leaf.txt" || name == "sub") continue;
      fs::remove_all(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(inside / "sub")) {
      if (entry.path().filename() != "deep") fs::remove_all(entry.path());
    }
  }
};

const char* const kPieces[] = {"out", "up", "leaf.txt", "sub", "deep", "..", ".", "a", "B", "c.bin",
                               "/", "\\", "//", "x", "secret.txt", "inside", "outside", ":"};

std::string NameFrom(const uint8_t*& data, const uint8_t* end) {
  std::string name;
  while (data < end) {
    const uint8_t byte = *data++;
    if (byte == 0xFF) break;  // the name ends
    if (byte == 0xFE) {
      name += std::string(200, 'n');
      continue;
    }
    name += kPieces[byte % (sizeof kPieces / sizeof kPieces[0])];
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Layout layout;
  static const std::map<std::string, std::string> outside_before = Layout::Snapshot(layout.outside);
  static std::string output;
  quorvel::console::CaptureOutput(&output);

  const uint8_t* at = data;
  const uint8_t* end = data + size;
  std::vector<quorvel::test::ArchiveEntry> entries;
  while (at < end && entries.size() < 16) {
    std::string name = NameFrom(at, end);
    if (name.empty()) continue;
    const size_t length = at < end ? *at++ % 8 : 0;
    entries.push_back({name, std::string(length, 'z')});
  }
  std::ofstream(layout.inside / "t.viv", std::ios::binary) << quorvel::test::BigfArchive(entries);

  quorvel::TStrList pattern;
  pattern.Append("*");
  quorvel::TStrList plain;
  for (const auto& entry : entries) plain.Append(entry.name);
  for (const quorvel::TStrList* list : {&pattern, &plain}) {
    try {
      quorvel::ExtractFileList("t.viv", quorvel::fkBigArchive, *list);
    } catch (const quorvel::ProgramStop&) {
      // Refusals and failed writes stop the run; what counts is below.
    }
    Require(Layout::Snapshot(layout.outside) == outside_before);
    Require(fs::is_symlink(layout.inside / "out") && fs::is_symlink(layout.inside / "up") &&
            fs::is_symlink(layout.inside / "leaf.txt") && fs::is_symlink(layout.inside / "sub" / "deep"));
    for (const auto& entry : fs::directory_iterator(layout.root)) {
      const std::string name = entry.path().filename().string();
      Require(name == "inside" || name == "outside");
    }
  }
  output.clear();
  layout.Reset();
  return 0;
}
