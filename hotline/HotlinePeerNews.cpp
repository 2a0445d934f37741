// News: the flat news and its one threaded category and article, both
// served from the one news text the user reads.

#include <cstdint>
#include <string>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "hotline/HotlineTask.h"
#include "hotline/LineEnds.h"
#include "services/ClientAPI.h"
#include "services/NewsManager.h"

namespace UHotline {

// Serves the client's requests to read and post news. AddNewsTasks enters the handlers in the task
// table. The category and article lists are fixed bytes built here, while the text itself comes
// from the news manager for this user's slot. Both ways of reading go through AddNews, which also
// stores the text in newsCopy_; NotifyNewsPost later measures new posts against that copy, so it
// must hold what the client was sent. Posts of either kind end in the same PostNews call, with or
// without a title.
constexpr std::uint16_t kTranGetNews = 101;
constexpr std::uint16_t kTranPostNews = 103;
constexpr std::uint16_t kTranGetNewsCategories = 370;
constexpr std::uint16_t kTranGetNewsArticleList = 371;
constexpr std::uint16_t kTranGetNewsArticle = 400;
constexpr std::uint16_t kTranPostNewsArticle = 410;

constexpr std::uint16_t kFieldNewsArticleListData = 321;
constexpr std::uint16_t kFieldNewsCategoryListData = 323;
constexpr std::uint16_t kFieldNewsDataFlavor = 327;
constexpr std::uint16_t kFieldNewsArticleTitle = 328;
constexpr std::uint16_t kFieldNewsArticlePoster = 329;
constexpr std::uint16_t kFieldNewsPreviousArticle = 331;
constexpr std::uint16_t kFieldNewsNextArticle = 332;
constexpr std::uint16_t kFieldNewsArticleData = 333;
constexpr std::uint16_t kFieldNewsParentArticle = 335;
constexpr std::uint16_t kFieldNewsFirstChildArticle = 336;

namespace {

constexpr char kArticleTitle[] = "Server News";
constexpr char kArticlePoster[] = "<server>";
constexpr char kArticleFlavor[] = "text/plain";

// A length byte, then the text.
std::string Counted(const std::string& text) { return static_cast<char>(text.size()) + text; }

// The one category, "The News", holding one article.
std::string CategoryEntry() {
    // The length is given so that all 16 bytes are taken whatever their values; without it the
    // string would end at the first zero byte.
    static const std::string kIdentifier("\x3C\x5C\x4A\x15\xC4\x8A\x43\x6F\x97\xA6\x9F\xE5\x57\x36\x5A\x07", 16);
    // The parts follow each other without separators, so the braced types matter: they set how
    // many bytes each number takes, and a changed type would shift all that follows. Counted("The
    // News") gives a byte of 8 and then the 8 letters.
    return ToBytes(std::uint16_t{3}) + ToBytes(std::uint16_t{1}) + kIdentifier + ToBytes(std::uint32_t{2}) +
           ToBytes(std::uint32_t{1}) + Counted("The News") + std::string(3, '\0');
}

// The one article; its date and size never change with the news.
std::string ArticleList() {
    // Here too the width of each number is part of the layout. Counted(kArticleTitle) gives a byte
    // of 11, then "Server News".
    return ToBytes(std::uint32_t{0}) + ToBytes(std::uint32_t{1}) + std::string(2, '\0') +
           ToBytes(std::uint32_t{1}) + ToBytes(std::uint16_t{2002}) + ToBytes(std::uint16_t{694}) +
           ToBytes(std::uint32_t{788400}) + ToBytes(std::uint32_t{0}) + ToBytes(std::uint32_t{0}) +
           ToBytes(std::uint16_t{1}) + Counted(kArticleTitle) + Counted(kArticlePoster) + Counted(kArticleFlavor) +
           ToBytes(std::uint16_t{26});
}

// Lets a field be left out: a missing one reads like an empty one.
std::string OptionalString(const CHotlineTask& task, std::uint16_t id) {
    return task.HasObject(id) ? task.GetObject(id).GetString() : std::string();
}

}  // namespace

void CHotlinePeer::AddNewsTasks(CTaskTable& table) {
    // These handlers go in directly, without the ServeFileRequest wrapper that the file tasks
    // have.
    table[kTranGetNews] = {&CHotlinePeer::HandleGetNews, true};
    table[kTranPostNews] = {&CHotlinePeer::HandlePostNews, true};
    table[kTranGetNewsCategories] = {&CHotlinePeer::HandleGetNewsCategories, true};
    table[kTranGetNewsArticleList] = {&CHotlinePeer::HandleGetNewsArticleList, true};
    table[kTranGetNewsArticle] = {&CHotlinePeer::HandleGetNewsArticle, true};
    table[kTranPostNewsArticle] = {&CHotlinePeer::HandlePostNewsArticle, true};
}

// News that can't be read is no error: the reply carries none, and the copy
// keeps what the client was last sent. A value too long for one field is
// cut when the reply is written.
void CHotlinePeer::AddNews(CRequest& request) {
    std::string news;
    try {
        // No privilege is checked here; both callers ask for "read-news" first.
        news = ToClientLineEnds(UNewsManager::GetNewsOfUser(slotID_));
        // Reached only when the news was read and converted, so a failed read leaves the older
        // copy in place. The copy has client line ends, as NotifyNewsPost compares lengths in that
        // form.
        newsCopy_ = news;
    } catch (...) {
        // The text may already be filled when the assignment to the copy throws; clearing it keeps
        // the reply empty in that case too.
        news.clear();
    }
    request.reply.AddObject(kFieldData, CHotlineString(news));
}

void CHotlinePeer::HandleGetNews(CRequest& request) {
    api_->RequirePrivilege("read-news");
    AddNews(request);
}

void CHotlinePeer::HandlePostNews(CRequest& request) {
    api_->RequirePrivilege("post-news");
    const std::string text = ToServerLineEnds(request.task.GetObject(kFieldData).GetString());
    // A flat post has no title field, so an empty one is passed.
    UNewsManager::PostNews(slotID_, text, std::string());
}

void CHotlinePeer::HandleGetNewsCategories(CRequest& request) {
    // The answer is the same for every user and needs no privilege; nothing in the request is
    // read.
    request.reply.AddObject(kFieldNewsCategoryListData, CHotlineString(CategoryEntry()));
}

void CHotlinePeer::HandleGetNewsArticleList(CRequest& request) {
    request.reply.AddObject(kFieldNewsArticleListData, CHotlineString(ArticleList()));
}

void CHotlinePeer::HandleGetNewsArticle(CRequest& request) {
    api_->RequirePrivilege("read-news");
    AddNews(request);
    CHotlineTask& reply = request.reply;
    // Taken from the copy, not from this read: when the news can't be read, kFieldData is empty
    // but the article still shows the text last stored.
    reply.AddObject(kFieldNewsArticleData, CHotlineString(newsCopy_));
    // The only article has no neighbour, parent or child, so all four links are 0.
    for (const std::uint16_t id : {kFieldNewsPreviousArticle, kFieldNewsNextArticle, kFieldNewsParentArticle,
                                   kFieldNewsFirstChildArticle})
        reply.AddObject(id, CHotlineNumber(std::uint16_t{0}));
    reply.AddObject(kFieldNewsArticleTitle, CHotlineString(kArticleTitle));
    reply.AddObject(kFieldNewsArticlePoster, CHotlineString(kArticlePoster));
    reply.AddObject(kFieldNewsDataFlavor, CHotlineString(kArticleFlavor));
}

void CHotlinePeer::HandlePostNewsArticle(CRequest& request) {
    api_->RequirePrivilege("post-news");
    const std::string text = ToServerLineEnds(request.task.GetObject(kFieldNewsArticleData).GetString());
    // Only the text and the title are taken from the request. The title may be missing and is then
    // passed on empty, just as for a flat post.
    const std::string title = ToServerLineEnds(OptionalString(request.task, kFieldNewsArticleTitle));
    UNewsManager::PostNews(slotID_, text, title);
}

}  // namespace UHotline
