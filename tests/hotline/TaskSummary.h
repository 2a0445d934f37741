#pragma once

// What a handler sees of a received transaction, kept after its bytes go.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hotline/HotlineTask.h"

namespace hltest {

struct TaskSummary {
    std::uint16_t flags = 0;
    std::uint16_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t error = 0;
    std::vector<std::pair<std::uint16_t, std::string>> fields;  // in map order

    bool operator==(const TaskSummary& o) const {
        return flags == o.flags && type == o.type && id == o.id && error == o.error && fields == o.fields;
    }
};

inline TaskSummary Summary(const UHotline::CHotlineTask& task) {
    TaskSummary summary{task.GetFlags(), task.GetType(), task.GetId(), task.GetErrorCode(), {}};
    for (const auto& [id, field] : task.GetObjects()) summary.fields.emplace_back(id, field.GetString());
    return summary;
}

}  // namespace hltest
