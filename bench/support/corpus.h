// A seeded corpus for measuring the encoder: the kinds of data the program
// compresses (shape-file images), and the kinds users also hand it (text,
// program files, data that does not compress, long runs). The same seed
// always gives the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::bench {

struct CorpusFile {
  std::string name;  // a file name, with an extension that hints at the kind
  std::vector<uint8_t> bytes;
};

// A small generator of our own, so the corpus does not depend on how a
// standard library implements its distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // A number from 0 to bound - 1 (bound > 0).
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

// Image files shaped like shape files: a header starting "SH", a directory,
// then images of rows with gradients, flat areas and noise.
std::vector<uint8_t> MakePalettisedShapes(size_t size, uint64_t seed);  // 8-bit indices
std::vector<uint8_t> MakeTrueColourShapes(size_t size, uint64_t seed);  // 32-bit pixels
// Sentences of words from a small vocabulary, lines ended by CR LF.
std::vector<uint8_t> MakeText(size_t size, uint64_t seed);
// A program-like file: instruction-ish byte sequences, pointer tables and strings.
std::vector<uint8_t> MakeBinary(size_t size, uint64_t seed);
// Uniformly random bytes.
std::vector<uint8_t> MakeRandom(size_t size, uint64_t seed);
// Runs of equal bytes of many lengths with short stretches between them.
std::vector<uint8_t> MakeRuns(size_t size, uint64_t seed);

// The whole corpus, about 30 MB.
std::vector<CorpusFile> MakeCorpus(uint64_t seed);

}  // namespace quorvel::bench
