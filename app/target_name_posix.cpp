/*
 * Copies the typed text, so the result does not depend on the view's storage.
 */
#include "app/target_name.h"

namespace quorvel {

std::string TargetAsUsed(std::string_view typed) { return std::string(typed); }

}  // namespace quorvel
