/*
 * Gives tests their own folders, files, file times and TCP ports on Windows. TempFolder creates a
 * uniquely named folder and removes its tree through RemoveTree, while CurrentDirectory switches a
 * setting shared by the whole process and restores it. FreeTcpPort combines a random pick, a
 * record of the ports already given and a trial bind. Most failures to set something up throw
 * std::runtime_error, whereas cleaning up ignores errors.
 */
#include "tests/support/TestSupport.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quortest {
namespace {

// In UTF-16: an 8-bit listing names an entry the code page lacks a
// character of with '?', and no file function takes that name. Under
// "\\?\", so that names ending in a dot or blank are kept as they are.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two would recurse without end. In a do-while loop, continue still
            // evaluates the condition, so the search moves on.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        // Closed before the removal below, as an open search can keep the folder in use.
        FindClose(search);
    }
    // Works only on an empty folder, so the contents had to go first.
    RemoveDirectoryW(path.c_str());
}

// Winsock counts its startups, so each session's cleanup undoes just its own.
struct WinsockSession {
    WinsockSession() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
};

}  // namespace

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    char base[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(MAX_PATH, base);
    // A result above MAX_PATH is the size needed, not a length written.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
    std::string root(base, n);
    if (!root.empty() && root.back() == '\\') root.pop_back();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ostringstream name;
        // The process ID separates programs running side by side, the counter the folders of one
        // program: "quortest-4120-0", then "quortest-4120-1". A name left over from an earlier run
        // makes the creation fail, and the next number is tried.
        name << root << "\\quortest-" << GetCurrentProcessId() << "-" << counter++;
        if (CreateDirectoryA(name.str().c_str(), nullptr)) {
            path_ = name.str();
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempFolder::~TempFolder() { RemoveTree(L"\\\\?\\" + WideText(path_)); }

std::string TempFolder::Join(const std::string& relative) const {
    return path_ + "\\" + relative;
}

// Objects that overlap must end in reverse order. One that enters a TempFolder must be declared
// after it, so that the directory is left before the folder is removed.
CurrentDirectory::CurrentDirectory(const std::string& path) {
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    saved_ = saved;
    SetCurrentDirectoryA(path.c_str());
}

CurrentDirectory::~CurrentDirectory() { SetCurrentDirectoryA(saved_.c_str()); }

// Every sharing mode granted: a file just renamed into place is still open
// for the rename (with delete access) for a moment, and an open that does
// not share deleting fails then.
std::string ReadFileBytes(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing file reads as empty, so LogLines can be polled before the log exists.
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // Binary mode keeps "\n" from becoming "\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The time is set after the stream has closed, since writing would update it again.
void WriteFileBytesWrittenAt(const std::string& path, const std::string& bytes, std::uint64_t written) {
    WriteFileBytes(path, bytes);
    const HANDLE handle =
        CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    FILETIME time;
    // A FILETIME holds two 32-bit halves: 0x100000002 becomes low 2 and high 1.
    time.dwLowDateTime = static_cast<DWORD>(written);
    time.dwHighDateTime = static_cast<DWORD>(written >> 32);
    // The null pointers leave the creation and access times as they are.
    const bool set = SetFileTime(handle, nullptr, nullptr, &time) != 0;
    CloseHandle(handle);
    if (!set) throw std::runtime_error("cannot set the time of " + path);
}

std::uint64_t FileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

std::uint64_t FileTimeLongAgo() {
    // The third field is the weekday, the fourth the day: Wednesday, 1 January 2020, 12:00 UTC.
    const SYSTEMTIME then{2020, 1, 3, 1, 12, 0, 0, 0};
    FILETIME time;
    SystemTimeToFileTime(&then, &time);
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write a UTF-16 path");
    DWORD written = 0;
    // A short write counts as a failure too.
    const bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                 nullptr) && written == bytes.size();
    CloseHandle(file);
    if (!wrote) throw std::runtime_error("cannot write a UTF-16 path");
}

std::wstring WideText(const std::string& text) {
    // MultiByteToWideChar reports an error for a length of 0.
    if (text.empty()) return {};
    // The first call only measures; the second fills a string of that size. With an explicit
    // length, no terminator is counted.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

// True for files and folders alike.
bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Below the system's ephemeral range (32768 and up on Linux, which Wine's
// sockets use): there another test's outgoing connection, or one lingering
// in TIME_WAIT, can take a port between our pick and the server's bind.
constexpr std::uint16_t kFirstTestPort = 20000;
// Gives ports 20000 to 31999, below 32768.
constexpr std::uint16_t kTestPortCount = 12000;

// Tries the port by binding it on loopback without listening, then closes the socket so that the
// server can take it.
bool CanBind(std::uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return bound;
}

}  // namespace

std::uint16_t FreeTcpPort() {
    // Never the same port twice in one program, and test programs running
    // side by side start from different random points.
    static std::mutex lock;
    static std::set<std::uint16_t> given;
    static std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(GetCurrentProcessId())};
    // CanBind needs Winsock started, so the session spans the whole search.
    WinsockSession winsock;
    const std::lock_guard<std::mutex> guard(lock);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(kFirstTestPort + random() % kTestPortCount);
        // Ports already given are skipped before a socket is spent on them. They stay in the set
        // until the program ends.
        if (given.count(port) != 0 || !CanBind(port)) continue;
        given.insert(port);
        return port;
    }
    throw std::runtime_error("could not find a free port");
}

std::string ProgramFolder() {
    char path[MAX_PATH * 4] = {};
    // A null module means the running executable.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, n);
    const auto slash = full.find_last_of("\\/");
    // "C:\\t\\a.exe" gives "C:\\t", without the trailing separator; ServerProcess looks for the
    // server there.
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

}  // namespace quortest
