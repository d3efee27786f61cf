// TStrList: the fixed-capacity list of names that carries the listed files
// from the command line or a list file to the modes, and the list-file format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class TStrList {
 public:
  static constexpr int32_t ListCapacity = 10001;

  int32_t Count() const { return static_cast<int32_t>(names_.size()); }
  // Adds the name at the end and returns its index; -1, leaving the list
  // unchanged, when the list already holds ListCapacity names.
  int32_t Append(std::string name);
  // A copy of the name at `index` (0 to Count() - 1).
  std::string NameAt(int32_t index) const { return names_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// Splits list-file text into names: a line ends at CR LF, at CR or at LF
// (files written on either system read alike), so no name holds a line
// break; code 26 ends the text; nothing is trimmed; a final line end adds no
// empty name.
std::vector<std::string> ParseListText(std::string_view text);

// Reads the list file `name` through the checked file layer and returns its
// names (ParseListText). A failed open or read ends the run.
std::vector<std::string> ReadListFile(const std::string& name);

}  // namespace quorvel
