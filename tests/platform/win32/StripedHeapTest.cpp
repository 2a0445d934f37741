#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/win32/StripedHeap.h"

namespace {

// Every block its own bytes, from whichever thread made it to whichever
// frees it: a block handed to another heap's lock, or two blocks that
// overlap, would show as a changed pattern.
TEST(StripedHeapTest, BlocksFreedOnOtherThreadsKeepTheirBytesUntilFreed) {
    struct CBlock {
        unsigned char* bytes;
        std::size_t size;
        unsigned char pattern;
    };
    std::mutex lock;
    std::deque<CBlock> handed;
    std::atomic<int> damaged{0}, misaligned{0};
    auto check = [&](const CBlock& block) {
        for (std::size_t i = 0; i < block.size; ++i)
            if (block.bytes[i] != block.pattern) {
                ++damaged;
                break;
            }
        UStripedHeap::Free(block.bytes);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(t + 1);
            for (int i = 0; i < 20000; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const std::size_t size = (seed >> 8) % 700;
                auto* bytes = static_cast<unsigned char*>(UStripedHeap::Allocate(size));
                if (reinterpret_cast<std::uintptr_t>(bytes) % 16 != 0) ++misaligned;
                const auto pattern = static_cast<unsigned char>(seed >> 24);
                std::memset(bytes, pattern, size);
                CBlock other{nullptr, 0, 0};
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    handed.push_back({bytes, size, pattern});
                    if (handed.size() > 64) {
                        other = handed.front();
                        handed.pop_front();
                    }
                }
                if (other.bytes != nullptr) check(other);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (const CBlock& block : handed) check(block);
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(misaligned, 0);
    UStripedHeap::Free(nullptr);
}

// A size no heap can give: null without throwing, else the new handler
// until it gives up, then std::bad_alloc.
TEST(StripedHeapTest, NoRoomIsNullOrTheNewHandlerThenBadAlloc) {
    // Read at run time: the compiler refuses a constant size this large.
    volatile std::size_t asked = static_cast<std::size_t>(-1) - 8;
    const std::size_t tooLarge = asked;
    EXPECT_EQ(UStripedHeap::TryAllocate(tooLarge), nullptr);
    EXPECT_EQ(operator new(tooLarge, std::nothrow), nullptr);
    static int calls = 0;
    calls = 0;
    std::set_new_handler([] {
        if (++calls == 3) std::set_new_handler(nullptr);
    });
    EXPECT_THROW(UStripedHeap::Allocate(tooLarge), std::bad_alloc);
    EXPECT_EQ(calls, 3);
    // The program's operator new is this heap's.
    EXPECT_THROW(static_cast<void>(::operator new[](tooLarge)), std::bad_alloc);
}

}  // namespace
