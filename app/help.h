// The help text that --help, -h and /? show, and the version line.
#pragma once

#include <string>

namespace quorvel {

// The usage text, an empty line, then the modes and marks added to it, every
// line ended by a line feed.
const std::string& HelpText();

// "quorvel X.Y.Z" and a line feed, X.Y.Z being the build's version.
std::string VersionLine();

}  // namespace quorvel
