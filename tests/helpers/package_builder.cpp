#include "tests/helpers/package_builder.h"

#include <algorithm>

#include "tests/helpers/archive_builder.h"

namespace quorvel::test {
namespace {

void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t Adler32(std::string_view data) {
  uint32_t a = 1, b = 0;
  for (const char c : data) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Deflate's stored blocks (at most 65535 bytes each) inside the zlib frame.
std::string StoredZlib(std::string_view data) {
  std::string out = "\x78\x01";
  size_t at = 0;
  do {
    const size_t length = std::min<size_t>(65535, data.size() - at);
    const bool last = at + length == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    out += data.substr(at, length);
    at += length;
  } while (at < data.size());
  out += Big32(Adler32(data));
  return out;
}

struct Placed {
  PackageEntry entry;
  std::string bytes;
  uint32_t offset = 0;
};

uint16_t CompressionId(Stored stored) {
  switch (stored) {
    case Stored::kRefPack: return 0xFFFF;
    case Stored::kZlib: return 0x5A42;
    default: return 0;
  }
}

std::string FieldIndex(const PackageSpec& spec, const std::vector<Placed>& placed) {
  const auto fields = [](const Placed& p) {
    return std::vector<uint32_t>{p.entry.type,
                                 p.entry.group,
                                 p.entry.instance_high,
                                 p.entry.instance,
                                 p.offset,
                                 static_cast<uint32_t>(p.bytes.size()) | 0x80000000u,
                                 static_cast<uint32_t>(p.entry.data.size()),
                                 0x10000u | CompressionId(p.entry.stored)};
  };
  std::string index = Little32(spec.index_type);
  if (placed.empty()) return index;
  const std::vector<uint32_t> first = fields(placed.front());
  for (int f = 0; f < 8; ++f) {
    if ((spec.index_type >> f) & 1) index += Little32(first[f]);
  }
  for (const Placed& p : placed) {
    const std::vector<uint32_t> values = fields(p);
    for (int f = 0; f < 8; ++f) {
      if (!((spec.index_type >> f) & 1)) index += Little32(values[f]);
    }
  }
  return index;
}

}  // namespace

std::string StoredBytes(const PackageEntry& entry) {
  switch (entry.stored) {
    case Stored::kPlain: return entry.data;
    case Stored::kQfs: {
      const std::string stream = LiteralStream(entry.data);
      return Little32(static_cast<uint32_t>(stream.size() + 4)) + stream;
    }
    case Stored::kRefPack: return LiteralStream(entry.data);
    case Stored::kZlib: return StoredZlib(entry.data);
  }
  return entry.data;
}

std::string BuildPackage(const PackageSpec& spec) {
  const bool records24 = spec.major == 1 && spec.index_minor == 2;
  std::vector<Placed> placed;
  for (const PackageEntry& entry : spec.entries) placed.push_back({entry, StoredBytes(entry), 0});
  if (spec.major == 1) {
    std::string dir;
    for (const PackageEntry& entry : spec.entries) {
      if (entry.stored != Stored::kQfs) continue;
      dir += Little32(entry.type) + Little32(entry.group) + Little32(entry.instance);
      if (records24) dir += Little32(entry.resource);
      dir += Little32(static_cast<uint32_t>(entry.data.size()));
    }
    if (!dir.empty()) {
      Placed record;
      record.entry.type = kDirKey[0];
      record.entry.group = kDirKey[1];
      record.entry.instance = kDirKey[2];
      record.entry.data = dir;
      record.bytes = dir;
      if (spec.dir_first) {
        placed.insert(placed.begin(), record);
      } else {
        placed.push_back(record);
      }
    }
  }
  std::string file(96, '\0');
  for (Placed& p : placed) {
    p.offset = static_cast<uint32_t>(file.size());
    file += p.bytes;
  }
  const auto index_offset = static_cast<uint32_t>(file.size());
  std::string index;
  if (spec.major == 1) {
    for (const Placed& p : placed) {
      index += Little32(p.entry.type) + Little32(p.entry.group) + Little32(p.entry.instance);
      if (records24) index += Little32(p.entry.resource);
      index += Little32(p.offset) + Little32(static_cast<uint32_t>(p.bytes.size()));
    }
  } else {
    index = FieldIndex(spec, placed);
  }
  file += index + spec.after_index;

  file.replace(0, 4, "DBPF");
  Put32(file, 4, spec.major);
  Put32(file, 8, spec.minor);
  Put32(file, 36, static_cast<uint32_t>(placed.size()));
  Put32(file, 44, static_cast<uint32_t>(index.size()));
  if (spec.major == 1) {
    Put32(file, 24, 1000000000);  // created
    Put32(file, 28, 1000000001);  // modified
    Put32(file, 32, 7);
    Put32(file, 40, index_offset);
    Put32(file, 60, spec.index_minor);
  } else {
    Put32(file, 60, 3);
    Put32(file, 64, index_offset);
  }
  for (const size_t at : {16, 20, 68, 92}) Put32(file, at, spec.junk);
  return file;
}

}  // namespace quorvel::test
