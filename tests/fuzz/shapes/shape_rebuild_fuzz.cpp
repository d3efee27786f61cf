// Fuzzes the rebuild IMPORT makes: a shape file generated from the input
// (every image code, compressed records, mipmaps, attachments, chains in
// any order, shared records, a record that reaches over another) and random
// new pictures for some entries, some of them in another format, and new
// pictures appended as entries. The rebuilt file must read back as
// written, show each edit at its size (exactly, where the format holds
// every colour), change nothing when rebuilt again with the same pictures,
// and keep every other record's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shapes/pixel_encode.h"
#include "shapes/pixels.h"
#include "shapes/shape_file.h"
#include "shapes/shape_rebuild.h"
#include "tests/helpers/shape_builder.h"

namespace {

namespace shapes = quorvel::shapes;
namespace test = quorvel::test;
using Bytes = std::vector<uint8_t>;

// Stops at the first broken promise, naming its line.
void Require(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "broken at line %d\n", line);
  std::abort();
}
#define REQUIRE(condition) Require(condition, __LINE__)

// The input read as a recipe; zeros once it runs out.
class Recipe {
 public:
  explicit Recipe(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t Next() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint32_t Below(uint32_t limit) { return Next() % limit; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

constexpr uint8_t kCodes[] = {0x7D, 0x7F, 0x78, 0x7E, 0x6D, 0x7B, 0x60, 0x61, 0x62};

test::ShapeRecord ImageOf(Recipe& recipe) {
  test::ShapeRecord record;
  record.code = kCodes[recipe.Below(sizeof kCodes)];
  record.width = static_cast<uint16_t>(1 + recipe.Below(12));
  record.height = static_cast<uint16_t>(1 + recipe.Below(12));
  record.mipmaps = static_cast<uint8_t>(recipe.Below(4));
  const bool padded = recipe.Below(2) == 1;
  const uint64_t size = shapes::ImageAndMipmapBytes(record.code, record.width, record.height, record.mipmaps,
                                                    padded ? shapes::MipmapLayout::kPadded : shapes::MipmapLayout::kPacked);
  for (uint64_t i = 0; i < size; ++i) record.data += static_cast<char>(record.code == 0x7B ? recipe.Below(4) : recipe.Next());
  if (recipe.Below(3) == 0) record.padding = std::string(recipe.Below(20), '\0');
  record.compress = recipe.Below(3) == 0;
  return record;
}

std::vector<test::ShapeEntry> EntriesOf(Recipe& recipe) {
  std::vector<test::ShapeEntry> entries;
  const size_t count = 1 + recipe.Below(6);
  for (size_t i = 0; i < count; ++i) {
    test::ShapeEntry entry;
    entry.name = std::string("e") + static_cast<char>('0' + i) + "  ";
    entry.chain.push_back(ImageOf(recipe));
    if (entry.chain[0].code == 0x7B || recipe.Below(4) == 0) {
      // A palette of its own for indexed pictures (others keep it as an
      // attachment they do not use), or a short attachment.
      if (recipe.Below(2) == 0) {
        test::ShapeRecord palette = test::ImageRecord(0x2A, 4, 1, test::ColourTable(4, recipe.Next()));
        palette.compress = recipe.Below(4) == 0;
        entry.chain.push_back(palette);
      } else {
        entry.chain.push_back(test::ShortRecord(0x70, std::string(4 + recipe.Below(8), 'n')));
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

test::ShapeLayout LayoutOf(Recipe& recipe, size_t count) {
  test::ShapeLayout layout;
  for (size_t i = 0; i < count; ++i) layout.order.push_back(i);
  for (size_t i = count; i > 1; --i) std::swap(layout.order[i - 1], layout.order[recipe.Below(static_cast<uint32_t>(i))]);
  layout.next_on_last = recipe.Below(2) == 1;
  if (!layout.next_on_last && recipe.Below(2) == 1) layout.trailing = "TRAILING";
  if (recipe.Below(2) == 1) layout.after_directory = test::BuyErtsPadding(count);
  return layout;
}

uint32_t Offset(const Bytes& bytes, size_t entry) {
  const size_t at = shapes::kFileHeaderSize + entry * shapes::kDirectoryEntrySize + 4;
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24;
}

// Entries made to share another's chain, or a record made to reach over
// the chain after it.
void Tangle(Recipe& recipe, Bytes& bytes, size_t count) {
  const uint32_t kind = recipe.Below(4);
  if (count < 2 || kind < 2) return;
  const size_t a = recipe.Below(static_cast<uint32_t>(count));
  const size_t b = recipe.Below(static_cast<uint32_t>(count));
  if (a == b) return;
  if (kind == 2) {
    const uint32_t offset = Offset(bytes, b);
    for (size_t i = 0; i < 4; ++i) bytes[shapes::kFileHeaderSize + a * shapes::kDirectoryEntrySize + 4 + i] = static_cast<uint8_t>(offset >> (8 * i));
    return;
  }
  const shapes::ReadResult read = shapes::ReadShapeFile(bytes);
  if (read.status != shapes::ReadStatus::kOk) return;
  const shapes::Record& first = read.file.entries[a].first();
  const shapes::Entry& over = read.file.entries[b];
  if (over.offset <= first.bytes.offset || read.file.entries[a].chain.size() != 1) return;
  const size_t next = over.chain.back().bytes.end() - first.bytes.offset;
  if (next >= (1u << 24)) return;
  for (size_t i = 0; i < 3; ++i) bytes[first.bytes.offset + 1 + i] = static_cast<uint8_t>(next >> (8 * i));
}

shapes::Picture PictureOf(Recipe& recipe) {
  const uint32_t width = 1 + recipe.Below(16);
  const uint32_t height = 1 + recipe.Below(16);
  shapes::Picture picture = shapes::BlankPicture(width, height);
  const uint8_t seed = recipe.Next();
  for (size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = static_cast<uint8_t>(seed * (i + 1) ^ recipe.Next());
  return picture;
}

Bytes RecordBytes(std::span<const uint8_t> bytes, const shapes::Record& record) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(record.bytes.offset),
               bytes.begin() + static_cast<ptrdiff_t>(record.bytes.end()));
}

// A record not rebuilt: its header and data (pixels, colours or stream)
// byte for byte where the new file has it, read in the same layout. Its
// bytes past them may reach further now: zeros after it, or the old bytes
// of a chain that moved away from inside it.
void RequireKept(std::span<const uint8_t> before, const shapes::Record& old_record, std::span<const uint8_t> after,
                 const shapes::Record& new_record) {
  const Bytes old_bytes = RecordBytes(before, old_record);
  const Bytes new_bytes = RecordBytes(after, new_record);
  REQUIRE(new_bytes.size() >= old_bytes.size());
  REQUIRE(new_record.code == old_record.code && new_record.next == old_record.next);
  if (!old_record.header || old_record.data.size == 0) {
    REQUIRE(std::equal(old_bytes.begin(), old_bytes.end(), new_bytes.begin()));
    return;
  }
  REQUIRE(std::equal(old_bytes.begin(), old_bytes.begin() + shapes::kRecordHeaderSize, new_bytes.begin()));
  std::vector<uint8_t> old_scratch;
  std::vector<uint8_t> new_scratch;
  const std::span<const uint8_t> old_data = shapes::RecordData(before, old_record, old_scratch);
  const std::span<const uint8_t> new_data = shapes::RecordData(after, new_record, new_scratch);
  REQUIRE(new_data.size() >= old_data.size() && std::equal(old_data.begin(), old_data.end(), new_data.begin()));
  REQUIRE(new_record.mipmap_layout == old_record.mipmap_layout);
}

bool Exact(uint8_t type) { return type == shapes::kBgra8888 || type == shapes::kBgr888; }

// The format a picture is converted to, if any: one code in four.
std::optional<uint8_t> FormatOf(Recipe& recipe) {
  if (recipe.Below(4) != 0) return std::nullopt;
  return kCodes[recipe.Below(sizeof kCodes)];
}

// Up to two new pictures appended as entries.
std::vector<shapes::AddedPicture> AddedOf(Recipe& recipe) {
  std::vector<shapes::AddedPicture> added(recipe.Below(3));
  for (size_t i = 0; i < added.size(); ++i) {
    added[i].name = {'n', static_cast<uint8_t>('0' + i), ' ', ' '};
    added[i].format = {kCodes[recipe.Below(sizeof kCodes)], recipe.Below(3)};
    added[i].picture = PictureOf(recipe);
  }
  return added;
}

// Where an old record of the chain is in the new one: one place on past
// the image of a record made indexed, whose palette comes next.
size_t NewPlace(const shapes::Entry& old_entry, const shapes::Entry& new_entry, size_t r) {
  const bool inserted = old_entry.first().type() != shapes::kIndexed && new_entry.first().type() == shapes::kIndexed;
  return r + (inserted && r > 0 ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Recipe recipe({data, size});
  const std::vector<test::ShapeEntry> entries = EntriesOf(recipe);
  const std::string built = test::ShapeFileBytes(entries, LayoutOf(recipe, entries.size()));
  Bytes bytes(built.begin(), built.end());
  Tangle(recipe, bytes, entries.size());
  const shapes::ReadResult before = shapes::ReadShapeFile(bytes);
  if (before.status != shapes::ReadStatus::kOk) return 0;
  const shapes::ShapeFile& file = before.file;

  std::vector<shapes::NewPicture> pictures;
  for (size_t i = 0; i < file.entries.size(); ++i) {
    if (recipe.Below(2) == 0) continue;
    if (shapes::DecodeEntryPicture(file, bytes, i).outcome != shapes::PictureOutcome::kDecoded) continue;
    pictures.push_back({i, PictureOf(recipe), FormatOf(recipe)});
  }
  const std::vector<shapes::AddedPicture> added = AddedOf(recipe);
  const size_t count = file.entries.size() + added.size();
  // All at once, or a picture at a time as IMPORT takes them.
  shapes::RebuildResult result;
  if (recipe.Below(2) == 0) {
    result = shapes::RebuildShapeFile(bytes, file, pictures, quorvel::CompressionLevel::kRules, added);
  } else {
    shapes::ShapeRebuild rebuild(bytes, file, quorvel::CompressionLevel::kRules);
    for (const shapes::NewPicture& picture : pictures) REQUIRE(rebuild.Take(picture) == shapes::RebuildStatus::kOk);
    result = rebuild.Finish(added);
  }
  // A chain that cannot move out of another record's way is refused whole.
  if (result.status == shapes::RebuildStatus::kTangled) return 0;
  REQUIRE(result.status == shapes::RebuildStatus::kOk);
  if (result.changed.empty()) {
    REQUIRE(result.bytes.empty());
    return 0;
  }
  REQUIRE(shapes::RebuiltReadsBack(result, count));
  const shapes::ReadResult after = shapes::ReadShapeFile(result.bytes);
  REQUIRE(after.status == shapes::ReadStatus::kOk && after.file.entries.size() == count);

  for (size_t i = 0; i < file.entries.size(); ++i) {
    const shapes::Entry& old_entry = file.entries[i];
    const shapes::Entry& new_entry = after.file.entries[i];
    REQUIRE(new_entry.name == old_entry.name);
    REQUIRE(new_entry.chain.size() == NewPlace(old_entry, new_entry, old_entry.chain.size()));
    const bool changed = std::find(result.changed.begin(), result.changed.end(), i) != result.changed.end();
    for (size_t r = 0; r < old_entry.chain.size(); ++r) {
      // An edit changes the image, and an own palette made anew.
      if (changed && (r == 0 || shapes::IsPaletteType(old_entry.chain[r].type()))) continue;
      RequireKept(bytes, old_entry.chain[r], result.bytes, new_entry.chain[NewPlace(old_entry, new_entry, r)]);
    }
  }
  for (size_t i = 0; i < added.size(); ++i) {
    const shapes::Entry& entry = after.file.entries[file.entries.size() + i];
    const shapes::EntryPicture shown = shapes::DecodeEntryPicture(after.file, result.bytes, file.entries.size() + i);
    REQUIRE(entry.name == added[i].name && entry.first().type() == added[i].format.type);
    REQUIRE(shown.outcome == shapes::PictureOutcome::kDecoded);
    REQUIRE(shown.picture.width == added[i].picture.width && shown.picture.height == added[i].picture.height);
  }
  for (const shapes::NewPicture& picture : pictures) {
    const shapes::EntryPicture shown = shapes::DecodeEntryPicture(after.file, result.bytes, picture.entry_index);
    REQUIRE(shown.outcome == shapes::PictureOutcome::kDecoded);
    REQUIRE(shown.picture.width == picture.picture.width && shown.picture.height == picture.picture.height);
    const uint8_t type = after.file.entries[picture.entry_index].first().type();
    REQUIRE(type == picture.format.value_or(file.entries[picture.entry_index].first().type()));
    if (Exact(type)) REQUIRE(shapes::SamePicture(shown.picture, picture.picture));
  }
  // The same pictures again fit to the bytes now written.
  const shapes::RebuildResult again =
      shapes::RebuildShapeFile(result.bytes, after.file, pictures, quorvel::CompressionLevel::kRules);
  REQUIRE(again.status == shapes::RebuildStatus::kOk && again.changed.empty());
  return 0;
}
