// The zlib stream (a deflate body between a two-byte header and an Adler-32
// check) that some packages store their entries in: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// The most output a deflate body gives per input byte is a little over 1032;
// a declared length beyond what the stored bytes could give is refused before
// any memory is taken for it.
constexpr uint64_t MostZlibOutput(size_t stored) { return uint64_t{stored} * 1032 + 1024; }

// Decodes the one zlib stream that `stored` holds into exactly `length`
// bytes. Nothing when the stream is damaged, ends early or late, makes more
// or fewer than `length` bytes, or when `length` is more than the stream
// could make. Memory is taken as the output grows, not for the length
// declared.
std::optional<std::vector<uint8_t>> InflateExactly(std::span<const uint8_t> stored, size_t length);

// A zlib stream of `data` at the library's default level.
std::vector<uint8_t> DeflateToZlib(std::span<const uint8_t> data);

}  // namespace quorvel
