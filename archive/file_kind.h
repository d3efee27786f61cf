// Classifying a file by the two bytes at a position in it, its signature.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

enum FileKind : uint8_t {
  fk1032 = 1,
  fkShape = 2,        // "SH": shape files (.fsh images)
  fkBigArchive = 3,   // "BI": the BIGF archive layout
  fkCompressed = 4,   // 10 FB: a compressed stream
  fk46FB = 5,
  fkC0FBArchive = 6,  // C0 FB: the C0FB archive layout
  fk30FB = 7,
  fkBitmap = 8,
  fkJpeg = 9,
  fkGif = 10,
  fkCompressedArchive = 11,  // 10 FB with "BI" at position 6: a compressed BIGF archive
  fkPng = 12,
  fkPackage = 13,  // "DB": a package ("DBPF")
  fkNone = 255,
};

// The signature word is the two bytes read as a little-endian number.
inline uint16_t SignatureWord(uint8_t first, uint8_t second) {
  return static_cast<uint16_t>(first | (second << 8));
}

// The kind for a signature word. For 0xFB10 the bytes at position 6 decide:
// `at6_is_bi` says whether they are "BI".
FileKind KindOfSignature(uint16_t word, bool at6_is_bi);

// True when the word needs the bytes at position 6 to be classified.
inline bool NeedsSecondLook(uint16_t word) { return word == 0xFB10; }

// Classifies the file `name` by its bytes at `offset`; "DB" is fkPackage
// only when "PF" follows it. A missing name gives
// fkNone without opening anything; a file that cannot be opened or is too
// short ends the run with the runtime error line.
FileKind DetectFileKind(const std::string& name, int32_t offset);

}  // namespace quorvel
