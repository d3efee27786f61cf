#include "modes/compress_files.h"

#include <new>
#include <vector>

#include "support/console.h"
#include "archive/file_kind.h"
#include "codec/encoder.h"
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
  std::vector<uint8_t> former;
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

// The file keeps its length when the stream is shorter: the stream takes
// the place of its first bytes and the later bytes stay, the stream's end
// command marking its end. The new content goes in through a new file moved
// over the old one, so a stop at any point leaves the old file or the new.
void WriteStream(ReadFile& read, const std::string& name, const std::vector<uint8_t>& stream) {
  FileReplacement replacement;
  replacement.Begin(name, site::kCompressCreateTemp);
  CheckedFile& out = replacement.file();
  out.WriteAt(0, stream.data(), stream.size(), site::kCompressWrite);
  if (stream.size() < read.former.size()) {
    out.WriteAt(static_cast<int64_t>(stream.size()), read.former.data() + stream.size(),
                read.former.size() - stream.size(), site::kCompressWrite);
  }
  read.file.Close(site::kCompressClose);
  if (const int error = replacement.Commit(site::kCompressSync, site::kCompressSyncFolder)) {
    StopWithRuntimeError(error, site::kCompressReplace, name);
  }
}

// A listed file made ready for its turn: everything read before its
// message, and the stream it gets.
struct Prepared {
  bool at_its_turn = false;  // nothing done yet: it is prepared at the turn
  ReadFile read;
  bool compressed = false;  // `stream` holds the stream
  std::vector<uint8_t> stream;
};

Prepared Prepare(const std::string& name, CompressionLevel level) {
  Prepared prepared;
  prepared.read = ReadForCompression(name);
  if (prepared.read.already_stream) return prepared;
  // Without the memory for the stream now, the file's turn makes it, and
  // fails there after the file's message.
  try {
    prepared.stream = CompressToStream(prepared.read.former, level);
    prepared.compressed = true;
  } catch (const std::bad_alloc&) {
    prepared.stream.clear();
  }
  return prepared;
}

}  // namespace

// Worker threads read and compress the coming files; the calling thread
// shows the messages and writes the streams in list order. A file that is
// the same as an earlier listed one (a name listed twice, another spelling,
// a hard link) may change at that one's turn, so it is prepared at its own.
// The caller prepares a file no worker has started rather than wait for
// it; once written, a file is closed and its buffers are freed by a worker.
void CompressFileList(const TStrList& file_list, CompressionLevel level) {
  const std::vector<bool> depends = SameAsAnEarlierName(file_list.Names());
  const std::vector<uint64_t> sizes = PlannedFileSizes(file_list.Names());
  size_t compressed = 0;
  RunInOrder<Prepared>(
      sizes, ThreadCount(), MemoryBudgetFor(sizes),
      [&](size_t i) {
        if (!depends[i]) return Prepare(file_list.NameAt(static_cast<int32_t>(i)), level);
        Prepared later;
        later.at_its_turn = true;
        return later;
      },
      [&](size_t i, Prepared& prepared) {
        const std::string& name = file_list.NameAt(static_cast<int32_t>(i));
        if (prepared.at_its_turn) prepared = Prepare(name, level);
        if (prepared.read.already_stream) return;
        console::ProgressKept("Compressing " + name);
        if (!prepared.compressed) prepared.stream = CompressToStream(prepared.read.former, level);
        WriteStream(prepared.read, name, prepared.stream);
        ++compressed;
      },
      Caller::kHelps);
  console::Summary(std::to_string(compressed) + " compressed");
}

}  // namespace quorvel
