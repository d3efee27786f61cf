// Reading a package from an open file: its header, index and DIR through the
// file layer, each entry's name from its key, and each entry's resource on
// demand. Reads never reach beyond what the index places inside the file,
// so a forged size never asks for more memory than the file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/dbpf.h"

namespace quorvel {

class CheckedFile;

struct PackageContents {
  dbpf::Package package;
  std::vector<std::string> names;  // per entry: its key text and extension
};

// Reads the package of an open file of `file_size` bytes. Nothing, with
// `reading` set, when it is not one this program reads or does not hold
// together (then `problem`, when given, says what). A failed read ends the
// run with the runtime error line at `site`.
std::optional<PackageContents> ReadPackage(const CheckedFile& file, int64_t file_size,
                                           dbpf::Reading& reading, uint32_t site,
                                           std::string* problem = nullptr);

// An entry's stored bytes.
std::vector<uint8_t> ReadStored(const CheckedFile& file, const dbpf::Entry& entry, uint32_t site);

// An entry's resource, decoded; nothing when its stream does not decode to
// its size.
std::optional<std::vector<uint8_t>> ReadResource(const CheckedFile& file, const dbpf::Entry& entry,
                                                 uint32_t site);

}  // namespace quorvel
