// The compressed-stream decoder: strict, bounded, bytes in and bytes out.
//
// It reads every stream the encoder writes, and the header forms other
// writers use:
//   10 FB LL LL LL              the unpacked length in 24 bits
//   90 FB LL LL LL LL           the unpacked length in 32 bits
//   11 FB xx xx xx LL LL LL     one more 24-bit field, skipped
//   91 FB xx xx xx xx LL LL LL LL  one more 32-bit field, skipped
// The commands that follow are the encoder's (see encoder.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// A stream's header: how many bytes it takes and the unpacked length it
// declares.
struct StreamHeader {
  size_t size = 0;               // 5, 6, 8 or 10
  uint64_t unpacked_length = 0;
};

// True when the first two bytes are one of the four stream signatures.
bool IsStreamSignature(uint8_t first, uint8_t second);

// The header at the start of `stream`; nothing when the bytes are not one of
// the four forms or are cut short.
std::optional<StreamHeader> ReadStreamHeader(std::span<const uint8_t> stream);

enum class DecodeStatus : uint8_t {
  kOk,
  kNotAStream,        // no stream signature, or the header is cut short
  kImplausibleLength, // more output declared than the stream could make
  kTruncated,         // a command or its literals are cut short
  kCopyBeforeStart,   // a copy reaches before the first byte
  kTooLong,           // the commands make more than the declared length
  kNoEndCommand,      // the bytes ran out without an end command
  kTooShort,          // the end command came before the declared length
};

// Words for a status, for messages: "cut short", "copies from before the
// first byte", ...
const char* DescribeDecodeStatus(DecodeStatus status);

// Decodes the stream at the start of `stream` into `out` (replacing what it
// held). Bytes after the end command are allowed and ignored; `stream_used`,
// when given, receives the length up to and including the end command and
// its literals. A declared length that the stream could not produce is
// refused before any memory is taken, and no more is taken for the rest than
// the room `out` already has, 1 MiB or eight bytes per stream byte, until
// the output made so far needs it: `out` grows as decoding goes. On failure
// `out` holds nothing meaningful.
DecodeStatus DecodeStream(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                          size_t* stream_used = nullptr);

// Takes the output of DecodeStreamInPieces in order, a piece at a time. It
// may raise; decoding then ends with it.
using PieceSink = std::function<void(std::span<const uint8_t>)>;

// The same decoding, with the same statuses, through a window of about
// 2 MiB, whatever length the stream declares: the output goes to `sink` in
// pieces as the window fills, and the last piece once the stream has
// proved sound. The bytes of a stream that fails part way may already have
// gone to the sink in part; they mean nothing then.
DecodeStatus DecodeStreamInPieces(std::span<const uint8_t> stream, const PieceSink& sink,
                                  size_t* stream_used = nullptr);

// Whether the stream at the start of `stream` decodes, soundly, to exactly
// `expected`: the check a new stream passes before it replaces anything.
// Output longer than the window of DecodeStreamInPieces is compared piece
// by piece as that makes it, so it takes no memory of its size (shorter
// output goes to a buffer each thread keeps); it accepts exactly the
// streams DecodeStream decodes to `expected`.
bool StreamDecodesTo(std::span<const uint8_t> stream, std::span<const uint8_t> expected);

// The five forms a command takes.
enum class CommandForm : uint8_t { kCopy2, kCopy3, kCopy4, kLiteralBlock, kEnd };

// One command as it stands in the stream, as the decoder applied it.
struct StreamCommand {
  CommandForm form = CommandForm::kEnd;
  size_t offset = 0;      // of its first byte in the stream
  uint8_t first_byte = 0;
  uint32_t literals = 0;  // the literals it carries (block, end command or copy)
  uint32_t distance = 0;  // copies only: how far back, 1 or more
  uint32_t length = 0;    // copies only: how many bytes are copied
  size_t copy_at = 0;     // where in the output the copied bytes begin
};

using CommandObserver = std::function<void(const StreamCommand&)>;

// The same decoding, with the same results, that also hands each command to
// `observer` once the command has been applied. Meant for tests and tools
// that look at a stream's make-up; the plain form above pays nothing for it.
DecodeStatus DecodeStream(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                          size_t* stream_used, const CommandObserver& observer);

}  // namespace quorvel
