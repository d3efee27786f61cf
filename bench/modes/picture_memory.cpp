// picture-memory: the peak resident memory of the picture modes on shape
// files that make a few bytes stand for very large pictures.
//
//   picture-memory FOLDER [--program=PATH]
//
// Lays out, in FOLDER/picture-memory-run (removed at the end):
//  - shared.fsh, about 36 KB: 400 directory entries that all point at one
//    compressed 4096 x 4096 DXT1 record (64 MiB of RGBA pixels);
//  - huge.fsh, about 8.4 MB: one compressed DXT1 record of 65535 x 65535;
//  - many.fsh: 32 compressed 4096 x 4096 DXT1 records (black), and in many/
//    a 4096 x 4096 PNG file for each: a grey one for the first, which
//    changes its record, and 31 copies of one black one, which are read,
//    decoded and compared but change nothing.
// It runs the program (by default the quorvel beside this benchmark's
// folder) as a child process with QUORVEL_THREADS=8 and prints the seconds
// and the child's peak resident memory of LIST and EXPORT of the first two
// (PREVIEW of the first too) and IMPORT of the third, each beside its goal:
//  - shared.fsh: LIST and EXPORT at most 64 MiB above one picture's pixels,
//    PREVIEW that and three times its page (which holds a full-size copy
//    of the picture for each entry);
//  - huge.fsh: LIST at most 32 MiB; EXPORT skips the picture as too large;
//  - many.fsh: IMPORT at most QUORVEL_MEMORY (set to 256 MiB here) and two
//    pictures' pixels.
// A run over a goal, or with another exit status, fails (exit 1). Linux
// only; built natively.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_files.h"
#include "bench/support/child_run.h"
#include "bench/support/program_run.h"
#include "shapes/images/png.h"

namespace {

using bench::WriteFile;

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint32_t kSide = 4096;
constexpr uint64_t kPicturePixelBytes = uint64_t{kSide} * kSide * 4;
constexpr uint64_t kImportBudgetMiB = 256;

void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

void PutBig(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
}

// A stream of `length` zero bytes: four literals, then copies of 1,028
// bytes from one back, the rest in a shorter copy, a literal block and the
// end command's literals.
std::string ZeroStream(uint64_t length) {
  std::string stream;
  if (length < (uint64_t{1} << 24)) {
    stream = "\x10\xFB";
    PutBig(stream, length, 3);
  } else {
    stream = "\x90\xFB";
    PutBig(stream, length, 4);
  }
  stream += '\xE0';
  stream.append(4, '\0');
  uint64_t left = length - 4;
  for (; left >= 1028; left -= 1028) stream += std::string("\xCC\x00\x00\xFF", 4);
  if (left >= 5 + 4) {
    const uint64_t n = left - 4 - 5;  // leaves four for the literal block
    stream += static_cast<char>(0xC0 | ((n >> 8) << 2));
    stream += std::string("\x00\x00", 2);
    stream += static_cast<char>(n & 0xFF);
    left = 4;
  }
  while (left >= 4) {
    stream += '\xE0';
    stream.append(4, '\0');
    left -= 4;
  }
  stream += static_cast<char>(0xFC + left);
  stream.append(left, '\0');
  return stream;
}

// A compressed DXT1 record of zero blocks (black) of the size, no mipmaps.
std::string ZeroDxt1Record(uint32_t width, uint32_t height) {
  std::string record;
  record += '\xE0';  // DXT1, compressed
  PutLittle(record, 0, 3);
  PutLittle(record, width, 2);
  PutLittle(record, height, 2);
  PutLittle(record, 0, 8);
  return record + ZeroStream(uint64_t{(width + 3) / 4} * ((height + 3) / 4) * 8);
}

// A shape file whose `entries` entries name the records, the i-th entry
// the record of `record_of[i]`.
std::string ShapeFile(const std::vector<std::string>& records, const std::vector<size_t>& record_of) {
  const uint64_t directory_end = 16 + 8 * record_of.size();
  std::vector<uint64_t> offsets;
  uint64_t at = directory_end;
  for (const std::string& record : records) {
    offsets.push_back(at);
    at += record.size();
  }
  std::string file = "SHPI";
  PutLittle(file, at, 4);
  PutLittle(file, record_of.size(), 4);
  file += "G264";
  for (size_t i = 0; i < record_of.size(); ++i) {
    char name[5];
    std::snprintf(name, sizeof name, "%04zu", i % 10000);
    file.append(name, 4);
    PutLittle(file, offsets[record_of[i]], 4);
  }
  for (const std::string& record : records) file += record;
  return file;
}

using Outcome = bench::ChildOutcome;

Outcome Run(const fs::path& program, const fs::path& folder, const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  std::vector<std::string> command = {program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<std::pair<std::string, std::string>> all = {{"QUORVEL_THREADS", "8"}};
  all.insert(all.end(), environment.begin(), environment.end());
  return bench::RunChild(folder.string(), command, all);
}

bool Report(const char* what, const Outcome& outcome, uint64_t goal_bytes, int status) {
  const double peak = static_cast<double>(outcome.peak_kib) / 1024.0;
  const double goal = static_cast<double>(goal_bytes) / static_cast<double>(kMiB);
  const bool within = static_cast<uint64_t>(outcome.peak_kib) * 1024 <= goal_bytes;
  std::printf("%-40s %7.2f s  peak %8.1f MiB  goal %7.1f MiB  exit %d%s\n", what, outcome.seconds, peak, goal,
              outcome.status, within ? "" : "  OVER THE GOAL");
  if (outcome.status != status) std::fprintf(stderr, "picture-memory: %s: exit %d, not %d\n", what, outcome.status, status);
  return within && outcome.status == status;
}

// The three files and the PNG files.
void Lay(const fs::path& folder) {
  const std::string shared = ShapeFile({ZeroDxt1Record(kSide, kSide)}, std::vector<size_t>(400, 0));
  WriteFile(folder / "shared.fsh", shared);
  const std::string huge = ShapeFile({ZeroDxt1Record(65535, 65535)}, {0});
  WriteFile(folder / "huge.fsh", huge);
  std::vector<size_t> own(32);
  for (size_t i = 0; i < own.size(); ++i) own[i] = i;
  WriteFile(folder / "many.fsh", ShapeFile(std::vector<std::string>(32, ZeroDxt1Record(kSide, kSide)), own));
  quorvel::shapes::Picture picture;
  picture.width = picture.height = kSide;
  picture.has_alpha = true;  // as DXT1 pictures are exported
  picture.rgba.assign(kPicturePixelBytes, 0x80);
  const std::vector<uint8_t> png = quorvel::shapes::EncodePng(picture);
  picture.rgba.assign(kPicturePixelBytes, 0);
  for (size_t i = 3; i < kPicturePixelBytes; i += 4) picture.rgba[i] = 255;
  const std::vector<uint8_t> black = quorvel::shapes::EncodePng(picture);
  fs::create_directories(folder / "many");
  for (size_t i = 0; i < own.size(); ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "%03zu-%04zu.png", i, i);
    const std::vector<uint8_t>& bytes = i == 0 ? png : black;
    WriteFile(folder / "many" / name, std::string(bytes.begin(), bytes.end()));
  }
  std::printf("shared.fsh %zu bytes, huge.fsh %zu bytes, PNG %zu bytes\n", shared.size(), huge.size(), png.size());
}

}  // namespace

int main(int argc, char** argv) {
  const auto run = bench::ReadProgramRun(argc, argv, "picture-memory", "picture-memory FOLDER [--program=PATH]");
  if (!run) return 1;
  const fs::path& program = run->program;
  const fs::path& folder = run->folder;

  // Made in a function of its own: what it holds is given back before the
  // children start, whose peak would otherwise count this process's pages.
  Lay(folder);
  bool ok = Report("LIST shared.fsh", Run(program, folder, {"LIST", "shared.fsh"}), kPicturePixelBytes + 64 * kMiB, 0);
  ok &= Report("EXPORT shared.fsh", Run(program, folder, {"EXPORT", "shared.fsh"}), kPicturePixelBytes + 64 * kMiB, 0);
  fs::remove_all(folder / "shared");
  {
    // The page holds each entry's figure, a full-size copy of the picture
    // in it: it is made, grown and written whole.
    const Outcome preview = Run(program, folder, {"PREVIEW", "shared.fsh"});
    const uint64_t page = fs::exists(folder / "shared.html") ? fs::file_size(folder / "shared.html") : 0;
    ok &= Report("PREVIEW shared.fsh", preview, kPicturePixelBytes + 64 * kMiB + 3 * page, 0);
  }
  ok &= Report("LIST huge.fsh", Run(program, folder, {"LIST", "huge.fsh"}), 32 * kMiB, 0);
  const Outcome refused = Run(program, folder, {"EXPORT", "huge.fsh"});
  ok &= Report("EXPORT huge.fsh", refused, 32 * kMiB, 0);
  ok &= Report("IMPORT many.fsh, QUORVEL_MEMORY=256",
               Run(program, folder, {"IMPORT", "many.fsh"}, {{"QUORVEL_MEMORY", std::to_string(kImportBudgetMiB)}}),
               kImportBudgetMiB * kMiB + 2 * kPicturePixelBytes, 0);
  if (Run(program, folder, {"VERIFY", "many.fsh"}).status != 0) {
    std::fprintf(stderr, "picture-memory: the imported many.fsh does not verify\n");
    ok = false;
  }

  if (std::getenv("PICTURE_MEMORY_KEEP") == nullptr) fs::remove_all(folder);
  return ok ? 0 : 1;
}
