/*
 * Turns a directory index and an entry name into a picture file name, and reads such a name back
 * into its parts. Both directions use TakeAsking to recognise a format or level ending: the parser
 * to take it off, the writer to break one that belongs to the entry's own name. Any change to the
 * endings must therefore stay in that shared function.
 */
#include "modes/picture_names.h"

#include <algorithm>

#include "shapes/shape_file.h"
#include "support/text.h"

namespace quorvel {
namespace {

struct FormatWord {
  std::string_view word;
  uint8_t type;
};

constexpr FormatWord kFormatWords[] = {
    {"8888", shapes::kBgra8888}, {"888", shapes::kBgr888}, {"565", shapes::kRgb565},
    {"1555", shapes::kArgb1555}, {"4444", shapes::kArgb4444}, {"dxt1", shapes::kDxt1},
    {"dxt3", shapes::kDxt3},     {"dxt5", shapes::kDxt5},     {"indexed", shapes::kIndexed},
};

constexpr size_t kNumberCeiling = 1'000'000'000'000;  // beyond any directory

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool KeptInPictureName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '_' || c == '!' ||
         c == '-';
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && EqualIgnoringCase(text.substr(text.size() - ending.size()), ending);
}

std::optional<uint8_t> FormatOf(std::string_view word) {
  for (const FormatWord& format : kFormatWords) {
    if (EqualIgnoringCase(word, format.word)) return format.type;
  }
  return std::nullopt;
}

// "mipK": K of one or two digits, no leading zero; 0 when it is none.
unsigned LevelOf(std::string_view word) {
  // The length check also ensures at least one digit, so digits[0] below exists. "mip12" gives 12,
  // while "mip0" and "mip05" give 0.
  if (word.size() < 4 || word.size() > 5 || !EqualIgnoringCase(word.substr(0, 3), "mip")) return 0;
  const std::string_view digits = word.substr(3);
  unsigned level = 0;
  for (const char c : digits) {
    if (!IsDigit(c)) return 0;
    level = level * 10 + static_cast<unsigned>(c - '0');
  }
  return digits[0] == '0' ? 0 : level;
}

// Takes a ".FORMAT" or ".mipK" ending off `stem` into `picture`; false
// when it has neither.
bool TakeAsking(std::string_view& stem, PictureName& picture) {
  // Only the last dot counts, so a single call takes one ending at most.
  const size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view word = stem.substr(dot + 1);
  picture.format = FormatOf(word);
  picture.level = picture.format ? 0 : LevelOf(word);
  if (!picture.format && picture.level == 0) return false;
  stem = stem.substr(0, dot);
  return true;
}

}  // namespace

std::optional<PictureName> ParsePictureName(std::string_view file_name) {
  if (file_name.empty() || !IsDigit(file_name[0])) return std::nullopt;
  PictureName picture;
  picture.is_dds = EndsWithIgnoringCase(file_name, ".dds");
  if (!picture.is_dds && !EndsWithIgnoringCase(file_name, ".png")) return std::nullopt;
  // Both accepted endings are four characters long.
  std::string_view stem = file_name.substr(0, file_name.size() - 4);
  size_t digits = 0;
  for (; digits < stem.size() && IsDigit(stem[digits]); ++digits) {
    // Capping at each step keeps the product from overflowing, however many digits follow.
    picture.number = std::min(picture.number * 10 + static_cast<size_t>(stem[digits] - '0'), kNumberCeiling);
  }
  stem.remove_prefix(digits);
  // Just one "-" is the separator: "007--a.png" has the name "-a".
  if (!stem.empty() && stem[0] == '-') stem.remove_prefix(1);
  if (!picture.is_dds) TakeAsking(stem, picture);
  picture.name = std::string(stem);
  return picture;
}

std::string PictureFileStem(size_t index, std::string_view entry_name) {
  std::string number = std::to_string(index);
  // 7 becomes "007"; 1234 stays as it is.
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  std::string name;
  for (const char c : entry_name) name += KeptInPictureName(c) ? c : '_';
  std::string_view rest = name;
  PictureName asking;
  // After the call rest ends where the dot stood, so its size is the dot's index in name: "a.565"
  // gives 1 and becomes "a_565". This must follow the replacing of other bytes, which can itself
  // create such an ending only before this check.
  if (TakeAsking(rest, asking)) name[rest.size()] = '_';
  return number + "-" + name;
}

std::string PictureFileName(size_t index, std::string_view entry_name, unsigned level, bool dds) {
  std::string file_name = PictureFileStem(index, entry_name);
  if (level > 0) file_name += ".mip" + std::to_string(level);
  return file_name + (dds ? ".dds" : ".png");
}

}  // namespace quorvel
