// Byte strings for the codec tests: written out by hand, or made from a seed.
// The seeded ones use only the raw output of std::mt19937, which the standard
// fixes, so every build and standard library makes the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// "10 FB 00" -> the bytes 10 FB 00.
inline Bytes Hex(std::string_view text) {
  Bytes bytes;
  std::istringstream in{std::string(text)};
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Pseudo-random bytes, each below `alphabet`.
inline Bytes Noise(size_t count, uint32_t seed, uint32_t alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

// Words, runs and stretches copied from near and far back, in random order:
// exercises every command form.
inline Bytes Compressible(size_t count, uint32_t seed) {
  static const char* const kWords[] = {"shape ", "archive ", "entry ", "the ", "of ",
                                       "palette ", "header ", "\r\n", "0000", "viv "};
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < count) {
    switch (random() % 5) {
      case 0:
      case 1: {
        const std::string_view word = kWords[random() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
        break;
      }
      case 2:
        bytes.insert(bytes.end(), 1 + random() % 1500, static_cast<uint8_t>(random()));
        break;
      case 3:
        if (bytes.size() > 16) {
          const size_t back = 1 + random() % std::min<size_t>(bytes.size(), 140000);
          const size_t length = 1 + random() % 1100;
          for (size_t i = 0; i < length; ++i) bytes.push_back(bytes[bytes.size() - back]);
        }
        break;
      default:
        for (size_t i = random() % 64; i > 0; --i) bytes.push_back(static_cast<uint8_t>(random()));
    }
  }
  bytes.resize(count);
  return bytes;
}

}  // namespace quorvel::test
