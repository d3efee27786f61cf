#include "modes/verify.h"

#include <algorithm>
#include <set>

#include "archive/entry_names.h"
#include "archive/loading.h"
#include "codec/decoder.h"
#include "modes/shape_output.h"
#include "shapes/shape_file.h"
#include "support/byte_order.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "support/system_message.h"

namespace quorvel {
namespace {

// Counts for one archive. Entries and streams stay 0 unless the directory loaded, so the summary
// of an archive that failed earlier shows zeros beside its problem.
struct Tally {
  size_t entries = 0;
  size_t streams = 0;
  size_t problems = 0;
};

void Problem(const std::string& line, Tally& tally) {
  console::WriteLine(line);
  ++tally.problems;
}

void CheckEntries(const std::string& name, const ArchiveReader& reader, Tally& tally) {
  const std::vector<DirectoryEntry>& entries = reader.directory().entries;
  tally.entries = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirectoryEntry& entry = entries[i];
    // The bounds test comes before any read, so the reads below only touch entries that lie inside
    // the archive. An entry that fails still counts among the entries, but never among the
    // streams.
    if (!reader.Holds(entry)) {
      Problem(EntryProblemLine(name, i + 1, entry.Name, OutsideWords(entry, reader.size())), tally);
      continue;
    }
    // Two bytes are enough to tell a stream, so entries that are not streams are never read whole.
    // Data shorter than a signature are passed over without a problem.
    const std::vector<uint8_t> head = reader.ReadEntry(entry, 2, site::kInspectReadEntry);
    if (head.size() < 2 || !IsStreamSignature(head[0], head[1])) continue;
    ++tally.streams;
    const std::vector<uint8_t> data = reader.ReadEntry(entry, entry.Size, site::kInspectReadEntry);
    if (const std::optional<std::string> problem = StreamProblem(data)) {
      Problem(EntryProblemLine(name, i + 1, entry.Name, *problem), tally);
    }
  }
}

// A stream's verdict in VERIFY's words; nothing when it is sound.
std::optional<std::string> StreamWords(DecodeStatus status) {
  if (status == DecodeStatus::kOk) return std::nullopt;
  // The data begin with a signature, so no header means a header cut short.
  if (status == DecodeStatus::kNotAStream) return "stream header cut short";
  return std::string("stream ") + DescribeDecodeStatus(status);
}

// A shape file's records, each compressed one decoded through the window:
// its entries and compressed records counted, its first problem named with
// the entry it lies in.
void CheckShapeFile(const std::string& name, std::span<const uint8_t> bytes, Tally& tally) {
  const shapes::ReadResult read = shapes::ReadShapeFile(bytes, shapes::ReadDepth::kEvery);
  tally.entries = read.file.entries.size();
  std::set<size_t> compressed;  // records that entries share count once
  for (const shapes::Entry& entry : read.file.entries) {
    for (const shapes::Record& record : entry.chain) {
      if (record.compressed() && record.header) compressed.insert(record.bytes.offset);
    }
  }
  // The record that failed its decoding is not in the chains read.
  tally.streams += compressed.size() + (read.status == shapes::ReadStatus::kBadCompressedData ? 1 : 0);
  if (read.status == shapes::ReadStatus::kOk) return;
  const std::string words = shapes::DescribeReadStatus(read.status);
  if (read.failed_entry) {
    const size_t i = *read.failed_entry;
    Problem(EntryProblemLine(name, i + 1, read.file.entries[i].NameText(), words), tally);
  } else {
    Problem(ArchiveProblemLine(name, "shape file " + words), tally);
  }
}

// A named file that is no archive: a shape file, plain or stored whole as
// one stream (its decoded bytes begin "SHPI"), or another file stored as
// one stream. The stream is checked through the decoder's window first; only
// a sound one that holds a shape file is decoded whole. Anything else is a
// problem of its own, and the run goes on.
void CheckOtherFile(const std::string& name, Tally& tally) {
  const std::vector<uint8_t> bytes = ReadNamedShapeSource(name);
  if (shapes::BeginsShapeFile(bytes)) return CheckShapeFile(name, bytes, tally);
  if (bytes.size() < 2 || !IsStreamSignature(bytes[0], bytes[1])) {
    return Problem(ArchiveProblemLine(name, "not an archive, a shape file or a stream"), tally);
  }
  ++tally.streams;
  std::vector<uint8_t> first;
  const DecodeStatus status = DecodeStreamInPieces(bytes, [&](std::span<const uint8_t> piece) {
    first.insert(first.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(std::min<size_t>(piece.size(), 4 - first.size())));
  });
  if (const std::optional<std::string> words = StreamWords(status)) {
    return Problem(ArchiveProblemLine(name, "file " + *words), tally);
  }
  if (!shapes::BeginsShapeFile(first)) return;
  std::vector<uint8_t> decoded;
  DecodeStream(bytes, decoded);
  CheckShapeFile(name, decoded, tally);
}

void CheckPackageEntries(const std::string& name, const ArchiveReader& reader, Tally& tally) {
  const std::vector<dbpf::Entry>& entries = reader.package().package.entries;
  tally.entries = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const dbpf::Entry& entry = entries[i];
    if (entry.compression == dbpf::Compression::kNone) continue;
    ++tally.streams;
    if (!reader.ReadResource(i, site::kInspectReadEntry)) {
      Problem(EntryProblemLine(name, i + 1, reader.package().names[i],
                               std::string(dbpf::CompressionWord(entry.compression)) +
                                   " stream does not decode to " + std::to_string(entry.decoded_size) +
                                   " bytes"),
              tally);
    }
  }
}

// An archive that cannot be opened (missing, unreadable) is a problem of
// that archive; the others are still checked.
bool Opens(const std::string& name, Tally& tally) {
  File probe;
  const int error = probe.OpenExisting(name, Access::kRead, Share::kReadWrite);
  if (error == kErrNone) return true;
  Problem(ArchiveProblemLine(name, "cannot be opened: " + SystemMessage(error)), tally);
  return false;
}

bool VerifyOne(const std::string& name) {
  Tally tally;
  if (!Opens(name, tally)) {
    console::WriteLine(SummaryLine(name, tally.entries, tally.streams, tally.problems));
    return false;
  }
  ArchiveReader reader;
  const LoadResult result = reader.OpenAndLoad(name);
  switch (result) {
    case LoadResult::kLoaded:
      if (reader.is_package()) {
        CheckPackageEntries(name, reader, tally);
      } else {
        CheckEntries(name, reader, tally);
      }
      break;
    case LoadResult::kNotAnArchive:
      CheckOtherFile(name, tally);
      break;
    case LoadResult::kDamagedDirectory:
      Problem(ArchiveProblemLine(name, reader.form() == ArchiveForm::kPackage
                                           ? reader.package_problem()
                                           : "directory does not fit the archive"),
              tally);
      break;
    case LoadResult::kDamagedStream:
      Problem(ArchiveProblemLine(name, std::string("archive stream ") +
                                           DescribeDecodeStatus(reader.stream_status())),
              tally);
      break;
  }
  reader.Close(site::kInspectClose);
  const Directory& directory = reader.directory();
  if (result == LoadResult::kLoaded && !reader.is_package() && directory.layout == Layout::kBigf) {
    const uint32_t size_field = GetBig32(directory.header + 4);
    if (size_field != reader.size() && !HasLittleEndianSize(directory, reader.size())) {
      console::WriteLine(SizeNoteLine(name, size_field, reader.size()));
    }
  }
  console::WriteLine(SummaryLine(name, tally.entries, tally.streams, tally.problems));
  return tally.problems == 0;
}

}  // namespace

// Only the archive name goes through ShowName. The text in `what` is inserted as given, so a
// caller that puts a stored name into it must convert that name first, as EntryProblemLine does.
std::string ArchiveProblemLine(std::string_view archive, std::string_view what) {
  return ShowName(archive) + ": problem: " + std::string(what);
}

std::string EntryProblemLine(std::string_view archive, size_t number, std::string_view entry_name,
                             std::string_view what) {
  return ArchiveProblemLine(archive, "entry " + std::to_string(number) + " \"" +
                                         ShowName(entry_name) + "\": " + std::string(what));
}

std::string OutsideWords(const DirectoryEntry& entry, int64_t archive_size) {
  return "data run past the archive's end (offset " + std::to_string(entry.Offset) + ", size " +
         std::to_string(entry.Size) + ", archive " + std::to_string(archive_size) + " bytes)";
}

std::string SizeNoteLine(std::string_view archive, uint32_t size_field, int64_t archive_size) {
  return ShowName(archive) + ": note: archive size field " + std::to_string(size_field) +
         ", archive length " + std::to_string(archive_size);
}

std::string SummaryLine(std::string_view archive, size_t entries, size_t streams, size_t problems) {
  return ShowName(archive) + ": entries " + std::to_string(entries) + ", streams " +
         std::to_string(streams) + ", problems " + std::to_string(problems);
}

std::optional<std::string> StreamProblem(std::span<const uint8_t> data) {
  // Only the verdict counts: the output goes through the decoder's window
  // and no further, whatever length the stream declares.
  return StreamWords(DecodeStreamInPieces(data, [](std::span<const uint8_t>) {}));
}

bool VerifyArchives(const std::vector<std::string>& archive_names) {
  bool sound = true;
  // The &= evaluates its right side every time, so a failed archive does not keep the later ones
  // from being checked; a short-circuiting && would.
  for (const std::string& name : archive_names) sound &= VerifyOne(name);
  return sound;
}

}  // namespace quorvel
