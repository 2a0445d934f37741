#pragma once

// A byte stream in memory for the tests of everything built on streams: it
// records every access and can be made to read or write short, refuse to
// grow, or claim a size its bytes do not back.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/stream/Stream.h"

namespace quortest {

class CMemoryStream : public UNS::CStream {
public:
    using u64 = std::uint64_t;
    static constexpr u64 kNoLimit = std::numeric_limits<u64>::max();

    explicit CMemoryStream(std::string bytes = {}) : data(std::move(bytes)) {}

    void Flush() override { ++flushes; }
    void LockRegion(u64 offset, u64 length, bool exclusive) override {
        locks.emplace_back(offset, length, exclusive);
    }
    void UnlockRegion(u64 offset, u64 length, bool exclusive) override {
        unlocks.emplace_back(offset, length, exclusive);
    }
    void Read(u64& count, void* buffer) override {
        reads.push_back({position, count});
        if (position > data.size() || count > data.size() - position) readPastEnd = true;
        const u64 left = position < data.size() ? data.size() - position : 0;
        count = std::min({count, left, readLimit});
        std::memcpy(buffer, data.data() + position, count);
        position += count;
    }
    void Write(u64& count, const void* buffer) override {
        writes.push_back({position, count});
        count = std::min(count, writeLimit);
        if (position >= failWritesFrom && position < failWritesTo) count = 0;
        if (position + count > data.size()) data.resize(position + count);
        std::memcpy(&data[position], buffer, count);
        position += count;
    }
    u64 Seek(int whence, std::int64_t offset) override {
        const u64 base = whence == 0 ? 0 : whence == 1 ? position : data.size();
        position = offset < 0 && u64(-offset) > base ? 0 : base + offset;
        return position;
    }
    u64 GetSize() override { return claimedSize != kNoLimit ? claimedSize : data.size(); }
    void SetSize(u64 size) override {
        sizeRequests.push_back(size);
        if (size > maxSize) throw std::runtime_error("disk full");
        data.resize(size);
    }

    struct Access {
        u64 position, count;
        bool operator==(const Access& other) const {
            return position == other.position && count == other.count;
        }
    };
    std::vector<u64> Counts(const std::vector<Access>& accesses) const {
        std::vector<u64> counts;
        for (const Access& access : accesses) counts.push_back(access.count);
        return counts;
    }

    std::string data;
    u64 position = 0;
    u64 readLimit = kNoLimit;   // longest read answered
    u64 writeLimit = kNoLimit;  // longest write taken
    // Writes that start in [failWritesFrom, failWritesTo) store nothing.
    u64 failWritesFrom = kNoLimit;
    u64 failWritesTo = kNoLimit;
    u64 maxSize = kNoLimit;      // growing past it throws
    u64 claimedSize = kNoLimit;  // a size that the bytes do not back
    bool readPastEnd = false;    // a read asked for bytes beyond the end
    int flushes = 0;
    std::vector<Access> reads, writes;
    std::vector<std::tuple<u64, u64, bool>> locks, unlocks;
    std::vector<u64> sizeRequests;
};

struct CReleaser {
    void operator()(CShared* object) const { object->Release(); }
};
// Gives back the creator's reference of a shared object at the end of a scope.
template <class T>
using Held = std::unique_ptr<T, CReleaser>;

}  // namespace quortest
