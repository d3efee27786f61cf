#include "tests/helpers/shape_builder.h"

#include <random>

#include "tests/helpers/archive_builder.h"

namespace quorvel::test {
namespace {

std::string Little24(uint32_t value) { return Little32(value).substr(0, 3); }

uint32_t Bits(uint8_t value, int kept) { return value >> (8 - kept); }

std::string RecordBytes(const ShapeRecord& record, bool has_next) {
  const std::string data = record.compress ? LiteralStream(record.data) : record.data;
  const uint8_t code = static_cast<uint8_t>(record.code | (record.compress ? 0x80 : 0));
  std::string body;
  if (!record.short_header) {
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

std::string Little16(uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}

std::string Little32(uint32_t value) { return Little16(value & 0xFFFF) + Little16(value >> 16); }

std::string ShapeFileBytes(const std::vector<ShapeEntry>& entries, const ShapeLayout& layout) {
  std::vector<size_t> order = layout.order;
  if (order.empty()) {
    for (size_t i = 0; i < entries.size(); ++i) order.push_back(i);
  }
  std::vector<uint32_t> offsets(entries.size());
  std::string records;
  const size_t start = 16 + 8 * entries.size() + layout.after_directory.size();
  for (const size_t i : order) {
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

std::string BuyErtsPadding(size_t entry_count) {
  const size_t end = 16 + 8 * entry_count;
  std::string padding = "Buy ERTS";
  while ((end + padding.size()) % 16 != 0) padding += '\0';
  return padding;
}

std::string EncodePixels(uint8_t code, const std::vector<Rgba>& pixels) {
  std::string out;
  for (const Rgba& p : pixels) {
    const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
    switch (code) {
      case 0x7B: out += static_cast<char>(r); break;
      case 0x7D: out += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), static_cast<char>(a)}; break;
      case 0x7F: out += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)}; break;
      case 0x78: out += Little16(Bits(r, 5) << 11 | Bits(g, 6) << 5 | Bits(b, 5)); break;
      case 0x7E: out += Little16((a >= 128 ? 0x8000 : 0) | Bits(r, 5) << 10 | Bits(g, 5) << 5 | Bits(b, 5)); break;
      case 0x6D: out += Little16(Bits(a, 4) << 12 | Bits(r, 4) << 8 | Bits(g, 4) << 4 | Bits(b, 4)); break;
      default: break;
    }
  }
  return out;
}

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

}  // namespace quorvel::test
