// Fuzzes the shape reader with untrusted bytes, read as a whole shape file.
// A file the reader accepts must keep every record inside its bytes, and
// every picture decoded from it must be of its header's size and in
// proportion to the bytes that hold it. Run with -malloc_limit_mb to catch
// an allocation that the input's bytes cannot fill.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "shapes/pixels.h"
#include "shapes/images/png.h"
#include "shapes/shape_file.h"
#include "tests/helpers/png_reader.h"

namespace {

namespace shapes = quorvel::shapes;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const shapes::ReadResult result = shapes::ReadShapeFile(bytes);
  if (result.status != shapes::ReadStatus::kOk) return 0;
  const shapes::ShapeFile& file = result.file;
  for (size_t i = 0; i < file.entries.size(); ++i) {
    size_t held = 0;
    for (const shapes::Record& record : file.entries[i].chain) {
      Require(record.bytes.offset >= 16 && record.bytes.end() <= size);
      held += record.bytes.size + record.decoded_size;
    }
    const shapes::EntryPicture picture = shapes::DecodeEntryPicture(file, bytes, i);
    if (picture.outcome != shapes::PictureOutcome::kDecoded) continue;
    const shapes::Picture& p = picture.picture;
    const shapes::RecordHeader& header = *file.entries[i].first().header;
    Require(p.width == header.width && p.height == header.height);
    Require(p.rgba.size() == size_t{p.width} * p.height * 4);
    Require(p.rgba.size() <= 64 * held);
    if (p.rgba.size() <= 4096) {
      // The PNG file read back by an independent reader.
      const shapes::Picture small = shapes::Thumbnail(p, 16);
      const std::vector<uint8_t> png = shapes::EncodePng(small);
      const quorvel::test::DecodedPng read = quorvel::test::ReadPng(std::string(png.begin(), png.end()));
      Require(read.ok && read.width == static_cast<int>(small.width));
      if (small.has_alpha) Require(read.rgba == small.rgba);
    }
  }
  return 0;
}
