// Call-site codes for the runtime error line.
//
// "Runtime error NNN at XXXXXXXX" names the failing operation by one fixed
// eight-digit code per call site, so a user's report says where a run broke.
// The high half names the module, the low half the call within it. Codes are
// never reused or renumbered once released.
#pragma once

#include <cstdint>

namespace quorvel::site {

// File-kind detection.
inline constexpr uint32_t kKindOpen = 0x00010001;
inline constexpr uint32_t kKindReadSignature = 0x00010002;
inline constexpr uint32_t kKindReadAt6 = 0x00010003;
inline constexpr uint32_t kKindClose = 0x00010004;
inline constexpr uint32_t kKindSize = 0x00010005;
inline constexpr uint32_t kKindReadAt2 = 0x00010006;

// List files.
inline constexpr uint32_t kListOpen = 0x00020001;
inline constexpr uint32_t kListSize = 0x00020002;
inline constexpr uint32_t kListRead = 0x00020003;
inline constexpr uint32_t kListClose = 0x00020004;

// Directory loading (both archive layouts).
inline constexpr uint32_t kDirSize = 0x00030001;
inline constexpr uint32_t kDirReadHeader = 0x00030002;
inline constexpr uint32_t kDirReadEntries = 0x00030003;
inline constexpr uint32_t kDirReadMagic = 0x00030004;

// Extraction.
inline constexpr uint32_t kExtractOpenArchive = 0x00040001;
inline constexpr uint32_t kExtractReadEntry = 0x00040002;
inline constexpr uint32_t kExtractCreate = 0x00040003;
inline constexpr uint32_t kExtractWrite = 0x00040004;
inline constexpr uint32_t kExtractClose = 0x00040005;
inline constexpr uint32_t kExtractCloseArchive = 0x00040006;
inline constexpr uint32_t kExtractArchiveSize = 0x00040007;
inline constexpr uint32_t kExtractCreateFolder = 0x00040008;
inline constexpr uint32_t kExtractOpenFolder = 0x00040009;
inline constexpr uint32_t kExtractSync = 0x0004000A;
inline constexpr uint32_t kExtractReplace = 0x0004000B;
inline constexpr uint32_t kExtractSyncFolder = 0x0004000C;

// Archive update.
inline constexpr uint32_t kUpdateCreateTemp = 0x00050001;
inline constexpr uint32_t kUpdateOpenTarget = 0x00050002;
inline constexpr uint32_t kUpdateTargetSize = 0x00050003;
inline constexpr uint32_t kUpdateReadFirstBytes = 0x00050004;
inline constexpr uint32_t kUpdateCopyEntry = 0x00050005;
inline constexpr uint32_t kUpdateOpenListed = 0x00050006;
inline constexpr uint32_t kUpdateListedSize = 0x00050007;
inline constexpr uint32_t kUpdateReadListed = 0x00050008;
inline constexpr uint32_t kUpdateCopyListed = 0x00050009;
inline constexpr uint32_t kUpdateWriteData = 0x0005000A;
inline constexpr uint32_t kUpdateWriteDirectory = 0x0005000B;
inline constexpr uint32_t kUpdateSyncTemp = 0x0005000C;
inline constexpr uint32_t kUpdateCloseListed = 0x0005000D;
inline constexpr uint32_t kUpdateCloseTarget = 0x0005000E;
inline constexpr uint32_t kUpdateCloseTemp = 0x0005000F;
inline constexpr uint32_t kUpdateSyncFolder = 0x00050010;

// Compress in place.
inline constexpr uint32_t kCompressOpen = 0x00060001;
inline constexpr uint32_t kCompressSize = 0x00060002;
inline constexpr uint32_t kCompressRead = 0x00060003;
inline constexpr uint32_t kCompressWrite = 0x00060004;
inline constexpr uint32_t kCompressRestore = 0x00060005;
inline constexpr uint32_t kCompressClose = 0x00060006;
inline constexpr uint32_t kCompressCreateTemp = 0x00060007;
inline constexpr uint32_t kCompressSync = 0x00060008;
inline constexpr uint32_t kCompressReplace = 0x00060009;
inline constexpr uint32_t kCompressSyncFolder = 0x0006000A;

// Decompress in place.
inline constexpr uint32_t kDecompressProbeOpen = 0x00070001;
inline constexpr uint32_t kDecompressProbeSize = 0x00070002;
inline constexpr uint32_t kDecompressProbeRead = 0x00070003;
inline constexpr uint32_t kDecompressProbeClose = 0x00070004;
inline constexpr uint32_t kDecompressOpen = 0x00070005;
inline constexpr uint32_t kDecompressSize = 0x00070006;
inline constexpr uint32_t kDecompressRead = 0x00070007;
inline constexpr uint32_t kDecompressMemory = 0x00070008;
inline constexpr uint32_t kDecompressCreateTemp = 0x00070009;
inline constexpr uint32_t kDecompressWriteTemp = 0x0007000A;
inline constexpr uint32_t kDecompressSyncTemp = 0x0007000B;
inline constexpr uint32_t kDecompressCloseTemp = 0x0007000C;
inline constexpr uint32_t kDecompressClose = 0x0007000D;
inline constexpr uint32_t kDecompressReplace = 0x0007000E;
inline constexpr uint32_t kDecompressSyncFolder = 0x0007000F;

// LIST and VERIFY.
inline constexpr uint32_t kInspectOpen = 0x00080001;
inline constexpr uint32_t kInspectSize = 0x00080002;
inline constexpr uint32_t kInspectReadFirstBytes = 0x00080003;
inline constexpr uint32_t kInspectArchiveSize = 0x00080004;
inline constexpr uint32_t kInspectReadEntry = 0x00080005;
inline constexpr uint32_t kInspectClose = 0x00080006;

// Reading an archive stored whole as one compressed stream.
inline constexpr uint32_t kStreamArchiveSize = 0x00090001;
inline constexpr uint32_t kStreamArchiveRead = 0x00090002;

// Text written to standard output.
inline constexpr uint32_t kStandardOutputWrite = 0x000B0001;

// Shape files: reading them for LIST, EXPORT and PREVIEW, and writing
// the pictures and pages.
inline constexpr uint32_t kShapeOpen = 0x000C0001;
inline constexpr uint32_t kShapeSize = 0x000C0002;
inline constexpr uint32_t kShapeRead = 0x000C0003;
inline constexpr uint32_t kShapeClose = 0x000C0004;
inline constexpr uint32_t kShapeReadEntry = 0x000C0005;
inline constexpr uint32_t kShapeCreateFolder = 0x000C0006;
inline constexpr uint32_t kShapeCreateTemp = 0x000C0007;
inline constexpr uint32_t kShapeWriteTemp = 0x000C0008;
inline constexpr uint32_t kShapeSyncTemp = 0x000C0009;
inline constexpr uint32_t kShapeCloseTemp = 0x000C000A;
inline constexpr uint32_t kShapeReplace = 0x000C000B;
inline constexpr uint32_t kShapeSyncFolder = 0x000C00FF;
inline constexpr uint32_t kShapeCloseArchive = 0x000C000C;

// IMPORT reading the pictures.
inline constexpr uint32_t kImportOpenImage = 0x000D0001;
inline constexpr uint32_t kImportImageSize = 0x000D0002;
inline constexpr uint32_t kImportReadImage = 0x000D0003;
inline constexpr uint32_t kImportCloseImage = 0x000D0004;
inline constexpr uint32_t kImportCloseArchive = 0x000D0005;

// Memory that could not be obtained.
inline constexpr uint32_t kOutOfMemory = 0x000F0001;

}  // namespace quorvel::site
