#include "services/AccountManager.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/log/Check.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/MD5.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/ReaderWriterLock.h"
#include "services/StampedCache.h"
#include "services/Userlist.h"

namespace UAccountManager {
namespace {

// An update waiting to be written, on its caller's stack: the caller waits
// until done, written by the update that took it into its write.
struct PendingUpdate {
    explicit PendingUpdate(const AttributesChange& changeToMake) : change(changeToMake) {}
    const AttributesChange& change;
    bool done = false;
    std::exception_ptr failure;
};

// A read waiting for the file, on its caller's stack, given the document
// (or the failure) of a read that began after it came.
struct PendingRead {
    bool done = false;
    CXMLSimple::Entries document;
    std::exception_ptr failure;
};

// The reads of one file: one at a time, the callers that came meanwhile
// served by the next. Kept while a caller uses it.
struct FileReads {
    CCriticalSection reading;
    int users = 0;
    std::vector<PendingRead*> waiting;
};

// Accounts whose documents are held; an account file is a few KiB.
constexpr std::size_t kMostParsedFiles = 256;

struct State {
    // Guards the table alone.
    CCriticalSection lock;
    std::map<std::string, std::string> namespaces;
    // Orders the writers: held from a rewrite's or update's last read of
    // the file to its replace, and around creates, deletes and renames.
    // No script runs and no lock but the account files' own below is taken
    // while it is held, so it nests inside the users lock.
    CCriticalSection writeLock;
    // Shared by the reads of account files; a replace, delete or rename
    // holds it alone, as Wine refuses to replace or delete a file that is
    // open. Readers never wait for a writer's reading, computing or writing
    // of its temporary file.
    CReaderWriterLock fileLock;
    // Guards reads: the files being read, by path, and who waits for them.
    CCriticalSection readsLock;
    std::map<std::string, FileReads> reads;
    // Updates waiting for writeLock, by file; taken in their order. Its
    // own lock is held only to add, take or look.
    CCriticalSection pendingLock;
    std::map<std::string, std::vector<PendingUpdate*>> pending;
    // The documents last read or written, by file, with the file's stamp then.
    CStampedCache<CXMLSimple::Entries> parsed{kMostParsedFiles};
};

// Peer and transfer threads may still open accounts at exit.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

const char* const kAccountFile = "UserData.xml";
const char* const kAccountsPath = "vek-accounts";
const char* const kEmptyLogin = "Empty login name not allowed";
// Rewrites that meet another thread's rewrite start again; one that keeps
// meeting them gives up rather than spin.
constexpr int kRewriteAttempts = 20;

std::optional<std::string> FindBaseDirectory(const std::string& nameSpace) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
    const auto found = state.namespaces.find(nameSpace);
    if (found == state.namespaces.end()) return std::nullopt;
    return found->second;
}

std::string BaseDirectory(const std::string& nameSpace) {
    const std::optional<std::string> base = FindBaseDirectory(nameSpace);
    if (!base) Raise<std::runtime_error>(QUOR_WHERE, "No such namespace: " + nameSpace);
    return *base;
}

// A login names its folder only when it is one as it stands: a login the
// sanitising changes would name another account's folder, or none.
bool IsFolderName(const std::string& login, const std::string& folderName) {
    return !folderName.empty() && folderName != "." && folderName != ".." && folderName == login;
}

std::string FolderOf(const std::string& base, const std::string& folderName) {
    return base + UKernel::kPathSeparator + folderName;
}

std::string FileOf(const std::string& folder) { return folder + UKernel::kPathSeparator + kAccountFile; }

bool IsFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// With reads.reading held: the callers waiting now, unless one before
// took own along.
std::vector<PendingRead*> TakeWaitingReads(FileReads& reads, const PendingRead& own) {
    CCriticalSectionInt::CLocker lock(GetState().readsLock, __FILE__, __LINE__);
    std::vector<PendingRead*> taken;
    if (!own.done) taken.swap(reads.waiting);
    return taken;
}

void RememberWritten(State& state, const std::string& file, const UKernel::CFileStamp& stamp,
                     const std::string& written) {
    try {
        state.parsed.Keep(file, stamp, CXMLSimple::ReadBytes(written));
    } catch (...) {
        // Read from the file next time, and fail there as a read would.
    }
}

// The file's document, parsed again only when its stamp changed since it
// was last read or written here: every login reads its account, and every
// connection of a shared account read and parsed the same file again (an
// open, reads and a close, each in line behind one lock of the process
// under Wine) while the account's credits were written. The caller holds
// fileLock shared.
CXMLSimple::Entries ReadThroughParsed(State& state, const std::string& file) {
    UKernel::CFileStamp stamp;
    if (!UKernel::GetFileStamp(file, stamp)) return CXMLSimple::Read(file);
    if (std::optional<CXMLSimple::Entries> kept = state.parsed.Find(file, stamp)) return std::move(*kept);
    // The stamp is taken first: what is read is at least as new as it.
    CXMLSimple::Entries document = CXMLSimple::Read(file);
    state.parsed.KeepRead(file, stamp, document);
    return document;
}

void ServeReads(const std::string& file, const std::vector<PendingRead*>& readers) {
    State& state = GetState();
    try {
        CXMLSimple::Entries document;
        {
            CReaderWriterLock::CShared lock(state.fileLock);
            document = ReadThroughParsed(state, file);
        }
        for (PendingRead* reader : readers) reader->document = document;
    } catch (...) {
        for (PendingRead* reader : readers) reader->failure = std::current_exception();
    }
    CCriticalSectionInt::CLocker lock(state.readsLock, __FILE__, __LINE__);
    for (PendingRead* reader : readers) reader->done = true;
}

// One read serves every caller that came while the one before it ran: a
// reload of the accounts has every connection of a shared account read its
// file at once, and under load each open, read and close of it is a round
// trip to the Wine server that the account's writer waits behind.
CXMLSimple::Entries ReadAccountFile(const std::string& file) {
    State& state = GetState();
    PendingRead own;
    FileReads* reads = nullptr;
    {
        CCriticalSectionInt::CLocker lock(state.readsLock, __FILE__, __LINE__);
        reads = &state.reads[file];
        ++reads->users;
        reads->waiting.push_back(&own);
    }
    {
        CCriticalSectionInt::CLocker reading(reads->reading, __FILE__, __LINE__);
        const std::vector<PendingRead*> readers = TakeWaitingReads(*reads, own);
        if (!readers.empty()) ServeReads(file, readers);
    }
    {
        CCriticalSectionInt::CLocker lock(state.readsLock, __FILE__, __LINE__);
        if (--reads->users == 0) state.reads.erase(file);
    }
    if (own.failure) std::rethrow_exception(own.failure);
    return std::move(own.document);
}

// Written beside the file and put in its place in one step: a reader
// finds the old file or the new one, never a part.
void WriteAccountFile(const std::string& file, const CXMLSimple::Entries& document) {
    const std::string temporary = file + ".tmp";
    CCriticalSectionInt::CLocker lock(GetState().writeLock, __FILE__, __LINE__);
    std::ostringstream text;
    CXMLSimple::Write(document, text);
    const std::string written = text.str();
    {
        std::ofstream out(temporary);
        if (out) {
            out << written;
            out.close();
        }
        if (!out) {
            std::remove(temporary.c_str());
            Raise<std::runtime_error>(QUOR_WHERE, "Couldn't write account file: " + file);
        }
    }
    State& state = GetState();
    try {
        CReaderWriterLock::CExclusive replacing(state.fileLock);
        state.parsed.Forget(file);
        UKernel::ReplaceFileAtomically(temporary, file);
        // Its own write is known to the writer, however soon it comes after
        // the last: as a read of what it wrote gives it back, which leaves
        // out what the file can't hold.
        UKernel::CFileStamp stamp;
        if (UKernel::GetFileStamp(file, stamp)) RememberWritten(state, file, stamp, written);
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
}

std::string OpeningFailure(const std::string& folderName) {
    return "Account \"" + folderName + "\" could not be opened";
}

// The file's document and the record built from it; every failure is
// logged with the folder name and becomes no_such_account_error.
CAccount Open(const std::string& folder, const std::string& folderName, CXMLSimple::Entries* document) {
    try {
        CXMLSimple::Entries read = ReadAccountFile(FileOf(folder));
        CAccount account(folder, folderName, read);
        if (document) document->swap(read);
        return account;
    } catch (const std::exception& error) {
        ULog::LogMessage(ULog::kLevelDebug, OpeningFailure(folderName) + ": " + error.what());
    } catch (...) {
        ULog::LogMessage(ULog::kLevelDebug, OpeningFailure(folderName) + " because of an unexpected exception");
    }
    throw no_such_account_error(folderName);
}

// The document alone, no record built and so no script run; failures as
// for Open.
CXMLSimple::Entries ReadDocument(const std::string& file, const std::string& folderName) {
    try {
        return ReadAccountFile(file);
    } catch (const std::exception& error) {
        ULog::LogMessage(ULog::kLevelDebug, OpeningFailure(folderName) + ": " + error.what());
    }
    throw no_such_account_error(folderName);
}

void SetSection(CXMLSimple::Entries& document, const char* path, const StringMap& section) {
    const CXML::Attributes attributes(section.begin(), section.end());
    const auto first = document.lower_bound(path);
    if (first != document.end() && first->first == path)
        first->second = attributes;
    else
        document.emplace(path, attributes);
}

StringMap Merged(const StringMap& added, const StringMap& old, bool merge) {
    if (!merge) return added;
    StringMap result = added;
    result.insert(old.begin(), old.end());  // keeps the new value of a key in both
    return result;
}

// What the server writes of a password: never the password itself.
StringMap StoredPasswordInfo(const StringMap& passwordInfo) {
    const auto method = passwordInfo.find(CAccount::kMethod);
    const auto value = passwordInfo.find(CAccount::kValue);
    if (method == passwordInfo.end() || method->second != "plain" || value == passwordInfo.end())
        return passwordInfo;
    StringMap stored = passwordInfo;
    for (auto& entry : MD5PasswordInfo(value->second)) stored[entry.first] = entry.second;
    return stored;
}

enum class Section { kPassword, kPrivileges, kAttributes };

std::string AccountFolderName(const std::string& login) {
    const std::string folderName = UKernel::SanitizeFileName(login);
    if (!IsFolderName(login, folderName)) throw no_such_account_error(folderName);
    return folderName;
}

// Read-modify-write without a lock across the account's scripts, which run
// on the kernel thread (whose Tcl commands may rewrite accounts too): the
// new document is written only when the file still holds what the record
// was built from, otherwise the rewrite starts again from the new file.
void Rewrite(const std::string& nameSpace, const std::string& login, Section section, const StringMap& map,
             bool merge) {
    const std::string base = BaseDirectory(nameSpace);
    const std::string folderName = AccountFolderName(login);
    const std::string folder = FolderOf(base, folderName);
    const std::string file = FileOf(folder);
    for (int attempt = 0; attempt < kRewriteAttempts; ++attempt) {
        CXMLSimple::Entries loaded;
        const CAccount account = Open(folder, folderName, &loaded);
        StringMap password = account.GetPasswordInfo();
        StringMap privileges = account.GetPrivileges();
        StringMap attributes = account.GetAttributes();
        switch (section) {
            case Section::kPassword: password = StoredPasswordInfo(Merged(map, password, merge)); break;
            case Section::kPrivileges: privileges = Merged(map, privileges, merge); break;
            case Section::kAttributes: attributes = Merged(map, attributes, merge); break;
        }
        CXMLSimple::Entries document = loaded;
        SetSection(document, CAccount::kPasswordSection, password);
        SetSection(document, CAccount::kPrivilegesSection, privileges);
        SetSection(document, CAccount::kAttributesSection, attributes);

        CCriticalSectionInt::CLocker lock(GetState().writeLock, __FILE__, __LINE__);
        CXMLSimple::Entries current;
        try {
            current = ReadAccountFile(file);
        } catch (const std::exception&) {
            // Gone or broken meanwhile: the next attempt reports it.
            continue;
        }
        if (current != loaded) continue;
        WriteAccountFile(file, document);
        return;
    }
    Raise<std::runtime_error>(QUOR_WHERE, "Account \"" + folderName + "\" kept changing while it was rewritten");
}

// With writeLock held: nothing when an earlier writer took own into its
// write, otherwise every update of the file waiting now, own among them.
std::vector<PendingUpdate*> TakePendingUpdates(const std::string& file, const PendingUpdate& own) {
    State& state = GetState();
    CCriticalSectionInt::CLocker lock(state.pendingLock, __FILE__, __LINE__);
    if (own.done) return {};
    const auto waiting = state.pending.find(file);
    std::vector<PendingUpdate*> batch;
    batch.swap(waiting->second);
    state.pending.erase(waiting);
    return batch;
}

// One read and one write for all of batch, with writeLock held: under load
// the connections of a shared account queue their credits faster than the
// disk takes one write each. Every change sees the values the ones before
// it left; one that throws changes nothing and gets its own exception. The
// callers wait for writeLock and so for done.
void WriteUpdates(const std::string& file, const std::string& folderName, const std::vector<PendingUpdate*>& batch) {
    bool changed = false;
    try {
        CXMLSimple::Entries document = ReadDocument(file, folderName);
        const auto section = document.find(CAccount::kAttributesSection);
        StringMap attributes;
        if (section != document.end()) attributes.insert(section->second.begin(), section->second.end());
        for (PendingUpdate* update : batch) {
            try {
                for (const auto& value : update->change(attributes)) attributes[value.first] = value.second;
                changed = true;
            } catch (...) {
                update->failure = std::current_exception();
            }
        }
        if (changed) {
            SetSection(document, CAccount::kAttributesSection, attributes);
            WriteAccountFile(file, document);
        }
    } catch (...) {
        for (PendingUpdate* update : batch)
            if (!update->failure) update->failure = std::current_exception();
    }
    CCriticalSectionInt::CLocker lock(GetState().pendingLock, __FILE__, __LINE__);
    for (PendingUpdate* update : batch) update->done = true;
}

}  // namespace

CReloadAccount::CReloadAccount() : CReloader("account") {}

void CReloadAccount::Reload(const CXMLSimple::Entries& configuration) { UAccountManager::Reload(configuration); }

void Init() {
    static std::unique_ptr<CReloadAccount> reloader;
    reloader = std::make_unique<CReloadAccount>();
}

void Reload(const CXMLSimple::Entries& configuration) {
    std::map<std::string, std::string> namespaces;
    const auto range = configuration.equal_range(kAccountsPath);
    for (auto element = range.first; element != range.second; ++element) {
        const auto base = element->second.find("base-directory");
        if (base == element->second.end()) {
            ULog::LogMessage(ULog::kLevelNotice, "<accounts> tag without a base directory in configuration file");
            continue;
        }
        const auto name = element->second.find("name");
        namespaces[name == element->second.end() ? std::string() : name->second] = base->second;
    }
    if (namespaces.empty())
        ULog::LogMessage(ULog::kLevelCrit, "No valid <accounts> in configuration file, all logins disabled");
    {
        State& state = GetState();
        CCriticalSectionInt::CLocker lock(state.lock, __FILE__, __LINE__);
        state.namespaces.swap(namespaces);
    }
    USlotManager::BroadcastMessage(CSlotMessage(kMsgAccountsChanged, 0, std::string()));
}

bool HasNamespace(const std::string& nameSpace) { return FindBaseDirectory(nameSpace).has_value(); }

CAccount GetAccount(const std::string& nameSpace, const std::string& login) {
    const std::optional<std::string> base = FindBaseDirectory(nameSpace);
    if (!base) {
        ULog::LogMessage(ULog::kLevelDebug, "No such namespace: " + nameSpace);
        throw no_such_account_error(UKernel::SanitizeFileName(login));
    }
    return OpenAccount(*base, login);
}

CAccount OpenAccount(const std::string& baseDirectory, const std::string& login) {
    const std::string folderName = AccountFolderName(login);
    return Open(FolderOf(baseDirectory, folderName), folderName, nullptr);
}

std::string NormalizeLogin(const std::string& login) {
    const std::string folderName = UKernel::SanitizeFileName(login);
    if (folderName.empty() || folderName == "." || folderName == "..")
        Raise<std::runtime_error>(QUOR_WHERE, kEmptyLogin);
    if (!IsFolderName(login, folderName))
        Raise<std::runtime_error>(QUOR_WHERE, "Login name not allowed as a folder name");
    return folderName;
}

std::set<std::string> GetAccountNames(const std::string& nameSpace) {
    const std::string base = BaseDirectory(nameSpace);
    std::set<std::string> accounts;
    for (const std::string& name : UKernel::GetItemNamesFromCDirectory(base)) {
        const std::string folder = FolderOf(base, name);
        if (IsFolder(folder) && IsFile(FileOf(folder))) accounts.insert(name);
    }
    return accounts;
}

void CreateAccount(const std::string& nameSpace, const std::string& login, const StringMap& passwordInfo,
                   const StringMap& attributes, const StringMap& privileges) {
    const std::string folder = FolderOf(BaseDirectory(nameSpace), NormalizeLogin(login));
    UKernel::MakeDirectory(folder, 0755);
    CXMLSimple::Entries document;
    SetSection(document, CAccount::kPasswordSection, StoredPasswordInfo(passwordInfo));
    SetSection(document, CAccount::kAttributesSection, attributes);
    SetSection(document, CAccount::kPrivilegesSection, privileges);
    try {
        WriteAccountFile(FileOf(folder), document);
    } catch (...) {
        try {
            UKernel::DeletePath(folder);  // made just now: nobody else's
        } catch (...) {
            // The write's failure is the one to report.
        }
        throw;
    }
}

void SetAccountAttributes(const std::string& nameSpace, const std::string& login, const StringMap& attributes,
                          bool merge) {
    Rewrite(nameSpace, login, Section::kAttributes, attributes, merge);
}

void SetAccountPasswordInfo(const std::string& nameSpace, const std::string& login,
                            const StringMap& passwordInfo, bool merge) {
    Rewrite(nameSpace, login, Section::kPassword, passwordInfo, merge);
}

void SetAccountPrivileges(const std::string& nameSpace, const std::string& login, const StringMap& privileges,
                          bool merge) {
    Rewrite(nameSpace, login, Section::kPrivileges, privileges, merge);
}

void MergeAccountAttributes(const std::string& nameSpace, const std::string& login, const StringMap& attributes) {
    SetAccountAttributes(nameSpace, login, attributes, true);
}

void MergeAccountPasswordInfo(const std::string& nameSpace, const std::string& login,
                              const StringMap& passwordInfo) {
    SetAccountPasswordInfo(nameSpace, login, passwordInfo, true);
}

void MergeAccountPrivileges(const std::string& nameSpace, const std::string& login, const StringMap& privileges) {
    SetAccountPrivileges(nameSpace, login, privileges, true);
}

void UpdateAccountAttributes(const std::string& nameSpace, const std::string& login, const AttributesChange& change) {
    const std::string base = BaseDirectory(nameSpace);
    const std::string folderName = AccountFolderName(login);
    const std::string file = FileOf(FolderOf(base, folderName));
    State& state = GetState();
    PendingUpdate update{change};
    {
        CCriticalSectionInt::CLocker lock(state.pendingLock, __FILE__, __LINE__);
        state.pending[file].push_back(&update);
    }
    CCriticalSectionInt::CLocker writing(state.writeLock, __FILE__, __LINE__);
    const std::vector<PendingUpdate*> batch = TakePendingUpdates(file, update);
    if (!batch.empty()) WriteUpdates(file, folderName, batch);
    if (update.failure) std::rethrow_exception(update.failure);
}

void DeleteAccount(const std::string& nameSpace, const std::string& login) {
    const std::string folder = FolderOf(BaseDirectory(nameSpace), NormalizeLogin(login));
    CCriticalSectionInt::CLocker lock(GetState().writeLock, __FILE__, __LINE__);
    CReaderWriterLock::CExclusive deleting(GetState().fileLock);
    UKernel::DeletePath(folder);
}

void RenameAccount(const std::string& nameSpace, const std::string& oldLogin, const std::string& newLogin) {
    const std::string base = BaseDirectory(nameSpace);
    const std::string from = FolderOf(base, NormalizeLogin(oldLogin));
    const std::string to = FolderOf(base, NormalizeLogin(newLogin));
    CCriticalSectionInt::CLocker lock(GetState().writeLock, __FILE__, __LINE__);
    CReaderWriterLock::CExclusive renaming(GetState().fileLock);
    UKernel::RenamePath(from, to, false);
}

void LimitPrivilegesToGrantor(std::uint32_t grantorSlotID, StringMap& privileges) {
    const StringMap held = UUserlist::GetPrivileges(grantorSlotID);
    for (auto& privilege : privileges) {
        if (privilege.second != UPrivilege::kGranted) continue;
        const auto grantor = held.find(privilege.first);
        if (grantor == held.end() || grantor->second != UPrivilege::kGranted) privilege.second = "no";
    }
}

StringMap MD5PasswordInfo(const std::string& password) {
    return StringMap{{CAccount::kMethod, "md5"}, {CAccount::kValue, UMD5::GetDigest(password)}};
}

}  // namespace UAccountManager

namespace UUserlist {

// The user's account names are copied under the users lock, which is let
// go before the account is opened: opening may wait for the kernel thread,
// whose Tcl commands take the users lock.
CAccount GetAccount(std::uint32_t slotID) {
    std::string nameSpace;
    std::string login;
    {
        CCriticalSectionInt::CLocker lock(gLock, __FILE__, __LINE__);
        if (!Exists(slotID)) Raise<std::logic_error>(QUOR_WHERE, "Can't get account: no such slot ID");
        nameSpace = GetAttribute(slotID, kAccountClass);
        login = GetAttribute(slotID, kLogin);
    }
    return UAccountManager::GetAccount(nameSpace, login);
}

}  // namespace UUserlist
