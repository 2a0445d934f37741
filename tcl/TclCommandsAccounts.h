#pragma once

#include "kernel/text/StringUtils.h"
#include "tcl/wrap/TclObject.h"

namespace UTcl {
class CInterp;
}

// The account commands: scripts list, read, create, delete and change
// accounts and check passwords, with the script's full authority. Maps
// travel as name/value lists.
namespace UTclCommandsAccounts {

void Register(UTcl::CInterp& interp);

// Appends each pair, name then value, in name order; returns list.
UTcl::CObject& MapToList(const StringMap& map, UTcl::CObject& list);
// Reads the list as name/value pairs into map: a later pair wins, an odd
// last element is ignored. A word that is no list fails before map is
// touched.
void ListToMap(const UTcl::CObject& list, StringMap& map);

}  // namespace UTclCommandsAccounts
