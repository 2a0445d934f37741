/*
 * Starts the server program as a real process and drives its windows from outside by command
 * number, then judges it by titles, visible windows, log lines, registry values and screen pixels.
 * The windows change in their own time, so an effect is polled for with a time limit before the
 * next step relies on it. A test first waits for the title that says the server runs or is dead,
 * and at its end waits for the process to exit before reading the exit code. Window placements
 * live in the user's registry and outlast a server, so tests either delete them first or work from
 * the visibility they find. The screenshot test trades files with a script outside and is skipped
 * without its folder.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ProgramWindows.h"
#include "tests/support/ServerProcess.h"

namespace {

using quortest::InOrder;
using quortest::Messages;
using quortest::ProgramWindows;
using quortest::ServerProcess;

// Milliseconds. An upper bound for a slow machine: a wait that succeeds ends at the first poll
// that holds.
constexpr std::uint32_t kWait = 30000;
// Under HKEY_CURRENT_USER, not in the server's folder, so one test's placements are still there
// for the next.
const char* const kPlacementKey = "Software\\Quor\\Server";

// Waits until the condition holds; false after the time.
template <class Condition>
bool WaitFor(Condition condition, std::uint32_t milliseconds = kWait) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32. The condition is tried before the clock, so it runs at least once even with a limit of
    // 0.
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(20);
    }
    return true;
}

// Works on the file alone; a running server shows the new name after a reload command. The root
// element must stand in the file as "<vek>" with a bare line feed after it, since the name goes in
// right behind it.
void SetServerName(const ServerProcess& server, const std::string& name) {
    const std::string path = server.Folder().Join("Configuration.xml");
    std::string text = quortest::ReadFileBytes(path);
    const std::string root = "<vek>\n";
    const std::size_t at = text.find(root) + root.size();
    const std::size_t old = text.find("<name>", at);
    // An earlier name is removed first, so a second call leaves one name. 8 is the length of the
    // closing tag and its line feed: with "<name>x</name>" at 6, the closing tag is at 13, and 13
    // + 8 - 6 = 15 characters go, the whole line.
    if (old != std::string::npos) text.erase(old, text.find("</name>\n", old) + 8 - old);
    text.insert(at, "<name>" + name + "</name>\n");
    quortest::WriteFileBytes(path, text);
}

// A window that was not found counts as hidden.
bool Visible(HWND window) { return window != nullptr && IsWindowVisible(window); }

// A window of another process, whole title given, or null.
HWND AnyWindowTitled(const std::string& part) {
    struct Search {
        std::string part;
        HWND found;
    } search{part, nullptr};
    // The first top-level window whose title contains the text wins, so an editor may add its own
    // name to the file's. The callback can't capture, so the search travels as its parameter; it
    // may live on the stack because EnumWindows returns after the last callback.
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            if (ProgramWindows::Title(window).find(search.part) == std::string::npos) return TRUE;
            search.found = window;
            // FALSE stops the enumeration, which keeps a later match from replacing this one.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(GuiE2ETest, TitleFollowsStartNameReloadAndExit) {
    ServerProcess server("");
    server.Start();
    // The template's caption until the start-up timer's tick a second later.
    EXPECT_TRUE(server.WaitForTitle("Quor Server (Starting Up)", kWait));
    ASSERT_TRUE(server.WaitForTitle("Quor Server: Running", kWait));
    const ProgramWindows windows = server.Windows();
    EXPECT_NE(nullptr, windows.WithTitle("Quor Server Log"));
    const HWND statistics = windows.Statistics();
    ASSERT_NE(nullptr, statistics);
    // The statistics were saved at start: every field holds a number.
    EXPECT_TRUE(WaitFor([&] {
        // A field still empty or holding other text fails this round and is polled again. The
        // minus sign is allowed, so "-1" passes.
        for (int id = 1000; id <= 1007; ++id) {
            const std::string text = ProgramWindows::Title(GetDlgItem(statistics, id));
            if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos)
                return false;
        }
        return true;
    }));
    const HWND main = windows.Main();
    for (const auto& button : std::vector<std::pair<int, std::string>>{
             {1013, "&Edit Configuration File"}, {1012, "&Reload"}, {1011, "&Administer with Web"}})
        EXPECT_EQ(button.second, ProgramWindows::Title(GetDlgItem(main, button.first)));

    // The file is written before the command, because the reload reads it. The menu item and the
    // button get different names, so the second wait can't be met by the title the first one left.
    SetServerName(server, "Menu name");
    ProgramWindows::Command(main, 40006);
    EXPECT_TRUE(server.WaitForTitle("Menu name: Running", kWait));
    SetServerName(server, "Button name");
    ProgramWindows::Command(main, 1012);
    EXPECT_TRUE(server.WaitForTitle("Button name: Running", kWait));

    // Exit twice: two shutdown requests, Cleaning Up throughout.
    ProgramWindows::Command(main, 3);
    // Waiting here makes the second exit command arrive while the first shutdown is under way.
    EXPECT_TRUE(server.WaitForTitle("Button name: Cleaning Up", kWait));
    ProgramWindows::Command(main, 3);
    ASSERT_TRUE(server.WaitForExit(kWait));
    EXPECT_EQ(0u, server.ExitCode());
    EXPECT_EQ(2u, quortest::CountOf(Messages(server.LogLines()), "Shutting down, no reason given"));
}

TEST(GuiE2ETest, WindowsShowAndHideAndTheButtonsOpenTheirWindows) {
    ServerProcess server("");
    server.Start();
    ASSERT_TRUE(server.WaitForTitle("Quor Server: Running", kWait));
    const ProgramWindows windows = server.Windows();
    const HWND main = windows.Main(), log = windows.Log(), statistics = windows.Statistics();
    // Whether these windows start shown depends on placements saved by earlier runs, so the
    // toggles below are compared with what is found here.
    const bool logShown = Visible(log), statShown = Visible(statistics);
    ProgramWindows::Command(main, 40001);
    EXPECT_TRUE(WaitFor([&] { return Visible(log) != logShown; }));
    ProgramWindows::Command(main, 40003);
    EXPECT_TRUE(WaitFor([&] { return Visible(statistics) != statShown; }));
    // The same command toggles back. It is sent after the first change was seen, so the two states
    // can't be confused.
    ProgramWindows::Command(main, 40001);
    EXPECT_TRUE(WaitFor([&] { return Visible(log) == logShown; }));
    ProgramWindows::Command(main, 40003);
    EXPECT_TRUE(WaitFor([&] { return Visible(statistics) == statShown; }));

    ProgramWindows::Command(main, 1011);
    HWND box = nullptr;
    // The condition stores the handle it finds, so the box can be used after the wait.
    EXPECT_TRUE(WaitFor([&] { return (box = windows.WithTitle("Web interface not yet available")) != nullptr; }));
    if (box != nullptr) {
        // Posted as if OK was pressed, without waiting on the other process. The box must be gone
        // before the next command goes to the main window.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitFor([&] { return windows.WithTitle("Web interface not yet available") == nullptr; }));
    }

    ProgramWindows::Command(main, 1013);
    HWND editor = nullptr;
    // The editor is another program, so its window is looked for on the whole desktop. It is
    // closed below so that it doesn't outlast the test.
    EXPECT_TRUE(WaitFor([&] { return (editor = AnyWindowTitled("Configuration.xml")) != nullptr; }));
    if (editor != nullptr) {
        ProgramWindows::Close(editor);
        EXPECT_TRUE(WaitFor([&] { return AnyWindowTitled("Configuration.xml") == nullptr; }));
    }
    ProgramWindows::Command(main, 3);
    ASSERT_TRUE(server.WaitForExit(kWait));
    EXPECT_EQ(0u, server.ExitCode());
}

TEST(GuiE2ETest, AKilledServerIsReportedInTheWindowOnlyAndEndsWhenClosed) {
    ServerProcess server("");
    // The root element is left open, so the parser reaches the end of the file and fails. The file
    // must be in place before the start.
    quortest::WriteFileBytes(server.Folder().Join("Configuration.xml"), "<vek><name>x</name>\n");
    server.Start();
    ASSERT_TRUE(server.WaitForTitle("Quor Server: Dead", kWait));
    const std::vector<std::string> lines = server.WindowLines();
    // The checks below index from the end, and the start message, the parser's error and the
    // closing line need three lines.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(0u, lines.front().find(lines.front().substr(0, 16)));
    EXPECT_TRUE(InOrder(Messages(lines), {"Kernel starting, compile date ..."}));
    // The start and the end of the line are checked apart, leaving the position reported between
    // them free.
    EXPECT_EQ(0u, lines[lines.size() - 2].find("--- no element found at line "));
    EXPECT_EQ(" ---", lines[lines.size() - 2].substr(lines[lines.size() - 2].size() - 4));
    EXPECT_EQ("--- Server killed ---", lines.back());
    // Never in a log file.
    const std::string file = quortest::ReadFileBytes(server.Folder().Join("server.log"));
    EXPECT_EQ(std::string::npos, file.find("Server killed"));
    // A timer tick no longer changes it.
    Sleep(1200);
    // Nothing can be polled for when no change is expected, hence the fixed sleep, longer than the
    // one-second timer.
    EXPECT_EQ("Quor Server: Dead", ProgramWindows::Title(server.Windows().Main()));
    ProgramWindows::Close(server.Windows().Main());
    ASSERT_TRUE(server.WaitForExit(kWait));
    // This is -1 read as unsigned: a killed server doesn't end with the 0 of an ordinary exit.
    EXPECT_EQ(0xFFFFFFFFu, server.ExitCode());
}

// One window's placement as the registry holds it. It stays not present when the key or value is
// missing or has another type or size.
struct CSaved {
    bool present = false;
    WINDOWPLACEMENT placement{};
    std::string head;
};

CSaved ReadPlacement(const char* name) {
    CSaved saved;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPlacementKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return saved;
    // Larger than the 44 bytes expected (three 4-byte fields, two points, two corners of a
    // rectangle), so a somewhat longer value is read and then refused by its size; one over 64
    // bytes makes the query fail.
    BYTE bytes[64];
    DWORD size = sizeof bytes, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, bytes, &size) == ERROR_SUCCESS && size == 44 &&
        type == REG_BINARY) {
        saved.present = true;
        std::memcpy(&saved.placement, bytes, 44);
        saved.head.assign(reinterpret_cast<const char*>(bytes), 4);
    }
    RegCloseKey(key);
    return saved;
}

// A failed ASSERT leaves this helper but not the calling test, which goes on with its next line.
void ExitServer(ServerProcess& server) {
    ProgramWindows::Command(server.Windows().Main(), 3);
    ASSERT_TRUE(server.WaitForExit(kWait));
    EXPECT_EQ(0u, server.ExitCode());
}

TEST(GuiE2ETest, PlacementsAreKeptBetweenRuns) {
    // The first run must show the default placements. The result is ignored, since the key may not
    // exist yet.
    RegDeleteTreeA(HKEY_CURRENT_USER, kPlacementKey);
    RECT moved{};
    {
        ServerProcess first("");
        first.Start();
        ASSERT_TRUE(first.WaitForTitle("Quor Server: Running", kWait));
        const ProgramWindows windows = first.Windows();
        EXPECT_TRUE(Visible(windows.Main()));
        EXPECT_TRUE(Visible(windows.Statistics()));
        EXPECT_FALSE(Visible(windows.Log()));
        ProgramWindows::Command(windows.Main(), 40001);
        ASSERT_TRUE(WaitFor([&] { return Visible(windows.Log()); }));
        SetWindowPos(windows.Log(), nullptr, 40, 300, 500, 250, SWP_NOZORDER | SWP_NOACTIVATE);
        // Each poll refills the rectangle, so it ends as the window's real place and size. The
        // second run is compared with that, not with the size asked for, which the window may have
        // adjusted.
        ASSERT_TRUE(WaitFor([&] {
            GetWindowRect(windows.Log(), &moved);
            return moved.left == 40 && moved.top == 300;
        }));
        ExitServer(first);
    }
    for (const char* name : {"LogoWindow", "LogWindow", "StatWindow"}) {
        const CSaved saved = ReadPlacement(name);
        EXPECT_TRUE(saved.present) << name;
        // The structure begins with its own length, 0x2c = 44, low byte first. The explicit 4
        // keeps the zero bytes in the string.
        EXPECT_EQ(std::string("\x2c\0\0\0", 4), saved.head) << name;
    }
    // Saved positions count from the work area, which matches screen coordinates as long as no
    // taskbar sits at the left edge.
    EXPECT_EQ(40, ReadPlacement("LogWindow").placement.rcNormalPosition.left);
    {
        ServerProcess second("");
        second.Start();
        ASSERT_TRUE(second.WaitForTitle("Quor Server: Running", kWait));
        const ProgramWindows windows = second.Windows();
        // Not polled: the window must already be shown when the title says Running.
        ASSERT_TRUE(Visible(windows.Log()));
        RECT shown{};
        GetWindowRect(windows.Log(), &shown);
        EXPECT_EQ(moved.left, shown.left);
        EXPECT_EQ(moved.top, shown.top);
        EXPECT_EQ(moved.right, shown.right);
        EXPECT_EQ(moved.bottom, shown.bottom);
        // Closed by its own button: saved hidden.
        ProgramWindows::Close(windows.Log());
        ASSERT_TRUE(WaitFor([&] { return !Visible(windows.Log()); }));
        ExitServer(second);
    }
    // 0 is SW_HIDE, which makes the third run start without the log window.
    EXPECT_EQ(0u, ReadPlacement("LogWindow").placement.showCmd);
    {
        ServerProcess third("");
        third.Start();
        ASSERT_TRUE(third.WaitForTitle("Quor Server: Running", kWait));
        EXPECT_FALSE(Visible(third.Windows().Log()));
        EXPECT_TRUE(Visible(third.Windows().Main()));
        ExitServer(third);
    }
}

// A screenshot as the script beside this test takes it (see screenshots.sh).
struct CPicture {
    // Three bytes a pixel, row by row from the top; a width of 0 means no picture. At checks no
    // bounds: in a picture 100 wide, pixel (2, 1) starts at byte (100 + 2) * 3 = 306.
    int width = 0, height = 0;
    std::string rgb;
    COLORREF At(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rgb[at + i]); };
        return RGB(byte(0), byte(1), byte(2));
    }
};

// The tolerance holds for each channel by itself: (230, 255, 240) is near white at 30, its largest
// difference being 25.
bool Near(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// The empty request file asks the script for a picture and the .ppm file of the same name is the
// answer. Every failure handled here returns a width of 0.
CPicture TakeScreenshot(const std::string& folder, const std::string& name) {
    CPicture picture;
    const std::string base = folder + "\\" + name;
    quortest::WriteFileBytes(base + ".request", "");
    if (!WaitFor([&] { return quortest::PathExists(base + ".ppm"); })) return picture;
    const std::string bytes = quortest::ReadFileBytes(base + ".ppm");
    std::size_t at = 0;
    std::vector<int> header;
    std::string magic;
    // Reads the magic word and three numbers: width, height and the largest channel value. It
    // stops on the white space after the third.
    while (header.size() < 3 && at < bytes.size()) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        std::size_t end = at;
        while (end < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[end]))) ++end;
        const std::string word = bytes.substr(at, end - at);
        if (magic.empty())
            magic = word;
        else
            header.push_back(std::atoi(word.c_str()));
        at = end;
    }
    if (magic != "P6" || header.size() != 3) return picture;
    picture.width = header[0];
    picture.height = header[1];
    // Exactly one white space byte parts the header from the pixels; skipping more could eat pixel
    // bytes that look like white space.
    picture.rgb = bytes.substr(at + 1);
    // Fewer bytes than the header promises would let At read past the end, so such a picture
    // counts as none.
    if (picture.rgb.size() < static_cast<std::size_t>(picture.width) * picture.height * 3)
        picture.width = picture.height = 0;
    return picture;
}

RECT ScreenRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// Pixels of a rectangle that the test counts.
template <class Test>
int Count(const CPicture& picture, const RECT& rect, Test test) {
    int count = 0;
    // The rectangle is cut to the picture, so a window partly off the screen counts with its
    // visible part. Right and bottom are exclusive.
    for (int y = std::max<LONG>(rect.top, 0); y < std::min<LONG>(rect.bottom, picture.height); ++y)
        for (int x = std::max<LONG>(rect.left, 0); x < std::min<LONG>(rect.right, picture.width); ++x)
            if (test(picture.At(x, y))) ++count;
    return count;
}

// Drawn: more than a plain area of one colour.
bool Drawn(const CPicture& picture, const RECT& rect) {
    // The reference colour is taken one pixel inside the corner. More than a fiftieth of the area
    // must differ from it: for 900 by 300 pixels, more than 5400.
    const COLORREF first = picture.At(std::max<LONG>(rect.left, 0) + 1, std::max<LONG>(rect.top, 0) + 1);
    const int differing = Count(picture, rect, [first](COLORREF c) { return !Near(c, first, 8); });
    return differing > (rect.right - rect.left) * (rect.bottom - rect.top) / 50;
}

TEST(GuiScreenshotTest, WindowsPictureButtonsTextAndLinksAreDrawn) {
    const char* const folder = std::getenv("QUOR_SHOT_DIR");
    if (folder == nullptr) GTEST_SKIP() << "screenshots are taken by screenshots.sh";
    // The script fails with a message that holds an address, which gives the log window a link to
    // draw.
    ServerProcess server("<script>error {manual at http://example.com/manual.html}</script>\n");
    server.Start();
    ASSERT_TRUE(server.WaitForTitle("Quor Server: Running", kWait));
    const ProgramWindows windows = server.Windows();
    const HWND main = windows.Main(), log = windows.Log(), statistics = windows.Statistics();
    // The command toggles, so it is sent only to a hidden window; a shown one would vanish.
    if (!Visible(log)) ProgramWindows::Command(main, 40001);
    ASSERT_TRUE(WaitFor([&] { return Visible(log); }));
    if (!Visible(statistics)) ProgramWindows::Command(main, 40003);
    ASSERT_TRUE(WaitFor([&] { return Visible(statistics); }));
    // Side by side, nothing covering another.
    SetWindowPos(main, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(statistics, nullptr, 10, 220, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // The log alone gets a new size, the zeros above being ignored. It reaches to 910 by 700, and
    // the screen must be at least that large.
    SetWindowPos(log, nullptr, 10, 400, 900, 300, SWP_NOZORDER);
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& line : server.WindowLines())
            if (line.find("http://example.com/manual.html") != std::string::npos) return true;
        return false;
    }));
    // The line is in the window's text by now, but its painting can't be polled for.
    Sleep(1000);
    const CPicture picture = TakeScreenshot(folder, "windows");
    ASSERT_GT(picture.width, 0) << "no screenshot";

    for (const HWND window : {main, log, statistics})
        EXPECT_TRUE(Drawn(picture, ScreenRect(window))) << ProgramWindows::Title(window);
    // Bitmap 102 where the picture control's client area starts: the white
    // ring of its letter, and its blue ground.
    const HWND logo = FindWindowExA(main, nullptr, "Static", nullptr);
    POINT origin{0, 0};
    // The picture covers the screen, so client positions are turned into screen positions before
    // pixels are looked up.
    ClientToScreen(logo, &origin);
    EXPECT_TRUE(Near(picture.At(origin.x + 108, origin.y + 68), RGB(255, 255, 255), 30));
    EXPECT_TRUE(Near(picture.At(origin.x + 10, origin.y + 120), RGB(25, 76, 147), 40));
    // The buttons are drawn over the picture in the button face colour.
    for (const int id : {1011, 1012, 1013}) {
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        // Caption and border cover part of the face, so a modest count is enough.
        EXPECT_GT(Count(picture, ScreenRect(GetDlgItem(main, id)),
                        [face](COLORREF c) { return Near(c, face, 12); }),
                  100)
            << id;
    }
    // Log lines in dark text, the address in the link colour (blue).
    const RECT text = ScreenRect(windows.LogControl());
    EXPECT_GT(Count(picture, text, [](COLORREF c) {
                  return GetRValue(c) < 80 && GetGValue(c) < 80 && GetBValue(c) < 80;
              }),
              200);
    // The link test wants blue above 150 and the dark one below 80, so no pixel counts for both.
    // Letters are thin, hence the low minimum.
    EXPECT_GT(Count(picture, text, [](COLORREF c) {
                  return GetBValue(c) > 150 && GetRValue(c) < 90 && GetGValue(c) < 130;
              }),
              20);
    ExitServer(server);
}

}  // namespace
