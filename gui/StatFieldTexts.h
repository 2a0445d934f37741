#pragma once

// The texts the statistics window's value fields were last given, so that a
// refresh sets only the fields that change.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kernel/text/StringUtils.h"

namespace UGUIWin32 {

// What each value field was last given. A field is set only when its text
// changes: under Wine every set is a round trip to the window thread and a
// repaint, and a login changes two or three fields of the eight.
class CStatFieldTexts {
public:
    struct CChange {
        std::size_t field;  // index in kStatFields
        std::string text;
    };
    // The fields whose text differs from the last one shown (every field
    // before the first refresh), in refresh order.
    std::vector<CChange> Changes(const StringMap& statistics) const;
    void Shown(const CChange& change);

private:
    std::array<std::optional<std::string>, 8> shown_;
};

}  // namespace UGUIWin32
