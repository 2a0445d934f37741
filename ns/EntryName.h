#pragma once

// What a client-supplied entry name must be before it reaches the file
// system or the shell: one plain component of its folder.

#include <string>

namespace UNS {

// False for "", "." and "..", names holding "\", "/", ":" or a wildcard
// ("*", "?" and the DOS wildcards "<", ">", '"'), and names that Windows
// would store otherwise (trailing dots or blanks).
bool IsPlainEntryName(const std::string& name);

// A shell link file's name: it ends in ".lnk", in any case.
bool IsShellLinkName(const std::string& name);

// The rules for a new name given to an item named oldName: a plain name,
// and no item becomes a link by a rename (a link may take another link
// name). Throws access_denied with the new name.
void CheckNewEntryName(const std::string& oldName, const std::string& newName);

}  // namespace UNS
