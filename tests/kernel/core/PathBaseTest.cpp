#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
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

std::wstring Long(const std::string& path) { return Wide("\\\\?\\" + path); }

// A new folder below the temporary one whose path is exactly that long;
// removed with the folders on its way, which the temporary folder's own
// removal can't reach past 260 characters.
class FolderOfLength {
public:
    FolderOfLength(const quortest::TempFolder& folder, std::size_t length) {
        std::string path = folder.Join(std::to_string(length));
        for (;;) {
            EXPECT_TRUE(CreateDirectoryW(Long(path).c_str(), nullptr)) << path;
            made_.push_back(path);
            if (path.size() >= length) return;
            const std::size_t room = length - path.size() - 1;
            path += "\\" + std::string(room <= 100 ? room : std::min<std::size_t>(100, room - 2), 'd');
        }
    }
    ~FolderOfLength() {
        for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) RemoveDirectoryW(Long(*folder).c_str());
    }
    const std::string& Path() const { return made_.back(); }

private:
    std::vector<std::string> made_;
};

TEST(PathBaseTest, TheBaseFolderIsTheWholeCurrentDirectory) {
    quortest::TempFolder folder;
    // More than a buffer of 256 bytes holds.
    const FolderOfLength made(folder, 258);
    CurrentDirectory restore;
    const std::string& path = made.Path();
    ASSERT_EQ(258u, path.size());
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(path).c_str()));
    UPathBase::Init();
    EXPECT_EQ(path, UPathBase::GetPathBase());
}

// The system's ANSI call can't report a current directory past 260
// characters: the server goes on with an empty base.
TEST(PathBaseTest, ACurrentDirectoryThatCannotBeReadLeavesTheBaseEmpty) {
    quortest::LogRecorder& log = quortest::RecordAllLogs();
    quortest::TempFolder folder;
    const FolderOfLength made(folder, 300);
    CurrentDirectory restore;
    UPathBase::Init();
    ASSERT_FALSE(UPathBase::GetPathBase().empty());
    ASSERT_TRUE(SetCurrentDirectoryW(Long(made.Path()).c_str()));
    ASSERT_EQ(0u, GetCurrentDirectoryA(0, nullptr));

    EXPECT_NO_THROW(UPathBase::Init());
    EXPECT_EQ("", UPathBase::GetPathBase());
    const auto logged = log.WithMessage(
        "Couldn't retrieve base path for server, assuming operating-system-dependant behaviour");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(ULog::kFacilityUser, logged[0].facility);
    EXPECT_EQ(ULog::kLevelEmerg, logged[0].level);
}

}  // namespace
