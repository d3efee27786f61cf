/*
 * Builds shape files and, beside them, the pictures a reader must get from them. Tables of 8-bit
 * colours are packed by the encoders into records, records are joined into chains, and the chains
 * are laid out behind a directory of absolute offsets. The expected pixels come from the same
 * tables by a separate path, which narrows and widens each channel without touching the packed
 * bytes. The large fixture joins both paths, so its entries and expected pictures must be added in
 * the same order.
 */
#include "tests/helpers/shape_builder.h"

#include <cctype>
#include <random>

#include "tests/helpers/archive_builder.h"

namespace quorvel::test {
namespace {

std::string Little24(uint32_t value) { return Little32(value).substr(0, 3); }

// Moves the top bits of a channel down to bit 0: 200 with 5 bits kept gives 25.
uint32_t Bits(uint8_t value, int kept) { return value >> (8 - kept); }

// The 24-bit link after the code is the distance from this record's start to the next one's,
// counting the code and link bytes and the padding; 0 ends the chain. A full header with 16 bytes
// of data and no padding gives 4 + 12 + 16 = 32. Only the data are compressed, while the header
// fields and padding stay plain.
std::string RecordBytes(const ShapeRecord& record, bool has_next) {
  const std::string data = record.compress ? LiteralStream(record.data) : record.data;
  const uint8_t code = static_cast<uint8_t>(record.code | (record.compress ? 0x80 : 0));
  std::string body;
  if (!record.short_header) {
    // The last two words hold a 12-bit position with four more bits above it: position 5 with
    // flags 1 gives 0x1005. A position of 4096 or more would run into those upper bits.
    body = Little16(record.width) + Little16(record.height) +
           Little16(static_cast<uint16_t>(record.centre_x)) +
           Little16(static_cast<uint16_t>(record.centre_y)) +
           Little16(record.position_x | record.flags << 12) +
           Little16(record.position_y | record.mipmaps << 12);
  }
  body += data + record.padding;
  const uint32_t length = static_cast<uint32_t>(4 + body.size());
  return std::string(1, static_cast<char>(code)) + Little24(has_next ? length : 0) + body;
}

}  // namespace

// Bits above the sixteenth are dropped without notice. The braces build a string of exactly two
// characters, so zero bytes are kept.
std::string Little16(uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}

std::string Little32(uint32_t value) { return Little16(value & 0xFFFF) + Little16(value >> 16); }

// The header takes 16 bytes and each directory entry 8, so two entries without padding put the
// first record at 32. This holds only if the id and every name are exactly four bytes long. A
// given order must list each entry once, since one left out would keep offset 0 and have no
// records.
std::string ShapeFileBytes(const std::vector<ShapeEntry>& entries, const ShapeLayout& layout) {
  std::vector<size_t> order = layout.order;
  if (order.empty()) {
    for (size_t i = 0; i < entries.size(); ++i) order.push_back(i);
  }
  std::vector<uint32_t> offsets(entries.size());
  std::string records;
  const size_t start = 16 + 8 * entries.size() + layout.after_directory.size();
  for (const size_t i : order) {
    // Stored under the entry's own index, so the directory keeps the entries' order however the
    // chains are placed.
    offsets[i] = static_cast<uint32_t>(start + records.size());
    const std::vector<ShapeRecord>& chain = entries[i].chain;
    for (size_t r = 0; r < chain.size(); ++r) {
      records += RecordBytes(chain[r], r + 1 < chain.size() || layout.next_on_last);
    }
  }
  std::string directory;
  for (size_t i = 0; i < entries.size(); ++i) directory += entries[i].name + Little32(offsets[i]);
  const size_t total = start + records.size() + layout.trailing.size();
  return "SHPI" + Little32(static_cast<uint32_t>(total)) + Little32(static_cast<uint32_t>(entries.size())) +
         layout.id + directory + layout.after_directory + records + layout.trailing;
}

// A directory ends on a multiple of 8, so either no zeros or eight follow the text: 9 entries end
// at 88 and the text reaches 96, while 10 end at 96, the text reaches 104 and zeros fill up to
// 112.
std::string BuyErtsPadding(size_t entry_count) {
  const size_t end = 16 + 8 * entry_count;
  std::string padding = "Buy ERTS";
  while ((end + padding.size()) % 16 != 0) padding += '\0';
  return padding;
}

// An unlisted code adds no bytes, so its record would come out with empty data.
std::string EncodePixels(uint8_t code, const std::vector<Rgba>& pixels) {
  std::string out;
  for (const Rgba& p : pixels) {
    const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
    switch (code) {
      case 0x7B: out += static_cast<char>(r); break;
      case 0x7D: out += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), static_cast<char>(a)}; break;
      case 0x7F: out += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)}; break;
      // Yellow (255, 255, 0) packs to 31 << 11 | 63 << 5 = 0xFFE0, stored as E0 FF.
      case 0x78: out += Little16(Bits(r, 5) << 11 | Bits(g, 6) << 5 | Bits(b, 5)); break;
      case 0x7E: out += Little16((a >= 128 ? 0x8000 : 0) | Bits(r, 5) << 10 | Bits(g, 5) << 5 | Bits(b, 5)); break;
      case 0x6D: out += Little16(Bits(a, 4) << 12 | Bits(r, 4) << 8 | Bits(g, 4) << 4 | Bits(b, 4)); break;
      default: break;
    }
  }
  return out;
}

// The two three-byte codes store red first, unlike the blue-first pixels of 7F. The other three
// share the packing of pixel codes 7D, 7E and 78 and go through that encoder one colour at a time.
std::string EncodePalette(uint8_t code, const std::vector<Rgba>& colours) {
  std::string out;
  for (const Rgba& c : colours) {
    switch (code) {
      case 0x24: out += {static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2])}; break;
      case 0x22:
        out += {static_cast<char>(c[0] >> 2), static_cast<char>(c[1] >> 2), static_cast<char>(c[2] >> 2)};
        break;
      case 0x2A: out += EncodePixels(0x7D, {c}); break;
      case 0x2D: out += EncodePixels(0x7E, {c}); break;
      case 0x29: out += EncodePixels(0x78, {c}); break;
      default: break;
    }
  }
  return out;
}

// Takes the original colour, not packed bits, and must drop the same low bits as the encoders. A
// channel of 200 comes back as 206 from 5 bits (25 << 3 | 25 >> 2), 203 from 6 and 204 from 4.
Rgba Widened(uint8_t code, const Rgba& c) {
  const auto w5 = [](uint8_t v) { const uint32_t k = v >> 3; return static_cast<uint8_t>(k << 3 | k >> 2); };
  const auto w6 = [](uint8_t v) { const uint32_t k = v >> 2; return static_cast<uint8_t>(k << 2 | k >> 4); };
  const auto w4 = [](uint8_t v) { return static_cast<uint8_t>((v >> 4) * 17); };
  switch (code) {
    case 0x7D:
    case 0x2A: return c;
    case 0x7F:
    case 0x24: return {c[0], c[1], c[2], 255};
    case 0x78:
    case 0x29: return {w5(c[0]), w6(c[1]), w5(c[2]), 255};
    case 0x7E:
    case 0x2D: return {w5(c[0]), w5(c[1]), w5(c[2]), static_cast<uint8_t>(c[3] >= 128 ? 255 : 0)};
    case 0x6D: return {w4(c[0]), w4(c[1]), w4(c[2]), w4(c[3])};
    case 0x22: return {w6(c[0]), w6(c[1]), w6(c[2]), 255};
    default: return c;
  }
}

// The caller keeps the number of pixels equal to width times height, as the data length follows
// from the pixels alone.
ShapeRecord ImageRecord(uint8_t code, uint16_t width, uint16_t height, const std::vector<Rgba>& pixels) {
  ShapeRecord record;
  record.code = code;
  record.width = width;
  record.height = height;
  const bool palette = code == 0x24 || code == 0x22 || code == 0x2A || code == 0x2D || code == 0x29;
  record.data = palette ? EncodePalette(code, pixels) : EncodePixels(code, pixels);
  return record;
}

std::vector<Rgba> ColourTable(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Rgba> table(count);
  for (Rgba& c : table) {
    const uint32_t v = random();
    c = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
         static_cast<uint8_t>(v >> 24)};
  }
  return table;
}

namespace {

std::vector<Rgba> WidenedTable(uint8_t code, const std::vector<Rgba>& table) {
  std::vector<Rgba> out;
  for (const Rgba& c : table) out.push_back(Widened(code, c));
  return out;
}

// The index goes into red, the one channel the 7B encoder reads.
std::vector<Rgba> Indices(std::initializer_list<uint8_t> values) {
  std::vector<Rgba> out;
  for (const uint8_t v : values) out.push_back({v, 0, 0, 0});
  return out;
}

// Colour endpoints yellow (FFE0) and 003F (green 1 widens to 4), each row
// of indices 0 1 2 3; and the colours they make by the rules.
const std::string kColourBlock = Little16(0xFFE0) + Little16(0x003F) + "\xE4\xE4\xE4\xE4";
// The last two colours are one-third blends, rounded down: green is (2 * 255 + 4) / 3 = 171, then
// (255 + 2 * 4) / 3 = 87. The first endpoint is the larger number, which in DXT1 selects four
// opaque colours.
const Rgba kFour[] = {{255, 255, 0, 255}, {0, 4, 255, 255}, {170, 171, 85, 255}, {85, 87, 170, 255}};

}  // namespace

ShapeFixture EveryCodeFixture() {
  ShapeFixture fixture;
  std::vector<ShapeEntry> entries;
  // Adds an entry and its expected picture together, both without a name. It returns an index, as
  // a reference into the entries would not survive their growth.
  const auto picture = [&](uint8_t code, uint16_t w, uint16_t h, uint32_t seed, int channels) {
    const std::vector<Rgba> table = ColourTable(size_t{w} * h, seed);
    const size_t index = entries.size();
    entries.push_back({"", {ImageRecord(code, w, h, table)}});
    fixture.pictures.push_back({"", w, h, channels, WidenedTable(code, table)});
    return index;
  };
  const std::vector<Rgba> colours = ColourTable(4, 40);

  entries.push_back({"!pal", {ImageRecord(0x24, 4, 1, colours)}});
  // Indices beyond the palette's four colours are transparent black.
  entries.push_back({"ind0", {ImageRecord(0x7B, 3, 2, Indices({0, 1, 2, 3, 4, 255}))}});
  std::vector<Rgba> ind0 = WidenedTable(0x24, colours);
  ind0.push_back({0, 0, 0, 0});
  ind0.push_back({0, 0, 0, 0});
  fixture.pictures.push_back({"", 3, 2, 4, ind0});
  const uint8_t attached[] = {0x2A, 0x22, 0x2D, 0x29};
  for (const uint8_t code : attached) {
    const std::vector<Rgba> own = ColourTable(4, code);
    std::string name = "ind";
    // Two entries already stand before the first of these, so the names run from ind1 to ind4.
    name += static_cast<char>('0' + entries.size() - 1);
    // The indices run backwards, so the expected pixels are the palette in reverse and differ from
    // a plain copy of it.
    ShapeEntry entry{name, {ImageRecord(0x7B, 2, 2, Indices({3, 2, 1, 0})), ImageRecord(code, 4, 1, own)}};
    if (code == 0x2A) entry.chain.push_back(ShortRecord(0x70, std::string("name\0\0\0\0", 8)));
    entries.push_back(entry);
    const std::vector<Rgba> w = WidenedTable(code, own);
    const bool alpha = code == 0x2A || code == 0x2D;
    fixture.pictures.push_back({"", 2, 2, alpha ? 4 : 3, {w[3], w[2], w[1], w[0]}});
  }
  entries[picture(0x7D, 5, 3, 1, 4)].name = "8888";
  entries.back().chain[0].compress = true;
  entries[picture(0x7F, 3, 3, 2, 3)].name = "888 ";
  {
    const size_t i = picture(0x78, 4, 4, 3, 3);
    entries[i].name = "565\x01";
    ShapeRecord& r = entries[i].chain[0];
    r.mipmaps = 2;  // levels of 8 and 2 bytes, each padded to 16
    r.data += std::string(16, '\x11') + std::string(16, '\x22');
  }
  entries[picture(0x7E, 3, 2, 4, 4)].name = "1555";
  {
    const size_t i = picture(0x6D, 2, 3, 5, 4);
    entries[i].name = "4444";
    entries[i].chain[0].centre_x = -12;
    entries[i].chain.push_back(ShortRecord(0x6F, "a text attachment\0\0\0"));
  }
  // Block formats: one 4 x 4 block each.
  {
    ShapeRecord r;
    r.code = 0x60;
    r.width = r.height = 4;
    r.data = kColourBlock;
    entries.push_back({"dxt1", {r}});
    std::vector<Rgba> px;
    for (int i = 0; i < 16; ++i) px.push_back(kFour[i % 4]);
    fixture.pictures.push_back({"", 4, 4, 4, px});
    r.code = 0x61;
    r.data = "\x10\x32\x54\x76\x98\xBA\xDC\xFE" + kColourBlock;  // pixel i has alpha i
    entries.push_back({"dxt3", {r}});
    // The low half of each alpha byte belongs to the earlier pixel: 0x10 gives pixel 0 the value 0
    // and pixel 1 the value 1, widened to 0 and 17.
    for (int i = 0; i < 16; ++i) px[i][3] = static_cast<uint8_t>(i * 17);
    fixture.pictures.push_back({"", 4, 4, 4, px});
    r.code = 0x62;
    r.data = std::string("\xFF\x00", 2) + std::string(6, '\0') + kColourBlock;  // every pixel value 0: 255
    entries.push_back({"dxt5", {r}});
    for (int i = 0; i < 16; ++i) px[i][3] = 255;
    fixture.pictures.push_back({"", 4, 4, 4, px});
  }
  // This name and the next differ only in case; the entry number keeps their files apart, as
  // 014-img0.png and 015-IMG0.png.
  entries.push_back({"img0", {ImageRecord(0x7D, 1, 1, {{1, 2, 3, 4}})}});
  fixture.pictures.push_back({"", 1, 1, 4, {{1, 2, 3, 4}}});
  entries.push_back({"IMG0", {ImageRecord(0x7D, 1, 1, {{5, 6, 7, 8}})}});
  fixture.pictures.push_back({"", 1, 1, 4, {{5, 6, 7, 8}}});
  {
    ShapeRecord r;
    r.code = 0x79;  // 4-bit, out of scope: kept, skipped
    r.width = r.height = 2;
    r.data = "\x12\x34";
    entries.push_back({"4bit", {r}});
  }

  // Names of the pictures, in directory order (the palette exports none).
  size_t next = 0;
  // Entry 7, named "888 ", becomes 007-888_.png. The picture counter moves on only for entries
  // that export, so a picture added out of order would get another entry's name.
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string stem = std::to_string(i + 1000).substr(1) + '-';  // three digits
    for (const char c : entries[i].name) {
      const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '!' || c == '-';
      stem += kept ? c : '_';
    }
    if (entries[i].chain[0].code == 0x24) continue;
    if (entries[i].chain[0].code == 0x79) {
      fixture.skipped.push_back(stem);
      continue;
    }
    fixture.pictures[next++].file = stem + ".png";
  }
  ShapeLayout layout;
  layout.id = "G354";
  layout.after_directory = BuyErtsPadding(entries.size());
  // Testing before the decrement lets the unsigned index stop at 0. The global palette, entry 0,
  // thus lies behind the images that use it.
  for (size_t i = entries.size(); i-- > 0;) layout.order.push_back(i);
  fixture.bytes = ShapeFileBytes(entries, layout);
  return fixture;
}

std::string TwoPictureShapeFile(uint32_t seed) {
  return ShapeFileBytes({{"one0", {ImageRecord(0x7D, 2, 2, ColourTable(4, seed))}},
                         {"two0", {ImageRecord(0x7D, 3, 1, ColourTable(3, seed + 1))}}});
}

// Sizes and positions stay zero, as a short record never writes them.
ShapeRecord ShortRecord(uint8_t code, std::string data) {
  ShapeRecord record;
  record.code = code;
  record.short_header = true;
  record.data = std::move(data);
  return record;
}

}  // namespace quorvel::test
