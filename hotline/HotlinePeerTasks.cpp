// The dispatcher of a logged-in client's requests and the handlers of chat,
// private messages, broadcasts, kicks and the keep-alive.

#include <exception>
#include <map>
#include <stdexcept>

#include "hotline/ChatCommandHook.h"
#include "hotline/ClientErrorText.h"
#include "hotline/FieldIds.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlinePeerRequest.h"
#include "hotline/HotlineTask.h"
#include "hotline/HotlineUserIDs.h"
#include "hotline/LineEnds.h"
#include "hotline/TransactionIds.h"
#include "kernel/log/Log.h"
#include "kernel/net/TCPSocketInt.h"
#include "services/ChatManager.h"
#include "services/ClientAPI.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"

namespace UHotline {

namespace {

// Thrown by HandleRepeatedLogin and turned into an error reply by HandleTask.
constexpr char kAlreadyLoggedIn[] = "You're already logged in.";
// Shown to the sender as a chat line, while kCommandException goes to the debug log with the
// details.
constexpr char kCommandFailed[] = "*** Command failed";
constexpr char kCommandException[] = "Exception prevented telnetchat command from executing properly";

// IDs come out in ascending order because the fields sit in a multimap, and a repeated field is
// listed once per occurrence: fields 101, 109, 101 give "101 101 109 ".
std::string FieldIDs(const CHotlineTask& task) {
    std::string list;
    for (const auto& field : task.GetObjects()) list += ToString(std::uint32_t{field.first}) + " ";
    return list;
}

// GetObject throws on a missing field, so presence is tested first. The caller can't tell a
// missing field from an empty one.
std::string OptionalString(const CHotlineTask& task, std::uint16_t id) {
    return task.HasObject(id) ? task.GetObject(id).GetString() : std::string();
}

// A missing field reads as 0, which callers use as their default: chat 0 in HandleSendChat, no ban
// in HandleDisconnectUser.
std::uint32_t OptionalNumber(const CHotlineTask& task, std::uint16_t id) {
    return task.HasObject(id) ? task.GetObject(id).GetNumber() : 0;
}

// The user ID is required here: without it GetObject throws and HandleTask sends an error reply.
// The number is cut to 16 bits before the conversion, so 0x10005 is looked up as 5.
std::uint32_t TargetSlotID(const CHotlineTask& task) {
    return HotlineIdToSlotId(static_cast<std::uint16_t>(task.GetObject(kFieldUserId).GetNumber()));
}

// Empty output counts as blank too, since the search finds nothing in it either.
bool IsBlankOutput(const std::string& output) { return output.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

}  // namespace

const CHotlinePeer::CTaskTable& CHotlinePeer::TaskHandlers() {
    // Built once, on the first call; the language makes other threads wait until that first
    // initialization is done.
    static const CTaskTable handlers = [] {
        CTaskTable table{
        {kTranSendChat, {&CHotlinePeer::HandleSendChat, false}},
        {kTranLogin, {&CHotlinePeer::HandleRepeatedLogin, true}},
        {kTranSendPrivateMessage, {&CHotlinePeer::HandlePrivateMessage, true}},
        {kTranShowAgreement, {&CHotlinePeer::HandleShowAgreement, true}},
        {kTranDisconnectUser, {&CHotlinePeer::HandleDisconnectUser, true}},
        {kTranUserBroadcast, {&CHotlinePeer::HandleUserBroadcast, true}},
        {kTranKeepAlive, {&CHotlinePeer::HandleKeepAlive, true}},
        };
        // Each group assigns by transaction type, so if two groups used the same type, the one
        // added later would replace the earlier handler.
        AddPrivateChatTasks(table);
        AddUserListTasks(table);
        AddBannerTasks(table);
        AddNewsTasks(table);
        AddAccountTasks(table);
        AddFileTasks(table);
        return table;
    }();
    return handlers;
}

void CHotlinePeer::HandleTask(const CHotlineTask& task) {
    // The reply already carries the request's ID and error code 0; handlers only add fields to it.
    // The request refers to the task without copying it, so it must not outlive this call.
    CRequest request(task);
    // Read for every request, outside the protection: a malformed one ends
    // the connection.
    if (task.HasObject(kFieldChatOptions)) request.chatOptions = task.GetObject(kFieldChatOptions).GetNumber();
    if (task.HasObject(kFieldFilePath)) request.path = task.GetObject(kFieldFilePath).GetPath();
    if (task.HasObject(kFieldFileNewPath)) request.newPath = task.GetObject(kFieldFileNewPath).GetPath();

    const auto& handlers = TaskHandlers();
    const auto found = handlers.find(task.GetType());
    // The fallback entry has replies set, so a client that sends an unknown type still gets an
    // answer.
    const CTaskEntry entry = found != handlers.end() ? found->second : CTaskEntry{&CHotlinePeer::HandleUnknownTask, true};
    try {
        (this->*entry.handler)(request);
        // Entries without replies, such as chat and invitations, stay silent on success only: a
        // handler that throws still reaches the catch blocks below and gets an error reply. The
        // prefix isn't written for them either.
        if (!entry.replies) return;
        // Serialize appends, so the prefix's transactions and the reply leave in that order in a
        // single write.
        request.reply.Serialize(request.prefix);
        Write(request.prefix);
    } catch (const std::exception& e) {
        ULog::LogInfo(e.what());
        // Built from the request and not from request.reply, so fields and prefix transactions
        // gathered before the throw are dropped. The log keeps the raw text, while the client gets
        // what ClientErrorText makes of it.
        task.MakeErrorReply(ClientErrorText(slotID_, e.what())).SendTo(*api_->GetSocket());
    } catch (...) {
        ULog::LogInfo("Unexpected error");
        task.MakeErrorReply("Command failed for unknown reason.").SendTo(*api_->GetSocket());
    }
}

// A type outside the table (121, the login's, among them) is logged with
// its fields and answered with an empty success reply.
void CHotlinePeer::HandleUnknownTask(CRequest& request) {
    ULog::LogInfo("Received unknown command ID #" + ToString(std::uint32_t{request.task.GetType()}) +
                  " with the following objects: " + FieldIDs(request.task));
}

// Throwing is how a handler refuses a request: the dispatcher turns the exception into the error
// reply.
void CHotlinePeer::HandleRepeatedLogin(CRequest&) { throw std::runtime_error(kAlreadyLoggedIn); }

void CHotlinePeer::HandleShowAgreement(CRequest& request) {
    request.reply.AddObject(kFieldData, CHotlineString(api_->GetAgreement()));
}

void CHotlinePeer::HandleUserBroadcast(CRequest& request) {
    api_->RequirePrivilege("send-broadcast");
    UUserlist::BroadcastAdministratorMessage(request.task.GetObject(kFieldData).GetString());
}

// Text that starts with a slash is run as a command and not said in the chat. Only the first
// character counts, so " /x" with a leading space is ordinary chat, as is an empty text.
void CHotlinePeer::HandleSendChat(CRequest& request) {
    api_->RequirePrivilege("send-chat");
    const std::uint32_t chatID = OptionalNumber(request.task, kFieldChatId);
    const std::string text = request.task.GetObject(kFieldData).GetString();
    if (text.empty() || text[0] != '/') {
        UChatManager::Say(chatID, slotID_, text, request.chatOptions != 0);
        return;
    }
    // Failures are caught here and not left to the dispatcher, so that the sender sees a failed
    // command as a line in the chat window instead of an error reply.
    std::string output;
    try {
        output = RunChatCommand(slotID_, text);
    } catch (const std::exception& e) {
        ULog::LogMessage(ULog::kLevelDebug, std::string(kCommandException) + ": " + e.what());
        output = kCommandFailed;
    } catch (...) {
        ULog::LogMessage(ULog::kLevelDebug, kCommandException);
        output = kCommandFailed;
    }
    if (!IsBlankOutput(output)) SendCommandOutput(chatID, output);
}

// To the sender only.
void CHotlinePeer::SendCommandOutput(std::uint32_t chatID, const std::string& output) {
    // Sent straight to the socket: chat requests have no reply, so a line put into the request's
    // prefix would not go out.
    CHotlineTask line = MakeNotification(kTranChatMessage);
    line.AddObject(kFieldChatId, CHotlineNumber(chatID));
    line.AddObject(kFieldData, CHotlineString("\r" + ToClientLineEnds(output)));
    line.SendTo(*api_->GetSocket());
}

// The text is required and the quoted message optional. Both are brought to the server's line ends
// before they are passed on.
void CHotlinePeer::HandlePrivateMessage(CRequest& request) {
    api_->RequirePrivilege("send-private");
    const std::uint32_t target = TargetSlotID(request.task);
    const std::string text = ToServerLineEnds(request.task.GetObject(kFieldData).GetString());
    const std::string quote = ToServerLineEnds(OptionalString(request.task, kFieldQuotingMessage));
    UUserlist::SendPrivateMessage(slotID_, target, text, quote);
}

// The sender's right to kick is tested first, then the target's protection, which covers bans as
// well as kicks. A non-zero options field chooses the ban; a missing one counts as 0 and only
// disconnects.
void CHotlinePeer::HandleDisconnectUser(CRequest& request) {
    api_->RequirePrivilege("kick-users");
    const std::uint32_t target = TargetSlotID(request.task);
    const std::string reason = OptionalString(request.task, kFieldData);
    if (UUserlist::HasPrivilege(target, "cannot-be-kicked"))
        throw std::runtime_error("Target has privilege: cannot-be-kicked");
    if (OptionalNumber(request.task, kFieldOptions) != 0)
        UUserlist::Ban(slotID_, target, reason);
    else
        UUserlist::Disconnect(slotID_, target, reason);
}

// The table entry has replies set, so even with nothing to do here the client gets an empty
// success reply.
void CHotlinePeer::HandleKeepAlive(CRequest&) {}

}  // namespace UHotline
