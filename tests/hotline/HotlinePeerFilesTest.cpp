// The file requests of a logged-in client against a fixture tree that is
// the users' file root: what the client receives, and what is on disk.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "hotline/TransferRegistry.h"
#include "ns/FileRoot.h"
#include "tests/hotline/PeerFixture.h"
#include "tests/ns/support/FixtureTree.h"

namespace quortest::hotlinepeer {
namespace {

namespace fs = std::filesystem;

// Holds "create-folders" alone.
constexpr char kCreator[] = "creator";
constexpr char kCreatorPassword[] = "creator-secret";
// Holds "upload-files" alone.
constexpr char kUploader[] = "uploader";
constexpr char kUploaderPassword[] = "uploader-secret";

// 127.0.0.1 as the registrations keep it, in network order.
const std::uint32_t kLoopbackAddress = htonl(0x7F000001);

// Built by count because a literal made of zero characters would end at the first one. Folders
// carry these four zero bytes as their creator, in lists and in item info alike.
const std::string kNoCreator(4, '\0');

// Packs a folder path as a request carries it: the number of components, then for each a zero
// word, one length byte and the name. {"Docs"} becomes the count 1, a zero word, the byte 4 and
// the four letters. An empty vector gives the count 0 alone, which the tests use for the root. The
// single length byte limits a component to 255 bytes.
std::string PathField(const StringVector& components) {
    std::string bytes = Word16(static_cast<std::uint16_t>(components.size()));
    for (const std::string& component : components)
        bytes += Word16(0) + static_cast<char>(component.size()) + component;
    return bytes;
}

// One row of a folder list, used both for what was received and for what is expected. Type and
// creator are kept as the raw four bytes.
struct Entry {
    std::string type, creator;
    std::uint32_t size = 0;
};

// The list entries by name; a name listed twice counts as a failure.
std::map<std::string, Entry> ListEntries(const Received& reply) {
    std::map<std::string, Entry> entries;
    for (const auto& field : reply.fieldList) {
        EXPECT_EQ(field.first, 200u);
        const std::string& bytes = field.second;
        // The fixed part takes 20 bytes: type at 0, creator at 4, size at 8, a zero number at 12
        // and the name's length at 16. A shorter entry is reported and skipped, since the reads
        // below would run past its end and substr(20) would throw.
        if (bytes.size() < 20) {
            ADD_FAILURE() << "short entry";
            continue;
        }
        EXPECT_EQ(Read32(bytes, 12), 0u);
        const std::string name = bytes.substr(20, Read32(bytes, 16));
        // Checked before the assignment below, which would silently replace the first entry of
        // that name.
        EXPECT_EQ(entries.count(name), 0u) << name;
        entries[name] = {bytes.substr(0, 4), bytes.substr(4, 4), Read32(bytes, 8)};
    }
    return entries;
}

// Checks that the reply is a failure and hands back its text, field 100. The checks don't end the
// test, and a reply without a text gives an empty string, so a caller comparing the text or asking
// for a non-empty one fails as well.
std::string ErrorText(const Received& reply) {
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.error, 1u);
    const auto text = reply.fields.find(100);
    return text == reply.fields.end() ? std::string() : text->second;
}

// The registration the reply's reference names, taken out as the
// file-transfer connection of the client would.
UHotline::CPendingTransfer Grab(const std::string& reference) {
    // The reference is read as one four-byte number below, so its length is checked first.
    EXPECT_EQ(reference.size(), 4u);
    return UHotline::GrabTransfer(kLoopbackAddress, Read32(reference, 0));
}

// Uses the server's own class to write resume data, so a test states fork offsets and leaves the
// byte layout to that class. It serves both for data sent in a request and for data expected in a
// reply.
std::string ResumeBytes(const UHotline::CHotlineResume::Forks& forks) {
    std::string bytes;
    UHotline::CHotlineResume(forks).Serialize(bytes);
    return bytes;
}

std::string DateBytes(UNS::ItemTime time) {
    std::string bytes;
    UHotline::CHotlineDate(static_cast<std::time_t>(time)).Serialize(bytes);
    return bytes;
}

// Adds a file root, a fixture tree inside it and two accounts with a single privilege each to the
// dispatch fixture. With one privilege per account, a success or refusal can be put down to that
// privilege.
class HotlinePeerFilesTest : public HotlineDispatchTest {
protected:
    void SetUp() override {
        // The base fixture comes first: create_directory makes only the last level of a path, so
        // the base folder has to be there already.
        HotlineDispatchTest::SetUp();
        fs::create_directory(root_);
        tree_ = std::make_unique<quortest::FixtureTree>(root_);
        fixture::WriteAccount(accounts_, kCreator,
                              fixture::UserDataXML(std::string("method=\"plain\" value=\"") + kCreatorPassword + "\"",
                                                   "create-folders=\"yes\"", "account-name=\"Creator\""));
        fixture::WriteAccount(accounts_, kUploader,
                              fixture::UserDataXML(std::string("method=\"plain\" value=\"") + kUploaderPassword + "\"",
                                                   "upload-files=\"yes\"", "account-name=\"Uploader\""));
    }

    void TearDown() override {
        // Released before the base fixture is torn down, the reverse of the order in SetUp.
        tree_.reset();
        HotlineDispatchTest::TearDown();
    }

    User Admin() { return LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin"); }

    // The reply to the request, past any notification.
    Received Ask(User& user, std::uint16_t type, const Fields& fields) {
        // One counter serves every user of a test, so no two requests sent through Ask share an
        // id. The first one is 101.
        const std::uint32_t id = ++lastID_;
        user.client.Send(Transaction(type, id, fields));
        // Notifications may arrive ahead of the reply, so transactions are read until one is
        // flagged as a reply and has this request's id. An incomplete read is returned at once for
        // the caller's checks to catch. After twenty others the search ends with an empty result,
        // so a stream of notifications can't keep the test going forever.
        for (int n = 0; n < 20; ++n) {
            const Received task = ReadTransaction(user.client);
            if (!task.complete || (task.flags == 1 && task.id == id)) return task;
        }
        return {};
    }

    bool Exists(const std::string& relative) const { return fs::exists(tree_->Path(relative)); }

    // Every entry of the base folder, the file root and what lies above
    // it included.
    std::set<std::string> DiskState() const {
        // Holds paths only, with a trailing backslash on folders, so a file replaced by a folder
        // of the same name shows as a change. Contents aren't compared: a test that cares about
        // them reads the file itself.
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(base_.Path()))
            entries.insert(entry.path().string() + (entry.is_directory() ? "\\" : ""));
        return entries;
    }

    // Members of the base class are built before this one, so base_ can be used in the
    // initializer.
    const std::string root_ = base_.Join("Files");
    // A pointer because the tree is built on a folder that exists only once SetUp has made it.
    std::unique_ptr<quortest::FixtureTree> tree_;
    std::uint32_t lastID_ = 100;
};

TEST_F(HotlinePeerFilesTest, ListShowsEachVisibleItemWithItsSignatureAndSize) {
    tree_->AddFile("List\\ten.txt", "0123456789");
    // Twelve files, so that the size listed for the folder can be told apart as its number of
    // entries.
    for (int n = 0; n < 12; ++n) tree_->AddFile("List\\Twelve\\f" + std::to_string(n));
    tree_->AddFolder("List\\Empty");
    tree_->AddFile("List\\song.mp3.ilc", "part");
    // A folder with the suffix of a partial upload. The list gives it the same type as the partial
    // file, but its size is still the entry count, 1.
    tree_->AddFile("List\\Folder.ilc\\inner");
    tree_->AddFile("List\\report.txt", "figures");
    tree_->AddSideFile("List\\report.txt", quortest::kReportSide);
    // Missing from the expected entries below, so listing it would make the counts differ.
    tree_->AddFile("List\\.hidden");
    // 5000000000 is above 4294967295, the largest value of the four-byte size field, so the reply
    // is expected to show 0xFFFFFFFF and not the wrapped remainder. Resizing sets the length
    // without the test writing the bytes.
    fs::resize_file(tree_->AddFile("List\\big.bin"), 5000000000ULL);
    User admin = Admin();

    const Received list = Ask(admin, 200, {{202, PathField({"List"})}});
    ASSERT_TRUE(list.complete);
    EXPECT_EQ(list.error, 0u);
    // A file's size is the sum of both forks: report.txt has the 7 bytes of "figures" and 19 more
    // from its side file. A file without a side file counts its data alone, as with the 10 of
    // ten.txt.
    const std::map<std::string, Entry> expected{
        {"ten.txt", {"????", "????", 10}},
        {"Twelve", {"fldr", kNoCreator, 12}},
        {"Empty", {"fldr", kNoCreator, 0}},
        {"song.mp3.ilc", {"HTft", "HLTC", 4}},
        {"Folder.ilc", {"HTft", "HLTC", 1}},
        {"report.txt", {"TEXT", "ttxt", 7 + 19}},
        {"big.bin", {"????", "????", 0xFFFFFFFF}},
    };
    const std::map<std::string, Entry> listed = ListEntries(list);
    // Equal counts, together with each expected name being found below, leave no room for an
    // unexpected entry. Both checks end the test on failure, because at() would throw for a
    // missing name.
    ASSERT_EQ(listed.size(), expected.size());
    for (const auto& item : expected) {
        SCOPED_TRACE(item.first);
        ASSERT_EQ(listed.count(item.first), 1u);
        EXPECT_EQ(listed.at(item.first).type, item.second.type);
        EXPECT_EQ(listed.at(item.first).creator, item.second.creator);
        EXPECT_EQ(listed.at(item.first).size, item.second.size);
    }

    const Received empty = Ask(admin, 200, {{202, PathField({"List", "Empty"})}});
    ASSERT_TRUE(empty.complete);
    EXPECT_EQ(empty.error, 0u);
    // An empty folder is a success without entries, not an error.
    EXPECT_TRUE(empty.fieldList.empty());

    // A request without a path field lists the root.
    const Received root = Ask(admin, 200, {});
    EXPECT_EQ(ListEntries(root).count("List"), 1u);
}

TEST_F(HotlinePeerFilesTest, InfoDescribesFilesFoldersAndPartialUploads) {
    tree_->AddFile("Info\\report.txt", "figures");
    tree_->AddSideFile("Info\\report.txt", quortest::kReportSide);
    tree_->AddFile("Info\\Folder\\a");
    tree_->AddFile("Info\\song.mp3.ilc", "part");
    tree_->AddFile("Info\\Folder.ilc\\inner");
    fs::resize_file(tree_->AddFile("Info\\big.bin"), 5000000000ULL);
    User admin = Admin();

    struct Case {
        const char* name;
        std::string type, creator, kind;
        std::uint32_t size;
        std::string comment;
    };
    // Info differs from the list in places: a folder's size is 0 here and not its entry count, and
    // Folder.ilc is described as an ordinary folder. The 26 of report.txt is again 7 + 19, and the
    // big file is again capped.
    const Case cases[] = {
        {"report.txt", "TEXT", "ttxt", "application/octet-stream", 26, "Quarterly figures"},
        {"Folder", "fldr", kNoCreator, "x-folder/folder", 0, ""},
        {"song.mp3.ilc", "HTft", "HTLC", "HTft", 4, ""},
        {"Folder.ilc", "fldr", kNoCreator, "x-folder/folder", 0, ""},
        {"big.bin", "????", "????", "application/octet-stream", 0xFFFFFFFF, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Received info = Ask(admin, 206, {{202, PathField({"Info"})}, {201, c.name}});
        ASSERT_TRUE(info.complete);
        ASSERT_EQ(info.error, 0u);
        // The dates are taken from the server's own item for the same path, resolved for the same
        // user, so the test doesn't depend on the clock or on when the tree was built.
        const CSharedPtr<UNS::CItem> item(UNS::ResolveUserPath(admin.slot, std::string("\\Info\\") + c.name));
        // The size field is two bytes wide up to 0x7FFF and four above: 26 goes out as a word,
        // 0xFFFFFFFF as a double word.
        const std::map<std::uint32_t, std::string> expected{
            {201, c.name},
            {205, c.kind},
            {206, c.creator},
            {207, c.size > 0x7FFF ? Word32(c.size) : Word16(static_cast<std::uint16_t>(c.size))},
            {208, DateBytes(item->GetCreationTime())},
            {209, DateBytes(item->GetModificationTime())},
            {210, c.comment},
            {213, c.type},
        };
        // Compares the whole map, so a missing or an additional field fails too. An empty comment
        // must therefore still be sent as field 210.
        EXPECT_EQ(info.fields, expected);
    }
}

// Components are read as file names; nothing reaches the folder above the
// root or another drive.
TEST_F(HotlinePeerFilesTest, PathComponentsAreFileNamesInsideTheRoot) {
    // These folders bear the names left once separators and colons are dropped: "C:" becomes "C",
    // while "a\b" and "a:b" both become "ab". Each holds a different file, so the listing tells
    // which folder was reached.
    tree_->AddFile("C\\inC.txt");
    tree_->AddFile("ab\\inAB.txt");
    tree_->AddFolder("New");
    User admin = Admin();

    struct Case {
        const char* component;
        const char* listed;  // null: refused
    };
    const Case lists[] = {
        {"..", nullptr}, {".", nullptr}, {"C:", "inC.txt"}, {"a\\b", "inAB.txt"}, {"a:b", "inAB.txt"},
    };
    for (const Case& c : lists) {
        SCOPED_TRACE(c.component);
        const Received reply = Ask(admin, 200, {{202, PathField({c.component})}});
        if (c.listed == nullptr) {
            EXPECT_EQ(ErrorText(reply), "No subitems with that name found");
            continue;
        }
        const auto entries = ListEntries(reply);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.count(c.listed), 1u);
    }

    const std::set<std::string> before = DiskState();
    // Nothing is left to drop from these two names, so the request must fail with the name as it
    // was sent. The comparison of the disk covers the folder above the root as well, where ".."
    // would have led.
    for (const char* name : {"..", "."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorText(Ask(admin, 205, {{202, PathField({"New"})}, {201, name}})),
                  std::string("Couldn't create folder: ") + name);
    }
    EXPECT_EQ(DiskState(), before);
    // Here the second member is the name of the folder that is made, not a listed file.
    const Case creates[] = {{"a:b", "ab"}, {"a\\b", "ab"}, {"C:", "C"}};
    for (const Case& c : creates) {
        SCOPED_TRACE(c.component);
        const Received reply = Ask(admin, 205, {{202, PathField({"New"})}, {201, c.component}});
        EXPECT_EQ(reply.error, 0u);
        EXPECT_TRUE(fs::is_directory(tree_->Path(std::string("New\\") + c.listed)));
    }
    // Three successful requests leave two folders: "a:b" and "a\b" both lead to "ab", and the
    // second finds it already there, which counts as success.
    EXPECT_EQ(std::distance(fs::directory_iterator(tree_->Path("New")), fs::directory_iterator()), 2);
}

// Item names are taken as they come: one that would reach elsewhere is
// refused, not cleaned into another name.
TEST_F(HotlinePeerFilesTest, ItemNamesThatReachElsewhereAreRefused) {
    // The tree offers a target for either wrong reading of a name: "a\b" taken as a path finds the
    // file b in the folder a, and cleaned it finds ab. Likewise "C:" cleaned would find the folder
    // C. A refusal thus can't come from there simply being nothing to find.
    tree_->AddFile("a\\b", "b");
    tree_->AddFile("ab", "ab");
    tree_->AddFile("C\\c.txt");
    User admin = Admin();
    const std::set<std::string> before = DiskState();
    for (const char* name : {"..", ".", "C:", "a\\b", "a:b"}) {
        for (const std::uint16_t type : {204, 206, 207, 208, 209}) {
            SCOPED_TRACE(std::string(name) + " in " + std::to_string(type));
            Fields fields{{201, name}};
            // Without a new name there would be nothing to change, and such a request succeeds
            // even for an item that exists.
            if (type == 207) fields.push_back({211, "renamed"});
            // The destination exists, so the refusal has to come from the item's name.
            if (type == 208 || type == 209) fields.push_back({212, PathField({"C"})});
            EXPECT_FALSE(ErrorText(Ask(admin, type, fields)).empty());
        }
    }
    EXPECT_EQ(DiskState(), before);
}

TEST_F(HotlinePeerFilesTest, NewFolderIsMadeOrTheFailureReported) {
    tree_->AddFile("Docs\\old.txt");
    tree_->AddFile("taken.txt", "keep");
    tree_->AddFolder("Team Uploads");
    User admin = Admin();

    EXPECT_EQ(Ask(admin, 205, {{201, "Fresh"}}).error, 0u);
    EXPECT_TRUE(fs::is_directory(tree_->Path("Fresh")));
    // Asking for a folder that exists succeeds and leaves its contents alone.
    EXPECT_EQ(Ask(admin, 205, {{201, "Docs"}}).error, 0u);
    EXPECT_TRUE(Exists("Docs\\old.txt"));

    struct Case {
        const char* name;
        StringVector path;
        std::string error;
    };
    // Three causes: the name is taken by a file, the name ends as a shortcut does, and the parent
    // folder is missing. The empty paths of the first two rows stand for the root.
    const Case failures[] = {
        {"taken.txt", {}, "Couldn't create folder: taken.txt"},
        {"Shortcut.lnk", {}, "Couldn't create folder: Shortcut.lnk"},
        {"Inner", {"Missing"}, "No subitems with that name found"},
    };
    const std::set<std::string> before = DiskState();
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorText(Ask(admin, 205, {{202, PathField(c.path)}, {201, c.name}})), c.error);
    }
    EXPECT_EQ(DiskState(), before);
    // The disk state compares names only, so an overwritten file would go unnoticed without this.
    EXPECT_EQ(quortest::ReadFileBytes(tree_->Path("taken.txt")), "keep");

    // Outside upload folders only "upload-anywhere" lets one create.
    User creator = LogIn(kCreator, kCreatorPassword, "Creator");
    // This account may create folders, yet the root refuses it. The same request succeeds in "Team
    // Uploads", a folder made like any other, so its name is what marks it as an upload folder.
    EXPECT_EQ(ErrorText(Ask(creator, 205, {{201, "Mine"}})), "Privilege needed: upload-anywhere");
    EXPECT_EQ(Ask(creator, 205, {{202, PathField({"Team Uploads"})}, {201, "Mine"}}).error, 0u);
    EXPECT_TRUE(fs::is_directory(tree_->Path("Team Uploads\\Mine")));
    EXPECT_FALSE(Exists("Mine"));
}

TEST_F(HotlinePeerFilesTest, SetInfoCommentsAndRenames) {
    tree_->AddFile("Docs\\notes.txt", "n");
    tree_->AddFile("Docs\\keep.txt", "k");
    tree_->AddFolder("Docs\\Sub");
    User admin = Admin();
    const Fields inDocs{{202, PathField({"Docs"})}};
    // Puts the path of Docs in front of the given fields. They are taken by value, so the
    // insertion doesn't touch the caller's list.
    auto ask = [&](User& user, Fields fields) {
        fields.insert(fields.begin(), inDocs.begin(), inDocs.end());
        return Ask(user, 207, fields);
    };

    EXPECT_EQ(ask(admin, {{201, "notes.txt"}, {210, "About notes"}}).error, 0u);
    const Received info = Ask(admin, 206, {{202, PathField({"Docs"})}, {201, "notes.txt"}});
    EXPECT_EQ(info.fields.at(210), "About notes");

    // The comment stays when the rename is refused.
    EXPECT_EQ(ErrorText(ask(admin, {{201, "keep.txt"}, {210, "Kept"}, {211, "keep.lnk"}})),
              "You are not allowed to upload an item with this name.");
    EXPECT_TRUE(Exists("Docs\\keep.txt"));
    EXPECT_FALSE(Exists("Docs\\keep.lnk"));
    EXPECT_EQ(Ask(admin, 206, {{202, PathField({"Docs"})}, {201, "keep.txt"}}).fields.at(210), "Kept");

    struct Case {
        const char* from;
        const char* to;
        const char* result;  // the name on disk afterwards
    };
    // The rows depend on their order: the second renames the file that the first produced, and the
    // cd.txt it leaves is used by the checks after the loop. The new name is cleaned of separators
    // and colons, unlike the item's own name in field 201, which is refused when it holds them.
    const Case renames[] = {
        {"notes.txt", "a\\b.txt", "ab.txt"},
        {"ab.txt", "c:d.txt", "cd.txt"},
        {"Sub", "Renamed", "Renamed"},
    };
    for (const Case& c : renames) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(ask(admin, {{201, c.from}, {211, c.to}}).error, 0u);
        EXPECT_FALSE(Exists(std::string("Docs\\") + c.from));
        EXPECT_TRUE(Exists(std::string("Docs\\") + c.result));
    }
    const std::set<std::string> before = DiskState();
    // Cleaning can't turn ".." into a usable name, so the rename is refused.
    EXPECT_FALSE(ErrorText(ask(admin, {{201, "cd.txt"}, {211, ".."}})).empty());
    EXPECT_EQ(DiskState(), before);

    // The same name, or nothing to change, needs no privilege.
    User guest = LogIn(fixture::kGuest, "", "Guest");
    EXPECT_EQ(ask(guest, {{201, "cd.txt"}, {211, "cd.txt"}}).error, 0u);
    EXPECT_EQ(ask(guest, {{201, "cd.txt"}}).error, 0u);
    EXPECT_EQ(DiskState(), before);
}

TEST_F(HotlinePeerFilesTest, DeleteMoveAndAliasChangeTheDisk) {
    tree_->AddFile("Docs\\report.txt", "figures");
    tree_->AddSideFile("Docs\\report.txt", quortest::kReportSide);
    tree_->AddFile("Docs\\Old\\inside.txt");
    tree_->AddFile("Docs\\mover.txt", "m");
    tree_->AddFile("Docs\\linked.txt", "l");
    tree_->AddFolder("Dest");
    tree_->AddBrokenLink("Docs\\Gone.lnk");
    User admin = Admin();
    const std::string docs = PathField({"Docs"});

    EXPECT_EQ(Ask(admin, 204, {{202, docs}, {201, "report.txt"}}).error, 0u);
    EXPECT_FALSE(Exists("Docs\\report.txt"));
    // The side file must go along with its file, or a later file of the same name would pick up
    // the old comment and resource fork.
    EXPECT_FALSE(Exists("Docs\\.AppleDouble\\report.txt"));
    // The folder isn't empty: deleting it takes its contents too.
    EXPECT_EQ(Ask(admin, 204, {{202, docs}, {201, "Old"}}).error, 0u);
    EXPECT_FALSE(Exists("Docs\\Old"));

    EXPECT_EQ(Ask(admin, 208, {{202, docs}, {201, "mover.txt"}, {212, PathField({"Dest"})}}).error, 0u);
    EXPECT_TRUE(Exists("Dest\\mover.txt"));
    EXPECT_FALSE(Exists("Docs\\mover.txt"));
    // Without a destination: the root.
    EXPECT_EQ(Ask(admin, 208, {{202, PathField({"Dest"})}, {201, "mover.txt"}}).error, 0u);
    EXPECT_TRUE(Exists("mover.txt"));

    // An alias leaves the original in place and appears in the destination under the item's name
    // with ".lnk" added.
    EXPECT_EQ(Ask(admin, 209, {{202, docs}, {201, "linked.txt"}, {212, PathField({"Dest"})}}).error, 0u);
    EXPECT_TRUE(Exists("Docs\\linked.txt"));
    EXPECT_TRUE(Exists("Dest\\linked.txt.lnk"));
    const auto linked = ListEntries(Ask(admin, 200, {{202, PathField({"Dest"})}}));
    EXPECT_EQ(linked.count("linked.txt.lnk"), 1u);

    // A link whose target is gone can still be deleted, as the link itself is the item.
    EXPECT_EQ(Ask(admin, 204, {{202, docs}, {201, "Gone.lnk"}}).error, 0u);
    EXPECT_FALSE(Exists("Docs\\Gone.lnk"));
}

// Each privilege by the kind of the item, asked before anything changes.
TEST_F(HotlinePeerFilesTest, ManagementNeedsThePrivilegeOfTheItemsKind) {
    tree_->AddFile("Docs\\file.txt", "f");
    tree_->AddFolder("Docs\\Folder");
    tree_->AddBrokenLink("Docs\\Gone.lnk");
    User guest = LogIn(fixture::kGuest, "", "Guest");
    const std::string docs = PathField({"Docs"});
    struct Case {
        std::uint16_t type;
        const char* name;
        Fields more;
        const char* privilege;
    };
    // A broken link counts as a file, so it asks for "delete-files". Moves and aliases give no
    // destination here, and the refusal still names the privilege.
    const Case cases[] = {
        {204, "file.txt", {}, "delete-files"},
        {204, "Folder", {}, "delete-folders"},
        {204, "Gone.lnk", {}, "delete-files"},
        {205, "New", {}, "create-folders"},
        {207, "file.txt", {{210, "c"}}, "comment-files"},
        {207, "Folder", {{210, "c"}}, "comment-folders"},
        {207, "file.txt", {{211, "other.txt"}}, "rename-files"},
        {207, "Folder", {{211, "Other"}}, "rename-folders"},
        {208, "file.txt", {}, "move-files"},
        {208, "Folder", {}, "move-folders"},
        {209, "file.txt", {}, "make-aliases"},
    };
    const std::set<std::string> before = DiskState();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
        Fields fields{{202, docs}, {201, c.name}};
        fields.insert(fields.end(), c.more.begin(), c.more.end());
        // The whole text is compared, so asking for the privilege of the wrong kind, such as
        // "delete-files" for a folder, fails the row.
        EXPECT_EQ(ErrorText(Ask(guest, c.type, fields)), std::string("Privilege needed: ") + c.privilege);
    }
    EXPECT_EQ(DiskState(), before);
}

TEST_F(HotlinePeerFilesTest, RequestsOnAnItemNeedItsName) {
    tree_->AddFolder("Docs");
    User admin = Admin();
    // The path is valid and the user is an administrator, which leaves the missing name as the
    // only reason to fail. Type 200 isn't among these, since a list works on the path alone.
    for (const std::uint16_t type : {202, 203, 204, 205, 206, 207, 208, 209, 210, 213}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ErrorText(Ask(admin, type, {{202, PathField({"Docs"})}})), "No such object ID: 201");
    }
}

// The reply names the registration that the file-transfer connection then
// takes; its size is what that connection will carry: a file's whole
// flattened form from the resume offsets on, the raw data fork whole.
TEST_F(HotlinePeerFilesTest, DownloadsAreRegisteredAndAnsweredWithTheirSize) {
    tree_->AddFile("Docs\\report.txt", "figures");
    tree_->AddSideFile("Docs\\report.txt", quortest::kReportSide);
    tree_->AddFile("Docs\\Three\\one", "1");
    tree_->AddFile("Docs\\Three\\two", "22");
    tree_->AddFile("Docs\\Three\\three", "333");
    tree_->AddFile("Drop Box\\done.txt");
    User admin = Admin();
    const std::string docs = PathField({"Docs"});
    const std::uint32_t kDataFork = UHotline::CHotlineResume::kDataFork;
    const std::uint32_t kResourceFork = UHotline::CHotlineResume::kResourceFork;
    // FILP, INFO with "report.txt" and its comment, the DATA and MACR headers.
    const std::uint32_t kHeaders = 24 + 16 + 74 + 10 + 17 + 16 + 16;

    struct Case {
        const char* what;
        std::uint16_t type;
        Fields fields;
        std::uint32_t size;
        std::uint8_t kind, options;
        std::uint32_t dataOffset;
    };
    // The headers add up to 173 bytes, with 10 for the name and 17 for the comment. The whole file
    // is 173 + 7 + 19 = 199. Resumed at 5 and 4, it has 2 and 15 bytes left, so 190. An offset of
    // 8 lies past the 7 data bytes and must count as nothing left, not wrap below zero: 192. The
    // folder's size is the sum of its files, 1 + 2 + 3. Each row keeps the path first and the name
    // second, because the loop reads the name by position.
    const Case cases[] = {
        {"file", 202, {{202, docs}, {201, "report.txt"}}, kHeaders + 7 + 19, UHotline::kTransferKindFile, 0, 0},
        {"file resumed in both forks", 202,
         {{202, docs}, {201, "report.txt"}, {203, ResumeBytes({{kDataFork, 5}, {kResourceFork, 4}})}},
         kHeaders + 2 + 15, UHotline::kTransferKindFile, 0, 5},
        {"file resumed past its data fork", 202,
         {{202, docs}, {201, "report.txt"}, {203, ResumeBytes({{kDataFork, 8}})}}, kHeaders + 19,
         UHotline::kTransferKindFile, 0, 8},
        {"data fork alone, raw: whole whatever the resume data", 202,
         {{202, docs}, {201, "report.txt"}, {203, ResumeBytes({{kDataFork, 5}})}, {204, Word16(1)}}, 7,
         UHotline::kTransferKindFile, 1, 5},
        {"folder", 210, {{202, docs}, {201, "Three"}}, 6, UHotline::kTransferKindFolder, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Received reply = Ask(admin, c.type, c.fields);
        ASSERT_EQ(reply.error, 0u);
        ASSERT_EQ(reply.fields.count(107), 1u);
        ASSERT_EQ(reply.fields.at(107).size(), 4u);
        EXPECT_EQ(Number(reply.fields.at(108)), c.size);
        // The number of items, field 220, belongs to folder downloads only.
        if (c.type == 210)
            EXPECT_EQ(Number(reply.fields.at(220)), 3u);
        else
            EXPECT_EQ(reply.fields.count(220), 0u);
        const UHotline::CPendingTransfer taken = Grab(reply.fields.at(107));
        EXPECT_EQ(taken.userSlot, admin.slot);
        EXPECT_EQ(taken.direction, UHotline::kTransferDownload);
        EXPECT_EQ(taken.kind, c.kind);
        EXPECT_EQ(taken.options, c.options);
        EXPECT_EQ(taken.path.Components(), StringVector{"Docs"});
        EXPECT_EQ(taken.name, c.fields[1].second);
        // The registration keeps the offset as the client sent it, even where it lies past the end
        // of the fork or the reply's size ignores it. Without resume data it is 0.
        EXPECT_EQ(taken.resume.GetForkOffset(UHotline::CHotlineResume::kDataFork), c.dataOffset);
    }

    // A drop box is refused before the name is read.
    User guest = LogIn(fixture::kGuest, "", "Guest");
    // The request has no field 201, so a server that looked for the name first would answer "No
    // such object ID: 201" instead.
    EXPECT_EQ(ErrorText(Ask(guest, 202, {{202, PathField({"Drop Box"})}})), "Privilege needed: view-drop-boxes");
    EXPECT_EQ(ErrorText(Ask(guest, 210, {{201, "Docs"}})), "Privilege needed: download-folders");
}

TEST_F(HotlinePeerFilesTest, UploadsAreRegisteredWhereTheNameAndPlaceAllow) {
    tree_->AddFolder("Uploads");
    tree_->AddFolder("Team Drop Box");
    tree_->AddFile("Uploads\\big.txt.ilc", std::string(1000, 'x'));
    User admin = Admin();
    User uploader = LogIn(kUploader, kUploaderPassword, "Uploader");
    UHotline::CTransferRegistry& registry = UHotline::GetTransferRegistry();
    // Taken as a starting point, so the check after the refusals asks whether they added a
    // registration, not whether the registry is empty.
    const std::size_t pending = registry.CountPending();

    // Even an administrator is refused these: a leading dot, desktop.ini in any case, ".lnk"
    // within the name, separators, a drive and the dot names. Unlike a new folder's name, an
    // upload's name isn't cleaned, so "a:b" fails here where it would make the folder "ab".
    for (const char* name : {".profile", "Desktop.INI", "readme.lnk.txt", "a\\b", "a:b", "C:", "..", "."}) {
        SCOPED_TRACE(name);
        for (const std::uint16_t type : {203, 213})
            EXPECT_EQ(ErrorText(Ask(admin, type, {{202, PathField({"Uploads"})}, {201, name}})),
                      "You are not allowed to upload an item with this name.");
    }
    // Without a path the upload would go to the root, which isn't an upload folder, so
    // "upload-files" alone isn't enough.
    EXPECT_EQ(ErrorText(Ask(uploader, 203, {{201, "notes.txt"}})), "Privilege needed: upload-anywhere");
    EXPECT_EQ(registry.CountPending(), pending);

    for (const char* folder : {"Uploads", "Team Drop Box"}) {
        SCOPED_TRACE(folder);
        // Field 108 announces the upload's size and must reach the registration unchanged as 70.
        const Received reply = Ask(uploader, 203, {{202, PathField({folder})}, {201, "notes.txt"}, {108, Word16(70)}});
        ASSERT_EQ(reply.error, 0u);
        // The reference is the only field: resume data is sent only when the client asks to
        // resume.
        EXPECT_EQ(reply.fieldList.size(), 1u);
        const UHotline::CPendingTransfer taken = Grab(reply.fields.at(107));
        EXPECT_EQ(taken.direction, UHotline::kTransferUpload);
        EXPECT_EQ(taken.kind, UHotline::kTransferKindFile);
        EXPECT_EQ(taken.uploadSize, 70u);
        EXPECT_EQ(taken.options, 0u);
    }

    // A partial upload resumed: where each fork goes on.
    const Received resumed = Ask(admin, 203, {{202, PathField({"Uploads"})}, {201, "big.txt"}, {204, Word16(1)}});
    ASSERT_EQ(resumed.error, 0u);
    // The client names big.txt, and the server finds the 1000 bytes kept in big.txt.ilc, so the
    // data fork goes on at 1000. No side file was made, so the resource fork starts at 0.
    EXPECT_EQ(resumed.fields.at(203), ResumeBytes({{UHotline::CHotlineResume::kDataFork, 1000},
                                                   {UHotline::CHotlineResume::kResourceFork, 0}}));
    EXPECT_EQ(Grab(resumed.fields.at(107)).options, 1u);

    // A folder upload goes by item actions, asked for or not.
    const Received folder = Ask(admin, 213, {{201, "Album"}});
    ASSERT_EQ(folder.error, 0u);
    EXPECT_EQ(folder.fieldList.size(), 1u);
    const UHotline::CPendingTransfer taken = Grab(folder.fields.at(107));
    EXPECT_EQ(taken.kind, UHotline::kTransferKindFolder);
    EXPECT_EQ(taken.direction, UHotline::kTransferUpload);
    // The request carried no field 204, yet the option is set. An ordinary file upload without
    // that field keeps 0.
    EXPECT_EQ(taken.options, 1u);
}

// A file root written with "/" is a folder, but not one the shell parses:
// the failure names the root, and the client sees nothing above it.
TEST_F(HotlinePeerFilesTest, FailuresShowNoNativeFolderAboveTheRoot) {
    std::string slashed = root_;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // Gives the account its own file root, spelled with forward slashes, while the folder on disk
    // is the same one the other tests use.
    fixture::WriteAccount(accounts_, "slashed",
                          fixture::UserDataXML("method=\"plain\" value=\"slashed-secret\"", "",
                                               "account-name=\"Slashed\" file-root=\"" + slashed + "\""));
    User user = LogIn("slashed", "slashed-secret", "Slashed");
    std::string above = base_.Path();
    std::replace(above.begin(), above.end(), '\\', '/');
    // Both a list and an info request have to resolve the root first, so both must fail in the
    // same way.
    for (const std::uint16_t type : {200, 206}) {
        SCOPED_TRACE(type);
        const std::string text = ErrorText(Ask(user, type, {{201, "Docs"}}));
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(text.rfind("Couldn't parse root: ", 0), 0u) << text;
        EXPECT_EQ(text.find(above), std::string::npos) << text;
        // The base folder is looked for in both spellings, since the message could show the path
        // as the account writes it or as the system does.
        EXPECT_EQ(text.find(base_.Path()), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace quortest::hotlinepeer
