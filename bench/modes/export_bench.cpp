// export-bench: EXPORT of a generated corpus of shape files beside
// ImageMagick's convert writing the same PNG files from raw pixels.
//
//   export-bench FOLDER [--program=PATH] [--rounds=N] [--files=N]
//
// Writes into FOLDER (which must exist) a seeded corpus of shape files, by
// default 8 files of 60 pictures each: every image code (indexed on a
// global palette, 8888, 888, 565, 1555, 4444, DXT1, DXT3, DXT5) at sizes
// from 32 x 32 to 256 x 256, of smooth gradients, shapes and grain as game
// textures have. The program (by default the quorvel beside this
// benchmark's folder) runs EXPORT on all of them; convert, in one process,
// reads each picture's pixels as decoded (raw RGBA for pictures with alpha,
// RGB for the others) and writes the PNG file of the same colour type (the
// program writes indexed pictures as palette PNGs).
// Runs are interleaved, each in a fresh output folder; the lines give the
// median time of each, megapixels a second (10^6 full-size pixels), their
// ratio, and the bytes of all PNG files of each (a run that leaves a picture
// out fails the benchmark). The program uses its threads as set by
// QUORVEL_THREADS (every core without it). Everything written is removed
// at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_files.h"
#include "bench/support/program_run.h"
#include "shapes/dxt_encode.h"
#include "shapes/pixel_encode.h"
#include "shapes/pixels.h"
#include "shapes/shape_file.h"
#include "support/byte_order.h"

namespace fs = std::filesystem;
namespace shapes = quorvel::shapes;

namespace {

using bench::WriteFile;
using bench::Median;

using Bytes = std::vector<uint8_t>;

Bytes RecordBytes(uint8_t code, uint32_t width, uint32_t height, const Bytes& data) {
  Bytes record = {code, 0, 0, 0};
  quorvel::AppendLittle16(record, width);
  quorvel::AppendLittle16(record, height);
  for (int i = 0; i < 4; ++i) quorvel::AppendLittle16(record, 0);
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

// A texture-like picture: two gradients, a few discs and a little grain.
shapes::Picture Texture(uint32_t width, uint32_t height, std::mt19937& random) {
  shapes::Picture picture = shapes::BlankPicture(width, height, true);
  const uint32_t base[3] = {static_cast<uint32_t>(random() % 256), static_cast<uint32_t>(random() % 256),
                            static_cast<uint32_t>(random() % 256)};
  struct Disc { int x, y, r; uint8_t c[4]; };
  std::vector<Disc> discs(3);
  for (Disc& d : discs) {
    d = {static_cast<int>(random() % width), static_cast<int>(random() % height),
         static_cast<int>(4 + random() % (width / 3 + 1)),
         {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 255}};
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = shapes::PixelAt(picture, x, y);
      const uint32_t grain = random() % 12;
      p[0] = static_cast<uint8_t>(base[0] + x * 255 / width / 2 + grain);
      p[1] = static_cast<uint8_t>(base[1] + y * 255 / height / 2 + grain);
      p[2] = static_cast<uint8_t>(base[2] + (x + y) * 255 / (width + height) + grain);
      p[3] = static_cast<uint8_t>(x < width / 8 ? x * 255 / (width / 8 + 1) : 255);
      for (const Disc& d : discs) {
        const int dx = static_cast<int>(x) - d.x, dy = static_cast<int>(y) - d.y;
        if (dx * dx + dy * dy <= d.r * d.r) std::copy_n(d.c, 4, p);
      }
    }
  }
  return picture;
}

// One shape file of `count` pictures, the codes in turn, with a global
// palette for the indexed ones.
Bytes ShapeFile(uint32_t seed, int count) {
  std::mt19937 random(seed);
  const uint8_t codes[] = {0x7B, 0x7D, 0x7F, 0x78, 0x7E, 0x6D, 0x60, 0x61, 0x62};
  const uint32_t sides[] = {32, 64, 128, 256, 64, 128};
  std::vector<std::pair<std::string, Bytes>> records;
  Bytes palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back(static_cast<uint8_t>(i));
    palette.push_back(static_cast<uint8_t>(255 - i));
    palette.push_back(static_cast<uint8_t>(i * 7));
  }
  records.push_back({"!pal", RecordBytes(0x24, 256, 1, palette)});
  for (int i = 0; i < count; ++i) {
    const uint8_t code = codes[(seed + i) % 9];
    const uint32_t side = sides[(seed * 7 + i) % 6];
    const shapes::Picture picture = Texture(side, side, random);
    Bytes data;
    if (code == 0x7B) {
      for (size_t p = 0; p < picture.rgba.size(); p += 4) data.push_back(picture.rgba[p] / 2 + picture.rgba[p + 1] / 2);
    } else if (shapes::IsBlockType(code)) {
      data = *shapes::EncodeBlocks(code, picture);
    } else {
      data = *shapes::EncodePixels(code, picture);
    }
    char name[5];
    std::snprintf(name, sizeof name, "p%03d", i % 1000);
    records.push_back({name, RecordBytes(code, side, side, data)});
  }
  Bytes file = {'S', 'H', 'P', 'I'};
  size_t at = 16 + 8 * records.size();
  Bytes directory;
  for (const auto& [name, record] : records) {
    directory.insert(directory.end(), name.begin(), name.end());
    quorvel::AppendLittle32(directory, static_cast<uint32_t>(at));
    at += record.size();
  }
  quorvel::AppendLittle32(file, static_cast<uint32_t>(at));
  quorvel::AppendLittle32(file, static_cast<uint32_t>(records.size()));
  file.insert(file.end(), {'G', 'I', 'M', 'X'});
  file.insert(file.end(), directory.begin(), directory.end());
  for (const auto& [name, record] : records) file.insert(file.end(), record.begin(), record.end());
  return file;
}

// The bytes of the PNG files below `folder`, which must be `expected` files.
uint64_t BytesBelow(const fs::path& folder, int expected) {
  uint64_t total = 0;
  int count = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file() || item.path().extension() != ".png") continue;
    total += item.file_size();
    ++count;
  }
  if (count != expected) {
    std::fprintf(stderr, "export-bench: %d PNG files in %s, not %d\n", count, folder.c_str(), expected);
    std::exit(1);
  }
  return total;
}

double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "export-bench: failed (%d): %.200s\n", status, command.c_str());
    std::exit(1);
  }
  return seconds;
}

std::string Quoted(const fs::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

}  // namespace

// The first convert on the PATH that is ImageMagick's: another program of
// that name (a stand-in that only shows pictures) gives no comparison.
std::string ImageMagickConvert() {
  FILE* found = popen("which -a convert 2>/dev/null", "r");
  if (found == nullptr) return {};
  std::string result;
  char line[4096];
  while (result.empty() && std::fgets(line, sizeof line, found) != nullptr) {
    std::string path = line;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.empty()) continue;
    const std::string check = Quoted(path) + " -version 2>/dev/null | grep -q ImageMagick";
    if (std::system(check.c_str()) == 0) result = path;
  }
  pclose(found);
  return result;
}

int main(int argc, char** argv) {
  int rounds = 5, files = 8;
  const auto run = bench::ReadProgramRun(
      argc, argv, "export-bench", "export-bench FOLDER [--program=PATH] [--rounds=N] [--files=N]",
      [&](const std::string& argument) {
        return bench::TakeNumber(argument, "--rounds=", 1, rounds) ||
               bench::TakeNumber(argument, "--files=", 1, files);
      });
  if (!run) return 2;
  const fs::path& program = run->program;
  const fs::path& work = run->folder;
  fs::create_directories(work / "corpus");
  fs::create_directories(work / "raw");

  // The corpus, and each picture's pixels as the program decodes them, for convert.
  uint64_t pixels = 0;
  int pictures = 0;
  std::string convert_arguments;
  std::string last_output;  // convert ends with the last picture as its output
  std::vector<std::string> names;
  for (int f = 0; f < files; ++f) {
    std::string stem = "shapes";
    stem += std::to_string(f);
    const Bytes bytes = ShapeFile(static_cast<uint32_t>(f + 1), 60);
    WriteFile(work / "corpus" / (stem + ".fsh"), bytes);
    names.push_back(stem + ".fsh");
    const shapes::ReadResult read = shapes::ReadShapeFile(bytes);
    if (read.status != shapes::ReadStatus::kOk) return 1;
    for (size_t e = 0; e < read.file.entries.size(); ++e) {
      const shapes::EntryPicture picture = shapes::DecodeEntryPicture(read.file, bytes, e);
      if (picture.outcome != shapes::PictureOutcome::kDecoded) continue;
      const shapes::Picture& p = picture.picture;
      Bytes raw;
      for (size_t i = 0; i < p.rgba.size(); i += 4) {
        raw.insert(raw.end(), p.rgba.begin() + static_cast<long>(i), p.rgba.begin() + static_cast<long>(i) + (p.has_alpha ? 4 : 3));
      }
      std::string name = stem;
      name += '-';
      name += std::to_string(e);
      WriteFile(work / "raw" / name, raw);
      const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
      convert_arguments += " -size " + size + (p.has_alpha ? " -define png:color-type=6 rgba:" : " -define png:color-type=2 rgb:") +
                           Quoted(work / "raw" / name) + " -write " + Quoted("OUT/" + name + ".png") + " +delete";
      last_output = Quoted("OUT/" + name + ".png");
      pixels += uint64_t{p.width} * p.height;
      ++pictures;
    }
  }
  // The last picture is convert's output itself, not written and deleted.
  convert_arguments.resize(convert_arguments.rfind(" -write "));
  convert_arguments += " " + last_output;
  std::printf("corpus: %d shape files, %d pictures, %.2f megapixels\n", files, pictures, pixels / 1e6);
  std::fflush(stdout);

  std::string ours = "cd " + Quoted(work / "corpus") + " && " + Quoted(program) + " EXPORT";
  for (const std::string& name : names) ours += " " + name;
  ours += " > /dev/null";
  const std::string convert = ImageMagickConvert();
  const bool have_convert = !convert.empty();
  std::vector<double> our_times, their_times;
  uint64_t our_bytes = 0, their_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& name : names) fs::remove_all(work / "corpus" / fs::path(name).stem());
    our_times.push_back(Seconds(ours));
    our_bytes = BytesBelow(work / "corpus", pictures);
    if (have_convert) {
      fs::remove_all(work / "out");
      fs::create_directories(work / "out");
      std::string theirs = "cd " + Quoted(work) + " && " + Quoted(convert) + " -depth 8" + convert_arguments + " > /dev/null";
      for (size_t at = theirs.find("'OUT/"); at != std::string::npos; at = theirs.find("'OUT/", at)) {
        theirs.replace(at + 1, 3, "out");
      }
      their_times.push_back(Seconds(theirs));
      their_bytes = BytesBelow(work / "out", pictures);
    }
  }
  const double our_rate = pixels / 1e6 / Median(our_times);
  std::printf("quorvel EXPORT: median %.3f s over %d runs, %.1f megapixels/s, PNG bytes %llu\n",
              Median(our_times), rounds, our_rate, static_cast<unsigned long long>(our_bytes));
  if (have_convert) {
    const double their_rate = pixels / 1e6 / Median(their_times);
    std::printf("convert:        median %.3f s over %d runs, %.1f megapixels/s, PNG bytes %llu\n",
                Median(their_times), rounds, their_rate, static_cast<unsigned long long>(their_bytes));
    std::printf("ratio: speed %.2fx convert, size %.2fx convert\n", our_rate / their_rate,
                static_cast<double>(our_bytes) / static_cast<double>(their_bytes));
  } else {
    std::printf("convert: ImageMagick's is not installed, no comparison\n");
  }
  fs::remove_all(work);
  return 0;
}
