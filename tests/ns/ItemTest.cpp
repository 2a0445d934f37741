/*
 * Tests what the item base classes do for files, folders and unavailable items, using small
 * subclasses that fill in the abstract operations. Each item is made from a permissions object, a
 * parent path and a name, and the fakes answer with nothing or with fixed values, so the results
 * checked come from the base classes. RecordingPermissions and FakeFile also note what they are
 * asked, which lets tests check exact paths and the order of calls. Two tests without the fixture
 * cover the AppleDouble option and the size texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "kernel/core/Options.h"
#include "kernel/object/Shared.h"
#include "ns/FormatSize.h"
#include "ns/Item.h"
#include "ns/Permissions.h"

namespace {

using ::testing::ElementsAre;
using quortest::TextOf;
using UNS::CItem;

// Permissions that answer every rule with "yes" and keep the upload paths
// they were asked about.
class RecordingPermissions : public UNS::CPermissions {
public:
    // Keeps the path exactly as the item passed it, so that a test can see how the item put it
    // together.
    bool CanUploadInto(const std::string& path) override {
        uploadPaths.push_back(path);
        return true;
    }
    bool CanUploadAnywhere() override { return true; }
    bool CanSeeHidden() override { return true; }
    bool CanViewDropBoxes() override { return true; }

    std::vector<std::string> uploadPaths;
};

// The abstract operations of every kind, answered with nothing.
template <class Kind>
class Stub : public Kind {
public:
    using Kind::Kind;
    // These four are answered once here, so each fake below adds only what its own kind still
    // leaves abstract.
    UNS::ItemTime GetAccessTime() override { return 0; }
    UNS::ItemTime GetCreationTime() override { return 0; }
    UNS::ItemTime GetModificationTime() override { return 0; }
    std::string GetComments() override { return {}; }
};

// Fork sizes of 10 and 286 bytes that note the order they were asked in.
class FakeFile : public Stub<UNS::CFile> {
public:
    using Stub::Stub;
    // Both fork sizes append to asked, which makes the order of the calls visible along with their
    // sum.
    std::uint64_t GetDataForkSize() override {
        asked.push_back("data");
        return 10;
    }
    std::uint64_t GetResourceForkSize() override {
        asked.push_back("resource");
        return 286;
    }
    UNS::CStream* OpenDataFork(std::uint8_t) override { return nullptr; }
    UNS::CStream* OpenResourceFork(std::uint8_t) override { return nullptr; }

    std::vector<std::string> asked;
};

// Overrides none of the operations that RefusalsNameTheItemAndLogNothing calls, so the refusals
// there come from the base classes. An override of Delete or Rename here would hide them.
class FakeFolder : public Stub<UNS::CFolder> {
public:
    using Stub::Stub;
    void CreateFolder(const std::string&) override {}
    void CreateFile(const std::string&) override {}
    std::uint32_t CountSubItems() override { return 0; }
    CItem* GetSubItem(const std::string&, bool) override { return nullptr; }
    std::vector<CSharedPtr<CItem>> GetSubItems() override { return {}; }
    void MakeFolder(const std::string&) override {}
    UNS::CFolder* GetAppleDoubleFolder(bool) override { return nullptr; }
    UNS::CAppleDoubleReader* GetAppleDoubleReader(const std::string&, bool) override {
        return nullptr;
    }
    void* GetShellFolder() override { return nullptr; }
};

class FakeUnavailable : public Stub<UNS::CUnavailable> {
public:
    using Stub::Stub;
    std::uint8_t GetTargetKind() override { return UNS::kKindUnavailable; }
};

// A file in everything but its kind number. 3 lies outside the kinds 0 to 2 in the table of
// KindsAnswerTheirNamesAndDefaults, so it reaches the fallback name "alien".
class AlienItem : public FakeFile {
public:
    using FakeFile::FakeFile;
    std::uint8_t GetKind() override { return 3; }
};

class ItemTest : public quortest::RecordingLogTest {
protected:
    // The test's own reference; items take theirs.
    CSharedPtr<RecordingPermissions> permissions_{new RecordingPermissions()};

    template <class T>
    CSharedPtr<T> Make(const std::string& parentPath, const std::string& name) {
        // The item gets a plain pointer and adds its own reference to the permissions; the
        // returned pointer owns the item.
        return CSharedPtr<T>(new T(permissions_.Get(), parentPath, name));
    }
};

TEST_F(ItemTest, HoldsOneReferenceOnItsPermissionsForItsLife) {
    {
        auto file = Make<FakeFile>("\\", "a.txt");
        auto folder = Make<FakeFolder>("\\", "Docs");
        // One reference is the fixture's and one belongs to each item, which makes 3. When the
        // block ends both items go and the count must fall back to 1.
        EXPECT_EQ(permissions_->GetRefCount(), 3);
        EXPECT_EQ(file->GetPermissions(), permissions_.Get());
    }
    EXPECT_EQ(permissions_->GetRefCount(), 1);
}

TEST_F(ItemTest, KindsAnswerTheirNamesAndDefaults) {
    struct Case {
        CSharedPtr<CItem> item;
        std::uint8_t kind;
        std::string kindName;
        std::uint32_t type;
        std::uint32_t creator;
        std::string mimeType;
    };
    const Case cases[] = {
        {CSharedPtr<CItem>(new FakeFile(permissions_.Get(), "\\", "f")), 0, "file", 0x3F3F3F3F,
         0x3F3F3F3F, "application/octet-stream"},
        {CSharedPtr<CItem>(new FakeFolder(permissions_.Get(), "\\", "d")), 1, "folder", 0x666C6472,
         0, "x-folder/folder"},
        {CSharedPtr<CItem>(new FakeUnavailable(permissions_.Get(), "\\", "u")), 2, "unresolved",
         0x616C6973, 0x666E6472, "x-shortcut/unresolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindName);
        EXPECT_EQ(c.item->GetKind(), c.kind);
        EXPECT_EQ(c.item->GetKindName(), c.kindName);
        EXPECT_EQ(c.item->GetType(), c.type);
        EXPECT_EQ(c.item->GetCreator(), c.creator);
        EXPECT_EQ(c.item->GetMimeType(), c.mimeType);
    }
    // The name follows an overridden kind.
    EXPECT_EQ(Make<AlienItem>("\\", "x")->GetKindName(), "alien");
}

TEST_F(ItemTest, RefusalsNameTheItemAndLogNothing) {
    auto item = Make<FakeFolder>("\\Public", "Docs");
    auto destination = Make<FakeFolder>("\\", "Other");
    // A plain pointer for the lambdas to pass on; destination keeps the folder alive until they
    // have run.
    UNS::CFolder* const to = destination.Get();
    // The calls are stored here and run in the loop below, so what they capture by reference must
    // outlive the table. The messages carry only the name Docs, not the parent path \Public.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { item->GetFSPath(); }, "Can't get fs path on item Docs"},
        {[&] { item->SetType(1); }, "Can't set type on item Docs"},
        {[&] { item->SetCreator(1); }, "Can't set creator on item Docs"},
        {[&] { item->SetMimeType("text/plain"); }, "Can't set mime type on item Docs"},
        {[&] { item->SetComments("c"); }, "Can't set comments on item Docs"},
        {[&] { item->SetAccessTime(1); }, "Can't set access time on item Docs"},
        {[&] { item->SetCreationTime(1); }, "Can't set creation time on item Docs"},
        {[&] { item->SetModificationTime(1); }, "Can't set modification time on item Docs"},
        {[&] { item->Delete(); }, "Can't delete item Docs"},
        {[&] { item->Rename("New"); }, "Can't rename item Docs"},
        {[&] { item->Move(to); }, "Can't move item Docs"},
        {[&] { item->Link(to); }, "Can't link item Docs"},
        {[&] { item->Copy(to); }, "Can't copy item Docs"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextOf<CItem::not_supported>(c.first), c.second);
    // A refusal reaches the caller as an exception alone; no log record may go with it.
    EXPECT_TRUE(recorder().Records().empty());
}

TEST_F(ItemTest, NameAndParentPathAreKeptAsGiven) {
    // This pair, an empty name below "\", is how the root is written throughout these tests.
    auto root = Make<FakeFolder>("\\", "");
    EXPECT_EQ(root->GetName(), "");
    EXPECT_EQ(root->GetParentPath(), "\\");
}

TEST_F(ItemTest, FullPathJoinsWithOneSeparator) {
    struct Case {
        std::string parentPath, name, fullPath;
    };
    // A parent of "\" already ends in the separator, so "\" and "Docs" give "\Docs", while "\Docs"
    // and "A" need one put between them. The root's empty name adds nothing.
    const Case cases[] = {
        {"\\", "", "\\"},
        {"\\", "Docs", "\\Docs"},
        {"\\Docs", "A", "\\Docs\\A"},
        {"\\Docs\\A", "b.txt", "\\Docs\\A\\b.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Make<FakeFolder>(c.parentPath, c.name)->GetFullPath(), c.fullPath) << c.name;
}

TEST_F(ItemTest, FileSizeIsResourceForkThenDataFork) {
    auto file = Make<FakeFile>("\\", "a.txt");
    // 286 bytes of resource fork and 10 of data fork.
    EXPECT_EQ(file->GetSize(), 296u);
    EXPECT_THAT(file->asked, ElementsAre("resource", "data"));
}

TEST_F(ItemTest, UploadQuestionCarriesParentPathSeparatorAndName) {
    // Unlike GetFullPath, the question puts a separator after the parent path even when that is
    // "\". The root therefore asks about two backslashes and Uploads about two backslashes and its
    // name. The upload cases in the permissions tests use the same forms.
    Make<FakeFolder>("\\", "")->CanUploadInto();
    Make<FakeFolder>("\\", "Uploads")->CanUploadInto();
    Make<FakeFolder>("\\Uploads", "Incoming")->CanUploadInto();
    EXPECT_THAT(permissions_->uploadPaths,
                ElementsAre("\\\\", "\\\\Uploads", "\\Uploads\\Incoming"));
}

// Makes a configuration with a single vek-options entry that holds just the one attribute.
CXMLSimple::Entries OptionsWith(const std::string& name, const std::string& value) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", CXML::Attributes{{name, value}});
    return configuration;
}

TEST(AppleDoubleOptionTest, DefaultsOnAndIsReadOnEveryCall) {
    const std::string option = "create-apple-double-files-if-needed";
    // With no entry at all the option counts as on. Each later Reload must show in the very next
    // call, so the value may not be cached.
    UOptionsManager::Reload({});
    EXPECT_TRUE(UNS::CreateAppleDoubleFilesIfNeeded());
    UOptionsManager::Reload(OptionsWith(option, "0"));
    EXPECT_FALSE(UNS::CreateAppleDoubleFilesIfNeeded());
    UOptionsManager::Reload(OptionsWith(option, "yes"));
    EXPECT_TRUE(UNS::CreateAppleDoubleFilesIfNeeded());
    // The options are shared by the whole process, so they are emptied again for the tests that
    // follow.
    UOptionsManager::Reload({});
}

TEST(FormatSizeTest, UnitsByPowersOf1000ValuesByPowersOf1024) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    };
    // The unit changes just above a power of 1000, but the value is divided by a power of 1024. So
    // 1000 stays in bytes, 1001 / 1024 gives 0.98 Kb, and 1000001 / 1048576 gives 0.95 Mb. Tb is
    // the last unit: the largest 64-bit number is shown as 2^24 of them.
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1000, "1000 bytes"},
        {1001, "0.98 Kb"},
        {1024, "1.00 Kb"},
        {1000000, "976.56 Kb"},
        {1000001, "0.95 Mb"},
        {1048576, "1.00 Mb"},
        {1000000000, "953.67 Mb"},
        {1000000001, "0.93 Gb"},
        {1073741824, "1.00 Gb"},
        {1000000000000ULL, "931.32 Gb"},
        {1000000000001ULL, "0.91 Tb"},
        {0xFFFFFFFFFFFFFFFFULL, "16777216.00 Tb"},
    };
    for (const Case& c : cases) EXPECT_EQ(UNS::FormatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
