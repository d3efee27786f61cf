// import-bench: IMPORT into an archive whose shape entry is one compressed
// stream of 200 pictures with one picture changed, beside the plain update
// that replaces the same entry with the prepared shape file.
//
//   import-bench <folder> [--runs=N]
//
// Makes in <folder> an archive holding fedata.fsh, a shape file of 200
// 64 x 64 1555 textures (with text attachments) stored as one stream, and
// two other entries; EXPORTs it, changes one pixel of one PNG, and prepares
// the shape file with that change. Each round restores the archive and times
// `IMPORT car.viv`, restores it again and times the update
// `car.viv prepared/fedata.fsh` (which compresses the file again, as the
// entry was a stream), the two in turn, the first of them alternating.
// Prints the median of each and the ratio IMPORT / update. Both must leave
// the same archive. The runs happen in-process, their progress captured, on
// the threads QUORVEL_THREADS asks for (every core when unset).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/bench_files.h"
#include "codec/encoder.h"
#include "modes/export.h"
#include "modes/import.h"
#include "modes/update.h"
#include "shapes/images/png.h"
#include "shapes/images/png_read.h"
#include "shapes/shape_file.h"
#include "shapes/shape_rebuild.h"
#include "support/console.h"
#include "support/byte_order.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "support/work_pool.h"

namespace {

using bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kPictures = 200;
constexpr int kSide = 64;

void PutBig32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// 200 textures of smooth colour with a little noise, each with a text
// attachment, "Buy ERTS" after the directory.
Bytes ShapeFile() {
  Bytes records;
  std::vector<uint32_t> offsets;
  const uint32_t start = 16 + 8 * kPictures + 8;  // 1616, on a 16-byte boundary
  uint32_t state = 7;
  for (int p = 0; p < kPictures; ++p) {
    offsets.push_back(start + static_cast<uint32_t>(records.size()));
    const uint32_t pixels = kSide * kSide * 2;
    records.push_back(0x7E);
    const uint32_t next = 16 + pixels;
    records.insert(records.end(), {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                                   static_cast<uint8_t>(next >> 16)});
    quorvel::AppendLittle16(records, kSide);
    quorvel::AppendLittle16(records, kSide);
    quorvel::AppendLittle16(records, 32);
    quorvel::AppendLittle16(records, 32);
    quorvel::AppendLittle16(records, 0);
    quorvel::AppendLittle16(records, 0);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = (x / 2 + p) & 31;
        const uint32_t g = (y / 2) & 31;
        const uint32_t b = ((x + y) / 4 + (state >> 30)) & 31;
        quorvel::AppendLittle16(records, 0x8000 | r << 10 | g << 5 | b);
      }
    }
    const char text[] = "texture note";
    records.insert(records.end(), {0x6F, 0, 0, 0});
    records.insert(records.end(), text, text + 12);
  }
  Bytes file = {'S', 'H', 'P', 'I'};
  quorvel::AppendLittle32(file, start + static_cast<uint32_t>(records.size()));
  quorvel::AppendLittle32(file, kPictures);
  file.insert(file.end(), {'G', 'I', 'M', 'X'});
  for (int p = 0; p < kPictures; ++p) {
    char name[5];
    std::snprintf(name, sizeof name, "t%03d", p);
    file.insert(file.end(), name, name + 4);
    quorvel::AppendLittle32(file, offsets[static_cast<size_t>(p)]);
  }
  const char padding[] = "Buy ERTS";
  file.insert(file.end(), padding, padding + 8);
  file.insert(file.end(), records.begin(), records.end());
  return file;
}

Bytes Archive(const std::vector<std::pair<std::string, Bytes>>& entries) {
  uint32_t dir_end = 16;
  for (const auto& [name, data] : entries) dir_end += 8 + static_cast<uint32_t>(name.size()) + 1;
  Bytes directory;
  uint32_t offset = dir_end;
  for (const auto& [name, data] : entries) {
    PutBig32(directory, offset);
    PutBig32(directory, static_cast<uint32_t>(data.size()));
    directory.insert(directory.end(), name.begin(), name.end());
    directory.push_back(0);
    offset += static_cast<uint32_t>(data.size());
  }
  Bytes archive = {'B', 'I', 'G', 'F'};
  PutBig32(archive, offset);
  PutBig32(archive, static_cast<uint32_t>(entries.size()));
  PutBig32(archive, dir_end);
  archive.insert(archive.end(), directory.begin(), directory.end());
  for (const auto& [name, data] : entries) archive.insert(archive.end(), data.begin(), data.end());
  return archive;
}

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs one mode in-process with its progress captured; the run must end
// without a stop.
template <typename Run>
double Timed(const char* what, Run run) {
  std::string progress;
  std::string* const previous = quorvel::console::CaptureOutput(&progress);
  const Clock::time_point start = Clock::now();
  try {
    run();
  } catch (const quorvel::ProgramStop& stop) {
    std::fprintf(stderr, "%s stopped with status %d: %s\n", what, stop.status(), stop.message().c_str());
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  quorvel::console::CaptureOutput(previous);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import-bench <folder> [--runs=N]\n");
    return 2;
  }
  int runs = 11;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(argument.c_str() + 7));
  }
  // As the program does: QUORVEL_THREADS, or every core.
  quorvel::SetThreadCount(quorvel::ThreadCountFromEnvironment());
  const fs::path folder = fs::absolute(argv[1]);
  fs::remove_all(folder);
  fs::create_directories(folder / "prepared");
  if (!quorvel::ChangeFolder(folder.string())) return 1;

  const Bytes shapes = ShapeFile();
  const quorvel::ByteBuffer buffer = quorvel::CompressToStream(shapes, quorvel::CompressionLevel::kRules);
  const Bytes stream(buffer.begin(), buffer.end());
  const Bytes pristine = Archive({{"readme.txt", Bytes(500, 'r')}, {"fedata.fsh", stream}, {"tail.bin", Bytes(4096, 't')}});
  Write("car.viv", pristine);
  Timed("EXPORT", [] { quorvel::ExportFiles({"car.viv"}); });

  // One pixel of one picture changed, and the shape file IMPORT makes of it,
  // prepared for the update.
  const fs::path png_path = "car/fedata.fsh/117-t117.png";
  std::optional<quorvel::shapes::Picture> picture = quorvel::shapes::ReadPng(Read(png_path));
  if (!picture) return 1;
  picture->rgba[0] ^= 0xF8;
  Write(png_path, quorvel::shapes::EncodePng(*picture));
  const quorvel::shapes::ReadResult read = quorvel::shapes::ReadShapeFile(shapes);
  const quorvel::shapes::RebuildResult rebuilt = quorvel::shapes::RebuildShapeFile(
      shapes, read.file, std::vector<quorvel::shapes::NewPicture>{{117, *picture}},
      quorvel::CompressionLevel::kRules);
  if (rebuilt.changed.size() != 1) return 1;
  Write("prepared/fedata.fsh", rebuilt.bytes);

  std::vector<double> imports;
  std::vector<double> updates;
  Bytes imported;
  Bytes updated;
  const auto import_once = [&] {
    Write("car.viv", pristine);
    imports.push_back(Timed("IMPORT", [] { quorvel::ImportPictures({"car.viv"}, {.level = quorvel::CompressionLevel::kRules, .new_palette = false, .shape_id = std::nullopt}); }));
    imported = Read("car.viv");
  };
  const auto update_once = [&] {
    Write("car.viv", pristine);
    updates.push_back(Timed("update", [] {
      quorvel::TStrList list;
      list.Append("prepared/fedata.fsh");
      quorvel::UpdateArchive("car.viv", list, false, quorvel::CompressionLevel::kRules);
    }));
    updated = Read("car.viv");
  };
  for (int round = 0; round < runs; ++round) {
    if (round % 2 == 0) {
      import_once();
      update_once();
    } else {
      update_once();
      import_once();
    }
  }
  if (imported != updated || imported == pristine) {
    std::fprintf(stderr, "IMPORT and the update left different archives\n");
    return 1;
  }
  const double import_median = Median(imports);
  const double update_median = Median(updates);
  std::printf("shape entry: %d pictures %dx%d, %zu bytes, stream %zu bytes; %d rounds, interleaved\n", kPictures,
              kSide, kSide, shapes.size(), stream.size(), runs);
  std::printf("  IMPORT car.viv (one picture changed)      median %8.2f ms\n", import_median * 1000);
  std::printf("  update car.viv prepared/fedata.fsh        median %8.2f ms\n", update_median * 1000);
  std::printf("  ratio IMPORT / update                      %8.2f\n", import_median / update_median);
  quorvel::ChangeFolder(folder.parent_path().string());
  fs::remove_all(folder);
  return 0;
}
