#include "codec/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace quorvel {
namespace {

// zlib counts in unsigned int; the entries of a package are below 4 GiB, and
// a longer input is fed in pieces of this many bytes.
constexpr size_t kPiece = size_t{1} << 30;

uInt PieceOf(size_t left) { return static_cast<uInt>(left < kPiece ? left : kPiece); }

}  // namespace

// Output room is taken as the output comes: first as much as the input
// could make at eight bytes a byte (1 MiB at least), then twice as much each
// time it fills, never more than `length`; room that would be doubled twice
// more before it held `length` goes to `length` at once, as the last copy of
// what was made is then the smaller one. Once `length` bytes are made, one
// more byte goes to a byte of its own, so that telling a stream that makes
// too much costs no copy of what was made.
std::optional<std::vector<uint8_t>> InflateExactly(std::span<const uint8_t> stored, size_t length) {
  if (length > MostZlibOutput(stored.size())) return std::nullopt;
  std::vector<uint8_t> out(std::min(length, std::max<size_t>(size_t{1} << 20, stored.size() * 8)));
  uint8_t past = 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  size_t in_left = stored.size();
  size_t made = 0;
  z.next_in = const_cast<Bytef*>(stored.data());
  int status = Z_OK;
  while (status == Z_OK && made <= length) {
    if (z.avail_in == 0 && in_left > 0) {
      z.avail_in = PieceOf(in_left);
      in_left -= z.avail_in;
    }
    if (made == out.size() && made < length) {
      // reserve first: a bare resize may take more room than asked for
      const size_t grown = out.size() * 4 > length ? length : out.size() * 2;
      out.reserve(grown);
      out.resize(grown);
    }
    z.next_out = made < length ? out.data() + made : &past;
    z.avail_out = made < length ? PieceOf(out.size() - made) : 1;
    const uInt room = z.avail_out;
    status = inflate(&z, Z_NO_FLUSH);
    made += room - z.avail_out;
    if (status == Z_BUF_ERROR && z.avail_in == 0 && in_left == 0) break;  // input ran out
  }
  inflateEnd(&z);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status != Z_STREAM_END || made != length) return std::nullopt;
  return out;
}

std::vector<uint8_t> DeflateToZlib(std::span<const uint8_t> data) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
  std::vector<uint8_t> out;
  size_t in_left = data.size();
  z.next_in = const_cast<Bytef*>(data.data());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0 && in_left > 0) {
      z.avail_in = PieceOf(in_left);
      in_left -= z.avail_in;
    }
    const size_t at = out.size();
    const size_t room = deflateBound(&z, z.avail_in) + 64;
    out.resize(at + room);
    z.next_out = out.data() + at;
    z.avail_out = PieceOf(room);
    status = deflate(&z, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (status == Z_STREAM_ERROR) break;
  }
  deflateEnd(&z);
  return out;
}

}  // namespace quorvel
