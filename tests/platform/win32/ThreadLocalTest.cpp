#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "kernel/platform/ThreadLocal.h"

namespace {

CThreadLocalWord gWord;

// Each thread starts from zero and sees only its own value; neither a read
// nor a write loses the last error a caller has yet to read.
TEST(ThreadLocalWord, EachThreadHasItsOwnWordAndKeepsItsLastError) {
    gWord.Set(7);
    std::uintptr_t seenByOther = 1;
    std::thread other([&] {
        seenByOther = gWord.Get();
        gWord.Set(9);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(gWord.Get(), 7u);

    SetLastError(ERROR_ACCESS_DENIED);
    gWord.Set(8);
    EXPECT_EQ(gWord.Get(), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
