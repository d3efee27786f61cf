#include "app/names_folder.h"

namespace quorvel {

// Relative names are taken from the folder the program is started in: the
// current folder stays as it is.
void EnterNamesFolder() {}

const std::string& NamesFolderBannerLine() {
  static const std::string line = "Names are taken relative to the folder it is started in.";
  return line;
}

}  // namespace quorvel
