// Fuzzes the DDS reader with arbitrary bytes: no input may crash it or make
// it read or write out of bounds (the sanitizers watch). A file it takes
// has levels of exactly their sizes, and what it took is written and read
// back unchanged. Arbitrary bytes seldom begin with a sound header, so each
// input is also read behind one of DXT1 and of 32-bit pixels, its own bytes
// laid over the fields after the magic and the header size, which takes the
// fuzzer straight to the levels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "shapes/images/dds.h"
#include "shapes/mipmaps.h"

namespace {

using quorvel::shapes::DdsImage;
using quorvel::shapes::DdsKind;

void Require(bool condition) {
  if (!condition) std::abort();
}

void Check(const std::vector<uint8_t>& bytes) {
  std::string reason;
  const std::optional<DdsImage> image = quorvel::shapes::ReadDds(bytes, &reason);
  if (!image) {
    Require(!reason.empty());
    return;
  }
  Require(image->width >= 1 && image->width <= quorvel::shapes::kMaxDdsSide);
  Require(image->height >= 1 && image->height <= quorvel::shapes::kMaxDdsSide);
  Require(!image->levels.empty());
  for (size_t level = 0; level < image->levels.size(); ++level) {
    const uint32_t width = quorvel::shapes::LevelExtent(image->width, static_cast<int>(level));
    const uint32_t height = quorvel::shapes::LevelExtent(image->height, static_cast<int>(level));
    Require(image->levels[level].size() == quorvel::shapes::DdsLevelBytes(image->kind, width, height));
  }
  const std::optional<DdsImage> again = quorvel::shapes::ReadDds(quorvel::shapes::WriteDds(*image), &reason);
  Require(again && again->kind == image->kind && again->width == image->width &&
          again->height == image->height && again->levels == image->levels);
}

// A sound header whose fields from the height on are the input's first
// bytes, the two size fields kept; the rest of the input follows it.
std::vector<uint8_t> BehindHeader(DdsKind kind, const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = quorvel::shapes::WriteDds(DdsImage{kind, 1, 1, {}});
  size_t taken = 0;
  for (const auto& [begin, end] : {std::pair<size_t, size_t>{12, 76}, {80, 128}}) {
    const size_t laid = std::min(size - taken, end - begin);
    std::copy(data + taken, data + taken + laid, bytes.begin() + static_cast<std::ptrdiff_t>(begin));
    taken += laid;
  }
  bytes.insert(bytes.end(), data + taken, data + size);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(std::vector<uint8_t>(data, data + size));
  Check(BehindHeader(DdsKind::kDxt1, data, size));
  Check(BehindHeader(DdsKind::kRgba8, data, size));
  return 0;
}
