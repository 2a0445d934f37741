#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandManager.h"
#include "kernel/slots/SlotManager.h"
#include "services/ChatManager.h"
#include "services/Userlist.h"
#include "tcl/TclCommands.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/services/support/SlotProbe.h"
#include "tests/support/LogRecorder.h"

namespace quortest {

// A script line and what it gives: its result, or its error.
struct ScriptCase {
    std::string script;
    std::string result;
};

// The main thread as the kernel thread with a fresh kernel interpreter
// holding the command set, the built-in text commands bound, and three
// logged-in users on slots of the test: "Ann" (send-chat granted), "Bob"
// and "Cy", all in the public chat.
class ScriptGroupsTest : public RecordingLogTest {
protected:
    static void SetUpTestSuite() {
        if (UChatManager::GetChatIDs().empty()) UChatManager::Init();
    }
    void SetUp() override {
        RecordingLogTest::SetUp();
        BecomeKernelThread();
        UKernel::GetInterp().Reset();
        InstallTclCommands(UKernel::GetInterp());
        UCommandManager::Reload();
        const char* const names[] = {"Ann", "Bob", "Cy"};
        for (int index = 0; index < 3; ++index) {
            slots_[index] = std::make_unique<SlotProbe>(UUserlist::kSlotTypeLoggedIn);
            UUserlist::InsertUser(ID(index),
                                  UUserlist::CUser({{"name", names[index]}, {"ip", "10.9.0." + ToString(index + 1)}},
                                                   index == 0 ? StringMap{{"send-chat", "yes"}} : StringMap{}));
            UChatManager::AddUser(0, ID(index));
        }
        TakeAll();
        recorder().Clear();
    }
    void TearDown() override {
        for (int index = 0; index < 3; ++index) {
            UChatManager::RemoveUserFromAllChats(ID(index), "");
            UUserlist::EraseUser(ID(index));
        }
        UCommandManager::UnbindAll();
        EXPECT_EQ(UChatManager::GetChatIDs(), (std::vector<std::uint32_t>{0})) << "chats left behind";
        RecordingLogTest::TearDown();
    }

    static std::string Eval(const std::string& script) {
        UKernel::GetInterp().Eval(script);
        return UKernel::GetInterp().GetStringResult();
    }
    // The Tcl error the script raises, or "<no error>".
    static std::string ErrorOf(const std::string& script) {
        try {
            Eval(script);
        } catch (const UTcl::CInterp::tcl_error& error) {
            return error.what();
        }
        return "<no error>";
    }
    // Each script's result, or its error.
    static void ExpectCases(const std::vector<ScriptCase>& cases) {
        for (const ScriptCase& c : cases) {
            const std::string got = ErrorOf(c.script);
            EXPECT_EQ(got == "<no error>" ? UKernel::GetInterp().GetStringResult() : got, c.result) << c.script;
        }
    }
    std::uint32_t ID(int index) const { return slots_[index]->ID(); }
    std::string Id(int index) const { return ToString(ID(index)); }
    SlotProbe& Slot(int index) { return *slots_[index]; }
    // What every user's slot received, emptied.
    std::vector<CSlotMessage> TakeAll() {
        std::vector<CSlotMessage> all;
        for (auto& slot : slots_)
            for (const CSlotMessage& message : slot->Take()) all.push_back(message);
        return all;
    }

    std::unique_ptr<SlotProbe> slots_[3];
};

}  // namespace quortest
