/*
 * Checks what a Win32 file item reads and writes: the data, and the resource fork, type, creator
 * and comment, which live in a side file under .AppleDouble next to the file. Tests put files on
 * disk, act through a file item, then look at the disk or at a newly made item to see what was
 * really stored. Delete, rename, move, copy and links are checked for what becomes of the side
 * file. A second fixture puts a stub in place of the shell folder, to reach the way of getting
 * data through a shell stream when no file handle can be opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#undef CreateFile

#include <functional>
#include <stdexcept>
#include <string>

#include "kernel/stream/Stream.h"
#include "ns/OpenMode.h"
#include "ns/appledouble/AppleDoubleReader.h"
#include "ns/win32/FileWin32.h"
#include "ns/win32/HandleStreamWin32.h"
#include "tests/ns/support/FixtureTree.h"
#include "tests/ns/support/ItemTestSupport.h"
#include "tests/ns/support/ShellFolderStub.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::StartsWith;
using namespace quortest;
using FilePtr = CSharedPtr<UNS::CFile>;
using StreamPtr = CSharedPtr<UNS::CStream>;

constexpr std::uint8_t kRead = UNS::kOpenIn | UNS::kOpenBinary;
// Writing without the append flag empties a fork on opening, even if nothing is written
// afterwards; kAppend keeps what is there.
constexpr std::uint8_t kWrite = UNS::kOpenOut | UNS::kOpenBinary;
constexpr std::uint8_t kAppend = UNS::kOpenApp | UNS::kOpenOut | UNS::kOpenBinary;
constexpr std::uint8_t kUpdate = UNS::kOpenIn | UNS::kOpenOut | UNS::kOpenBinary;

// The answer for type and creator when there is no side file, or when its finder info is too
// short.
const std::uint32_t kUnknown = FourCharCode("????");

// Seeks to the start first, because the stream may stand anywhere: shell streams of one item share
// a position. Read reports through count how much it got, and the result is cut to that.
std::string ReadAll(UNS::CStream& stream) {
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    std::uint64_t count = bytes.size();
    stream.Seek(0, 0);
    stream.Read(count, bytes.data());
    bytes.resize(static_cast<size_t>(count));
    return bytes;
}

// Writes where the stream stands, without a seek, so that the tests see the position each open
// mode leaves: the end for append, the start after a cut.
void WriteAll(UNS::CStream& stream, const std::string& bytes) {
    std::uint64_t count = bytes.size();
    stream.Write(count, bytes.data());
}

class FileWin32Test : public RecordingLogTest {
protected:
    FixtureTree tree;
    CSharedPtr<UNS::CPermissions> permissions = MakePermissions();
    FolderPtr Root() { return FolderAt(tree.Root(), permissions.Get()); }
    // Splits at the last backslash: for move\Dest\a.txt the folder move\Dest is opened as a root
    // of its own and asked for a.txt. A name without a backslash is looked up in the tree's root.
    // Each call makes a new item.
    FilePtr File(const std::string& relative) {
        const std::string::size_type last = relative.rfind('\\');
        if (last == std::string::npos) return ChildFile(*Root(), relative);
        return ChildFile(*FolderAt(tree.Path(relative.substr(0, last)), permissions.Get()),
                         relative.substr(last + 1));
    }
    // A side file has the name of its file: a.txt in folder move has move\.AppleDouble\a.txt, and
    // with an empty folder name it is .AppleDouble\a.txt in the root.
    std::string Side(const std::string& folder, const std::string& name) {
        return tree.Path(folder.empty() ? ".AppleDouble\\" + name
                                        : folder + "\\.AppleDouble\\" + name);
    }
};

TEST_F(FileWin32Test, WithoutSideFileTheFixedAnswers) {
    tree.AddFile("plain.txt", std::string(10, 'x'));
    FilePtr file = File("plain.txt");
    EXPECT_EQ(file->GetType(), kUnknown);
    EXPECT_EQ(file->GetCreator(), kUnknown);
    EXPECT_EQ(file->GetComments(), "");
    EXPECT_EQ(file->GetResourceForkSize(), 0u);
    EXPECT_EQ(file->GetSize(), 10u);
    EXPECT_EQ(file->GetMimeType(), "application/octet-stream");
    // The getters above answer with defaults, but a fork can't be opened for reading when there is
    // none; the message is that of the failed lookup of the side file.
    EXPECT_EQ(ThrownMessage([&] { file->OpenResourceFork(kRead); }),
              "No subitems with that name found");
    EXPECT_EQ(TextOf<UNS::CItem::not_supported>([&] { file->SetMimeType("text/plain"); }),
              "Can't set mime type on item plain.txt");
}

TEST_F(FileWin32Test, MetadataFromTheSideFile) {
    tree.AddFile("a.txt", std::string(100, 'd'));
    tree.AddSideFile("a.txt", FourCharCode("TEXT"), FourCharCode("ttxt"), "A comment",
                     std::string(50, 'r'));
    FilePtr file = File("a.txt");
    EXPECT_EQ(file->GetType(), FourCharCode("TEXT"));
    EXPECT_EQ(file->GetCreator(), FourCharCode("ttxt"));
    EXPECT_EQ(file->GetComments(), "A comment");
    EXPECT_EQ(file->GetResourceForkSize(), 50u);
    // The size counts both forks: 100 bytes of data and 50 of resource fork.
    EXPECT_EQ(file->GetSize(), 150u);
    EXPECT_EQ(ReadAll(*StreamPtr(file->OpenResourceFork(kRead))), std::string(50, 'r'));

    // Finder info too short for a type and creator.
    {
        // The block ends the reader's life before new file items read the side file again.
        CSharedPtr<UNS::CAppleDoubleReader> reader(
            UNS::Win32::GetAppleDoubleReader(permissions.Get(), tree.Path("a.txt"), true));
        // Six bytes, where a type and a creator of four each need eight. The type isn't taken from
        // such an entry even though its own four bytes are there; the comment, an entry of its
        // own, is still read.
        reader->SetEntry(UNS::CAppleDoubleReader::kFinderInfo, "TEXTtt");
    }
    EXPECT_EQ(File("a.txt")->GetType(), kUnknown);
    EXPECT_EQ(File("a.txt")->GetComments(), "A comment");
}

TEST_F(FileWin32Test, MetadataWritesMakeTheSideFileOnlyWhenAllowed) {
    tree.AddFile("a.txt", "data");
    {
        // Holds until the end of the block; the file below it is made with the option restored.
        ScopedOption off(kCreateSideFilesOption, "off");
        FilePtr file = File("a.txt");
        // With no side file and none allowed, the three setters drop their value without an error.
        file->SetComments("lost");
        file->SetType(FourCharCode("TEXT"));
        file->SetCreator(FourCharCode("ttxt"));
        EXPECT_EQ(file->GetComments(), "");
        EXPECT_EQ(file->GetType(), kUnknown);
        EXPECT_FALSE(PathExists(tree.Path(".AppleDouble")));
        // Opening the fork has to give back a stream, so unlike the setters it can't pass over the
        // missing side file and throws.
        EXPECT_THROW(file->OpenResourceFork(kWrite), std::runtime_error);
    }
    FilePtr file = File("a.txt");
    file->SetComments("kept");
    file->SetType(FourCharCode("TEXT"));
    file->SetCreator(FourCharCode("ttxt"));
    EXPECT_EQ(file->GetComments(), "kept");
    EXPECT_EQ(file->GetType(), FourCharCode("TEXT"));
    EXPECT_EQ(file->GetCreator(), FourCharCode("ttxt"));
    EXPECT_TRUE(PathExists(Side("", "a.txt")));
    // Metadata goes to the side file alone; the data stays as it was.
    EXPECT_EQ(ReadFileBytes(tree.Path("a.txt")), "data");
}

TEST_F(FileWin32Test, ResourceForkModes) {
    tree.AddFile("a.txt", "data");
    tree.AddSideFile("a.txt", kUnknown, kUnknown, "", "old fork");
    FilePtr file = File("a.txt");

    // Appending counts as writing, so reading with append is refused like kUpdate. The cast gives
    // both elements one type, which the braced list needs.
    for (std::uint8_t mode : {kUpdate, std::uint8_t(UNS::kOpenIn | UNS::kOpenApp)}) {
        EXPECT_EQ(TextOf<std::logic_error>([&] { file->OpenResourceFork(mode); }),
                  "Can't get a stream to a resource fork readable and writable at once on Win32");
    }
    // The stream is a temporary, released at the end of the statement and so before the fork is
    // opened again.
    WriteAll(*StreamPtr(file->OpenResourceFork(kAppend)), " and more");
    EXPECT_EQ(ReadAll(*StreamPtr(file->OpenResourceFork(kRead))), "old fork and more");
    WriteAll(*StreamPtr(file->OpenResourceFork(kWrite)), "new");
    EXPECT_EQ(ReadAll(*StreamPtr(file->OpenResourceFork(kRead))), "new");
    // Nothing is written here: opening alone must cut the fork to nothing. Only the four bytes of
    // data remain in the size.
    StreamPtr(file->OpenResourceFork(kWrite));
    EXPECT_EQ(file->GetResourceForkSize(), 0u);
    EXPECT_EQ(file->GetSize(), 4u);

    // A fork written to a file without side file makes one.
    tree.AddFile("b.txt", "b");
    WriteAll(*StreamPtr(File("b.txt")->OpenResourceFork(kAppend)), "fork");
    EXPECT_EQ(File("b.txt")->GetResourceForkSize(), 4u);
}

TEST_F(FileWin32Test, DataFork) {
    tree.AddFile("a.txt", "0123456789");
    FilePtr file = File("a.txt");
    EXPECT_EQ(file->GetDataForkSize(), 10u);
    EXPECT_EQ(ReadAll(*StreamPtr(file->OpenDataFork(kRead))), "0123456789");
    WriteAll(*StreamPtr(file->OpenDataFork(kAppend)), "ab");
    EXPECT_EQ(ReadFileBytes(tree.Path("a.txt")), "0123456789ab");

    // With the file held open for writing no handle reaches it, and Wine's
    // shell has no stream of its own to offer.
    StreamPtr writer(UNS::Win32::CHandleStreamWin32::Open(tree.Path("a.txt"), kWrite));
    // The writer is still open, so the handle for reading is refused and the shell is asked
    // instead. Its answer is E_NOTIMPL, and that is the error that comes out.
    EXPECT_EQ(ThrownMessage([&] { StreamPtr(file->OpenDataFork(kRead)); }),
              "Coulnd't bind to stream [-2147467263, 0x80004001]");
}

TEST_F(FileWin32Test, TimesActOnTheEntry) {
    tree.AddFile("a.txt", "a");
    tree.AddLink("a.lnk", tree.Path("a.txt"));
    FilePtr linked = File("a.lnk");
    const UNS::ItemTime when = 1000000000;
    // Sets the time of a.lnk itself. The target is compared below, and would show the same time if
    // the link had been followed.
    linked->SetModificationTime(when);
    EXPECT_EQ(linked->GetModificationTime(), when);
    EXPECT_NE(File("a.txt")->GetModificationTime(), when);
    File("a.txt")->SetAccessTime(when + 5);
    EXPECT_EQ(File("a.txt")->GetAccessTime(), when + 5);
}

// Each operation on a file with a side file, and where data and metadata
// are afterwards; each case in a folder of its own.
TEST_F(FileWin32Test, MetadataTravelsWithTheFile) {
    const SideFileContent side{FourCharCode("TEXT"), FourCharCode("ttxt"), "travels", "fork"};
    using Operation = std::function<void(UNS::CFile&, UNS::CFolder& dest)>;
    // One operation with its outcome: dataAt is relative to the case's folder, and sourceKept
    // holds for the file and its side file alike.
    struct Case {
        std::string folder;
        Operation operation;
        std::string dataAt;  // the file afterwards, "" when gone
        bool sourceKept;
    };
    const Case cases[] = {
        {"delete", [](UNS::CFile& f, UNS::CFolder&) { f.Delete(); }, "", false},
        {"rename", [](UNS::CFile& f, UNS::CFolder&) { f.Rename("b.txt"); }, "b.txt", false},
        {"move", [](UNS::CFile& f, UNS::CFolder& d) { f.Move(&d); }, "Dest\\a.txt", false},
        {"copy", [](UNS::CFile& f, UNS::CFolder& d) { f.Copy(&d); }, "Dest\\a.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        tree.AddFile(c.folder + "\\a.txt", "data");
        tree.AddSideFile(c.folder + "\\a.txt", side);
        tree.AddFolder(c.folder + "\\Dest");
        c.operation(*File(c.folder + "\\a.txt"), *FolderAt(tree.Path(c.folder + "\\Dest"),
                                                            permissions.Get()));
        EXPECT_EQ(PathExists(tree.Path(c.folder + "\\a.txt")), c.sourceKept);
        // The side file must share the fate of its file: gone from the old place after delete,
        // rename and move, still there after copy.
        EXPECT_EQ(PathExists(Side(c.folder, "a.txt")), c.sourceKept);
        if (c.dataAt.empty()) continue;
        const std::string moved = c.folder + "\\" + c.dataAt;
        EXPECT_EQ(ReadFileBytes(tree.Path(moved)), "data");
        // A new item at the new place, so the metadata can only come from the side file there: for
        // the move case, move\Dest\.AppleDouble\a.txt.
        FilePtr file = File(moved);
        EXPECT_EQ(file->GetComments(), "travels");
        EXPECT_EQ(file->GetType(), FourCharCode("TEXT"));
        EXPECT_EQ(ReadAll(*StreamPtr(file->OpenResourceFork(kRead))), "fork");
    }
}

TEST_F(FileWin32Test, RenameRefusesNamesThatLeaveOrBecomeLinks) {
    tree.AddFile("a.txt", "a");
    // The first name leads out of the folder and the second would turn the file into a link. The
    // star is a wildcard, and Windows drops a dot at the end, so b. would become b.
    for (const char* name : {"..\\b.txt", "b.lnk", "*", "b."}) {
        EXPECT_EQ(ThrownMessage([&] { File("a.txt")->Rename(name); }),
                  std::string("Access denied to item: ") + name);
    }
    EXPECT_TRUE(PathExists(tree.Path("a.txt")));
}

// The move itself still succeeds. Since no side folder may be made in Dest, the side file stays at
// the old place and is not deleted.
TEST_F(FileWin32Test, MoveWithoutSideFoldersAllowedLeavesTheSideFile) {
    tree.AddFile("a.txt", "data");
    tree.AddSideFile("a.txt", kReportSide);
    tree.AddFolder("Dest");
    ScopedOption off(kCreateSideFilesOption, "0");
    File("a.txt")->Move(ChildFolder(*Root(), "Dest").Get());
    EXPECT_EQ(ReadFileBytes(tree.Path("Dest\\a.txt")), "data");
    EXPECT_TRUE(PathExists(Side("", "a.txt")));
    EXPECT_FALSE(PathExists(tree.Path("Dest\\.AppleDouble")));
}

TEST_F(FileWin32Test, LinksToFiles) {
    tree.AddFile("a.txt", "data");
    tree.AddSideFile("a.txt", kReportSide);
    tree.AddFolder("Share");
    File("a.txt")->Link(ChildFolder(*Root(), "Share").Get());
    // Link names the new entry after the file plus .lnk.
    FilePtr linked = File("Share\\a.txt.lnk");
    EXPECT_EQ(linked->GetFSPath(), tree.Path("a.txt"));
    EXPECT_EQ(ReadAll(*StreamPtr(linked->OpenDataFork(kRead))), "data");
    // Metadata is looked up next to the target, not next to the link; Share has no side folder.
    EXPECT_EQ(linked->GetComments(), kReportSide.comment);
    // The name a.txt.lnk is already taken in Share, and an existing link is not replaced.
    EXPECT_THROW(File("a.txt")->Link(ChildFolder(*Root(), "Share").Get()), std::runtime_error);

    // Deleting through the link removes the link alone.
    linked->Delete();
    EXPECT_FALSE(PathExists(tree.Path("Share\\a.txt.lnk")));
    EXPECT_EQ(File("a.txt")->GetComments(), kReportSide.comment);
}

// A shell folder whose BindToStorage hands out one memory stream: the
// second way to a file's data, which Wine's shell does not offer.
class CStorageFolder : public CShellFolderStub {
public:
    // With a null handle the stream allocates its own memory, and TRUE frees that memory at the
    // last release.
    CStorageFolder() { CreateStreamOnHGlobal(nullptr, TRUE, &stream); }
    ~CStorageFolder() override { stream->Release(); }

    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID id,
                                            void** object) override {
        // Counts requests before looking at the interface, so refused ones count too.
        ++binds;
        if (id != IID_IStream) return E_NOINTERFACE;
        // The caller gets a reference of its own; the one from the constructor stays until the
        // destructor. Each bind hands out the same stream, with the same position.
        stream->AddRef();
        *object = stream;
        return S_OK;
    }

    IStream* stream = nullptr;
    int binds = 0;
};

// A file of folder whose path no handle reaches: its data is the shell's.
class ShellStreamTest : public FileWin32Test {
protected:
    FilePtr ShellOnlyFile() {
        // The stub doesn't look at the id it is given, so any well-formed id list will do. Being
        // static, it stays valid after the return.
        static const unsigned char entry[] = {4, 0, 'a', 'b', 0, 0};
        // The directory doesn't exist, so opening a handle on this path must fail.
        const std::string path = tree.Path("no such folder\\a.txt");
        return FilePtr(new UNS::Win32::CFileWin32(permissions.Get(), &folder, "\\", "a.txt",
                                                  reinterpret_cast<const _ITEMIDLIST*>(entry),
                                                  path, path));
    }
    // A member, and so alive longer than the items and streams a test body holds; they refer to it
    // by address.
    CStorageFolder folder;
};

TEST_F(ShellStreamTest, BoundOnceAndKeepsTheOpenMode) {
    {
        // The block releases the file and its streams before the folder's references are counted.
        FilePtr file = ShellOnlyFile();
        WriteAll(*StreamPtr(file->OpenDataFork(kWrite)), "shell data");
        StreamPtr reading(file->OpenDataFork(kRead));
        EXPECT_EQ(ReadAll(*reading), "shell data");
        // Two opens but one bind: the file keeps the stream it got first.
        EXPECT_EQ(folder.binds, 1);
        // The stream beneath can be written, as the first open showed, so the refusal comes from
        // the mode kept for this opening.
        EXPECT_THROW(WriteAll(*reading, "x"), std::runtime_error);
    }
    // Back to the one reference of the folder itself, so the file gave back what it took.
    EXPECT_EQ(folder.references, 1u);
}

// The shell's streams of one item share one position: appending goes to the
// end wherever another stream left it, and a cut starts the data anew.
TEST_F(ShellStreamTest, TakesTheCutAndTheEndOfTheMode) {
    FilePtr file = ShellOnlyFile();
    WriteAll(*StreamPtr(file->OpenDataFork(kWrite)), "shell data");
    StreamPtr reading(file->OpenDataFork(kRead));
    // Moves the shared position to 5. An append that didn't seek to the end would then give
    // "shell!data".
    reading->Seek(0, 5);

    WriteAll(*StreamPtr(file->OpenDataFork(kAppend)), "!");
    EXPECT_EQ(ReadAll(*reading), "shell data!");
    reading->Seek(0, 5);
    StreamPtr cut(file->OpenDataFork(UNS::kOpenOut | UNS::kOpenTrunc));
    // Asks for the position without moving it. It was 5 just before, so 0 shows that the cut also
    // went back to the start.
    EXPECT_EQ(cut->Seek(1, 0), 0u);
    WriteAll(*cut, "new");
    // Without the cut the old tail would remain, as "newll data!".
    EXPECT_EQ(ReadAll(*reading), "new");

    // A cut without write access fails, as the handle stream's does.
    EXPECT_EQ(ThrownMessage([&] { StreamPtr(file->OpenDataFork(UNS::kOpenIn | UNS::kOpenTrunc)); }),
              "Couldn't set file length [-2147287035, 0x80030005]");
    // The refused cut must leave the data whole.
    EXPECT_EQ(ReadAll(*reading), "new");
}

}  // namespace
