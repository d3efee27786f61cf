/*
 * Decodes a compressed stream into its data and a list of its commands, or records why it is
 * malformed. DecodeStream gives a Reader the result to fill; Run checks the header, then calls
 * Step until the end command or an error. Step works out a command's fields, appends its literals,
 * then its copied bytes. The error text doubles as the stop signal, and whatever was decoded
 * before it stays in the result.
 */
#include "tests/helpers/stream_decoder.h"

namespace quorvel::test {
namespace {

constexpr size_t kHeaderSize = 5;

// Walks the stream one command at a time; each step either consumes one
// command whole or records why it cannot.
class Reader {
 public:
  Reader(const uint8_t* stream, size_t size, DecodedStream& out)
      : stream_(stream), size_(size), out_(out) {}

  void Run() {
    if (size_ < kHeaderSize) return Fail("truncated header");
    if (stream_[0] != 0x10 || stream_[1] != 0xFB) return Fail("no 10 FB signature");
    // Big-endian, 24 bits: 00 01 2C announces 300 bytes. The reserve below is thus at most
    // 16777215 bytes.
    out_.header_length = (uint32_t{stream_[2]} << 16) | (uint32_t{stream_[3]} << 8) | stream_[4];
    pos_ = kHeaderSize;
    out_.data.reserve(out_.header_length);
    while (out_.ok()) {
      if (pos_ >= size_) return Fail("no end command");
      // False means an ordinary command or a failure; the loop condition tells them apart.
      if (Step()) break;  // the end command
    }
    if (!out_.ok()) return;
    if (pos_ != size_) return Fail("bytes after the end command");
    // Grow has already refused any excess, so only a shortfall can fail here.
    if (out_.data.size() != out_.header_length) return Fail("decoded length differs from header");
  }

 private:
  // Decodes the command at pos_; returns true for the end command.
  bool Step() {
    const size_t start = pos_;
    const uint8_t b0 = stream_[pos_];
    StreamCommand command{CommandForm::kEnd, start, b0, 0, 0, 0, 0};
    if (b0 >= 0xFC) {
      command.literals = b0 - 0xFCu;
      pos_ += 1;
    } else if (b0 >= 0xE0) {
      command.form = CommandForm::kLiteralBlock;
      // 4 to 112 literals in steps of 4: E1 gives (1 + 1) * 4 = 8.
      command.literals = (b0 - 0xE0u + 1) * 4;
      pos_ += 1;
    } else if (b0 >= 0xC0) {
      if (!Need(4)) return false;
      const uint8_t* p = stream_ + pos_;
      command.form = CommandForm::kCopy4;
      command.literals = b0 & 3u;
      command.distance = ((uint32_t{b0} & 0x10u) << 12 | uint32_t{p[1]} << 8 | p[2]) + 1;
      command.length = ((uint32_t{b0} & 0x0Cu) << 6 | p[3]) + 5;
      pos_ += 4;
    } else if (b0 >= 0x80) {
      if (!Need(3)) return false;
      const uint8_t* p = stream_ + pos_;
      command.form = CommandForm::kCopy3;
      command.literals = p[1] >> 6;
      command.distance = ((uint32_t{p[1]} & 0x3Fu) << 8 | p[2]) + 1;
      command.length = (b0 & 0x3Fu) + 4;
      pos_ += 3;
    } else {
      if (!Need(2)) return false;
      const uint8_t* p = stream_ + pos_;
      command.form = CommandForm::kCopy2;
      command.literals = b0 & 3u;
      // For 25 03: 1 literal, distance (0x100 | 3) + 1 = 260, length 1 + 3 = 4.
      command.distance = ((uint32_t{b0} & 0x60u) << 3 | p[1]) + 1;
      command.length = ((b0 >> 2) & 7u) + 3;
      pos_ += 2;
    }
    // Literals go in before the copy, which may reach back into them.
    if (!Literals(command.literals)) return false;
    command.copy_at = out_.data.size();
    if (command.length != 0 && !Copy(command.distance, command.length)) return false;
    out_.commands.push_back(command);
    return command.form == CommandForm::kEnd;
  }

  bool Need(size_t bytes) {
    // pos_ never passes size_, so the subtraction cannot wrap.
    if (size_ - pos_ < bytes) {
      Fail("truncated command at offset " + std::to_string(pos_));
      return false;
    }
    return true;
  }

  bool Grow(uint32_t count) {
    if (out_.data.size() + count > out_.header_length) {
      Fail("more data than the header announces");
      return false;
    }
    return true;
  }

  bool Literals(uint32_t count) {
    if (!Need(count) || !Grow(count)) return false;
    out_.data.insert(out_.data.end(), stream_ + pos_, stream_ + pos_ + count);
    pos_ += count;
    return true;
  }

  // One byte at a time, so a distance shorter than the length repeats bytes.
  bool Copy(uint32_t distance, uint32_t length) {
    if (distance > out_.data.size()) {
      Fail("copy before the start at offset " + std::to_string(pos_));
      return false;
    }
    if (!Grow(length)) return false;
    // The size grows with each push, so the source moves along too: distance 2, length 3 after
    // "ab" appends "aba".
    for (uint32_t i = 0; i < length; ++i) out_.data.push_back(out_.data[out_.data.size() - distance]);
    return true;
  }

  void Fail(const std::string& why) {
    // The first reason is kept; a later one never replaces it.
    if (out_.error.empty()) out_.error = why;
  }

  const uint8_t* stream_;
  size_t size_;
  DecodedStream& out_;
  size_t pos_ = 0;
};

}  // namespace

DecodedStream DecodeStream(const uint8_t* stream, size_t size) {
  DecodedStream out;
  Reader(stream, size, out).Run();
  return out;
}

}  // namespace quorvel::test
