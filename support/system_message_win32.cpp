// Windows keeps a message for each of its error numbers.
#include <windows.h>

#include "support/system_message.h"

namespace quorvel {

std::string SystemMessage(int number) {
  std::string own = OwnErrorWords(number);
  if (!own.empty()) return own;
  char buffer[512];
  // Inserts such as %1 stay as text because no arguments are passed for them. On failure length is
  // 0, so nothing is read from the unset buffer and the numbered fallback below is returned.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(number), 0, buffer, sizeof buffer, nullptr);
  std::string message(buffer, length);
  // System texts usually end in "\r\n", which would split the caller's single line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(number) : message;
}

}  // namespace quorvel
