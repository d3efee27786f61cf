#include "modes/decompress_files.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <new>
#include <span>

#include "support/console.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/byte_buffer.h"
#include "support/file_replacement.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

// Whether the file holds a stream, from its first two bytes, read without
// taking the file from anyone. Only a stream is then opened for writing, so
// every other file, a read-only one included, is left alone silently.
bool ProbeForStream(const std::string& name) {
  CheckedFile file;
  file.OpenRead(name, site::kDecompressProbeOpen);
  const int64_t size = file.Size(site::kDecompressProbeSize);
  uint8_t first[2] = {};
  if (size >= 2) file.ReadAt(0, first, sizeof first, site::kDecompressProbeRead);
  file.Close(site::kDecompressProbeClose);
  return size >= 2 && HoldsStream(first);
}

// Puts the decoded bytes in place of the file `name`, which `original` holds
// open, through a new file beside it that `write` fills (unless `written`
// holds it already, whole and durable) and that is moved over it in one
// step, so a stop at any point leaves the old file or the new one. The
// original is closed before the move where the system moves no file over an
// open one (Windows).
void WriteInPlace(const std::string& name, CheckedFile& original,
                  std::unique_ptr<FileReplacement> written, FolderSyncs& syncs,
                  const std::function<void(CheckedFile&)>& write) {
  if (!written) {
    written = std::make_unique<FileReplacement>();
    written->Begin(name, site::kDecompressCreateTemp, kDecompressTempPrefix);
    write(written->file());
  }
  // Where it may, the old file stays open through the move, and its last
  // close comes later, off this thread, with the rest of the file's buffers.
  if (!original.raw().MayStayOpenThroughReplace()) original.Close(site::kDecompressClose);
  if (const int error = written->MoveInto(syncs, site::kDecompressSyncTemp, site::kDecompressSyncFolder)) {
    StopWithRuntimeError(error, site::kDecompressReplace, name);
  }
}

// The content's stream decoded again, each piece written behind the last as
// it comes. The content was decoded once already and found sound, so this
// pass gives the same bytes; should it not, the run stops as for any
// damaged stream, the new file removed.
void WriteDecodedInPieces(const std::string& name, std::span<const uint8_t> content,
                          CheckedFile& file) {
  int64_t position = 0;
  const DecodeStatus status = DecodeStreamInPieces(content, [&](std::span<const uint8_t> piece) {
    file.WriteAt(position, piece.data(), piece.size(), site::kDecompressWriteTemp);
    position += static_cast<int64_t>(piece.size());
  });
  if (status != DecodeStatus::kOk) StopWithError("Damaged Stream " + name, kExitDamagedArchive);
}

// From the file's message on: the decoded bytes replace the file, or the run
// stops on a damaged stream or a lack of memory. `content` is the file's
// bytes, decoded again when the output was too long to keep.
void ReplaceByDecoded(const std::string& name, CheckedFile& file, const DecodedContent& decoded,
                      std::span<const uint8_t> content, std::unique_ptr<FileReplacement> written,
                      FolderSyncs& syncs) {
  switch (decoded.outcome) {
    case DecodedContent::Outcome::kNotAStream:
      return;
    case DecodedContent::Outcome::kDamaged:
      StopWithError("Damaged Stream " + name, kExitDamagedArchive);
    case DecodedContent::Outcome::kOutOfMemory:
      StopWithRuntimeError(kErrOutOfMemory, site::kDecompressMemory, name);
    case DecodedContent::Outcome::kDecoded:
      break;
  }
  WriteInPlace(name, file, std::move(written), syncs, [&](CheckedFile& replacement) {
    if (decoded.too_long_to_keep) {
      WriteDecodedInPieces(name, content, replacement);
    } else {
      replacement.WriteAt(0, decoded.bytes.data(), decoded.bytes.size(), site::kDecompressWriteTemp);
    }
  });
}

// The content's stream decoded straight into the new file of `name`, piece
// by piece as it comes, and made durable, ahead of the file's turn: one
// pass, and nothing of the output held. None when the stream is damaged or
// anything else fails there, which leaves it all to the turn, to meet the
// failure again in its place. It leaves `room_kept` bytes free on the disk,
// the room an earlier turn may need.
std::unique_ptr<FileReplacement> DecodeAhead(const std::string& name, std::span<const uint8_t> content,
                                             uint64_t room_kept) {
  const std::optional<StreamHeader> header = ReadStreamHeader(content);
  if (!header) return nullptr;
  auto file = std::make_unique<FileReplacement>();
  if (!file->TryBeginWithRoom(name, header->unpacked_length, room_kept, kDecompressTempPrefix)) {
    return nullptr;
  }
  File& out = file->file().raw();
  int64_t position = 0;
  int error = kErrNone;
  const DecodeStatus status = DecodeStreamInPieces(content, [&](std::span<const uint8_t> piece) {
    if (error == kErrNone) error = out.WriteAt(position, piece.data(), piece.size());
    position += static_cast<int64_t>(piece.size());
  });
  if (status != DecodeStatus::kOk || error != kErrNone || file->SyncAhead() != kErrNone) return nullptr;
  return file;
}

// A listed file made ready for its turn: everything up to its message, the
// decoding, and where it could be done ahead, the new file.
struct PreparedFile {
  static PreparedFile AtItsTurn() {
    PreparedFile prepared;
    prepared.at_its_turn = true;
    return prepared;
  }

  bool at_its_turn = false;  // nothing done yet: it is prepared at the turn
  bool stream = false;       // false: left alone
  CheckedFile file;          // held open, kept from other runs, until replaced
  // Kept only when it must be decoded at the turn: for want of memory
  // ahead, or to write output too long to keep.
  ByteBuffer content;  // read whole before it is used, so not cleared first
  DecodedContent decoded;
  std::unique_ptr<FileReplacement> written;  // whole and durable
};

// Opened for writing and kept from other runs until it has been replaced; a
// read-only file stops the run here, untouched. A file with no memory for
// its content is left to its turn when `ahead`, when less may be held, and
// stops the run at the turn. With `ahead` the stream is decoded into the
// new file at once where that works (see DecodeAhead).
PreparedFile PrepareFile(const std::string& name, bool ahead, uint64_t room_kept) {
  PreparedFile prepared;
  if (!ProbeForStream(name)) return prepared;
  prepared.file.OpenExisting(name, Access::kReadWrite, Share::kNone, site::kDecompressOpen);
  const int64_t size = prepared.file.Size(site::kDecompressSize);
  try {
    prepared.content.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {  // no memory, or a length no vector takes
    if (ahead) return PreparedFile::AtItsTurn();
    StopWithRuntimeError(kErrOutOfMemory, site::kDecompressMemory, name);
  }
  prepared.file.ReadAt(0, prepared.content.data(), prepared.content.size(), site::kDecompressRead);
  // Rewritten since the probe: no longer a stream, left alone.
  prepared.stream = HoldsStream(prepared.content);
  if (!prepared.stream) return prepared;
  if (ahead) {
    try {
      prepared.written = DecodeAhead(name, prepared.content, room_kept);
    } catch (const std::bad_alloc&) {
      prepared.written.reset();
    }
    if (prepared.written) {
      prepared.decoded.outcome = DecodedContent::Outcome::kDecoded;
      prepared.decoded.status = DecodeStatus::kOk;
      prepared.content = {};
      return prepared;
    }
  }
  prepared.decoded = DecodeFileContent(prepared.content);
  if (prepared.decoded.outcome != DecodedContent::Outcome::kOutOfMemory &&
      !prepared.decoded.too_long_to_keep) {
    prepared.content = {};
  }
  return prepared;
}

}  // namespace

bool HoldsStream(std::span<const uint8_t> first_bytes) {
  return first_bytes.size() >= 2 && IsStreamSignature(first_bytes[0], first_bytes[1]);
}
DecodedContent DecodeFileContent(std::span<const uint8_t> content, size_t keep_at_most) {
  DecodedContent result;
  if (!HoldsStream(content)) return result;
  try {
    result.status = DecodeStreamInPieces(content, [&](std::span<const uint8_t> piece) {
      if (result.too_long_to_keep) return;
      if (result.bytes.size() + piece.size() > keep_at_most) {
        result.too_long_to_keep = true;
        result.bytes = {};
        return;
      }
      result.bytes.insert(result.bytes.end(), piece.begin(), piece.end());
    });
  } catch (const std::bad_alloc&) {
    result.outcome = DecodedContent::Outcome::kOutOfMemory;
    result.bytes = {};
    result.too_long_to_keep = false;
    return result;
  }
  if (result.status == DecodeStatus::kOk) {
    result.outcome = DecodedContent::Outcome::kDecoded;
  } else {
    result.outcome = DecodedContent::Outcome::kDamaged;
    result.bytes = {};
    result.too_long_to_keep = false;
  }
  return result;
}

std::string DecompressTempName(const std::string& name, int attempt) {
  return FolderPart(name) + FileReplacement::TempLeaf(kDecompressTempPrefix, attempt);
}

// Workers probe, read and decode the coming files and write each one's new
// file beside it, made durable; the calling thread shows the messages and
// moves the new files into place in list order, then syncs each folder
// once. Once moved, a file is closed and its buffers are freed by a worker. A file that is the same
// as an earlier listed one (a name listed twice, another spelling, a hard
// link) may still change before its turn, so it is prepared at its turn.
void DecompressFileList(const TStrList& file_list) {
  const std::vector<bool> repeated = SameAsAnEarlierName(file_list.Names());
  const std::vector<uint64_t> sizes = PlannedFileSizes(file_list.Names());
  const uint64_t budget = MemoryBudgetFor(sizes);
  FolderSyncs syncs;
  size_t decompressed = 0;
  RunInOrder<PreparedFile>(
      sizes, ThreadCount(), budget,
      [&](size_t i) {
        if (repeated[i]) return PreparedFile::AtItsTurn();
        return PrepareFile(file_list.NameAt(static_cast<int32_t>(i)), true, budget);
      },
      [&](size_t i, PreparedFile& prepared) {
        const std::string& name = file_list.NameAt(static_cast<int32_t>(i));
        if (prepared.at_its_turn) prepared = PrepareFile(name, false, 0);
        if (!prepared.stream) return;
        console::ProgressKept("Decompressing " + name);
        // Decoding that found no memory ahead is tried again now.
        if (prepared.decoded.outcome == DecodedContent::Outcome::kOutOfMemory) {
          prepared.decoded = DecodeFileContent(prepared.content);
        }
        ReplaceByDecoded(name, prepared.file, prepared.decoded, prepared.content,
                         std::move(prepared.written), syncs);
        ++decompressed;
      },
      Caller::kHelps);
  syncs.SyncAll(site::kDecompressSyncFolder);
  console::Summary(std::to_string(decompressed) + " decompressed");
}

}  // namespace quorvel
