#include "app/names_folder.h"

#include "support/file_ops.h"
#include "support/paths.h"

namespace quorvel {

// Relative names are taken from the folder that holds the program. The
// current folder carries no final "\" (but at a drive's root), the program's
// folder part always does: the two texts nearly always differ and the
// change nearly always happens, harmlessly.
void EnterNamesFolder() {
  const std::string folder = FolderPart(ProgramPath());
  if (!folder.empty() && CurrentFolder() != folder) ChangeFolder(folder);
}

const std::string& NamesFolderBannerLine() {
  static const std::string line = "Names are taken relative to the folder that holds this program.";
  return line;
}

}  // namespace quorvel
