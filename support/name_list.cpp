/*
 * Splits list-file bytes into names in a single pass and keeps names in a list that refuses to
 * grow past its fixed capacity.
 */
#include "support/name_list.h"

#include "support/error_site.h"
#include "support/file_ops.h"

namespace quorvel {

int32_t TStrList::Append(std::string name) {
  if (Count() >= ListCapacity) return -1;
  names_.push_back(std::move(name));
  return Count() - 1;
}

std::vector<std::string> ParseListText(std::string_view text) {
  constexpr char kCarriageReturn = '\r';
  constexpr char kLineFeed = '\n';
  constexpr char kEndOfText = '\x1A';
  std::vector<std::string> names;
  std::string line;
  bool line_open = false;  // characters since the last line end
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kEndOfText) break;
    if (c == kCarriageReturn || c == kLineFeed) {
      names.push_back(std::move(line));
      // A moved-from string has unspecified contents, so it is emptied before the next line is
      // gathered.
      line.clear();
      line_open = false;
      // Skipping the LF keeps CR LF one line end: "a\r\nb" gives a and b, but "a\n\rb" gives a, an
      // empty name and b.
      if (c == kCarriageReturn && i + 1 < text.size() && text[i + 1] == kLineFeed) ++i;
      continue;
    }
    line += c;
    line_open = true;
  }
  // A last line without a line end, or one cut short by code 26, still counts as a name.
  if (line_open) names.push_back(std::move(line));
  return names;
}

std::vector<std::string> ReadListFile(const std::string& name) {
  const std::vector<uint8_t> bytes =
      ReadWholeFile(name, site::kListOpen, site::kListSize, site::kListRead, site::kListClose);
  return ParseListText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quorvel
