#include "ns/win32/HandleStreamWin32.h"

#include "platform/win32/Win32.h"

#include <stdexcept>

#include "kernel/log/Check.h"
#include "kernel/object/Shared.h"
#include "ns/OpenMode.h"

namespace UNS {
namespace Win32 {

namespace {

// The platform moves at most a 32-bit count in one call.
constexpr std::uint64_t kMaxCount = 0xFFFFFFFF;

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

// Read at once: anything logged on the way must not change the code.
[[noreturn]] void RaiseLastError(const std::string& where) {
    const DWORD error = GetLastError();
    Raise<std::runtime_error>(where, SystemErrorText(where, error));
}

// The count as the platform takes it; more is refused before any call.
DWORD PlatformCount(std::uint64_t count, const char* refusal) {
    Check<std::logic_error>(CheckLevel(count > kMaxCount), QUOR_WHERE, refusal);
    return static_cast<DWORD>(count);
}

DWORD SeekMethod(int whence) {
    if (whence == 0) return FILE_BEGIN;
    if (whence == 1) return FILE_CURRENT;
    return FILE_END;
}

LARGE_INTEGER Signed(std::int64_t value) {
    LARGE_INTEGER converted;
    converted.QuadPart = value;
    return converted;
}

DWORD Low(std::uint64_t value) { return static_cast<DWORD>(value); }
DWORD High(std::uint64_t value) { return static_cast<DWORD>(value >> 32); }

}  // namespace

// Shared for reading only: a writer excludes every other opening, and
// readers exclude writers.
CHandleStreamWin32* CHandleStreamWin32::Open(const std::string& path, std::uint8_t mode) {
    DWORD access = 0;
    DWORD creation = OPEN_EXISTING;
    if (IsReadableMode(mode)) access |= GENERIC_READ;
    if (IsWritableMode(mode)) {
        access |= GENERIC_WRITE;
        creation = OPEN_ALWAYS;
    }
    const HANDLE handle =
        CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, creation,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Raise<std::runtime_error>(QUOR_WHERE,
                                  "Couldn't open " + path + ": " + std::to_string(error));
    }
    // Holds the new stream so that a failed cut closes the file again.
    CSharedPtr<CHandleStreamWin32> stream(new CHandleStreamWin32(handle, true));
    if ((mode & kOpenTrunc) != 0) stream->SetSize(0);
    if ((mode & kOpenApp) != 0) stream->Seek(2, 0);
    return stream.Detach();
}

CHandleStreamWin32::CHandleStreamWin32(void* handle, bool owns) : handle_(handle), owns_(owns) {}

CHandleStreamWin32::~CHandleStreamWin32() {
    if (owns_) CloseHandle(AsHandle(handle_));
}

void CHandleStreamWin32::Flush() {
    if (!FlushFileBuffers(AsHandle(handle_))) RaiseLastError(QUOR_WHERE);
}

void CHandleStreamWin32::LockRegion(std::uint64_t offset, std::uint64_t length, bool) {
    if (!LockFile(AsHandle(handle_), Low(offset), High(offset), Low(length), High(length)))
        RaiseLastError(QUOR_WHERE);
}

void CHandleStreamWin32::UnlockRegion(std::uint64_t offset, std::uint64_t length, bool) {
    if (!UnlockFile(AsHandle(handle_), Low(offset), High(offset), Low(length), High(length)))
        RaiseLastError(QUOR_WHERE);
}

void CHandleStreamWin32::Read(std::uint64_t& count, void* buffer) {
    if (count == 0) return;
    const DWORD asked = PlatformCount(count, "Can't read more than 0xFFFFFFFF bytes at once");
    DWORD done = 0;
    if (!ReadFile(AsHandle(handle_), buffer, asked, &done, nullptr)) RaiseLastError(QUOR_WHERE);
    count = done;
}

void CHandleStreamWin32::Write(std::uint64_t& count, const void* buffer) {
    if (count == 0) return;
    const DWORD given = PlatformCount(count, "Can't write more than 0xFFFFFFFF bytes at once");
    DWORD done = 0;
    if (!WriteFile(AsHandle(handle_), buffer, given, &done, nullptr)) RaiseLastError(QUOR_WHERE);
    count = done;
}

// The platform refuses positions before the start.
std::uint64_t CHandleStreamWin32::Seek(int whence, std::int64_t offset) {
    LARGE_INTEGER position = Signed(0);
    const bool moved =
        SetFilePointerEx(AsHandle(handle_), Signed(offset), &position, SeekMethod(whence)) != 0;
    Check<std::runtime_error>(CheckLevel(!moved), QUOR_WHERE, "Couldn't seek");
    return static_cast<std::uint64_t>(position.QuadPart);
}

std::uint64_t CHandleStreamWin32::GetSize() {
    LARGE_INTEGER size = Signed(0);
    const bool known = GetFileSizeEx(AsHandle(handle_), &size) != 0;
    Check<std::runtime_error>(CheckLevel(!known), QUOR_WHERE, "Couldn't get file size");
    return static_cast<std::uint64_t>(size.QuadPart);
}

// The end moves to the position, so the position goes there and back.
void CHandleStreamWin32::SetSize(std::uint64_t size) {
    const std::uint64_t position = Seek(1, 0);
    Seek(0, static_cast<std::int64_t>(size));
    if (!SetEndOfFile(AsHandle(handle_))) RaiseLastError(QUOR_WHERE);
    try {
        Seek(0, static_cast<std::int64_t>(position));
    } catch (const std::runtime_error&) {
        Seek(2, 0);
    }
}

}  // namespace Win32
}  // namespace UNS
