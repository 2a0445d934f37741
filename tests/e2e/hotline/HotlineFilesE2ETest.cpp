// "Quor Server.exe" under Wine serving the file side of Hotline clients
// written from the protocol: browsing and managing the files tree, single
// files and whole folders moved both ways on the file-transfer port with
// resume, the banner, the transfer connection's refusals, and client-given
// names that try to reach past the file root. Every effect is checked on
// the wire and on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/clients/HotlineTransferClient.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/ServerProcess.h"

namespace {

using namespace quortest::hotlineclient;
using namespace quortest::hotlinetransfer;
using namespace quortest::hotlinee2e;
using quortest::ServerProcess;

// Drives one server process per test suite through two kinds of connection. A session on the
// control port sends a request and gets back a reference, and a data connection that presents that
// reference then carries the bytes. Helpers plant files below the served root beforehand and read
// the disk afterwards, so a test can compare what the wire said with what was stored. The tests of
// a suite share the server, its root and its log. Each therefore works under names of its own, and
// log checks compare a count taken before an action with one taken after it.
const quortest::WinsockForTests winsock;

constexpr char kAdminPassword[] = "files-admin";
// The text holds a zero byte near its end, so its length has to come from sizeof less the
// terminator; building a string from the bare pointer would stop at that zero. The space after
// \xE0 ends the hex escape, which would otherwise swallow any hex digits that followed.
constexpr char kBanner[] = "\xFF\xD8\xFF\xE0 not much of a picture \x00\x01\x02";
constexpr char kNotAllowed[] = "You are not allowed to upload an item with this name.";

// Bytes no two tests share, the same on every run.
std::string Noise(std::size_t size, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so a test may call Noise again
    // with the same arguments instead of keeping a copy. Each byte is the low eight bits of one
    // draw, so a shorter result is a prefix of a longer one from the same seed.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Every file and folder below a folder: relative path to its bytes, or to
// "<folder>".
using Tree = std::map<std::string, std::string>;
// Recurses with two paths side by side: the first locates the folder on disk, the second is the
// prefix of the keys. Starting at "up" with an empty prefix, a file at up\sub\x gets the key
// "sub\x", so trees from different places can be compared.
void AddTree(const std::string& folder, const std::string& relative, Tree& tree) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    // A folder that cannot be opened adds nothing, so a missing folder and an empty one give the
    // same empty tree.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = found.cFileName;
        // Both entries turn up in ordinary folder listings; following them would recurse without
        // end.
        if (name == "." || name == "..") continue;
        const std::string path = relative.empty() ? name : relative + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The marker gives an empty folder an entry of its own, so creating or deleting one
            // shows up in a comparison.
            tree[path] = "<folder>";
            AddTree(folder + "\\" + name, path, tree);
        } else {
            tree[path] = quortest::ReadFileBytes(folder + "\\" + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}
Tree TreeOf(const std::string& folder) {
    Tree tree;
    AddTree(folder, "", tree);
    return tree;
}

// The tree without the folders that keep the items' metadata.
Tree WithoutSideFiles(Tree tree) {
    // The search covers the whole relative path, so what lies inside such a folder is dropped
    // along with the folder. The next iterator is taken from erase, because the erased one may no
    // longer be advanced.
    for (auto entry = tree.begin(); entry != tree.end();)
        entry = entry->first.find(".AppleDouble") != std::string::npos ? tree.erase(entry) : std::next(entry);
    return tree;
}

// A file's size on disk; -1 when it is not there.
long long SizeOnDisk(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
    // undefined. An empty file gives 0, which stays distinct from the -1 of a missing one.
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// The result is ignored, so an existing folder is left as it is. Only the last component is
// created, which is why tests make the parents first, one call per level.
void MakeFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

// Holds the server and the ports in static members, so the tests of a suite reuse one process
// instead of starting their own. A fixture derived from this one inherits the suite setup and
// teardown, and since they run once per suite, it gets a fresh server.
class HotlineFilesE2ETest : public ::testing::Test {
protected:
    // The order matters: the ports are picked first because the configuration text contains them,
    // and the accounts, the banner and the root folder are written before the process starts. Last
    // comes the wait for the listeners, without which the first login could connect too early.
    static void SetUpTestSuite() {
        port_ = quortest::FreeTcpPort();
        dataPort_ = quortest::FreeTcpPort();
        server_ = new ServerProcess(
            "<accounts base-directory=\"accounts\"/>\n"
            "<server protocol=\"hotline\" bind-to-ip=\"127.0.0.1\" port=\"" +
            std::to_string(port_) +
            "\" banner-url=\"http://banner.invalid/\" banner-file=\"banner.jpg\"/>\n"
            "<server protocol=\"hotlinedata\" bind-to-ip=\"127.0.0.1\" port=\"" +
            std::to_string(dataPort_) + "\"/>\n");
        const quortest::TempFolder& base = server_->Folder();
        // The admin account holds the rights the management tests use. The other two accounts have
        // just download-files, so a refusal given to them names the one right that the request
        // lacked.
        WriteAccount(base, "admin",
                     UserData(std::string("method=\"plain\" value=\"") + kAdminPassword + "\"",
                              "download-files download-folders upload-files upload-folders upload-anywhere "
                              "delete-files delete-folders create-folders comment-files comment-folders "
                              "rename-files rename-folders move-files move-folders make-aliases view-drop-boxes"));
        WriteAccount(base, "guest", UserData("method=\"anonymous\" value=\"\"", "download-files"));
        // An account apart from the others, because one test reads the download total out of its
        // stored file; transfers made under another login must not add to that number.
        WriteAccount(base, "leaver", UserData("method=\"plain\" value=\"leaver\"", "download-files"));
        quortest::WriteFileBytes(base.Join("banner.jpg"), std::string(kBanner, sizeof kBanner - 1));
        MakeFolder(base.Join("Files"));
        server_->Start();
        ASSERT_TRUE(WaitForListeners(*server_)) << ::testing::PrintToString(server_->LogLines());
    }
    static void TearDownTestSuite() {
        // The pointer is cleared after the delete, so nothing is left pointing at a stopped server
        // before the next suite's setup assigns a new one.
        delete server_;
        server_ = nullptr;
    }

    // One-step login; the reply read.
    static Session LogIn(const std::string& login, const std::string& password) {
        // The hello and the login go out in a single send, and the answers are read in order:
        // eight bytes of hello answer, then the login reply. Both must be consumed here, or the
        // caller's first request would read them as its own reply. The checks are EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        Session session = std::make_unique<Connection>(port_);
        Fields fields = LoginFields(login, password);
        fields.push_back({102, login});
        (*session)->Send(kHello + Transaction(107, 1, fields));
        EXPECT_EQ((*session)->Receive(8), kHelloAnswer);
        EXPECT_EQ(ReadTransaction(**session).error, 0u) << login;
        return session;
    }
    static Session Admin() { return LogIn("admin", kAdminPassword); }

    // The error text of a reply that must be an error.
    static std::string Refusal(Client& client, std::uint16_t type, const Fields& fields) {
        // The error code has to be exactly 1. The text is fetched with the inserting lookup, so a
        // reply without field 100 yields an empty string, and the caller's comparison fails
        // instead of an exception being thrown.
        Received reply = Ask(client, type, fields);
        EXPECT_EQ(reply.error, 1u) << type;
        return reply.fields[100];
    }

    // A path inside the file root; the root's own name is "Files".
    static std::string InRoot(const std::string& relative) {
        // An empty argument gives the root itself, without a trailing backslash; "list\ten.txt"
        // becomes Files\list\ten.txt below the server's folder.
        return server_->Folder().Join(relative.empty() ? "Files" : "Files\\" + relative);
    }
    static void Put(const std::string& relative, const std::string& bytes) {
        quortest::WriteFileBytes(InRoot(relative), bytes);
    }

    // A data connection that sent the hello of the reference.
    static std::unique_ptr<DataConnection> Connect(std::uint32_t reference, std::uint32_t size = 0) {
        // The hello is sent at once, so the reference counts as presented when this returns. Tests
        // that change something between request and transfer must do it before calling. The size
        // stays 0 for downloads; some uploads pass the number of bytes they will send.
        auto connection = std::make_unique<DataConnection>(dataPort_);
        EXPECT_TRUE(connection->Connected());
        connection->Send(TransferHello(reference, size));
        return connection;
    }

    // Counts messages, not occurrences: a message holding the text twice adds one. The log runs
    // from the start of the suite, so the number includes what earlier tests caused.
    static std::size_t LogCount(const std::string& text) {
        std::size_t count = 0;
        for (const std::string& message : quortest::Messages(server_->LogLines()))
            count += message.find(text) != std::string::npos;
        return count;
    }
    // Waits for one more log message holding the text than there were.
    static bool LoggedAgain(const std::string& text, std::size_t before) {
        // Polls for about five seconds, 50 tries with 100 ms between them. The earlier count must
        // be taken before the action that should log; taken later, it may already include the new
        // message, and the wait would end in false.
        for (int tries = 0; tries < 50; ++tries) {
            if (LogCount(text) > before) return true;
            Sleep(100);
        }
        return false;
    }

    // The server sends nothing more: it lets the client close first, then
    // closes too.
    static bool EndsHere(DataConnection& connection) {
        // Call this once everything expected has been read. It closes just the sending half, so
        // the receiving half can still observe how the server ends.
        connection.ShutdownSend();
        return connection.SeesClose();
    }

    // A folder download read as its reply told: every folder entered, every
    // file asked for, then the end seen. The paths offered ("/" between
    // names) and each file's data fork.
    struct WholeFolder {
        std::vector<std::string> offered;
        std::map<std::string, std::string> files;
    };
    // Field 220 sets the number of rounds, which ties the announced count to what is sent: too few
    // items give a header without names, and extra ones make the final check for the end fail. The
    // answer to each header decides what follows, nothing for a folder, a length and a flattened
    // file for a file.
    static WholeFolder DownloadWhole(const Received& reply) {
        WholeFolder whole;
        const std::uint32_t count = Number(reply.fields.at(220));
        auto connection = Connect(Reference(reply.fields.at(107)));
        for (std::uint32_t n = 0; n < count; ++n) {
            const FolderItem item = ReceiveFolderItemHeader(*connection);
            // A function with a return value cannot use ASSERT, so the failure is recorded and the
            // partial result handed back; the caller's own comparisons then show how far the
            // transfer got.
            if (item.names.empty()) {
                ADD_FAILURE() << "no header after " << ::testing::PrintToString(whole.offered);
                return whole;
            }
            std::string path;
            for (const std::string& name : item.names) path += (path.empty() ? "" : "/") + name;
            whole.offered.push_back(path);
            connection->Send(Word16(item.type == kFolderItemFolder ? kNextItem : kSendFile));
            if (item.type == kFolderItemFolder) continue;
            const std::uint32_t total = connection->Receive32();
            const ReceivedFile file = ReceiveFlattenedFile(*connection);
            if (!file.complete) {
                ADD_FAILURE() << "cut short: " << path;
                return whole;
            }
            // The length sent ahead of the file covers the flattened form with its headers, not
            // just the data fork.
            EXPECT_EQ(total, file.bytesRead) << path;
            whole.files[path] = file.forks.at("DATA");
            // This word closes the file and has to go out before the next header is read.
            connection->Send(Word16(0));
        }
        EXPECT_TRUE(EndsHere(*connection));
        return whole;
    }

    // Set by the suite setup and valid until the teardown. The static helpers read them, so none
    // of those helpers may run outside a suite.
    static ServerProcess* server_;
    static std::uint16_t port_, dataPort_;
};

ServerProcess* HotlineFilesE2ETest::server_ = nullptr;
std::uint16_t HotlineFilesE2ETest::port_ = 0;
std::uint16_t HotlineFilesE2ETest::dataPort_ = 0;

TEST_F(HotlineFilesE2ETest, TheFileListShowsEachItemsTypesAndSize) {
    MakeFolder(InRoot("list"));
    MakeFolder(InRoot("list\\twelve"));
    // Twelve one-byte files: the folder's entry must report 12 because it has twelve items.
    for (int n = 0; n < 12; ++n) Put("list\\twelve\\" + std::to_string(n), "x");
    MakeFolder(InRoot("list\\empty"));
    Put("list\\ten.txt", "0123456789");
    Put("list\\song.mp3.ilc", "part");
    Session admin = Admin();

    const auto entries = FileEntries(Done(**admin, 200, {{202, PathField({"list"})}}));
    // Stops the test on a wrong count, because the lookups below throw for a missing name. The
    // four are the two subfolders, the text file and the partial upload.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at("ten.txt").type, "????");
    EXPECT_EQ(entries.at("ten.txt").creator, "????");
    EXPECT_EQ(entries.at("ten.txt").size, 10u);
    EXPECT_EQ(entries.at("twelve").type, "fldr");
    EXPECT_EQ(entries.at("twelve").creator, std::string(4, '\0'));
    EXPECT_EQ(entries.at("twelve").size, 12u);
    EXPECT_EQ(entries.at("empty").size, 0u);
    EXPECT_EQ(entries.at("song.mp3.ilc").type, "HTft");
    EXPECT_EQ(entries.at("song.mp3.ilc").creator, "HLTC");

    // The bytes of one entry, whole.
    Received twelve = Done(**admin, 200, {{202, PathField({"list", "twelve"})}});
    ASSERT_EQ(twelve.fieldList.size(), 12u);
    // The order of the listing is not assumed, so the name is taken from the first entry itself.
    // If that is "7", the entry must be eight question marks for type and creator, then 1 for the
    // file's size, 0, the name length 1, and "7".
    const std::string name = ParseFileEntry(twelve.fieldList[0].second).name;
    EXPECT_EQ(twelve.fieldList[0].second, "????????" + Word32(1) + Word32(0) + Word32(name.size()) + name);
    EXPECT_TRUE(Done(**admin, 200, {{202, PathField({"list", "empty"})}}).fields.empty());
    // No path: the root.
    EXPECT_EQ(FileEntries(Done(**admin, 200, {})).count("list"), 1u);
    EXPECT_EQ(Refusal(**admin, 200, {{202, PathField({"list", "ten.txt"})}}), "Subitem is not a folder");
}

TEST_F(HotlineFilesE2ETest, GetInfoDescribesFilesFoldersAndPartialUploads) {
    MakeFolder(InRoot("info"));
    MakeFolder(InRoot("info\\folder"));
    Put("info\\folder\\inside", "x");
    Put("info\\ten.txt", "0123456789");
    Put("info\\song.mp3.ilc", "part");
    Session admin = Admin();
    const std::string info = PathField({"info"});

    Received file = Done(**admin, 206, {{202, info}, {201, "ten.txt"}});
    EXPECT_EQ(file.fields[213], "????");
    EXPECT_EQ(file.fields[206], "????");
    EXPECT_EQ(file.fields[205], "application/octet-stream");
    EXPECT_EQ(file.fields[201], "ten.txt");
    EXPECT_EQ(Number(file.fields[207]), 10u);
    EXPECT_EQ(file.fields[210], "");
    // Dates: 1904, then seconds since 1904 (the Wine user's zone is UTC).
    const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr) + 2082844800u);
    for (std::uint32_t field : {208u, 209u}) {
        ASSERT_EQ(file.fields[field].size(), 8u) << field;
        EXPECT_EQ(file.fields[field].substr(0, 4), Word16(1904) + Word16(0)) << field;
        const std::uint32_t seconds = Read32(file.fields[field], 4);
        // The file was written moments ago, so its dates may lie at most 5 seconds ahead of this
        // clock and at most 600 behind it. The allowance is added to the stamp instead of
        // subtracted from the present, which keeps the unsigned arithmetic clear of a wrap below
        // zero.
        EXPECT_LE(seconds, now + 5) << field;
        EXPECT_GE(seconds + 600, now) << field;
    }

    Received folder = Done(**admin, 206, {{202, info}, {201, "folder"}});
    EXPECT_EQ(folder.fields[213], "fldr");
    EXPECT_EQ(folder.fields[205], "x-folder/folder");
    // The folder holds one file, yet its size here is 0; the count of items is something the file
    // list gives.
    EXPECT_EQ(Number(folder.fields[207]), 0u);

    Received partial = Done(**admin, 206, {{202, info}, {201, "song.mp3.ilc"}});
    EXPECT_EQ(partial.fields[213], "HTft");
    EXPECT_EQ(partial.fields[206], "HTLC");
    EXPECT_EQ(partial.fields[205], "HTft");

    // Two different failures: a name that matches nothing, and a request without the name field at
    // all. Each has its own text.
    EXPECT_EQ(Refusal(**admin, 206, {{202, info}, {201, "missing"}}), "No subitems with that name found");
    EXPECT_EQ(Refusal(**admin, 206, {{202, info}}), "No such object ID: 201");
}

TEST_F(HotlineFilesE2ETest, SetInfoChangesTheCommentAndTheName) {
    MakeFolder(InRoot("set"));
    MakeFolder(InRoot("set\\folder"));
    Put("set\\notes.txt", "notes");
    Session admin = Admin();
    const std::string set = PathField({"set"});

    // The carriage return is part of the value and must come back unchanged, so the comment is
    // compared as raw bytes and not line by line.
    Done(**admin, 207, {{202, set}, {201, "notes.txt"}, {210, "read me\rfirst"}});
    EXPECT_EQ(Done(**admin, 206, {{202, set}, {201, "notes.txt"}}).fields[210], "read me\rfirst");
    Done(**admin, 207, {{202, set}, {201, "folder"}, {210, "a folder"}});
    EXPECT_EQ(Done(**admin, 206, {{202, set}, {201, "folder"}}).fields[210], "a folder");

    Done(**admin, 207, {{202, set}, {201, "notes.txt"}, {211, "renamed.txt"}});
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("set\\renamed.txt")), "notes");
    EXPECT_FALSE(quortest::PathExists(InRoot("set\\notes.txt")));
    // The comment went with it.
    EXPECT_EQ(Done(**admin, 206, {{202, set}, {201, "renamed.txt"}}).fields[210], "read me\rfirst");
    Done(**admin, 207, {{202, set}, {201, "folder"}, {211, "folder two"}});
    EXPECT_TRUE(quortest::PathExists(InRoot("set\\folder two\\")));

    // Its own name is no change; a link's name is refused.
    Done(**admin, 207, {{202, set}, {201, "renamed.txt"}, {211, "renamed.txt"}});
    // Aliases are stored as files ending in .lnk, so a rename to such a name would turn an
    // ordinary file into something read as a link. The check after it shows that the refused
    // rename left the file where it was.
    EXPECT_EQ(Refusal(**admin, 207, {{202, set}, {201, "renamed.txt"}, {211, "renamed.lnk"}}), kNotAllowed);
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("set\\renamed.txt")), "notes");

    Session guest = LogIn("guest", "");
    EXPECT_EQ(Refusal(**guest, 207, {{202, set}, {201, "renamed.txt"}, {211, "mine.txt"}}),
              "Privilege needed: rename-files");
    EXPECT_TRUE(quortest::PathExists(InRoot("set\\renamed.txt")));
}

TEST_F(HotlineFilesE2ETest, NewFolderMoveAliasAndDeleteChangeTheTree) {
    MakeFolder(InRoot("manage"));
    Put("manage\\mover.txt", "moving");
    Put("manage\\doomed.txt", "doomed");
    Put("manage\\rootward.txt", "up");
    Session admin = Admin();
    const std::string manage = PathField({"manage"});

    Done(**admin, 205, {{202, manage}, {201, "made"}});
    EXPECT_TRUE(quortest::PathExists(InRoot("manage\\made\\")));
    // Planted between the two create requests: if the second one replaced the folder, this file
    // would be gone.
    Put("manage\\made\\kept.txt", "kept");
    // A folder that is there already is no failure, and stays as it was.
    Done(**admin, 205, {{202, manage}, {201, "made"}});
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("manage\\made\\kept.txt")), "kept");

    // A name a file holds cannot be a folder too.
    Put("manage\\clash", "a file");
    EXPECT_EQ(Refusal(**admin, 205, {{202, manage}, {201, "clash"}}), "Couldn't create folder: clash");
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("manage\\clash")), "a file");
    // Clears the file away again, because the number of entries in this folder is checked further
    // down.
    Done(**admin, 204, {{202, manage}, {201, "clash"}});

    Done(**admin, 208, {{202, manage}, {201, "mover.txt"}, {212, PathField({"manage", "made"})}});
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("manage\\made\\mover.txt")), "moving");
    EXPECT_FALSE(quortest::PathExists(InRoot("manage\\mover.txt")));
    // No destination: the root.
    Done(**admin, 208, {{202, manage}, {201, "rootward.txt"}});
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("rootward.txt")), "up");

    // Field 202 names the folder of the original and field 212 the place for the alias. The alias
    // takes the original's name with .lnk added, so it cannot collide with the file itself.
    Done(**admin, 209, {{202, PathField({"manage", "made"})}, {201, "mover.txt"}, {212, manage}});
    EXPECT_TRUE(quortest::PathExists(InRoot("manage\\mover.txt.lnk")));
    // Left by now are the folder "made", doomed.txt and the new alias. The clash file was deleted,
    // and mover.txt and rootward.txt were moved out.
    EXPECT_EQ(FileEntries(Done(**admin, 200, {{202, manage}})).size(), 3u);

    Session guest = LogIn("guest", "");
    EXPECT_EQ(Refusal(**guest, 204, {{202, manage}, {201, "doomed.txt"}}), "Privilege needed: delete-files");
    EXPECT_EQ(Refusal(**guest, 205, {{202, manage}, {201, "mine"}}), "Privilege needed: create-folders");
    EXPECT_EQ(Refusal(**guest, 208, {{202, manage}, {201, "doomed.txt"}}), "Privilege needed: move-files");
    EXPECT_TRUE(quortest::PathExists(InRoot("manage\\doomed.txt")));

    Done(**admin, 204, {{202, manage}, {201, "doomed.txt"}});
    EXPECT_FALSE(quortest::PathExists(InRoot("manage\\doomed.txt")));
    // The folder still holds kept.txt and mover.txt, so this covers deleting a folder with
    // contents. The alias to mover.txt stays behind in the parent.
    Done(**admin, 204, {{202, manage}, {201, "made"}});
    EXPECT_FALSE(quortest::PathExists(InRoot("manage\\made\\")));
    EXPECT_EQ(Refusal(**admin, 204, {{202, manage}, {201, "made"}}), "No subitems with that name found");
}

// A download's reply: the reference and the bytes that its connection
// will carry, headers and all.
struct Registered {
    std::uint32_t reference = 0, size = 0;
};
// An upload's reply carries the reference alone, so a missing size reads as 0. A missing reference
// is recorded as a failure, and the lookup then throws, which ends the test.
Registered RegisteredOf(const Received& reply) {
    EXPECT_EQ(reply.fields.count(107), 1u);
    return {Reference(reply.fields.at(107)), reply.fields.count(108) ? Number(reply.fields.at(108)) : 0u};
}

TEST_F(HotlineFilesE2ETest, ADownloadArrivesByteForByteResumedOrRaw) {
    MakeFolder(InRoot("down"));
    const std::string content = Noise(1500000, 1);
    Put("down\\big.bin", content);
    Session admin = Admin();
    const std::string down = PathField({"down"});

    Received reply = Done(**admin, 202, {{202, down}, {201, "big.bin"}});
    EXPECT_EQ(reply.fields[107].size(), 4u);
    const Registered whole = RegisteredOf(reply);
    // Field 220 is the item count of folder downloads and has no place in the reply for a single
    // file.
    EXPECT_EQ(reply.fields.count(220), 0u);
    auto connection = Connect(whole.reference);
    const ReceivedFile file = ReceiveFlattenedFile(*connection);
    ASSERT_TRUE(file.complete);
    EXPECT_EQ(whole.size, file.bytesRead);
    EXPECT_EQ(file.version, 1u);
    EXPECT_EQ(file.forkOrder, (std::vector<std::string>{"INFO", "DATA", "MACR"}));
    EXPECT_EQ(file.platform, "AMAC");
    EXPECT_EQ(file.type, "????");
    EXPECT_EQ(file.creator, "????");
    EXPECT_EQ(file.platformFlags, Word32(0x100));
    EXPECT_EQ(file.name, "big.bin");
    // The INFO fork has 74 bytes besides the name, and "big.bin" adds 7, making 81. The file has
    // no comment that could lengthen it.
    EXPECT_EQ(file.forks.at("INFO").size(), 74u + 7u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size received instead of a
    // megabyte and a half of noise.
    EXPECT_TRUE(file.forks.at("DATA") == content) << file.forks.at("DATA").size();
    EXPECT_EQ(file.forks.at("MACR"), "");
    EXPECT_TRUE(EndsHere(*connection));

    // Resumed: the size announced is the size sent.
    const Registered resumed = RegisteredOf(
        Done(**admin, 202, {{202, down}, {201, "big.bin"}, {203, ResumeData({{kDataFork, 1000000}})}}));
    connection = Connect(resumed.reference);
    const ReceivedFile rest = ReceiveFlattenedFile(*connection);
    ASSERT_TRUE(rest.complete);
    EXPECT_EQ(resumed.size, rest.bytesRead);
    EXPECT_TRUE(rest.forks.at("DATA") == content.substr(1000000)) << rest.forks.at("DATA").size();
    EXPECT_TRUE(EndsHere(*connection));

    // With the options flag: the data fork's bytes alone.
    const Registered raw = RegisteredOf(Done(**admin, 202, {{202, down}, {201, "big.bin"}, {204, Word16(1)}}));
    // No headers are sent in this form, so the announced size equals the file's size exactly.
    EXPECT_EQ(raw.size, content.size());
    connection = Connect(raw.reference);
    EXPECT_TRUE(connection->Receive(content.size()) == content);
    EXPECT_TRUE(EndsHere(*connection));

    EXPECT_EQ(Refusal(**admin, 202, {{202, down}, {201, "nothing.bin"}}), "No subitems with that name found");
    EXPECT_EQ(Refusal(**admin, 210, {{202, down}, {201, "big.bin"}}), "Target is not a folder");
}

// A user's registrations leave with the user.
TEST_F(HotlineFilesE2ETest, APendingTransferGoesWithItsUser) {
    MakeFolder(InRoot("gone"));
    Put("gone\\file.txt", "file");
    // A second session is needed because the leaver cannot see its own departure. Once the watcher
    // gets the notice of type 302, the server has processed the leaving, and the reference can be
    // tried without a race.
    Session watcher = Admin();
    Session leaver = Admin();
    const std::uint32_t reference =
        RegisteredOf(Done(**leaver, 202, {{202, PathField({"gone"})}, {201, "file.txt"}})).reference;
    leaver->Close();
    ASSERT_TRUE(NextOfType(**watcher, 302).complete) << "the leaving";
    // Counted after the leaving and before the connection, so the new message can be put down to
    // this reference.
    const std::size_t unknown = LogCount("No such ID found");
    auto connection = Connect(reference);
    EXPECT_TRUE(LoggedAgain("No such ID found", unknown));
    EXPECT_TRUE(EndsHere(*connection));
}

// The transfer notices at its next wait, and gives back what it did not send.
TEST_F(HotlineFilesE2ETest, ADownloadWhoseUserLeavesStopsAndGivesBackTheRest) {
    MakeFolder(InRoot("leave"));
    // 32 MiB, or 33,554,432 bytes: far more than the few buffered pieces a server can push out
    // while the client reads just the headers. The transfer is therefore still under way when the
    // user leaves.
    const std::size_t size = 32u << 20;
    Put("leave\\big.bin", Noise(size, 7));
    Session leaver = LogIn("leaver", "leaver");
    const Registered registered =
        RegisteredOf(Done(**leaver, 202, {{202, PathField({"leave"})}, {201, "big.bin"}}));
    auto connection = Connect(registered.reference);
    // The file header of 24 bytes, a fork header of 16, the INFO fork of 74 plus the 7 of
    // "big.bin", and the DATA fork's header of 16 make 137 bytes. Reading stops right before the
    // data, whose length is in the last four of them.
    const std::string head = connection->Receive(24 + 16 + 74 + 7 + 16);
    ASSERT_EQ(head.size(), 24u + 16 + 74 + 7 + 16);
    EXPECT_EQ(Read32(head, head.size() - 4), size);
    const std::size_t left = LogCount("User left");
    leaver->Close();
    EXPECT_TRUE(LoggedAgain("User left", left));
    connection->ShutdownSend();
    // Asks for more than can come, so the result is whatever arrived before the server closed.
    // Less than the full size shows that the transfer was broken off.
    const std::size_t sent = connection->Receive(size).size();
    EXPECT_LT(sent, size);
    // Charged for what arrived and what was still queued to go, not for the rest.
    const std::string account = quortest::ReadFileBytes(server_->Folder().Join("accounts\\leaver\\UserData.xml"));
    // The match refers into the searched text, so that text has to be a named string that outlives
    // it.
    std::smatch charged;
    ASSERT_TRUE(std::regex_search(account, charged, std::regex("bytes-downloaded=\"([0-9]+)\""))) << account;
    // The charge may exceed what was read here, since bytes already queued count too, but it must
    // stay below the full size. That upper bound shows that the unsent part was given back.
    EXPECT_GE(std::stoull(charged[1]), sent);
    EXPECT_LT(std::stoull(charged[1]), size);
}

TEST_F(HotlineFilesE2ETest, AnUploadArrivesByteForByteWithBothForksAndResumes) {
    MakeFolder(InRoot("up"));
    Session admin = Admin();
    const std::string up = PathField({"up"});
    FlatFile sent;
    sent.type = "TEXT";
    sent.creator = "ttxt";
    // The name inside the file is the client's and goes nowhere.
    sent.name = "..\\..\\escaped.bin";
    sent.comment = "sent by the test";
    sent.data = Noise(700000, 2);
    sent.resource = Noise(3000, 3);
    const std::string flat = Flatten(sent);

    Received reply = Done(**admin, 203, {{202, up}, {201, "up.bin"}, {108, Word32(flat.size())}});
    EXPECT_EQ(reply.fields.size(), 1u);
    ASSERT_EQ(reply.fields[107].size(), 4u);
    // Nothing is made before the connection comes.
    EXPECT_EQ(TreeOf(InRoot("up")), Tree{});
    auto connection = Connect(Reference(reply.fields[107]), static_cast<std::uint32_t>(flat.size()));
    connection->Send(flat);
    // The server closes once the file is in.
    EXPECT_TRUE(connection->SeesClose());
    EXPECT_TRUE(quortest::ReadFileBytes(InRoot("up\\up.bin")) == sent.data);
    EXPECT_FALSE(quortest::PathExists(InRoot("up\\up.bin.ilc")));
    EXPECT_FALSE(quortest::PathExists(server_->Folder().Join("escaped.bin")));
    EXPECT_FALSE(quortest::PathExists(InRoot("escaped.bin")));
    Received info = Done(**admin, 206, {{202, up}, {201, "up.bin"}});
    EXPECT_EQ(info.fields[213], "TEXT");
    EXPECT_EQ(info.fields[206], "ttxt");

    // Both forks come back.
    const Registered both = RegisteredOf(Done(**admin, 202, {{202, up}, {201, "up.bin"}}));
    connection = Connect(both.reference);
    const ReceivedFile back = ReceiveFlattenedFile(*connection);
    ASSERT_TRUE(back.complete);
    EXPECT_EQ(both.size, back.bytesRead);
    EXPECT_TRUE(EndsHere(*connection));
    EXPECT_TRUE(back.forks.at("DATA") == sent.data);
    EXPECT_TRUE(back.forks.at("MACR") == sent.resource) << back.forks.at("MACR").size();
    EXPECT_EQ(back.type, "TEXT");
    // Resumed in both forks; an offset past its fork's end sends none of it.
    struct Resume {
        std::uint32_t data, resource;
    };
    // With 700,000 data and 3,000 resource bytes, the first case leaves 699,900 and 2,000. The
    // second starts past the data's end and leaves none of it, with a single resource byte. The
    // third sends all the data and no resource.
    for (const Resume& r : {Resume{100, 1000}, Resume{800000, 2999}, Resume{0, 5000}}) {
        SCOPED_TRACE(::testing::Message() << r.data << "/" << r.resource);
        // The guard is needed because substr throws when the offset lies beyond the end, as
        // 800,000 does here.
        const std::string dataRest = r.data < sent.data.size() ? sent.data.substr(r.data) : "";
        const std::string resourceRest = r.resource < sent.resource.size() ? sent.resource.substr(r.resource) : "";
        const Registered resumed =
            RegisteredOf(Done(**admin, 202, {{202, up}, {201, "up.bin"},
                                              {203, ResumeData({{kDataFork, r.data}, {kResourceFork, r.resource}})}}));
        connection = Connect(resumed.reference);
        const ReceivedFile rest = ReceiveFlattenedFile(*connection);
        ASSERT_TRUE(rest.complete);
        EXPECT_EQ(resumed.size, rest.bytesRead);
        EXPECT_TRUE(rest.forks.at("DATA") == dataRest) << rest.forks.at("DATA").size();
        EXPECT_TRUE(rest.forks.at("MACR") == resourceRest) << rest.forks.at("MACR").size();
        EXPECT_TRUE(EndsHere(*connection));
    }

    EXPECT_EQ(Refusal(**admin, 203, {{202, up}, {201, "up.bin"}}),
              "Upload item already fully exists, no need to upload anything over it");

    // The final name loses the partial suffix alone.
    FlatFile odd;
    odd.data = "odd";
    connection = Connect(Reference(Done(**admin, 203, {{202, up}, {201, "odd.ilc.txt"}}).fields[107]));
    connection->Send(Flatten(odd));
    EXPECT_TRUE(connection->SeesClose());
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("up\\odd.ilc.txt")), "odd");

    // Cut off 300,000 bytes into the data fork: the server writes such a
    // fork in whole steps of 256 KiB, so one step's bytes stay.
    FlatFile big;
    big.name = "resumed.bin";
    big.data = Noise(1000000, 4);
    const std::string bigFlat = Flatten(big);
    // With no resource fork, the flattened file ends in the data followed by one empty fork header
    // of 16 bytes. Counting back from the end finds the data's start without knowing how long the
    // headers before it are.
    const std::size_t dataStart = bigFlat.size() - 16 - big.data.size();
    connection = Connect(Reference(Done(**admin, 203, {{202, up}, {201, "resumed.bin"}}).fields[107]));
    connection->Send(bigFlat.substr(0, dataStart + 300000));
    connection->Close();
    const std::string partial = InRoot("up\\resumed.bin.ilc");
    // The server handles the broken connection in its own time, so the size is polled for about
    // five seconds. Of the 300,000 bytes sent, one full step of 262,144 is kept and the remaining
    // 37,856 are dropped.
    for (int tries = 0; tries < 100 && SizeOnDisk(partial) != 262144; ++tries) Sleep(50);
    ASSERT_EQ(SizeOnDisk(partial), 262144);

    EXPECT_EQ(Refusal(**admin, 203, {{202, up}, {201, "resumed.bin"}}),
              "Upload item partially exist on server, you must resume");
    // The flag in field 204 turns the refusal above into a resume. The reply then carries the
    // offsets to continue from in field 203.
    Received resume = Done(**admin, 203, {{202, up}, {201, "resumed.bin"}, {204, Word16(1)}});
    EXPECT_EQ(ParseResumeData(resume.fields[203]), (ForkOffsets{{kDataFork, 262144}, {kResourceFork, 0}}));
    // Only the missing 737,856 bytes are sent. The complete content is generated again for the
    // comparison below, because this line overwrites the original.
    big.data = big.data.substr(262144);
    connection = Connect(Reference(resume.fields[107]));
    connection->Send(Flatten(big));
    EXPECT_TRUE(connection->SeesClose());
    EXPECT_TRUE(quortest::ReadFileBytes(InRoot("up\\resumed.bin")) == Noise(1000000, 4));
    EXPECT_FALSE(quortest::PathExists(partial));
}

// Some clients name the root by a path field of no bytes: it serves as the
// empty path does, in every request and as a move's either end.
TEST_F(HotlineFilesE2ETest, APathFieldOfNoBytesNamesTheRoot) {
    MakeFolder(InRoot("nobytes"));
    Session admin = Admin();
    struct Case {
        const char* name;
        std::string path;    // field 202's bytes
        std::string folder;  // where they lead, below the root
    };
    // The first two cases both mean the root, as a field without bytes and as a written count of
    // zero. The third is an ordinary path, which shows that the same steps work in a subfolder
    // too.
    const std::vector<Case> cases = {
        {"no bytes", "", ""},
        {"count 0", Word16(0), ""},
        {"count 1, one component", PathField({"nobytes"}), "nobytes"},
    };
    // Each round uses two seeds, one for the download and one for the upload. File names take the
    // value before it advances, giving 40, 42 and 44, so the two cases that share the root do not
    // overwrite each other's files.
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("nobytes-") + std::to_string(seed) + ".bin";
        const std::string onDisk = c.folder.empty() ? file : c.folder + "\\" + file;
        const std::string content = Noise(5000, seed++);
        Put(onDisk, content);

        const auto entries = FileEntries(Done(**admin, 200, {{202, c.path}}));
        ASSERT_EQ(entries.count(file), 1u);
        EXPECT_EQ(entries.at(file).size, content.size());

        auto connection = Connect(RegisteredOf(Done(**admin, 202, {{202, c.path}, {201, file}})).reference);
        const ReceivedFile down = ReceiveFlattenedFile(*connection);
        ASSERT_TRUE(down.complete);
        EXPECT_TRUE(down.forks.at("DATA") == content) << down.forks.at("DATA").size();
        EXPECT_TRUE(EndsHere(*connection));

        FlatFile up;
        up.data = Noise(3000, seed++);
        const std::string uploaded = "up-" + file;
        connection = Connect(Reference(Done(**admin, 203, {{202, c.path}, {201, uploaded}}).fields[107]));
        connection->Send(Flatten(up));
        EXPECT_TRUE(connection->SeesClose());
        const std::string uploadedOnDisk = c.folder.empty() ? uploaded : c.folder + "\\" + uploaded;
        EXPECT_TRUE(quortest::ReadFileBytes(InRoot(uploadedOnDisk)) == up.data);

        // The connection lives on.
        EXPECT_EQ(Number(Done(**admin, 206, {{202, c.path}, {201, uploaded}}).fields[207]), up.data.size());
    }

    // The empty path is tried first as the destination and then as the source, which brings the
    // file back to where it began.
    Put("nobytes\\moved.txt", "moved");
    Done(**admin, 208, {{202, PathField({"nobytes"})}, {201, "moved.txt"}, {212, ""}});
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("moved.txt")), "moved");
    Done(**admin, 208, {{202, ""}, {201, "moved.txt"}, {212, PathField({"nobytes"})}});
    EXPECT_EQ(quortest::ReadFileBytes(InRoot("nobytes\\moved.txt")), "moved");
    Done(**admin, 205, {{202, ""}, {201, "nobytes-made"}});
    EXPECT_TRUE(quortest::PathExists(InRoot("nobytes-made\\")));
    Done(**admin, 204, {{202, ""}, {201, "nobytes-made"}});
    EXPECT_FALSE(quortest::PathExists(InRoot("nobytes-made\\")));
}

// A path field of one byte is no path: the request goes unanswered and the
// connection ends.
TEST_F(HotlineFilesE2ETest, APathFieldOfOneByteEndsTheConnection) {
    Put("onebyte.txt", "one byte");
    const char* const text = "Protocol inconsistency: Object too small for a path";
    // A path begins with a two-byte count, so a single byte cannot even hold that. Since the
    // server ends the session each time, every request type needs a login of its own.
    for (const std::uint16_t type : {200, 202, 203}) {
        SCOPED_TRACE(type);
        Session admin = Admin();
        const std::size_t before = LogCount(text);
        (*admin)->Send(Transaction(type, type, {{202, std::string(1, '\0')}, {201, "onebyte.txt"}}));
        // Others' comings and goings may still reach it first.
        for (int n = 0; n < 50; ++n) {
            const Received task = ReadTransaction(**admin);
            if (!task.complete) break;
            EXPECT_FALSE(task.type == 0 && task.id == type) << "answered";
        }
        EXPECT_TRUE((*admin)->SeesClose());
        EXPECT_TRUE(LoggedAgain(text, before));
    }
}

TEST_F(HotlineFilesE2ETest, AFolderDownloadOffersEveryItemWithTheItemActions) {
    MakeFolder(InRoot("fd"));
    MakeFolder(InRoot("fd\\tree"));
    MakeFolder(InRoot("fd\\tree\\sub"));
    MakeFolder(InRoot("fd\\tree\\sub\\deeper"));
    const std::string bee = Noise(300000, 5);
    Put("fd\\tree\\a.txt", "alpha");
    Put("fd\\tree\\skip.txt", "skipped");
    Put("fd\\tree\\resume.txt", "0123456789");
    Put("fd\\tree\\sub\\b.bin", bee);
    // A partial upload goes like any file; a hidden name neither counts nor goes.
    Put("fd\\tree\\sub\\half.ilc", "half");
    Put("fd\\tree\\.hidden", "hidden");
    // Holds the expected contents and also decides what counts as a folder: an offered path
    // missing from this map is taken for one.
    const std::map<std::string, std::string> files{{"a.txt", "alpha"},
                                                   {"skip.txt", "skipped"},
                                                   {"resume.txt", "0123456789"},
                                                   {"sub/b.bin", bee},
                                                   {"sub/half.ilc", "half"}};
    Session admin = Admin();

    Received reply = Done(**admin, 210, {{202, PathField({"fd"})}, {201, "tree"}});
    const Registered registered = RegisteredOf(reply);
    // The size of a folder download adds up data bytes without headers, and includes files the
    // client will skip: 5, 7, 10, 300,000 and 4 make 300,026.
    EXPECT_EQ(registered.size, 5u + 7u + 10u + bee.size() + 4u);
    const std::uint32_t count = Number(reply.fields[220]);
    // Five files and the two subfolders. The hidden file is left out, and so is the folder that
    // was asked for.
    EXPECT_EQ(count, 7u);

    auto connection = Connect(registered.reference);
    std::vector<std::string> offered;
    std::map<std::string, std::string> received;
    for (std::uint32_t n = 0; n < count; ++n) {
        const FolderItem item = ReceiveFolderItemHeader(*connection);
        ASSERT_FALSE(item.names.empty()) << "after " << ::testing::PrintToString(offered);
        std::string path, parent;
        // The expected header length starts at 4, and each path component adds 3 bytes plus its
        // name. For sub/b.bin that is 4 + 6 + 8 = 18.
        std::uint32_t length = 4;
        for (const std::string& name : item.names) {
            parent = path;
            path += (path.empty() ? "" : "/") + name;
            length += 3 + static_cast<std::uint32_t>(name.size());
        }
        EXPECT_EQ(item.length, length) << path;
        // A folder's header comes before its contents.
        if (!parent.empty()) {
            EXPECT_NE(std::find(offered.begin(), offered.end(), parent), offered.end()) << path;
        }
        offered.push_back(path);
        const bool folder = files.count(path) == 0;
        EXPECT_EQ(item.type, folder ? kFolderItemFolder : kFolderItemFile) << path;
        if (folder || path == "skip.txt") {
            connection->Send(Word16(kNextItem));
            continue;
        }
        if (path == "resume.txt")
            connection->Send(Word16(kResumeFile) + ResumeBlock({{kDataFork, 4}}));
        else
            connection->Send(Word16(kSendFile));
        const std::uint32_t total = connection->Receive32();
        const ReceivedFile file = ReceiveFlattenedFile(*connection);
        ASSERT_TRUE(file.complete) << path;
        EXPECT_EQ(total, file.bytesRead) << path;
        EXPECT_EQ(file.name, item.names.back());
        received[path] = file.forks.at("DATA");
        connection->Send(Word16(0));
    }
    EXPECT_TRUE(EndsHere(*connection));
    // The order of siblings is left open, so the list is sorted before comparing. That a parent
    // comes before its contents was checked in the loop, while the arrival order was still intact.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"a.txt", "resume.txt", "skip.txt", "sub", "sub/b.bin", "sub/deeper",
                                                 "sub/half.ilc"}));
    EXPECT_EQ(received.size(), 4u);
    EXPECT_EQ(received["sub/half.ilc"], "half");
    EXPECT_EQ(received["a.txt"], "alpha");
    EXPECT_EQ(received["resume.txt"], "456789");
    EXPECT_TRUE(received["sub/b.bin"] == bee);
}

// Shortcuts: one that reaches its file goes as that file, one that does
// not neither counts nor goes.
TEST_F(HotlineFilesE2ETest, AFolderDownloadSendsAsManyItemsAsItCounted) {
    MakeFolder(InRoot("links"));
    MakeFolder(InRoot("links\\tree"));
    Put("links\\tree\\own.txt", "own");
    Put("links\\other.txt", "other");
    Put("links\\gone.txt", "gone");
    Session admin = Admin();
    const std::string links = PathField({"links"});
    const std::string tree = PathField({"links", "tree"});
    Done(**admin, 209, {{202, links}, {201, "other.txt"}, {212, tree}});
    Done(**admin, 209, {{202, links}, {201, "gone.txt"}, {212, tree}});
    // The target is deleted after its alias was made, which leaves a shortcut in the tree that
    // leads nowhere.
    Done(**admin, 204, {{202, links}, {201, "gone.txt"}});

    const WholeFolder whole = DownloadWhole(Done(**admin, 210, {{202, links}, {201, "tree"}}));
    EXPECT_EQ(whole.offered.size(), 2u);
    // The alias is offered under its own name with the .lnk ending, while the bytes are those of
    // the file it points to.
    EXPECT_EQ(whole.files, (std::map<std::string, std::string>{{"other.txt.lnk", "other"}, {"own.txt", "own"}}));
}

// Shortcuts that lead back up the tree: each folder is entered once, so the
// walk stays as big as the folders that exist (with two such shortcuts in
// a folder, entering every path they open would take 2^50 steps).
TEST_F(HotlineFilesE2ETest, AFolderDownloadEntersAFolderReachedAgainThroughAShortcutNoMore) {
    MakeFolder(InRoot("loop"));
    MakeFolder(InRoot("loop\\tree"));
    Put("loop\\tree\\own.txt", "own");
    Session admin = Admin();
    const std::string loop = PathField({"loop"});
    const std::string tree = PathField({"loop", "tree"});
    // The first shortcut leads from the tree back to itself, the second to the folder above it.
    Done(**admin, 209, {{202, loop}, {201, "tree"}, {212, tree}});
    Done(**admin, 209, {{202, PathField({})}, {201, "loop"}, {212, tree}});

    Received reply = Done(**admin, 210, {{202, loop}, {201, "tree"}});
    EXPECT_EQ(RegisteredOf(reply).size, 3u);
    ASSERT_EQ(Number(reply.fields[220]), 4u);
    WholeFolder whole = DownloadWhole(reply);
    std::sort(whole.offered.begin(), whole.offered.end());
    // The shortcut to the tree itself is offered but adds nothing, as that folder is already
    // entered. The one to "loop" opens a folder not yet visited, whose sole item is the tree; that
    // is offered once more, again without contents. With own.txt this makes four items and 3
    // bytes.
    EXPECT_EQ(whole.offered, (std::vector<std::string>{"loop.lnk", "loop.lnk/tree", "own.txt", "tree.lnk"}));
    EXPECT_EQ(whole.files, (std::map<std::string, std::string>{{"own.txt", "own"}}));
}

// A name the code page lacks a character of is listed with '?' in its
// place, and no path reaches the file under it: the file list leaves such
// a file out, and a folder download neither counts nor offers it, while
// the other files still come byte for byte.
TEST_F(HotlineFilesE2ETest, AFolderDownloadLeavesOutAFileItCannotRead) {
    MakeFolder(InRoot("sun"));
    MakeFolder(InRoot("sun\\tree"));
    Put("sun\\tree\\a.txt", "alpha");
    // Written through the wide-character path, because the narrow one cannot express this name.
    quortest::WriteFileBytes(quortest::WideText(InRoot("sun\\tree")) + L"\\b\u65e5.txt", "sun");
    Put("sun\\tree\\c.txt", "charlie");
    Session admin = Admin();
    const auto entries = FileEntries(Done(**admin, 200, {{202, PathField({"sun", "tree"})}}));
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.count("b?.txt"), 0u);

    Received reply = Done(**admin, 210, {{202, PathField({"sun"})}, {201, "tree"}});
    // Just alpha and charlie count, 5 and 7 bytes. Size and item count must both leave the third
    // file out, or a client that goes by them would wait for something that never comes.
    EXPECT_EQ(RegisteredOf(reply).size, 5u + 7u);
    EXPECT_EQ(Number(reply.fields[220]), 2u);
    const WholeFolder whole = DownloadWhole(reply);
    EXPECT_EQ(whole.offered.size(), 2u);
    EXPECT_EQ(whole.files, (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"c.txt", "charlie"}}));
}

// A folder with such a name is offered and entered; the files inside it
// have the '?' in their paths too, so none of them counts or goes.
TEST_F(HotlineFilesE2ETest, AFolderDownloadEntersAFolderListedWithAQuestionMarkAndGoesOn) {
    MakeFolder(InRoot("moon"));
    MakeFolder(InRoot("moon\\tree"));
    const std::wstring tree = quortest::WideText(InRoot("moon\\tree"));
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\d\u6708").c_str(), nullptr));
    quortest::WriteFileBytes(tree + L"\\d\u6708\\inner.txt", "inner");
    Put("moon\\tree\\e.txt", "echo");
    Session admin = Admin();

    Received reply = Done(**admin, 210, {{202, PathField({"moon"})}, {201, "tree"}});
    // The 4 bytes are those of "echo"; the file inside the oddly named folder adds nothing. The
    // item count is still 2, because the folder itself is offered.
    EXPECT_EQ(RegisteredOf(reply).size, 4u);
    EXPECT_EQ(Number(reply.fields[220]), 2u);
    WholeFolder whole = DownloadWhole(reply);
    std::sort(whole.offered.begin(), whole.offered.end());
    EXPECT_EQ(whole.offered, (std::vector<std::string>{"d?", "e.txt"}));
    EXPECT_EQ(whole.files, (std::map<std::string, std::string>{{"e.txt", "echo"}}));
}

// Asked for alone, such a file is found by its listed name but refused at
// the request, in each form of the download, as an invalid name (error
// 123), and the session goes on.
TEST_F(HotlineFilesE2ETest, ADownloadOfAFileListedWithAQuestionMarkIsRefused) {
    MakeFolder(InRoot("star"));
    quortest::WriteFileBytes(quortest::WideText(InRoot("star")) + L"\\s\u661f.txt", "star");
    Session admin = Admin();
    const std::string star = PathField({"star"});
    // The three forms are the plain download, the raw data fork asked for by the flag, and a
    // resume from offset 1. Each has to be refused at the request, before a reference is given
    // out.
    for (const Fields& extra : {Fields{}, Fields{{204, Word16(1)}}, Fields{{203, ResumeData({{kDataFork, 1}})}}}) {
        Fields fields{{202, star}, {201, "s?.txt"}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        const std::string refusal = Refusal(**admin, 202, fields);
        EXPECT_NE(refusal.find(": GetLastError() returned 123"), std::string::npos) << refusal;
    }
    // The answer says that the target is no folder, not that it is missing, so the listed name
    // does find the file. Together with the empty listing after it, this shows the session still
    // answering.
    EXPECT_EQ(Refusal(**admin, 210, {{202, star}, {201, "s?.txt"}}), "Target is not a folder");
    EXPECT_TRUE(FileEntries(Done(**admin, 200, {{202, star}})).empty());
}

TEST_F(HotlineFilesE2ETest, AFolderUploadBuildsTheTreeWithTheItemActions) {
    MakeFolder(InRoot("fu"));
    MakeFolder(InRoot("fu\\tree"));
    Put("fu\\tree\\keep.txt", "old");
    const std::string part = Noise(5000, 6);
    // The first 1,000 of 5,000 bytes, under the partial suffix, stand in for an upload that was
    // cut off earlier.
    Put("fu\\tree\\part.bin.ilc", part.substr(0, 1000));
    Session admin = Admin();

    FlatFile fresh;
    fresh.name = "new.txt";
    fresh.data = "new file";
    fresh.resource = "its resource";
    FlatFile rest;
    rest.name = "part.bin";
    rest.data = part.substr(1000);

    Received reply = Done(**admin, 213, {{202, PathField({"fu"})}, {201, "tree"}, {108, Word32(9000)}});
    EXPECT_EQ(reply.fields.size(), 1u);
    auto connection = Connect(Reference(reply.fields[107]), 9000);
    // In a folder upload the server speaks first. Each action word answers the header before it,
    // so reading and sending must alternate strictly, or the two sides end up waiting for each
    // other.
    EXPECT_EQ(connection->Receive16(), kNextItem) << "the start";
    connection->Send(FolderItemHeader(kFolderItemFolder, {"sub"}));
    EXPECT_EQ(connection->Receive16(), kNextItem);
    connection->Send(FolderItemHeader(kFolderItemFile, {"sub", "new.txt"}));
    EXPECT_EQ(connection->Receive16(), kSendFile);
    connection->Send(FileBlock(fresh));
    EXPECT_EQ(connection->Receive16(), kNextItem);
    // There already: not sent again.
    connection->Send(FolderItemHeader(kFolderItemFile, {"keep.txt"}));
    EXPECT_EQ(connection->Receive16(), kNextItem);
    // Partly there: resumed from where it stopped.
    connection->Send(FolderItemHeader(kFolderItemFile, {"part.bin"}));
    EXPECT_EQ(connection->Receive16(), kResumeFile);
    // The resume offsets come as a length word followed by that many bytes. The length has to be
    // read first, or the block would be parsed two bytes too early.
    EXPECT_EQ(connection->Receive16(), 74u);
    EXPECT_EQ(ParseResumeData(connection->Receive(74)), (ForkOffsets{{kDataFork, 1000}, {kResourceFork, 0}}));
    connection->Send(FileBlock(rest));
    EXPECT_EQ(connection->Receive16(), kNextItem);
    connection->Send(FolderItemHeader(kFolderItemFolder, {"sub", "inner"}));
    EXPECT_EQ(connection->Receive16(), kNextItem);
    // Folders of a path are never made on the way.
    connection->Send(FolderItemHeader(kFolderItemFile, {"nowhere", "lost.txt"}));
    EXPECT_TRUE(EndsHere(*connection));

    // The 1,000 old bytes and the 4,000 sent ones have become part.bin, and the partial name is
    // gone. The file that was already there keeps its old text, and nothing exists for the path
    // through a missing folder.
    EXPECT_EQ(WithoutSideFiles(TreeOf(InRoot("fu\\tree"))), (Tree{{"keep.txt", "old"},
                                                 {"part.bin", part},
                                                 {"sub", "<folder>"},
                                                 {"sub\\inner", "<folder>"},
                                                 {"sub\\new.txt", "new file"}}));
    // The tree comparison sees data forks only, so the resource fork of the uploaded file is
    // checked by downloading it.
    connection = Connect(RegisteredOf(Done(**admin, 202, {{202, PathField({"fu", "tree", "sub"})}, {201, "new.txt"}})).reference);
    EXPECT_EQ(ReceiveFlattenedFile(*connection).forks["MACR"], "its resource");
}

// A transfer that fails tells its user why, as a server message.
TEST_F(HotlineFilesE2ETest, ATransferFailureReachesItsUserAsAServerMessage) {
    MakeFolder(InRoot("fail"));
    MakeFolder(InRoot("fail\\tree"));
    MakeFolder(InRoot("fail\\tree\\sub"));
    Put("fail\\going.txt", "going");
    Session admin = Admin();
    const std::string fail = PathField({"fail"});
    struct Case {
        const char* what;
        std::uint16_t type;
        const char* name;
        std::string sent;
        const char* message;
    };
    // One case for each way of failing: a wrong answer during a folder download, 40 bytes of
    // upload that start with the wrong magic, and a file deleted after its reference was given
    // out.
    for (const Case& c :
         {Case{"a folder asked for as a file", 210, "tree", Word16(kSendFile),
               "Hotline peer wants a folder sent as a file, I don't really know, killing the client"},
          Case{"not a flattened file", 203, "bad.bin", "FILQ" + std::string(36, '\0'), "Wrong magic for upload file"},
          Case{"the file gone since the request", 202, "going.txt", "", "No subitems with that name found"}}) {
        SCOPED_TRACE(c.what);
        const Registered registered = RegisteredOf(Done(**admin, c.type, {{202, fail}, {201, c.name}}));
        // The delete lies between the request and the connection, which shows that the file is
        // looked up again when the transfer begins.
        if (c.type == 202) Done(**admin, 204, {{202, fail}, {201, c.name}});
        auto connection = Connect(registered.reference);
        if (c.type == 210) {
            // The folder's first header must be read before the wrong answer is sent, since the
            // answer refers to that item.
            EXPECT_EQ(ReceiveFolderItemHeader(*connection).names, (std::vector<std::string>{"sub"}));
        }
        connection->Send(c.sent);
        Received told = NextOfType(**admin, 104);
        EXPECT_EQ(told.fields[101], c.message);
        EXPECT_TRUE(EndsHere(*connection));
    }
}

TEST_F(HotlineFilesE2ETest, TheBannerDownloadsAsItsBytes) {
    Session admin = Admin();
    Received reply = Done(**admin, 212, {});
    const Registered first = RegisteredOf(reply);
    EXPECT_EQ(first.size, sizeof kBanner - 1);
    // A second request before the first is used: the references must differ, and the loop shows
    // that each of them brings the whole banner.
    const Registered second = RegisteredOf(Done(**admin, 212, {}));
    EXPECT_NE(first.reference, second.reference);
    for (const Registered& banner : {first, second}) {
        auto connection = Connect(banner.reference);
        EXPECT_EQ(connection->Receive(banner.size), std::string(kBanner, sizeof kBanner - 1));
        EXPECT_TRUE(EndsHere(*connection));
    }
}

TEST_F(HotlineFilesE2ETest, TheTransferPortRefusesBadHellosAndStrangers) {
    MakeFolder(InRoot("htxf"));
    Put("htxf\\file.txt", "the file");
    Session admin = Admin();
    const Fields request{{202, PathField({"htxf"})}, {201, "file.txt"}};
    const std::uint32_t reference = RegisteredOf(Done(**admin, 202, request)).reference;

    struct Case {
        const char* what;
        std::string hello;
        const char* from;
        const char* logged;
    };
    // Each hello is wrong in one respect: the magic, the reference, or the address it comes from.
    // The last presents a genuine reference from another loopback address, so nothing but the
    // comparison with the client's own address can refuse it.
    for (const Case& c : {Case{"bad magic", TransferHello(reference, 0, "HTXG"), "127.0.0.1", "Wrong magic"},
                          Case{"unknown reference", TransferHello(reference ^ 0x5A5A5A5Au), "127.0.0.1",
                               "No such ID found"},
                          Case{"another address", TransferHello(reference), "127.0.0.2", "Wrong IP for transfer"}}) {
        SCOPED_TRACE(c.what);
        const std::size_t logged = LogCount(c.logged);
        DataConnection stranger(dataPort_, c.from);
        ASSERT_TRUE(stranger.Connected());
        stranger.Send(c.hello);
        EXPECT_TRUE(LoggedAgain(c.logged, logged));
        EXPECT_TRUE(EndsHere(stranger));
    }
    // None of them took it from its client, which takes it once.
    auto connection = Connect(reference);
    EXPECT_EQ(ReceiveFlattenedFile(*connection).forks["DATA"], "the file");
    const std::size_t unknown = LogCount("No such ID found");
    // The same hello as the one that just worked. A reference is used up by its first valid
    // connection, so this one gets the answer for an unknown number.
    DataConnection again(dataPort_);
    again.Send(TransferHello(reference));
    EXPECT_TRUE(LoggedAgain("No such ID found", unknown));
    EXPECT_TRUE(EndsHere(again));

    // References are no sequence a stranger could guess.
    std::vector<std::uint32_t> references;
    // Four references give three differences, and the check fails only if all three are equal, as
    // with a counter of any fixed step. Unsigned subtraction wraps, so a later reference may be
    // smaller than an earlier one.
    for (int n = 0; n < 4; ++n) references.push_back(RegisteredOf(Done(**admin, 202, request)).reference);
    EXPECT_FALSE(references[1] - references[0] == references[2] - references[1] &&
                 references[2] - references[1] == references[3] - references[2])
        << ::testing::PrintToString(references);
}

// The names of the faults that reach past a folder: its parent, itself, a
// drive, a separator, a drive colon inside.
const std::vector<std::string> kEscapes{"..", ".", "C:", "a\\b", "a:b"};
// Splits the names above into two kinds. The dot names are refused as path components and new
// names; the others lose their separator or colon there, so "C:" reads as "C", and both "a\b" and
// "a:b" as "ab".
bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// Adds a check of the whole base folder, accounts included, to the shared helpers. As a suite of
// its own it runs against a separate server, so the files left by the other tests do not show up
// in its comparisons.
class HotlineFileNamesE2ETest : public HotlineFilesE2ETest {
protected:
    // Everything in the base folder but the server's own logs and counts.
    static Tree BaseTree() {
        Tree tree = TreeOf(server_->Folder().Path());
        // The running server writes these three itself, so they may differ between two snapshots
        // without any request being the cause. Erasing one that does not exist has no effect.
        for (const char* own : {"server.log", "output.log", "Statistics.xml"}) tree.erase(own);
        return tree;
    }
    // Looks for four names in three places: the drive's root, the server's folder and the folder
    // above that. They are names the tests here try to create, so a new probe name has to be added
    // to this list to be noticed.
    static void ExpectNoProbeOutside() {
        for (const char* name : {"probe", "probe.txt", "renamed", "escaped.txt"}) {
            EXPECT_FALSE(quortest::PathExists(std::string("C:\\") + name)) << name;
            EXPECT_FALSE(quortest::PathExists(server_->Folder().Join(name))) << name;
            EXPECT_FALSE(quortest::PathExists(server_->Folder().Join(std::string("..\\") + name))) << name;
        }
    }
};

// Raw item names are refused by every request, wherever they stand.
TEST_F(HotlineFileNamesE2ETest, ItemNamesThatReachPastTheirFolderAreRefusedAndChangeNothing) {
    MakeFolder(InRoot("ab"));
    // With a real file b inside a, the name "a\b" would reach something if the separator were
    // honoured. A refusal therefore cannot come merely from the target being absent.
    MakeFolder(InRoot("a"));
    Put("a\\b", "inside a");
    MakeFolder(InRoot("target"));
    quortest::WriteFileBytes(server_->Folder().Join("outside.txt"), "outside");
    Session admin = Admin();
    const Tree before = BaseTree();

    for (const std::string& name : kEscapes) {
        for (const std::string& path : {PathField({}), PathField({"ab"})}) {
            const std::string target = PathField({"target"});
            // Ten requests for each of five names in two folders make a hundred, all on one
            // session, which has to go on answering after every refusal.
            const std::vector<std::pair<std::uint16_t, Fields>> requests{
                {206, {{201, name}}},
                {207, {{201, name}, {210, "comment"}}},
                {207, {{201, name}, {211, "renamed"}}},
                {204, {{201, name}}},
                {208, {{201, name}, {212, target}}},
                {209, {{201, name}, {212, target}}},
                {202, {{201, name}}},
                {210, {{201, name}}},
                {203, {{201, name}}},
                {213, {{201, name}}},
            };
            for (const auto& request : requests) {
                Fields fields = request.second;
                fields.push_back({202, path});
                SCOPED_TRACE(::testing::Message() << request.first << " of " << name << " in " << path.size());
                // Only the error code is compared, because the texts differ from one request to
                // another.
                EXPECT_EQ(Ask(**admin, request.first, fields).error, 1u);
            }
        }
    }
    EXPECT_EQ(BaseTree(), before);
    ExpectNoProbeOutside();
}

// Path components and new names read as file names; "." and ".." never pass.
TEST_F(HotlineFileNamesE2ETest, PathComponentsAndNewNamesStayInsideTheRoot) {
    MakeFolder(InRoot("ab"));
    Put("ab\\in-ab.txt", "ab");
    MakeFolder(InRoot("C"));
    Put("C\\in-c.txt", "c");
    MakeFolder(InRoot("made-here"));
    MakeFolder(InRoot("renames"));
    Put("victim.txt", "victim");
    // The same folder name exists inside the root and beside it, and outside.txt lies beside the
    // root too. If a dot component were followed upwards, these requests would find real targets.
    MakeFolder(InRoot("Outside"));
    quortest::WriteFileBytes(server_->Folder().Join("outside.txt"), "outside");
    MakeFolder(server_->Folder().Join("Outside"));
    quortest::WriteFileBytes(server_->Folder().Join("Outside\\deep.txt"), "deep");
    Session admin = Admin();
    Tree before = BaseTree();

    for (const std::string& name : kEscapes) {
        SCOPED_TRACE(name);
        // The name stands alone, below an existing folder, and in front of "Files". In the last
        // form, ".." would climb out and come straight back into the root, which must be refused
        // as well.
        for (const std::vector<std::string>& components :
             {std::vector<std::string>{name}, {"ab", name}, {name, "Files"}}) {
            const std::string path = PathField(components);
            const bool refused = IsDotName(name);
            SCOPED_TRACE(components.size());
            Received list = Ask(**admin, 200, {{202, path}});
            if (refused) {
                EXPECT_EQ(list.fields[100], "No subitems with that name found");
                for (const auto& request : std::vector<std::pair<std::uint16_t, Fields>>{
                         {202, {{201, "outside.txt"}}},
                         {206, {{201, "outside.txt"}}},
                         {204, {{201, "outside.txt"}}},
                         {210, {{201, "Outside"}}},
                         {205, {{201, "probe"}}},
                         {203, {{201, "probe.txt"}}}}) {
                    Fields fields = request.second;
                    fields.push_back({202, path});
                    EXPECT_EQ(Refusal(**admin, request.first, fields), "No subitems with that name found")
                        << request.first;
                }
                // A folder upload's place is looked up when its connection comes.
                Received folderUpload = Done(**admin, 213, {{202, path}, {201, "probe"}});
                auto connection = Connect(Reference(folderUpload.fields[107]));
                EXPECT_TRUE(EndsHere(*connection)) << "no start";
                for (std::uint16_t type : {208, 209})
                    EXPECT_EQ(Refusal(**admin, type, {{201, "victim.txt"}, {212, path}}), "No subitems with that name found")
                        << type;
            } else if (components.size() == 1) {
                // "C:" reads "C", a folder of the root, never the drive.
                const std::string inside = name == "C:" ? "in-c.txt" : "in-ab.txt";
                EXPECT_EQ(FileEntries(list).count(inside), 1u);
                // Both "a\b" and "a:b" lead to the same folder, so the second one asks for a probe
                // that is already there; that counts as success.
                Done(**admin, 205, {{202, path}, {201, "probe"}});
                EXPECT_TRUE(quortest::PathExists(InRoot(name == "C:" ? "C\\probe\\" : "ab\\probe\\")));
            } else {
                // Once cleaned, these components name folders that do not exist, such as ab\C or
                // C\Files, so any error will do.
                EXPECT_NE(list.error, 0u);
            }
        }
        // As a new folder's name.
        const std::string madeHere = PathField({"made-here"});
        if (IsDotName(name)) {
            EXPECT_EQ(Refusal(**admin, 205, {{202, madeHere}, {201, name}}), "Couldn't create folder: " + name);
        } else {
            Done(**admin, 205, {{202, madeHere}, {201, name}});
            EXPECT_TRUE(quortest::PathExists(InRoot(name == "C:" ? "made-here\\C\\" : "made-here\\ab\\")));
        }
        // As a new name: renamed within its folder, or refused.
        const std::string renames = PathField({"renames"});
        // Written anew in every round, because the round before may have renamed the file and
        // deleted it under its new name.
        Put("renames\\v.txt", "v");
        if (IsDotName(name)) {
            EXPECT_EQ(Ask(**admin, 207, {{202, renames}, {201, "v.txt"}, {211, name}}).error, 1u);
            EXPECT_EQ(TreeOf(InRoot("renames")), (Tree{{"v.txt", "v"}}));
        } else {
            Done(**admin, 207, {{202, renames}, {201, "v.txt"}, {211, name}});
            const std::string renamed = name == "C:" ? "C" : "ab";
            EXPECT_EQ(quortest::ReadFileBytes(InRoot("renames\\" + renamed)), "v");
            // Frees the name again: "a\b" and "a:b" both turn into "ab", and the later rename must
            // find it unused.
            Done(**admin, 204, {{202, renames}, {201, renamed}});
        }
    }

    Tree after = BaseTree();
    for (Tree* tree : {&before, &after})
        for (auto entry = tree->begin(); entry != tree->end();) {
            const std::string& path = entry->first;
            // Searching backwards from position 0 tests for a prefix. The trailing backslash
            // limits the exception to the contents of the four folders where changes are expected;
            // the folders themselves stay in the comparison.
            const bool changes = path.rfind("Files\\C\\", 0) == 0 || path.rfind("Files\\ab\\", 0) == 0 ||
                                 path.rfind("Files\\made-here\\", 0) == 0 || path.rfind("Files\\renames\\", 0) == 0;
            entry = changes ? tree->erase(entry) : std::next(entry);
        }
    EXPECT_EQ(after, before);
    ExpectNoProbeOutside();
}

// Folder upload headers: each refused name ends the transfer, nothing made.
TEST_F(HotlineFileNamesE2ETest, FolderUploadItemNamesThatReachPastTheirFolderEndTheTransfer) {
    MakeFolder(InRoot("fup"));
    MakeFolder(InRoot("fup\\tree"));
    // Gives "a\b" an existing folder to pass through, so its refusal cannot be explained by a
    // missing parent.
    MakeFolder(InRoot("fup\\tree\\a"));
    Session admin = Admin();
    const Tree before = BaseTree();

    // Five names, each alone and in front of another component, sent once as a file and once as a
    // folder: twenty transfers. Each one registers anew, because a refused header ends its
    // connection and the reference is spent.
    for (const std::string& name : kEscapes)
        for (const std::vector<std::string>& names : {std::vector<std::string>{name}, {name, "escaped.txt"}}) {
            SCOPED_TRACE(::testing::Message() << name << " of " << names.size());
            Received reply = Done(**admin, 213, {{202, PathField({"fup"})}, {201, "tree"}});
            auto connection = Connect(Reference(reply.fields[107]));
            ASSERT_EQ(connection->Receive16(), kNextItem);
            connection->Send(FolderItemHeader(kFolderItemFile, names));
            // Refused before any action word.
            EXPECT_TRUE(EndsHere(*connection));
            auto folderReply = Done(**admin, 213, {{202, PathField({"fup"})}, {201, "tree"}});
            connection = Connect(Reference(folderReply.fields[107]));
            ASSERT_EQ(connection->Receive16(), kNextItem);
            connection->Send(FolderItemHeader(kFolderItemFolder, names));
            EXPECT_TRUE(EndsHere(*connection));
        }
    EXPECT_EQ(BaseTree(), before);
    ExpectNoProbeOutside();
}

}  // namespace
