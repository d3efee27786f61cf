/*
 * Gives fixed words for a few error numbers; both SystemMessage twins try it first and ask the
 * system only on an empty result.
 */
#include "support/system_message.h"

#include "support/file_ops.h"

namespace quorvel {

std::string OwnErrorWords(int number) {
  switch (number) {
    case kErrShortRead:
      return "unexpected end of file";
    case kErrShortWrite:
      return "not all bytes could be written";
    case kErrOutOfMemory:
      return "not enough memory";
    default:
      return {};
  }
}

}  // namespace quorvel
