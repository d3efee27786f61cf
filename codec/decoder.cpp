// The compressed-stream decoder.
//
// Every command is checked whole before it touches the output: its own
// bytes and literals must lie inside the stream, its copy must start at or
// after the first output byte, and everything it adds must fit the declared
// length. The output area is allocated once, at exactly the declared length,
// and nothing is ever written outside it.
//
// Most commands are decoded on a fast path that copies in 4-, 8- and 16-byte
// pieces. Those pieces may write a few bytes beyond the command's own end
// (never beyond the output area) and read a few bytes beyond its literals
// (never beyond the stream); the later commands overwrite the surplus. A
// command takes the fast path only when both the stream and the output have
// that much room left, which one comparison each decides; the last commands
// of a stream take the exact, byte-counted path.

#include "codec/decoder.h"

#include <cstring>

namespace quorvel {
namespace {

// No command makes more than 257 bytes of output per stream byte: the
// 4-byte copy of 1,028 bytes is the densest.
constexpr uint64_t kMostOutputPerByte = 257;

// The widest piece the fast path writes or reads in one go.
constexpr size_t kChunk = 16;

constexpr uint8_t kCopy3Base = 0x80;
constexpr uint8_t kCopy4Base = 0xC0;
constexpr uint8_t kLiteralBlockBase = 0xE0;
constexpr uint8_t kEndCommandBase = 0xFC;

uint64_t BigEndian(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
  return value;
}

// The plain decoder's observer: does nothing and costs nothing.
struct NoObserver {
  static constexpr bool kActive = false;
  void operator()(const StreamCommand&) const {}
};

struct CallbackObserver {
  static constexpr bool kActive = true;
  const CommandObserver& callback;
  void operator()(const StreamCommand& command) const {
    if (callback) callback(command);
  }
};

// Appends `length` bytes taken from `distance` bytes back, one at a time, so
// that a distance shorter than the length repeats the last bytes.
inline void CopyExact(uint8_t* at, size_t distance, size_t length) {
  const uint8_t* from = at - distance;
  for (size_t i = 0; i < length; ++i) at[i] = from[i];
}

// The same result as CopyExact, in wide pieces. It may write up to
// kChunk - 1 bytes beyond `at + length`; the caller guarantees that room.
inline void CopyWide(uint8_t* at, size_t distance, size_t length) {
  const uint8_t* from = at - distance;
  if (distance >= kChunk) {
    // Each piece reads only bytes that are final before it is written.
    for (size_t i = 0; i < length; i += kChunk) std::memcpy(at + i, from + i, kChunk);
  } else if (distance == 1) {
    std::memset(at, from[0], length);
  } else if (distance >= 8) {
    for (size_t i = 0; i < length; i += 8) std::memcpy(at + i, from + i, 8);
  } else {
    // A pattern of 2 to 7 bytes: its first 8 bytes one at a time, then
    // pieces of 8 copied from a whole number of periods back, at least 8
    // bytes back so that no piece overlaps itself.
    for (size_t i = 0; i < 8; ++i) at[i] = from[i];
    const size_t step = distance * ((8 + distance - 1) / distance);
    for (size_t i = 8; i < length; i += 8) std::memcpy(at + i, at + i - step, 8);
  }
}

// Decodes the commands of `stream` behind its header into `out`, which holds
// exactly the declared length.
template <class Observer>
DecodeStatus DecodeCommands(const uint8_t* const stream, const size_t stream_size,
                            const size_t header_size, uint8_t* const out, const size_t out_size,
                            size_t& used, const Observer& observe) {
  const uint8_t* in = stream + header_size;
  const uint8_t* const in_end = stream + stream_size;
  uint8_t* at = out;
  uint8_t* const out_end = out + out_size;

  for (;;) {
    if (in == in_end) return DecodeStatus::kNoEndCommand;
    const uint8_t* const command = in;
    const uint8_t b0 = *in;

    if (b0 < kLiteralBlockBase) {
      // A copy: its own bytes, 0 to 3 literals, then the copied bytes.
      CommandForm form;
      size_t literals, distance, length;
      const size_t in_left = static_cast<size_t>(in_end - in);
      if (b0 < kCopy3Base) {
        if (in_left < 2) return DecodeStatus::kTruncated;
        form = CommandForm::kCopy2;
        literals = b0 & 3u;
        distance = ((size_t{b0} & 0x60u) << 3 | in[1]) + 1;
        length = ((b0 >> 2) & 7u) + 3;
        in += 2;
      } else if (b0 < kCopy4Base) {
        if (in_left < 3) return DecodeStatus::kTruncated;
        form = CommandForm::kCopy3;
        literals = in[1] >> 6;
        distance = ((size_t{in[1]} & 0x3Fu) << 8 | in[2]) + 1;
        length = (b0 & 0x3Fu) + 4;
        in += 3;
      } else {
        if (in_left < 4) return DecodeStatus::kTruncated;
        form = CommandForm::kCopy4;
        literals = b0 & 3u;
        distance = ((size_t{b0} & 0x10u) << 12 | size_t{in[1]} << 8 | in[2]) + 1;
        length = ((size_t{b0} & 0x0Cu) << 6 | in[3]) + 5;
        in += 4;
      }

      size_t copy_at;
      if (static_cast<size_t>(in_end - in) >= 4 &&
          static_cast<size_t>(out_end - at) >= literals + length + kChunk) {
        // Four literal bytes are read and written whatever the count; the
        // surplus is overwritten by the copy.
        std::memcpy(at, in, 4);
        at += literals;
        in += literals;
        copy_at = static_cast<size_t>(at - out);
        if (distance > copy_at) return DecodeStatus::kCopyBeforeStart;
        CopyWide(at, distance, length);
      } else {
        if (static_cast<size_t>(in_end - in) < literals) return DecodeStatus::kTruncated;
        if (static_cast<size_t>(out_end - at) < literals) return DecodeStatus::kTooLong;
        for (size_t i = 0; i < literals; ++i) at[i] = in[i];
        at += literals;
        in += literals;
        copy_at = static_cast<size_t>(at - out);
        if (distance > copy_at) return DecodeStatus::kCopyBeforeStart;
        if (static_cast<size_t>(out_end - at) < length) return DecodeStatus::kTooLong;
        CopyExact(at, distance, length);
      }
      at += length;
      if constexpr (Observer::kActive) {
        observe(StreamCommand{form, static_cast<size_t>(command - stream), b0,
                              static_cast<uint32_t>(literals), static_cast<uint32_t>(distance),
                              static_cast<uint32_t>(length), copy_at});
      }
      continue;
    }

    ++in;
    const bool is_end = b0 >= kEndCommandBase;
    const size_t literals = is_end ? size_t{b0} - kEndCommandBase
                                   : (size_t{b0} - kLiteralBlockBase + 1) * 4;
    const size_t in_left = static_cast<size_t>(in_end - in);
    const size_t out_left = static_cast<size_t>(out_end - at);
    if (in_left >= literals + kChunk && out_left >= literals + kChunk) {
      for (size_t i = 0; i < literals; i += kChunk) std::memcpy(at + i, in + i, kChunk);
    } else {
      if (in_left < literals) return DecodeStatus::kTruncated;
      if (out_left < literals) return DecodeStatus::kTooLong;
      if (literals != 0) std::memcpy(at, in, literals);
    }
    at += literals;
    in += literals;
    if constexpr (Observer::kActive) {
      observe(StreamCommand{is_end ? CommandForm::kEnd : CommandForm::kLiteralBlock,
                            static_cast<size_t>(command - stream), b0,
                            static_cast<uint32_t>(literals), 0, 0, static_cast<size_t>(at - out)});
    }
    if (is_end) {
      if (at != out_end) return DecodeStatus::kTooShort;
      used = static_cast<size_t>(in - stream);
      return DecodeStatus::kOk;
    }
  }
}

template <class Observer>
DecodeStatus Decode(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                    size_t* stream_used, const Observer& observe) {
  if (stream_used) *stream_used = 0;
  out.clear();
  const std::optional<StreamHeader> header = ReadStreamHeader(stream);
  if (!header) return DecodeStatus::kNotAStream;
  // Checked before anything is allocated, so a forged length costs nothing.
  const uint64_t body = stream.size() - header->size;
  if (header->unpacked_length > body * kMostOutputPerByte ||
      header->unpacked_length > out.max_size()) {
    return DecodeStatus::kImplausibleLength;
  }
  out.resize(static_cast<size_t>(header->unpacked_length));
  size_t used = 0;
  const DecodeStatus status = DecodeCommands(stream.data(), stream.size(), header->size,
                                             out.data(), out.size(), used, observe);
  if (status == DecodeStatus::kOk && stream_used) *stream_used = used;
  return status;
}

}  // namespace

bool IsStreamSignature(uint8_t first, uint8_t second) {
  return second == 0xFB && (first == 0x10 || first == 0x90 || first == 0x11 || first == 0x91);
}

std::optional<StreamHeader> ReadStreamHeader(std::span<const uint8_t> stream) {
  if (stream.size() < 2 || !IsStreamSignature(stream[0], stream[1])) return std::nullopt;
  // Bit 7 of the first byte widens the fields to 32 bits; bit 0 adds one
  // field before the unpacked length.
  const size_t width = (stream[0] & 0x80) ? 4 : 3;
  const size_t fields = (stream[0] & 0x01) ? 2 : 1;
  const size_t size = 2 + width * fields;
  if (stream.size() < size) return std::nullopt;
  return StreamHeader{size, BigEndian(stream.data() + size - width, width)};
}

const char* DescribeDecodeStatus(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk:
      return "sound";
    case DecodeStatus::kNotAStream:
      return "has no stream header";
    case DecodeStatus::kImplausibleLength:
      return "declares more than it could hold";
    case DecodeStatus::kTruncated:
      return "cut short";
    case DecodeStatus::kCopyBeforeStart:
      return "copies from before the first byte";
    case DecodeStatus::kTooLong:
      return "makes more than its declared length";
    case DecodeStatus::kNoEndCommand:
      return "has no end command";
    case DecodeStatus::kTooShort:
      return "ends short of its declared length";
  }
  return "unknown";
}

DecodeStatus DecodeStream(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                          size_t* stream_used) {
  return Decode(stream, out, stream_used, NoObserver{});
}

DecodeStatus DecodeStream(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                          size_t* stream_used, const CommandObserver& observer) {
  return Decode(stream, out, stream_used, CallbackObserver{observer});
}

}  // namespace quorvel
