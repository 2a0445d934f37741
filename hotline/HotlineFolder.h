#pragma once

// A Hotline folder path as a folder of the user's file tree.

#include <cstdint>

namespace UNS {
class CFolder;
}

namespace UHotline {

class CHotlinePath;

// Each component, stripped of the characters no file name holds, is looked
// up as a child of the folder before it, with the user's permissions; an
// empty path is the user's root. One reference for the caller; none is
// kept when a lookup fails.
UNS::CFolder* ResolveHotlineFolder(std::uint32_t slotID, const CHotlinePath& path);

}  // namespace UHotline
