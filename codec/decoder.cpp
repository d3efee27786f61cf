// The compressed-stream decoder.
//
// Every command is checked whole before it touches the output: its own
// bytes and literals must lie inside the stream, its copy must start at or
// after the first output byte, and everything it adds must fit the declared
// length. Nothing is ever written outside the output area. That area is
// never taken from the declared length alone: the whole output grows as
// decoding goes, and the output in pieces goes through a window of a fixed
// size, so a stream that declares far more than it makes costs little.
//
// Most commands are decoded by a main loop that copies in 8- and 16-byte
// pieces. Those pieces may write a few bytes beyond the command's own end
// (never beyond the output area) and read a few bytes beyond its literals
// (never beyond the stream); the later commands overwrite the surplus. A
// copy from 1, 2 or 4 bytes back reads 8 bytes at its source, some of them
// past the bytes written so far (still inside the output area), and keeps
// only the period. The main loop runs only while both the stream and the
// output have room for the largest command and its surplus, which one
// comparison per command decides; within that room no command can be cut
// short or overrun the output, so only the copy distance is checked. The
// last commands of a stream take a loop that checks each command exactly.
// A command's fields are taken apart through tables indexed by its first
// byte (and, for where the next command begins, the top bits of its
// second) rather than by branches on its form, which would often be
// guessed wrong.

#include "codec/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "codec/stream_layout.h"
#include "support/byte_buffer.h"

namespace quorvel {
namespace {

// No command makes more than 257 bytes of output per stream byte: the
// 4-byte copy of 1,028 bytes is the densest.
constexpr uint64_t kMostOutputPerByte = 257;

// The widest piece written or read in one go.
constexpr size_t kChunk = 16;

// What one command may read of the stream (a literal block: 1 + 112 bytes)
// and write of the output (a 4-byte copy: 16 bytes for its 0 to 3 literals,
// of which the copy overwrites all but those, then 1,028 and up to 15 more
// for the wide pieces), rounded up.
constexpr size_t kInRoom = 128;
constexpr size_t kOutRoom = 1056;

using stream_layout::kCopy3Base;
using stream_layout::kCopy4Base;
using stream_layout::kEndCommandBase;
using stream_layout::kLiteralBlockBase;

// The main loop's tables, in one object so that one register reaches them
// all. With `word` a command's first four bytes as one big-endian number and
// b0 its first byte, `key` = word >> 22 = (b0 << 2) | (b1 >> 6):
//   the next command begins advance[key] bytes on (every form: literals
//   included, as the 3-byte copy takes its literal count from b1's top two
//   bits, which the key holds), so each command's position is one load and
//   one addition away from the one before, the chain that bounds the loop;
//   literals = literals[key], which follow its size[b0] own bytes
//   distance = distance[b0].base + (word >> distance[b0].shift & distance[b0].mask)
//   length   = length_base[b0] + (word & distance[b0].length_mask)
// A literal block is taken as a copy of nothing: its literals behind its
// one byte, then length 0 from distance 0, so that it goes through the same
// steps as a copy command, without a branch on the form that would often
// be guessed wrong. Each field is read with one plain indexed load. The end
// commands are never looked up (the loop stops at them) and hold zeros.
struct DistanceLayout {
  uint32_t base = 0;  // the distance's bits from b0, plus one
  uint16_t mask = 0;
  uint8_t shift = 0;
  uint8_t length_mask = 0;  // 0xFF when the fourth byte holds the length's low bits
};

struct MainLoopTables {
  std::array<uint8_t, 1024> advance{};
  std::array<uint8_t, 1024> literals{};
  std::array<uint8_t, 256> size{};  // the command's own bytes, 1 to 4
  std::array<uint16_t, 256> length_base{};
  std::array<DistanceLayout, 256> distance{};
};

constexpr MainLoopTables MakeMainLoopTables() {
  MainLoopTables t;
  for (uint32_t key = 0; key < 1024; ++key) {
    const uint32_t b0 = key >> 2;
    uint32_t size = 0, literals = 0;
    if (b0 < kCopy3Base) {
      size = 2, literals = b0 & 3;
    } else if (b0 < kCopy4Base) {
      size = 3, literals = key & 3;
    } else if (b0 < kLiteralBlockBase) {
      size = 4, literals = b0 & 3;
    } else if (b0 < kEndCommandBase) {
      size = 1, literals = (b0 - kLiteralBlockBase + 1) * 4;
    }
    t.advance[key] = static_cast<uint8_t>(size + literals);
    t.literals[key] = static_cast<uint8_t>(literals);
  }
  // The literal blocks' length and distance stay 0.
  for (uint32_t b0 = kLiteralBlockBase; b0 < kEndCommandBase; ++b0) t.size[b0] = 1;
  for (uint32_t b0 = 0; b0 < kLiteralBlockBase; ++b0) {
    uint32_t size, length_base, length_mask, base, mask, shift;
    if (b0 < kCopy3Base) {  // 0DDLLLNN DDDDDDDD
      size = 2, length_base = ((b0 >> 2) & 7) + 3, length_mask = 0;
      base = ((b0 & 0x60) << 3) + 1, mask = 0xFF, shift = 16;
    } else if (b0 < kCopy4Base) {  // 10LLLLLL NNDDDDDD DDDDDDDD
      size = 3, length_base = (b0 & 0x3F) + 4, length_mask = 0;
      base = 1, mask = 0x3FFF, shift = 8;
    } else {  // 110DLLNN DDDDDDDD DDDDDDDD LLLLLLLL
      size = 4, length_base = ((b0 & 0x0C) << 6) + 5, length_mask = 0xFF;
      base = ((b0 & 0x10) << 12) + 1, mask = 0xFFFF, shift = 8;
    }
    t.size[b0] = static_cast<uint8_t>(size);
    t.length_base[b0] = static_cast<uint16_t>(length_base);
    t.distance[b0] = DistanceLayout{base, static_cast<uint16_t>(mask), static_cast<uint8_t>(shift),
                                    static_cast<uint8_t>(length_mask)};
  }
  return t;
}

constexpr MainLoopTables kMainLoopTables = MakeMainLoopTables();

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

// How far back the 8-byte pieces of a copy are taken for a distance of 1 to 7:
// the smallest whole number of periods that is 8 bytes or more.
constexpr std::array<uint8_t, 8> kNearStep = {0, 8, 8, 9, 8, 10, 12, 14};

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
    const size_t step = kNearStep[distance];
    for (size_t i = 8; i < length; i += 8) std::memcpy(at + i, at + i - step, 8);
  }
}

// For a distance of 1, 2 or 4, whose pattern repeats within 8 bytes: the
// mask that keeps one period of the 8 bytes read at the copy's source, and
// the factor that repeats it over all 8.
// The last entry stands for 8 or more back: all 8 bytes kept, taken once;
// the first, for the literal block's distance 0, does the same and so
// writes back the bytes that are there.
constexpr std::array<uint64_t, 9> kPeriodMask = {
    0xFFFFFFFFFFFFFFFF, 0xFF, 0xFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFFFFFFFFFF};
constexpr std::array<uint64_t, 9> kPeriodRepeat = {
    1, 0x0101010101010101, 0x0001000100010001, 0, 0x0000000100000001, 0, 0, 0, 1};

// The first 16 bytes of a copy from 1 to 7 bytes back, whatever its length;
// the caller guarantees the room. For a distance of 1, 2 or 4 on a
// little-endian machine the pattern is built in a register from the bytes
// at the source (the 8 bytes read there lie inside the output area; those
// past the period are masked off); otherwise the first 8 bytes go one at a
// time, then a piece of 8 is copied from a whole number of periods back, at
// least 8 bytes back so that it does not overlap itself.
inline void CopyNear(uint8_t* at, size_t distance) {
  const uint8_t* from = at - distance;
  if constexpr (std::endian::native == std::endian::little) {
    if (kPeriodRepeat[distance] != 0) {
      uint64_t source;
      std::memcpy(&source, from, 8);
      const uint64_t pattern = (source & kPeriodMask[distance]) * kPeriodRepeat[distance];
      std::memcpy(at, &pattern, 8);
      std::memcpy(at + 8, &pattern, 8);
      return;
    }
  }
  for (size_t i = 0; i < 8; ++i) at[i] = from[i];
  std::memcpy(at + 8, at + 8 - kNearStep[distance], 8);
}

// What DecodeCommands returns, besides a status, when it stops for room:
// never seen outside this file.
constexpr DecodeStatus kNeedsRoom = static_cast<DecodeStatus>(0xFF);

// Decodes the commands of `stream` from `in_io` on into `out`, from `at_io`
// on, as far as `out_end`.
//
// Without kResumable, `out_end` is the declared length's end and `in_io` and
// `at_io` are left as they were. With it, `out_end` is that end only when
// `more_room` is false; otherwise more room can be made beyond `out_end`,
// and before a command whose output might not fit the loop stops with
// kNeedsRoom, `in_io` and `at_io` saying where it stopped, so the caller
// can make room (by growing the output or by handing over all but the
// copies' reach of it) and call again. Stopping only there, while the room
// left still holds any command, keeps the statuses those of one pass.
template <class Observer, bool kResumable>
DecodeStatus DecodeCommands(const uint8_t* const stream, const size_t stream_size,
                            const uint8_t*& in_io, uint8_t* const out, uint8_t*& at_io,
                            uint8_t* const out_end, const bool more_room, size_t& used,
                            const Observer& observe) {
  const uint8_t* in = in_io;
  const uint8_t* const in_end = stream + stream_size;
  uint8_t* at = at_io;

  // The main loop: while more than kInRoom stream bytes and kOutRoom output
  // bytes are left, no command can be cut short or overrun the output, even
  // with its wide pieces, so only the copy distance needs checking. No
  // stream byte makes more than 257 output bytes, so the output's room
  // turns into a stream position, `in_limit`, below which both hold: one
  // comparison per command. When it is reached, it is worked out again from
  // the room that is left.
  const uint8_t* const in_fast_end =
      static_cast<size_t>(in_end - in) > kInRoom ? in_end - kInRoom : in;
  while (in < in_fast_end) {
    const size_t out_left = static_cast<size_t>(out_end - at);
    const size_t reach = out_left > kOutRoom ? (out_left - kOutRoom) / kMostOutputPerByte : 0;
    const uint8_t* const in_limit =
        static_cast<size_t>(in_fast_end - in) > reach ? in + reach : in_fast_end;
    if (!(in < in_limit)) break;
    bool ended = false;
    // The output position as an index, so that the copy distance is checked
    // against it directly.
    size_t pos = static_cast<size_t>(at - out);
    while (in < in_limit) {
      const uint8_t* const command = in;
      const MainLoopTables& t = kMainLoopTables;
      const uint32_t word = uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 |
                            uint32_t{in[2]} << 8 | in[3];
      const uint8_t b0 = static_cast<uint8_t>(word >> 24);
      const size_t key = word >> 22;
      const uint8_t* const next = in + t.advance[key];
      if (b0 >= kEndCommandBase) [[unlikely]] {
        ended = true;  // the end command, below
        break;
      }
      const DistanceLayout& layout = t.distance[b0];
      const size_t literals = t.literals[key];
      const size_t distance = layout.base + ((word >> layout.shift) & layout.mask);
      const size_t length = t.length_base[b0] + (word & layout.length_mask);
      // Sixteen literal bytes are read and written whatever the count (a
      // literal block of more goes on in pieces); the surplus is
      // overwritten by the copy and the later commands.
      const uint8_t* const literal_bytes = in + t.size[b0];
      std::memcpy(out + pos, literal_bytes, kChunk);
      if (literals > kChunk) [[unlikely]] {
        for (size_t i = kChunk; i < literals; i += kChunk) {
          std::memcpy(out + pos + i, literal_bytes + i, kChunk);
        }
      }
      in = next;
      pos += literals;
      if (distance > pos) [[unlikely]] {
        return DecodeStatus::kCopyBeforeStart;
      }
      uint8_t* const copy_to = out + pos;
      // Nearly every copy is 8 bytes long or less, so one piece covers
      // it; a piece that lies at least its own width back reads only
      // bytes that are final.
      if constexpr (std::endian::native == std::endian::little) {
        // A copy from 8 or more back, one from 1, 2 or 4 back and a literal
        // block take the same steps, without a branch between them: the 8
        // bytes at the source, masked to one period and repeated (for 8 or
        // more back, and for a literal block's 0, all kept, taken once).
        const size_t near = distance < 8 ? distance : 8;
        if (kPeriodRepeat[near] != 0) [[likely]] {
          uint64_t source;
          std::memcpy(&source, copy_to - distance, 8);
          const uint64_t piece = (source & kPeriodMask[near]) * kPeriodRepeat[near];
          std::memcpy(copy_to, &piece, 8);
          if (length > 8) [[unlikely]] CopyWide(copy_to + 8, distance, length - 8);
        } else {
          CopyNear(copy_to, distance);
          if (length > kChunk) [[unlikely]] CopyWide(copy_to + kChunk, distance, length - kChunk);
        }
      } else if (length == 0) {
        // A literal block: nothing to copy.
      } else if (distance >= 8) {
        std::memcpy(copy_to, copy_to - distance, 8);
        if (length > 8) [[unlikely]] CopyWide(copy_to + 8, distance, length - 8);
      } else {
        CopyNear(copy_to, distance);
        if (length > kChunk) [[unlikely]] CopyWide(copy_to + kChunk, distance, length - kChunk);
      }
      if constexpr (Observer::kActive) {
        const size_t offset = static_cast<size_t>(command - stream);
        if (b0 >= kLiteralBlockBase) {
          observe(StreamCommand{CommandForm::kLiteralBlock, offset, b0,
                                static_cast<uint32_t>(literals), 0, 0, pos});
        } else {
          const CommandForm form = b0 < kCopy3Base   ? CommandForm::kCopy2
                                   : b0 < kCopy4Base ? CommandForm::kCopy3
                                                     : CommandForm::kCopy4;
          observe(StreamCommand{form, offset, b0, static_cast<uint32_t>(literals),
                                static_cast<uint32_t>(distance), static_cast<uint32_t>(length),
                                pos});
        }
      }
      pos += length;
    }
    at = out + pos;
    if (ended) break;
  }

  // The last commands, each checked against what is left.
  for (;;) {
    if constexpr (kResumable) {
      if (more_room && static_cast<size_t>(out_end - at) < kOutRoom) {
        in_io = in;
        at_io = at;
        return kNeedsRoom;
      }
    }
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

// Where a stream's commands begin and how much output it may make: the
// header, and the declared length checked against what the stream could
// make before anything is allocated, so a forged length costs nothing.
struct Checked {
  DecodeStatus status = DecodeStatus::kOk;
  size_t header_size = 0;
  size_t declared = 0;
};

Checked CheckHeader(std::span<const uint8_t> stream, size_t most) {
  const std::optional<StreamHeader> header = ReadStreamHeader(stream);
  if (!header) return {DecodeStatus::kNotAStream};
  const uint64_t body = stream.size() - header->size;
  if (header->unpacked_length > body * kMostOutputPerByte || header->unpacked_length > most) {
    return {DecodeStatus::kImplausibleLength};
  }
  return {DecodeStatus::kOk, header->size, static_cast<size_t>(header->unpacked_length)};
}

// The whole output's first room: the room `out` already has, or 1 MiB, or
// eight times the stream's commands (most streams are smaller than that
// ratio), whichever is most, but never more than the declared length.
// Output past it grows the room as decoding goes, so a declared length is
// never more than a bound.
constexpr size_t kFirstRoom = size_t{1} << 20;
constexpr size_t kFirstRoomPerByte = 8;

// Decodes from `in` on into `out`, which holds less than the declared
// length, doubling its room (up to that length) whenever the commands stop
// for it.
template <class Observer>
[[gnu::noinline]] DecodeStatus DecodeGrowing(std::span<const uint8_t> stream,
                                             std::vector<uint8_t>& out, size_t declared,
                                             const uint8_t* in, size_t& used,
                                             const Observer& observe) {
  uint8_t* at = out.data();
  for (;;) {
    const DecodeStatus status =
        DecodeCommands<Observer, true>(stream.data(), stream.size(), in, out.data(), at,
                                       out.data() + out.size(), out.size() < declared, used, observe);
    if (status != kNeedsRoom) return status;
    const size_t position = static_cast<size_t>(at - out.data());
    out.resize(std::min(declared, out.size() * 2));
    at = out.data() + position;
  }
}

template <class Observer>
DecodeStatus Decode(std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                    size_t* stream_used, const Observer& observe) {
  if (stream_used) *stream_used = 0;
  const Checked checked = CheckHeader(stream, out.max_size());
  if (checked.status != DecodeStatus::kOk) {
    out.clear();
    return checked.status;
  }
  const size_t body = stream.size() - checked.header_size;
  const size_t first_room = std::min(
      checked.declared, std::max({out.capacity(), kFirstRoom,
                                  body < SIZE_MAX / kFirstRoomPerByte ? body * kFirstRoomPerByte
                                                                      : SIZE_MAX}));
  // Sized, not cleared: every byte of the output is written before it is
  // read, so a buffer that is reused keeps its allocation and costs no fill.
  out.resize(first_room);
  size_t used = 0;
  const uint8_t* in = stream.data() + checked.header_size;
  uint8_t* at = out.data();
  // Room for all of it: one pass, with nothing to stop for. Otherwise the
  // growing, kept apart so that the one pass stays as lean as it can be.
  const DecodeStatus status =
      first_room == checked.declared
          ? DecodeCommands<Observer, false>(stream.data(), stream.size(), in, out.data(), at,
                                            out.data() + out.size(), false, used, observe)
          : DecodeGrowing(stream, out, checked.declared, in, used, observe);
  if (status == DecodeStatus::kOk && stream_used) *stream_used = used;
  return status;
}

// The window of DecodeStreamInPieces: the copies' reach behind the output
// being made, and room for the output handed over at a time.
constexpr size_t kReach = size_t{1} << 17;  // the farthest copy, 131,072 bytes back
constexpr size_t kWindow = size_t{2} << 20;
static_assert(kWindow >= kReach + kOutRoom);

// A window lent from those kept after earlier streams: the threads decode
// one stream after another, and a fresh window each time would cost the
// system its 2 MiB of pages again (about as much as the decoding). Every
// byte of a window is written before it is read, so a lent one is not
// cleared. A sink that decodes another stream meanwhile is lent another
// window. The kept ones live as long as the program (nothing of them is
// torn down while a stop ends it with threads still decoding), no more of
// them than kKeptWindows.
class WindowLease {
 public:
  explicit WindowLease(size_t size) {
    {
      const std::lock_guard<std::mutex> lock(Kept().mutex);
      if (!Kept().windows.empty()) {
        buffer_ = std::move(Kept().windows.back());
        Kept().windows.pop_back();
      }
    }
    if (buffer_.capacity() < kWindow) buffer_.reserve(kWindow);
    buffer_.resize(size);
  }
  ~WindowLease() {
    const std::lock_guard<std::mutex> lock(Kept().mutex);
    if (Kept().windows.size() < kKeptWindows) Kept().windows.push_back(std::move(buffer_));
  }
  WindowLease(const WindowLease&) = delete;
  WindowLease& operator=(const WindowLease&) = delete;

  std::span<uint8_t> bytes() { return buffer_; }

 private:
  static constexpr size_t kKeptWindows = 16;
  struct Windows {
    std::mutex mutex;
    std::vector<ByteBuffer> windows;
  };
  static Windows& Kept() {
    static Windows* const kept = new Windows;
    return *kept;
  }
  ByteBuffer buffer_;
};

DecodeStatus DecodeInPieces(std::span<const uint8_t> stream, const PieceSink& sink,
                            size_t* stream_used) {
  if (stream_used) *stream_used = 0;
  const Checked checked = CheckHeader(stream, SIZE_MAX);
  if (checked.status != DecodeStatus::kOk) return checked.status;
  // Indices in `window` are positions in the output less `base`; bytes
  // before `handed` have gone to the sink.
  WindowLease lease(std::min(checked.declared, kWindow));
  std::span<uint8_t> window = lease.bytes();
  size_t base = 0;
  size_t handed = 0;
  size_t used = 0;
  const uint8_t* in = stream.data() + checked.header_size;
  uint8_t* at = window.data();
  DecodeStatus status;
  for (;;) {
    const size_t left = checked.declared - base;
    const bool more_room = left > window.size();
    status = DecodeCommands<NoObserver, true>(
        stream.data(), stream.size(), in, window.data(), at,
        window.data() + (more_room ? window.size() : left), more_room, used, NoObserver{});
    if (status != kNeedsRoom) break;
    // The window is full but for one command's room: hand over what has
    // not gone yet, then keep the copies' reach and go on behind it. A copy
    // is checked against the window's start, which now lies at least its
    // reach after the output's, so only the first window can refuse one.
    const size_t position = static_cast<size_t>(at - window.data());
    sink(std::span<const uint8_t>(window.data() + handed, position - handed));
    std::memmove(window.data(), window.data() + position - kReach, kReach);
    base += position - kReach;
    handed = kReach;
    at = window.data() + kReach;
  }
  if (status != DecodeStatus::kOk) return status;
  // A sound stream ends exactly at the declared length.
  const size_t end = checked.declared - base;
  sink(std::span<const uint8_t>(window.data() + handed, end - handed));
  if (stream_used) *stream_used = used;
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

DecodeStatus DecodeStreamInPieces(std::span<const uint8_t> stream, const PieceSink& sink,
                                  size_t* stream_used) {
  return DecodeInPieces(stream, sink, stream_used);
}

bool StreamDecodesTo(std::span<const uint8_t> stream, std::span<const uint8_t> expected) {
  const std::optional<StreamHeader> header = ReadStreamHeader(stream);
  if (!header || header->unpacked_length != expected.size()) return false;
  // Up to a window's size the output goes whole into a buffer each thread
  // keeps, so that checking many small streams costs no fresh memory each
  // time; longer output is compared piece by piece through the window.
  if (expected.size() <= kWindow) {
    thread_local std::vector<uint8_t> scratch;
    const bool same = DecodeStream(stream, scratch) == DecodeStatus::kOk &&
                      std::equal(scratch.begin(), scratch.end(), expected.begin(), expected.end());
    if (scratch.capacity() > kWindow) scratch = std::vector<uint8_t>();
    return same;
  }
  size_t at = 0;
  bool same = true;
  const DecodeStatus status = DecodeStreamInPieces(stream, [&](std::span<const uint8_t> piece) {
    same = same && piece.size() <= expected.size() - at &&
           std::equal(piece.begin(), piece.end(), expected.begin() + static_cast<ptrdiff_t>(at));
    at += piece.size();
  });
  return status == DecodeStatus::kOk && same && at == expected.size();
}

}  // namespace quorvel
