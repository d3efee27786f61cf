/*
 * Assembles package bytes from a plan and takes finished package bytes apart again for checking.
 * Building turns each entry into its stored bytes, adds the DIR record where one is due, lays the
 * data out behind a blank header, and then writes the index from the offsets this gave. The header
 * is patched last, because it needs the index's place and size. Reading back goes the other way,
 * from header to index to entries, and then checks the result for overlaps and, for major 1,
 * against the DIR.
 */
#include "tests/helpers/package_builder.h"

#include <algorithm>

#include "tests/helpers/archive_builder.h"

namespace quorvel::test {
namespace {

// Overwrites four bytes in place, lowest byte first; the string must already reach `at` + 4.
void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t Adler32(std::string_view data) {
  uint32_t a = 1, b = 0;
  for (const char c : data) {
    // Both sums are reduced at every byte, so neither can overflow 32 bits. The single byte 97
    // gives a = 98 and b = 98, hence 0x00620062; empty data give 1.
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Deflate's stored blocks (at most 65535 bytes each) inside the zlib frame.
std::string StoredZlib(std::string_view data) {
  std::string out = "\x78\x01";
  size_t at = 0;
  // The body runs once even for empty data, since the stream needs a block marked as last. 70000
  // bytes make two blocks: 65535 bytes with flag 0, then 4465 (0x1171) with flag 1, whose length
  // and complement are stored as 71 11 8E EE.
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
  // The checksum covers the uncompressed data and is big-endian, unlike the block lengths above.
  out += Big32(Adler32(data));
  return out;
}

// An entry with the bytes that go into the file. The offset stays 0 until BuildPackage lays out
// the data, so the index can only be made after that.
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

std::string FieldIndex(const PackagePlan& plan, const std::vector<Placed>& placed) {
  // The order of these eight words is the meaning of the bits in `index_type`: bit 0 is the type,
  // bit 7 the compression word. The stored size carries its top bit as a flag, which the reader
  // masks off.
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
  std::string index = Little32(plan.index_type);
  if (placed.empty()) return index;
  const std::vector<uint32_t> first = fields(placed.front());
  // A field whose bit is set is written once here, with the first entry's value, and left out of
  // every record below. With `index_type` 4 and two entries the index takes 4 + 4 + 2 * 28 = 64
  // bytes.
  for (int f = 0; f < 8; ++f) {
    if ((plan.index_type >> f) & 1) index += Little32(first[f]);
  }
  for (const Placed& p : placed) {
    const std::vector<uint32_t> values = fields(p);
    for (int f = 0; f < 8; ++f) {
      if (!((plan.index_type >> f) & 1)) index += Little32(values[f]);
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
      // The prefix counts its own four bytes, so it equals the size of the whole stored entry.
      return Little32(static_cast<uint32_t>(stream.size() + 4)) + stream;
    }
    case Stored::kRefPack: return LiteralStream(entry.data);
    case Stored::kZlib: return StoredZlib(entry.data);
  }
  return entry.data;
}

std::string BuildPackage(const PackagePlan& plan) {
  const bool records24 = plan.major == 1 && plan.index_minor == 2;
  std::vector<Placed> placed;
  for (const PackageEntry& entry : plan.entries) placed.push_back({entry, StoredBytes(entry), 0});
  if (plan.major == 1) {
    std::string dir;
    for (const PackageEntry& entry : plan.entries) {
      // Only prefixed streams are listed, in plan order. ReadBackPackage compares the DIR with the
      // entries in index order, so the two orders must agree.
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
      // The DIR joins the list before offsets are given out, so its place here decides both where
      // its data lie and where its index record stands.
      if (plan.dir_first) {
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
  if (plan.major == 1) {
    for (const Placed& p : placed) {
      index += Little32(p.entry.type) + Little32(p.entry.group) + Little32(p.entry.instance);
      if (records24) index += Little32(p.entry.resource);
      index += Little32(p.offset) + Little32(static_cast<uint32_t>(p.bytes.size()));
    }
  } else {
    index = FieldIndex(plan, placed);
  }
  // The bytes after the index are not counted in the index size written to the header.
  file += index + plan.after_index;

  file.replace(0, 4, "DBPF");
  Put32(file, 4, plan.major);
  Put32(file, 8, plan.minor);
  // The count includes the DIR record when there is one.
  Put32(file, 36, static_cast<uint32_t>(placed.size()));
  Put32(file, 44, static_cast<uint32_t>(index.size()));
  if (plan.major == 1) {
    Put32(file, 24, 1000000000);  // created
    Put32(file, 28, 1000000001);  // modified
    Put32(file, 32, 7);
    Put32(file, 40, index_offset);
    Put32(file, 60, plan.index_minor);
  } else {
    Put32(file, 60, 3);
    Put32(file, 64, index_offset);
  }
  for (const size_t at : {16, 20, 68, 92}) Put32(file, at, plan.junk);
  return file;
}

namespace {

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // The cast to an unsigned byte comes first, because a signed char such as FB would otherwise
  // spread ones over the higher bytes.
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

}  // namespace

// Structural failures return at once with whatever was read so far. The later checks carry on, and
// the last one to fail leaves its text in `problem`.
ReadBack ReadBackPackage(const std::string& bytes) {
  ReadBack back;
  if (bytes.size() < 96 || bytes.compare(0, 4, "DBPF") != 0) {
    back.problem = "no header";
    return back;
  }
  for (size_t w = 0; w < 24; ++w) back.words[w] = Get32(bytes, 4 * w);
  const uint32_t major = back.words[1];
  const uint32_t count = back.words[9];
  const uint32_t index_at = major == 1 ? back.words[10] : back.words[16];
  const uint32_t index_size = back.words[11];
  // Added in 64 bits, as 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass.
  if (uint64_t{index_at} + index_size > bytes.size()) {
    back.problem = "index outside the file";
    return back;
  }
  const std::string index = bytes.substr(index_at, index_size);
  const bool records24 = major == 1 && back.words[15] == 2;
  size_t at = 0;
  // Past the end this yields 0 but still advances, so an index too short for its records shows up
  // as a size mismatch after the loop.
  const auto next = [&] {
    const uint32_t value = at + 4 <= index.size() ? Get32(index, at) : 0;
    at += 4;
    return value;
  };
  uint32_t index_type = 0;
  uint32_t constant[8] = {};
  if (major != 1 && count > 0) {
    index_type = back.index_type = next();
    for (int f = 0; f < 8; ++f) {
      if ((index_type >> f) & 1) constant[f] = next();
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    ReadBackEntry entry;
    uint32_t size = 0;
    if (major == 1) {
      entry.type = next();
      entry.group = next();
      entry.instance = next();
      if (records24) entry.resource = next();
      entry.offset = next();
      size = next();
    } else {
      uint32_t field[8];
      for (int f = 0; f < 8; ++f) field[f] = (index_type >> f) & 1 ? constant[f] : next();
      entry.type = field[0];
      entry.group = field[1];
      entry.instance_high = field[2];
      entry.instance = field[3];
      entry.offset = field[4];
      entry.size_field = field[5];
      size = field[5] & 0x7FFFFFFF;
      entry.memory_size = field[6];
      entry.compression_word = field[7];
    }
    // Data must lie between the header and the index; an empty entry may also have an offset below
    // 96.
    if (uint64_t{entry.offset} + size > index_at || (size > 0 && entry.offset < 96)) {
      back.problem = "entry " + std::to_string(i) + " outside the data";
      return back;
    }
    entry.stored = bytes.substr(entry.offset, size);
    back.entries.push_back(entry);
  }
  if (at != index.size()) {
    back.problem = "index size " + std::to_string(index.size()) + ", records " + std::to_string(at);
    return back;
  }
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (const ReadBackEntry& entry : back.entries) {
    if (!entry.stored.empty()) spans.push_back({entry.offset, entry.offset + static_cast<uint32_t>(entry.stored.size())});
  }
  std::sort(spans.begin(), spans.end());
  // Sorted by start, any overlap shows between some pair of neighbours, so comparing adjacent
  // spans is enough. Spans that merely touch are accepted.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) back.problem = "entries overlap";
  }
  if (major != 1) return back;
  // The DIR: exactly the entries whose stored bytes are a prefixed stream.
  std::string listed, compressed;
  for (const ReadBackEntry& entry : back.entries) {
    const std::string key = Little32(entry.type) + Little32(entry.group) + Little32(entry.instance) +
                            (records24 ? Little32(entry.resource) : "");
    if (entry.type == kDirKey[0]) {
      ++back.dirs;
      const size_t record = records24 ? 20 : 16;
      for (size_t r = 0; r + record <= entry.stored.size(); r += record) {
        back.dir.push_back({entry.stored.substr(r, record - 4), Get32(entry.stored, r + record - 4)});
        listed += entry.stored.substr(r, record);
      }
      continue;
    }
    const std::string& s = entry.stored;
    // Nine bytes hold the prefix (4), the signature (2) and the decoded length (3), so the reads
    // below stay inside the entry.
    if (s.size() >= 9 && static_cast<uint8_t>(s[4]) == 0x10 && static_cast<uint8_t>(s[5]) == 0xFB) {
      if (Get32(s, 0) != s.size()) back.problem = "prefix is not the stored size";
      // The stream stores its length high byte first: 00 01 2C is 300. It is turned into a
      // little-endian word below to match the DIR's records.
      const uint32_t length = (uint32_t{static_cast<uint8_t>(s[6])} << 16) |
                              (uint32_t{static_cast<uint8_t>(s[7])} << 8) | static_cast<uint8_t>(s[8]);
      compressed += key + Little32(length);
    }
  }
  if (listed != compressed) back.problem = "the DIR does not list exactly the compressed entries";
  return back;
}

PackagePlan Plan(uint32_t major, uint32_t minor, uint32_t index_minor, uint32_t index_type,
                 std::vector<PackageEntry> entries) {
  PackagePlan plan;
  plan.major = major;
  plan.minor = minor;
  plan.index_minor = index_minor;
  plan.index_type = index_type;
  plan.entries = std::move(entries);
  return plan;
}

}  // namespace quorvel::test
