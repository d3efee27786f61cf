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

#include "bench/support/bench_files.h"
#include "bench/support/child_run.h"
#include "bench/support/program_run.h"
#include "tests/helpers/archive_builder.h"

namespace {

using bench::WriteFile;
using bench::ReadFile;
using bench::Median;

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
  if (bench::ChildSeconds(staged.string(), {"tar", "-cf", (root / "files.tar").string(), "."}) < 0) {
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
    const double a = bench::ChildSeconds(mine.string(), {program.string(), "files.viv", "-*"});
    const double b = bench::ChildSeconds(other.string(), {"tar", "-xf", (root / "files.tar").string()});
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
  int entries = 20000;
  int runs = 5;
  const auto run = bench::ReadProgramRun(
      argc, argv, "extract-bench", "extract-bench FOLDER [--program=PATH] [--entries=N] [--runs=N]",
      [&](const std::string& argument) {
        return bench::TakeNumber(argument, "--entries=", 2, entries) ||
               bench::TakeNumber(argument, "--runs=", 1, runs);
      });
  if (!run) return 1;
  const fs::path& program = run->program;
  const fs::path& root = run->folder;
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
