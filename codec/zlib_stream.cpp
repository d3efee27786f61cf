#include "codec/zlib_stream.h"

#include <zlib.h>

#include <limits>
#include <new>

namespace quorvel {
namespace {

// zlib counts in unsigned int; the entries of a package are below 4 GiB, and
// a longer input is fed in pieces of this many bytes.
constexpr size_t kPiece = size_t{1} << 30;

uInt PieceOf(size_t left) { return static_cast<uInt>(left < kPiece ? left : kPiece); }

}  // namespace

std::optional<std::vector<uint8_t>> InflateExactly(std::span<const uint8_t> stored, size_t length) {
  if (length > MostZlibOutput(stored.size())) return std::nullopt;
  std::vector<uint8_t> out(length);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  size_t in_left = stored.size();
  size_t out_left = out.size();
  // One byte of room past the end tells a stream that makes too much.
  uint8_t beyond = 0;
  z.next_in = const_cast<Bytef*>(stored.data());
  z.next_out = out.data();
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.avail_in == 0 && in_left > 0) {
      z.avail_in = PieceOf(in_left);
      in_left -= z.avail_in;
    }
    if (z.avail_out == 0) {
      if (out_left == 0) {
        if (z.next_out == &beyond + 1) break;  // the byte past the end was made
        z.next_out = &beyond;
        z.avail_out = 1;
      } else {
        z.avail_out = PieceOf(out_left);
        out_left -= z.avail_out;
      }
    }
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && z.avail_in == 0 && in_left == 0) break;  // input ran out
  }
  const bool whole = status == Z_STREAM_END && out_left == 0 && z.avail_out == 0 &&
                     z.next_out != &beyond + 1 && z.total_out == length;
  inflateEnd(&z);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (!whole) return std::nullopt;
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
