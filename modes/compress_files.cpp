#include "modes/compress_files.h"

#include <memory>
#include <new>
#include <vector>

#include "support/console.h"
#include "archive/file_kind.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "modes/read_back.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/file_replacement.h"
#include "support/stop.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

// A listed file as read for compression: open for the write, with its
// content.
struct ReadFile {
  bool already_stream = false;  // left as it is
  CheckedFile file;
  ByteBuffer former;  // read whole before it is used, so not cleared first
};

ReadFile ReadForCompression(const std::string& name) {
  ReadFile read;
  // Already a stream: left as it is. A compressed archive (10 FB with "BI" at
  // position 6) is a kind of its own and is compressed again.
  if (DetectFileKind(name, 0) == fkCompressed) {
    read.already_stream = true;
    return read;
  }
  read.file.OpenExisting(name, Access::kReadWrite, Share::kNone, site::kCompressOpen);
  const int64_t length = read.file.Size(site::kCompressSize);
  if (length > kMaxCompressLength) {
    StopWithError("File Too Large To Compress " + name, kExitTooLarge);
  }
  read.former.resize(static_cast<size_t>(length));
  read.file.ReadAt(0, read.former.data(), read.former.size(), site::kCompressRead);
  return read;
}

// A listed file made ready for its turn: everything read before its
// message, the stream it gets, and its new file, written and made durable
// beside it where that could be done ahead.
struct Prepared {
  bool at_its_turn = false;  // nothing done yet: it is prepared at the turn
  ReadFile read;
  bool compressed = false;  // the stream is made: in `stream`, or in `written`
  ByteBuffer stream;
  std::unique_ptr<FileReplacement> written;  // whole and durable
  bool decodes = false;  // the stream decodes to the content read
};

// The stream of the content, read back before it may replace anything.
void MakeStream(Prepared& prepared, CompressionLevel level) {
  prepared.stream = CompressToStream(prepared.read.former, level);
  CallReadBackHook(prepared.stream);
  prepared.decodes = StreamDecodesTo(prepared.stream, prepared.read.former);
}

// The new file of `name` holding `stream`, made durable, ahead of the
// file's turn; none when anything fails there, which leaves it all to the
// turn, to meet the failure again in its place. What is written ahead
// leaves `room_kept` bytes free on the disk, so that it never takes the room
// an earlier turn needs.
std::unique_ptr<FileReplacement> WriteAhead(const std::string& name, const ByteBuffer& stream,
                                            uint64_t room_kept) {
  auto file = std::make_unique<FileReplacement>();
  if (!file->TryBeginWithRoom(name, stream.size(), room_kept) ||
      file->file().raw().WriteAt(0, stream.data(), stream.size()) != kErrNone ||
      file->SyncAhead() != kErrNone) {
    return nullptr;
  }
  return file;
}

// Reads and compresses the file; with `ahead`, on a worker before the
// file's turn, it also writes the new file (see WriteAhead) and then lets go
// of the content and the stream.
Prepared Prepare(const std::string& name, CompressionLevel level, bool ahead, uint64_t room_kept) {
  Prepared prepared;
  prepared.read = ReadForCompression(name);
  if (prepared.read.already_stream) return prepared;
  // Without the memory for the stream now, the file's turn makes it, and
  // fails there after the file's message.
  try {
    MakeStream(prepared, level);
    prepared.compressed = true;
    if (ahead && prepared.decodes) prepared.written = WriteAhead(name, prepared.stream, room_kept);
  } catch (const std::bad_alloc&) {
    prepared.stream.clear();
    prepared.written.reset();
  }
  if (prepared.written) {
    prepared.stream = ByteBuffer();
    prepared.read.former = {};
  }
  return prepared;
}

// The file becomes its stream, through a new file moved over the old one,
// so a stop at any point leaves the old file or the new. The file ends
// where its stream ends: nothing of the old content stays behind it.
void WriteStream(Prepared& prepared, const std::string& name, FolderSyncs& syncs) {
  if (!prepared.written) {
    prepared.written = std::make_unique<FileReplacement>();
    prepared.written->Begin(name, site::kCompressCreateTemp);
    prepared.written->file().WriteAt(0, prepared.stream.data(), prepared.stream.size(),
                                     site::kCompressWrite);
  }
  // Where it may, the old file stays open through the move, and its last
  // close (when the system frees its content, which takes about as long as
  // writing it) comes later, with the rest of the file's buffers, off this
  // thread.
  if (!prepared.read.file.raw().MayStayOpenThroughReplace()) {
    prepared.read.file.Close(site::kCompressClose);
  }
  if (const int error = prepared.written->MoveInto(syncs, site::kCompressSync, site::kCompressSyncFolder)) {
    StopWithRuntimeError(error, site::kCompressReplace, name);
  }
}

}  // namespace

// Worker threads read and compress the coming files, the largest first,
// and write each one's new file beside it and make it durable; the calling
// thread shows the messages and moves the new files into place in list
// order, then syncs each folder once. A file that is the same as an earlier
// listed one (a name listed twice, another spelling, a hard link) may
// change at that one's turn, so it is prepared at its own. Once moved, a
// file is closed and its buffers are freed by a worker.
void CompressFileList(const TStrList& file_list, CompressionLevel level) {
  const std::vector<bool> depends = SameAsAnEarlierName(file_list.Names());
  const std::vector<uint64_t> sizes = PlannedFileSizes(file_list.Names());
  const uint64_t budget = MemoryBudgetFor(sizes);
  const auto name_at = [&](size_t i) { return file_list.NameAt(static_cast<int32_t>(i)); };
  FolderSyncs syncs;
  size_t compressed = 0;
  RunInOrder<Prepared>(
      sizes, ThreadCount(), budget,
      [&](size_t i) {
        if (!depends[i]) return Prepare(name_at(i), level, true, budget);
        Prepared later;
        later.at_its_turn = true;
        return later;
      },
      [&](size_t i, Prepared& prepared) {
        const std::string name = name_at(i);
        if (prepared.at_its_turn) prepared = Prepare(name, level, false, 0);
        if (prepared.read.already_stream) return;
        console::ProgressKept("Compressing " + name);
        if (!prepared.compressed) MakeStream(prepared, level);
        if (!prepared.decodes) StopFailedCheck(name);
        WriteStream(prepared, name, syncs);
        ++compressed;
      },
      Caller::kHelps);
  syncs.SyncAll(site::kCompressSyncFolder);
  console::Summary(std::to_string(compressed) + " compressed");
}

}  // namespace quorvel
