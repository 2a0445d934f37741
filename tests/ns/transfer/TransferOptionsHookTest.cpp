#include <gtest/gtest.h>

#include <tcl.h>

#include <atomic>
#include <chrono>
#include <string>

#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "ns/transfer/BandwidthThrottleManager.h"
#include "ns/transfer/DownloadQueueManager.h"
#include "tests/kernel/KernelTestSupport.h"
#include "tests/ns/transfer/TransferTestSupport.h"
#include "tests/services/support/KernelLoop.h"

namespace {

std::atomic<int> hookCalls{0};

// What the scripts' queue and throttle commands do: each takes its lock.
// Nothing is charged, so no later second starts used.
int UseQueueAndThrottle(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
    UDownloadQueueManager::GetQueue().GetEntries();
    UBandwidthThrottleManager::GetPermittedBytesCount(7501, 0);
    ++hookCalls;
    return TCL_OK;
}

// The options' hook runs on the kernel thread. A queue or throttle that
// asked for its options with its own lock held would wait there for the
// kernel thread's answer, while the hook, on that thread, waits for the
// same lock: the reading thread below would never end.
TEST(TransferOptionsHookTest, HookThatUsesTheQueueAndThrottleAnswersTheirOptionReads) {
    quortest::BecomeKernelThread();
    Tcl_CreateObjCommand(UKernel::GetInterp().GetInterp(), "usetransfers", &UseQueueAndThrottle, nullptr,
                         nullptr);
    UKernel::GetInterp().Eval("proc transferhook {name default} { usetransfers; return PASS }");
    quortest::ReloadServerOptions({{"onquery", "transferhook"}});

    quortest::RunWithKernelLoop({[] {
                                    for (int round = 0; round < 20; ++round) {
                                        UDownloadQueueManager::ReadOptions();
                                        UBandwidthThrottleManager::ReadOptions();
                                    }
                                }},
                                std::chrono::seconds(60));

    // Asked once for each of the four options in every round.
    EXPECT_EQ(hookCalls, 20 * 4);
    quortest::ReloadServerOptions({});
    UDownloadQueueManager::ReadOptions();
    UBandwidthThrottleManager::ReadOptions();
}

}  // namespace
