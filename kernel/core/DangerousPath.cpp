/*
 * Tests a lower-cased copy, so "Desktop.INI" matches; ".lnk" is also found mid-name, as in
 * "a.lnk.txt".
 */
#include "kernel/core/DangerousPath.h"

#include "kernel/platform/StringConversions.h"

namespace UKernel {

bool IsPathDangerous(const std::string& name) {
    std::string lower = name;
    ToLower(lower);
    return (!lower.empty() && lower[0] == '.') || lower == "desktop.ini" ||
           lower.find(".lnk") != std::string::npos;
}

}  // namespace UKernel
