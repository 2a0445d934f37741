/*
 * Gives command tests a fixture in which three connected users type lines at the command registry
 * and the answers are compared with expected ones. SetUp reloads the registry and gives each user
 * a slot and a userlist entry. Run sends one line through Exec and pairs its code with the
 * collected text, and ExpectRuns does so for a table of lines. The userlist, chats and bindings
 * are reached through static calls and outlive a single test, so TearDown has to take the users
 * and bindings out again.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "kernel/core/Reloader.h"
#include "kernel/slots/SlotManager.h"
#include "services/ChatManager.h"
#include "services/Userlist.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/BindingsProbe.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"

namespace quortest {

struct Ran {
    std::int32_t code;
    std::string text;
};

// A line run by a user, and what it answers.
struct RunCase {
    std::uint32_t caller;
    std::string line;
    std::int32_t code;
    std::string text;
};

// A name bound to a command of that class and category.
struct BoundAs {
    const char* name;
    const std::type_info& type;
    const char* category;
};

// Applying typeid to the dereferenced pointer gives the object's dynamic class, so a name bound to
// a different subclass fails its row. A mismatch is reported without stopping, and the remaining
// rows are still checked.
inline void ExpectBound(const std::vector<BoundAs>& rows) {
    for (const BoundAs& row : rows) {
        const Cmd::CCommand* const command = UCommandManager::GetCommand(row.name);
        EXPECT_EQ(typeid(*command), row.type) << row.name;
        EXPECT_EQ(command->GetCategory(), row.category) << row.name;
    }
}

inline StringMap Grant(const StringVector& privileges) {
    StringMap map;
    for (const std::string& privilege : privileges) map[privilege] = "yes";
    return map;
}

// Three logged-in users with slots of their own, run through the real
// registry: the admin holds every privilege, the guest none, the chatter
// "send-chat" and "get-user-info".
class CommandUsersTest : public RecordingLogTest {
protected:
    static void SetUpTestSuite() {
        // This hook runs once per suite while the chats persist between suites, so Init is called
        // only when no chat exists yet.
        if (UChatManager::GetChatIDs().empty()) UChatManager::Init();
    }
    void SetUp() override {
        RecordingLogTest::SetUp();
        BecomeKernelThread();
        UCommandManager::Reload();
        const StringMap privileges[] = {
            Grant({"send-chat", "send-private", "send-broadcast", "create-chat", "use-any-name", "reload",
                   "get-user-info", "get-user-info-with-ip", "kick-users"}),
            Grant({}), Grant({"send-chat", "get-user-info"})};
        // The slot is made first because its ID keys the userlist entry. The index ties slot, name
        // and privileges together: index 2 gives "user2", the chatter.
        for (int i = 0; i < 3; ++i) {
            slots_[i] = std::make_unique<SlotProbe>(UUserlist::kSlotTypeLoggedIn);
            UUserlist::InsertUser(slots_[i]->ID(), UUserlist::CUser({{"name", "user" + ToString(i)}}, privileges[i]));
        }
    }
    void TearDown() override {
        // Both removals look the user up by slot ID, so they run while the slots still exist.
        // After them only chat 0 may remain.
        for (auto& slot : slots_) {
            UChatManager::RemoveUserFromAllChats(slot->ID(), "");
            UUserlist::EraseUser(slot->ID());
        }
        EXPECT_EQ(UChatManager::GetChatIDs(), (std::vector<std::uint32_t>{0})) << "chats left behind";
        UCommandManager::UnbindAll();
        RecordingLogTest::TearDown();
    }

    static Ran Run(std::uint32_t user, const std::string& line) {
        Cmd::CCommand::StringOutput output("\n");
        const std::int32_t code = UCommandManager::Exec(user, line, output);
        return {code, output.GetText()};
    }
    static void ExpectRuns(const std::vector<RunCase>& cases) {
        for (const RunCase& c : cases) {
            const Ran ran = Run(c.caller, c.line);
            EXPECT_EQ(ran.code, c.code) << c.line;
            EXPECT_EQ(ran.text, c.text) << c.line;
        }
    }
    // What every user's slot received, emptied.
    std::vector<CSlotMessage> TakeAll() {
        // Messages are grouped by user in the order admin, guest, chatter, so their order across
        // users says nothing about which was sent first.
        std::vector<CSlotMessage> all;
        for (auto& slot : slots_)
            for (const CSlotMessage& message : slot->Take()) all.push_back(message);
        return all;
    }

    // The reload requests that reached the kernel, each taken as served.
    static StringVector TakeReloadRequests() { return quortest::TakeReloadRequests(); }

    std::uint32_t Admin() const { return slots_[0]->ID(); }
    std::uint32_t Guest() const { return slots_[1]->ID(); }
    std::uint32_t Chatter() const { return slots_[2]->ID(); }
    SlotProbe& Slot(int index) { return *slots_[index]; }

    BindingsProbe bindings_;
    std::unique_ptr<SlotProbe> slots_[3];
};

}  // namespace quortest
