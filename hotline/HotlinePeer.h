#pragma once

// One connected Hotline client on a thread of its own: the hello, the
// login in one step or two (with the agreement), then the transactions of
// a logged-in client. The thread alone reads and writes the socket; other
// threads reach it only through its slot.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "hotline/AccessBits.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineTaskReader.h"
#include "hotline/ToldUsers.h"
#include "kernel/object/Broadcaster.h"
#include "kernel/text/StringUtils.h"
#include "platform/win32/Thread.h"

class CClientAPI;
namespace UNS {
class CFolder;
class CItem;
}
class CSlotMessage;
class CTCPSocketInt;
namespace UUserlist {
class CUser;
}

namespace UHotline {

class CHotlineTask;

// A client that is silent before it has logged in holds a slot, a thread
// and a connection count for nothing: it is dropped.
struct CPeerTimeLimits {
    static constexpr std::uint32_t kHelloMilliseconds = 30000;
    static constexpr std::uint32_t kLoginMilliseconds = 30000;
    // A person reads the agreement before the client answers it.
    static constexpr std::uint32_t kAgreementMilliseconds = 10 * 60 * 1000;
    // From the accept to the hello.
    std::uint32_t helloMilliseconds = kHelloMilliseconds;
    // From the hello to the login.
    std::uint32_t loginMilliseconds = kLoginMilliseconds;
    // From the first step of a two-step login to the agreement.
    std::uint32_t agreementMilliseconds = kAgreementMilliseconds;
};

// What every peer of one listener reads and none changes: the listener's
// attributes and its banner, shared rather than copied into each
// connection (a banner is up to 256 KiB).
struct CListenerShare {
    StringMap attributes;
    std::string bannerURL;
    std::string bannerFileName;
    std::string bannerBytes;
};

class CHotlinePeer : public CThread, public CListener {
public:
    enum : std::uint8_t {
        kStateWaitingForHello = 0,
        kStateWaitingForLogin = 1,
        kStateWaitingForAgreement = 2,
        kStateLoggedIn = 3,
        kStateDead = 4,
    };

    using CTimeLimits = CPeerTimeLimits;

    CHotlinePeer(std::shared_ptr<const CListenerShare> listener, std::unique_ptr<CTCPSocketInt> socket,
                 const CTimeLimits& limits = CTimeLimits());
    ~CHotlinePeer() override;

    // Starts the peer's thread, which then owns the peer and frees it.
    static void Launch(std::unique_ptr<CHotlinePeer> peer);

    void Run() override;
    // In the hello state: the socket's input (std::string); after it, a
    // parsed transaction (CHotlineTask) from the reader.
    void ListenToMessage(std::int32_t message, void* parameter) override;

    // ResolveHotlineFolder for this connection's user.
    UNS::CFolder* ResolveFolder(const CHotlinePath& path);

private:
    class CInputRelay;

    // The socket wait: without limit once logged in, else until the
    // current state's time limit; false when that passed.
    bool WaitForEvents();
    void AttachReader();
    void HandleSlotMessages();
    // Each message turned into at most one notification; a failure is
    // reported to the client as a server message.
    void HandleSlotMessage(const CSlotMessage& message);
    void NotifyOf(const CSlotMessage& message);
    void NotifyQuitting(const CSlotMessage& message);
    void NotifyDisconnected(const CSlotMessage& message);
    void NotifyAccountsReloaded();
    void NotifyUserEvent(const CSlotMessage& message);
    void NotifyUserLeft(const CSlotMessage& message);
    void NotifyPrivateMessage(const CSlotMessage& message);
    void NotifyChatJoined(const CSlotMessage& message);
    void NotifyChatLeft(const CSlotMessage& message);
    void NotifyChatSubject(const CSlotMessage& message);
    void NotifyChatInvitation(const CSlotMessage& message);
    void NotifyChatInvited(const CSlotMessage& message);
    void NotifyChatDeclined(const CSlotMessage& message);
    void NotifyChatLine(const CSlotMessage& message);
    const std::string& SpeakerName(std::uint32_t slotID);
    std::string NameOf(std::uint32_t slotID) const;
    void NotifyNewsPost();
    void NotifyQueuePosition(const CSlotMessage& message);
    void SendServerMessage(const std::string& text);
    void SendChatLine(std::uint32_t chatID, const std::string& line);
    // A transaction sent unasked, under the next value of the counter.
    CHotlineTask MakeNotification(std::uint16_t type);
    // 301 unless the client holds that entry already.
    void SendUserChange(std::uint32_t slotID, std::uint16_t id, const UserEntryFields& user);
    // 354, for a client of the two-step login only.
    void SendUserAccess(std::string& out);
    void SendUserAccess();

    void HandleHello(std::string& input);
    void HandleLoginTask(const CHotlineTask& request);
    void HandleAgreedTask(const CHotlineTask& request);
    // The dispatcher of a logged-in client's requests.
    void HandleTask(const CHotlineTask& request);
    struct CRequest;
    using CTaskHandlerPointer = void (CHotlinePeer::*)(CRequest& request);
    struct CTaskEntry {
        CTaskHandlerPointer handler;
        bool replies;  // false: nothing written after the handler
    };
    using CTaskTable = std::map<std::uint16_t, CTaskEntry>;
    static const CTaskTable& TaskHandlers();
    // Each group of requests enters its handlers in its own file.
    static void AddPrivateChatTasks(CTaskTable& table);  // HotlinePeerPrivateChats.cpp
    static void AddUserListTasks(CTaskTable& table);     // HotlinePeerUsers.cpp
    static void AddBannerTasks(CTaskTable& table);       // HotlinePeerBanner.cpp
    static void AddNewsTasks(CTaskTable& table);         // HotlinePeerNews.cpp
    static void AddAccountTasks(CTaskTable& table);      // HotlinePeerAccounts.cpp
    static void AddFileTasks(CTaskTable& table);         // HotlinePeerFiles.cpp
    // News and account administration.
    void HandleGetNews(CRequest& request);
    void HandlePostNews(CRequest& request);
    void HandleGetNewsCategories(CRequest& request);
    void HandleGetNewsArticleList(CRequest& request);
    void HandleGetNewsArticle(CRequest& request);
    void HandlePostNewsArticle(CRequest& request);
    // Field 101 of the reply: the news as the client reads it, also kept as
    // the copy last sent; empty when there is none to read.
    void AddNews(CRequest& request);
    struct CAccountChange;
    class CBatchAccounts;
    void HandleListAccounts(CRequest& request);
    void HandleUpdateAccounts(CRequest& request);
    void HandleNewAccount(CRequest& request);
    void HandleDeleteAccount(CRequest& request);
    void HandleGetAccount(CRequest& request);
    void HandleSetAccount(CRequest& request);
    // One record on facility "account-change" for each account made,
    // changed, renamed or removed, once that is done.
    void LogAccountChange(std::uint8_t action, const std::string& login, const std::string& secondLogin);
    // What a client may store in an account: nothing the user lacks.
    void PrepareGrantedPrivileges(StringMap& privileges);
    // Field 110 of the request, prepared.
    StringMap GrantedPrivileges(const CHotlineTask& task);
    // Refuses an account that holds a privilege the user lacks.
    void RequireWithinOwnPrivileges(const StringMap& accountPrivileges);
    void ApplyAccountChange(const CAccountChange& change);
    // One entry of a batch, checked; a change to make joins changes.
    void CheckAccountRecord(const CHotlineTask& record, CBatchAccounts& accounts,
                            std::vector<CAccountChange>& changes);
    CAccountChange CheckAccountWrite(const CHotlineTask& record, CBatchAccounts& accounts);
    // Transfer registrations and the banner download.
    // The client connection's IPv4 address, network order: a file-transfer
    // connection must come from it to take what this client registered.
    std::uint32_t ClientAddress();
    void HandleDownloadBanner(CRequest& request);
    // File browsing and file management.
    // Runs a file handler; a failure's text shows no native folder above
    // the user's file root.
    template <void (CHotlinePeer::*handler)(CRequest&)>
    void ServeFileRequest(CRequest& request);
    // The request's folder path checked, then resolved.
    UNS::CFolder* ResolveClientFolder(const CHotlinePath& path);
    // The item named by field 201 in the request's folder.
    UNS::CItem* ResolveRequestItem(CRequest& request);
    void HandleGetFileList(CRequest& request);
    void HandleDeleteFile(CRequest& request);
    void HandleNewFolder(CRequest& request);
    void HandleGetFileInfo(CRequest& request);
    void HandleSetFileInfo(CRequest& request);
    void HandleMoveOrAlias(CRequest& request);
    void HandleDownload(CRequest& request);
    void HandleUploadFile(CRequest& request);
    void HandleUploadFolder(CRequest& request);
    // Private chats, the user list and user information, the banner announcement.
    void HandleCreatePrivateChat(CRequest& request);
    void HandleInviteToChat(CRequest& request);
    void HandleRejectChatInvite(CRequest& request);
    void HandleJoinChat(CRequest& request);
    void HandleLeaveChat(CRequest& request);
    void HandleSetChatSubject(CRequest& request);
    void HandleGetUserList(CRequest& request);
    void HandleGetUserInfo(CRequest& request);
    void HandleSetClientUserInfo(CRequest& request);
    static CHotlineUser MakeUserEntry(std::uint32_t slotID, const UUserlist::CUser& user);
    // The "deaf" and "no-chat" attributes that the client options give.
    static StringMap OptionAttributes(std::uint32_t options);
    // 122, for a client of the two-step login when a banner applies.
    void SendServerBanner(std::string& out);
    void HandleUnknownTask(CRequest& request);
    void HandleRepeatedLogin(CRequest& request);
    void HandleShowAgreement(CRequest& request);
    void HandleUserBroadcast(CRequest& request);
    void HandleSendChat(CRequest& request);
    void HandlePrivateMessage(CRequest& request);
    void HandleDisconnectUser(CRequest& request);
    void HandleKeepAlive(CRequest& request);
    void SendCommandOutput(std::uint32_t chatID, const std::string& output);
    // Login failures of every kind get the one reply and end the connection.
    void FailLogin(const CHotlineTask& request);
    void AppendAgreement(const std::string& login, std::string& out);
    void Write(const std::string& bytes);
    void Die();
    void StartTimeLimit(std::uint32_t milliseconds);

    std::unique_ptr<CTCPSocketInt> socket_;  // until the facade takes it
    const std::shared_ptr<const CListenerShare> listener_;
    std::uint8_t state_ = kStateWaitingForHello;
    CClientAPI* api_ = nullptr;  // on the thread's stack while it runs
    bool run_ = true;
    bool readerToAttach_ = false;
    std::unique_ptr<CHotlineTaskReader> reader_;
    std::unique_ptr<CInputRelay> relay_;
    std::uint32_t slotID_ = 0;
    std::string storedLogin_;
    std::string storedPassword_;
    bool twoStepLogin_ = false;
    std::uint32_t transactionCounter_ = 0;
    CToldUsers toldUsers_;
    // Kept between the user notices, which every arrival and departure sends.
    std::string noticeBuffer_;
    // Speakers' names as last read from the user list: each chat line
    // names its speaker, and the user list's lock is everyone's. Every
    // change of a name reaches this peer as a slot message, which drops
    // the name here before the lines said after it.
    std::map<std::uint32_t, std::string> speakerNames_;
    // Kept from one chat line to the next, so that a line costs no
    // allocation once they have grown: the heap's lock is everyone's too.
    struct CChatLineBuffers {
        StringVector words;
        std::string line;
        std::string transaction;
    } chatLineBuffers_;
    std::string newsCopy_;  // as last sent, with client line ends
    const CTimeLimits limits_;
    std::uint64_t deadline_ = 0;  // of the current state before login
};

}  // namespace UHotline
