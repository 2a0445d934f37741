/*
 * Compares a statistics snapshot with the field texts recorded so far.
 */
#include "gui/StatFieldTexts.h"

#include "gui/StatWindow.h"

namespace UGUIWin32 {

std::vector<CStatFieldTexts::CChange> CStatFieldTexts::Changes(const StringMap& statistics) const {
    std::vector<CChange> changes;
    for (std::size_t field = 0; field < shown_.size(); ++field) {
        std::string text = StatisticFieldText(statistics, kStatFields[field].statistic);
        // An empty optional differs from every string, even an empty one.
        if (shown_[field] != text) changes.push_back({field, std::move(text)});
    }
    return changes;
}

// Recorded apart from Changes, so a field that could not be set comes up again.
void CStatFieldTexts::Shown(const CChange& change) { shown_[change.field] = change.text; }

}  // namespace UGUIWin32
