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

std::vector<uint8_t> StreamOf(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> stream(MaxCompressedLength(data.size()));
  const int32_t length = CompressBuffer(data.data(), stream.data(), static_cast<int32_t>(data.size()));
  stream.resize(static_cast<size_t>(length));
  return stream;
}

// The file is not shortened: a stream shorter than the file leaves the
// file's later bytes in place; the stream's end command marks its end.
void WriteStream(ReadFile& read, const std::vector<uint8_t>& stream) {
  OverwriteWithStream(read.file, read.former, stream);
  read.file.Close(site::kCompressClose);
}

void CompressOneFile(const std::string& name) {
  ReadFile read = ReadForCompression(name);
  if (read.already_stream) return;
  console::Progress("Compressing " + name);
  WriteStream(read, StreamOf(read.former));
}

// One listed file made ready by a worker ahead of its turn: everything the
// serial run reads, and the stream it would write.
struct Prepared {
  bool at_its_turn = false;  // done whole at its turn instead
  ReadFile read;
  bool compressed = false;  // `stream` holds the stream
  std::vector<uint8_t> stream;
};

// A worker may look at a file early only when no earlier item in the list is
// the same file: that item's turn may change it (it is usually a name listed
// twice, or in two spellings, and becomes a stream at its first turn). Such
// an item is done whole at its own turn.
void CompressInParallel(const TStrList& file_list, int threads) {
  const std::vector<bool> depends = SameAsAnEarlierName(file_list.Names());
  RunInOrder<Prepared>(
      static_cast<size_t>(file_list.Count()), threads,
      [&](size_t i) {
        Prepared prepared;
        if (depends[i]) {
          prepared.at_its_turn = true;
          return prepared;
        }
        prepared.read = ReadForCompression(file_list.NameAt(static_cast<int32_t>(i)));
        if (prepared.read.already_stream) return prepared;
        // Without the memory for the stream now, the file's turn makes it,
        // and fails there after the file's message, as the serial run does.
        try {
          prepared.stream = StreamOf(prepared.read.former);
          prepared.compressed = true;
        } catch (const std::bad_alloc&) {
          prepared.stream.clear();
        }
        return prepared;
      },
      [&](size_t i, Prepared& prepared) {
        const std::string& name = file_list.NameAt(static_cast<int32_t>(i));
        if (prepared.at_its_turn) {
          CompressOneFile(name);
          return;
        }
        if (prepared.read.already_stream) return;
        console::Progress("Compressing " + name);
        if (!prepared.compressed) prepared.stream = StreamOf(prepared.read.former);
        WriteStream(prepared.read, prepared.stream);
      });
}

}  // namespace

void CompressFileList(const TStrList& file_list) {
  const int threads = ThreadCount();
  if (threads > 1) {
    CompressInParallel(file_list, threads);
    return;
  }
  const int32_t count = file_list.Count();
  for (int32_t i = 0; i < count; ++i) CompressOneFile(file_list.NameAt(i));
}

}  // namespace quorvel
