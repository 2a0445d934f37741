/*
 * Holds announced transfers from the moment a client asks for one until its data connection
 * collects it. AddTransfer measures the item first and stores the record last, so a refused
 * transfer leaves nothing behind. The reference it returns leads GetTransferSize to the figures
 * and lets GrabTransfer take the record out once. One lock guards the table and the reference
 * counter; no file is touched under it. Expired entries have no timer: they go when the table is
 * next stored to, read or counted.
 */
#include "hotline/TransferRegistry.h"

#include <optional>
#include <random>
#include <stdexcept>

#include "hotline/ClientErrorText.h"
#include "hotline/FlattenedFile.h"
#include "hotline/FolderItems.h"
#include "hotline/HotlineFolder.h"
#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/Platform.h"
#include "ns/Item.h"
#include "ns/Permissions.h"
#include "services/Userlist.h"

namespace UHotline {

namespace {

constexpr char kPlace[] = "CHotlineDataPeer";
constexpr char kNoSuchID[] = "No such ID found";
constexpr char kTooBigForHotline[] = "Upload file is too big for Hotline";
constexpr char kPartialSuffix[] = ".ilc";
constexpr std::uint32_t kMaxDepth = 50;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// Spreads each input bit over the whole result; the multiplications are meant to wrap at 64 bits.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A keyed permutation of the 32-bit numbers: the n-th reference of a
// sequence differs from every other one until 2^32 have been handed out,
// and without the key the next cannot be told from the last.
std::uint32_t Permute(std::uint32_t n, std::uint64_t key) {
    // Splits the number into 16-bit halves and swaps them in each round, mixing one into the
    // other. A round can be undone whatever Mix returns, because the half that fed it is kept
    // unchanged; so two different inputs cannot end in the same output.
    std::uint32_t left = n >> 16;
    std::uint32_t right = n & 0xFFFF;
    for (std::uint64_t round = 0; round < 8; ++round) {
        // The round number sits at bit 48 and the half in the low 16 bits, so they do not overlap
        // and each round mixes differently. The mask keeps the new half at 16 bits.
        const std::uint32_t next = left ^ static_cast<std::uint32_t>(Mix(key ^ (round << 48) ^ right) & 0xFFFF);
        left = right;
        right = next;
    }
    return (left << 16) | right;
}

std::uint64_t DrawKey() {
    std::random_device device;
    // The device yields 32 bits a call, so two calls fill the key.
    return (std::uint64_t{device()} << 32) ^ device();
}

// Any failed lookup gives a null pointer, so to the callers an unreadable item looks the same as a
// missing one.
CSharedPtr<UNS::CItem> FindSubItem(UNS::CFolder& folder, const std::string& name) {
    try {
        return CSharedPtr<UNS::CItem>(folder.GetSubItem(name, true));
    } catch (const std::exception&) {
        return CSharedPtr<UNS::CItem>();
    }
}

void CheckFitsHotline(std::uint64_t bytes) {
    Check<std::runtime_error>(CheckLevel(bytes > kMax32), QUOR_WHERE_AS(kPlace), kTooBigForHotline);
}

// The partial file's fork sizes, after the refusals an upload into it meets.
CTransferSize MeasurePartial(UNS::CItem& item, std::uint8_t resume) {
    // Must come before the cast below, which does not check the type.
    Check<std::runtime_error>(CheckLevel(item.GetKind() != UNS::kKindFile), QUOR_WHERE_AS(kPlace),
                              "Upload partial item is not a file");
    auto& file = static_cast<UNS::CFile&>(item);
    // A client that does not resume would start at byte 0, so without resume just an empty partial
    // file is accepted.
    Check<std::runtime_error>(CheckLevel(resume == 0 && file.GetSize() != 0), QUOR_WHERE_AS(kPlace),
                              "Upload item partially exist on server, you must resume");
    const std::uint64_t data = file.GetDataForkSize();
    const std::uint64_t resource = file.GetResourceForkSize();
    // Both sizes are checked before they are narrowed; 4 GiB would otherwise be reported as 0.
    CheckFitsHotline(data);
    CheckFitsHotline(resource);
    return {static_cast<std::uint32_t>(data), static_cast<std::uint32_t>(resource)};
}

// The name itself when it may be resumed into; refuses a complete item.
bool IsResumableTarget(UNS::CItem* existing, const std::string& name, std::uint8_t resume) {
    if (existing == nullptr) return false;
    // Three outcomes: no item returns false, a partial file with resume set returns true, and
    // anything else throws. False therefore means that the name is free.
    const bool resumable = existing->GetKind() == UNS::kKindFile && UNS::IsPartialName(name) && resume != 0;
    Check<std::runtime_error>(CheckLevel(!resumable), QUOR_WHERE_AS(kPlace),
                              "Upload item already fully exists, no need to upload anything over it");
    return true;
}

// The item a download names, of the kind it asks for, as its user sees it.
CSharedPtr<UNS::CItem> FindDownloadItem(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                                        std::uint8_t kind) {
    CSharedPtr<UNS::CFolder> folder(ResolveHotlineFolder(userSlot, path));
    CSharedPtr<UNS::CItem> item(folder->GetSubItem(name, true));
    // The kind is settled here, so callers asking for a file may cast the item without a check of
    // their own.
    if (kind == kTransferKindFile)
        Check<std::runtime_error>(CheckLevel(item->GetKind() != UNS::kKindFile), QUOR_WHERE_AS(kPlace),
                                  "Target is not a file");
    if (kind == kTransferKindFolder)
        Check<std::runtime_error>(CheckLevel(item->GetKind() != UNS::kKindFolder), QUOR_WHERE_AS(kPlace),
                                  "Target is not a folder");
    return item;
}

// A download's size fits the reply's 32 bits.
std::uint32_t CheckFitsHandle(std::uint64_t bytes) {
    Check<std::out_of_range>(CheckLevel(bytes > kMax32), QUOR_WHERE_AS(kPlace),
                             "File too big for handle (bigger than 0xffffffff bytes)");
    return static_cast<std::uint32_t>(bytes);
}

// The partial name as the file namespace would create it: a name it would
// clean creates a file under another name, which the upload never finds.
std::string PartialName(const std::string& name) {
    const std::string partial = name + kPartialSuffix;
    Check<std::runtime_error>(CheckLevel(UKernel::SanitizeFileName(partial) != partial), QUOR_WHERE_AS(kPlace),
                              "No subitems with that name found");
    return partial;
}

}  // namespace

// The clock has to count milliseconds, as the lifetime added to it does. A fixed key gives the
// same references in the same order.
CTransferRegistry::CTransferRegistry(Clock clock, std::uint64_t key) : clock_(std::move(clock)), key_(key) {}

std::uint32_t CTransferRegistry::Store(CPendingTransfer record, std::uint32_t ownerSlot) {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    DropExpired();
    // Numbered under the lock, so two threads cannot draw the same reference.
    record.reference = NextReference();
    const std::uint32_t reference = record.reference;
    entries_[reference] = CEntry{std::move(record), ownerSlot, clock_() + kLifetimeMilliseconds};
    return reference;
}

// The checks log, so they run with the lock released.
CTransferSize CTransferRegistry::GetSize(std::uint32_t reference) {
    // Empty means not found; a size of 0 and 0 is a valid answer, as for a new upload.
    std::optional<CTransferSize> size;
    {
        CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
        DropExpired();
        const auto found = entries_.find(reference);
        if (found != entries_.end()) size.emplace(found->second.record.size, found->second.record.count);
    }
    Check<std::runtime_error>(CheckLevel(!size), QUOR_WHERE_AS(kPlace), kNoSuchID);
    return *size;
}

CPendingTransfer CTransferRegistry::Grab(std::uint32_t clientAddress, std::uint32_t reference) {
    bool found = false;
    std::optional<CPendingTransfer> taken;
    {
        CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
        DropExpired();
        const auto entry = entries_.find(reference);
        found = entry != entries_.end();
        // A request from another address leaves the entry in place, so the client it belongs to
        // can still collect it.
        if (found && entry->second.record.clientAddress == clientAddress) {
            taken = std::move(entry->second.record);
            // Found, moved out and erased under one lock: of two connections bringing the same
            // reference, one gets the record.
            entries_.erase(entry);
        }
    }
    // An unknown reference leaves taken empty too, so this check comes first to give the right
    // message.
    Check<std::runtime_error>(CheckLevel(!found), QUOR_WHERE_AS(kPlace), kNoSuchID);
    Check<std::runtime_error>(CheckLevel(!taken), QUOR_WHERE_AS(kPlace), "Wrong IP for transfer");
    return std::move(*taken);
}

// Goes by the entry's owner and not by the record's user slot, which for a banner is
// kNoTransferUser.
void CTransferRegistry::DropOwner(std::uint32_t ownerSlot) {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.owner == ownerSlot ? entries_.erase(it) : std::next(it);
}

std::size_t CTransferRegistry::CountPending() {
    CCriticalSectionInt::CLocker lock(lock_, __FILE__, __LINE__);
    DropExpired();
    return entries_.size();
}

// The caller holds the lock. An entry stored at 1,000 is gone once the clock reads 1,000 plus the
// lifetime, that millisecond included.
void CTransferRegistry::DropExpired() {
    const std::uint64_t now = clock_();
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.expires <= now ? entries_.erase(it) : std::next(it);
}

// The caller holds the lock, which also guards the counter.
std::uint32_t CTransferRegistry::NextReference() { return Permute(issued_++, key_); }

CTransferRegistry& GetTransferRegistry() {
    // Built on the first call, with a key drawn once for the process, so references from an
    // earlier run mean nothing in this one.
    static CTransferRegistry registry(&UPlatform::GetMilliseconds, DrawKey());
    return registry;
}

std::uint32_t AddTransfer(std::uint8_t kind, std::uint32_t userSlot, std::uint32_t clientAddress,
                          const CHotlinePath& path, const CHotlineResume& resume, const std::string& name,
                          std::uint8_t direction, std::uint8_t options, std::uint32_t uploadSize) {
    return WithClientErrorText(userSlot, [&] {
        CPendingTransfer record;
        record.kind = kind;
        record.userSlot = userSlot;
        record.clientAddress = clientAddress;
        record.path = path;
        record.resume = resume;
        record.name = name;
        record.direction = direction;
        record.options = options;
        record.uploadSize = uploadSize;
        record.accountClass = UUserlist::GetAttribute(userSlot, "account-class");
        record.login = UUserlist::GetAttribute(userSlot, "login");
        // Stays 0 and 0 for a folder upload, which has no single partial file to measure.
        CTransferSize measured{0, 0};
        if (direction == kTransferDownload) {
            measured = GetDownloadSize(userSlot, path, name, kind, &resume);
        } else if (direction == kTransferUpload && kind == kTransferKindFile) {
            measured = InspectUpload(userSlot, path, name, options);
        }
        // The pair means bytes and items for a download, but data fork and resource fork bytes for
        // a file upload.
        record.size = measured.first;
        record.count = measured.second;
        return GetTransferRegistry().Store(std::move(record), userSlot);
    });
}

std::uint32_t AddBannerTransfer(std::uint32_t ownerSlot, std::uint32_t clientAddress,
                                std::shared_ptr<const std::string> banner) {
    CPendingTransfer record;
    // The user slot keeps its default, kNoTransferUser; the owner is passed to Store separately,
    // so the banner is still dropped with its connection's user.
    record.clientAddress = clientAddress;
    record.banner = std::move(banner);
    record.direction = kTransferBanner;
    record.kind = kTransferKindBanner;
    return GetTransferRegistry().Store(std::move(record), ownerSlot);
}

CTransferSize GetTransferSize(std::uint32_t reference) { return GetTransferRegistry().GetSize(reference); }

CPendingTransfer GrabTransfer(std::uint32_t clientAddress, std::uint32_t reference) {
    return GetTransferRegistry().Grab(clientAddress, reference);
}

void DropUserTransfers(std::uint32_t slotID) { GetTransferRegistry().DropOwner(slotID); }

// Returns the file an upload writes into, creating it if needed. Detach gives up the local
// pointer's hold, so the reference passes to the caller, who has to release it.
UNS::CFile* PrepareUploadFile(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                              std::uint8_t resume) {
    CSharedPtr<UNS::CFolder> folder(ResolveHotlineFolder(userSlot, path));
    CSharedPtr<UNS::CItem> existing = FindSubItem(*folder, name);
    // A partial file named directly is continued under its own name. Otherwise "a" is received
    // into "a.ilc", and a complete "a" has already been refused.
    if (IsResumableTarget(existing.Get(), name, resume)) return static_cast<UNS::CFile*>(existing.Detach());
    const std::string partialName = PartialName(name);
    folder->CreateFile(partialName);
    CSharedPtr<UNS::CItem> partial(folder->GetSubItem(partialName, true));
    // The sizes are not used here. The call is made for its refusals: a non-file, a fork too big,
    // or leftover bytes without resume; it also makes the cast below valid.
    MeasurePartial(*partial, resume);
    return static_cast<UNS::CFile*>(partial.Detach());
}

// The read-only counterpart of PrepareUploadFile: it applies the same refusals but creates
// nothing, so asking for an upload leaves no empty file behind.
CTransferSize InspectUpload(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                            std::uint8_t resume) {
    CSharedPtr<UNS::CFolder> folder(ResolveHotlineFolder(userSlot, path));
    CSharedPtr<UNS::CItem> existing = FindSubItem(*folder, name);
    if (IsResumableTarget(existing.Get(), name, resume)) return MeasurePartial(*existing, resume);
    CSharedPtr<UNS::CItem> partial = FindSubItem(*folder, PartialName(name));
    // No partial file yet, so the client starts both forks at 0.
    if (!partial) return {0, 0};
    return MeasurePartial(*partial, resume);
}

CTransferSize GetDownloadSize(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                              std::uint8_t kind, const CHotlineResume* resume) {
    CSharedPtr<UNS::CItem> item = FindDownloadItem(userSlot, path, name, kind);
    // Resume offsets belong to a single file's forks, so a folder is measured whole even when some
    // are passed.
    if (resume == nullptr || kind != kTransferKindFile) return ComputeItemSize(*item, 0);
    // What the sender sends from the offsets, fork by fork: an offset past
    // its fork's end sends none of it and takes nothing off the other.
    auto& file = static_cast<UNS::CFile&>(*item);
    return {CheckFitsHandle(BytesToSend(file.GetDataForkSize(), file.GetResourceForkSize(), *resume)), 1};
}

std::uint32_t GetFileDownloadLength(std::uint32_t userSlot, const CHotlinePath& path, const std::string& name,
                                    const CHotlineResume& resume, std::uint8_t options) {
    CSharedPtr<UNS::CItem> item = FindDownloadItem(userSlot, path, name, kTransferKindFile);
    auto& file = static_cast<UNS::CFile&>(*item);
    // With options set, the data fork is counted in full and the resume offsets play no part.
    return CheckFitsHandle(options != 0 ? file.GetDataForkSize() : FlattenedFileLength(file, resume));
}

CTransferSize ComputeItemSize(UNS::CItem& item, std::uint32_t depth) {
    // One record of entered folders serves the whole walk, passed by reference down the recursion;
    // a new one at each level would forget what was entered above.
    CFolderWalkEntries entered;
    return ComputeItemSize(item, depth, entered);
}

// A child that fails (too deep, too big, unreadable) ends its parent's
// count where it stands, so only the top item's own size can refuse; a
// child file no path reaches is skipped, as the folder download skips it.
// The folders are entered as the folder download enters them.
CTransferSize ComputeItemSize(UNS::CItem& item, std::uint32_t depth, CFolderWalkEntries& entered) {
    Check<std::runtime_error>(CheckLevel(depth > kMaxDepth), QUOR_WHERE_AS(kPlace), "Too many directories");
    // Summed in 64 bits and checked at the end: two files of 3 GiB each pass alone, while their
    // folder's 6 GiB are caught instead of wrapping to 2 GiB.
    std::uint64_t size = 0;
    std::uint32_t count = 0;
    // An item that is neither file nor folder adds 0 bytes and 0 items.
    if (item.GetKind() == UNS::kKindFile) {
        size = static_cast<UNS::CFile&>(item).GetSize();
        count = 1;
    } else if (item.GetKind() == UNS::kKindFolder) {
        count = 1;
        auto& folder = static_cast<UNS::CFolder&>(item);
        // The sums live outside the try, so what was added before a failure stays. A folder with a
        // 10-byte file followed by a child that throws reports 10 bytes and 2 items, itself and
        // the file.
        try {
            // A folder at depth 50 counts itself but is not opened, which bounds the recursion.
            if (depth < kMaxDepth && entered.Enter(folder))
                for (const CSharedPtr<UNS::CItem>& child : folder.GetSubItems()) {
                    // Skipped before the recursion, so it adds neither bytes nor an item and the
                    // count matches what is sent.
                    if (IsUnreachableFile(*child)) continue;
                    const CTransferSize below = ComputeItemSize(*child, depth + 1, entered);
                    size += below.first;
                    count += below.second;
                }
        } catch (const std::exception&) {
        }
    }
    return {CheckFitsHandle(size), count};
}

}  // namespace UHotline
