/*
 * Sorts files into kinds by a two-byte signature. A fixed table turns the signature word into a
 * kind, and the detection around it reads that word from the file. Further bytes are read just for
 * the two words that do not settle the kind alone, 10 FB and "DB".
 */
#include "archive/file_kind.h"

#include "support/error_site.h"
#include "support/file_ops.h"

namespace quorvel {

// The words are little-endian, so the letters look swapped: "BI" is 0x42 0x49 in the file and
// 0x4942 here.
FileKind KindOfSignature(uint16_t word, bool at6_is_bi) {
  switch (word) {
    case 0x3210: return fk1032;
    case 0x4853: return fkShape;
    case 0x4942: return fkBigArchive;
    case 0xFB10: return at6_is_bi ? fkCompressedArchive : fkCompressed;
    case 0xFB46: return fk46FB;
    case 0xFBC0: return fkC0FBArchive;
    case 0xFB30: return fk30FB;
    case 0x4D42: return fkBitmap;
    case 0xD8FF: return fkJpeg;
    case 0x4947: return fkGif;
    case 0x5089: return fkPng;
    case 0x4244: return fkPackage;
    default: return fkNone;
  }
}

FileKind DetectFileKind(const std::string& name, int32_t offset) {
  if (!PathExists(name)) return fkNone;
  CheckedFile file;
  file.OpenRead(name, site::kKindOpen);
  uint8_t signature[2];
  file.ReadAt(offset, signature, sizeof signature, site::kKindReadSignature);
  const uint16_t word = SignatureWord(signature[0], signature[1]);
  bool at6_is_bi = false;
  if (NeedsSecondLook(word)) {
    // A stream that opens with a literal block holds its first data bytes at
    // position 6: "BI" there marks a compressed BIGF archive.
    uint8_t at6[2];
    file.ReadAt(6, at6, sizeof at6, site::kKindReadAt6);
    at6_is_bi = at6[0] == 'B' && at6[1] == 'I';
  }
  // "DB" is a package only when "PF" follows.
  if (word == 0x4244) {
    uint8_t at2[2] = {};
    // Checking the length first lets a file that ends right after "DB" count as no known kind
    // instead of ending the run on a short read.
    const bool long_enough = file.Size(site::kKindSize) >= int64_t{offset} + 4;
    if (long_enough) file.ReadAt(int64_t{offset} + 2, at2, sizeof at2, site::kKindReadAt2);
    if (!long_enough || at2[0] != 'P' || at2[1] != 'F') {
      file.Close(site::kKindClose);
      return fkNone;
    }
  }
  file.Close(site::kKindClose);
  return KindOfSignature(word, at6_is_bi);
}

}  // namespace quorvel
