#pragma once

// The item exchange of folder transfers: each item travels behind a header
// naming its path below the transfer's folder, and one side answers every
// header with an action word.

#include <cstdint>

namespace UHotline {

// The action words, both ways. In a download every other value skips the
// item (a folder is entered); in an upload 3 also starts the exchange.
inline constexpr std::uint16_t kFolderActionSendFile = 1;
inline constexpr std::uint16_t kFolderActionResumeFile = 2;
inline constexpr std::uint16_t kFolderActionNextItem = 3;

inline constexpr std::uint16_t kFolderItemFile = 0;
inline constexpr std::uint16_t kFolderItemFolder = 1;

// A folder this many names below the transfer's folder is offered, not
// entered: the registration's count stops there too.
inline constexpr std::size_t kMaxFolderWalkDepth = 50;

}  // namespace UHotline
