// Fuzzes the decoder with arbitrary bytes: no input may crash it or make it
// read or write out of bounds (the sanitizers watch), the plain and the
// observed decoding and the decoding in pieces must agree, and every stream
// it accepts must be what its commands say when they are applied one byte
// at a time.
//
// Arbitrary bytes rarely declare exactly the length their commands make, so
// each input is also read as commands behind a header of one of the four
// forms: first with the largest length the header may declare, which shows
// how much the commands make when they end early, then again with exactly
// that length, which must then be accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec/decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Result {
  quorvel::DecodeStatus status;
  Bytes data;
  size_t used = 0;
  std::vector<quorvel::StreamCommand> commands;
};

size_t CommandBytes(quorvel::CommandForm form) {
  switch (form) {
    case quorvel::CommandForm::kCopy2:
      return 2;
    case quorvel::CommandForm::kCopy3:
      return 3;
    case quorvel::CommandForm::kCopy4:
      return 4;
    default:
      return 1;
  }
}

// Applies the observed commands one byte at a time, reading their literals
// from the stream, and checks that they make exactly what was decoded.
void RequireCommandsMake(const Bytes& stream, const Result& r) {
  Require(!r.commands.empty() && r.commands.back().form == quorvel::CommandForm::kEnd);
  Bytes made;
  size_t next = quorvel::ReadStreamHeader(stream)->size;
  for (const quorvel::StreamCommand& c : r.commands) {
    Require(c.offset == next && stream[c.offset] == c.first_byte);
    const size_t literals_at = c.offset + CommandBytes(c.form);
    Require(literals_at + c.literals <= stream.size());
    made.insert(made.end(), stream.begin() + static_cast<std::ptrdiff_t>(literals_at),
                stream.begin() + static_cast<std::ptrdiff_t>(literals_at + c.literals));
    Require(c.copy_at == made.size());
    Require(c.length == 0 || (c.distance >= 1 && c.distance <= made.size()));
    for (uint32_t i = 0; i < c.length; ++i) made.push_back(made[made.size() - c.distance]);
    next = literals_at + c.literals;
  }
  Require(next == r.used);
  Require(made == r.data);
}

Result Decode(const Bytes& stream) {
  Result observed;
  observed.status =
      quorvel::DecodeStream(stream, observed.data, &observed.used,
                            [&](const quorvel::StreamCommand& c) { observed.commands.push_back(c); });
  Result plain;
  plain.status = quorvel::DecodeStream(stream, plain.data, &plain.used);
  Require(plain.status == observed.status && plain.used == observed.used);
  Result pieces;
  pieces.status = quorvel::DecodeStreamInPieces(
      stream,
      [&](std::span<const uint8_t> piece) { pieces.data.insert(pieces.data.end(), piece.begin(), piece.end()); },
      &pieces.used);
  Require(pieces.status == plain.status && pieces.used == plain.used);
  if (plain.status == quorvel::DecodeStatus::kOk) {
    // The check in place agrees: these bytes, and no others.
    Require(quorvel::StreamDecodesTo(stream, plain.data));
    if (!plain.data.empty()) {
      Bytes other = plain.data;
      other[other.size() / 2] ^= 0x80;
      Require(!quorvel::StreamDecodesTo(stream, other));
    }
    Require(pieces.data == plain.data);
    const auto header = quorvel::ReadStreamHeader(stream);
    Require(header && plain.data.size() == header->unpacked_length);
    Require(plain.used > header->size && plain.used <= stream.size());
    Require(plain.data == observed.data);
    RequireCommandsMake(stream, observed);
  } else {
    Require(plain.used == 0);
    // A stream the decoder refuses makes nothing, whatever it is held to.
    const auto header = quorvel::ReadStreamHeader(stream);
    if (header && header->unpacked_length <= (1u << 20)) {
      Require(!quorvel::StreamDecodesTo(stream, Bytes(static_cast<size_t>(header->unpacked_length), 0)));
      Require(!quorvel::StreamDecodesTo(stream, observed.data));
    }
  }
  return observed;
}

// A header of the form chosen by `form` declaring `length`, then `body`.
Bytes WithHeader(uint8_t form, uint64_t length, const uint8_t* body, size_t size) {
  static constexpr uint8_t kFirst[] = {0x10, 0x90, 0x11, 0x91};
  const uint8_t first = kFirst[form & 3];
  const size_t width = (first & 0x80) ? 4 : 3;
  Bytes stream = {first, 0xFB};
  if (first & 1) stream.insert(stream.end(), width, 0x5A);  // the skipped field
  for (size_t i = width; i-- > 0;) stream.push_back(static_cast<uint8_t>(length >> (8 * i)));
  stream.insert(stream.end(), body, body + size);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  Decode(Bytes(data, data + size));
  if (size < 1) return 0;

  // Commands behind a made-up header: the largest plausible length (capped
  // so one run stays quick, above the window of the decoding in pieces so
  // that it turns), then the length the commands actually made.
  const uint8_t* body = data + 1;
  const size_t body_size = size - 1;
  const uint64_t cap = uint64_t{3} << 20;
  uint64_t most = static_cast<uint64_t>(body_size) * 257;
  if (!(data[0] & 1) && most > 0xFFFFFF) most = 0xFFFFFF;  // what 24 bits hold
  if (most > cap) most = cap;
  const Result wide = Decode(WithHeader(data[0], most, body, body_size));
  if (wide.status == quorvel::DecodeStatus::kTooShort) {
    Require(!wide.commands.empty() && wide.commands.back().form == quorvel::CommandForm::kEnd);
    const uint64_t made = wide.commands.back().copy_at;
    Require(made < most);
    const Result exact = Decode(WithHeader(data[0], made, body, body_size));
    Require(exact.status == quorvel::DecodeStatus::kOk);
    Require(exact.commands.size() == wide.commands.size());
  }
  return 0;
}
