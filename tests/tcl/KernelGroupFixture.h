#pragma once

// The main thread as the kernel thread, its interpreter holding the kernel
// group, and the kernel loop run while other threads talk to it: what the
// slot commands and the Tcl slots need of the real server.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "kernel/core/Kernel.h"
#include "kernel/slots/SlotManager.h"
#include "tcl/TclCommandsKernel.h"
#include "tcl/TclSlots.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace quortest {

// Drops what is queued on the kernel slot; a waiting sender gets 'fail'.
inline void DrainKernelSlot() {
    try {
        USlotManager::PopMessages(USlotManager::kKernelSlotID);
    } catch (const std::out_of_range&) {
    }
}

class KernelGroupTest : public RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        BecomeKernelThread();
        UTclSlots::Init();
        UTclCommandsKernel::Register(UKernel::GetInterp());
        DrainKernelSlot();
    }
    void TearDown() override {
        Flush();
        RecordingLogTest::TearDown();
    }

    // Deletes every Tcl slot and lets the delivery thread finish what it
    // had taken: a marker slot's message comes after all of it.
    static void Flush() {
        UTclSlots::DeleteAllTclSlots();
        UTclCommandsKernel::Register(UKernel::GetInterp());
        UKernel::EvalTcl("set ::flushed 0");
        const std::uint32_t marker = UTclSlots::CreateTclSlot(
            MakeFourCharCode("tflu"), "apply {args { set ::flushed 1 }}");
        RunKernelWhile([&] {
            USlotManager::SendMessage(marker, CSlotMessage(MakeFourCharCode("mark"), 0, ""));
            WaitUntil("$::flushed");
        });
        UTclSlots::DeleteAllTclSlots();
        DrainKernelSlot();
    }

    // The base folder, where the statistics are written.
    TempFolder folder_;
    CurrentDirectory inFolder_{folder_.Path()};

    // The result, or the error's message; on the kernel thread.
    static std::string Outcome(const std::string& script) {
        try {
            return UKernel::EvalTcl(script);
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    // Runs the kernel loop here until work, on a thread of its own, is done;
    // what work throws is returned as text.
    static std::string RunKernelWhile(const std::function<void()>& work) {
        std::string failure;
        std::thread worker([&] {
            try {
                work();
            } catch (const std::exception& error) {
                failure = error.what();
            }
            UKernel::Shutdown("", false);
        });
        UKernel::RunMessageLoop();
        worker.join();
        return failure;
    }

    // From a thread other than the kernel's: waits until the Tcl condition
    // holds on the kernel thread; false after a generous time.
    static bool WaitUntil(const std::string& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (UKernel::EvalTcl("expr {" + condition + "}") != "1") {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

}  // namespace quortest
