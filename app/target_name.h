// The target's name as the program uses it from the start on: for the
// archive it opens, the name a new archive is stored under, and the
// Deleting and Renaming lines. The rule differs by system, so it lives in a
// platform twin (target_name_posix.cpp, target_name_win32.cpp):
//  - Linux: exactly as typed; names there differ by case, and the file the
//    user named is the one meant.
//  - Windows: the first eight characters of the name part upper-cased, as
//    the program always has there (plrdata.viv is stored as PLRDATA.viv);
//    the folder part stays as typed.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

std::string TargetAsUsed(std::string_view typed);

}  // namespace quorvel
