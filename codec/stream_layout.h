// The compressed stream's command bytes, shared by the encoder and the
// decoder (the whole layout is described in encoder.cpp). Internal to the
// codec.
#pragma once

#include <cstdint>

namespace quorvel::stream_layout {

// The 10 FB header: signature and 24-bit unpacked length.
inline constexpr int32_t kShortHeaderSize = 5;

// First bytes of each command form: 00-7F a 2-byte copy, 80-BF a 3-byte
// copy, C0-DF a 4-byte copy, E0-FB a literal block, FC-FF the end command.
inline constexpr uint8_t kCopy3Base = 0x80;
inline constexpr uint8_t kCopy4Base = 0xC0;
inline constexpr uint8_t kLiteralBlockBase = 0xE0;  // E0 + K carries (K + 1) * 4 literals
inline constexpr uint8_t kEndCommandBase = 0xFC;    // FC + N ends the stream

// The largest literal block, FB.
inline constexpr int32_t kMaxBlockLiterals = 112;

}  // namespace quorvel::stream_layout
