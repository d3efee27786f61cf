// Case mapping under the user's locale: names are multibyte text (UTF-8 on
// nearly every system); each character is mapped with the wide-character
// case tables. Bytes that do not form a character are kept, ASCII folded.
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "support/text.h"

namespace quorvel {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void UseUserLocale() {
  const char* chosen = std::setlocale(LC_CTYPE, "");
  // A plain "C" locale knows no letters beyond ASCII; file names on such a
  // system are still UTF-8 in practice.
  if (chosen == nullptr || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

std::string FoldCase(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  if (IsAscii(name)) {
    for (char c : name) folded += AsciiLower(c);
    return folded;
  }
  std::mbstate_t state{};
  size_t i = 0;
  while (i < name.size()) {
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, name.data() + i, name.size() - i, &state);
    if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      folded += AsciiLower(name[i]);
      state = std::mbstate_t{};
      ++i;
      continue;
    }
    char encoded[MB_LEN_MAX];
    std::mbstate_t out_state{};
    const size_t length =
        std::wcrtomb(encoded, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wide))), &out_state);
    if (length == static_cast<size_t>(-1)) {
      folded.append(name.data() + i, used);
    } else {
      folded.append(encoded, length);
    }
    i += used;
  }
  return folded;
}

// Only ASCII letters change: upper-casing a multibyte character could change
// its length, and names are found regardless of case anyway.
std::string UpperCasePrefix(std::string_view text, size_t count) {
  std::string result(text);
  for (size_t i = 0; i < result.size() && i < count; ++i) result[i] = AsciiUpper(result[i]);
  return result;
}

}  // namespace quorvel
