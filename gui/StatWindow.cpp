#include "gui/StatWindow.h"

#include <cstdint>

#include "gui/FrontendState.h"
#include "gui/MainWindow.h"
#include "gui/ResourceIds.h"
#include "gui/WindowPlacements.h"
#include "kernel/core/Kernel.h"
#include "kernel/slots/SlotManager.h"
#include "services/Statistics.h"

namespace UGUIWin32 {

const CStatField kStatFields[8] = {
    {IDC_STAT_USERS_TOTAL, "total-users"},
    {IDC_STAT_USERS_PEAK, "user-peak"},
    {IDC_STAT_USERS_CURRENT, "currently-connected-users"},
    {IDC_STAT_DOWNLOADS_TOTAL, "total-downloads"},
    {IDC_STAT_DOWNLOADS_CURRENT, "current-downloads"},
    {IDC_STAT_DOWNLOADS_WAITING, "waiting-downloads"},
    {IDC_STAT_UPLOADS_TOTAL, "total-uploads"},
    {IDC_STAT_UPLOADS_CURRENT, "current-uploads"},
};

std::string StatisticFieldText(const StringMap& statistics, const std::string& name) {
    const auto found = statistics.find(name);
    return ToString(StringTo<std::int32_t>(found == statistics.end() ? "" : found->second));
}

void RefreshStatistics() {
    CFrontendState& state = FrontendState();
    for (const CStatFieldTexts::CChange& change : state.statTexts.Changes(UStatistics::GetStatistics())) {
        const HWND control = state.valueControls[kStatFields[change.field].id - IDC_STAT_USERS_CURRENT];
        if (SetWindowTextA(control, change.text.c_str())) state.statTexts.Shown(change);
    }
}

INT_PTR CALLBACK StatDialogProc(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE);
            SaveWindowPlacements();
            return TRUE;
        case WM_WINDOWPOSCHANGED:
            SaveWindowPlacements();
            return TRUE;
        default:
            return FALSE;
    }
}

void CNotifyThread::Handle(std::uint32_t code) {
    if (code == UStatistics::kMsgStatisticsChanged)
        RefreshStatistics();
    else if (code == kMsgReloaded)
        SetTitleName(UKernel::GetServerName());
}

void CNotifyThread::Run() {
    const std::uint32_t slotID = USlotManager::CreateSlot(kSlotTypeFrontEnd, &waker_);
    for (;;) {
        try {
            waker_.Wait(INFINITE);
            bool refreshed = false;
            for (const CSlotCommand& command : USlotManager::PopMessages(slotID)) {
                const std::uint32_t code = command.message.msg;
                // Each change of a batch is in the one snapshot.
                if (code == UStatistics::kMsgStatisticsChanged) {
                    if (refreshed) continue;
                    refreshed = true;
                }
                try {
                    Handle(code);
                } catch (...) {
                    // One failed refresh does not stop the next.
                }
            }
            // Every login changes the statistics: in a burst of them each
            // refresh would cost the window thread and the wineserver
            // several calls a field. The changes of the pause come in the
            // next snapshot.
            if (refreshed) SleepMilliseconds(kRefreshPauseMilliseconds);
        } catch (...) {
            // A wake with nothing queued, among others: wait again.
        }
    }
}

}  // namespace UGUIWin32
