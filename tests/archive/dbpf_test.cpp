/*
 * Checks the reading and writing of DBPF packages, from 1.0 to 3.0, on files built in memory. To
 * test reading, a plan is turned into file bytes by BuildPackage, parsed by ParsePackage, and the
 * slice given by an entry's offset and stored size is handed to DecodeEntry. Damaged files are
 * made by overwriting words or bytes at known offsets of a good one. To test writing, the parts
 * from Frame, EncodeDir, EncodeIndex and EncodeHeader are joined by hand and read back through the
 * same parser. One table of versions drives the tests that must hold for every index layout.
 */
#include "archive/dbpf.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/zlib_stream.h"
#include "tests/helpers/package_builder.h"

namespace quorvel::dbpf {
namespace {

using test::BuildPackage;
using test::PackageEntry;
using test::PackagePlan;
using test::Plan;
using test::Stored;

// The span only points into the string, so the string must outlive it. A temporary is fine as an
// argument, since it lives until the full expression ends.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The iterator pair copies every byte, zeros included, so binary data compares correctly with a
// std::string.
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Works on strings, vectors and the header array alike. Nothing checks the range: at + 4 must not
// exceed the container's size.
template <typename Container>
uint32_t GetLittleWord(const Container& bytes, size_t at) {
  uint32_t value = 0;
  // The cast to uint8_t comes first because char may be signed: a byte of 0xFF would otherwise
  // widen to 0xFFFFFFFF and spoil the higher bytes. The bytes 78 56 34 12 give 0x12345678.
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

// Eight signature bytes and four more. The full signature matters to the extension test, which
// cuts it to seven bytes to lose the match.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Two entries of each kind the package's major version stores.
std::vector<PackageEntry> Mixed(uint32_t major) {
  // QFS is used for 1.x and RefPack for later versions. The QFS form is the same stream behind a
  // 4-byte size prefix.
  const Stored packed = major == 1 ? Stored::kQfs : Stored::kRefPack;
  std::vector<PackageEntry> entries = {
      {kShapeType, 0x0986135E, 0x11, 0xA0, 0x21, "SHPI shape bytes, repeated repeated", packed},
      {0x6534284A, 0x1, 0x12, 0xA1, 0x22, "plain exemplar", Stored::kPlain},
      {0x856DDBAC, 0x2, 0x13, 0xA2, 0x23, kPng, Stored::kPlain},
      {0x2026960B, 0x3, 0x14, 0xA3, 0x24, std::string(300, 'x') + "tail", packed},
  };
  // Packages of 2.x and later get a fifth entry, so counts differ by version: four planned entries
  // for 1.x, five otherwise.
  if (major != 1) entries.push_back({0x220557DA, 0x80000004, 0x15, 0xA4, 0, "zlib body zlib body", Stored::kZlib});
  return entries;
}

// One package layout to build and the index form the parser must report for it. For major 1 the
// index minor version picks the record size: 7.2 has 24-byte records, 7.0 and 7.1 have 20-byte
// ones. From 2.0 on, index_type is a bit mask of the fields stored once for the whole index.
struct VersionCase {
  const char* what;
  uint32_t major, minor, index_minor, index_type;
  IndexForm form;
};

const VersionCase kVersions[] = {
    {"1.0 index 7.0", 1, 0, 0, 0, IndexForm::kRecords20},
    {"1.1 index 7.1", 1, 1, 1, 0, IndexForm::kRecords20},
    {"1.1 index 7.2", 1, 1, 2, 0, IndexForm::kRecords24},
    {"2.0", 2, 0, 0, 0, IndexForm::kFields},
    {"2.0 group constant", 2, 0, 0, 0x2, IndexForm::kFields},
    {"2.1", 2, 1, 0, 0, IndexForm::kFields},
    {"3.0 instance high constant", 3, 0, 0, 0x4, IndexForm::kFields},
};

// Mixed gives each entry its own group, which contradicts an index that stores the group once. The
// entries are therefore evened out here to match the mask before the package is built.
PackagePlan PlanFor(const VersionCase& version) {
  PackagePlan plan = Plan(version.major, version.minor, version.index_minor, version.index_type,
                          Mixed(version.major));
  // Constant fields must be constant.
  for (PackageEntry& entry : plan.entries) {
    // Bit 0x2 marks the group as constant and bit 0x4 the high half of the instance.
    if (version.index_type & 0x2) entry.group = 0x7;
    if (version.index_type & 0x4) entry.instance_high = 0;
  }
  return plan;
}

// Relies on the parser keeping index order, since entry i of the plan is compared with entry i of
// the package.
TEST(Dbpf, ReadsEveryVersionKeyByKeyAndDecodesEveryEntry) {
  for (const VersionCase& version : kVersions) {
    SCOPED_TRACE(version.what);
    const PackagePlan plan = PlanFor(version);
    const std::string file = BuildPackage(plan);
    Reading reading;
    const std::optional<Package> package = ParsePackage(Bytes(file), &reading);
    ASSERT_TRUE(package) << static_cast<int>(reading);
    EXPECT_EQ(package->major, version.major);
    EXPECT_EQ(package->minor, version.minor);
    EXPECT_EQ(package->form, version.form);
    // A 1.x package with compressed entries also holds a DIR entry that the plan does not list.
    // Four planned entries are therefore read back as five, with the DIR last.
    const size_t dirs = version.major == 1 ? 1 : 0;
    ASSERT_EQ(package->entries.size(), plan.entries.size() + dirs);
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      const PackageEntry& made = plan.entries[i];
      const Entry& read = package->entries[i];
      EXPECT_EQ(read.key.type, made.type);
      EXPECT_EQ(read.key.group, made.group);
      EXPECT_EQ(read.key.instance, made.instance);
      // Only the field form stores the high half of an instance, and only 24-byte records store a
      // resource. In the other forms the plan's values are lost and the key must hold 0 there.
      EXPECT_EQ(read.key.instance_high, version.form == IndexForm::kFields ? made.instance_high : 0);
      EXPECT_EQ(read.key.resource, version.form == IndexForm::kRecords24 ? made.resource : 0);
      const Compression expected = made.stored == Stored::kQfs       ? Compression::kQfs
                                   : made.stored == Stored::kRefPack ? Compression::kRefPack
                                   : made.stored == Stored::kZlib    ? Compression::kZlib
                                                                     : Compression::kNone;
      EXPECT_EQ(read.compression, expected) << i;
      EXPECT_EQ(read.decoded_size, made.data.size());
      std::vector<uint8_t> out;
      // The parser gives offsets from the start of the file, so the slice is cut from the whole
      // file and not from the data after the header.
      ASSERT_TRUE(DecodeEntry(read, Bytes(file).subspan(read.offset, read.stored_size), out)) << i;
      EXPECT_EQ(Text(out), made.data);
    }
    if (dirs) {
      EXPECT_TRUE(package->entries.back().is_dir);
    }
  }
}

// What real packages carry beyond the plain layout is read past.
TEST(Dbpf, ToleratesWhatRealPackagesCarry) {
  struct Case {
    const char* what;
    PackagePlan plan;
  };
  // Three oddities at once in one 1.0 file, which must still give all its entries.
  PackagePlan odd = Plan(1, 0, 0, 0, Mixed(1));
  odd.dir_first = true;
  odd.after_index = std::string(40, '\0');
  odd.junk = 0xDEADBEEF;
  PackagePlan copy = Plan(3, 0, 0, 0x4, Mixed(3));
  for (PackageEntry& entry : copy.entries) entry.instance_high = 0;
  const std::string with_copy = BuildPackage(copy);
  // The word at 64 is the index offset of a 2.x or later package. With nothing after the index,
  // the tail from there is exactly the index, so building the plan again with that tail appended
  // puts the same index in the file twice.
  copy.after_index = with_copy.substr(GetLittleWord(with_copy, 64));
  const Case cases[] = {
      {"DIR first, padding after the index, junk in reserved words", odd},
      {"a second copy of the index after it", copy},
      {"empty 1.x", Plan(1, 0, 0, 0, {})},
      {"empty 2.x (index of 4 bytes)", Plan(2, 1, 0, 0, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = BuildPackage(c.plan);
    const std::optional<Package> package = ParsePackage(Bytes(file));
    ASSERT_TRUE(package);
    // The comparison adds 1 for the DIR of a 1.x package that has entries. An empty one gets no
    // DIR, so the expected count stays 0.
    EXPECT_EQ(package->entries.size(), c.plan.entries.size() + (c.plan.major == 1 && !c.plan.entries.empty()));
  }
  // An empty 2.x package whose index place and size are both 0.
  std::string zeros = BuildPackage(Plan(2, 0, 0, 0, {}));
  // Cuts off the 4-byte index and leaves the header alone. The words at 44 (index size) and 64
  // (index offset) are then cleared to match.
  zeros.resize(96);
  std::memset(zeros.data() + 44, 0, 4);
  std::memset(zeros.data() + 64, 0, 4);
  EXPECT_TRUE(ParsePackage(Bytes(zeros)));
}

// A 1.x prefix that is the stored size plus 4, as some real files have, is
// read as the index's size says; a DIR-listed entry without a stream is
// read as it is stored.
TEST(Dbpf, TrustsTheIndexOverThePrefixAndTheDir) {
  PackagePlan plan = Plan(1, 0, 0, 0, Mixed(1));
  std::string file = BuildPackage(plan);
  std::optional<Package> package = ParsePackage(Bytes(file));
  ASSERT_TRUE(package);
  // A copy, not a reference: package is assigned again below, which would leave a reference into
  // its old entries dangling.
  const Entry first = package->entries[0];
  ASSERT_EQ(first.compression, Compression::kQfs);
  // The first four stored bytes of a QFS entry are its size prefix. Only the prefix changes; the
  // index still gives the true stored size.
  std::memcpy(file.data() + first.offset, test::Little32(first.stored_size + 4).data(), 4);
  package = ParsePackage(Bytes(file));
  ASSERT_TRUE(package);
  std::vector<uint8_t> out;
  EXPECT_TRUE(DecodeEntry(package->entries[0], Bytes(file).subspan(first.offset, first.stored_size), out));

  // The stream starts behind the 4-byte prefix, so offset + 4 is the first byte of its signature.
  // The DIR still lists the entry, yet it must now come back as uncompressed.
  file[first.offset + 4] = 'X';  // no stream signature any more
  package = ParsePackage(Bytes(file));
  ASSERT_TRUE(package);
  EXPECT_EQ(package->entries[0].compression, Compression::kNone);
}

TEST(Dbpf, AnyShorterCutIsDamagedAndNeverReadPastItsEnd) {
  for (const VersionCase& version : kVersions) {
    SCOPED_TRACE(version.what);
    const std::string file = BuildPackage(PlanFor(version));
    // Stops one short of the full size, because the whole file is sound. Each shorter length, 0
    // included, must fail.
    for (size_t length = 0; length < file.size(); ++length) {
      // Each cut gets a vector of exactly its own length, so a read past the end leaves the
      // allocation, where a memory checker can see it. A span over the full file would hide such a
      // read.
      const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(length));
      // Starts as kSound so that a failure that forgets to set the reading is noticed.
      Reading reading = Reading::kSound;
      EXPECT_FALSE(ParsePackage(cut, &reading)) << length;
      // Fewer than four bytes do not even say "DBPF".
      EXPECT_EQ(reading, length < 4 ? Reading::kUnsupported : Reading::kDamaged) << length;
    }
  }
}

// Bytes of a sound 1.0 package changed at one place; each must be refused.
TEST(Dbpf, RefusesWhatDoesNotHoldTogether) {
  const PackagePlan plan = Plan(1, 0, 0, 0, Mixed(1));
  const std::string good = BuildPackage(plan);
  const Package package = *ParsePackage(Bytes(good));
  const uint32_t index = package.index_offset;
  // Index records of a 1.0 package are 20 bytes: type, group, instance, offset at +12 and size at
  // +16. Records count from 0 here but from 1 in the messages, so record(1) is "entry 2".
  const auto record = [&](size_t i) { return index + 20 * i; };
  const Entry& dir = package.entries.back();
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    std::string problem;  // the words that say so
  };
  const std::string size = std::to_string(good.size());
  // Each case overwrites one 32-bit word. The index has four planned entries and the DIR, so its
  // size is 5 x 20 = 100, and 104 is no whole number of records. The DIR is record 4. Its own
  // records are 16 bytes with the decoded size at +12, so dir.offset + 12 is the size listed for
  // the first entry. Two compressed entries make a DIR of 32 bytes, and 31 cannot be divided into
  // records.
  const Case cases[] = {
      {"index past the end", 40, static_cast<uint32_t>(good.size()),
       "index (offset " + size + ", size 100) outside the file after the header"},
      {"index inside the header", 40, 8, "index (offset 8, size 100) outside the file after the header"},
      {"index size not a whole number of records", 44, 20 * 5 + 4, "index of 5 entries in 104 bytes"},
      {"entry past the end", record(1) + 16, static_cast<uint32_t>(good.size()),
       "entry 2 runs past the end (offset " + std::to_string(package.entries[1].offset) + ", size " + size +
           ", file " + size + " bytes)"},
      {"entry over the header", record(1) + 12, 10, "entry 2 lies over the header"},
      {"entry over the index", record(1) + 12, index, "entry 2 overlaps the index"},
      {"entries overlapping", record(1) + 12, package.entries[0].offset + 2, "entry 1 overlaps entry 2"},
      {"DIR size that lies", dir.offset + 12, 7, "entry 1: DIR size 7 differs from its stream's"},
      {"DIR body not a whole number of records", record(4) + 16, dir.stored_size - 1, kDirWords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that only one fault is present and the message can be matched
    // exactly.
    std::string bad = good;
    std::memcpy(bad.data() + c.at, test::Little32(c.value).data(), 4);
    Reading reading = Reading::kSound;
    std::string problem;
    EXPECT_FALSE(ParsePackage(Bytes(bad), &reading, &problem));
    EXPECT_EQ(reading, Reading::kDamaged);
    EXPECT_EQ(problem, c.problem);
  }
  // A 2.x index whose every field is constant would give any count of
  // entries from 36 bytes.
  std::string all_constant = BuildPackage(Plan(2, 0, 0, 0xFF, {{1, 2, 3, 0, 0, "", Stored::kPlain}}));
  // The 36 bytes are the flags word and eight constant fields of 4 bytes. With nothing stored per
  // entry, the index size cannot vouch for the count in the header word at 36.
  std::memcpy(all_constant.data() + 36, test::Little32(0xFFFFFFF0u).data(), 4);
  Reading many = Reading::kSound;
  EXPECT_FALSE(ParsePackage(Bytes(all_constant), &many));
  EXPECT_EQ(many, Reading::kDamaged);

  // A 2.x compression word of no known kind.
  std::string unknown = BuildPackage(Plan(2, 0, 0, 0, {{1, 2, 3, 0, 0, "data", Stored::kPlain}}));
  // Skips the 4-byte flags word and the seven words of the entry before its compression word. The
  // low half of 0x1FFFE is the compression, which is why the message says FFFE; the upper half is
  // left at 1.
  std::memcpy(unknown.data() + GetLittleWord(unknown, 64) + 4 + 28, test::Little32(0x1FFFE).data(), 4);
  std::string problem;
  EXPECT_FALSE(ParsePackage(Bytes(unknown), nullptr, &problem));
  EXPECT_EQ(problem, "entry 1: unknown compression FFFE");

  std::string other = good;
  // Byte 4 is the low byte of the major version. An unknown version is reported as unsupported,
  // unlike the faults above, which are damage.
  other[4] = 9;
  Reading reading = Reading::kSound;
  EXPECT_FALSE(ParsePackage(Bytes(other), &reading));
  EXPECT_EQ(reading, Reading::kUnsupported);
}

// A stream that makes fewer or more bytes than its entry says is refused.
TEST(Dbpf, DecodesOnlyToTheEntrysSize) {
  const std::string data = "twelve bytes";
  Entry entry;
  struct Case {
    Compression compression;
    std::string stored;
  };
  PackageEntry made{0, 0, 0, 0, 0, data, Stored::kQfs};
  const std::string qfs = test::StoredBytes(made);
  made.stored = Stored::kZlib;
  const std::string zlib = test::StoredBytes(made);
  // The RefPack case reuses the QFS bytes without their 4-byte prefix, so both carry the same
  // stream.
  for (const Case& c : {Case{Compression::kQfs, qfs}, Case{Compression::kRefPack, qfs.substr(4)},
                        Case{Compression::kZlib, zlib}}) {
    SCOPED_TRACE(CompressionWord(c.compression));
    entry.compression = c.compression;
    entry.stored_size = static_cast<uint32_t>(c.stored.size());
    std::vector<uint8_t> out;
    // The data is 12 bytes long: 11 would cut the output short and 13 would leave a byte unfilled,
    // so only 12 may succeed.
    for (const uint32_t size : {11u, 12u, 13u}) {
      entry.decoded_size = size;
      EXPECT_EQ(DecodeEntry(entry, Bytes(c.stored), out), size == 12) << size;
    }
    entry.decoded_size = 12;
    const std::string cut = c.stored.substr(0, c.stored.size() - 2);
    // The stored size is lowered together with the bytes, so the refusal comes from the stream
    // ending early and not from a slice that disagrees with the entry.
    entry.stored_size = static_cast<uint32_t>(cut.size());
    EXPECT_FALSE(DecodeEntry(entry, Bytes(cut), out));
  }
  // More than the stored bytes could make is refused before any memory is taken.
  entry.compression = Compression::kZlib;
  // The loop left the size of the cut stream here. Restoring the full size leaves the decoded size
  // as the only thing wrong.
  entry.stored_size = static_cast<uint32_t>(zlib.size());
  entry.decoded_size = 0xFFFFFFF0u;
  std::vector<uint8_t> out;
  EXPECT_FALSE(DecodeEntry(entry, Bytes(zlib), out));
}

TEST(Dbpf, NamesAreKeysInHexMatchedIgnoringCaseAndExtension) {
  // The order is type, group, high half of the instance, instance, resource. In the field form the
  // two instance halves are written as one number of 16 digits.
  const Key key{0x7AB50E44, 0x0986135E, 0x1, 0xABCDEF01, 0x2};
  struct Case {
    IndexForm form;
    const char* name;
  };
  const Case cases[] = {
      {IndexForm::kRecords20, "7AB50E44-0986135E-ABCDEF01"},
      {IndexForm::kRecords24, "7AB50E44-0986135E-ABCDEF01-00000002"},
      {IndexForm::kFields, "7AB50E44-0986135E-00000001ABCDEF01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Key expected = key;
    // Fields the form does not store are cleared, since a name cannot carry them and parsing gives
    // 0 for them.
    if (c.form != IndexForm::kFields) expected.instance_high = 0;
    if (c.form != IndexForm::kRecords24) expected.resource = 0;
    EXPECT_EQ(KeyText(c.form, expected), c.name);
    for (const std::string& spelling : {std::string(c.name), std::string(c.name) + ".fsh",
                                        std::string(c.name) + ".BIN", [&] {
                                          std::string lower = c.name;
                                          for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
                                          return lower;
                                        }()}) {
      const std::optional<Key> parsed = KeyOfName(c.form, spelling);
      ASSERT_TRUE(parsed) << spelling;
      EXPECT_EQ(*parsed, expected);
    }
  }
  // In turn: nothing, a part missing, seven digits, a stray character after the last digit, wrong
  // separators, a digit that is not hex, and a plain file name.
  for (const char* bad : {"", "7AB50E44-0986135E", "7AB50E44-0986135E-ABCDEF0", "7AB50E44-0986135E-ABCDEF01X",
                          "7AB50E44_0986135E_ABCDEF01", "7AB50E44-0986135E-ABCDEF0G", "a.fsh"}) {
    EXPECT_FALSE(KeyOfName(IndexForm::kRecords20, bad)) << bad;
  }
  // A name valid for 20-byte records is refused by the other forms: one needs a fourth part for
  // the resource, the other 16 instance digits.
  EXPECT_FALSE(KeyOfName(IndexForm::kRecords24, "7AB50E44-0986135E-ABCDEF01"));
  EXPECT_FALSE(KeyOfName(IndexForm::kFields, "7AB50E44-0986135E-ABCDEF01"));

  // The shape type decides before the contents are looked at, so even PNG bytes get ".fsh". For
  // other types the contents decide, and seven of the eight signature bytes are not enough.
  EXPECT_EQ(ExtensionFor(kShapeType, Bytes(kPng)), ".fsh");
  EXPECT_EQ(ExtensionFor(0x1, Bytes(kPng)), ".png");
  EXPECT_EQ(ExtensionFor(0x1, Bytes(kPng.substr(0, 7))), ".bin");
}

// The writer's parts read back as the reader reads them: the whole package
// rebuilt from its entries' stored bytes, one entry recompressed in each
// form, a new one added.
TEST(Dbpf, RebuiltPackagesReadBackFieldByField) {
  for (const VersionCase& version : kVersions) {
    SCOPED_TRACE(version.what);
    const std::string file = BuildPackage(PlanFor(version));
    const Package old = *ParsePackage(Bytes(file));
    std::vector<Entry> entries;
    // Room for the header is kept at the front, so body.size() is already the file offset of
    // whatever is appended next. The header itself is filled in last, when the index's place and
    // size are known.
    std::string body(kHeaderSize, '\0');
    for (const Entry& entry : old.entries) {
      // The old DIR is dropped because its list would lack the new entry; a new one is made below.
      if (entry.is_dir) continue;
      Entry copy = entry;
      // The offset must be taken before the bytes are appended, or it would point behind them.
      copy.offset = static_cast<uint32_t>(body.size());
      body += file.substr(entry.offset, entry.stored_size);
      entries.push_back(copy);
    }
    Entry added;
    // Sharing the constant fields, so the index keeps storing them once.
    added.key = {0x1, old.entries[0].key.group, old.entries[0].key.instance_high, 0x3, 0};
    added.compression = NewEntryCompression(old.form);
    const std::string data(1000, 'q');
    const std::vector<uint8_t> framed = *Frame(added.compression, Bytes(data));
    added.offset = static_cast<uint32_t>(body.size());
    added.stored_size = static_cast<uint32_t>(framed.size());
    added.decoded_size = static_cast<uint32_t>(data.size());
    if (old.form == IndexForm::kFields) SetFieldsForWriting(added);
    body += Text(framed);
    entries.push_back(added);
    if (old.form != IndexForm::kFields) {
      // Runs after the new entry has joined the list, so that the DIR records it, and before the
      // DIR's own entry is added.
      const std::vector<uint8_t> dir = EncodeDir(old.form, entries);
      Entry dir_entry;
      dir_entry.key = {kDirType, kDirGroup, 0, kDirInstance, 0};
      dir_entry.is_dir = true;
      dir_entry.offset = static_cast<uint32_t>(body.size());
      // The DIR is stored uncompressed, so both sizes are the same.
      dir_entry.stored_size = dir_entry.decoded_size = static_cast<uint32_t>(dir.size());
      body += Text(dir);
      entries.push_back(dir_entry);
    }
    const std::vector<uint8_t> index = EncodeIndex(old, entries);
    // Must come before the index is appended: body.size() is passed as the index offset and is
    // only right while the index is not yet in the body.
    const auto header = EncodeHeader(old, static_cast<uint32_t>(entries.size()),
                                     static_cast<uint32_t>(body.size()),
                                     static_cast<uint32_t>(index.size()), 1234567890);
    body += Text(index);
    // Replaces exactly kHeaderSize bytes, so no offset moves.
    body.replace(0, kHeaderSize, reinterpret_cast<const char*>(header.data()), kHeaderSize);

    const std::optional<Package> again = ParsePackage(Bytes(body));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->major, old.major);
    EXPECT_EQ(again->minor, old.minor);
    EXPECT_EQ(again->index_minor, old.index_minor);
    EXPECT_EQ(again->form, old.form);
    EXPECT_EQ(std::memcmp(again->header.data() + 12, old.header.data() + 12, 12), 0);  // reserved words
    if (old.form != IndexForm::kFields) {
      // The word at 28 holds the time passed to EncodeHeader. It is checked for the record forms
      // only.
      EXPECT_EQ(GetLittleWord(again->header, 28), 1234567890u);
    } else {
      EXPECT_EQ(again->index_type, old.index_type);
    }
    ASSERT_EQ(again->entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& a = again->entries[i];
      EXPECT_EQ(a.key, entries[i].key);
      EXPECT_EQ(a.offset, entries[i].offset);
      EXPECT_EQ(a.stored_size, entries[i].stored_size);
      EXPECT_EQ(a.decoded_size, entries[i].decoded_size);
      EXPECT_EQ(a.compression, entries[i].compression);
      std::vector<uint8_t> out;
      EXPECT_TRUE(DecodeEntry(a, Bytes(body).subspan(a.offset, a.stored_size), out)) << i;
    }
    std::vector<uint8_t> out;
    // The added entry is last in the field form but stands before the DIR in the others. Both come
    // to six entries: index 5 for 2.x and later, index 4 for 1.x.
    const Entry& last_data = again->entries[entries.size() - (old.form == IndexForm::kFields ? 1 : 2)];
    ASSERT_TRUE(DecodeEntry(last_data, Bytes(body).subspan(last_data.offset, last_data.stored_size), out));
    EXPECT_EQ(Text(out), data);
  }
}

TEST(Dbpf, FramesEachFormAndLeavesTooLongEntriesToBeStoredPlain) {
  const std::string data = "a resource a resource a resource";
  for (const Compression compression : {Compression::kQfs, Compression::kRefPack, Compression::kZlib}) {
    SCOPED_TRACE(CompressionWord(compression));
    const std::vector<uint8_t> framed = *Frame(compression, Bytes(data));
    Entry entry;
    entry.compression = compression;
    entry.stored_size = static_cast<uint32_t>(framed.size());
    entry.decoded_size = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(DecodeEntry(entry, framed, out));
    EXPECT_EQ(Text(out), data);
    if (compression == Compression::kQfs) {
      EXPECT_EQ(GetLittleWord(framed, 0), framed.size());  // the prefix counts itself
      // The stream's signature, 10 FB, follows the 4-byte prefix.
      EXPECT_EQ(framed[4], 0x10);
      EXPECT_EQ(framed[5], 0xFB);
    }
  }
  // One byte over the limit. Frame then returns no value, so a caller must check the result before
  // using it.
  const std::vector<uint8_t> big(kMostStreamed + 1, 0);
  EXPECT_FALSE(Frame(Compression::kQfs, big));
  EXPECT_FALSE(Frame(Compression::kRefPack, big));
  // zlib has no such limit; its output room grows far past what was taken
  // at first.
  const std::vector<uint8_t> zlib = *Frame(Compression::kZlib, big);
  Entry entry;
  entry.compression = Compression::kZlib;
  entry.stored_size = static_cast<uint32_t>(zlib.size());
  entry.decoded_size = static_cast<uint32_t>(big.size());
  std::vector<uint8_t> out;
  ASSERT_TRUE(DecodeEntry(entry, zlib, out));
  EXPECT_EQ(out, big);
}

// Only compressed entries are listed, with their decoded sizes, in records
// that match the index's; none compressed, no records.
TEST(Dbpf, TheDirListsEveryCompressedEntry) {
  Entry plain;
  plain.key = {1, 2, 0, 3, 4};
  // Differs from the plain entry by its instance, 5 instead of 3, so the test can tell which of
  // the two was listed.
  Entry packed = plain;
  packed.key.instance = 5;
  packed.compression = Compression::kQfs;
  packed.decoded_size = 77;
  Entry dir = plain;
  dir.is_dir = true;
  EXPECT_TRUE(EncodeDir(IndexForm::kRecords20, {plain, dir}).empty());
  const std::vector<uint8_t> short_records = EncodeDir(IndexForm::kRecords20, {plain, packed, dir});
  const std::vector<uint8_t> long_records = EncodeDir(IndexForm::kRecords24, {plain, packed, dir});
  // One record each: type, group, instance and decoded size make 16 bytes, and the resource makes
  // it 20.
  ASSERT_EQ(short_records.size(), 16u);
  ASSERT_EQ(long_records.size(), 20u);
  for (const auto& [form, body] : {std::pair{IndexForm::kRecords20, short_records},
                                   std::pair{IndexForm::kRecords24, long_records}}) {
    const std::optional<std::vector<DirRecord>> records = ParseDir(body, form);
    // The size is looked at only if parsing succeeded, as && stops at an empty optional.
    ASSERT_TRUE(records && records->size() == 1);
    EXPECT_EQ(records->front().key.instance, 5u);
    // The resource 4 survives only in the long records; the short ones have no place for it and
    // read back as 0.
    EXPECT_EQ(records->front().key.resource, form == IndexForm::kRecords24 ? 4u : 0u);
    EXPECT_EQ(records->front().decoded_size, 77u);
  }
}

}  // namespace
}  // namespace quorvel::dbpf
