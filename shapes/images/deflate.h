// A zlib stream (deflate with dynamic Huffman codes) of bytes: the
// compression inside the PNG files the program writes. Pure: bytes in,
// bytes out, the same bytes for the same input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::shapes {

// The zlib stream of `data`: the two-byte header, deflate blocks (matches
// found by hash chains with one step of lazy matching, each block with its
// own length-limited Huffman codes) and the Adler-32 of the data.
std::vector<uint8_t> ZlibCompress(std::span<const uint8_t> data);

}  // namespace quorvel::shapes
