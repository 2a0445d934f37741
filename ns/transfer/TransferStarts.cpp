/*
 * Turns a file or folder entry into a running peer: opens the data fork, gives the stream to a
 * CSimpleCallback and launches a peer that owns it. An upload first settles its final name and its
 * partial file, so a refused name or an unusable entry throws before a peer exists. The callback
 * then gives up its stream through TakeStream and renames in OnUploadComplete, which needs item_
 * and so must come before OnFinished.
 */
#include "ns/transfer/TransferStarts.h"

#include <memory>
#include <stdexcept>

#include "kernel/core/DangerousPath.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/platform/FileServices.h"
#include "ns/EntryName.h"
#include "ns/OpenMode.h"
#include "ns/Permissions.h"

namespace UFileTransferPeerManager {

namespace {

constexpr char kPartialSuffix[] = ".ilc";

// Any failure of the lookup, a refused permission check included, comes back as a null pointer,
// the same as a missing entry.
CSharedPtr<UNS::CItem> FindSubItem(UNS::CFolder& folder, const std::string& name) {
    try {
        return CSharedPtr<UNS::CItem>(folder.GetSubItem(name, true));
    } catch (...) {
        return CSharedPtr<UNS::CItem>();
    }
}

// The client's name as the finished file's: one plain entry that no rename
// can turn into a link, hidden file or folder settings.
std::string FinalUploadName(const std::string& name) {
    // Sanitizing comes first, so that the tests below judge the name that will reach the disk.
    const std::string finalName = UKernel::SanitizeFileName(name);
    if (finalName.empty() || !UNS::IsPlainEntryName(finalName) || UKernel::IsPathDangerous(finalName) ||
        UNS::IsShellLinkName(finalName))
        throw UNS::access_denied(name);
    return finalName;
}

// An unfinished upload of that name, or a new partial file (created says so).
CSharedPtr<UNS::CItem> PartialFile(UNS::CFolder& folder, const std::string& finalName, bool& created) {
    // The partial name is tried before the final one: for "a.txt", an existing "a.txt.ilc" is
    // continued even when "a.txt" is there too.
    const std::string partialName = finalName + kPartialSuffix;
    CSharedPtr<UNS::CItem> item = FindSubItem(folder, partialName);
    created = !item;
    if (item) return item;
    if (FindSubItem(folder, finalName))
        Raise<std::runtime_error>(QUOR_WHERE, "Item already fully exists");
    folder.CreateFile(partialName);
    // Not through FindSubItem: CreateFile reports no failure, so this lookup is what throws when
    // no file came of it.
    return CSharedPtr<UNS::CItem>(folder.GetSubItem(partialName, true));
}

// A partial file made for this upload goes with a fork that can't be
// opened: no upload would ever continue it. One already there stays.
UNS::CStream* OpenPartialFork(UNS::CFile& file, bool created) {
    try {
        // kOpenApp puts the position at the end, so a continued upload adds to the bytes already
        // there.
        return file.OpenDataFork(UNS::kOpenOut | UNS::kOpenBinary | UNS::kOpenApp);
    } catch (...) {
        if (created) {
            // A failing Delete must not replace the open error, which is rethrown below.
            try {
                file.Delete();
            } catch (...) {
            }
        }
        throw;
    }
}

void LaunchPeer(std::uint32_t userSlotID, bool isUpload, const std::string& name, bool passive,
                const CInternetAddress& address, std::unique_ptr<CSimpleCallback> callback) {
    CFileTransferPeer::Launch(std::make_unique<CFileTransferPeer>(userSlotID, isUpload, name, passive,
                                                                  address, std::move(callback)));
}

}  // namespace

CSimpleCallback::CSimpleCallback(const std::string& finalName, UNS::CStream* stream,
                                 UNS::CFile* item, std::uint64_t promisedSize)
    : finalName_(finalName), stream_(stream), item_(item, true), promisedSize_(promisedSize) {}

void CSimpleCallback::OnUploadComplete() {
    // Null for a download, which has nothing to rename.
    if (!item_) return;
    try {
        item_->Rename(finalName_);
    } catch (const std::exception& error) {
        // No source: the line shows the transfer's thread.
        ULog::Log(ULog::kFacilityUpload, ULog::kLevelWarning, std::string(),
                  "Upload kept as \"" + item_->GetName() + "\": renaming it to \"" + finalName_ +
                      "\" failed: " + error.what());
    }
}

void CSimpleCallback::OnFinished() {
    stream_.Reset();
    item_.Reset();
}

UNS::CStream* CSimpleCallback::TakeStream(std::uint64_t& expectedSize) {
    // The stream is handed over once; a later call returns nullptr and leaves expectedSize
    // untouched.
    if (!stream_) return nullptr;
    expectedSize = promisedSize_;
    return stream_.Detach();
}

void StartDownload(std::uint32_t userSlotID, UNS::CFile* file, bool passive,
                   const CInternetAddress& address) {
    CSharedPtr<UNS::CStream> stream(file->OpenDataFork(UNS::kOpenIn | UNS::kOpenBinary));
    const std::string name = file->GetName();
    auto callback = std::make_unique<CSimpleCallback>(std::string(), stream.Detach(), nullptr, 0);
    LaunchPeer(userSlotID, false, name, passive, address, std::move(callback));
}

void StartUpload(std::uint32_t userSlotID, UNS::CFolder* folder, const std::string& name,
                 std::uint64_t promisedSize, bool passive, const CInternetAddress& address) {
    const std::string finalName = FinalUploadName(name);
    bool created = false;
    CSharedPtr<UNS::CItem> item = PartialFile(*folder, finalName, created);
    // Must precede the cast: a folder could bear the partial name.
    if (item->GetKind() != UNS::kKindFile)
        Raise<std::runtime_error>(QUOR_WHERE, "Subitem not a file (?#@)");
    auto* const file = static_cast<UNS::CFile*>(item.Get());
    CSharedPtr<UNS::CStream> stream(OpenPartialFork(*file, created));
    auto callback = std::make_unique<CSimpleCallback>(finalName, stream.Detach(), file, promisedSize);
    // The peer gets the client's own name; the sanitized one serves only the files on disk.
    LaunchPeer(userSlotID, true, name, passive, address, std::move(callback));
}

}  // namespace UFileTransferPeerManager
