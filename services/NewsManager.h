#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kernel/core/Reloader.h"
#include "kernel/slots/SlotMessage.h"

// The named news sources of the configuration (`vek-news`), which news a
// user sees and where a user's posts go. Any thread; hooks run on the
// kernel thread while the caller waits, so never call these holding the
// users lock from another thread: they take it only to copy what they need.
namespace UNewsManager {

// Broadcast to every slot after each post; no author, no text.
constexpr std::uint32_t kMsgPost = MakeFourCharCode("post");

// No news to show; name is the news source concerned (empty when none).
class no_news : public std::runtime_error {
public:
    explicit no_news(const std::string& what, const std::string& name = std::string())
        : std::runtime_error(what), name(name) {}
    std::string name;
};

// Nowhere to post; name is the news source concerned (empty when none).
class no_writtable_news : public std::runtime_error {
public:
    explicit no_writtable_news(const std::string& what, const std::string& name = std::string())
        : std::runtime_error(what), name(name) {}
    std::string name;
};

// The reloader "news": rebuilds the table of sources.
class CReloadNews : public CReloader {
public:
    CReloadNews();
    void Reload(const CXMLSimple::Entries& configuration) override;
};

// Creates the reloader "news".
void Init();
void Reload(const CXMLSimple::Entries& configuration);

// The named source's "onquery", "src" and text, then "News.txt" of the
// base folder; no_news when that fails too.
std::string GetNewsNamed(const std::string& name);
// The user's account news, then the source its "news-source" names;
// no_news when neither has any.
std::string GetNewsOfUser(std::uint32_t slotID);

// Fires the "post" bindings, posts to the user's account, else to its
// "news-source", and broadcasts kMsgPost; no_writtable_news when neither
// takes it. The subject may be empty.
void PostNews(std::uint32_t slotID, const std::string& text, const std::string& subject);
// The formatted post to the source's "onpost" command, else at the head of
// its "src" file, else (a source without text) of "News.txt".
void PostNamed(const std::string& name, const std::string& post);
// "From:", "Subject:" when there is one, "Date:", the text and the option
// "news-divider". Line ends in the author's name or the subject become
// blanks, so neither can forge header lines.
std::string FormatPost(std::uint32_t slotID, const std::string& text, const std::string& subject);

// Files relative to the server base folder, read whole on every call. A
// post rewrites the file through a temporary that replaces it in one step;
// every failure is thrown (no_writtable_news for a failed write) and leaves
// the old file as it was.
std::string ReadNewsFile(const std::string& relativePath);
void PrependToNewsFile(const std::string& relativePath, const std::string& post);

}  // namespace UNewsManager
