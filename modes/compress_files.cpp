#include "modes/compress_files.h"

#include <new>
#include <vector>

#include "support/console.h"
#include "archive/file_kind.h"
#include "codec/encoder.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"
#include "support/work_pool.h"

namespace quorvel {
namespace {

// Writes the stream over the file's first bytes. Should the write fail part
// way (the disk fills as the file grows), the former content is put back and
// the file cut to its former length before the run stops, so a file is never
// left half-written.
void OverwriteWithStream(CheckedFile& file, const std::vector<uint8_t>& former,
                         const std::vector<uint8_t>& stream) {
  const int error = file.raw().WriteAt(0, stream.data(), stream.size());
  if (error == kErrNone) return;
  file.WriteAt(0, former.data(), former.size(), site::kCompressRestore);
  file.Truncate(static_cast<int64_t>(former.size()), site::kCompressRestore);
  StopWithRuntimeError(error, site::kCompressWrite);
}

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

// The file is not shortened: a stream shorter than the file leaves the
// file's later bytes in place; the stream's end command marks its end.
void WriteStream(ReadFile& read, const std::vector<uint8_t>& stream) {
  OverwriteWithStream(read.file, read.former, stream);
  read.file.Close(site::kCompressClose);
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
// the same as an earlier listed one (a name listed twice, another spelling)
// becomes a stream at that one's turn, so it is prepared at its own turn.
void CompressFileList(const TStrList& file_list, CompressionLevel level) {
  const std::vector<bool> depends = SameAsAnEarlierName(file_list.Names());
  RunInOrder<Prepared>(
      static_cast<size_t>(file_list.Count()), ThreadCount(),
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
        console::Progress("Compressing " + name);
        if (!prepared.compressed) prepared.stream = CompressToStream(prepared.read.former, level);
        WriteStream(prepared.read, prepared.stream);
      });
}

}  // namespace quorvel
