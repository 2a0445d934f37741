/*
 * Lower-cases a string and widens one from the ANSI code page, both in place; the first swallows
 * failures, the second raises them with the system's error text.
 */
#include "kernel/platform/StringConversions.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

#include "kernel/log/Check.h"

namespace {

// The places named in the conversion failures.
const char* const kMeasureWhere = "StringUtilsWin32:30";
const char* const kConvertWhere = "StringUtilsWin32:35";

void CheckConverted(int units, const char* where) {
    if (units != 0) return;
    const std::string message = SystemErrorText(where, GetLastError());
    Raise<std::runtime_error>(where, message);
}

}  // namespace

void ToLower(std::string& text) {
    try {
        std::vector<char> buffer(text.c_str(), text.c_str() + text.size() + 1);
        CharLowerA(buffer.data());
        text.assign(buffer.data());
    } catch (...) {
        // The text keeps what it held.
    }
}

// The wide text replaces the string's bytes, and the returned pointer looks into that string, so
// it holds only until the string changes or dies. Length -1 makes the counts include the
// terminator: "ab" gives 3 units, stored as 6 bytes.
const wchar_t* ToWide(std::string& text) {
    const int needed = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.c_str(), -1, nullptr, 0);
    CheckConverted(needed, kMeasureWhere);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(needed));
    const int written =
        MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.c_str(), -1, buffer.data(), needed);
    CheckConverted(written, kConvertWhere);
    text.assign(reinterpret_cast<const char*>(buffer.data()),
                static_cast<std::size_t>(written) * sizeof(wchar_t));
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
