// rebuild-bench: how the archive update scales and what it costs next to a
// plain durable copy of the archive.
//
//   rebuild-bench <folder> [scaling]
//
// Makes its own archives in <folder> (about 2 GiB at the peak; removed at
// the end) and prints, (c) first so that it is measured from a small parent:
//  (a) the update of archives of 25,000, 50,000 and 100,000 entries with a
//      tenth as many listed files (half replacing entries, half appended),
//      and the ratio of each time to the one before: linear work at most
//      doubles per doubling;
//  (b) a 1 GiB archive with one entry replaced, against `cp` of the archive,
//      `sync` of the copy and the copy renamed over the archive, measured in
//      the same run;
//  (c) the peak resident memory of that rebuild, in a child process, where
//      the largest kept entry is 256 MiB;
//  (d) with (a)'s largest archive and (b), the check the update makes
//      before the new archive replaces the old one (its directory read back
//      and every entry's place), on the new archive just written: its time
//      and the update's time with it against the time without it.
// Linux only; built natively.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/file_kind.h"
#include "archive/formats.h"
#include "bench/support/bench_files.h"
#include "bench/support/child_run.h"
#include "bench/support/in_process_update.h"
#include "bench/support/pattern.h"
#include "support/console.h"
#include "modes/update.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "support/text.h"

namespace {

using bench::WriteFile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvel::bench::TimeUpdate;
using quorvel::bench::WritePattern;

void PutBig32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

struct Entry {
  std::string name;
  uint64_t size;
  bool stream;  // data begin with the stream signature
};

// A BIGF archive of the entries, written piece by piece so the writer stays
// small (the memory measurement forks from this process).
void WriteArchive(const std::string& path, const std::vector<Entry>& entries) {
  std::string directory;
  uint64_t dir_end = 16;
  for (const Entry& entry : entries) dir_end += 8 + entry.name.size() + 1;
  uint64_t offset = dir_end;
  for (const Entry& entry : entries) {
    PutBig32(directory, static_cast<uint32_t>(offset));
    PutBig32(directory, static_cast<uint32_t>(entry.size));
    directory += entry.name;
    directory += '\0';
    offset += entry.size;
  }
  std::string header = "BIGF";
  PutBig32(header, static_cast<uint32_t>(offset));
  PutBig32(header, static_cast<uint32_t>(entries.size()));
  PutBig32(header, static_cast<uint32_t>(dir_end));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << header << directory;
  uint32_t seed = 0;
  for (const Entry& entry : entries) {
    uint64_t left = entry.size;
    if (entry.stream && left >= 2) {
      out << "\x10\xFB";
      left -= 2;
    }
    WritePattern(out, left, ++seed);
  }
}

double Best(int runs, const std::function<double()>& run) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, run());
  return best;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The update's check on the archive it has just written, as the update
// makes it: the header, the directory and every entry's place.
double TimeCheck(const std::string& archive) {
  quorvel::CheckedFile file;
  file.OpenRead(archive, 0);
  const quorvel::Layout layout = quorvel::Layout::kBigf;
  const quorvel::Directory directory = quorvel::LoadDirectory(file, layout);
  const int64_t length = file.Size(0);
  const Clock::time_point start = Clock::now();
  const bool sound = quorvel::DirectoryReadsBack(file, layout, {directory.header, quorvel::HeaderLength(layout)},
                                                 directory.dir_end, directory.entries, length);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!sound) {
    std::fprintf(stderr, "the check failed on %s\n", archive.c_str());
    std::exit(1);
  }
  return seconds;
}

// The update's time against the same without its check.
void ShowCheckCost(const char* what, double update, double check) {
  std::printf("  (d) %s: check %.6f s of the update's %.3f s: with it / without it %.4f\n", what, check, update,
              update / (update - check));
}

void Scaling(const fs::path& folder) {
  std::printf("(a) scaling: entries, listed files, seconds, ratio to the previous\n");
  const fs::path listed_folder = folder / "listed";
  double previous = 0;
  for (const int count : {25000, 50000, 100000}) {
    fs::remove_all(listed_folder);
    fs::create_directories(listed_folder);
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "entry%06d.bin", i);
      entries.push_back({name, 64, false});
    }
    const std::string target = (folder / "scale.viv").string();
    WriteArchive(target, entries);
    // Half the listed files replace entries spread over the archive (in
    // another letter case), half are new.
    std::vector<std::string> listed;
    const int listed_count = count / 10;
    for (int i = 0; i < listed_count; ++i) {
      char name[32];
      if (i % 2 == 0) {
        std::snprintf(name, sizeof name, "ENTRY%06d.BIN", (i * 7919) % count);
      } else {
        std::snprintf(name, sizeof name, "new%06d.bin", i);
      }
      const std::string path = (listed_folder / name).string();
      WriteFile(path, std::string(64, 'n'));
      listed.push_back(path);
    }
    const std::string pristine = (folder / "scale.orig").string();
    fs::copy_file(target, pristine, fs::copy_options::overwrite_existing);
    const double seconds = Best(5, [&] {
      fs::copy_file(pristine, target, fs::copy_options::overwrite_existing);
      return TimeUpdate(target, listed, "rebuild-bench");
    });
    if (previous > 0) {
      std::printf("  %7d  %6d  %8.3f  %5.2f\n", count, listed_count, seconds, seconds / previous);
    } else {
      std::printf("  %7d  %6d  %8.3f\n", count, listed_count, seconds);
    }
    if (count == 100000) ShowCheckCost("100,000 entries", seconds, Best(5, [&] { return TimeCheck(target); }));
    std::fflush(stdout);
    previous = seconds;
  }
  fs::remove_all(listed_folder);
  fs::remove(folder / "scale.viv");
  fs::remove(folder / "scale.orig");
}

// 1 GiB: one kept entry of 256 MiB, 767 of 1 MiB, and a compressed entry of
// 64 KiB that a shape file of the same size replaces.
std::vector<Entry> LargeArchiveEntries() {
  std::vector<Entry> entries;
  entries.push_back({"big.bin", uint64_t{256} << 20, false});
  for (int i = 0; i < 767; ++i) {
    entries.push_back({"part" + std::to_string(i) + ".bin", uint64_t{1} << 20, false});
    if (i == 383) entries.push_back({"face.fsh", 64 << 10, true});
  }
  return entries;
}

std::string ShapeFile() {
  std::string shape = "SHPI";
  for (int i = 0; shape.size() < (64u << 10); ++i) shape += "pixel row " + std::to_string(i % 97);
  shape.resize(64 << 10);
  return shape;
}

void MakeLargeArchive(const fs::path& folder) {
  WriteArchive((folder / "large.viv").string(), LargeArchiveEntries());
  WriteFile((folder / "face.fsh").string(), ShapeFile());
}

void AgainstCopy(const fs::path& folder) {
  const std::string target = (folder / "large.viv").string();
  const std::string shape = (folder / "face.fsh").string();
  const std::string copy = (folder / "large.copy").string();
  const std::string copy_command = "cp " + Quoted(target) + " " + Quoted(copy) + " && sync " +
                                   Quoted(copy) + " && mv " + Quoted(copy) + " " + Quoted(target);
  std::printf("(b) 1 GiB archive, one entry replaced, against cp + sync + mv\n");
  double rebuild = 1e300, plain = 1e300;
  for (int i = 0; i < 5; ++i) {
    plain = std::min(plain, bench::TimeShellCommand(copy_command));
    rebuild = std::min(rebuild, TimeUpdate(target, {shape}, "rebuild-bench"));
  }
  std::printf("  rebuild %.3f s, copy %.3f s, ratio %.2f\n", rebuild, plain, rebuild / plain);
  ShowCheckCost("1 GiB", rebuild, Best(5, [&] { return TimeCheck(target); }));
  std::fflush(stdout);
}

void PeakMemory(const fs::path& folder) {
  const std::string target = (folder / "large.viv").string();
  const std::string shape = (folder / "face.fsh").string();
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    TimeUpdate(target, {shape}, "rebuild-bench");
    _exit(0);
  }
  int status = 0;
  struct rusage usage{};
  wait4(child, &status, 0, &usage);
  struct rusage own{};
  getrusage(RUSAGE_SELF, &own);
  std::printf("(c) peak resident memory of the 1 GiB rebuild (largest kept entry 256 MiB, "
              "64 KiB file compressed): %.1f MiB (this process before the fork: %.1f MiB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0,
              static_cast<double>(own.ru_maxrss) / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool scaling_only = argc == 3 && std::string(argv[2]) == "scaling";
  if (argc != 2 && !scaling_only) {
    std::fprintf(stderr, "usage: rebuild-bench <folder> [scaling]\n");
    return 2;
  }
  quorvel::UseUserLocale();
  const fs::path folder = fs::absolute(argv[1]);
  fs::create_directories(folder);
  if (scaling_only) {
    Scaling(folder);
    return 0;
  }
  // The memory is measured first, in a child of a process that has not yet
  // grown: the child starts with the parent's resident pages.
  MakeLargeArchive(folder);
  PeakMemory(folder);
  AgainstCopy(folder);
  fs::remove(folder / "large.viv");
  fs::remove(folder / "face.fsh");
  Scaling(folder);
  return 0;
}
