/*
 * Turns a logged-in telnet connection into a chat client. Typed lines go to the command manager,
 * and what a command prints is written back. Slot messages posted to the connection take the other
 * way: their effect on the connection first, then NotificationOf words them as one line, where an
 * empty string means that nothing is written. The peer keeps no state of its own beyond the
 * base's.
 */
#include "textservices/TelnetChat.h"

#include <exception>
#include <string_view>

#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "kernel/log/Log.h"
#include "kernel/slots/SlotMessage.h"
#include "kernel/text/WordLists.h"
#include "services/Account.h"
#include "services/AccountManager.h"
#include "services/Chat.h"
#include "services/ChatManager.h"
#include "services/ClientAPI.h"
#include "services/NewsManager.h"
#include "services/UserArrival.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"
#include "textservices/TelnetText.h"

namespace {

constexpr char kNoReason[] = "(no reason)";

// Splits a slot message's data into its words. Callers check the count before indexing, since the
// data may hold fewer than they need.
StringVector Words(const std::string& data) {
    StringVector words;
    Tokenize(data, words);
    return words;
}

// "*** User joined: name [id=7]", unless the user is invisible.
// The name and the privilege alone are read from the description: every
// user's change reaches every telnet user, and the whole record of maps is
// an allocation a field.
std::string UserEventLine(const char* what, const CSlotMessage& message) {
    // Word 0 holds the user's attributes and word 1 the privileges. Without a second word the user
    // counts as visible; without any, the name stays empty and the line still shows the id.
    const StringVector elements = Words(message.data);
    std::string name;
    bool invisible = false;
    if (elements.size() > 1)
        VisitAttributes(
            elements[1], [](std::string_view privilege) { return privilege == UPrivilege::kInvisible; },
            [&](std::string_view, const std::string& value) { invisible = value == UPrivilege::kGranted; });
    // The empty line suppresses the notice, so joins, changes and departures of an invisible user
    // are not announced here.
    if (invisible) return {};
    if (!elements.empty())
        VisitAttributes(
            elements[0], [](std::string_view attribute) { return attribute == UUserlist::kName; },
            [&](std::string_view, const std::string& value) { name = value; });
    return std::string("*** User ") + what + ": " + name + " [id=" + ToString(message.param) + "]";
}

// The number after the name is the chat's, not the user's: "bob" saying "hi" in chat 0 gives
// "<bob#0> hi", and with the "emote" property set, ">>> bob#0 hi".
std::string ChatLine(const CSlotMessage& message) {
    const StringVector words = Words(message.data);
    if (words.size() < 2) return {};
    const auto emote = message.properties.find("emote");
    const bool isEmote = emote != message.properties.end() && StringTo<bool>(emote->second);
    const std::string chat = ToString(message.param);
    return isEmote ? ">>> " + words[0] + "#" + chat + " " + words[1] : "<" + words[0] + "#" + chat + "> " + words[1];
}

}  // namespace

// Called by the base inside its try block, so an exception from the facade's Login refuses the
// connection before the welcome is written.
void CTelnetChatPeer::LogIn(const std::string& login, const std::string& password) {
    Client().Login(login, password, "", 0);
    // Logged in from here on, whatever follows.
    WriteLine("Connected, welcome.");
    // Accounts granted this privilege skip the agreement; the others see it before they enter the
    // chat.
    if (!Client().HasPrivilege(UPrivilege::kDontShowAgreement)) ShowAgreement();
    // Chat 0 is the public chat. The user is entered by slot ID, the same ID under which commands
    // are run later.
    UChatManager::AddUser(0, Client().GetSlotID());
}

void CTelnetChatPeer::ShowAgreement() {
    try {
        const std::string agreement = Client().GetAgreement();
        // Line ends are converted before escaping, and the title goes through Line on its own
        // because it brings its own CR LF. The parts are joined into a single Write.
        Write(UTelnetText::Line("*** Agreement :") +
              UTelnetText::EscapeTelnetData(UTelnetText::ToTelnetLineEnds(agreement)) + UTelnetText::kCRLF);
    } catch (...) {
        // No agreement to show: the login goes on.
    }
}

void CTelnetChatPeer::HandleLine(const std::string& line) {
    try {
        Cmd::CCommand::StringOutput output("\n");
        // "say" is the default command, so a line that names no command is spoken as chat.
        UCommandManager::ExecWithDefault(Client().GetSlotID(), line, "say", output);
        // WriteLine only escapes and ends the text, so line feeds inside the output must become CR
        // LF here first. A command that prints nothing leaves no blank line.
        if (!output.GetText().empty()) WriteLine(UTelnetText::ToTelnetLineEnds(output.GetText()));
    } catch (const std::exception& e) {
        ULog::LogMessage(ULog::kLevelDebug,
                         std::string("Exception prevented telnetchat command from executing properly: ") + e.what());
        // The user gets this fixed line while the exception's text goes to the debug log. The
        // connection goes on, as nothing is thrown further.
        WriteLine("*** Command failed");
    } catch (...) {
        ULog::LogMessage(ULog::kLevelDebug, "Exception prevented telnetchat command from executing properly");
        WriteLine("*** Command failed");
    }
}

void CTelnetChatPeer::HandleSlotMessage(const CSlotMessage& message) {
    ApplyConnectionEffects(message);
    // The privilege is asked for chat lines only, and anew for each one; other messages skip the
    // lookup.
    const bool readsChat = message.msg == kMsgChat && Client().HasPrivilege(UPrivilege::kReadChat);
    const std::string line = NotificationOf(message, readsChat);
    if (!line.empty()) WriteLine(line);
}

// Static and free of side effects: the caller passes in the outcome of the privilege check, so the
// wording depends on the arguments alone. What param means changes with the message: a user for
// private messages and disconnects, a chat for the chat messages.
std::string CTelnetChatPeer::NotificationOf(const CSlotMessage& message, bool readsChat) {
    const std::string param = ToString(message.param);
    switch (message.msg) {
    case kMsgQuitting:
        return "*** Server is closing: " + (message.data.empty() ? std::string(kNoReason) : message.data);
    case UUserlist::kMsgDisconnect:
        return "*** You have been disconnected by " + param + ": " + message.data;
    case UUserlist::kMsgJoin:
        return UserEventLine("joined", message);
    case UUserlist::kMsgPart:
        return UserEventLine("left", message);
    case UUserlist::kMsgChange:
        return UserEventLine("changed", message);
    case UUserlist::kMsgBroadcast:
        return "*** Administrator Broadcast: " + message.data;
    case UUserlist::kMsgPrivate:
        return "*" + param + "* " + message.data;
    case kMsgChatJoin:
        return "*** User " + message.data + " has joined chat #" + param;
    case kMsgChatPart: {
        const StringVector words = Words(message.data);
        if (words.size() < 2) return {};
        // Word 1 is the reason and may be empty: "bob" leaving chat 3 without one gives "*** User
        // bob has left chat #3: (no reason)".
        return "*** User " + words[0] + " has left chat #" + param + ": " + (words[1].empty() ? kNoReason : words[1]);
    }
    case kMsgChatSubject: {
        const StringVector words = Words(message.data);
        if (words.size() < 2) return {};
        return "*** Subject changed on chat #" + param + " by user " + words[0] + ": " + words[1];
    }
    case kMsgChatInvite:
        return "*** You've been invited to chat #" + param + " by " + message.data;
    case kMsgChatUserInvited: {
        const StringVector words = Words(message.data);
        if (words.size() < 2) return {};
        // The inviting user comes first in the data and the invited one second, the reverse of
        // their order in the line.
        return "*** User " + words[1] + " invited on chat #" + param + " by user " + words[0];
    }
    case kMsgChatDeclined:
        return "*** User " + message.data + " declined invitation to chat on chat #" + param;
    case kMsgChat:
        // A user without the privilege gets the empty string, so the message is dropped silently.
        return readsChat ? ChatLine(message) : std::string();
    case UNewsManager::kMsgPost:
        return "*** New post";
    default:
        return {};
    }
}

namespace telnetchat {

// Returns once the listener's thread is started; the listener then belongs to that thread, and
// this object keeps no handle on it.
void CServer::Start(const std::map<std::string, std::string>& attributes) {
    CTelnetChatServer::Launch<CTelnetChatServer>(attributes);
}

}  // namespace telnetchat
