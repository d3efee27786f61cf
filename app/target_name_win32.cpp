/*
 * Upper-cases eight characters of the name part: longername.viv becomes LONGERNAme.viv.
 */
#include "app/target_name.h"

#include "app/arguments.h"

namespace quorvel {

std::string TargetAsUsed(std::string_view typed) { return UpperCaseNamePrefix(typed, 8); }

}  // namespace quorvel
