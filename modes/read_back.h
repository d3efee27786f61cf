// The check every rebuilt container passes before it replaces the old one:
// the new bytes read back by the strict readers. A failed check replaces
// nothing and stops the run with "Rebuilt File Failed Its Check NAME"
// (exit 11).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "shapes/shape_rebuild.h"

namespace quorvel {

// Stops unless `stream` decodes to exactly `data`.
void CheckStream(std::span<const uint8_t> stream, std::span<const uint8_t> data, const std::string& name);

// Stops unless the rebuilt shape file parses with `entry_count` entries and
// every record it wrote reads back as written.
void CheckRebuiltShapeFile(const shapes::RebuildResult& result, size_t entry_count, const std::string& name);

[[noreturn]] void StopFailedCheck(const std::string& name);

// Test seam: when set, called with the new bytes of each container just
// before they are checked (a stream, a rebuilt shape file, an archive's
// header and directory); it may change them, as a fault would.
using ReadBackHook = void (*)(std::span<uint8_t> bytes);
void SetReadBackHook(ReadBackHook hook);
void CallReadBackHook(std::span<uint8_t> bytes);

}  // namespace quorvel
