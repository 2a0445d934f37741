/*
 * Judges names from clients and throws std::runtime_error on a bad one. Folder names are tested
 * after sanitizing, upload names just as sent.
 */
#include "hotline/HotlineFileNames.h"

#include <stdexcept>

#include "hotline/FieldValues.h"
#include "kernel/core/DangerousPath.h"
#include "kernel/log/Check.h"
#include "kernel/platform/FileServices.h"

namespace UHotline {
namespace {

constexpr char kPlace[] = "CHotlinePeer";

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// The colon counts too: on Windows "a.txt:b" opens a stream of a.txt.
bool ReachesPastItsFolder(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

}  // namespace

void CheckClientPath(const CHotlinePath& path) {
    // Dropping characters can create a dot name: ".:." reads "..", so the raw component is not
    // what gets tested.
    for (const std::string& component : path.Components())
        Check<std::runtime_error>(CheckLevel(IsDotName(UKernel::SanitizeFileName(component))), QUOR_WHERE_AS(kPlace),
                                  "No subitems with that name found");
}

std::string NewFolderName(const std::string& requested) {
    std::string name = UKernel::SanitizeFileName(requested);
    if (name.empty() || IsDotName(name)) FailFolderCreation(requested);
    return name;
}

void FailFolderCreation(const std::string& requested) {
    Raise<std::runtime_error>(QUOR_WHERE_AS(kPlace), "Couldn't create folder: " + requested);
}

void CheckUploadName(const std::string& name) {
    // Nothing is dropped here: "a:b" is refused, where a new folder would become "ab".
    Check<std::runtime_error>(CheckLevel(UKernel::IsPathDangerous(name) || ReachesPastItsFolder(name)),
                              QUOR_WHERE_AS(kPlace), "You are not allowed to upload an item with this name.");
}

}  // namespace UHotline
