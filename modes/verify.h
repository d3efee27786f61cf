// VERIFY: checks named archives, reading only.
//
// For each archive: its directory loads (for an archive stored as one
// stream, the stream decodes first); every entry lies inside the archive;
// every entry whose data begin with a stream signature decodes, within its
// stored size, to exactly the length its header declares. Each problem is a
// line, then a BIGF archive-size field that differs from the archive's
// length is a note (the games ignore the field), and a summary line ends the
// archive:
//   NAME: problem: directory does not fit the archive
//   NAME: problem: archive stream cut short
//   NAME: problem: entry 2 "a.fsh": data run past the archive's end (offset 44, size 100, archive 47 bytes)
//   NAME: problem: entry 3 "c.fsh": stream copies from before the first byte
//   NAME: note: archive size field 100, archive length 92
//   NAME: entries 4, streams 1, problems 2
// A package is checked the same way: its index, the placement of every
// entry and its DIR load (else one problem line says what does not hold
// together: "index of 5 entries in 96 bytes", "entry 2 overlaps entry 1",
// "entry 4: DIR size 65 differs from its stream's", ...); every compressed
// entry, counted as a stream, decodes to exactly its decoded size:
//   NAME: problem: entry 2 "7AB50E44-0986135E-000000A0.fsh": qfs stream does not decode to 300 bytes
// Entries are counted from 1 in directory order; names show non-printable
// bytes as \xHH. The stream words are the decoder's (DescribeDecodeStatus).
// A file that is no archive is checked as a shape file (plain or stored as
// one stream): every record, compressed ones decoded to their size, its
// first problem named with its entry; another stream is checked as one, and
// anything else is a problem of its own. The run goes on after each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/formats.h"

namespace quorvel {

std::string ArchiveProblemLine(std::string_view archive, std::string_view what);
std::string EntryProblemLine(std::string_view archive, size_t number, std::string_view entry_name,
                             std::string_view what);
std::string OutsideWords(const DirectoryEntry& entry, int64_t archive_size);
std::string SizeNoteLine(std::string_view archive, uint32_t size_field, int64_t archive_size);
std::string SummaryLine(std::string_view archive, size_t entries, size_t streams, size_t problems);

// What is wrong with an entry's data that begin with a stream signature:
// nothing when the stream decodes to exactly its declared length, else the
// words for the line ("stream cut short", ...).
std::optional<std::string> StreamProblem(std::span<const uint8_t> data);

// Checks each archive in turn and returns whether every one was sound. A
// file that is no archive stops the run with "QUORVEL ERROR: Not A
// Supported EA Target File" (exit 2); a missing file is the runtime error of
// its open.
bool VerifyArchives(const std::vector<std::string>& archive_names);

}  // namespace quorvel
