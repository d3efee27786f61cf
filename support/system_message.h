// The words for a system error number of the file layer (file_ops.h), as
// the system running the program says them, for the line that names the
// file a run stopped at. Platform twins: system_message_posix.cpp and
// system_message_win32.cpp.
#pragma once

#include <string>

namespace quorvel {

// The system's own message for `number`, without a line end. The numbers
// the program makes up itself (a short read or write, no memory) get words
// of the program's own, as the system has none for them.
std::string SystemMessage(int number);

// Words for the numbers the program makes up itself; empty for any other.
std::string OwnErrorWords(int number);

}  // namespace quorvel
