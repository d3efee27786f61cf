#include "archive/entry_names.h"

#include <array>

#include "support/text.h"
#include "support/wildcard.h"

namespace quorvel {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The longest file or folder name the systems take, in bytes; a longer part
// could not be made, however it is reached.
constexpr size_t kLongestNamePart = 255;

// A folder part that the file system could take for the parent folder: dots
// and blanks alone, not the single dot that means "here".
bool IsDotsAndBlanks(std::string_view part) {
  if (part.empty() || part == ".") return false;
  for (char c : part) {
    if (c != '.' && c != ' ') return false;
  }
  return part.find('.') != std::string_view::npos;
}

// A part that Windows takes for a device whatever folder it stands in: CON,
// PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case, alone or before
// a dot or blanks ("nul.fsh", "COM1 .txt"). Writing one would reach the
// device, not a file below the output folder, so such names are refused on
// every system alike.
bool IsDeviceName(std::string_view part) {
  const size_t stem_end = part.find_first_of(". ");
  const std::string stem = FoldCase(part.substr(0, stem_end));
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (std::string_view device : kPlain) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool IsNamePattern(std::string_view listed) {
  return listed.find_first_of("*?") != std::string_view::npos;
}

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  return MatchesWildcard(pattern, name);
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || IsSeparator(name.front()) || IsSeparator(name.back())) return false;
  if (name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (IsDotsAndBlanks(part) || IsDeviceName(part) || part.size() > kLongestNamePart) return false;
    start = end + 1;
  }
  // The last part names the file: "." names a folder.
  size_t last = name.size();
  while (last > 0 && !IsSeparator(name[last - 1])) --last;
  return name.substr(last) != ".";
}

std::string ShowName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    }
  }
  return shown;
}

}  // namespace quorvel
