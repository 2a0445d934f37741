#pragma once

// Shared file trees for the tests of the namespace and of what stands on it
// (transfers, Hotline, commands): folders, files, files with AppleDouble
// side files, shell links, and the standard tree that holds one of every
// kind the namespace treats in its own way. Paths given to the builder are
// relative to the tree's root, with "\" between components.

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace quortest {

// Four-character codes as the side files store them: 'TEXT' is 0x54455854.
constexpr std::uint32_t FourCharCode(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

// The Mac metadata of one side file.
struct SideFileContent {
    std::uint32_t type = FourCharCode("????");
    std::uint32_t creator = FourCharCode("????");
    std::string comment;
    std::string resourceFork;
};

// Builds under a root folder; every Add returns the native path it made.
// COM is initialised on the building thread (shell links need it, and so
// do the items the tests then make on that thread).
class FixtureTree {
public:
    // A new root "root" in a temporary folder removed with the tree; targets
    // outside the root go beside it.
    FixtureTree();
    // An existing folder the caller owns; targets outside the root go to a
    // temporary folder of the tree's own.
    explicit FixtureTree(const std::string& root);
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::string& Root() const { return root_; }
    // Root() + "\" + relative; the root itself for "".
    std::string Path(const std::string& relative) const;
    // A folder outside the root, for links that lead out of the tree.
    const std::string& Outside() const { return outside_; }

    // The folder and any missing folders above it.
    std::string AddFolder(const std::string& relative);
    // A file with exactly these bytes (folders above it made as needed).
    std::string AddFile(const std::string& relative, const std::string& bytes = {});
    // The side file of the file or folder entry at relative (whose folder
    // must exist): ".AppleDouble\<name>" beside it, hidden, written by the
    // AppleDouble reader. A folder's own side file is AddSideFile(folder
    // + "\.self", ...).
    std::string AddSideFile(const std::string& relative, const SideFileContent& content);
    std::string AddSideFile(const std::string& relative, std::uint32_t type,
                            std::uint32_t creator, const std::string& comment,
                            const std::string& resourceFork);
    // A shell link at linkRelative to a native target path (absolute).
    std::string AddLink(const std::string& linkRelative, const std::string& target);
    // A link whose target existed when the link was written and is gone.
    std::string AddBrokenLink(const std::string& linkRelative);

private:
    std::unique_ptr<TempFolder> scratch_;
    std::string root_;
    std::string outside_;
};

// The native paths of the standard tree, root first.
struct StandardTreePaths {
    std::string root;
    std::string docs;           // Docs (folder)
    std::string notes;          // Docs\Notes (nested folder)
    std::string deepFile;       // Docs\Notes\deep.txt
    std::string readme;         // Readme.txt, kReadmeBytes
    std::string report;         // Docs\report.txt with kReportSide as its side file
    std::string archive;        // Archive.zip (a file)
    std::string zipFolder;      // Bundle.zip (a folder holding inner.txt)
    std::string fileLink;       // Readme.txt.lnk -> Readme.txt
    std::string folderLink;     // Docs.lnk -> Docs
    std::string brokenLink;     // Gone.lnk -> a file since deleted
    std::string linkToLink;     // Chain.lnk -> Readme.txt.lnk
    std::string outsideLink;    // Outside.lnk -> a folder outside the root
    std::string outsideFolder;  // that folder, holding outside.txt
    std::string hidden;         // .hidden (file)
    std::string profile;        // .profile (file)
    std::string dropBox;        // Drop Box, holding done.txt and coming.txt.ilc
    std::string dropBoxDone;    // Drop Box\done.txt
    std::string dropBoxPartial; // Drop Box\coming.txt.ilc
    std::string uploads;        // Uploads (empty folder)
};

inline const char* const kReadmeBytes = "Read me first.\r\n";
inline const SideFileContent kReportSide{FourCharCode("TEXT"), FourCharCode("ttxt"),
                                         "Quarterly figures", "resource fork bytes"};

// Everything above, in tree.
StandardTreePaths StandardTree(FixtureTree& tree);

}  // namespace quortest
