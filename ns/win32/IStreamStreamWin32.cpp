/*
 * Carries the stream interface over a COM IStream: a call converts its 64-bit arguments to the
 * platform's types, makes one IStream call and gives the HRESULT to CheckComResult with a text for
 * the failure. The open mode is reduced to two flags at construction, and Read, Write and SetSize
 * look at them before they touch the IStream. The position is kept in the IStream itself, so
 * anyone else using the same object moves it too.
 */
#include "ns/win32/IStreamStreamWin32.h"

#include "platform/win32/ComResult.h"

#include <objidl.h>

#include "ns/OpenMode.h"

namespace UNS {
namespace Win32 {
namespace {

// Checks here are named after the class.
const char* const kPlace = "CIStreamStreamWin32";

// The platform moves at most a 32-bit count in one call.
constexpr std::uint64_t kMaxCount = 0xFFFFFFFF;
// Write passes through CheckCount as well, so an oversized write is reported with this text too.
const char* const kTooManyBytes = "Can't read that many bytes at once";
// Reads and writes fail with the same text.
const char* const kMoveFailed = "Couldn't read data from buffer";

// What an IStream bound without the access answers; the mode's refusals
// look the same to the caller.
HRESULT Refused() { return STG_E_ACCESSDENIED; }

// Streams without region locks accept every lock and unlock.
HRESULT LockResult(HRESULT result) { return result == STG_E_INVALIDFUNCTION ? S_OK : result; }

// LOCK_WRITE still lets others read the region, LOCK_EXCLUSIVE bars both. An unlock has to name
// the same type as its lock, so callers pass the same flag to both.
DWORD LockType(bool exclusive) { return exclusive ? LOCK_EXCLUSIVE : LOCK_WRITE; }

ULARGE_INTEGER Unsigned(std::uint64_t value) {
    ULARGE_INTEGER converted;
    converted.QuadPart = value;
    return converted;
}

LARGE_INTEGER Signed(std::int64_t value) {
    LARGE_INTEGER converted;
    converted.QuadPart = value;
    return converted;
}

// Any value other than 0 or 1 counts from the end; none is refused.
DWORD SeekOrigin(int whence) {
    if (whence == 0) return STREAM_SEEK_SET;
    if (whence == 1) return STREAM_SEEK_CUR;
    return STREAM_SEEK_END;
}

// Must run before the casts to ULONG: 0xFFFFFFFF passes, but 0x100000000 would be cut to 0 and
// move nothing.
void CheckCount(std::uint64_t count) {
    Check<std::runtime_error>(CheckLevel(count > kMaxCount), QUOR_WHERE_AS(kPlace), kTooManyBytes);
}

}  // namespace

// Takes its own reference, which the destructor gives back; the caller keeps its own. The pointer
// must not be null.
CIStreamStreamWin32::CIStreamStreamWin32(IStream* stream, std::uint8_t mode)
    : stream_(stream), readable_(IsReadableMode(mode)), writable_(IsWritableMode(mode)) {
    stream_->AddRef();
}

CIStreamStreamWin32::~CIStreamStreamWin32() { stream_->Release(); }

void CIStreamStreamWin32::Flush() {
    CheckComResult(stream_->Commit(STGC_DEFAULT), QUOR_WHERE_AS(kPlace), "Couldn't commit stream");
}

// Success does not prove that the region is held, since LockResult also turns "not supported" into
// S_OK.
void CIStreamStreamWin32::LockRegion(std::uint64_t offset, std::uint64_t length, bool exclusive) {
    const HRESULT result =
        stream_->LockRegion(Unsigned(offset), Unsigned(length), LockType(exclusive));
    CheckComResult(LockResult(result), QUOR_WHERE_AS(kPlace), "Couldn't lock");
}

void CIStreamStreamWin32::UnlockRegion(std::uint64_t offset, std::uint64_t length,
                                       bool exclusive) {
    const HRESULT result =
        stream_->UnlockRegion(Unsigned(offset), Unsigned(length), LockType(exclusive));
    CheckComResult(LockResult(result), QUOR_WHERE_AS(kPlace), "Couldn't lock");
}

// On entry count is the number of bytes wanted, on return the number moved, which may be smaller.
// A count of 0 is not cut short: it still needs the read access.
void CIStreamStreamWin32::Read(std::uint64_t& count, void* buffer) {
    CheckCount(count);
    ULONG done = 0;
    const HRESULT result =
        readable_ ? stream_->Read(buffer, static_cast<ULONG>(count), &done) : Refused();
    CheckComResult(result, QUOR_WHERE_AS(kPlace), kMoveFailed);
    count = done;
}

void CIStreamStreamWin32::Write(std::uint64_t& count, const void* buffer) {
    CheckCount(count);
    ULONG done = 0;
    const HRESULT result =
        writable_ ? stream_->Write(buffer, static_cast<ULONG>(count), &done) : Refused();
    CheckComResult(result, QUOR_WHERE_AS(kPlace), kMoveFailed);
    count = done;
}

std::uint64_t CIStreamStreamWin32::Seek(int whence, std::int64_t offset) {
    ULARGE_INTEGER position = Unsigned(0);
    CheckComResult(stream_->Seek(Signed(offset), SeekOrigin(whence), &position),
                   QUOR_WHERE_AS(kPlace), "Couldn't seek");
    return position.QuadPart;
}

// STATFLAG_NONAME leaves out the stream's name, which would otherwise be allocated and have to be
// freed here.
std::uint64_t CIStreamStreamWin32::GetSize() {
    STATSTG statistics = {};
    CheckComResult(stream_->Stat(&statistics, STATFLAG_NONAME), QUOR_WHERE_AS(kPlace),
                   "Couldn't stat stream");
    return statistics.cbSize.QuadPart;
}

// IStream leaves the seek position alone when the size changes, so nothing has to be saved and
// restored.
void CIStreamStreamWin32::SetSize(std::uint64_t size) {
    const HRESULT result = writable_ ? stream_->SetSize(Unsigned(size)) : Refused();
    CheckComResult(result, QUOR_WHERE_AS(kPlace), "Couldn't set file length");
}

}  // namespace Win32
}  // namespace UNS
