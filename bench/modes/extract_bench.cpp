// extract-bench: extraction of many small entries beside tar.
//
//   extract-bench FOLDER [--program=PATH] [--entries=N] [--runs=N]
//
// Lays out, in FOLDER/extract-bench-run (removed at the end), N small files
// (20,000 by default; seeded sizes of 1 to 2,000 bytes, a few folders deep),
// a BIGF archive of them and a tar file of the same files. Each run extracts
// both into fresh empty folders, in turns: `quorvel ARCHIVE -*` (the program,
// by default the quorvel beside this benchmark's folder, started in the
// folder) and `tar -xf` of the tar file. It prints the median seconds of each
// and their ratio (goal: at most 2), and the same for half as many entries,
// so that the time per entry can be seen to stay flat. The first run's
// files are compared with the originals. Linux only; built natively.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/support/child_run.h"
#include "tests/helpers/archive_builder.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;  // "/" between folders
  std::string bytes;
};

std::vector<Entry> MakeEntries(int count) {
  std::mt19937 random(7);
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Entry entry;
    char name[64];
    std::snprintf(name, sizeof name, "d%d/e%d/file%d.bin", i % 16, i % 5, i);
    entry.name = name;
    entry.bytes.resize(1 + random() % 2000);
    for (char& c : entry.bytes) c = static_cast<char>('a' + random() % 26);
    entries.push_back(std::move(entry));
  }
  return entries;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `arguments` (argument 0 the program's path) in `folder`, its output
// thrown away; the seconds, or a negative number when it did not exit 0.
double Run(const fs::path& folder, const std::vector<std::string>& arguments) {
  const bench::ChildOutcome outcome = bench::RunChild(folder.string(), arguments);
  return outcome.status == 0 ? outcome.seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figures {
  double quorvel = 0;
  double tar = 0;
  bool ok = true;
};

// Both extractions of `entries`, `runs` times each, in turns.
Figures Measure(const fs::path& program, const fs::path& root, const std::vector<Entry>& entries, int runs) {
  Figures figures;
  const fs::path staged = root / "staged";
  std::vector<quorvel::test::ArchiveEntry> stored;
  for (const Entry& entry : entries) {
    WriteFile(staged / entry.name, entry.bytes);
    stored.push_back({entry.name, entry.bytes});
  }
  WriteFile(root / "files.viv", quorvel::test::BigfArchive(stored));
  if (Run(staged, {"tar", "-cf", (root / "files.tar").string(), "."}) < 0) {
    std::fprintf(stderr, "extract-bench: tar -cf failed\n");
    figures.ok = false;
    return figures;
  }
  fs::remove_all(staged);

  std::vector<double> ours, theirs;
  for (int run = 0; run < runs; ++run) {
    const fs::path mine = root / "quorvel-out";
    const fs::path other = root / "tar-out";
    fs::remove_all(mine);
    fs::remove_all(other);
    fs::create_directories(mine);
    fs::create_directories(other);
    fs::copy_file(root / "files.viv", mine / "files.viv");
    const double a = Run(mine, {program.string(), "files.viv", "-*"});
    const double b = Run(other, {"tar", "-xf", (root / "files.tar").string()});
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "extract-bench: %s failed\n", a < 0 ? "quorvel" : "tar -xf");
      figures.ok = false;
      return figures;
    }
    if (run == 0) {
      for (const Entry& entry : entries) {
        if (ReadFile(mine / entry.name) != entry.bytes) {
          std::fprintf(stderr, "extract-bench: %s differs\n", entry.name.c_str());
          figures.ok = false;
          return figures;
        }
      }
    }
    ours.push_back(a);
    theirs.push_back(b);
  }
  figures.quorvel = Median(ours);
  figures.tar = Median(theirs);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorvel";
  std::string folder_argument;
  int entries = 20000;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--program=", 0) == 0) {
      program = argument.substr(10);
    } else if (argument.rfind("--entries=", 0) == 0) {
      entries = std::max(2, std::atoi(argument.c_str() + 10));
    } else if (argument.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(argument.c_str() + 7));
    } else if (folder_argument.empty()) {
      folder_argument = argument;
    }
  }
  if (folder_argument.empty() || !fs::is_regular_file(program)) {
    std::fprintf(stderr, "usage: extract-bench FOLDER [--program=PATH] [--entries=N] [--runs=N]\n");
    return 1;
  }
  program = fs::absolute(program);
  const fs::path root = fs::absolute(folder_argument) / "extract-bench-run";
  bool ok = true;
  for (const int count : {entries / 2, entries}) {
    fs::remove_all(root);
    fs::create_directories(root);
    const Figures figures = Measure(program, root, MakeEntries(count), runs);
    ok &= figures.ok;
    if (!figures.ok) break;
    std::printf("%6d entries: quorvel -* %7.3f s, tar -xf %7.3f s, ratio %5.2f (median of %d)\n", count,
                figures.quorvel, figures.tar, figures.quorvel / figures.tar, runs);
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}
