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
// refused before any memory is taken. On failure `out` holds nothing
// meaningful.
DecodeStatus DecodeStream(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                          size_t* stream_used = nullptr);

}  // namespace quorvel
