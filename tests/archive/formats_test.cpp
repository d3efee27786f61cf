// The two archive layouts: exact bytes, field limits, and how the directory
// loader treats untrusted archives (damaged ones refused, cut ones never read
// past what was loaded).
#include "archive/formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/byte_order.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

using test::ArchiveEntry;
using test::Big16;
using test::Big24;
using test::Big32;
using test::RawRecord;
using namespace std::string_literals;

// The span only points into the string, so the string must outlive it and stay unchanged while it
// is in use.
std::span<const uint8_t> AsBytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Passes the archive's full length both as the loaded bytes and as the file size, so a refusal
// comes from the contents and not from a difference between the two.
std::optional<Directory> Parse(Layout layout, const std::string& archive) {
  return ParseDirectory(layout, AsBytes(archive), static_cast<int64_t>(archive.size()));
}

// An entry as the loader should report it.
struct Expected {
  std::string name;
  // 64 bits wide so that a stored 0xFFFFFFFF compares as a positive number and not as -1.
  int64_t offset;
  int64_t size;
};

void ExpectEntries(const Directory& directory, const std::vector<Expected>& expected) {
  // Equal counts are needed before the loop indexes both lists. A failure here leaves only this
  // helper; the calling test goes on.
  ASSERT_EQ(directory.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(directory.entries[i].Name, expected[i].name);
    EXPECT_EQ(directory.entries[i].Offset, expected[i].offset);
    EXPECT_EQ(directory.entries[i].Size, expected[i].size);
  }
}

// "42 49 00" -> the bytes 42 49 00.
std::string Hex(const std::string& text) {
  std::string bytes;
  // Each step covers two digits and a blank. The bound accepts a last pair with or without its
  // blank: "42 49 " has six characters, so i takes 0 and 3 and stops at 6.
  for (size_t i = 0; i + 1 < text.size(); i += 3) {
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The archive as the program's own encoder writes it: header, records at the
// running directory position, data packed after the directory.
std::string EncodeWithProgram(Layout layout, const std::vector<ArchiveEntry>& entries) {
  // The directory's full length has to be known before the first record is written, because data
  // offsets count from the start of the archive. For "a.fsh" in BIGF that is 16 + 8 + 5 + 1 = 30,
  // the offset of its data.
  size_t dir_end = HeaderLength(layout);
  for (const ArchiveEntry& entry : entries) dir_end += EncodedRecordLength(layout, entry.name.size());
  std::vector<uint8_t> out(dir_end);
  // Two positions advance side by side: this one through the directory by record length,
  // data_position through the data by entry size.
  size_t position = HeaderLength(layout);
  auto data_position = static_cast<uint32_t>(dir_end);
  std::string data;
  for (const ArchiveEntry& entry : entries) {
    const auto size = static_cast<uint32_t>(entry.data.size());
    // The returned length puts the next record right behind this name's zero byte. It has to agree
    // with EncodedRecordLength, which sized the buffer, or the last record would run past its end.
    position += EncodeRecord(layout, data_position, size, entry.name, out.data() + position);
    data_position += size;
    data += entry.data;
  }
  // The header is filled last because ArchiveSize is where data_position stands after the final
  // entry: 30 + 10 = 40 for the single BIGF entry.
  if (layout == Layout::kBigf) {
    BigfHeader header;
    header.ArchiveSize = data_position;
    header.EntryCount = static_cast<uint32_t>(entries.size());
    header.DirEnd = static_cast<uint32_t>(dir_end);
    header.EncodeTo(out.data());
  } else {
    C0fbHeader header;
    // C0FB stores the directory's end less four. An end at 18 is written as 00 0E, and an archive
    // without entries, ending at 6, as 00 02.
    header.DirEndLess4 = static_cast<uint16_t>(dir_end - 4);
    header.EntryCount = static_cast<uint16_t>(entries.size());
    header.EncodeTo(out.data());
  }
  return std::string(out.begin(), out.end()) + data;
}

// Bytes written out by hand are compared with the test builder, the program's encoder and the
// parser. A round trip alone would also pass if encoder and parser shared the same mistake.
TEST(ArchiveLayout, ExactBytesOfEachLayout) {
  const std::vector<ArchiveEntry> one = {{"a.fsh", "0123456789"}};
  struct Row {
    const char* title;
    Layout layout;
    std::vector<ArchiveEntry> entries;
    std::string bytes;
    std::vector<Expected> directory;
  };
  const Row rows[] = {
      {"BIGF, one entry: 40 bytes", Layout::kBigf, one,
       Hex("42 49 47 46 00 00 00 28 00 00 00 01 00 00 00 1E "
           "00 00 00 1E 00 00 00 0A 61 2E 66 73 68 00 ") + "0123456789",
       {{"a.fsh", 30, 10}}},
      {"C0FB, one entry: 28 bytes", Layout::kC0fb, one,
       Hex("C0 FB 00 0E 00 01 00 00 12 00 00 0A 61 2E 66 73 68 00 ") + "0123456789",
       {{"a.fsh", 18, 10}}},
      {"BIGF, no entries: 16 bytes", Layout::kBigf, {},
       Hex("42 49 47 46 00 00 00 10 00 00 00 00 00 00 00 10 "), {}},
      {"C0FB, no entries: 6 bytes", Layout::kC0fb, {}, Hex("C0 FB 00 02 00 00 "), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const std::string built = row.layout == Layout::kBigf ? test::BigfArchive(row.entries)
                                                          : test::C0fbArchive(row.entries);
    EXPECT_EQ(built, row.bytes);
    EXPECT_EQ(EncodeWithProgram(row.layout, row.entries), row.bytes);
    const std::optional<Directory> directory = Parse(row.layout, row.bytes);
    ASSERT_TRUE(directory);
    // The data follow the directory without a gap, so its end is the archive's length less the ten
    // data bytes: 40 - 10 = 30 for BIGF and 28 - 10 = 18 for C0FB. Without entries it is the
    // length itself.
    EXPECT_EQ(directory->dir_end, static_cast<int64_t>(row.bytes.size()) -
                                      (row.entries.empty() ? 0 : 10));
    ExpectEntries(*directory, row.directory);
  }
}

TEST(ArchiveLayout, HeadersRoundTripAtTheirLimits) {
  BigfHeader bigf;
  // The magic is carried as data, so its last two bytes must survive encoding and decoding instead
  // of being replaced by "GF".
  bigf.Magic[2] = 'X';
  bigf.ArchiveSize = 0xFFFFFFFF;
  // The top bit is set, so a read through a signed type would show up as a negative count.
  bigf.EntryCount = 0x80000000;
  // Four different bytes reveal any swap in the byte order, which 0xFFFFFFFF can't.
  bigf.DirEnd = 0x01020304;
  uint8_t image[16];
  bigf.EncodeTo(image);
  EXPECT_EQ(std::string(image, image + 16), "BIXF" + Big32(0xFFFFFFFF) + Big32(0x80000000) +
                                                Big32(0x01020304));
  const BigfHeader bigf_back = BigfHeader::DecodeFrom(image);
  EXPECT_EQ(std::string(bigf_back.Magic, bigf_back.Magic + 4), "BIXF");
  EXPECT_EQ(bigf_back.ArchiveSize, 0xFFFFFFFFu);
  EXPECT_EQ(bigf_back.EntryCount, 0x80000000u);
  EXPECT_EQ(bigf_back.DirEnd, 0x01020304u);

  C0fbHeader c0fb;
  c0fb.DirEndLess4 = 0xFFFF;
  c0fb.EntryCount = 0xFFFE;
  // The buffer still holds the BIGF header, of which this overwrites the first six bytes; only
  // those are compared.
  c0fb.EncodeTo(image);
  EXPECT_EQ(std::string(image, image + 6), "\xC0\xFB" + Big16(0xFFFF) + Big16(0xFFFE));
  const C0fbHeader c0fb_back = C0fbHeader::DecodeFrom(image);
  EXPECT_EQ(c0fb_back.DirEndLess4, 0xFFFF);
  EXPECT_EQ(c0fb_back.EntryCount, 0xFFFE);
}

// Encodes one record, then parses it back as a directory with a single entry. The BIGF rows reach
// the ends of the 32-bit fields, the C0FB rows those of the 24-bit ones.
TEST(ArchiveLayout, RecordsRoundTripAtFieldLimits) {
  struct Row {
    const char* title;
    Layout layout;
    uint32_t offset;
    uint32_t size;
    std::string name;
    // The value expected after reading back. It differs from the one written where C0FB drops the
    // top byte: 0x01000001 comes back as 1. The encoder reports no error for this, so the loss is
    // silent.
    int64_t offset_read;
    int64_t size_read;
  };
  const Row rows[] = {
      {"BIGF zeros, empty name", Layout::kBigf, 0, 0, "", 0, 0},
      {"BIGF largest fields", Layout::kBigf, 0xFFFFFFFF, 0xFFFFFFFF, "x", 0xFFFFFFFF, 0xFFFFFFFF},
      {"BIGF past the signed range", Layout::kBigf, 0x80000000, 0x7FFFFFFF, "y", 0x80000000,
       0x7FFFFFFF},
      {"C0FB zeros, empty name", Layout::kC0fb, 0, 0, "", 0, 0},
      {"C0FB largest 24-bit fields", Layout::kC0fb, 0xFFFFFF, 0xFFFFFF, "a.fsh", 0xFFFFFF,
       0xFFFFFF},
      {"C0FB keeps the low 24 bits", Layout::kC0fb, 0x01000001, 0xFF123456, "b", 1, 0x123456},
      {"C0FB byte order of the 24-bit fields", Layout::kC0fb, 0x010203, 0x040506, "c", 0x010203,
       0x040506},
      {"name of 255 bytes", Layout::kBigf, 7, 8, std::string(255, 'n'), 7, 8},
      {"name with code-page bytes and a folder part", Layout::kC0fb, 1, 2, "dir\\\xE9t\xE9.fsh", 1,
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    // The fixed part is 8 bytes in BIGF and 6 in C0FB, then come the name and its zero byte. The
    // name of 255 bytes makes a record of 8 + 255 + 1 = 264.
    const size_t length = EncodedRecordLength(row.layout, row.name.size());
    // One spare byte sits behind the record to reveal a write past its end. The filler is not
    // zero, so a terminator that was never written is noticed too.
    std::vector<uint8_t> record(length + 1, 0xAA);
    EXPECT_EQ(EncodeRecord(row.layout, row.offset, row.size, row.name, record.data()), length);
    EXPECT_EQ(record[length - 1], 0);
    EXPECT_EQ(record[length], 0xAA) << "wrote past the record";

    // The spare byte is kept out of the span, so the parser sees a directory that ends exactly at
    // the record's zero byte.
    const std::optional<std::vector<DirectoryEntry>> entries =
        ParseEntries(row.layout, 1, std::span(record.data(), length));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].Offset, row.offset_read);
    EXPECT_EQ((*entries)[0].Size, row.size_read);
    EXPECT_EQ((*entries)[0].Name, row.name);
  }
}

// Records with empty names are the smallest: 9 (BIGF) or 7 (C0FB) bytes. A
// directory of n of them holds exactly n records, whatever the count claims.
TEST(ArchiveLayout, EntryCountMustFitTheDirectory) {
  // The largest C0FB directory: DirEndLess4 65,535, 65,533 directory bytes.
  constexpr uint32_t kMostC0fb = 65533 / 7;
  // 65,533 / 7 gives 9,361 records with 6 bytes over, too few for another. Every seven zero bytes
  // read as one record with offset 0, size 0 and an empty name.
  const std::vector<uint8_t> c0fb_directory(7 * kMostC0fb, 0);
  const auto most = ParseEntries(Layout::kC0fb, kMostC0fb, c0fb_directory);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), kMostC0fb);
  EXPECT_FALSE(ParseEntries(Layout::kC0fb, kMostC0fb + 1, c0fb_directory));
  EXPECT_FALSE(ParseEntries(Layout::kC0fb, 0xFFFF, c0fb_directory));

  // 27 zero bytes hold exactly three of the smallest BIGF records, so a count of 3 passes and 4
  // finds nothing left to read.
  const std::vector<uint8_t> bigf_directory(9 * 3, 0);
  EXPECT_TRUE(ParseEntries(Layout::kBigf, 3, bigf_directory));
  EXPECT_FALSE(ParseEntries(Layout::kBigf, 4, bigf_directory));
  // A forged count must not size anything by itself.
  EXPECT_FALSE(ParseEntries(Layout::kBigf, 0xFFFFFFFF, bigf_directory));
  // With a count of zero no record is read, and leftover directory bytes are no reason to refuse.
  const auto none = ParseEntries(Layout::kBigf, 0, bigf_directory);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The loader judges only whether the directory can be read, not where the data lie. Offsets 5 and
// 7 in the first row point into the header and are still accepted.
TEST(ArchiveLayout, LoaderTakesOddButReadableArchives) {
  struct Row {
    const char* title;
    Layout layout;
    std::string bytes;
    std::vector<Expected> entries;
  };
  // In the first row the directory ends at 16 + 10 + 10 = 36: one record of 8 bytes plus "a" and
  // its zero, one of 8 plus "bc" with no zero. In the row near 2^32 the sum is 0x100000010, which
  // 32 bits would cut to 0x10, so code adding the two needs the wider type.
  const Row rows[] = {
      {"last BIGF name without its zero byte ends at the directory end", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(2) + Big32(16 + 10 + 10) + Big32(5) + Big32(6) + "a\0"s +
           Big32(7) + Big32(8) + "bc",
       {{"a", 5, 6}, {"bc", 7, 8}}},
      {"last C0FB name without its zero byte ends at the directory end", Layout::kC0fb,
       "\xC0\xFB" + Big16(6 + 8 - 4) + Big16(1) + Big24(3) + Big24(4) + "xy",
       {{"xy", 3, 4}}},
      {"empty last name: the fixed part ends at the directory end", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(1) + Big32(24) + Big32(1) + Big32(2), {{"", 1, 2}}},
      {"magic BI followed by other bytes", Layout::kBigf,
       test::BigfArchive({{"m", "q"}}, "BIzz"), {{"m", 26, 1}}},
      {"data running past the end are left to the reader of the entry", Layout::kBigf,
       test::BigfDirectory({{1000, 5, "far"}}), {{"far", 1000, 5}}},
      {"offset and size near 2^32 add up past 32 bits", Layout::kBigf,
       test::BigfDirectory({{0xFFFFFFF0, 0x20, "wrap"}}), {{"wrap", 0xFFFFFFF0, 0x20}}},
      {"no entries, directory bytes left unread", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(0) + Big32(20) + "\x01\x02\x03\x04", {}},
      {"C0FB of 7 bytes: header and one byte no entry covers", Layout::kC0fb,
       "\xC0\xFB" + Big16(2) + Big16(0) + "z", {}},
      {"directory end at the file's last byte", Layout::kC0fb,
       test::C0fbDirectory({{0, 0, "e"}}), {{"e", 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const std::optional<Directory> directory = Parse(row.layout, row.bytes);
    ASSERT_TRUE(directory);
    ExpectEntries(*directory, row.entries);
  }
}

// The parser reports damage by returning no Directory, never a partial one with the entries read
// so far.
TEST(ArchiveLayout, DamagedHeadersAndDirectoriesAreRefused) {
  // Bytes after the directory keep the file going where the directory stops. A parser that ran
  // over the directory's end would find something to read there and wrongly accept the archive.
  const std::string data(64, 'd');
  struct Row {
    const char* title;
    Layout layout;
    std::string bytes;
  };
  // The smallest valid ends are 16 for DirEnd and 2 for DirEndLess4, which means 6; the rows go
  // just below these and just past the file. With the unterminated name the end is 16 + 8 + 12 =
  // 36: no zero byte stops the first name, so it takes all twelve characters and the second
  // claimed record has no bytes left.
  const Row rows[] = {
      {"BIGF header cut short", Layout::kBigf, "BIGF" + Big32(0) + Big32(0)},
      {"C0FB header cut short", Layout::kC0fb, "\xC0\xFB" + Big16(2) + "\x00"},
      {"DirEnd 0", Layout::kBigf, "BIGF" + Big32(0) + Big32(0) + Big32(0)},
      {"DirEnd 15, inside the header", Layout::kBigf, "BIGF" + Big32(0) + Big32(0) + Big32(15)},
      {"DirEnd beyond the file", Layout::kBigf, "BIGF" + Big32(0) + Big32(0) + Big32(17)},
      {"DirEnd at 2^32 - 1", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(0) + Big32(0xFFFFFFFF) + data},
      {"DirEndLess4 0", Layout::kC0fb, "\xC0\xFB" + Big16(0) + Big16(0) + data},
      {"DirEndLess4 1", Layout::kC0fb, "\xC0\xFB" + Big16(1) + Big16(0) + data},
      {"DirEndLess4 beyond the file", Layout::kC0fb, "\xC0\xFB" + Big16(3) + Big16(0)},
      {"DirEndLess4 at its maximum in a small file", Layout::kC0fb,
       "\xC0\xFB" + Big16(0xFFFF) + Big16(0) + data},
      {"one entry claimed, empty directory", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(1) + Big32(16) + data},
      {"one entry claimed, empty C0FB directory", Layout::kC0fb,
       "\xC0\xFB" + Big16(2) + Big16(1) + data},
      {"two entries claimed, one present", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(2) + Big32(16 + 11) + Big32(0) + Big32(0) + "ab\0"s + data},
      {"record's fixed part cut by the directory end", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(1) + Big32(16 + 7) + Big32(0) + Big24(0) + data},
      {"C0FB record's fixed part cut by the directory end", Layout::kC0fb,
       "\xC0\xFB" + Big16(6 + 5 - 4) + Big16(1) + Big24(0) + Big16(0) + data},
      {"unterminated name swallows the next record", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(2) + Big32(16 + 8 + 12) + Big32(0) + Big32(0) +
           std::string(12, 'n') + data},
      {"most entries a 32-bit count can claim", Layout::kBigf,
       "BIGF" + Big32(0) + Big32(0xFFFFFFFF) + Big32(16 + 9) + Big32(0) + Big32(0) + '\0' + data},
      {"most entries a 16-bit count can claim", Layout::kC0fb,
       "\xC0\xFB" + Big16(6 + 7 - 4) + Big16(0xFFFF) + Big24(0) + Big24(0) + '\0' + data},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_FALSE(Parse(row.layout, row.bytes));
  }
}

// --- Loading from a file ------------------------------------------------------

struct LoadOutcome {
  // Set only when loading succeeded. Otherwise the fields below describe the stop; after a success
  // they keep their defaults.
  std::optional<Directory> directory;
  ProgramStop::Kind kind = ProgramStop::Kind::kQuiet;
  int status = 0;
  uint32_t site = 0;
  std::string message;
};

// Opening and loading share one try block, so a stop from either becomes a value the tests can
// compare. The file object lives inside that block and is destroyed before the function returns,
// ahead of any later Put to the same path.
LoadOutcome LoadFrom(const std::string& path, Layout layout) {
  LoadOutcome outcome;
  try {
    CheckedFile archive;
    archive.OpenRead(path, site::kExtractOpenArchive);
    outcome.directory = LoadDirectory(archive, layout);
  } catch (const ProgramStop& stop) {
    outcome.kind = stop.kind();
    outcome.status = stop.status();
    outcome.site = stop.site();
    outcome.message = stop.message();
  }
  return outcome;
}

TEST(LoadDirectory, ReadsBothLayoutsAndKeepsTheOldHeader) {
  test::TempFolder folder;
  // The second entry has no data, so its offset falls exactly on the end of the archive and must
  // still load.
  const std::vector<ArchiveEntry> entries = {{"a.fsh", "0123456789"}, {"b", ""}};

  const LoadOutcome bigf =
      LoadFrom(folder.Put("b.viv", test::BigfArchive(entries, "BIxy")), Layout::kBigf);
  ASSERT_TRUE(bigf.directory) << bigf.message << bigf.status;
  // The header is kept as read, down to the odd "xy". The sums are 16 for the header, 14 and 10
  // for the two records, and 10 for the data: the directory ends at 40 and the archive at 50.
  EXPECT_EQ(std::string(bigf.directory->header, bigf.directory->header + 16),
            "BIxy" + Big32(16 + 14 + 10 + 10) + Big32(2) + Big32(16 + 14 + 10));
  EXPECT_EQ(bigf.directory->dir_end, 40);
  ExpectEntries(*bigf.directory, {{"a.fsh", 40, 10}, {"b", 50, 0}});

  const LoadOutcome c0fb = LoadFrom(folder.Put("c.viv", test::C0fbArchive(entries)), Layout::kC0fb);
  ASSERT_TRUE(c0fb.directory) << c0fb.message << c0fb.status;
  EXPECT_EQ(c0fb.directory->layout, Layout::kC0fb);
  // Header 6, then 3 + 3 + 5 + 1 = 12 for "a.fsh" and 3 + 3 + 1 + 1 = 8 for "b", which puts the
  // first data byte at 26.
  EXPECT_EQ(c0fb.directory->dir_end, 6 + 12 + 8);
  ExpectEntries(*c0fb.directory, {{"a.fsh", 26, 10}, {"b", 36, 0}});

  const LoadOutcome empty = LoadFrom(folder.Put("e.viv", test::C0fbArchive({})), Layout::kC0fb);
  ASSERT_TRUE(empty.directory) << "a C0FB archive without entries is its 6 header bytes";
  EXPECT_TRUE(empty.directory->entries.empty());
}

// Every shorter length of a good archive either stops (the header read runs
// short, or the directory no longer fits) or, once the directory is whole,
// loads the same entries: data past the end are found only when read.
TEST(LoadDirectory, ArchiveCutAtEveryLength) {
  test::TempFolder folder;
  // An empty name in the middle gives the smallest possible record, so the cuts also fall around
  // it. In BIGF the directory ends at 16 + 16 + 9 + 14 = 55 and the archive at 65; in C0FB at 6 +
  // 14 + 7 + 12 = 39 and 49.
  const std::vector<ArchiveEntry> entries = {{"one.fsh", "abc"}, {"", "de"}, {"three", "fghij"}};
  for (Layout layout : {Layout::kBigf, Layout::kC0fb}) {
    const std::string whole =
        layout == Layout::kBigf ? test::BigfArchive(entries) : test::C0fbArchive(entries);
    // The uncut archive supplies both the boundary between refusal and success and the entries
    // expected beyond it.
    const std::optional<Directory> full = Parse(layout, whole);
    ASSERT_TRUE(full);
    const size_t header_read = layout == Layout::kBigf ? 16 : 6;
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE((layout == Layout::kBigf ? "BIGF cut to " : "C0FB cut to ") +
                   std::to_string(length));
      const LoadOutcome outcome = LoadFrom(folder.Put("cut.viv", whole.substr(0, length)), layout);
      // For BIGF, lengths 0 to 15 stop in the header read, 16 to 54 count as damaged and 55 to 64
      // load. For C0FB the ranges are 0 to 5, 6 to 38 and 39 to 48.
      if (length < header_read) {
        EXPECT_EQ(outcome.kind, ProgramStop::Kind::kRuntimeError);
        EXPECT_EQ(outcome.status, kErrShortRead);
        EXPECT_EQ(outcome.site, site::kDirReadHeader);
      } else if (static_cast<int64_t>(length) < full->dir_end) {
        // The header is whole here, but the directory end it states lies past the end of the file.
        // That is reported as damage with its own exit status, not as a short read.
        EXPECT_EQ(outcome.kind, ProgramStop::Kind::kError);
        EXPECT_EQ(outcome.status, kExitDamagedArchive);
        EXPECT_EQ(outcome.message, "QUORVEL ERROR: Damaged Archive");
      } else {
        // The BIGF header still gives the uncut ArchiveSize, 65, so a difference from the real
        // file length must not make the loader refuse.
        ASSERT_TRUE(outcome.directory);
        ASSERT_EQ(outcome.directory->entries.size(), full->entries.size());
        for (size_t i = 0; i < full->entries.size(); ++i) {
          EXPECT_EQ(outcome.directory->entries[i].Name, full->entries[i].Name);
          EXPECT_EQ(outcome.directory->entries[i].Offset, full->entries[i].Offset);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
