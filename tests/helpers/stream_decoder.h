// A strict reader of compressed streams, for the tests only: the program
// itself never reads a stream back. It accepts exactly the well-formed
// streams and says why it rejects any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

enum class CommandForm : uint8_t { kCopy2, kCopy3, kCopy4, kLiteralBlock, kEnd };

// One command as it stands in the stream.
struct StreamCommand {
  CommandForm form;
  size_t offset;       // of its first byte in the stream
  uint8_t first_byte;
  uint32_t literals;   // the literals it carries (block, end command or copy)
  uint32_t distance;   // copies only: how far back, 1 or more
  uint32_t length;     // copies only: how many bytes are copied
  size_t copy_at;      // where in the data the copied bytes begin
};

struct DecodedStream {
  std::string error;  // empty when the stream is well formed
  uint32_t header_length = 0;
  std::vector<uint8_t> data;
  std::vector<StreamCommand> commands;

  bool ok() const { return error.empty(); }
};

// Decodes a whole stream. Rejects a wrong signature, a truncated header or
// command, a copy that reaches before the start of the data, more or fewer
// bytes than the header announces, a stream without an end command and any
// byte after the end command.
DecodedStream DecodeStream(const uint8_t* stream, size_t size);

inline DecodedStream DecodeStream(const std::vector<uint8_t>& stream) {
  return DecodeStream(stream.data(), stream.size());
}

}  // namespace quorvel::test
