// Test trees written straight to the file system, side files through the
// AppleDouble reader (so they hold what the server itself writes), links
// through the platform's CreateShellLink.

#include "tests/ns/support/FixtureTree.h"

#include <windows.h>
#include <objbase.h>

#include <stdexcept>

#include "kernel/platform/FileServices.h"
#include "ns/appledouble/AppleDoubleReader.h"
#include "tests/support/MemoryStream.h"

namespace quortest {
namespace {

// Makes one level only, so the parent must exist. An existing folder is accepted, which lets
// callers repeat shared parents; other failures throw.
void MakeFolder(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        throw std::runtime_error("fixture: can't create folder " + path);
}

// Every folder on the way, from the first missing one down.
void MakeFolders(const std::string& root, const std::string& relative) {
    // For "Docs\Notes" the first pass ends at 4 and makes Docs, the second ends at 10 and makes
    // Docs\Notes, and from becomes 11, which stops the loop. Empty components are skipped, so ""
    // makes nothing. The root itself must already exist.
    std::string::size_type from = 0;
    while (from <= relative.size()) {
        std::string::size_type end = relative.find('\\', from);
        if (end == std::string::npos) end = relative.size();
        if (end > from) MakeFolder(root + "\\" + relative.substr(0, end));
        from = end + 1;
    }
}

// "Docs\report.txt" gives "Docs". A bare name gives "", which MakeFolders takes as nothing to
// make.
std::string FolderPart(const std::string& relative) {
    const std::string::size_type last = relative.rfind('\\');
    return last == std::string::npos ? std::string() : relative.substr(0, last);
}

std::string NamePart(const std::string& relative) {
    const std::string::size_type last = relative.rfind('\\');
    return last == std::string::npos ? relative : relative.substr(last + 1);
}

std::string SideFileBytes(const SideFileContent& content) {
    Held<CMemoryStream> stream(new CMemoryStream());
    {
        // The inner scope releases the reader before the bytes are taken, because the reader
        // writes back to the stream when its last reference goes. Reading stream->data any earlier
        // could miss that.
        Held<UNS::CAppleDoubleReader> reader(new UNS::CAppleDoubleReader(stream.get(), false));
        reader->SetType(content.type);
        reader->SetCreator(content.creator);
        // An empty comment or resource fork gets no entry at all, which differs from an entry of
        // length zero.
        if (!content.comment.empty())
            reader->SetEntry(UNS::CAppleDoubleReader::kComment, content.comment);
        if (!content.resourceFork.empty())
            reader->SetEntry(UNS::CAppleDoubleReader::kResourceFork, content.resourceFork);
    }
    return stream->data;
}

}  // namespace

// Root and outside are siblings in the scratch folder, so nothing placed in outside_ can fall
// under the root.
FixtureTree::FixtureTree() : scratch_(std::make_unique<TempFolder>()) {
    CoInitialize(nullptr);
    root_ = scratch_->Join("root");
    outside_ = scratch_->Join("outside");
    MakeFolder(root_);
    MakeFolder(outside_);
}

// The initialiser of outside_ uses scratch_, which works because scratch_ is declared first in the
// class; keep that order. The root is not created here.
FixtureTree::FixtureTree(const std::string& root)
    : scratch_(std::make_unique<TempFolder>()), root_(root), outside_(scratch_->Path()) {
    CoInitialize(nullptr);
}

FixtureTree::~FixtureTree() = default;

std::string FixtureTree::Path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "\\" + relative;
}

std::string FixtureTree::AddFolder(const std::string& relative) {
    MakeFolders(root_, relative);
    return Path(relative);
}

std::string FixtureTree::AddFile(const std::string& relative, const std::string& bytes) {
    MakeFolders(root_, FolderPart(relative));
    WriteFileBytes(Path(relative), bytes);
    return Path(relative);
}

// For "Docs\report.txt" the side file is Docs\.AppleDouble\report.txt under the root; for
// "Readme.txt", with no folder part, it is .AppleDouble\Readme.txt.
std::string FixtureTree::AddSideFile(const std::string& relative, const SideFileContent& content) {
    const std::string folder = FolderPart(relative);
    const std::string sideFolder = folder.empty() ? std::string(".AppleDouble")
                                                  : folder + "\\.AppleDouble";
    MakeFolders(root_, sideFolder);
    // The hidden attribute goes on the .AppleDouble folder, not on the side file in it. Later
    // calls for the same folder just set it again.
    SetFileAttributesA(Path(sideFolder).c_str(), FILE_ATTRIBUTE_HIDDEN);
    const std::string path = Path(sideFolder + "\\" + NamePart(relative));
    WriteFileBytes(path, SideFileBytes(content));
    return path;
}

std::string FixtureTree::AddSideFile(const std::string& relative, std::uint32_t type,
                                     std::uint32_t creator, const std::string& comment,
                                     const std::string& resourceFork) {
    return AddSideFile(relative, SideFileContent{type, creator, comment, resourceFork});
}

std::string FixtureTree::AddLink(const std::string& linkRelative, const std::string& target) {
    MakeFolders(root_, FolderPart(linkRelative));
    UKernel::CreateShellLink(target, Path(linkRelative));
    return Path(linkRelative);
}

// The target has to exist while the link is written, so it is made outside the root and deleted
// afterwards. For "Gone.lnk" it is "Gone.lnk target.txt". A failed delete throws, since the link
// would otherwise still resolve.
std::string FixtureTree::AddBrokenLink(const std::string& linkRelative) {
    const std::string target = outside_ + "\\" + NamePart(linkRelative) + " target.txt";
    WriteFileBytes(target, "soon gone");
    AddLink(linkRelative, target);
    if (!DeleteFileA(target.c_str())) throw std::runtime_error("fixture: can't delete " + target);
    return Path(linkRelative);
}

// The order matters where one entry uses another's path: a link is made after its target, so
// Readme.txt comes before Readme.txt.lnk, and that before Chain.lnk.
StandardTreePaths StandardTree(FixtureTree& tree) {
    StandardTreePaths paths;
    paths.root = tree.Root();
    paths.docs = tree.AddFolder("Docs");
    paths.notes = tree.AddFolder("Docs\\Notes");
    paths.deepFile = tree.AddFile("Docs\\Notes\\deep.txt", "deep");
    paths.readme = tree.AddFile("Readme.txt", kReadmeBytes);
    paths.report = tree.AddFile("Docs\\report.txt", "figures");
    tree.AddSideFile("Docs\\report.txt", kReportSide);
    // Four signature bytes and 18 zeros make the 22-byte end record that alone forms a valid,
    // empty ZIP archive.
    paths.archive = tree.AddFile("Archive.zip", "PK\x05\x06" + std::string(18, '\0'));
    // A folder with an archive's extension, so code that judges by name alone gives a different
    // answer from code that checks the kind.
    paths.zipFolder = tree.AddFolder("Bundle.zip");
    tree.AddFile("Bundle.zip\\inner.txt", "inner");
    paths.fileLink = tree.AddLink("Readme.txt.lnk", paths.readme);
    paths.folderLink = tree.AddLink("Docs.lnk", paths.docs);
    paths.brokenLink = tree.AddBrokenLink("Gone.lnk");
    // Points at the link file itself and not at Readme.txt, so reaching the text takes two steps.
    paths.linkToLink = tree.AddLink("Chain.lnk", paths.fileLink);
    paths.outsideFolder = tree.Outside() + "\\Shared elsewhere";
    // AddFolder and AddFile work only below the root, so this folder and its file are made
    // directly.
    CreateDirectoryA(paths.outsideFolder.c_str(), nullptr);
    WriteFileBytes(paths.outsideFolder + "\\outside.txt", "outside");
    paths.outsideLink = tree.AddLink("Outside.lnk", paths.outsideFolder);
    paths.hidden = tree.AddFile(".hidden", "hidden");
    paths.profile = tree.AddFile(".profile", "profile");
    paths.dropBox = tree.AddFolder("Drop Box");
    paths.dropBoxDone = tree.AddFile("Drop Box\\done.txt", "done");
    paths.dropBoxPartial = tree.AddFile("Drop Box\\coming.txt.ilc", "coming");
    paths.uploads = tree.AddFolder("Uploads");
    return paths;
}

}  // namespace quortest
