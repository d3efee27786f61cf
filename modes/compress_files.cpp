#include "modes/compress_files.h"

#include <algorithm>
#include <functional>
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

using Content = std::shared_ptr<const std::vector<uint8_t>>;

// A listed file as read for compression: open for the write, with its
// content (shared with the caller, which may copy it while it is being
// compressed).
struct ReadFile {
  bool already_stream = false;  // left as it is
  CheckedFile file;
  Content former;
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
  auto former = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(length));
  read.file.ReadAt(0, former->data(), former->size(), site::kCompressRead);
  read.former = std::move(former);
  return read;
}

// A listed file made ready for its turn: everything read before its
// message, and the stream it gets.
struct Prepared {
  bool at_its_turn = false;  // nothing done yet: it is prepared at the turn
  ReadFile read;
  bool compressed = false;  // `stream` holds the stream
  ByteBuffer stream;
  bool decodes = false;     // and it decodes to the content read
};

// The stream of the content, read back before it may replace anything.
void MakeStream(Prepared& prepared, CompressionLevel level) {
  prepared.stream = CompressToStream(*prepared.read.former, level);
  CallReadBackHook(prepared.stream);
  prepared.decodes = StreamDecodesTo(prepared.stream, *prepared.read.former);
}

// `on_read` sees the content as soon as it is read, before the compression.
Prepared Prepare(const std::string& name, CompressionLevel level,
                 const std::function<void(const Content&)>& on_read = {}) {
  Prepared prepared;
  prepared.read = ReadForCompression(name);
  if (prepared.read.already_stream) return prepared;
  if (on_read) on_read(prepared.read.former);
  // Without the memory for the stream now, the file's turn makes it, and
  // fails there after the file's message.
  try {
    MakeStream(prepared, level);
    prepared.compressed = true;
  } catch (const std::bad_alloc&) {
    prepared.stream.clear();
  }
  return prepared;
}

// The file keeps its length when the stream is shorter: the stream takes
// the place of its first bytes and the later bytes stay, the stream's end
// command marking its end. `out` holds the old bytes from `old_from` on
// already (the file's length when it holds none). The error number of the
// first failed write.
int WriteContent(File& out, const std::vector<uint8_t>& former, const ByteBuffer& stream,
                 size_t old_from) {
  if (const int error = out.WriteAt(0, stream.data(), stream.size())) return error;
  if (stream.size() >= old_from) return kErrNone;
  return out.WriteAt(static_cast<int64_t>(stream.size()), former.data() + stream.size(),
                     old_from - stream.size());
}

// A file's new content, written beside it by the caller ahead of the file's
// turn, while it would otherwise wait for a worker: first the second half
// of the old content (as soon as a worker has read it; a stream is seldom
// longer than half the file, so little of it is written over), then the
// stream and the old bytes up to that half (once compressed). The turn then
// has little or nothing left to write before it moves the file into place,
// so files still change in list order, and a stop removes what was written
// ahead. A failure leaves everything to the turn, which meets it again in
// its place.
struct WrittenAhead {
  std::unique_ptr<FileReplacement> file;
  Content source;         // the content it holds part of, as read
  size_t old_from = 0;    // it holds the old bytes from here on
  bool whole = false;     // and everything before them
};

// The new file for `name`, ahead of its turn, with room on its disk for
// `length` bytes and `room_kept` more: what is written ahead never takes the
// room that an earlier turn needs. None when it cannot be had.
std::unique_ptr<FileReplacement> BeginAhead(const std::string& name, uint64_t length,
                                            uint64_t room_kept) {
  auto replacement = std::make_unique<FileReplacement>();
  if (replacement->TryBegin(name) != kErrNone) return nullptr;
  const int64_t free = FreeBytesFor(replacement->destination());
  if (free < 0 || static_cast<uint64_t>(free) < length ||
      static_cast<uint64_t>(free) - length < room_kept) {
    return nullptr;
  }
  return replacement;
}

void CopyAhead(WrittenAhead& ahead, const std::string& name, const Content& former,
               uint64_t room_kept) {
  if (!former || ahead.file) return;
  std::unique_ptr<FileReplacement> file = BeginAhead(name, former->size(), room_kept);
  const size_t half = former->size() / 2;
  if (!file || file->file().raw().WriteAt(static_cast<int64_t>(half), former->data() + half,
                                          former->size() - half) != kErrNone) {
    return;
  }
  ahead.file = std::move(file);
  ahead.source = former;
  ahead.old_from = half;
}

// Once the new file holds everything, the turn needs neither the content nor
// the stream: they are handed to `free`.
template <typename Free>
void StreamAhead(WrittenAhead& ahead, const std::string& name, Prepared& prepared,
                 uint64_t room_kept, Content& read_ahead, const Free& free) {
  if (!prepared.compressed || !prepared.decodes) return;
  const std::vector<uint8_t>& former = *prepared.read.former;
  if (!ahead.file || ahead.source != prepared.read.former) {
    ahead = WrittenAhead();
    ahead.file = BeginAhead(name, std::max(former.size(), prepared.stream.size()), room_kept);
    if (!ahead.file) return;
    ahead.source = prepared.read.former;
    ahead.old_from = former.size();
  }
  if (WriteContent(ahead.file->file().raw(), former, prepared.stream, ahead.old_from) != kErrNone) {
    ahead = WrittenAhead();
    return;
  }
  ahead.whole = true;
  try {
    free([former = std::move(prepared.read.former), source = std::move(ahead.source),
          read = std::move(read_ahead), stream = std::move(prepared.stream)] {});
  } catch (const std::bad_alloc&) {
    // They went back here instead; the new file is whole all the same.
  }
}

// The new content goes in through a new file moved over the old one, so a
// stop at any point leaves the old file or the new. `ahead` holds what was
// written of it before the turn.
void WriteStream(ReadFile& read, const std::string& name, const ByteBuffer& stream,
                 WrittenAhead ahead) {
  // Content read again at the turn may differ from what was copied ahead.
  if (!ahead.whole && ahead.source != read.former) ahead = WrittenAhead();
  if (!ahead.file) {
    ahead.file = std::make_unique<FileReplacement>();
    ahead.file->Begin(name, site::kCompressCreateTemp);
    ahead.old_from = read.former->size();
  }
  FileReplacement& replacement = *ahead.file;
  if (!ahead.whole) {
    if (const int error = WriteContent(replacement.file().raw(), *read.former, stream, ahead.old_from)) {
      StopWithRuntimeError(error, site::kCompressWrite, replacement.temp_name());
    }
  }
  // Where it may, the old file stays open through the move, and its last
  // close (when the system frees its content, which takes about as long as
  // writing it) comes later, with the rest of the file's buffers, off this
  // thread.
  if (!read.file.raw().MayStayOpenThroughReplace()) read.file.Close(site::kCompressClose);
  if (const int error = replacement.Commit(site::kCompressSync, site::kCompressSyncFolder)) {
    StopWithRuntimeError(error, site::kCompressReplace, name);
  }
}

}  // namespace

// Worker threads read and compress the coming files, the largest first; the
// calling thread shows the messages and moves the new files into place in
// list order. While it waits for a worker, it writes the new files of later
// ones beside them. A file that is the same as an earlier listed one (a name
// listed twice, another spelling, a hard link) may change at that one's
// turn, so it is prepared at its own. Once written, a file is closed and its
// buffers are freed by a worker.
void CompressFileList(const TStrList& file_list, CompressionLevel level) {
  const std::vector<bool> depends = SameAsAnEarlierName(file_list.Names());
  const std::vector<uint64_t> sizes = PlannedFileSizes(file_list.Names());
  const uint64_t budget = MemoryBudgetFor(sizes);
  const auto name_at = [&](size_t i) { return file_list.NameAt(static_cast<int32_t>(i)); };
  // Each file's content as read, for the caller to copy ahead: set by the
  // worker that reads it before it tells the caller.
  std::vector<Content> read_ahead(sizes.size());
  // Touched by the caller only.
  std::vector<WrittenAhead> written_ahead(sizes.size());
  size_t compressed = 0;
  RunInOrder<Prepared>(
      sizes, ThreadCount(), budget,
      [&](size_t i, const OrderedWork::PartNotice& part_ready) {
        if (depends[i]) {
          Prepared later;
          later.at_its_turn = true;
          return later;
        }
        return Prepare(name_at(i), level, [&](const Content& former) {
          read_ahead[i] = former;
          part_ready();
        });
      },
      [&](size_t i, Prepared& prepared) {
        const std::string name = name_at(i);
        if (prepared.at_its_turn) prepared = Prepare(name, level);
        read_ahead[i].reset();
        if (prepared.read.already_stream) return;
        console::ProgressKept("Compressing " + name);
        if (!prepared.compressed) MakeStream(prepared, level);
        if (!prepared.decodes) StopFailedCheck(name);
        WriteStream(prepared.read, name, prepared.stream, std::move(written_ahead[i]));
        ++compressed;
      },
      Caller::kHelps,
      [&](size_t i, Prepared* whole, const auto& free) {
        // Without the memory for it, the work is left to the turn.
        try {
          if (whole == nullptr) {
            CopyAhead(written_ahead[i], name_at(i), read_ahead[i], budget);
          } else {
            StreamAhead(written_ahead[i], name_at(i), *whole, budget, read_ahead[i], free);
          }
        } catch (const std::bad_alloc&) {
          written_ahead[i] = WrittenAhead();
        }
      });
  console::Summary(std::to_string(compressed) + " compressed");
}

}  // namespace quorvel
