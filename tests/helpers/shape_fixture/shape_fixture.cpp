// Writes shape-file fixtures into a folder, for the tests that drive other
// programs (the browser test): every.fsh (every image and palette code) and
// many.viv (an archive of COUNT shape entries of several pictures each, then
// a car's skin car00.tga of 300 x 20, wide enough to be scaled down).
//   quorvel_shape_fixture FOLDER [COUNT]
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/helpers/archive_builder.h"
#include "tests/helpers/shape_builder.h"

namespace test = quorvel::test;

namespace {

bool Write(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A shape file of a few pictures in several codes and sizes.
std::string MixedShapeFile(uint32_t seed) {
  const uint16_t side = static_cast<uint16_t>(8 << (seed % 5));  // 8 to 128
  const uint8_t codes[] = {0x7D, 0x78, 0x7E, 0x6D, 0x7F};
  std::vector<test::ShapeEntry> entries;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t code = codes[(seed + i) % 5];
    std::string name = "p00";
    name += static_cast<char>('0' + i);
    entries.push_back({name, {test::ImageRecord(code, side, static_cast<uint16_t>(side / 2 + i),
                                                test::ColourTable(size_t{side} * (side / 2 + i), seed * 7 + i))}});
  }
  return test::ShapeFileBytes(entries);
}

// An uncompressed 24-bit TGA picture of smooth colours.
std::string TgaPicture(uint16_t width, uint16_t height) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = static_cast<char>(width & 0xFF);
  tga[13] = static_cast<char>(width >> 8);
  tga[14] = static_cast<char>(height & 0xFF);
  tga[15] = static_cast<char>(height >> 8);
  tga[16] = 24;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) tga += {static_cast<char>(x), static_cast<char>(y * 12), static_cast<char>(x + y)};
  }
  return tga;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = std::string(argv[1]) + "/";
  const int count = argc > 2 ? std::atoi(argv[2]) : 500;
  std::vector<test::ArchiveEntry> entries;
  for (int i = 0; i < count; ++i) {
    const std::string shape = MixedShapeFile(static_cast<uint32_t>(i));
    entries.push_back({"shape" + std::to_string(i) + ".fsh", i % 3 == 0 ? test::LiteralStream(shape) : shape});
  }
  entries.push_back({"car00.tga", TgaPicture(300, 20)});
  const bool ok = Write(folder + "every.fsh", test::EveryCodeFixture().bytes) &&
                  Write(folder + "many.viv", test::BigfArchive(entries));
  return ok ? 0 : 1;
}
