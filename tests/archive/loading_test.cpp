// The archive reader of LIST, VERIFY and extraction: the same directory and
// entry bytes from a plain archive and from one stored as a stream, and each
// way of not being a readable archive told apart without stopping.
#include "archive/loading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_site.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

using namespace std::string_literals;
using test::ArchiveEntry;
using test::Big32;

// Each char is converted to uint8_t modulo 256, so "\xC0" comes out as C0 even where char is
// signed.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ArchiveForm, FromTheFirstBytes) {
  struct Row {
    std::string bytes;
    ArchiveForm form;
  };
  // Two bytes settle the form: "B" is too short to tell, while "BI" and "BIxy" give the same
  // answer. Their order counts, so C0 FB is an archive and FB C0 is not.
  const Row rows[] = {
      {"", ArchiveForm::kOther},
      {"B", ArchiveForm::kOther},
      {"BI", ArchiveForm::kBigf},
      {"BIxy", ArchiveForm::kBigf},
      {"\xC0\xFB", ArchiveForm::kC0fb},
      {"\xFB\xC0", ArchiveForm::kOther},
      {"\x10\xFB", ArchiveForm::kStream},
      {"\x90\xFB", ArchiveForm::kStream},
      {"\x11\xFB", ArchiveForm::kStream},
      {"\x91\xFB", ArchiveForm::kStream},
      {"\xFB\x10", ArchiveForm::kOther},
      {"SHPI", ArchiveForm::kOther},
  };
  for (const Row& row : rows) {
    // PrintToString escapes bytes such as C0 and FB, which would be unreadable in a failure
    // message.
    EXPECT_EQ(FormOfFirstBytes(Bytes(row.bytes)), row.form) << testing::PrintToString(row.bytes);
  }
  // The same form can be had from a file kind that is already known, without looking at any bytes.
  EXPECT_EQ(FormOfKind(fkCompressedArchive), ArchiveForm::kStream);
  EXPECT_EQ(FormOfKind(fkShape), ArchiveForm::kOther);
}

class ArchiveReaderTest : public test::InTempFolderTest {
 protected:
  // How one load ended. A stop leaves `result` at its initial kLoaded, so `result` means something
  // only while `stopped` is false; `status` and `site` are filled in only by a stop.
  struct Outcome {
    LoadResult result = LoadResult::kLoaded;
    bool stopped = false;
    int status = 0;
    uint32_t site = 0;
  };
  // Writes the bytes to a file and loads that file by the same name. A ProgramStop is turned into
  // fields of the outcome, so a test can report it under the title of its row.
  Outcome Load(const std::string& bytes) {
    folder_.Put("t.viv", bytes);
    Outcome outcome;
    try {
      // A new reader for each load keeps the directory and stream status of an earlier row out of
      // this one.
      reader_ = ArchiveReader();
      outcome.result = reader_.OpenAndLoad("t.viv");
    } catch (const ProgramStop& stop) {
      outcome.stopped = true;
      outcome.status = stop.status();
      outcome.site = stop.site();
    }
    return outcome;
  }
  // Reads an entry whole by passing its own Size as the count. An index beyond the directory
  // throws from at().
  std::string EntryBytes(size_t index) const {
    const std::vector<uint8_t> data = reader_.ReadEntry(
        reader_.directory().entries.at(index), reader_.directory().entries.at(index).Size,
        site::kInspectReadEntry);
    return {data.begin(), data.end()};
  }

  // Kept after Load returns, so that the tests can look into the directory and read entries.
  ArchiveReader reader_;
};

TEST_F(ArchiveReaderTest, PlainAndCompressedArchivesReadAlike) {
  // The empty entry in the middle checks a read of no bytes, and that the entry behind it is still
  // found.
  const std::vector<ArchiveEntry> entries = {{"a.fsh", "SHPI shape"}, {"sub\\b", ""}, {"c", "xyz"}};
  struct Row {
    const char* title;
    std::string bytes;
    Layout layout;
    bool compressed;
  };
  // In the last row, substr(5) drops the five-byte 10 FB header that LiteralStream wrote, and the
  // signature and four length bytes of the longer form take its place.
  const Row rows[] = {
      {"BIGF", test::BigfArchive(entries), Layout::kBigf, false},
      {"C0FB", test::C0fbArchive(entries), Layout::kC0fb, false},
      {"BIGF as a stream", test::LiteralStream(test::BigfArchive(entries)), Layout::kBigf, true},
      {"C0FB as a stream", test::LiteralStream(test::C0fbArchive(entries)), Layout::kC0fb, true},
      // The other header forms are read as well: 90 FB carries a 32-bit length.
      {"BIGF behind a 90 FB header",
       "\x90\xFB"s + Big32(static_cast<uint32_t>(test::BigfArchive(entries).size())) +
           test::LiteralStream(test::BigfArchive(entries)).substr(5),
       Layout::kBigf, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const Outcome outcome = Load(row.bytes);
    ASSERT_FALSE(outcome.stopped) << outcome.status;
    ASSERT_EQ(outcome.result, LoadResult::kLoaded);
    EXPECT_EQ(reader_.compressed(), row.compressed);
    EXPECT_EQ(reader_.directory().layout, row.layout);
    // The archive as it is before any packing. A reader of a stream must report this size, not
    // that of the file on disk.
    const std::string image = row.layout == Layout::kBigf ? test::BigfArchive(entries)
                                                          : test::C0fbArchive(entries);
    EXPECT_EQ(reader_.size(), static_cast<int64_t>(image.size()));
    ASSERT_EQ(reader_.directory().entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(reader_.directory().entries[i].Name, entries[i].name);
      EXPECT_EQ(EntryBytes(i), entries[i].data);
    }
    // The count may be less than the entry's Size: four of the ten bytes of "SHPI shape" are asked
    // for here.
    const std::vector<uint8_t> head =
        reader_.ReadEntry(reader_.directory().entries[0], 4, site::kInspectReadEntry);
    EXPECT_EQ(std::string(head.begin(), head.end()), "SHPI");
    reader_.Close(site::kInspectClose);
  }
}

TEST_F(ArchiveReaderTest, WhatIsNoReadableArchiveIsToldApart) {
  const std::string archive = test::BigfArchive({{"a", "data"}});
  std::string cut_stream = test::LiteralStream(archive);
  // The header stays whole, so the file is still taken for a stream and fails only while it is
  // decoded.
  cut_stream.resize(cut_stream.size() - 5);  // into its last block of literals
  // Sixteen bytes in all, whose last number, 400, points far past their end.
  const std::string damaged_directory = "BIGF" + Big32(0) + Big32(1) + Big32(400);
  struct Row {
    const char* title;
    std::string bytes;
    LoadResult result;
  };
  // A stream is unpacked once and its content is then judged like a plain file. A stream inside a
  // stream is therefore no archive, while the four bytes "BIGF" alone do count as one, with a
  // damaged directory.
  const Row rows[] = {
      {"an empty file", "", LoadResult::kNotAnArchive},
      {"one byte", "B", LoadResult::kNotAnArchive},
      {"a shape", "SHPI", LoadResult::kNotAnArchive},
      {"a stream of a shape", test::LiteralStream("SHPI shape data"), LoadResult::kNotAnArchive},
      {"a stream of a stream", test::LiteralStream(test::LiteralStream(archive)),
       LoadResult::kNotAnArchive},
      {"a cut stream", cut_stream, LoadResult::kDamagedStream},
      {"a header alone", "\x10\xFB\x00", LoadResult::kDamagedStream},
      {"a directory beyond the file", damaged_directory, LoadResult::kDamagedDirectory},
      {"a stream of a damaged directory", test::LiteralStream(damaged_directory),
       LoadResult::kDamagedDirectory},
      {"a stream of a BIGF header cut short", test::LiteralStream("BIGF"),
       LoadResult::kDamagedDirectory},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const Outcome outcome = Load(row.bytes);
    ASSERT_FALSE(outcome.stopped) << outcome.status << " at " << std::hex << outcome.site;
    EXPECT_EQ(outcome.result, row.result);
  }
  // Loaded again because the last row of the loop left the reader in another state. The reason for
  // the failure must still be readable after OpenAndLoad has returned.
  Load(cut_stream);
  EXPECT_EQ(reader_.stream_status(), DecodeStatus::kTruncated);
}

TEST_F(ArchiveReaderTest, EntryBytesOutsideTheArchiveAreAShortRead) {
  // The directory ends at 39 and the archive holds the three bytes after it.
  const std::string archive = test::BigfDirectory({{39, 3, "in"}, {39, 100, "out"}}) + "xyz";
  // The archive is 42 bytes long. "in" ends at 39 + 3 = 42 and just fits; "out" would end at 139,
  // yet such an entry does not keep the directory from loading.
  for (const std::string& bytes : {archive, test::LiteralStream(archive)}) {
    ASSERT_EQ(Load(bytes).result, LoadResult::kLoaded);
    // Both references point into the directory of reader_, so they must not be used after the next
    // Load replaces it.
    const DirectoryEntry& inside = reader_.directory().entries[0];
    const DirectoryEntry& outside = reader_.directory().entries[1];
    EXPECT_TRUE(reader_.Holds(inside));
    EXPECT_FALSE(reader_.Holds(outside));
    EXPECT_EQ(EntryBytes(0), "xyz");
    // Its first bytes lie inside, so they can be read.
    EXPECT_EQ(reader_.ReadEntry(outside, 2, site::kInspectReadEntry).size(), 2u);
    try {
      // The site differs from the one in the reads above, which shows that a stop carries the site
      // its caller passed in.
      reader_.ReadEntry(outside, outside.Size, site::kExtractReadEntry);
      ADD_FAILURE() << "read past the end";
    } catch (const ProgramStop& stop) {
      EXPECT_EQ(stop.status(), kErrShortRead);
      EXPECT_EQ(stop.site(), site::kExtractReadEntry);
    }
    reader_.Close(site::kInspectClose);
  }
}

TEST_F(ArchiveReaderTest, AMissingFileIsItsOpensRuntimeError) {
  try {
    // Load would create the file first, so this test uses a reader of its own. OpenAndLoad is
    // given no site and reports kInspectOpen by itself; a missing file is a stop, not one of the
    // LoadResult values.
    ArchiveReader reader;
    reader.OpenAndLoad("missing.viv");
    ADD_FAILURE() << "opened a missing file";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.kind(), ProgramStop::Kind::kRuntimeError);
    EXPECT_EQ(stop.status(), kErrFileNotFound);
    EXPECT_EQ(stop.site(), site::kInspectOpen);
  }
}

}  // namespace
}  // namespace quorvel
