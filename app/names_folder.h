// Where relative names are taken from. The rule differs by system, so the
// choice lives in a platform twin (names_folder_posix.cpp,
// names_folder_win32.cpp):
//  - Linux: the folder the program is started in, as for every command-line
//    tool there; an installed program sits in /usr/bin, far from the files
//    it works on.
//  - Windows: the folder that holds the program. People keep quorvel.exe
//    beside their archives and start it from anywhere, and batch files rely
//    on that.
// The rule covers every relative name: the target, listed files, list files,
// extracted entries. The temporary archive goes beside the target either way.
#pragma once

#include <string>

namespace quorvel {

// Makes the folder that relative names are taken from the current folder.
// A failure is ignored: names are then taken from the folder the program
// was started in.
void EnterNamesFolder();

// Line 4 of the usage text: says which rule applies (under 80 characters).
const std::string& NamesFolderBannerLine();

}  // namespace quorvel
