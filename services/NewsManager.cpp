/*
 * Serves news text to users and stores their posts, each time walking a chain of fallbacks: the
 * user's account, then the source named by the user's attribute, then a default file in the base
 * folder. Reading goes from GetNewsOfUser through GetNewsNamed to ReadNewsFile, posting from
 * PostNews through PostNamed to PrependToNewsFile. A step with nothing to offer throws no_news or
 * no_writtable_news, which the step above catches to try the next place. The source table,
 * replaced by Reload, and the lock around file work are the shared state.
 */
#include "services/NewsManager.h"

#include <ctime>
#include <memory>
#include <optional>

#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "kernel/log/Log.h"
#include "kernel/object/ProcessLifetime.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/StringUtils.h"
#include "kernel/text/TimeText.h"
#include "services/Account.h"
#include "services/EventBindings.h"
#include "services/TextSource.h"
#include "services/Userlist.h"

namespace UNewsManager {
namespace {

struct State {
    UTextSource::CSourceTable sources;
    // Reads and rewrites of the news files one at a time: a file open for
    // reading can't be replaced, and two rewrites share one temporary.
    CCriticalSection fileLock;
};

// Peer threads may still read or post news at exit.
State& GetState() {
    static CProcessLifetime<State> state;
    return *state;
}

const char* const kSourcePath = "vek-news";
const char* const kDefaultFile = "News.txt";
const char* const kPostBinding = "post";
const char* const kDividerOption = "news-divider";
const char* const kDefaultDivider = "_________________________________________________________";
const char* const kNoNews = "No news found";
const char* const kNoWrittableNews = "No writtable news found";

std::string NoNewsNamed(const std::string& name) { return "No news found with name \"" + name + "\""; }

std::string FullPath(const std::string& relativePath) {
    std::string path = UPathBase::GetPathBase() + UKernel::kPathSeparator + relativePath;
    UKernel::ConvertPath(path);
    return path;
}

// A header value on one line, so that user text can't add header lines.
std::string HeaderValue(std::string value) {
    // Replaced one for one, so the length stays: "a\r\nb" becomes "a", two blanks, "b".
    for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
    return value;
}

// A binding can watch posts, not stop them.
void FirePostBindings(std::uint32_t slotID, const std::string& text) {
    try {
        // Nothing bound is told by the result, ignored here; a failing script throws, and the
        // catch drops that so the post goes on.
        UEventBindings::ExecTypeIfBound(kPostBinding, {ToString(slotID), text});
    } catch (...) {
    }
}

}  // namespace

CReloadNews::CReloadNews() : CReloader("news") {}

void CReloadNews::Reload(const CXMLSimple::Entries& configuration) { UNewsManager::Reload(configuration); }

void Init() {
    static std::unique_ptr<CReloadNews> reloader;
    // Kept in a static, as the reloader must outlive this call.
    reloader = std::make_unique<CReloadNews>();
}

void Reload(const CXMLSimple::Entries& configuration) { GetState().sources.Reload(configuration, kSourcePath); }

std::string GetNewsNamed(const std::string& name) {
    if (const auto source = GetState().sources.Find(name)) {
        // Stands outside the try below: whatever Query throws reaches the caller unchanged, and
        // only an empty result falls through to the default file.
        if (auto text = UTextSource::Query(*source, &ReadNewsFile)) return *text;
    }
    try {
        return ReadNewsFile(kDefaultFile);
    } catch (const std::exception&) {
        // The error names the source asked for, not the default file that failed last.
        ULog::LogMessage(ULog::kLevelDebug, "No news found named: " + name);
        throw no_news(NoNewsNamed(name), name);
    }
}

// The attribute and the account are copies: no users lock is held while
// the account's hooks or the news hooks run.
std::string GetNewsOfUser(std::uint32_t slotID) {
    const std::string newsSource = UUserlist::GetAttribute(slotID, UUserlist::kNewsSource);
    try {
        // Only no_news leads on to the named source; another exception ends the call.
        return UUserlist::GetAccount(slotID).GetNews();
    } catch (const no_news&) {
    }
    try {
        return GetNewsNamed(newsSource);
    } catch (const no_news&) {
        throw no_news(kNoNews);
    }
}

void PostNews(std::uint32_t slotID, const std::string& text, const std::string& subject) {
    // Bindings get the raw text, before it is formatted or stored, so they also fire for a post
    // that nobody then takes.
    FirePostBindings(slotID, text);
    ULog::LogMessage(ULog::kLevelDebug, "New post by " + ToString(slotID));
    // Formatted once, so the account and the fallback source are offered the same text and date.
    const std::string post = FormatPost(slotID, text, subject);
    const std::string newsSource = UUserlist::GetAttribute(slotID, UUserlist::kNewsSource);
    try {
        UUserlist::GetAccount(slotID).PostNews(post);
    } catch (const no_writtable_news&) {
        try {
            PostNamed(newsSource, post);
        } catch (const no_writtable_news&) {
            throw no_writtable_news(kNoWrittableNews);
        }
    }
    // Reached only when a place took the post; a refusal has thrown by now.
    USlotManager::BroadcastMessage(CSlotMessage(kMsgPost, 0, std::string()));
}

void PostNamed(const std::string& name, const std::string& post) {
    if (const auto source = GetState().sources.Find(name)) {
        if (UTextSource::Post(*source, post, &PrependToNewsFile)) return;
        // A source holding this entry refuses here, so that its post does not slip into the
        // default file.
        if (source->count(std::string()) != 0) throw no_writtable_news(NoNewsNamed(name), name);
    }
    try {
        PrependToNewsFile(kDefaultFile, post);
    } catch (...) {
        // Any failure of the default file becomes the one type that PostNews catches.
        throw no_writtable_news(NoNewsNamed(name), name);
    }
}

std::string FormatPost(std::uint32_t slotID, const std::string& text, const std::string& subject) {
    const std::time_t now = std::time(nullptr);
    const std::string author = UUserlist::GetAttribute(slotID, UUserlist::kName);
    const std::string divider = UOptionsManager::GetOption(kDividerOption, kDefaultDivider);
    std::string post = "From: " + HeaderValue(author) + "\n";
    if (!subject.empty()) post += "Subject: " + HeaderValue(subject) + "\n";
    post += "Date: " + LocalTimeText(now) + "\n\n";
    // The text keeps its line breaks, since the blank line above has ended the headers. The
    // closing blank line parts this post from the older ones below it.
    post += text + "\n\n" + divider + "\n\n";
    return post;
}

std::string ReadNewsFile(const std::string& relativePath) {
    // Held for the whole read, so a post being added is either fully in the result or absent.
    CCriticalSectionInt::CLocker lock(GetState().fileLock, __FILE__, __LINE__);
    return UTextSource::ReadLines(FullPath(relativePath), "Can't open relative news file: " + relativePath);
}

void PrependToNewsFile(const std::string& relativePath, const std::string& post) {
    CCriticalSectionInt::CLocker lock(GetState().fileLock, __FILE__, __LINE__);
    if (!UTextSource::PrependLines(FullPath(relativePath), post,
                                   "Can't open relative news file for writing: " + relativePath))
        throw no_writtable_news(kNoWrittableNews);
}

}  // namespace UNewsManager
