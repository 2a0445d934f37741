/*
 * Parses the ID words of group commands through the shared StringTo conversion.
 */
#include "tcl/TclGroupCommand.h"

namespace UTclGroup {

std::uint32_t IDOf(const std::string& word) { return StringTo<std::uint32_t>(word); }

}  // namespace UTclGroup
