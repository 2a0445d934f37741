#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/log/Log.h"

namespace quortest {

// Writes every routed message to the standard error, for a death test's
// child process to show: constructed there, it becomes the newest sink.
class StderrSink : public ULog::LogImpl {
public:
    void Write(std::uint8_t, std::uint8_t, const std::string&, const std::string&,
               const std::string& message) override {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
};

}  // namespace quortest
