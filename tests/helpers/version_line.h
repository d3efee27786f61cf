// The form of the line --version prints, for the unit and end-to-end tests.
#pragma once

#include <string>

namespace quorvel::test {

// "quorvel X.Y.Z" and a line feed, each of X, Y and Z one or more digits.
inline bool IsVersionLine(const std::string& text) {
  const std::string prefix = "quorvel ";
  if (text.rfind(prefix, 0) != 0 || text.empty() || text.back() != '\n') return false;
  int parts = 1;
  bool digit_before = false;
  for (size_t i = prefix.size(); i + 1 < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digit_before = true;
    } else if (text[i] == '.' && digit_before) {
      digit_before = false;
      ++parts;
    } else {
      return false;
    }
  }
  return parts == 3 && digit_before;
}

}  // namespace quorvel::test
