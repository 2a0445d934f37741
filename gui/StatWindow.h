#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "kernel/text/StringUtils.h"
#include "platform/win32/EventSlotWaker.h"
#include "platform/win32/Thread.h"

namespace UGUIWin32 {

// A value field of the statistics window and the statistic it shows, in
// the order of a refresh.
struct CStatField {
    int id;
    const char* statistic;
};
extern const CStatField kStatFields[8];

// The field's text: the statistic read as a signed 32-bit number, 0 when
// missing or not a number.
std::string StatisticFieldText(const StringMap& statistics, const std::string& name);

// Fills the eight fields from a snapshot of the statistics (those whose
// text changed since the last refresh). Notification thread only.
void RefreshStatistics();

INT_PTR CALLBACK StatDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Owns the front end's slot ('frnt'): a statistics save refreshes the
// statistics window, a reload the title's name. Never ends.
class CNotifyThread : public CThread {
public:
    void Run() override;

    // Between two refreshes of the statistics window at the least.
    static constexpr std::uint32_t kRefreshPauseMilliseconds = 100;

    // One command of the slot; unknown codes are ignored.
    static void Handle(std::uint32_t code);

private:
    CEventSlotWaker waker_;
};

}  // namespace UGUIWin32
