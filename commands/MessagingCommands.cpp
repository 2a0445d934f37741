/*
 * Carries chat text, private messages, broadcasts, names and icons from typed words to the chat
 * and user services. Where a privilege guards a call to the user list, the users lock is held
 * across the test and the call. Calls to the chat manager are made without that lock, because they
 * may wait for the kernel thread. The public chat and room commands turn any exception from the
 * service into one fixed line, while the others let exceptions through, except for an unknown user
 * in a direct message.
 */
#include "commands/MessagingCommands.h"

#include <cstddef>
#include <string>

#include "commands/CommandWords.h"
#include "kernel/platform/CriticalSectionInt.h"
#include "services/ChatManager.h"
#include "services/UserMessages.h"
#include "services/Userlist.h"

namespace KernelCommands {

namespace {

using Cmd::CCommand;

const char* const kSendChat = "send-chat";
const char* const kSendPrivate = "send-private";
const char* const kSendBroadcast = "send-broadcast";
const char* const kCreateChat = "create-chat";
const char* const kUseAnyName = "use-any-name";

std::int32_t SayInPublicChat(std::uint32_t user, CCommand::Input& input, CCommand::Output& output,
                             bool emote) {
    try {
        // The test is inside the try, so a failure of the lookup itself also ends in the fixed
        // line. A plain refusal has already written its own text.
        if (!PermittedNow(user, kSendChat, output)) return kRefused;
        // The whole argument string goes to chat 0, with its spacing as typed; an empty one is
        // passed on too.
        UChatManager::Say(0, user, input.GetArgumentString(), emote);
        return kDone;
    } catch (...) {
        output.WriteLine("Couldn't send text to chat");
        return kRefused;
    }
}

// The chat rooms' pattern: from the words on, every failure becomes the
// command's own line, never the service's; too few words, its usage line.
template <class Action>
std::int32_t InRoom(CCommand::Input& input, CCommand::Output& output, std::size_t minimumWords,
                    const char* usage, const char* failure, Action action) {
    try {
        const StringVector& words = input.GetArguments();
        if (words.size() < minimumWords) {
            output.WriteLine(usage);
            // Showing the usage line counts as done; only a failed action is refused.
            return kDone;
        }
        // An action may index words only below minimumWords. Anything optional has to come through
        // RestFromWord2, which copes with a missing second word.
        action(words);
        return kDone;
    } catch (...) {
        output.WriteLine(failure);
        return kRefused;
    }
}

}  // namespace

std::int32_t CmdMsg::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    const StringVector& words = input.GetArguments();
    // Too few words end the command silently, without a usage line. Past this point both the
    // target and some text are present.
    if (words.size() < 2) return kDone;
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    try {
        const std::string& target = words[0];
        // Cut from the argument string and not joined from the words, so runs of spaces in the
        // message survive.
        const std::string text = RestFromWord2(input);
        // A leading "#" addresses a chat: "#5 hello" says "hello" in chat 5, while "5 hello" sends
        // it to slot 5 alone. A bare "#" leaves no number and so means chat 0.
        if (!target.empty() && target[0] == '#') {
            if (!Permitted(userSlotID, kSendChat, output)) return kRefused;
            // Say may wait for the kernel thread, so the users lock must be let go first. From
            // here on the permission is only known to have held at the test.
            lock.Unlock();
            UChatManager::Say(NumberOf(target.substr(1)), userSlotID, text, false);
        } else {
            if (!Permitted(userSlotID, kSendPrivate, output)) return kRefused;
            // The lock stays held on this path, so the privilege just tested still stands when the
            // message is sent.
            UUserlist::SendPrivateMessage(userSlotID, NumberOf(target), text, std::string());
        }
    } catch (const UUserlist::no_such_user&) {
        // Only the unknown user gets an answer here; other exceptions go on to the caller, with
        // the lock released on the way.
        output.WriteLine("No such user");
        return kRefused;
    }
    return kDone;
}

std::int32_t CmdBcast::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!Permitted(userSlotID, kSendBroadcast, output)) return kRefused;
    // The argument string goes out as typed, and no words are required, so an empty one is passed
    // on as well.
    UUserlist::BroadcastAdministratorMessage(input.GetArgumentString());
    return kDone;
}

std::int32_t CmdSay::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return SayInPublicChat(userSlotID, input, output, false);
}

std::int32_t CmdMe::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return SayInPublicChat(userSlotID, input, output, true);
}

std::int32_t CmdChat::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    // Tested before the words, so a user without the privilege sees the refusal and not the usage
    // line.
    if (!PermittedNow(userSlotID, kCreateChat, output)) return kRefused;
    return InRoom(input, output, 1, "Usage: /chat <slotid>", "Couldn't invite user to chat",
                  [&](const StringVector& words) {
                      // The chat stays when the invitation fails, its founder in it.
                      const std::uint32_t chat = UChatManager::CreateChat(userSlotID);
                      // The room has to be made first, because the invitation needs its new ID.
                      // For slot 3, "/chat 7" makes a room founded by 3 and invites 7 to it.
                      UChatManager::Invite(chat, userSlotID, NumberOf(words[0]));
                  });
}

std::int32_t CmdInvite::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return InRoom(input, output, 2, "Usage: /invite <chanid> <who>", "Couldn't invite user to chat",
                  [&](const StringVector& words) {
                      // The service takes room, inviter and guest in that order: "/invite 4 9"
                      // asks slot 9 into room 4 in the caller's name.
                      UChatManager::Invite(NumberOf(words[0]), userSlotID, NumberOf(words[1]));
                  });
}

std::int32_t CmdJoin::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return InRoom(input, output, 1, "Usage: /join <chanid>", "Couldn't join chat",
                  [&](const StringVector& words) { UChatManager::AcceptInvitation(NumberOf(words[0]), userSlotID); });
}

std::int32_t CmdPart::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    return InRoom(input, output, 1, "Usage: /leave <chanid> <reason>", "Couldn't leave chat",
                  [&](const StringVector& words) {
                      // The reason is optional: one word is enough, and the reason passed on is
                      // then empty.
                      UChatManager::RemoveUser(NumberOf(words[0]), userSlotID, RestFromWord2(input));
                  });
}

std::int32_t CmdSubject::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (!PermittedNow(userSlotID, kSendChat, output)) return kRefused;
    return InRoom(input, output, 1, "Usage: /subject <chanid> <subject>", "Couldn't set subject of chat",
                  [&](const StringVector& words) {
                      // With only a room ID given, the subject passed on is empty.
                      UChatManager::SetSubject(NumberOf(words[0]), userSlotID, RestFromWord2(input));
                  });
}

std::int32_t CmdNick::Run(std::uint32_t userSlotID, Input& input, Output& output) {
    if (input.GetArguments().empty()) return kDone;
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    if (!Permitted(userSlotID, kUseAnyName, output)) return kRefused;
    // The whole argument string becomes the name, so "/nick Big Bob" sets "Big Bob" and not just
    // the first word.
    UUserlist::SetUserName(userSlotID, input.GetArgumentString());
    return kDone;
}

std::int32_t CmdIcon::Run(std::uint32_t userSlotID, Input& input, Output&) {
    if (input.GetArguments().empty()) return kDone;
    // The caller's own slot is the only one this can reach, and no privilege is asked for.
    UUserlist::SetUserIcon(userSlotID, StringTo<std::int16_t>(input.GetArgumentString()));
    return kDone;
}

}  // namespace KernelCommands
