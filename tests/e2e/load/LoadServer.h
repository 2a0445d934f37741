#pragma once

// What the load suites share: a server with Hotline, its data port, the
// telnet chat and the Tcl shell on loopback; the accounts and files the
// load clients use; the shell's counts of users and slots; the server
// process's memory and handles through the Win32 process API; the sizes
// of a run, short unless the environment asks for more.

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "tests/e2e/clients/TelnetClient.h"
#include "tests/e2e/hotline/HotlineServerFixture.h"
#include "tests/support/ServerProcess.h"

namespace quortest::loade2e {

constexpr char kLogin[] = "load";
constexpr char kPassword[] = "load-pw";
constexpr char kAdmin[] = "admin";
constexpr char kAdminPassword[] = "admin-pw";
constexpr char kGuest[] = "guest";  // no password; reads chat only
constexpr char kShareFolder[] = "share";
constexpr char kUploadFolder[] = "uploads";
constexpr char kDownloadName[] = "down.bin";

// A count from the environment, or the short form's.
inline long Setting(const char* name, long otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : otherwise;
}

// Bytes of a seed, the same on every run.
inline std::string Noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

inline std::string DownloadContent() { return Noise(300000, 7); }

struct Ports {
    std::uint16_t hotline = 0, data = 0, chat = 0, shell = 0;
};

// The process's memory, handles and threads as Windows reports them.
struct ProcessFigures {
    double privateMiB = 0, workingSetMiB = 0;
    unsigned long handles = 0;
    std::size_t threads = 0;
};

// The system's handle list (information class 16), as far as it goes.
struct SystemHandle {
    ULONG ownerProcessID;
    BYTE objectType, flags;
    USHORT value;
    PVOID object;
    ULONG access;
};
struct SystemHandles {
    ULONG count;
    SystemHandle handles[1];
};

// The process's handles from the system's list: Wine answers 0 to
// GetProcessHandleCount for another process.
inline unsigned long HandlesOf(std::uint32_t processID) {
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    std::string buffer(1 << 20, '\0');
    for (ULONG needed = 0; query(16, &buffer[0], static_cast<ULONG>(buffer.size()), &needed) != 0;) {
        if (buffer.size() >= (256u << 20)) return 0;
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
    }
    const auto* list = reinterpret_cast<const SystemHandles*>(buffer.data());
    unsigned long count = 0;
    for (ULONG i = 0; i < list->count; ++i) count += list->handles[i].ownerProcessID == processID;
    return count;
}

inline ProcessFigures FiguresOf(std::uint32_t processID) {
    ProcessFigures figures;
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processID);
    if (process == nullptr) return figures;
    // Wine fills the page file usage (the private bytes) of another
    // process, not PrivateUsage.
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
        figures.privateMiB = memory.PagefileUsage / 1048576.0;
        figures.workingSetMiB = memory.WorkingSetSize / 1048576.0;
    }
    CloseHandle(process);
    figures.handles = HandlesOf(processID);
    figures.threads = quortest::ThreadCountOf(processID);
    return figures;
}

inline std::string Describe(const ProcessFigures& figures) {
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << "private " << figures.privateMiB << " MiB, working set " << figures.workingSetMiB
         << " MiB, " << figures.handles << " handles, " << figures.threads << " threads";
    return text.str();
}

// "Quor Server.exe" with the load's accounts and files, its listeners up
// and an administrator's Tcl shell logged in.
class LoadServer {
public:
    explicit LoadServer(const std::string& extraElements = std::string()) {
        ports_ = {FreeTcpPort(), FreeTcpPort(), FreeTcpPort(), FreeTcpPort()};
        server_ = std::make_unique<ServerProcess>(Elements() + extraElements);
        const TempFolder& base = server_->Folder();
        hotlinee2e::WriteAccount(base, kLogin,
                                 hotlinee2e::UserData(std::string("method=\"plain\" value=\"") + kPassword + "\"",
                                                      "read-chat send-chat download-files upload-files "
                                                      "upload-anywhere use-any-name dont-show-agreement"));
        hotlinee2e::WriteAccount(base, kAdmin,
                                 hotlinee2e::UserData(std::string("method=\"plain\" value=\"") + kAdminPassword + "\"",
                                                      "read-chat send-chat tcl-shell dont-show-agreement"));
        hotlinee2e::WriteAccount(base, kGuest,
                                 hotlinee2e::UserData("method=\"plain\" value=\"\"", "read-chat dont-show-agreement"));
        CreateDirectoryA(base.Join("Files").c_str(), nullptr);
        CreateDirectoryA(InRoot(kShareFolder).c_str(), nullptr);
        CreateDirectoryA(InRoot(kUploadFolder).c_str(), nullptr);
        WriteFileBytes(InRoot(std::string(kShareFolder) + "\\" + kDownloadName), DownloadContent());
        for (int n = 0; n < 20; ++n)
            WriteFileBytes(InRoot(std::string(kShareFolder) + "\\file" + std::to_string(n) + ".txt"), "x");
        server_->Start();
    }

    // The listeners are up and the shell answers; false after a minute.
    bool Ready() {
        for (int tries = 0; tries < 600; ++tries) {
            if (CountOf(Messages(server_->LogLines()), "Waiting for requests") >= 4) break;
            Sleep(100);
        }
        shell_ = telnetclient::TelnetLogIn(ports_.shell, kAdmin, kAdminPassword);
        return shell_->ReadLine().rfind("Quor Server running", 0) == 0;
    }

    // One line evaluated by the shell, its answer's first line.
    std::string Eval(const std::string& line) {
        shell_->SendLine(line);
        return shell_->ReadLine();
    }
    // Users (the shell's own among them), and slots counted by type.
    long UserCount() { return std::strtol(Eval("llength [::vek::userids]").c_str(), nullptr, 10); }
    std::string SlotTypes() {
        return Eval("set t {}; foreach s [::vek::getslots] { dict incr t [lindex $s 1] }; "
                    "lsort -stride 2 -index 0 $t");
    }
    // Waits up to a minute until the users are back to a count.
    bool UsersBackTo(long count) {
        for (int tries = 0; tries < 120; ++tries) {
            if (UserCount() == count) return true;
            Sleep(500);
        }
        return false;
    }

    ProcessFigures Figures() const { return FiguresOf(server_->ProcessID()); }
    const Ports& GetPorts() const { return ports_; }
    ServerProcess& Process() { return *server_; }
    std::string InRoot(const std::string& relative) const { return server_->Folder().Join("Files\\" + relative); }

private:
    std::string Elements() const {
        auto server = [](const char* protocol, std::uint16_t port) {
            return std::string("<server protocol=\"") + protocol + "\" bind-to-ip=\"127.0.0.1\" port=\"" +
                   std::to_string(port) + "\"/>\n";
        };
        return "<accounts base-directory=\"accounts\"/>\n" + server("hotline", ports_.hotline) +
               server("hotlinedata", ports_.data) + server("telnetchat", ports_.chat) + server("tclsh", ports_.shell);
    }

    Ports ports_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<telnetclient::TelnetClient> shell_;
};

}  // namespace quortest::loade2e
