// Reading an archive for LIST, VERIFY and extraction: one way to get its
// directory and its entries' bytes, from the archive file itself or, for an
// archive stored whole as one compressed stream, from the image that the
// stream decodes to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/file_kind.h"
#include "archive/formats.h"
#include "archive/package_reading.h"
#include "codec/decoder.h"
#include "support/file_ops.h"

namespace quorvel {

// What a file's first bytes say it is, for the readers: a BIGF archive
// ("BI"), a C0FB archive (C0 FB), a compressed stream (any of the decoder's
// four headers) whose image may hold an archive, a package ("DBPF"), or
// something else.
enum class ArchiveForm : uint8_t { kOther, kBigf, kC0fb, kStream, kPackage };

// The form for a file's first bytes (any number; fewer than two give kOther).
ArchiveForm FormOfFirstBytes(std::span<const uint8_t> first);

// The form a file kind names: fkBigArchive, fkC0FBArchive, fkPackage, and
// the compressed kinds fkCompressedArchive and fkCompressed as a stream.
ArchiveForm FormOfKind(FileKind kind);

enum class LoadResult : uint8_t {
  kLoaded,
  kNotAnArchive,      // a stream whose image is neither a BIGF nor a C0FB archive, or a
                      // package of a version this program does not read
  kDamagedDirectory,  // the header or directory does not fit the archive; for a package,
                      // its index, placement or DIR do not hold together
  kDamagedStream,     // the archive's stream does not decode (stream_status says why)
};

// For the readers that need the archive whole: anything but kLoaded ends the
// run, with "Not A Supported EA Target File" (exit 2) for a stream that holds
// no archive and "Damaged Archive" (exit 4) for one that does not load.
void StopUnlessLoaded(LoadResult result);

class ArchiveReader {
 public:
  // Opens the file for reading; others may go on reading and writing it.
  void Open(const std::string& name, uint32_t open_site);

  // Reads the file's first bytes (up to 8, fewer when it is shorter) and
  // gives their form.
  ArchiveForm ReadForm(uint32_t size_site, uint32_t read_site);

  // Loads the directory. A BIGF or C0FB archive is read from the file by the
  // program's one directory loader, and the file's length is then taken at
  // `size_site`. A stream is read whole and decoded; the image's first bytes
  // give its layout, and its directory is parsed from the image. A failed
  // file operation ends the run with the runtime error line. A package is
  // read through its index (package_reading.h); its directory then holds
  // each entry's place, stored size and name.
  LoadResult Load(ArchiveForm form, uint32_t size_site);

  // Open, ReadForm and Load in one, as LIST and VERIFY read an archive
  // named to them (their call sites). A file whose first bytes name neither
  // an archive nor a stream is kNotAnArchive.
  LoadResult OpenAndLoad(const std::string& name);

  const Directory& directory() const { return directory_; }
  bool compressed() const { return compressed_; }
  DecodeStatus stream_status() const { return stream_status_; }
  // The archive's length: the file's, or the decoded image's.
  int64_t size() const { return size_; }

  // True when all of the entry's bytes lie inside the archive.
  bool Holds(const DirectoryEntry& entry) const;

  // The first `count` bytes of the entry's data (at most its Size). Bytes
  // that do not lie inside the archive are a short read, decided before any
  // memory is taken, so a forged size never asks for more than there is.
  std::vector<uint8_t> ReadEntry(const DirectoryEntry& entry, int64_t count, uint32_t site) const;

  // A loaded package: its records and names, entry by entry as in the
  // directory.
  bool is_package() const { return package_.has_value(); }
  // For a package that did not load as kDamagedDirectory: what does not
  // hold together.
  const std::string& package_problem() const { return package_problem_; }
  // The form Load was given.
  ArchiveForm form() const { return form_; }
  const PackageContents& package() const { return *package_; }

  // Entry `index`'s resource, decoded when it is compressed; nothing when it
  // does not decode to its size. Packages only.
  std::optional<std::vector<uint8_t>> ReadResource(size_t index, uint32_t site) const;

  // The open file, for comparing an output with it.
  const File& file() const { return file_.raw(); }

  void Close(uint32_t site) { file_.Close(site); }

 private:
  LoadResult LoadFromStream();
  LoadResult LoadPackage(uint32_t size_site);

  CheckedFile file_;
  Directory directory_;
  bool compressed_ = false;
  DecodeStatus stream_status_ = DecodeStatus::kOk;
  std::vector<uint8_t> image_;  // a compressed archive's decoded bytes
  std::optional<PackageContents> package_;
  ArchiveForm form_ = ArchiveForm::kOther;
  std::string package_problem_;
  int64_t size_ = 0;
};

}  // namespace quorvel
