/*
 * Drives the program's real windows from the test thread while the window thread owns and serves
 * them. The windows are made once for the suite, so their text, visibility and title carry over
 * and the order of tests matters: the statistics fields read "n/a" only before the statistics
 * test, and the last test leaves the title at "Cleaning Up". SendMessage to a window of the other
 * thread returns after that thread has handled the message, and the tests lean on this to stay in
 * step. Requests to open a file or address are recorded, not carried out.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <richedit.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/FrontendState.h"
#include "gui/LogImplWin32GUI.h"
#include "gui/LogWindow.h"
#include "gui/MainWindow.h"
#include "gui/MessagingThread.h"
#include "gui/ResourceIds.h"
#include "gui/ShellOpen.h"
#include "gui/StartThread.h"
#include "gui/WindowPlacements.h"
#include "kernel/core/PathBase.h"
#include "kernel/log/Log.h"
#include "kernel/slots/SlotManager.h"
#include "services/Statistics.h"

namespace {

using namespace UGUIWin32;

// The program's windows, made once in this process by the real window
// thread from this program's resources; placements under a key of the
// test's own.
class GuiWindowsTest : public ::testing::Test {
protected:
    // The placement key, shell opener, module handle and show command are set before the thread
    // starts, so the window thread cannot run with the program's own key or really open something.
    static void SetUpTestSuite() {
        if (FrontendState().windowsReady) return;
        placementKey_ = "Software\\Quor\\Server tests " + std::to_string(GetCurrentProcessId());
        SetPlacementKeyForTesting(placementKey_);
        // The opener is called on the thread that handles the click or menu command, while the
        // tests read the list from their own, hence the lock on both sides.
        SetShellOpenerForTesting([](const CShellOpenRequest& request) {
            CReaderWriterLock::CExclusive hold(openedLock_);
            opened_.push_back(request);
        });
        FrontendState().instance = GetModuleHandleA(nullptr);
        FrontendState().showCommand = SW_SHOWNORMAL;
        UKernel::Win32GUI::CreateLogImpl();
        StartOwnedThread(std::make_unique<CMessagingThread>());
        // Waits at most 600 times 50 ms, 30 seconds, and ends early on failure, so the assertion
        // below can show the reason.
        for (int i = 0; i < 600 && !FrontendState().windowsReady && !FrontendState().windowsFailed; ++i)
            Sleep(50);
        ASSERT_TRUE(FrontendState().windowsReady) << FrontendState().windowsFailure;
    }
    static void TearDownTestSuite() { RegDeleteTreeA(HKEY_CURRENT_USER, placementKey_.c_str()); }
    void SetUp() override {
        ASSERT_TRUE(FrontendState().windowsReady);
        ULog::ClearRules();
        CReaderWriterLock::CExclusive hold(openedLock_);
        opened_.clear();
    }
    void TearDown() override { ULog::ClearRules(); }

    static std::vector<CShellOpenRequest> Opened() {
        CReaderWriterLock::CExclusive hold(openedLock_);
        return opened_;
    }
    static HWND Main() { return FrontendState().mainWindow; }
    static HWND Log() { return FrontendState().logWindow; }
    static HWND Stat() { return FrontendState().statWindow; }
    static HWND Control() { return FrontendState().logControl; }

    static std::string Text(HWND window) {
        const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
        text.resize(static_cast<std::size_t>(length));
        return text;
    }
    // The control's lines once the window thread has taken every queued one.
    static std::vector<std::string> ControlLines() {
        // Sent, not posted: the call returns when the window thread has drained the queue, so
        // lines logged before it are in the text read next.
        SendMessageA(Log(), kMsgDrainLogLines, 0, 0);
        std::vector<std::string> lines;
        std::istringstream in(Text(Control()));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    static void EmptyControl() {
        // Draining comes first; lines still queued would otherwise land in the control after it
        // was cleared.
        SendMessageA(Log(), kMsgDrainLogLines, 0, 0);
        SendMessageA(Control(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    }
    static std::string MenuText(UINT id) {
        char text[128] = {};
        GetMenuStringA(GetMenu(Main()), id, text, sizeof text, MF_BYCOMMAND);
        return text;
    }
    static bool Checked(UINT id) {
        return (GetMenuState(GetMenu(Main()), id, MF_BYCOMMAND) & MF_CHECKED) != 0;
    }

    static std::string placementKey_;
    // Static like the list it guards, since the recorder and the window thread outlive the fixture
    // object, which is made anew for each test.
    static CReaderWriterLock openedLock_;
    static std::vector<CShellOpenRequest> opened_;
};
std::string GuiWindowsTest::placementKey_;
CReaderWriterLock GuiWindowsTest::openedLock_;
std::vector<CShellOpenRequest> GuiWindowsTest::opened_;

TEST_F(GuiWindowsTest, WindowsControlsAndMenuFromTheResources) {
    EXPECT_EQ("Quor Server Log", Text(Log()));
    EXPECT_EQ("Statistics", Text(Stat()));
    EXPECT_EQ("&Edit Configuration File", Text(GetDlgItem(Main(), IDC_EDIT_CONFIGURATION)));
    EXPECT_EQ("&Reload", Text(GetDlgItem(Main(), IDC_RELOAD)));
    EXPECT_EQ("&Administer with Web", Text(GetDlgItem(Main(), IDC_ADMINISTER_WITH_WEB)));
    // Until the first refresh every value reads "n/a".
    for (int id = IDC_STAT_USERS_CURRENT; id <= IDC_STAT_UPLOADS_TOTAL; ++id)
        EXPECT_EQ("n/a", Text(GetDlgItem(Stat(), id))) << id;
    const std::vector<std::pair<UINT, std::string>> items = {
        {IDM_EXIT, "E&xit"},
        {IDM_LOG_WINDOW, "&Log Window"},
        {IDM_STAT_WINDOW, "&Stat Window"},
        {IDM_EDIT_CONFIGURATION, "&Edit Configuration.xml"},
        {IDM_RELOAD, "&Reload"},
        {IDM_USER_DOCUMENTATION, "&User Documentation"},
        {IDM_COMMUNITY_WEBSITE, "&Quor Community Website"}};
    for (const auto& item : items) EXPECT_EQ(item.second, MenuText(item.first)) << item.first;
    const HMENU menu = GetMenu(Main());
    ASSERT_NE(nullptr, menu);
    ASSERT_EQ(3, GetMenuItemCount(menu));
    const char* const popups[] = {"&Quor", "&Tools", "&Help"};
    for (int i = 0; i < 3; ++i) {
        char text[64] = {};
        GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(popups[i], text);
    }
    // The picture is bitmap 102 as drawn: 327 by 136.
    const HWND picture = FindWindowExA(Main(), nullptr, "Static", nullptr);
    ASSERT_NE(nullptr, picture);
    const HBITMAP bitmap = reinterpret_cast<HBITMAP>(SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP info{};
    ASSERT_NE(0, GetObjectA(bitmap, sizeof info, &info));
    EXPECT_EQ(327, info.bmWidth);
    EXPECT_EQ(136, info.bmHeight);
    // The log control: a rich edit control covering the client area.
    char className[64] = {};
    GetClassNameA(Control(), className, sizeof className);
    EXPECT_STREQ("RichEdit20A", className);
    // The limit must lie above the 32768-character clearing threshold, or the control would refuse
    // text before the append rule ever emptied it.
    EXPECT_EQ(static_cast<LRESULT>(1) << 30, SendMessageA(Control(), EM_GETLIMITTEXT, 0, 0));
    // Without ENM_LINK in the mask the control sends no EN_LINK, and link clicks would never reach
    // the log window.
    EXPECT_NE(0, SendMessageA(Control(), EM_GETEVENTMASK, 0, 0) & ENM_LINK);
}

TEST_F(GuiWindowsTest, LinesReachTheControlWithTheAppendRule) {
    EmptyControl();
    AppendToLogWindow("first");
    AppendToLogWindow("second");
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), ControlLines());

    // Just below the threshold the next line gets a separator; past it the
    // control is emptied and the line is its first.
    EmptyControl();
    AppendToLogWindow(std::string(32767, 'a').c_str());
    AppendToLogWindow("b");  // 32767 + 1 break + 1 = 32769 characters
    EXPECT_EQ(2u, ControlLines().size());
    AppendToLogWindow("c");
    EXPECT_EQ((std::vector<std::string>{"c"}), ControlLines());
}

TEST_F(GuiWindowsTest, ConsoleTargetsGoToTheLogWindowNullNowhere) {
    EmptyControl();
    ULog::AddRule("kernel", "*", "/dev/stdout");
    ULog::AddRule("kernel", "crit", "/dev/stderr");
    ULog::AddRule("kernel", "crit", "/dev/null");
    ULog::Log(ULog::kFacilityKernel, ULog::kLevelCrit, "kernel", "to the window");
    const std::vector<std::string> lines = ControlLines();
    // The critical line matches all three rules: one copy each for /dev/stdout and /dev/stderr,
    // none for /dev/null.
    ASSERT_EQ(2u, lines.size());
    // Cutting 15 characters removes a time such as "Dec 14 16:39:41" and leaves the blank after
    // it.
    for (const std::string& line : lines)
        EXPECT_EQ(" kernel.crit kernel: to the window", line.substr(15)) << line;
}

// Sends the log window what the control sends on a click at a range.
void ClickLink(HWND log, HWND control, LONG from, LONG to, UINT mouse = WM_LBUTTONDOWN) {
    ENLINK link{};
    link.nmhdr = {control, 0, EN_LINK};
    link.msg = mouse;
    link.chrg = {from, to};
    // The structure is a local, so it has to be sent: a posted message could be handled after it
    // is gone.
    SendMessageA(log, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&link));
}

TEST_F(GuiWindowsTest, ALinkClickOpensWebAddressesOnly) {
    EmptyControl();
    const std::string line = "see http://example.com/a and file://c:/x.exe or \\\\host\\share\\y.exe";
    AppendToLogWindow(line.c_str());
    ControlLines();
    // EmptyControl left this line as the only text, so offsets in the string are also character
    // positions in the control: the web address starts at 4 and is 20 long, giving 4 to 24.
    const auto range = [&line](const std::string& part) {
        const LONG at = static_cast<LONG>(line.find(part));
        return std::make_pair(at, at + static_cast<LONG>(part.size()));
    };
    const auto web = range("http://example.com/a");
    ClickLink(Log(), Control(), web.first, web.second, WM_MOUSEMOVE);
    EXPECT_TRUE(Opened().empty());
    ClickLink(Log(), Control(), web.first, web.second);
    ClickLink(Log(), Control(), range("file://c:/x.exe").first, range("file://c:/x.exe").second);
    ClickLink(Log(), Control(), range("\\\\host\\share\\y.exe").first,
              range("\\\\host\\share\\y.exe").second);
    ClickLink(Log(), Control(), web.first, web.first);  // empty range
    const std::vector<CShellOpenRequest> opened = Opened();
    // Of the five notifications only the button press on the web address leaves a request; the
    // mouse move, the file address, the share path and the empty range leave none.
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ("http://example.com/a", opened[0].file);
    EXPECT_EQ("", opened[0].parameters);
    EXPECT_EQ("\\", opened[0].folder);
    EXPECT_EQ(SW_SHOWNORMAL, opened[0].show);
    EXPECT_EQ(Log(), opened[0].owner);
}

TEST_F(GuiWindowsTest, MenuOpensTheWebsiteDocumentationAndEditor) {
    SendMessageA(Main(), WM_COMMAND, IDM_COMMUNITY_WEBSITE, 0);
    SendMessageA(Main(), WM_COMMAND, IDM_USER_DOCUMENTATION, 0);
    SendMessageA(Main(), WM_COMMAND, IDM_EDIT_CONFIGURATION, 0);
    SendMessageA(Main(), WM_COMMAND, MAKEWPARAM(IDC_EDIT_CONFIGURATION, 0), 0);
    // A button's focus notification does nothing.
    SendMessageA(Main(), WM_COMMAND, MAKEWPARAM(IDC_EDIT_CONFIGURATION, BN_SETFOCUS), 0);
    const std::vector<CShellOpenRequest> opened = Opened();
    ASSERT_EQ(4u, opened.size());
    EXPECT_EQ(kCommunityWebsite, opened[0].file);
    EXPECT_EQ("\\", opened[0].folder);
    EXPECT_EQ(SW_SHOW, opened[0].show);
    EXPECT_EQ("Documentation\\Quor Server User Documentation.html", opened[1].file);
    EXPECT_EQ(UPathBase::GetPathBase(), opened[1].folder);
    EXPECT_EQ("", opened[1].parameters);
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ("notepad.exe", opened[i].file);
        EXPECT_EQ("Configuration.xml", opened[i].parameters);
        EXPECT_EQ(UPathBase::GetPathBase(), opened[i].folder);
        EXPECT_EQ(SW_SHOW, opened[i].show);
    }
}

TEST_F(GuiWindowsTest, ToggleItemsShowAndHideAndTheirChecksFollow) {
    // Hidden first, so that the log window's round shows it and then takes the close branch below,
    // whatever earlier tests left.
    ShowWindow(Log(), SW_HIDE);  // from the window thread's point of view: any thread may ask
    for (const UINT id : {IDM_LOG_WINDOW, IDM_STAT_WINDOW}) {
        const HWND window = id == IDM_LOG_WINDOW ? Log() : Stat();
        const bool before = IsWindowVisible(window) != FALSE;
        SendMessageA(Main(), WM_COMMAND, id, 0);
        EXPECT_NE(before, IsWindowVisible(window) != FALSE) << id;
        // The check marks are brought up to date when a menu opens, so they are read only after
        // this message, which stands in for opening one. FALSE means a menu bar rather than a
        // shortcut menu.
        SendMessageA(Main(), WM_ENTERMENULOOP, FALSE, 0);
        EXPECT_EQ(!before, Checked(id)) << id;
        // Its own close button hides it; the check goes with the next menu.
        if (!before) {
            SendMessageA(window, WM_CLOSE, 0, 0);
            EXPECT_FALSE(IsWindowVisible(window));
            SendMessageA(Main(), WM_ENTERMENULOOP, FALSE, 0);
            EXPECT_FALSE(Checked(id)) << id;
        }
    }
    // Every change was saved under the test's key.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, placementKey_.c_str(), 0, KEY_QUERY_VALUE, &key));
    for (const char* name : {"LogoWindow", "LogWindow", "StatWindow"}) {
        // Larger than the 44 bytes expected, so a record slightly too long shows up as a wrong
        // size. The size must start again at 64 each round because the call overwrites it with the
        // stored length.
        BYTE bytes[64];
        DWORD size = sizeof bytes;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name, nullptr, nullptr, bytes, &size)) << name;
        EXPECT_EQ(44u, size) << name;
    }
    RegCloseKey(key);
}

TEST_F(GuiWindowsTest, TheLogControlCoversTheResizedLogWindow) {
    for (const SIZE size : {SIZE{700, 300}, SIZE{420, 500}}) {
        SetWindowPos(Log(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{}, control{};
        GetClientRect(Log(), &client);
        GetWindowRect(Control(), &control);
        // GetWindowRect answers in screen coordinates; mapping both corners into the log window's
        // client area makes the two rectangles comparable.
        MapWindowPoints(nullptr, Log(), reinterpret_cast<POINT*>(&control), 2);
        // Its border just outside the client area.
        EXPECT_EQ(-1, control.left);
        EXPECT_EQ(-1, control.top);
        // With a client width of 400 the control runs from -1 to 401, so its one-pixel border is
        // cut off on both sides.
        EXPECT_EQ(client.right + 1, control.right);
        EXPECT_EQ(client.bottom + 1, control.bottom);
    }
}

TEST_F(GuiWindowsTest, StatisticsAndTitleFollowTheFrontEndSlot) {
    // Every statistic missing: all fields read 0 after a refresh.
    USlotManager::BroadcastMessageToType(kSlotTypeFrontEnd,
                                         CSlotMessage(UStatistics::kMsgStatisticsChanged, 0, ""));
    USlotManager::BroadcastMessageToType(kSlotTypeFrontEnd, CSlotMessage(kMsgReloaded, 0, "*"));
    USlotManager::BroadcastMessageToType(kSlotTypeFrontEnd,
                                         CSlotMessage(MakeFourCharCode("what"), 0, ""));
    bool refreshed = false;
    // The broadcasts may take effect later, so the field is polled up to 200 times at 25 ms, 5
    // seconds. Current uploads comes last in the refresh order; once it reads 0 the other fields
    // have been set too.
    for (int i = 0; i < 200 && !refreshed; ++i, Sleep(25))
        refreshed = Text(GetDlgItem(Stat(), IDC_STAT_UPLOADS_CURRENT)) == "0";
    EXPECT_TRUE(refreshed);
    for (int id = IDC_STAT_USERS_CURRENT; id <= IDC_STAT_UPLOADS_TOTAL; ++id)
        EXPECT_EQ("0", Text(GetDlgItem(Stat(), id))) << id;
    // No server name: the default.
    for (int i = 0; i < 200 && Text(Main()) != "Quor Server: Running"; ++i) Sleep(25);
    EXPECT_EQ("Quor Server: Running", Text(Main()));
}

// Loggers hold the log's lock while they hand lines over; the window thread
// logs too. Lines from every thread arrive whole and in each thread's order
// while the window thread quits (which logs) and nobody waits for good.
TEST_F(GuiWindowsTest, LoggingHardWhileTheWindowThreadQuitsAndLogs) {
    EmptyControl();
    ULog::AddRule("*", "*", "/dev/stdout");
    // 240 lines of about 50 characters come to roughly 12000, well under the 32768 past which the
    // control is emptied. Much larger counts would make it drop early lines and fail the checks
    // below.
    constexpr int kThreads = 4, kLines = 60;
    std::atomic<int> done{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([t, &done] {
            for (int i = 0; i < kLines; ++i)
                ULog::Log(ULog::kFacilityUser, ULog::kLevelInfo, "t" + std::to_string(t),
                          "line " + std::to_string(i) + " of thread " + std::to_string(t));
            ++done;
        });
    // Posted so that this thread does not wait: the quit can run while the loggers are still at
    // work.
    PostMessageA(Main(), WM_COMMAND, IDM_EXIT, 0);
    // The window thread gets through its quit while the loggers run: no
    // deadlock (the limits only end a hung test).
    for (int i = 0; i < 2400 && Text(Main()) != "Quor Server: Cleaning Up"; ++i) Sleep(25);
    DWORD_PTR ignored;
    // A message that does nothing: an answer shows that the window thread still serves its queue
    // after the quit.
    EXPECT_NE(0, SendMessageTimeoutA(Main(), WM_NULL, 0, 0, SMTO_NORMAL, 60000, &ignored));
    // The loggers have to finish before the lines are read, or the last of the 240 might not be
    // queued when ControlLines drains.
    for (std::thread& logger : loggers) logger.join();
    EXPECT_EQ(kThreads, done.load());

    const std::vector<std::string> lines = ControlLines();
    // next[t] is the number the next line of thread t must have. Threads may interleave freely,
    // but a lost, doubled or swapped line within one thread breaks the match.
    std::vector<int> next(kThreads, 0);
    int shutdownLines = 0;
    for (const std::string& line : lines) {
        // The shutdown line may fall anywhere among the others, so it is counted and left out of
        // the order check.
        if (line.find("kernel.notice kernel: Shutting down, no reason given") != std::string::npos) {
            ++shutdownLines;
            continue;
        }
        int i = -1, t = -1;
        const std::size_t at = line.find(": line ");
        ASSERT_NE(std::string::npos, at) << line;
        ASSERT_EQ(2, std::sscanf(line.c_str() + at, ": line %d of thread %d", &i, &t)) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(next[t], i) << line;
        next[t] = i + 1;
        // sscanf ignores what follows the last number, so the whole rest is compared as well; a
        // line run together with another could otherwise pass.
        EXPECT_EQ(" t" + std::to_string(t) + ": line " + std::to_string(i) + " of thread " +
                      std::to_string(t),
                  line.substr(line.find(" t")))
            << line;
    }
    // Ending at 60 for each thread also catches lines missing at the end, where no later line
    // would show the gap.
    EXPECT_EQ(std::vector<int>(kThreads, kLines), next);
    EXPECT_EQ(1, shutdownLines);
    EXPECT_EQ("Quor Server: Cleaning Up", Text(Main()));
}

}  // namespace
