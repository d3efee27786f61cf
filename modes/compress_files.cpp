#include "modes/compress_files.h"

#include <vector>

#include "support/console.h"
#include "archive/file_kind.h"
#include "codec/encoder.h"
#include "support/error_site.h"
#include "support/file_ops.h"
#include "support/stop.h"

namespace quorvel {
namespace {

// Writes the stream over the file's first bytes. Should the write fail part
// way (the disk fills as the file grows), the former content is put back and
// the file cut to its former length before the run stops, so a file is never
// left half-written.
void OverwriteWithStream(CheckedFile& file, const std::vector<uint8_t>& former,
                         const uint8_t* stream, size_t stream_length) {
  const int error = file.raw().WriteAt(0, stream, stream_length);
  if (error == kErrNone) return;
  file.WriteAt(0, former.data(), former.size(), site::kCompressRestore);
  file.Truncate(static_cast<int64_t>(former.size()), site::kCompressRestore);
  StopWithRuntimeError(error, site::kCompressWrite);
}

void CompressOneFile(const std::string& name) {
  // Already a stream: left as it is. A compressed archive (10 FB with "BI" at
  // position 6) is a kind of its own and is compressed again.
  if (DetectFileKind(name, 0) == fkCompressed) return;

  CheckedFile file;
  file.OpenExisting(name, Access::kReadWrite, Share::kNone, site::kCompressOpen);
  const int64_t length = file.Size(site::kCompressSize);
  if (length > kMaxCompressLength) {
    StopWithError("File Too Large To Compress " + name, kExitTooLarge);
  }
  std::vector<uint8_t> former(static_cast<size_t>(length));
  file.ReadAt(0, former.data(), former.size(), site::kCompressRead);

  console::Progress("Compressing " + name);
  std::vector<uint8_t> stream(MaxCompressedLength(former.size()));
  const int32_t stream_length =
      CompressBuffer(former.data(), stream.data(), static_cast<int32_t>(former.size()));
  // The file is not shortened: a stream shorter than the file leaves the
  // file's later bytes in place; the stream's end command marks its end.
  OverwriteWithStream(file, former, stream.data(), static_cast<size_t>(stream_length));
  file.Close(site::kCompressClose);
}

}  // namespace

void CompressFileList(const TStrList& file_list) {
  const int32_t count = file_list.Count();
  for (int32_t i = 0; i < count; ++i) CompressOneFile(file_list.NameAt(i));
}

}  // namespace quorvel
