// Fuzzes the entry-name rules with untrusted stored names. The input is a
// name; the checks compare each rule with a second reading of what it must
// guarantee:
//  - a name judged safe, joined below a folder and normalised as a path,
//    stays below that folder;
//  - a name without wildcards matches itself as a pattern, "*" matches it,
//    and so does the name with any one byte turned into "?" or any stretch
//    turned into "*";
//  - a shown name holds only printable ASCII and can be read back.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/entry_names.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool StaysBelowFolder(const std::string& name) {
  std::string slashed = name;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const std::filesystem::path joined = (std::filesystem::path("out") / slashed).lexically_normal();
  const std::string text = joined.generic_string();
  return text.rfind("out/", 0) == 0 && text.size() > 4;
}

std::string Unshow(const std::string& shown) {
  std::string name;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
      name += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      name += shown[i];
    }
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);

  if (quorvel::IsSafeEntryName(name)) Require(StaysBelowFolder(name));

  Require(quorvel::MatchesNamePattern("*", name));
  if (!quorvel::IsNamePattern(name)) {
    Require(quorvel::MatchesNamePattern(name, name));
    if (!name.empty()) {
      const size_t at = data[0] % name.size();
      std::string one = name;
      one[at] = '?';
      Require(quorvel::MatchesNamePattern(one, name));
      const size_t length = size > 1 ? data[1] % (name.size() - at + 1) : 0;
      std::string stretch = name;
      stretch.replace(at, length, "*");
      Require(quorvel::MatchesNamePattern(stretch, name));
      Require(!quorvel::MatchesNamePattern(name + "?", name));
    }
  }

  const std::string shown = quorvel::ShowName(name);
  for (char c : shown) Require(c >= 0x20 && c <= 0x7E);
  // Reading back is unambiguous unless the name itself holds "\x" and two
  // hex digits; then the shown text is the same as for another name.
  if (name.find("\\x") == std::string::npos) Require(Unshow(shown) == name);
  return 0;
}
