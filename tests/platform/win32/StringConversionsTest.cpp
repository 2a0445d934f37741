#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "kernel/platform/StringConversions.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(StringUtilsWin32Test, ToLowerFollowsTheCodePage) {
    ASSERT_EQ(1252u, GetACP()) << "the cases below are Windows-1252 text";
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"Desktop.INI", "desktop.ini"},
        {"\xC9T\xC9", "\xE9t\xE9"},         // capital E with acute accent
        {"\xC0\xD6\xDE\x8A", "\xE0\xF6\xFE\x9A"},  // A grave, O umlaut, thorn, S caron
        {"\xE9\xDF 123 !", "\xE9\xDF 123 !"},
        {std::string("AB\0CD", 5), "ab"},   // only the part before the zero byte
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ToLower(text);
        EXPECT_EQ(c.expected, text) << c.text;
    }
}

TEST(StringUtilsWin32Test, ToWideGivesZeroTerminatedUtf16) {
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"abc", std::string("a\0b\0c\0\0\0", 8)},
        {"", std::string(2, '\0')},
        {std::string("a\0b", 3), std::string("a\0\0\0", 4)},
        {"\xE9\x80", std::string("\xE9\0\xAC\x20\0\0", 6)},  // e acute, euro sign
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        const wchar_t* wide = ToWide(text);
        EXPECT_EQ(c.bytes, text);
        EXPECT_EQ(reinterpret_cast<const wchar_t*>(text.c_str()), wide);
    }
    std::string text = "Files";
    EXPECT_STREQ(L"Files", ToWide(text));
}

// What the file namespace relies on: a wide path names the file that the
// 8-bit path names, letters outside ASCII included.
TEST(StringUtilsWin32Test, AWidePathOpensTheFileOfTheTextPath) {
    quortest::TempFolder folder;
    const std::string path = folder.Join("caf\xE9 \x80 \xC6.txt");
    quortest::WriteFileBytes(path, "contents");
    std::string wide = path;
    const HANDLE file = CreateFileW(ToWide(wide), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    char buffer[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    CloseHandle(file);
    EXPECT_EQ(std::string(buffer, read), "contents");
}

}  // namespace
