// decode-memory: the peak resident memory of decoding streams that declare
// far more than they hold.
//
//   decode-memory FOLDER [--program=PATH]
//
// Lays out, in FOLDER/decode-memory-run (about 70 MB; removed at the end),
// eight damaged streams of about 4 MiB that each declare 1 GiB: 1,028-byte
// copies that make almost all of it, then a literal block cut short. It runs the
// program (by default the quorvel beside this benchmark's folder) as a child
// process, started in that folder, and prints the seconds and the child's
// peak resident memory of
//  (a) DECOMPRESS of the eight streams with QUORVEL_THREADS=8: each is
//      refused (exit 4, "Damaged Stream"), every file as it was;
//  (b) VERIFY of a BIGF archive holding the eight streams as its entries:
//      eight problems, exit 4.
// A decoder that took room for the declared length would hold 1 GiB per
// stream in flight. Linux only; built natively.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/bench_files.h"
#include "bench/support/child_run.h"
#include "bench/support/program_run.h"

namespace {

using bench::WriteFile;
using bench::ReadFile;

namespace fs = std::filesystem;

constexpr int kStreams = 8;
constexpr uint64_t kDeclared = uint64_t{1} << 30;

// A stream with a 32-bit header declaring 1 GiB: one literal (`seed`) and a
// copy of 1,028 from one back, more such copies up to just under the
// declared length, then a literal block cut short.
std::string DamagedStream(uint8_t seed) {
  static const char kHeader[] = {'\x90', '\xFB', 0x40, 0, 0, 0};
  static const char kFirstCopy[] = {'\xCD', 0, 0, '\xFF'};  // carrying one literal
  static const char kCopy[] = {'\xCC', 0, 0, '\xFF'};
  const uint64_t copies = (kDeclared - 1) / 1028 - 1;
  std::string stream;
  stream.reserve(sizeof kHeader + sizeof kFirstCopy + 1 + copies * sizeof kCopy + 101);
  stream.append(kHeader, sizeof kHeader);
  stream.append(kFirstCopy, sizeof kFirstCopy);
  stream.push_back(static_cast<char>(seed));
  for (uint64_t i = 0; i < copies; ++i) stream.append(kCopy, sizeof kCopy);
  // A block of 112 literals with only 100 of them: the bytes make the
  // declared length plausible (at most 257 output bytes per stream byte).
  stream.push_back('\xFB');
  stream.append(100, static_cast<char>(seed));
  return stream;
}

void PutBig32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

std::string BigfArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
  uint32_t directory_end = 16;
  for (const auto& entry : entries) directory_end += 8 + static_cast<uint32_t>(entry.first.size()) + 1;
  std::string archive = "BIGF";
  std::string data;
  std::string directory;
  uint32_t offset = directory_end;
  for (const auto& [name, bytes] : entries) {
    PutBig32(directory, offset);
    PutBig32(directory, static_cast<uint32_t>(bytes.size()));
    directory += name;
    directory += '\0';
    offset += static_cast<uint32_t>(bytes.size());
    data += bytes;
  }
  PutBig32(archive, offset);
  PutBig32(archive, static_cast<uint32_t>(entries.size()));
  PutBig32(archive, directory_end);
  return archive + directory + data;
}

using Outcome = bench::ChildOutcome;

// Runs the program in `folder` with the arguments and QUORVEL_THREADS=8,
// its output thrown away.
Outcome Run(const fs::path& program, const fs::path& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return bench::RunChild(folder.string(), command, {{"QUORVEL_THREADS", "8"}});
}

bool Report(const char* what, const Outcome& outcome, bool files_kept) {
  std::printf("%-52s %7.2f s  peak %8.1f MiB  exit %d\n", what, outcome.seconds,
              static_cast<double>(outcome.peak_kib) / 1024.0, outcome.status);
  if (outcome.status != 4) std::fprintf(stderr, "decode-memory: %s: exit %d, not 4\n", what, outcome.status);
  if (!files_kept) std::fprintf(stderr, "decode-memory: %s: a file was changed\n", what);
  return outcome.status == 4 && files_kept;
}

}  // namespace

int main(int argc, char** argv) {
  const auto run = bench::ReadProgramRun(argc, argv, "decode-memory", "decode-memory FOLDER [--program=PATH]");
  if (!run) return 1;
  const fs::path& program = run->program;
  const fs::path& folder = run->folder;

  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < kStreams; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%d.bin", i + 1);
    names.push_back(name);
    entries.emplace_back(names.back(), DamagedStream(static_cast<uint8_t>('a' + i)));
    WriteFile(folder / names.back(), entries.back().second);
  }
  WriteFile(folder / "streams.viv", BigfArchive(entries));
  std::printf("%d damaged streams of %zu bytes, each declaring %llu bytes\n", kStreams,
              entries.front().second.size(), static_cast<unsigned long long>(kDeclared));

  std::vector<std::string> arguments = {"DECOMPRESS"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  const Outcome decompress = Run(program, folder, arguments);
  bool kept = true;
  for (const auto& [name, bytes] : entries) kept &= ReadFile(folder / name) == bytes;
  entries.clear();
  entries.shrink_to_fit();
  bool ok = Report("DECOMPRESS of the eight, QUORVEL_THREADS=8", decompress, kept);

  const Outcome verify = Run(program, folder, {"VERIFY", "streams.viv"});
  ok &= Report("VERIFY of an archive of the eight", verify, true);

  fs::remove_all(folder);
  return ok ? 0 : 1;
}
