// Decompress in place: each listed file that holds a compressed stream is
// replaced, whole and in one step, by the bytes the stream decodes to.
//
// The work on one file is two steps:
//  - DecodeFileContent, pure: the file's bytes in, its verdict and (unless
//    too long to keep) its new content out. It touches no file and no
//    console, so it may run on any thread.
//  - writing the result in place: a new file beside the old one is filled
//    and made durable, then moved over it at the file's turn on the main
//    thread; each folder is synced once, after the run's moves. A worker
//    ahead of the turn decodes the stream straight into the new file, in
//    one pass; where that fails (a damaged stream, a full disk), the turn
//    does the work as above.
//
// What a run does with the files it cannot simply decode:
//  - a file whose first two bytes are no stream signature (an empty one
//    too) is left alone silently, read-only or not;
//  - a stream in a read-only file, a file that cannot be opened or read,
//    and a folder in which no new file can be made stop the run with the
//    runtime error line; the file is untouched;
//  - a damaged stream stops the run with "Damaged Stream " + name, exit 4;
//  - memory: a stream is decoded through the decoder's window of a few MiB,
//    whatever length it declares, and its output is kept only while it is
//    at most kKeptOutput bytes; longer output is decoded a second time at
//    the file's turn and written piece by piece as it comes. Beyond the
//    file's own bytes a thread holds no more than that, and when even that
//    cannot be had the run stops with runtime error 203.
// Files before the one that stops the run stay decoded. A run killed, or a
// system that fails, between the new file's creation and its move may
// leave that one "~0decNN.tmp" beside the file, which is itself whole; the
// next run never reuses or empties it.
//
// The replacement is a new file (FileReplacement): a file reached through a
// symbolic link is replaced at the link's end and the link stays, other hard
// links keep the old bytes, and on Windows the new file has the attributes a
// new file of the folder gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "support/name_list.h"

namespace quorvel {

// What a file's bytes come to.
struct DecodedContent {
  enum class Outcome : uint8_t {
    kNotAStream,   // no stream signature: the file is left as it is
    kDecoded,      // `bytes` is the file's new content
    kDamaged,      // a stream signature, but the stream is damaged (`status`)
    kOutOfMemory,  // the declared length is plausible but cannot be held
  };
  Outcome outcome = Outcome::kNotAStream;
  DecodeStatus status = DecodeStatus::kNotAStream;
  std::vector<uint8_t> bytes;  // empty when `too_long_to_keep`
  // kDecoded, but longer than was to be kept: decode the content again,
  // in pieces, to write it.
  bool too_long_to_keep = false;
};

// The most decoded bytes a file's checking keeps for its writing.
inline constexpr size_t kKeptOutput = size_t{4} << 20;

// True when a file that begins with `first_bytes` holds a stream: its first
// two bytes are one of the four stream signatures. A signature whose header
// is cut short counts as a (damaged) stream.
bool HoldsStream(std::span<const uint8_t> first_bytes);

// Decodes a whole file's content, keeping at most `keep_at_most` bytes of
// its output. Bytes after the stream's end command (the former tail of a
// file compressed in place) are not part of the result.
DecodedContent DecodeFileContent(std::span<const uint8_t> content,
                                 size_t keep_at_most = kKeptOutput);

// The name of the new file written beside `name` before it is moved over
// it, for the `attempt`th try (0 to kDecompressTempAttempts - 1): "~0dec",
// two digits and ".tmp" in the same folder. A taken name is never reused:
// the next attempt's name is tried instead.
inline constexpr int kDecompressTempAttempts = 100;
inline constexpr const char* kDecompressTempPrefix = "~0dec";
std::string DecompressTempName(const std::string& name, int attempt);

// Runs the mode on every listed name, in order. Stops the run at the first
// damaged stream ("Damaged Stream " + name, exit 4) or failed file
// operation; files before it stay decoded, the file itself is untouched.
void DecompressFileList(const TStrList& file_list);

}  // namespace quorvel
