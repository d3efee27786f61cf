// PNG files read back in tests, through the stb package's PNG reader (an
// independent decoder of what the program wrote).
//
// Self-contained (the standard library and that header only), so the
// end-to-end runner can link it as well as the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

struct DecodedPng {
  bool ok = false;
  int width = 0;
  int height = 0;
  int channels = 0;            // as stored: 3 RGB, 4 RGBA
  std::vector<uint8_t> rgba;   // widened to RGBA, alpha 255 for RGB
};

DecodedPng ReadPng(const std::string& bytes);

}  // namespace quorvel::test
