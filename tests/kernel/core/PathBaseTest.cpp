#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "kernel/core/PathBase.h"

namespace {

// Restores the current directory when the test ends.
class CurrentDirectory {
public:
    CurrentDirectory() {
        char buffer[MAX_PATH + 1];
        GetCurrentDirectoryA(sizeof buffer, buffer);
        saved_ = buffer;
    }
    ~CurrentDirectory() { SetCurrentDirectoryA(saved_.c_str()); }

private:
    std::string saved_;
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A new folder below the temporary one whose path is exactly that long.
std::string MakeFolderOfLength(const quortest::TempFolder& folder, std::size_t length) {
    std::string path = folder.Join(std::to_string(length));
    for (;;) {
        EXPECT_TRUE(CreateDirectoryW(Wide("\\\\?\\" + path).c_str(), nullptr)) << path;
        if (path.size() >= length) return path;
        const std::size_t room = length - path.size() - 1;
        path += "\\" + std::string(room <= 100 ? room : std::min<std::size_t>(100, room - 2), 'd');
    }
}

TEST(PathBaseTest, TheBaseFolderIsTheWholeCurrentDirectory) {
    quortest::TempFolder folder;
    CurrentDirectory restore;
    // More than a buffer of 256 bytes holds.
    const std::string path = MakeFolderOfLength(folder, 258);
    ASSERT_EQ(258u, path.size());
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(path).c_str()));
    UPathBase::Init();
    EXPECT_EQ(path, UPathBase::GetPathBase());
}

}  // namespace
