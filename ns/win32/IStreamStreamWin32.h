#pragma once

// The stream over a COM IStream that the shell binds for a file item whose
// data no file handle reaches. No buffer and no position of its own: every
// call goes straight to the IStream, which streams of one item share.

#include <cstdint>

#include "kernel/stream/Stream.h"

struct IStream;

namespace UNS {
namespace Win32 {

class CIStreamStreamWin32 : public CStream {
public:
    // Takes a COM reference of its own; the caller keeps its reference.
    // The open mode limits the stream to the access it asks for (Read needs
    // in, Write and SetSize need out or app), whatever the IStream allows.
    CIStreamStreamWin32(IStream* stream, std::uint8_t mode);
    ~CIStreamStreamWin32() override;
    CIStreamStreamWin32(const CIStreamStreamWin32&) = delete;
    CIStreamStreamWin32& operator=(const CIStreamStreamWin32&) = delete;

    void Flush() override;
    void LockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void UnlockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) override;
    void Read(std::uint64_t& count, void* buffer) override;
    void Write(std::uint64_t& count, const void* buffer) override;
    std::uint64_t Seek(int whence, std::int64_t offset) override;
    std::uint64_t GetSize() override;
    void SetSize(std::uint64_t size) override;

private:
    IStream* stream_;
    bool readable_;
    bool writable_;
};

}  // namespace Win32
}  // namespace UNS
