#pragma once

// The working state of one request of a logged-in client, shared by the
// dispatcher and the handlers of every group of requests.

#include <cstdint>
#include <string>

#include "hotline/FieldValues.h"
#include "hotline/HotlinePeer.h"
#include "hotline/HotlineTask.h"

namespace UHotline {

// What every request starts with, made afresh for each.
struct CHotlinePeer::CRequest {
    explicit CRequest(const CHotlineTask& received) : task(received), reply(received.MakeReply(0)) {}
    const CHotlineTask& task;
    CHotlineTask reply;
    std::uint32_t chatOptions = 0;
    CHotlinePath path;
    CHotlinePath newPath;
    // Transactions that go out just before the reply.
    std::string prefix;
};

}  // namespace UHotline
