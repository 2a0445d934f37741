/*
 * Builds an account record from its parsed document, then answers password, privilege and
 * attribute questions from the copies it took. The constructor runs the scripts first and the
 * section hooks after them, and keeps the sections as the hooks leave them. Agreement and news are
 * looked up anew at each request: the element's rules go to UTextSource, with a member function
 * that reads files of the account folder, and the default file comes last. One process-wide lock
 * orders the reads and rewrites of news files.
 */
#include "services/Account.h"

#include <stdexcept>

#include "kernel/core/Kernel.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/text/MD5.h"
#include "platform/win32/CriticalSection.h"
#include "services/AgreementManager.h"
#include "services/NewsManager.h"
#include "services/TextSource.h"
#include "tcl/wrap/TclObject.h"

namespace {

const char* const kDefaultAgreementFile = "Agreement.txt";
const char* const kDefaultNewsFile = "News.txt";
const char* const kNoAgreement = "No agreement found";
const char* const kNoNews = "No news found";
const char* const kNoWrittableNews = "No writtable news found";

// Runs the command list in the caller's scope and answers 0 for any error
// of it, so that no Tcl error, which may quote an argument, is ever logged.
const char* const kAnswerOrZero =
    "{command} {if {[catch {uplevel 1 $command} answer]} {return 0}; return $answer}";

// Account news files are rewritten through one temporary file each: two
// posts at once must not write it together.
CCriticalSection& NewsFileLock() {
    static CProcessLifetime<CCriticalSection> lock;
    return *lock;
}

StringMap CopySection(const CXMLSimple::Entries& document, const char* path) {
    // lower_bound finds the first of several elements with the same path. A document without the
    // path gives an empty section, not an error.
    const auto first = document.lower_bound(path);
    if (first == document.end() || first->first != path) return StringMap();
    return StringMap(first->second.begin(), first->second.end());
}

// The sections an account reads after it is built: its agreement and its
// news. Every connection holds its account, and the rest is copied or run
// at construction.
CXMLSimple::Entries SectionsReadLater(const CXMLSimple::Entries& document) {
    CXMLSimple::Entries kept;
    for (const char* path : {CAccount::kAgreementSection, CAccount::kNewsSection}) {
        const auto sections = document.equal_range(path);
        kept.insert(sections.first, sections.second);
    }
    return kept;
}

void LogInfo(const std::string& message) { ULog::LogMessage(ULog::kLevelInfo, message); }

}  // namespace

// The scripts come before the hooks, so a hook can use what a script set up in the global scope.
// They can't alter the sections, which are read from the constant document passed in.
CAccount::CAccount(const std::string& folder, const std::string& login, const CXMLSimple::Entries& document)
    : document_(SectionsReadLater(document)), folder_(folder), login_(login) {
    const auto scripts = document.equal_range(kScriptSection);
    for (auto script = scripts.first; script != scripts.second; ++script) {
        const auto text = script->second.find(std::string());
        if (text == script->second.end()) continue;
        // Caught for each script by itself: one that fails doesn't keep the next from running.
        try {
            UKernel::EvalTclGlobal(text->second);
        } catch (...) {
            // A failing script leaves the account as the file has it.
        }
    }
    privileges_ = std::make_shared<const CPackedStringMap>(HookedSection(document, kPrivilegesSection));
    attributes_ = HookedSection(document, kAttributesSection);
    password_ = HookedSection(document, kPasswordSection);
}

CPackedStringMap CAccount::HookedSection(const CXMLSimple::Entries& document, const char* path) {
    // The hook's own attribute stays in the section, so GetAttributes and its like return it with
    // the rest, and a merging rewrite of the file keeps it.
    StringMap section = CopySection(document, path);
    RunPostLoadHook(section, kPostLoadHook);
    return CPackedStringMap(section);
}

// The hook can add attributes or replace their values, but not remove any.
void CAccount::RunPostLoadHook(StringMap& section, const char* hookName) {
    const auto hook = section.find(hookName);
    if (hook == section.end()) return;
    try {
        UTcl::CObject answer;
        answer.NewString(UKernel::EvalTcl(hook->second));
        UTcl::CObjectHolder hold(answer);
        const std::vector<UTcl::CObject> words = answer.GetElements();
        // Names and values alternate, and a last name without a value is dropped: the answer "a 1
        // b" sets a to 1 and leaves b alone.
        for (std::size_t i = 0; i + 1 < words.size(); i += 2) section[words[i].GetString()] = words[i + 1].GetString();
    } catch (...) {
        // A failing hook, or an answer that is not a list, changes nothing.
    }
}

bool CAccount::CheckPassword(const std::string& password) const {
    const std::optional<std::string_view> method = password_.Find(kMethod);
    if (!method) {
        LogInfo("Can't check password of account because no password attribute is present in the XML "
                "configuration file -- denying access");
        return false;
    }
    // Asked before the method is looked at, so even "anonymous" and "disabled", which don't use
    // the value, need one present; without it access is denied.
    const std::optional<std::string_view> found = password_.Find(kValue);
    if (!found) {
        LogInfo("Can't check password of account because no value attribute is present in the XML "
                "configuration file -- denying access");
        return false;
    }
    const std::string_view value = *found;
    if (*method == "plain") return value == password;
    // Compared as text: the stored digest must be spelled just as GetDigest writes it.
    if (*method == "md5") return value == UMD5::GetDigest(password);
    if (*method == "anonymous") return true;
    if (*method == "disabled") return false;
    // For this method the value is the Tcl command to ask, not a password.
    if (*method == "tcl") return CheckTclPassword(std::string(value), password);
    ULog::LogMessage(ULog::kLevelWarning,
                     "Unknown password method \"" + std::string(*method) + "\" in account configuration");
    return false;
}

bool CAccount::CheckTclPassword(const std::string& command, const std::string& password) const {
    try {
        // Built as a list, so each argument stays one word whatever it holds: a password "a b"
        // arrives as {a b}. The command is one word too, so a value with spaces is taken as one
        // command name, not as a command with arguments.
        const std::string call = UTcl::ListString({command, folder_, login_, password});
        // The whole call is quoted once more, as the single argument of the lambda, which runs it
        // and turns an error into 0. 0 denies, any other number accepts.
        return StringTo<long>(UKernel::EvalTcl(UTcl::ListString({"::apply", kAnswerOrZero, call}))) != 0;
    } catch (...) {
        return false;
    }
}

bool CAccount::HasPrivilege(const std::string& name) const {
    // A privilege that isn't listed gives an empty optional, which equals no value, so it is not
    // held.
    return privileges_->Find(name) == std::string_view(UPrivilege::kGranted);
}

std::string CAccount::GetAttribute(const std::string& name, const std::string& defaultValue) const {
    const std::optional<std::string_view> attribute = attributes_.Find(name);
    return attribute ? std::string(*attribute) : defaultValue;
}

// The pointer leads into document_, so it must not outlive this account or an assignment to it.
const CXML::Attributes* CAccount::FindSection(const std::string& path) const {
    const auto first = document_.lower_bound(path);
    return first == document_.end() || first->first != path ? nullptr : &first->second;
}

std::optional<std::string> CAccount::QueryOwnText(const std::string& path, const std::string& defaultFile,
                                                 CFileReader read) const {
    // Binds the member function to this account, so that UTextSource needs to know nothing of the
    // folder or the news lock.
    const UTextSource::CFileReader reader = [this, read](const std::string& name) { return (this->*read)(name); };
    if (const CXML::Attributes* element = FindSection(path)) {
        if (auto text = UTextSource::Query(*element, reader)) return text;
    }
    // Most accounts have no file of their own: its absence is asked first,
    // without the exception of a failed read (each login reads it).
    UKernel::CFileStamp stamp;
    if (!UKernel::GetFileStamp(AccountPath(defaultFile), stamp)) return std::nullopt;
    // The file may still vanish or fail to open after its stamp was taken; that counts as no text
    // too.
    try {
        return reader(defaultFile);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> CAccount::QueryAgreement() const {
    return QueryOwnText(kAgreementSection, kDefaultAgreementFile, &CAccount::ReadAgreementFile);
}

std::string CAccount::GetAgreement() const {
    if (auto text = QueryAgreement()) return *text;
    throw UAgreementManager::no_agreement(kNoAgreement);
}

std::string CAccount::GetAgreementOrDefault(const std::string& defaultValue) const {
    // Only the absence of an agreement becomes the default; any other exception goes on to the
    // caller.
    try {
        return GetAgreement();
    } catch (const UAgreementManager::no_agreement&) {
        return defaultValue;
    }
}

std::string CAccount::GetNews() const {
    if (auto text = QueryOwnText(kNewsSection, kDefaultNewsFile, &CAccount::ReadNewsFile)) return *text;
    throw UNewsManager::no_news(kNoNews);
}

// Unlike GetNews, this has no default file to fall back on: an account without a news element
// refuses posts even where "News.txt" exists.
void CAccount::PostNews(const std::string& post) const {
    const CXML::Attributes* element = FindSection(kNewsSection);
    // The news lock is taken inside this call, not around Post, so an "onpost" command doesn't run
    // under it.
    const auto prepend = [this](const std::string& name, const std::string& text) {
        PrependToNewsFile(name, text);
    };
    if (!element || !UTextSource::Post(*element, post, prepend))
        throw UNewsManager::no_writtable_news(kNoWrittableNews);
}

// The name is joined to the folder first, as ConvertPath then changes the whole path in place.
std::string CAccount::AccountPath(const std::string& name) const {
    std::string path = folder_ + UKernel::kPathSeparator + name;
    UKernel::ConvertPath(path);
    return path;
}

// Takes no lock, as the class has no method that writes an agreement. The error text carries the
// name alone, not the folder.
std::string CAccount::ReadAgreementFile(const std::string& name) const {
    return UTextSource::ReadLines(AccountPath(name), "Can't open agreement file: " + name);
}

std::string CAccount::ReadNewsFile(const std::string& name) const {
    // Not while a post replaces the file: the replace would be refused.
    CCriticalSectionInt::CLocker lock(NewsFileLock(), __FILE__, __LINE__);
    return UTextSource::ReadLines(AccountPath(name), "Can't open news file: " + name);
}

void CAccount::PrependToNewsFile(const std::string& name, const std::string& post) const {
    // Held from the reading of the old text to the replace, so that of two posts at once neither
    // overwrites the other.
    CCriticalSectionInt::CLocker lock(NewsFileLock(), __FILE__, __LINE__);
    if (!UTextSource::PrependLines(AccountPath(name), post, "Can't open news file for writting: " + name))
        throw UNewsManager::no_writtable_news(kNoWrittableNews);
}
