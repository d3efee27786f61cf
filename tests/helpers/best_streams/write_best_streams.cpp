// Writes a sample of inputs and their smallest-stream encodings into a
// folder, NAME.bin beside NAME.qfs, for a decoder of another make to read
// back (tests/codec/independent_decoder_test.sh). The sample holds the
// encoder's limits: copies at 1,024, 16,384 and 131,072 back and one byte
// farther, copies of each length where the command form changes, runs,
// inputs of 0 to 3 bytes, and longer mixed data across a stretch seam.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codec/best_encoder.h"
#include "codec/encoder.h"
#include "tests/helpers/byte_data.h"

namespace {

using quorvel::test::Bytes;
using quorvel::test::operator+;

bool Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

Bytes Best(const Bytes& input) {
  Bytes stream(quorvel::MaxCompressedLength(input.size()));
  stream.resize(static_cast<size_t>(
      quorvel::CompressBufferBest(input.data(), stream.data(), static_cast<int32_t>(input.size()))));
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_best_streams FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::pair<std::string, Bytes>> samples;
  const Bytes mark = quorvel::test::Hex("F1 F2 F3 F4 F5");
  for (const int distance : {1024, 1025, 16384, 16385, 131072, 131073}) {
    const Bytes filler = quorvel::test::Noise(static_cast<size_t>(distance) - mark.size(), 7, 0xF0);
    samples.emplace_back("distance-" + std::to_string(distance), mark + filler + mark);
  }
  for (const size_t length : {3, 4, 5, 10, 11, 67, 68, 1028, 1029, 1090}) {
    const Bytes half = quorvel::test::Noise(length, 3, 0xF0);
    samples.emplace_back("length-" + std::to_string(length), half + half);
  }
  for (const size_t length : {0, 1, 2, 3, 4, 5, 112, 115, 116}) {
    samples.emplace_back("bytes-" + std::to_string(length), quorvel::test::Noise(length, 1));
  }
  samples.emplace_back("run-5000", Bytes(5000, 'z'));
  samples.emplace_back("text-then-run", quorvel::test::Text("wheel") + Bytes(600, 'e'));
  samples.emplace_back("few-symbols", quorvel::test::Noise(200000, 9, 4));
  samples.emplace_back("mixed", quorvel::test::Compressible(1200000, 5));
  for (const auto& [name, input] : samples) {
    if (!Write(folder + "/" + name + ".bin", input) || !Write(folder + "/" + name + ".qfs", Best(input))) {
      std::fprintf(stderr, "cannot write %s in %s\n", name.c_str(), folder.c_str());
      return 1;
    }
  }
  return 0;
}
