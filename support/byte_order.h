// Field helpers for numbers stored byte by byte.
// Big-endian: every number in an archive header or directory, the length in
// a stream header and the chunk fields of a PNG file are stored with their
// most significant byte first. Little-endian: every number of a shape file
// and of its pixels is stored with its least significant byte first.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

inline uint32_t GetBig16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t GetBig24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
inline uint32_t GetBig32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void PutBig16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBig24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t GetLittle16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
inline uint32_t GetLittle24(const uint8_t* p) { return GetLittle16(p) | (uint32_t{p[2]} << 16); }
inline uint32_t GetLittle32(const uint8_t* p) { return GetLittle24(p) | (uint32_t{p[3]} << 24); }

inline void PutLittle16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLittle24(uint8_t* p, uint32_t v) {
  PutLittle16(p, v);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void PutLittle32(uint8_t* p, uint32_t v) {
  PutLittle24(p, v);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The same, added at the end of `out`.
inline void AppendLittle16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendLittle32(std::vector<uint8_t>& out, uint32_t v) {
  AppendLittle16(out, v & 0xFFFF);
  AppendLittle16(out, v >> 16);
}

}  // namespace quorvel
