/*
 * Turns the bytes of a key-named package into a Package with its entries, and turns entries back
 * into stored bytes, a DIR body, an index and a header. Reading goes in steps over one Package:
 * ParseHeader fixes the form and the index's place, ParseIndex fills and checks the entries, and
 * for major 1 the DIR's records then mark which entries are compressed; ParsePackage runs the
 * whole chain on bytes in memory. Each step relies on the checks of the one before it, so the
 * order must hold. DecodeEntry needs the final compression and decoded size. When writing,
 * EncodeIndex needs final offsets and sizes, and EncodeHeader needs the finished index's size.
 */
#include "archive/dbpf.h"

#include <bit>
#include <cstring>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/zlib_stream.h"
#include "support/byte_order.h"

namespace quorvel::dbpf {
namespace {

// Header words.
constexpr size_t kMajorAt = 4;
constexpr size_t kMinorAt = 8;
constexpr size_t kModifiedAt = 28;
constexpr size_t kIndexMajorAt = 32;
constexpr size_t kCountAt = 36;
constexpr size_t kIndexOffsetAt = 40;  // major 1
constexpr size_t kIndexSizeAt = 44;
constexpr size_t kHoleCountAt = 48;
constexpr size_t kHoleOffsetAt = 52;
constexpr size_t kHoleSizeAt = 56;
constexpr size_t kIndexMinorAt = 60;
constexpr size_t kFieldIndexOffsetAt = 64;  // major 2 and 3

// The eight fields of a 2.x record, by their bit in the index type.
enum Field : uint32_t { kType, kGroup, kInstanceHigh, kInstanceLow, kOffset, kSize, kMemory, kWord };
constexpr uint32_t kFieldCount = 8;
// The fields a writer stores once: type, group and instance high.
constexpr uint32_t kWritableConstants = 0x7;
// Bit 31 of a 2.x size field. It is split off on reading, so that stored_size is a plain byte
// count, and ORed back in by EncodeIndex.
constexpr uint32_t kSizeFlag = 0x80000000u;

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// No bounds check here: at + 4 must not exceed the span's size. The callers see to that by
// comparing whole sizes before they read any word.
uint32_t Word(std::span<const uint8_t> bytes, size_t at) { return GetLittle32(bytes.data() + at); }

// Returns kDamaged itself, so a caller can record the problem and leave in one statement.
Reading Damaged(Package& package, std::string problem) {
  package.problem = std::move(problem);
  return Reading::kDamaged;
}

std::string IndexWords(const Package& package) {
  return "index of " + std::to_string(package.count) + " entries in " + std::to_string(package.index_size) +
         " bytes";
}

std::string EntryWords(size_t i) { return "entry " + std::to_string(i + 1); }

// Takes the digits from the highest four bits down and keeps leading zeros, so the text is 8
// digits long whatever the value: 0x2A gives 0000002A. KeyOfName depends on that fixed width.
void AppendHex(std::string& text, uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
}

std::string HexWord(uint32_t value) {
  std::string text;
  AppendHex(text, value);
  return text;
}

size_t RecordSize(IndexForm form) { return form == IndexForm::kRecords24 ? 24 : 20; }
// A DIR record is the index record without its offset and with the decoded size in place of the
// stored one, hence 4 bytes less.
size_t DirRecordSize(IndexForm form) { return form == IndexForm::kRecords24 ? 20 : 16; }

// The index type word, one word for each constant field, then the remaining fields for each
// record. With type 0x7 and 10 entries: 4 + 4 * 3 + 10 * 4 * 5 = 216 bytes. The 64-bit count keeps
// a large 32-bit count from wrapping the product.
uint64_t FieldIndexSize(uint32_t index_type, uint64_t count) {
  const auto constants = static_cast<uint64_t>(std::popcount(index_type & 0xFF));
  return 4 + 4 * constants + count * 4 * (kFieldCount - constants);
}

// The 1.x record size that fits the index size, trying the one the minor
// word names first.
std::optional<IndexForm> RecordFormFor(uint32_t index_minor, uint64_t count, uint64_t size) {
  const IndexForm named = index_minor == 2 ? IndexForm::kRecords24 : IndexForm::kRecords20;
  const IndexForm other = index_minor == 2 ? IndexForm::kRecords20 : IndexForm::kRecords24;
  // The size decides and the minor word only sets the order. With minor 0, 5 entries and 120
  // bytes, 5 * 20 = 100 does not fit but 5 * 24 = 120 does, so the form is kRecords24. With no
  // entries and no bytes both fit, and the named form wins.
  for (const IndexForm form : {named, other}) {
    if (count * RecordSize(form) == size) return form;
  }
  return std::nullopt;
}

// Relies on ParseHeader having matched count times record size to the index size, and on
// ParseIndex having matched that to the span; the resize and the reads below check nothing again.
Reading ReadRecords(std::span<const uint8_t> index, Package& package) {
  const size_t size = RecordSize(package.form);
  package.entries.resize(package.count);
  for (size_t i = 0; i < package.count; ++i) {
    const size_t at = i * size;
    Entry& entry = package.entries[i];
    entry.key.type = Word(index, at);
    entry.key.group = Word(index, at + 4);
    entry.key.instance = Word(index, at + 8);
    size_t next = at + 12;
    if (package.form == IndexForm::kRecords24) {
      entry.key.resource = Word(index, next);
      next += 4;
    }
    entry.offset = Word(index, next);
    entry.stored_size = Word(index, next + 4);
    // Every entry starts out plain. MarkListed replaces this size later for entries that the DIR
    // lists and whose bytes hold a stream.
    entry.decoded_size = entry.stored_size;
  }
  return Reading::kSound;
}

Reading ReadFields(std::span<const uint8_t> index, Package& package) {
  if (package.count == 0) return Reading::kSound;  // an empty index may be 0 or 4 bytes, or more
  if (index.size() < 4) return Damaged(package, IndexWords(package));
  package.index_type = Word(index, 0);
  // An exact match is asked for before the entries are resized, so the count is backed by bytes
  // that are present and all later reads stay inside the index.
  if (FieldIndexSize(package.index_type, package.count) != index.size()) {
    return Damaged(package, IndexWords(package));
  }
  // Records of no bytes would let a count claim any number of entries; all
  // of them would share one place anyway.
  if ((package.index_type & 0xFF) == 0xFF && package.count > 1) return Damaged(package, IndexWords(package));
  uint32_t constant[kFieldCount] = {};
  size_t at = 4;
  // Constant fields follow the type word in ascending bit order. Once they are consumed, at stands
  // on the first record and moves on through the records without being reset.
  for (uint32_t f = 0; f < kFieldCount; ++f) {
    if ((package.index_type >> f) & 1) {
      constant[f] = Word(index, at);
      at += 4;
    }
  }
  package.entries.resize(package.count);
  for (size_t i = 0; i < package.entries.size(); ++i) {
    Entry& entry = package.entries[i];
    uint32_t field[kFieldCount];
    for (uint32_t f = 0; f < kFieldCount; ++f) {
      if ((package.index_type >> f) & 1) {
        field[f] = constant[f];
      } else {
        field[f] = Word(index, at);
        at += 4;
      }
    }
    entry.key = {field[kType], field[kGroup], field[kInstanceHigh], field[kInstanceLow], 0};
    entry.offset = field[kOffset];
    // A field of 0x80000123 gives a stored size of 0x123 and flags of 0x80000000. Placement checks
    // and decoding need the size without the flag.
    entry.stored_size = field[kSize] & ~kSizeFlag;
    entry.size_flags = field[kSize] & kSizeFlag;
    entry.memory_size = field[kMemory];
    entry.compression_word = field[kWord];
    entry.decoded_size = entry.stored_size;
    // Only the low half names the compression; the whole word is kept in compression_word for
    // writing back. Stored and deleted records stay plain with decoded size equal to stored size,
    // whatever the memory field says.
    switch (field[kWord] & 0xFFFF) {
      case kStoredId:
      case kDeletedId:
        break;
      case kRefPackId:
        entry.compression = Compression::kRefPack;
        entry.decoded_size = entry.memory_size;
        break;
      case kZlibId:
        entry.compression = Compression::kZlib;
        entry.decoded_size = entry.memory_size;
        break;
      default:
        // The text has 8 digits, so substr(4) leaves the low half: a word of 0x00011234 is
        // reported as 1234.
        return Damaged(package, EntryWords(i) + ": unknown compression " + HexWord(field[kWord]).substr(4));
    }
  }
  return Reading::kSound;
}

// Every entry inside the file, after the header, clear of the index and of
// each other. Entries of no bytes take no room and may stand anywhere in the
// file.
Reading CheckPlacement(Package& package, uint64_t file_size) {
  struct Span {
    uint64_t begin, end;
    size_t entry;  // the index's own span: the entry count
  };
  const size_t index_span = package.entries.size();
  std::vector<Span> spans;
  spans.reserve(package.entries.size() + 1);
  if (package.index_size > 0) {
    spans.push_back({package.index_offset, uint64_t{package.index_offset} + package.index_size, index_span});
  }
  for (size_t i = 0; i < package.entries.size(); ++i) {
    const Entry& entry = package.entries[i];
    // Added in 64 bits, since offset and size can together pass 32 bits and a wrapped end would
    // look as if it lay inside the file.
    const uint64_t end = uint64_t{entry.offset} + entry.stored_size;
    if (end > file_size) {
      return Damaged(package, EntryWords(i) + " runs past the end (offset " + std::to_string(entry.offset) +
                                  ", size " + std::to_string(entry.stored_size) + ", file " +
                                  std::to_string(file_size) + " bytes)");
    }
    // Must come after the end check: ParsePackage takes a subspan even for an entry of no bytes,
    // so its offset has to lie within the file. Left in the list, an empty span could also be
    // reported as overlapping an entry around it.
    if (entry.stored_size == 0) continue;
    if (entry.offset < kHeaderSize) return Damaged(package, EntryWords(i) + " lies over the header");
    spans.push_back({entry.offset, end, i});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  const auto words = [&](size_t entry) { return entry == index_span ? std::string("the index") : EntryWords(entry); };
  // Comparing neighbours is enough. The spans are sorted by begin and none is empty, so if each
  // begins at or after the end of the one before, no two can overlap. Spans that only touch, such
  // as 96-200 and 200-300, are accepted.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) {
      std::string first = words(spans[i - 1].entry), second = words(spans[i].entry);
      if (spans[i - 1].entry == index_span) std::swap(first, second);  // the index named last
      return Damaged(package, first + " overlaps " + second);
    }
  }
  return Reading::kSound;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that IsHex accepted. Setting bit 0x20 folds upper case to lower, so both A
// and a give 10.
uint32_t HexValue(char c) {
  if (c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

// `digits` hex digits of `text` at `at` as a number; false when they are not.
bool TakeHex(std::string_view text, size_t& at, size_t digits, uint64_t& value) {
  // at must not be past the end of the text, or the unsigned subtraction would wrap. KeyOfName
  // keeps to this by moving at only over characters that exist.
  if (text.size() - at < digits) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (!IsHex(c)) return false;
    value = (value << 4) | HexValue(c);
  }
  at += digits;
  return true;
}



// The prefix counts itself: a stream of 10 bytes is stored as 14 bytes with 14 in the prefix.
// Reading skips these 4 bytes without comparing them.
std::vector<uint8_t> WithPrefix(const ByteBuffer& stream) {
  std::vector<uint8_t> stored(4 + stream.size());
  PutLittle32(stored.data(), static_cast<uint32_t>(stored.size()));
  std::copy(stream.begin(), stream.end(), stored.begin() + 4);
  return stored;
}

}  // namespace

bool IsPackage(std::span<const uint8_t> first) {
  return first.size() >= 4 && std::memcmp(first.data(), "DBPF", 4) == 0;
}

const char* CompressionWord(Compression compression) {
  switch (compression) {
    case Compression::kQfs: return "qfs";
    case Compression::kRefPack: return "refpack";
    case Compression::kZlib: return "zlib";
    case Compression::kNone: break;
  }
  return "-";
}

Reading ParseHeader(std::span<const uint8_t> header, uint64_t file_size, Package& package) {
  // The signature is tested before the length, so a short file of another kind is kUnsupported,
  // while one that begins as a package and stops early is kDamaged.
  if (!IsPackage(header)) return Reading::kUnsupported;
  if (header.size() < kHeaderSize) return Damaged(package, "header cut short");
  std::copy_n(header.begin(), kHeaderSize, package.header.begin());
  package.major = Word(header, kMajorAt);
  package.minor = Word(header, kMinorAt);
  package.index_major = Word(header, kIndexMajorAt);
  package.index_minor = Word(header, kIndexMinorAt);
  package.count = Word(header, kCountAt);
  package.index_size = Word(header, kIndexSizeAt);
  if (package.major == 1) {
    package.index_offset = Word(header, kIndexOffsetAt);
    const std::optional<IndexForm> form =
        RecordFormFor(package.index_minor, package.count, package.index_size);
    if (!form) return Damaged(package, IndexWords(package));
    package.form = *form;
  } else if (package.major == 2 || package.major == 3) {
    package.index_offset = Word(header, kFieldIndexOffsetAt);
    package.form = IndexForm::kFields;
  } else {
    return Reading::kUnsupported;
  }
  // With no entries and no index bytes the offset has no meaning, so it may hold any value.
  // IndexPlaceOf gives a zero place for the same case, which keeps callers from using that offset.
  if (package.count == 0 && package.index_size == 0) return Reading::kSound;
  // The sum needs 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and pass
  // for a place inside the file.
  if (package.index_offset < kHeaderSize ||
      uint64_t{package.index_offset} + package.index_size > file_size) {
    return Damaged(package, "index (offset " + std::to_string(package.index_offset) + ", size " +
                                std::to_string(package.index_size) + ") outside the file after the header");
  }
  return Reading::kSound;
}

IndexPlace IndexPlaceOf(const Package& package) {
  if (package.count == 0 && package.index_size == 0) return {};
  return {package.index_offset, package.index_size};
}

// Needs a package that ParseHeader found sound, since form, count and index place come from there.
// On failure the entries may be partly filled and should not be used.
Reading ParseIndex(std::span<const uint8_t> index, uint64_t file_size, Package& package) {
  if (index.size() != IndexPlaceOf(package).size) return Damaged(package, IndexWords(package));
  const Reading read =
      package.form == IndexForm::kFields ? ReadFields(index, package) : ReadRecords(index, package);
  if (read != Reading::kSound) return read;
  if (CheckPlacement(package, file_size) != Reading::kSound) return Reading::kDamaged;
  // Set here, before any DIR is applied, because ApplyDir skips the entry so marked and EncodeDir
  // leaves it out of the new body.
  if (const std::optional<size_t> dir = FindDir(package)) package.entries[*dir].is_dir = true;
  return Reading::kSound;
}

std::optional<size_t> FindDir(const Package& package) {
  if (package.form == IndexForm::kFields) return std::nullopt;
  std::optional<size_t> of_type;
  for (size_t i = 0; i < package.entries.size(); ++i) {
    const Key& key = package.entries[i].key;
    if (key.type != kDirType) continue;
    // The standard key ends the search at once, even when another entry of the DIR type came
    // earlier. That earlier one is only remembered as the fallback.
    if (key.group == kDirGroup && key.instance == kDirInstance) return i;
    if (!of_type) of_type = i;
  }
  return of_type;
}

std::optional<std::vector<DirRecord>> ParseDir(std::span<const uint8_t> body, IndexForm form) {
  const size_t size = DirRecordSize(form);
  // An empty body passes and gives no records, which leaves all entries plain. Any remainder
  // refuses the whole body, as when 40 bytes meet 16-byte records.
  if (body.size() % size != 0) return std::nullopt;
  std::vector<DirRecord> records(body.size() / size);
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t at = i * size;
    DirRecord& record = records[i];
    record.key.type = Word(body, at);
    record.key.group = Word(body, at + 4);
    record.key.instance = Word(body, at + 8);
    if (form == IndexForm::kRecords24) record.key.resource = Word(body, at + 12);
    // The decoded size is the last word of a record in both forms: at byte 12 of 16, or at byte 16
    // of 20 behind the resource.
    record.decoded_size = Word(body, at + size - 4);
  }
  return records;
}

bool MarkListed(Entry& entry, std::span<const uint8_t> head, uint32_t dir_size) {
  // Fewer than 9 bytes cannot hold both the prefix and a stream header, so the entry stays plain.
  // That counts as success, not as damage.
  if (head.size() < kQfsHeadSize || entry.stored_size < kQfsHeadSize) return true;
  const std::optional<StreamHeader> stream = ReadStreamHeader(head.subspan(4));
  if (!stream) return true;  // listed, but its bytes hold no stream: read as they are
  // The two sizes have to agree before the entry changes. On a mismatch it stays plain, and
  // ApplyDir stops and reports its number.
  if (stream->unpacked_length != dir_size) return false;
  entry.compression = Compression::kQfs;
  entry.decoded_size = dir_size;
  return true;
}

std::optional<Package> ParsePackage(std::span<const uint8_t> file, Reading* reading, std::string* problem) {
  Reading ignored;
  Reading& result = reading != nullptr ? *reading : ignored;
  Package package;
  const auto failed = [&] {
    if (problem != nullptr) *problem = package.problem;
    return std::nullopt;
  };
  // The span is cut to what the file has, because first() must not be asked for more than its
  // size; ParseHeader then judges a short header.
  result = ParseHeader(file.first(std::min(file.size(), kHeaderSize)), file.size(), package);
  if (result != Reading::kSound) return failed();
  const IndexPlace place = IndexPlaceOf(package);
  // The subspan stays in range because ParseHeader has checked the place against the same file
  // size, or the place is 0 and 0.
  result = ParseIndex(file.subspan(place.offset, place.size), file.size(), package);
  if (result != Reading::kSound) return failed();
  const auto stored = [&](const Entry& entry) { return file.subspan(entry.offset, entry.stored_size); };
  if (const std::optional<size_t> dir = FindDir(package)) {
    const std::optional<std::vector<DirRecord>> records =
        ParseDir(stored(package.entries[*dir]), package.form);
    const auto head_of = [&](size_t i) {
      const std::span<const uint8_t> bytes = stored(package.entries[i]);
      return bytes.first(std::min(bytes.size(), kQfsHeadSize));
    };
    if (!records) package.problem = kDirWords;
    // The test of records comes first, so that the dereference happens only when ParseDir gave a
    // result.
    if (!records || !ApplyDir(package, *records, head_of)) {
      result = Reading::kDamaged;
      if (problem != nullptr) *problem = package.problem;
      return std::nullopt;
    }
  }
  return package;
}

bool DecodeEntry(const Entry& entry, std::span<const uint8_t> stored, std::vector<uint8_t>& out) {
  // The caller must pass exactly the entry's stored bytes, no more and no less.
  if (stored.size() != entry.stored_size) return false;
  switch (entry.compression) {
    case Compression::kNone:
      out.assign(stored.begin(), stored.end());
      return true;
    case Compression::kQfs:
    case Compression::kRefPack: {
      // The 1.x prefix is not trusted: the index's size bounds the stream.
      const size_t skip = entry.compression == Compression::kQfs ? 4 : 0;
      if (stored.size() < skip) return false;
      const std::optional<StreamHeader> header = ReadStreamHeader(stored.subspan(skip));
      // The declared length is compared before decoding, so a stream that promises another size is
      // refused without being unpacked. The size of the output is checked again afterwards.
      if (!header || header->unpacked_length != entry.decoded_size) return false;
      return DecodeStream(stored.subspan(skip), out) == DecodeStatus::kOk &&
             out.size() == entry.decoded_size;
    }
    case Compression::kZlib: {
      std::optional<std::vector<uint8_t>> inflated = InflateExactly(stored, entry.decoded_size);
      if (!inflated) return false;
      out = std::move(*inflated);
      return true;
    }
  }
  return false;
}

std::string KeyText(IndexForm form, const Key& key) {
  std::string text;
  text.reserve(44);
  AppendHex(text, key.type);
  text += '-';
  AppendHex(text, key.group);
  text += '-';
  // The high word goes directly before the low one with no dash, making one 16-digit instance that
  // KeyOfName reads back as a single number.
  if (form == IndexForm::kFields) AppendHex(text, key.instance_high);
  AppendHex(text, key.instance);
  if (form == IndexForm::kRecords24) {
    text += '-';
    AppendHex(text, key.resource);
  }
  return text;
}

std::string_view ExtensionFor(uint32_t type, std::span<const uint8_t> first_decoded) {
  if (type == kShapeType) return ".fsh";
  // The length test keeps memcmp inside the span; content shorter than the 8-byte signature falls
  // through to .bin. The bytes must be decoded ones, as a compressed entry would not show its
  // signature.
  if (first_decoded.size() >= sizeof kPngSignature &&
      std::memcmp(first_decoded.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return ".png";
  }
  return ".bin";
}

std::optional<Key> KeyOfName(IndexForm form, std::string_view name) {
  // Without a dot, find gives npos and substr takes the whole name. Only the first dot counts, so
  // anything after it is ignored.
  const std::string_view text = name.substr(0, name.find('.'));
  Key key;
  size_t at = 0;
  uint64_t value = 0;
  // Steps over one character even when it is not a dash, which does no harm because each caller
  // gives up on false.
  const auto dash = [&] { return at < text.size() && text[at++] == '-'; };
  if (!TakeHex(text, at, 8, value)) return std::nullopt;
  key.type = static_cast<uint32_t>(value);
  if (!dash() || !TakeHex(text, at, 8, value)) return std::nullopt;
  key.group = static_cast<uint32_t>(value);
  if (!dash() || !TakeHex(text, at, form == IndexForm::kFields ? 16 : 8, value)) return std::nullopt;
  key.instance = static_cast<uint32_t>(value);
  // For the 8-digit forms the value is below 2^32, so the high word becomes 0 and the key compares
  // equal to one read from a 1.x index.
  key.instance_high = static_cast<uint32_t>(value >> 32);
  if (form == IndexForm::kRecords24) {
    if (!dash() || !TakeHex(text, at, 8, value)) return std::nullopt;
    key.resource = static_cast<uint32_t>(value);
  }
  // Characters left over before the dot make the name no key. This also refuses a four-part name
  // in a form that has no resource word.
  if (at != text.size()) return std::nullopt;
  return key;
}

const char* TypeName(uint32_t type) {
  struct Known {
    uint32_t type;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {0xE86B1EEF, "DIR"},        {0x7AB50E44, "FSH"},        {0x6534284A, "Exemplar"},
      {0x05342861, "Cohort"},     {0x5AD0E817, "S3D"},        {0x2026960B, "LTEXT"},
      {0x856DDBAC, "PNG"},        {0x296678F7, "Path"},       {0xCA63E2A3, "LUA"},
      {0xEA5118B0, "Effect"},     {0x0A5BCF4B, "RUL"},        {0x00000000, "UI"},
      {0x53545223, "STR#"},       {0x54505250, "TPRP"},       {0x5452434E, "TRCN"},
      {0x54524545, "TREE"},       {0x1C4A276C, "TXTR"},       {0x49596978, "TXMT"},
      {0x0166038C, "Name map"},   {0x073FAA07, "S3SA"},       {0x0333406C, "XML"},
      {0x220557DA, "STBL"},       {0x00B2D882, "DDS"},        {0x545AC67A, "SimData"},
  };
  for (const Known& known : kKnown) {
    if (known.type == type) return known.name;
  }
  // Null is the only sign of an unknown type; type 0 is in the table and has a name.
  return nullptr;
}

std::optional<std::vector<uint8_t>> Frame(Compression compression, std::span<const uint8_t> data,
                                          CompressionLevel level) {
  switch (compression) {
    case Compression::kQfs:
      // Checked before compressing, since the stream's length field has 24 bits: 16777215 bytes
      // are accepted and one more is refused. The zlib and plain cases have no such limit here.
      if (data.size() > kMostStreamed) return std::nullopt;
      return WithPrefix(CompressToStream(data, level));
    case Compression::kRefPack: {
      if (data.size() > kMostStreamed) return std::nullopt;
      const ByteBuffer stream = CompressToStream(data, level);
      return std::vector<uint8_t>(stream.begin(), stream.end());
    }
    case Compression::kZlib:
      return DeflateToZlib(data);
    case Compression::kNone:
      break;
  }
  return std::vector<uint8_t>(data.begin(), data.end());
}

Compression NewEntryCompression(IndexForm form) {
  return form == IndexForm::kFields ? Compression::kRefPack : Compression::kQfs;
}

std::vector<uint8_t> EncodeDir(IndexForm form, const std::vector<Entry>& entries) {
  std::vector<uint8_t> body;
  for (const Entry& entry : entries) {
    // The entries must already carry their final compression and decoded size, because a plain one
    // gets no record. The field order matches what ParseDir reads.
    if (entry.is_dir || entry.compression == Compression::kNone) continue;
    AppendLittle32(body, entry.key.type);
    AppendLittle32(body, entry.key.group);
    AppendLittle32(body, entry.key.instance);
    if (form == IndexForm::kRecords24) AppendLittle32(body, entry.key.resource);
    AppendLittle32(body, entry.decoded_size);
  }
  return body;
}

std::vector<uint8_t> EncodeIndex(const Package& package, const std::vector<Entry>& entries) {
  std::vector<uint8_t> index;
  if (package.form != IndexForm::kFields) {
    index.reserve(entries.size() * RecordSize(package.form));
    for (const Entry& entry : entries) {
      AppendLittle32(index, entry.key.type);
      AppendLittle32(index, entry.key.group);
      AppendLittle32(index, entry.key.instance);
      if (package.form == IndexForm::kRecords24) AppendLittle32(index, entry.key.resource);
      AppendLittle32(index, entry.offset);
      AppendLittle32(index, entry.stored_size);
    }
    return index;
  }
  const auto fields_of = [](const Entry& entry) {
    return std::array<uint32_t, kFieldCount>{entry.key.type,      entry.key.group,
                                             entry.key.instance_high, entry.key.instance,
                                             entry.offset,        entry.stored_size | entry.size_flags,
                                             entry.memory_size,   entry.compression_word};
  };
  // Starts from the fields that were constant when read and only ever drops bits. Offsets and
  // sizes are left out of the mask and so are written for every record. An empty list gives 0, and
  // the index is then just this 4-byte word.
  uint32_t index_type = entries.empty() ? 0 : package.index_type & kWritableConstants;
  for (uint32_t f = 0; f < kFieldCount; ++f) {
    if (!((index_type >> f) & 1)) continue;
    for (const Entry& entry : entries) {
      // One differing entry is enough to drop the field. If type 0x7 meets two entries with
      // different groups, it becomes 0x5 and the group moves into the records: 4 + 4 * 2 + 2 * 4 *
      // 6 = 60 bytes.
      if (fields_of(entry)[f] != fields_of(entries.front())[f]) index_type &= ~(1u << f);
    }
  }
  index.reserve(FieldIndexSize(index_type, entries.size()));
  AppendLittle32(index, index_type);
  // Constants first in bit order, then the remaining fields record by record, exactly as
  // ReadFields takes them.
  for (uint32_t f = 0; f < kFieldCount; ++f) {
    if ((index_type >> f) & 1) AppendLittle32(index, fields_of(entries.front())[f]);
  }
  for (const Entry& entry : entries) {
    const std::array<uint32_t, kFieldCount> fields = fields_of(entry);
    for (uint32_t f = 0; f < kFieldCount; ++f) {
      if (!((index_type >> f) & 1)) AppendLittle32(index, fields[f]);
    }
  }
  return index;
}

std::array<uint8_t, kHeaderSize> EncodeHeader(const Package& package, uint32_t count,
                                              uint32_t index_offset, uint32_t index_size,
                                              uint32_t now) {
  // Starting from the header as read carries over the versions and every word not set below.
  std::array<uint8_t, kHeaderSize> header = package.header;
  uint8_t* out = header.data();
  PutLittle32(out + kCountAt, count);
  PutLittle32(out + kIndexSizeAt, index_size);
  PutLittle32(out + kHoleCountAt, 0);
  PutLittle32(out + kHoleOffsetAt, 0);
  PutLittle32(out + kHoleSizeAt, 0);
  if (package.form == IndexForm::kFields) {
    // The unused offset word of the 2.x family is cleared, so no index place from the old file
    // stays behind in it.
    PutLittle32(out + kIndexOffsetAt, 0);
    PutLittle32(out + kFieldIndexOffsetAt, index_offset);
  } else {
    PutLittle32(out + kIndexOffsetAt, index_offset);
    PutLittle32(out + kModifiedAt, now);
  }
  return header;
}

// Call it once compression and decoded_size are final and before EncodeIndex, which writes these
// fields as they stand. A zlib entry gets the word 0x00015A42, a plain one 0x00010000.
void SetFieldsForWriting(Entry& entry) {
  entry.size_flags = kSizeFlag;
  uint16_t id = kStoredId;
  if (entry.compression == Compression::kRefPack) id = kRefPackId;
  if (entry.compression == Compression::kZlib) id = kZlibId;
  entry.compression_word = (uint32_t{1} << 16) | id;
  entry.memory_size = entry.decoded_size;
}

}  // namespace quorvel::dbpf
