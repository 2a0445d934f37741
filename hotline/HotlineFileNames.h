#pragma once

// What the names a client gives must be before the file namespace sees
// them. Folder path components and new folder names are read as file names
// (the characters no file name holds dropped, "a:b" reads "ab"); "." and
// ".." never pass, since the shell parses them as the folder itself and its
// parent.

#include <string>

namespace UHotline {

class CHotlinePath;

// "No subitems with that name found" for a component that reads "." or "..".
void CheckClientPath(const CHotlinePath& path);

// The name as a new folder gets it; one that reads empty, "." or ".." fails
// with "Couldn't create folder: " and the name asked for.
std::string NewFolderName(const std::string& requested);

// The failure of a folder that is not there after its creation.
[[noreturn]] void FailFolderCreation(const std::string& requested);

// Refuses, with "You are not allowed to upload an item with this name.", a
// name that UKernel::IsPathDangerous refuses or that would reach past its
// folder (a separator, a drive colon).
void CheckUploadName(const std::string& name);

}  // namespace UHotline
