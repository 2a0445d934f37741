#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/log/Log.h"

namespace quortest {

struct LogRecord {
    std::uint8_t facility;
    std::uint8_t level;
    std::string target;
    std::string source;
    std::string message;
};

// The test program's one log sink: a sink is process-wide and never
// removed, so every test shares this recorder and clears it first
// (RecordAllLogs).
class LogRecorder : public ULog::LogImpl {
public:
    // The target whose writes throw, to show what a failing sink does.
    static constexpr const char* kThrowingTarget = "throw";
    // The target whose writes wait while HoldWrites(true), as a slow disk.
    static constexpr const char* kHeldTarget = "held";

    static LogRecorder& Get() {
        static LogRecorder* const recorder = new LogRecorder();  // outlives every thread
        return *recorder;
    }

    void Write(std::uint8_t facility, std::uint8_t level, const std::string& target,
               const std::string& source, const std::string& message) override {
        if (++inWrite_ != 1) overlapped_ = true;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            records_.push_back({facility, level, target, source, message});
            batches_.push_back(batch_);
        }
        if (target == kHeldTarget) {
            inHeldWrite_ = true;
            while (holding_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inHeldWrite_ = false;
        }
        --inWrite_;
        if (target == kThrowingTarget) throw std::runtime_error("sink failed");
    }

    void BeginLines() override { ++batch_; }

    void HoldWrites(bool holding) { holding_ = holding; }
    bool InHeldWrite() const { return inHeldWrite_; }
    // For each record, the number of the BeginLines it came after.
    std::vector<int> Batches() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return batches_;
    }

    std::vector<LogRecord> Records() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return records_;
    }
    // The records whose message is exactly this text.
    std::vector<LogRecord> WithMessage(const std::string& message) const {
        std::vector<LogRecord> found;
        for (const LogRecord& record : Records())
            if (record.message == message) found.push_back(record);
        return found;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        records_.clear();
        batches_.clear();
    }
    // True once two Write calls ran at the same time.
    bool Overlapped() const { return overlapped_; }

private:
    LogRecorder() = default;

    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    std::vector<int> batches_;
    std::atomic<int> batch_{0};
    std::atomic<bool> holding_{false};
    std::atomic<bool> inHeldWrite_{false};
    std::atomic<int> inWrite_{0};
    std::atomic<bool> overlapped_{false};
};

// Installs the recorder if needed, routes every facility and level to the
// target "test" and forgets what was recorded so far.
inline LogRecorder& RecordAllLogs() {
    LogRecorder& recorder = LogRecorder::Get();
    ULog::ClearRules();
    ULog::AddRule("*", "*", "test");
    recorder.Clear();
    return recorder;
}

// The targets of the records, in order.
inline std::vector<std::string> TargetsOf(const std::vector<LogRecord>& records) {
    std::vector<std::string> targets;
    for (const LogRecord& record : records) targets.push_back(record.target);
    return targets;
}

// A test that sees every message logged while it runs (RecordAllLogs) and
// leaves no rule behind.
class RecordingLogTest : public ::testing::Test {
protected:
    void SetUp() override { recorder_ = &RecordAllLogs(); }
    void TearDown() override { ULog::ClearRules(); }
    LogRecorder& recorder() { return *recorder_; }

private:
    LogRecorder* recorder_ = nullptr;
};

}  // namespace quortest
