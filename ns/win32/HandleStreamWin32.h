#pragma once

// The stream over one open file handle: the data fork of every file item
// and, through it, the side files. No buffer: each call is one platform
// call. Files open shared for reading only, so one writer excludes every
// other opening of the file through this class.

#include <cstdint>
#include <string>

#include "kernel/stream/Stream.h"

namespace UNS {
namespace Win32 {

class CHandleStreamWin32 : public CStream {
public:
    // mode: ns/OpenMode.h. One reference for the caller; the stream owns
    // the file. Throws "Couldn't open " + path + ": " + the error number.
    static CHandleStreamWin32* Open(const std::string& path, std::uint8_t mode);

    // handle: a Windows HANDLE; owns: close it with the stream.
    CHandleStreamWin32(void* handle, bool owns);
    ~CHandleStreamWin32() override;
    CHandleStreamWin32(const CHandleStreamWin32&) = delete;
    CHandleStreamWin32& operator=(const CHandleStreamWin32&) = delete;

    void Flush() override;
    // Always an exclusive lock: the flag is not looked at.
    void LockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void UnlockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void Read(std::uint64_t& count, void* buffer) override;
    void Write(std::uint64_t& count, const void* buffer) override;
    std::uint64_t Seek(int whence, std::int64_t offset) override;
    std::uint64_t GetSize() override;
    // Keeps the position, also one beyond the new end.
    void SetSize(std::uint64_t size) override;

private:
    void* handle_;
    bool owns_;
};

}  // namespace Win32
}  // namespace UNS
