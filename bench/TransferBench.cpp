/*
 * Times the file-transfer peer in both directions against a plain blocking socket on loopback.
 * Each benchmark makes a scratch folder and a CRemoteListener, starts the peer with the listener's
 * address, accepts its connection, and then receives or sends the bytes on the calling thread. A
 * download ends with the last byte received, an upload when the file appears under its final name.
 * Both then close the connection and wait until no transfer slot is left, so that neither the
 * cleanup nor the next run meets a running peer.
 */
#include "bench/TransferBench.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#undef CreateFile

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/object/Shared.h"
#include "kernel/slots/SlotManager.h"
#include "ns/Item.h"
#include "ns/Permissions.h"
#include "ns/transfer/FileTransferPeer.h"
#include "ns/transfer/TransferStarts.h"
#include "ns/win32/NativeFolders.h"

namespace quorbench {

namespace {

// The user the transfers are started for; no slot is created for it here.
constexpr std::uint32_t kUserSlotID = 1;
// 1 MiB, the size of a single file write, send or receive at most.
constexpr std::size_t kBlock = 1 << 20;

// Grants what it is asked, so that permissions do not turn a transfer away.
class CBenchPermissions : public UNS::CPermissions {
public:
    bool CanUploadAnywhere() override { return true; }
    bool CanSeeHidden() override { return true; }
    bool CanViewDropBoxes() override { return true; }
};

// A fresh folder under the temporary folder, emptied and removed at the end.
class CScratchFolder {
public:
    CScratchFolder() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA ends its result with a backslash, so none is added. Process ID and tick
        // count keep runs apart, and CreateDirectoryA fails on an existing name, so a folder is
        // never shared with another run.
        path_ = std::string(temp) + "quor-bench-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64());
        if (!CreateDirectoryA(path_.c_str(), nullptr)) throw std::runtime_error("no scratch folder");
    }
    ~CScratchFolder() {
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            // The "." and ".." entries are passed to DeleteFileA too, which just fails on them.
            // Subfolders are not descended into.
            do DeleteFileA((path_ + "\\" + entry.cFileName).c_str());
            while (FindNextFileA(find, &entry));
            FindClose(find);
        }
        // Works on an empty folder only, so a file still held open leaves the folder behind.
        RemoveDirectoryA(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    std::string Join(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

std::vector<char> Block() {
    std::vector<char> block(kBlock);
    // The i / 4096 term shifts the pattern from page to page: byte 0 is 0, while byte 4096 is 1,
    // because 4096 * 131 is a multiple of 256.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
    return block;
}

void WriteFileOfSize(const std::string& path, std::uint64_t size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("can't write " + path);
    const std::vector<char> block = Block();
    for (std::uint64_t written = 0; written < size;) {
        // The last piece is cut to what is missing: 2.5 MiB is written as 1, 1 and 0.5 MiB.
        const DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(block.size(), size - written));
        DWORD done = 0;
        WriteFile(file, block.data(), piece, &done, nullptr);
        written += done;
    }
    CloseHandle(file);
}

// The remote party: a blocking socket on 127.0.0.1 that the peer connects to.
class CRemoteListener {
public:
    // Binds port 0, as the zeroed address leaves it, and asks for the port the system chose.
    // Winsock must have been started before. Once this returns, a peer can connect even before
    // Accept is called, since the connection waits in the backlog.
    CRemoteListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0)
            throw std::runtime_error("can't listen");
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~CRemoteListener() {
        if (connection_ != INVALID_SOCKET) closesocket(connection_);
        closesocket(listener_);
    }
    CInternetAddress Address() const { return CInternetAddress("127.0.0.1:" + std::to_string(port_), 0); }
    // Blocks until the peer connects. The object owns the returned socket, so callers end it
    // through Close.
    SOCKET Accept() {
        connection_ = accept(listener_, nullptr, nullptr);
        if (connection_ == INVALID_SOCKET) throw std::runtime_error("no connection");
        return connection_;
    }
    void Close() {
        closesocket(connection_);
        // Marks the socket as closed, so the destructor does not close the same handle again.
        connection_ = INVALID_SOCKET;
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET connection_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// Counts the transfer slot of any peer in the process, not just the one this benchmark started.
bool PeersRunning() {
    for (const auto& [id, slot] : USlotManager::GetSlots())
        if (slot->GetType() == kSlotTypeFileTransfer) return true;
    return false;
}

void AwaitPeersEnd() {
    const Clock::time_point start = Clock::now();
    while (PeersRunning()) {
        if (SecondsSince(start) > 300) throw std::runtime_error("the peer did not end");
        // Gives up the processor between looks at the slot list.
        Sleep(1);
    }
}

CSharedPtr<UNS::CFolder> FolderAt(const std::string& path) {
    // Runs once, at the first call. A COM apartment belongs to its thread, so the later calls have
    // to come from that same thread.
    static const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)com;
    CSharedPtr<UNS::CPermissions> permissions(new CBenchPermissions());
    return CSharedPtr<UNS::CFolder>(UNS::Win32::GetFolderForPath(permissions.Get(), path));
}

// 268435456 bytes in 2 seconds are 256 MiB / 2, so 128 MiB/s.
CFigures Figures(std::uint64_t bytes, double seconds) {
    return {{"total", seconds, "s"}, {"rate", static_cast<double>(bytes) / (1 << 20) / seconds, "MiB/s"}};
}

}  // namespace

CFigures MeasureTransferDownload(const CBenchCounts& counts) {
    // Declared first and so destroyed last, after the folder, item and socket objects below are
    // gone. The file is written before the clock starts.
    CScratchFolder folder;
    WriteFileOfSize(folder.Join("down.bin"), counts.transferBytes);
    CSharedPtr<UNS::CFolder> root = FolderAt(folder.Path());
    CSharedPtr<UNS::CItem> item(root->GetSubItem("down.bin", true));
    CRemoteListener remote;
    std::vector<char> buffer(kBlock);

    const Clock::time_point start = Clock::now();
    // The cast relies on "down.bin" being the plain file written above.
    UFileTransferPeerManager::StartDownload(kUserSlotID, static_cast<UNS::CFile*>(item.Get()), false,
                                            remote.Address());
    const SOCKET connection = remote.Accept();
    std::uint64_t received = 0;
    // Stops at the byte count instead of waiting for the peer to close; a result of 0, the peer
    // closing early, is an error like a negative one.
    while (received < counts.transferBytes) {
        const int n = recv(connection, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n <= 0) throw std::runtime_error("the download broke off");
        received += static_cast<std::uint64_t>(n);
    }
    // Taken before the connection is closed, so the peer's own ending is not part of the figure.
    const double seconds = SecondsSince(start);
    remote.Close();
    AwaitPeersEnd();
    return Figures(received, seconds);
}

CFigures MeasureTransferUpload(const CBenchCounts& counts) {
    CScratchFolder folder;
    CSharedPtr<UNS::CFolder> root = FolderAt(folder.Path());
    CRemoteListener remote;
    const std::vector<char> block = Block();
    const std::string finished = folder.Join("up.bin");

    const Clock::time_point start = Clock::now();
    UFileTransferPeerManager::StartUpload(kUserSlotID, root.Get(), "up.bin", counts.transferBytes, false,
                                          remote.Address());
    const SOCKET connection = remote.Accept();
    // send may take less than the piece, so the loop advances by n. The next piece starts at the
    // front of the block again, which is fine because just the amount matters here, not the
    // content.
    for (std::uint64_t sent = 0; sent < counts.transferBytes;) {
        const int piece = static_cast<int>(std::min<std::uint64_t>(block.size(), counts.transferBytes - sent));
        const int n = send(connection, block.data(), piece, 0);
        if (n <= 0) throw std::runtime_error("the upload broke off");
        sent += static_cast<std::uint64_t>(n);
    }
    // What the peer still had to take and write, and the rename, come after.
    const double sentSeconds = SecondsSince(start);
    // Complete once the partial file has its final name.
    while (GetFileAttributesA(finished.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // The 300 seconds count from the start of the upload, so the time spent sending uses them
        // up too.
        if (SecondsSince(start) > 300) throw std::runtime_error("the upload did not complete");
        Sleep(1);
    }
    const double seconds = SecondsSince(start);
    remote.Close();
    AwaitPeersEnd();
    CFigures figures = Figures(counts.transferBytes, seconds);
    // The total minus this is the time from the last send to the finished file.
    figures.push_back({"all sent", sentSeconds, "s"});
    return figures;
}

}  // namespace quorbench
