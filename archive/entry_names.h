// Entry names as text: matching them against the patterns of extraction,
// telling whether one may be written, and showing one on a line.
//
// Stored names come from the archive and are untrusted: they are matched,
// checked and shown as bytes, never interpreted beyond what is said here.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// True when a listed name holds "*" or "?" and so names a pattern.
bool IsNamePattern(std::string_view listed);

// Whether `name` matches `pattern` ignoring case (the program's own case
// folding, support/text.h): "*" stands for any run of bytes, folder
// separators included, "?" for exactly one byte; every other byte stands for
// itself.
bool MatchesNamePattern(std::string_view pattern, std::string_view name);

// Whether a stored name may be written below the folder that extraction
// writes to. Refused: an empty name or one that ends in a separator (it
// names no file); an absolute name ("\" or "/" first, which covers
// "\\server\share"); any ":" (a drive, or on Windows a file's hidden
// stream); and any folder part made of dots and blanks alone other than "."
// (".." and the spellings Windows turns into it, such as "..." or ".. ");
// and any part that Windows takes for a device (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with or without an extension), which would not be a file at all;
// and any part longer than 255 bytes, which no file system here can take.
// "\" and "/" both separate folder parts.
bool IsSafeEntryName(std::string_view name);

// The name as one line of text shows it: bytes from 0x20 to 0x7E stand for
// themselves, every other byte is written \xHH (two upper-case hex digits),
// so control bytes never reach the terminal and the text is the same on
// every system.
std::string ShowName(std::string_view name);

}  // namespace quorvel
