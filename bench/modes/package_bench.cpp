// package-bench: packages at scale, beside the same references as archives.
//
//   package-bench FOLDER [--program=PATH] [--entries=N] [--runs=N] [--size-mib=N]
//
// In FOLDER/package-bench-run (removed at the end) it makes its own packages
// (1.0, as SimCity 4 writes them) and prints:
//  (a) the update of a package of --size-mib MiB (1024 by default: one entry
//      of a quarter of it, the rest in 1 MiB entries, and a compressed 64 KiB
//      texture that a file of its key replaces), in this process, against
//      `cp` of the package, `sync` of the copy and the copy renamed over it
//      (goal: at most 1.3 times as long);
//  (b) LIST and VERIFY of packages of N/2 and N entries (20,000 by default;
//      a quarter of them compressed), the program run as a child, and the
//      ratio of each time to the one for half as many: linear work is about
//      2;
//  (c) extraction of every entry of the same packages (`quorvel PKG -*`)
//      against `tar -xf` of the same files (goal: at most 2), the first
//      run's files compared with the originals.
// Each figure is the median of --runs runs (5 by default), taken in turns
// with its reference. Linux only; built natively.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_files.h"
#include "bench/support/child_run.h"
#include "bench/support/program_run.h"
#include "bench/support/in_process_update.h"
#include "bench/support/pattern.h"
#include "modes/update.h"
#include "support/console.h"
#include "support/stop.h"
#include "support/text.h"
#include "tests/helpers/package_builder.h"

namespace {

using bench::Median;
using bench::WriteFile;
using bench::ReadFile;

namespace fs = std::filesystem;
using quorvel::bench::TimeUpdate;
using quorvel::bench::WritePattern;
using quorvel::test::Little32;

// ---- (a) the large update ---------------------------------------------------

constexpr uint32_t kTexture = 0x7AB50E44;

// The package, written piece by piece: the entries, the compressed texture
// among them, its DIR, then the index.
void WriteLargePackage(const fs::path& path, uint64_t size_mib, const std::string& texture_stored,
                       uint32_t texture_size) {
  struct Placed {
    uint32_t type, instance, offset, size;
  };
  std::vector<Placed> placed;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(96, '\0');
  uint64_t offset = 96;
  const auto add_pattern = [&](uint32_t instance, uint64_t size) {
    placed.push_back({0x6534284A, instance, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)});
    WritePattern(out, size, instance);
    offset += size;
  };
  add_pattern(0, (size_mib << 20) / 4);
  const uint64_t parts = size_mib - size_mib / 4 - 1;
  for (uint64_t i = 1; i <= parts; ++i) {
    add_pattern(static_cast<uint32_t>(i), uint64_t{1} << 20);
    if (i == parts / 2) {
      placed.push_back({kTexture, 1, static_cast<uint32_t>(offset), static_cast<uint32_t>(texture_stored.size())});
      out << texture_stored;
      offset += texture_stored.size();
    }
  }
  const std::string dir = Little32(kTexture) + Little32(1) + Little32(1) + Little32(texture_size);
  placed.push_back({0xE86B1EEF, 0x286B1F03, static_cast<uint32_t>(offset), static_cast<uint32_t>(dir.size())});
  out << dir;
  offset += dir.size();
  std::string index;
  for (const Placed& p : placed) {
    index += Little32(p.type) + Little32(p.type == 0xE86B1EEF ? 0xE86B1EEF : 1) + Little32(p.instance) +
             Little32(p.offset) + Little32(p.size);
  }
  out << index;
  std::string header(96, '\0');
  header.replace(0, 4, "DBPF");
  header.replace(4, 4, Little32(1));
  header.replace(32, 4, Little32(7));
  header.replace(36, 4, Little32(static_cast<uint32_t>(placed.size())));
  header.replace(40, 4, Little32(static_cast<uint32_t>(offset)));
  header.replace(44, 4, Little32(static_cast<uint32_t>(index.size())));
  out.seekp(0);
  out << header;
}

std::string ShapeFile() {
  std::string shape = "SHPI";
  for (int i = 0; shape.size() < (64u << 10); ++i) shape += "pixel row " + std::to_string(i % 97);
  shape.resize(64 << 10);
  return shape;
}

void AgainstCopy(const fs::path& root, uint64_t size_mib, int runs) {
  const std::string shape = ShapeFile();
  quorvel::test::PackageEntry texture{kTexture, 1, 1, 0, 0, shape, quorvel::test::Stored::kQfs};
  const std::string target = (root / "large.dat").string();
  WriteLargePackage(target, size_mib, quorvel::test::StoredBytes(texture), static_cast<uint32_t>(shape.size()));
  const std::string listed = (root / "7AB50E44-00000001-00000001.fsh").string();
  WriteFile(listed, shape);
  const std::string copy = (root / "large.copy").string();
  const std::string copy_command =
      "cp '" + target + "' '" + copy + "' && sync '" + copy + "' && mv '" + copy + "' '" + target + "'";
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    theirs.push_back(bench::TimeShellCommand(copy_command));
    ours.push_back(TimeUpdate(target, {listed}, "package-bench"));
  }
  std::printf("(a) %llu MiB package, one entry replaced: update %.3f s, cp + sync + mv %.3f s, ratio %.2f\n",
              static_cast<unsigned long long>(size_mib), Median(ours), Median(theirs),
              Median(ours) / Median(theirs));
  std::fflush(stdout);
  fs::remove(target);
  fs::remove(listed);
}

// ---- (b) and (c) many entries ------------------------------------------------

// Seeded resources of 1 to 2,000 bytes, every fourth one stored compressed.
std::vector<quorvel::test::PackageEntry> ManyEntries(int count) {
  std::mt19937 random(7);
  std::vector<quorvel::test::PackageEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    quorvel::test::PackageEntry entry;
    entry.type = 0x6534284A;
    entry.group = static_cast<uint32_t>(i % 16);
    entry.instance = static_cast<uint32_t>(i);
    entry.data.resize(1 + random() % 2000);
    for (char& c : entry.data) c = static_cast<char>('a' + random() % 26);
    entry.stored = i % 4 == 0 ? quorvel::test::Stored::kQfs : quorvel::test::Stored::kPlain;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string KeyName(const quorvel::test::PackageEntry& entry) {
  char name[64];
  std::snprintf(name, sizeof name, "%08X-%08X-%08X.bin", entry.type, entry.group, entry.instance);
  return name;
}

struct Scale {
  double list = 0, verify = 0, extract = 0, tar = 0;
  bool ok = true;
};

Scale Measure(const fs::path& program, const fs::path& root, int count, int runs) {
  Scale scale;
  quorvel::test::PackagePlan plan;
  plan.entries = ManyEntries(count);
  WriteFile(root / "many.dat", quorvel::test::BuildPackage(plan));
  const fs::path staged = root / "staged";
  for (const auto& entry : plan.entries) WriteFile(staged / KeyName(entry), entry.data);
  if (bench::ChildSeconds(staged.string(), {"tar", "-cf", (root / "many.tar").string(), "."}) < 0) {
    std::fprintf(stderr, "package-bench: tar -cf failed\n");
    scale.ok = false;
    return scale;
  }
  fs::remove_all(staged);
  std::vector<double> list, verify, extract, tar;
  for (int run = 0; run < runs; ++run) {
    list.push_back(bench::ChildSeconds(root.string(), {program.string(), "LIST", "many.dat"}));
    verify.push_back(bench::ChildSeconds(root.string(), {program.string(), "VERIFY", "many.dat"}));
    const fs::path mine = root / "quorvel-out";
    const fs::path other = root / "tar-out";
    fs::remove_all(mine);
    fs::remove_all(other);
    fs::create_directories(mine);
    fs::create_directories(other);
    fs::copy_file(root / "many.dat", mine / "many.dat");
    extract.push_back(bench::ChildSeconds(mine.string(), {program.string(), "many.dat", "-*"}));
    tar.push_back(bench::ChildSeconds(other.string(), {"tar", "-xf", (root / "many.tar").string()}));
    for (const std::vector<double>* times : {&list, &verify, &extract, &tar}) {
      if (times->back() < 0) scale.ok = false;
    }
    if (run == 0 && scale.ok) {
      for (const auto& entry : plan.entries) {
        if (ReadFile(mine / KeyName(entry)) != entry.data) {
          std::fprintf(stderr, "package-bench: %s differs\n", KeyName(entry).c_str());
          scale.ok = false;
          break;
        }
      }
    }
    if (!scale.ok) {
      std::fprintf(stderr, "package-bench: a run failed\n");
      return scale;
    }
  }
  scale.list = Median(list);
  scale.verify = Median(verify);
  scale.extract = Median(extract);
  scale.tar = Median(tar);
  return scale;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 20000;
  int runs = 5;
  int size_mib = 1024;
  const auto run = bench::ReadProgramRun(
      argc, argv, "package-bench", "package-bench FOLDER [--program=PATH] [--entries=N] [--runs=N] [--size-mib=N]",
      [&](const std::string& argument) {
        return bench::TakeNumber(argument, "--entries=", 2, entries) ||
               bench::TakeNumber(argument, "--runs=", 1, runs) ||
               bench::TakeNumber(argument, "--size-mib=", 8, size_mib);
      });
  if (!run) return 1;
  quorvel::UseUserLocale();
  const fs::path& program = run->program;
  const fs::path& root = run->folder;
  AgainstCopy(root, static_cast<uint64_t>(size_mib), runs);
  bool ok = true;
  Scale previous;
  for (const int count : {entries / 2, entries}) {
    fs::remove(root / "many.dat");
    fs::remove(root / "many.tar");
    const Scale scale = Measure(program, root, count, runs);
    ok &= scale.ok;
    if (!scale.ok) break;
    std::printf("(b) %6d entries: LIST %.3f s, VERIFY %.3f s", count, scale.list, scale.verify);
    if (previous.list > 0) {
      std::printf(" (ratios to half as many %.2f, %.2f)", scale.list / previous.list, scale.verify / previous.verify);
    }
    std::printf("\n(c) %6d entries: quorvel -* %.3f s, tar -xf %.3f s, ratio %.2f\n", count, scale.extract,
                scale.tar, scale.extract / scale.tar);
    std::fflush(stdout);
    previous = scale;
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}
