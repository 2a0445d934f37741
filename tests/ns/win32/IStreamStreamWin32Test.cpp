#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <objidl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogRecorder.h"
#include "tests/support/StreamText.h"
#include "tests/support/TestSupport.h"
#include "kernel/object/Shared.h"
#include "ns/OpenMode.h"
#include "ns/win32/IStreamStreamWin32.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using quortest::ReadText;
using quortest::ThrownMessage;
using quortest::WriteText;
using UNS::Win32::CIStreamStreamWin32;
using u64 = std::uint64_t;

constexpr std::uint8_t kReadMode = UNS::kOpenIn | UNS::kOpenBinary;
constexpr std::uint8_t kUpdateMode = UNS::kOpenIn | UNS::kOpenOut | UNS::kOpenBinary;

// An IStream over a string that records its calls and fails the methods
// named in failures with the code given. It lives on the test's stack:
// Release only counts.
class CStringIStream : public IStream {
public:
    explicit CStringIStream(std::string bytes = {}) : data(std::move(bytes)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        *object = nullptr;
        if (id != IID_IUnknown && id != IID_ISequentialStream && id != IID_IStream)
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* done) override {
        calls.push_back("Read");
        counts.push_back(count);
        if (HRESULT failure = FailureOf("Read")) {
            SetDone(done, 7);  // a failed call's count must not reach the caller
            return failure;
        }
        const u64 left = position < data.size() ? data.size() - position : 0;
        const ULONG moved = static_cast<ULONG>(std::min<u64>(count, left));
        std::memcpy(buffer, data.data() + position, moved);
        position += moved;
        SetDone(done, moved);
        return moved < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* done) override {
        calls.push_back("Write");
        counts.push_back(count);
        if (HRESULT failure = FailureOf("Write")) {
            SetDone(done, 7);  // a failed call's count must not reach the caller
            return failure;
        }
        const ULONG moved = std::min(count, writeLimit);
        if (position + moved > data.size()) data.resize(position + moved);
        std::memcpy(&data[position], buffer, moved);
        position += moved;
        SetDone(done, moved);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* newPosition) override {
        calls.push_back("Seek");
        origins.push_back(origin);
        if (HRESULT failure = FailureOf("Seek")) return failure;
        const u64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position
                                                                                  : data.size();
        position = base + move.QuadPart;
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        calls.push_back("SetSize");
        if (HRESULT failure = FailureOf("SetSize")) return failure;
        data.resize(size.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override {
        calls.push_back("Commit");
        commitFlags.push_back(flags);
        return FailureOf("Commit");
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length,
                                         DWORD type) override {
        calls.push_back("LockRegion");
        locks.push_back({offset.QuadPart, length.QuadPart, type});
        return FailureOf("LockRegion");
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length,
                                           DWORD type) override {
        calls.push_back("UnlockRegion");
        locks.push_back({offset.QuadPart, length.QuadPart, type});
        return FailureOf("UnlockRegion");
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* statistics, DWORD flags) override {
        calls.push_back("Stat");
        statFlags.push_back(flags);
        if (HRESULT failure = FailureOf("Stat")) return failure;
        *statistics = {};
        statistics->cbSize.QuadPart = data.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override { return E_NOTIMPL; }

    struct Lock {
        u64 offset, length;
        DWORD type;
        bool operator==(const Lock& other) const {
            return offset == other.offset && length == other.length && type == other.type;
        }
    };

    std::string data;
    u64 position = 0;
    ULONG writeLimit = 0xFFFFFFFF;
    ULONG references = 1;
    std::map<std::string, HRESULT> failures;
    std::vector<std::string> calls;
    std::vector<ULONG> counts;
    std::vector<DWORD> origins, commitFlags, statFlags;
    std::vector<Lock> locks;

private:
    HRESULT FailureOf(const std::string& method) const {
        const auto found = failures.find(method);
        return found == failures.end() ? S_OK : found->second;
    }
    static void SetDone(ULONG* done, ULONG value) {
        if (done) *done = value;
    }
};

using Stream = CSharedPtr<CIStreamStreamWin32>;

Stream Over(IStream* stream, std::uint8_t mode = kUpdateMode) {
    return Stream(new CIStreamStreamWin32(stream, mode));
}

const char* const kDenied = "Couldn't read data from buffer [-2147287035, 0x80030005]";

// The shell's own kind of stream, as Wine makes it.
class HGlobalStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &global_), S_OK);
    }
    void TearDown() override {
        if (global_) global_->Release();
    }
    IStream* global_ = nullptr;
};

TEST_F(HGlobalStreamTest, WritesReadsSeeksAndSizes) {
    Stream stream = Over(global_);
    EXPECT_EQ(WriteText(*stream, "hello world"), 11u);
    EXPECT_EQ(stream->GetSize(), 11u);
    EXPECT_EQ(stream->Seek(0, 0), 0u);
    EXPECT_EQ(ReadText(*stream, 5), "hello");
    EXPECT_EQ(stream->Seek(1, 1), 6u);
    EXPECT_EQ(ReadText(*stream, 100), "world");  // across the end: what is there
    EXPECT_EQ(ReadText(*stream, 100), "");       // at the end: 0, no error
    EXPECT_EQ(stream->Seek(2, 0), 11u);
    EXPECT_EQ(stream->Seek(5, -5), 6u);  // any other origin counts from the end
    EXPECT_EQ(stream->Seek(0, 10), 10u);
    EXPECT_EQ(stream->GetSize(), 11u);
    EXPECT_EQ(stream->Seek(1, 0), 10u);  // GetSize left the position alone

    stream->SetSize(14);
    EXPECT_EQ(stream->Seek(0, 11), 11u);
    EXPECT_EQ(ReadText(*stream, 3), std::string(3, '\0'));
    stream->SetSize(5);
    EXPECT_EQ(stream->GetSize(), 5u);
    stream->AppendString("!");
    stream->CopyFromString("J", 0);
    stream->Flush();
    stream->Seek(0, 0);
    EXPECT_EQ(ReadText(*stream, 100), "Jello!");
}

TEST_F(HGlobalStreamTest, RegionLocksWithoutSupportPass) {
    Stream stream = Over(global_);
    for (bool exclusive : {false, true}) {
        EXPECT_NO_THROW(stream->LockRegion(0, 10, exclusive));
        EXPECT_NO_THROW(stream->UnlockRegion(0, 10, exclusive));
    }
}

// A stream gives only the access its open mode asks for, whatever the
// IStream behind it allows; a refusal reads as the shell's access denial
// and reaches no platform call.
TEST(IStreamStreamTest, OpenModeLimitsAccess) {
    struct Case {
        std::uint8_t mode;
        bool readable, writable;
    };
    const Case cases[] = {
        {0x0C, true, false}, {0x08, true, false}, {0x14, false, true}, {0x15, false, true},
        {0x11, false, true}, {0x1C, true, true},  {0x00, false, false}, {0x20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << int(c.mode));
        CStringIStream shell("0123456789");
        Stream stream = Over(&shell, c.mode);

        u64 count = 4;
        char buffer[4] = {};
        const std::string read = ThrownMessage([&] { stream->Read(count, buffer); });
        EXPECT_EQ(read, c.readable ? "<nothing thrown>" : kDenied);
        EXPECT_EQ(count, 4u);

        count = 2;
        const std::string written = ThrownMessage([&] { stream->Write(count, "ab"); });
        EXPECT_EQ(written, c.writable ? "<nothing thrown>" : kDenied);
        EXPECT_EQ(count, 2u);

        const std::string sized = ThrownMessage([&] { stream->SetSize(3); });
        EXPECT_EQ(sized, c.writable ? "<nothing thrown>"
                                    : "Couldn't set file length [-2147287035, 0x80030005]");

        EXPECT_EQ(shell.data.size(), c.writable ? 3u : 10u);
        if (!c.writable) {
            EXPECT_EQ(shell.data, "0123456789");
        }
        const u64 calls = std::count(shell.calls.begin(), shell.calls.end(), "Read") +
                          std::count(shell.calls.begin(), shell.calls.end(), "Write") +
                          std::count(shell.calls.begin(), shell.calls.end(), "SetSize");
        EXPECT_EQ(calls, u64(c.readable) + 2 * u64(c.writable));
    }
}

TEST_F(HGlobalStreamTest, ReadOnlyModeKeepsTheDataUnchanged) {
    Stream writer = Over(global_, UNS::kOpenOut);
    WriteText(*writer, "kept");
    Stream reader = Over(global_, kReadMode);
    EXPECT_EQ(ThrownMessage([&] { reader->AppendString("lost"); }), kDenied);
    EXPECT_EQ(ThrownMessage([&] { reader->CopyFromString("X", 0); }), kDenied);
    reader->Seek(0, 0);
    EXPECT_EQ(ReadText(*reader, 100), "kept");
    writer->Seek(0, 0);
    u64 count = 4;
    char buffer[4];
    EXPECT_EQ(ThrownMessage([&] { writer->Read(count, buffer); }), kDenied);
}

TEST(IStreamStreamTest, CountsAbove32BitsAreRefusedBeforeThePlatform) {
    CStringIStream shell("abc");
    Stream stream = Over(&shell);
    char buffer[8] = {};
    for (bool reading : {true, false}) {
        u64 count = 0x100000000ull;
        const std::string message = ThrownMessage([&] {
            reading ? stream->Read(count, buffer) : stream->Write(count, buffer);
        });
        EXPECT_EQ(message, "Can't read that many bytes at once");
        EXPECT_EQ(count, 0x100000000ull);
    }
    EXPECT_TRUE(shell.calls.empty());

    u64 count = 0xFFFFFFFFull;
    stream->Read(count, buffer);
    EXPECT_EQ(count, 3u);
    EXPECT_THAT(shell.counts, ElementsAre(0xFFFFFFFFu));
}

TEST(IStreamStreamTest, ShortWriteComesBackAsASmallerCount) {
    CStringIStream shell;
    shell.writeLimit = 2;
    Stream stream = Over(&shell);
    EXPECT_EQ(WriteText(*stream, "abcd"), 2u);
    EXPECT_EQ(ThrownMessage([&] { stream->AppendString("xyz"); }), "Couldn't append string");
}

TEST(IStreamStreamTest, PassesOriginsLockTypesAndFlags) {
    CStringIStream shell("0123456789");
    Stream stream = Over(&shell);
    stream->Seek(0, 4);
    EXPECT_EQ(stream->Seek(1, -3), 1u);
    stream->Seek(2, 0);
    stream->Seek(7, 0);
    EXPECT_THAT(shell.origins, ElementsAre(STREAM_SEEK_SET, STREAM_SEEK_CUR, STREAM_SEEK_END,
                                           STREAM_SEEK_END));
    stream->LockRegion(3, 5, true);
    stream->UnlockRegion(3, 5, true);
    stream->LockRegion(0, 0x100000000ull, false);
    using Lock = CStringIStream::Lock;
    EXPECT_THAT(shell.locks, ElementsAre(Lock{3, 5, LOCK_EXCLUSIVE}, Lock{3, 5, LOCK_EXCLUSIVE},
                                         Lock{0, 0x100000000ull, LOCK_WRITE}));
    stream->Flush();
    EXPECT_THAT(shell.commitFlags, ElementsAre(STGC_DEFAULT));
    EXPECT_EQ(stream->GetSize(), 10u);
    EXPECT_THAT(shell.statFlags, ElementsAre(STATFLAG_NONAME));
}

class IStreamStreamFailureTest : public quortest::RecordingLogTest {};

// Every failed call: its text, the code in decimal and in hexadecimal,
// logged under the class's name first; counts keep their value.
TEST_F(IStreamStreamFailureTest, FailuresCarryTheResultCode) {
    struct Case {
        const char* method;
        HRESULT code;
        std::function<void(CIStreamStreamWin32&)> call;
        const char* message;
    };
    char buffer[4] = {};
    const Case cases[] = {
        {"Commit", E_FAIL, [](CIStreamStreamWin32& s) { s.Flush(); },
         "Couldn't commit stream [-2147467259, 0x80004005]"},
        {"LockRegion", STG_E_ACCESSDENIED, [](CIStreamStreamWin32& s) { s.LockRegion(0, 1, true); },
         "Couldn't lock [-2147287035, 0x80030005]"},
        {"UnlockRegion", E_FAIL, [](CIStreamStreamWin32& s) { s.UnlockRegion(0, 1, false); },
         "Couldn't lock [-2147467259, 0x80004005]"},
        {"Read", E_FAIL,
         [&](CIStreamStreamWin32& s) {
             u64 count = 4;
             s.Read(count, buffer);
             EXPECT_EQ(count, 4u);
         },
         "Couldn't read data from buffer [-2147467259, 0x80004005]"},
        {"Write", STG_E_ACCESSDENIED,
         [&](CIStreamStreamWin32& s) {
             u64 count = 4;
             s.Write(count, buffer);
             EXPECT_EQ(count, 4u);
         },
         kDenied},
        {"Seek", E_FAIL, [](CIStreamStreamWin32& s) { s.Seek(0, 1); },
         "Couldn't seek [-2147467259, 0x80004005]"},
        {"SetSize", STG_E_MEDIUMFULL, [](CIStreamStreamWin32& s) { s.SetSize(1); },
         "Couldn't set file length [-2147286928, 0x80030070]"},
        {"Stat", E_FAIL, [](CIStreamStreamWin32& s) { s.GetSize(); },
         "Couldn't stat stream [-2147467259, 0x80004005]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        recorder().Clear();
        CStringIStream shell("data");
        shell.failures[c.method] = c.code;
        Stream stream = Over(&shell);
        EXPECT_EQ(ThrownMessage([&] { c.call(*stream); }), c.message);
        const auto logged = recorder().WithMessage(c.message);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_THAT(logged[0].source, StartsWith("CIStreamStreamWin32:"));
        EXPECT_EQ(logged[0].level, ULog::kLevelDebug);
    }
}

TEST(IStreamStreamTest, LocksThatTheStreamLacksPass) {
    CStringIStream shell;
    shell.failures["LockRegion"] = STG_E_INVALIDFUNCTION;
    shell.failures["UnlockRegion"] = STG_E_INVALIDFUNCTION;
    Stream stream = Over(&shell);
    EXPECT_NO_THROW(stream->LockRegion(0, 10, true));
    EXPECT_NO_THROW(stream->UnlockRegion(0, 10, true));
}

// Streams over one IStream share its position; each holds its own COM
// reference, given back when the stream goes.
TEST(IStreamStreamTest, StreamsShareTheIStreamAndHoldItsReference) {
    CStringIStream shell(std::string(150, 'a') + "tail");
    {
        Stream first = Over(&shell, kReadMode);
        Stream second = Over(&shell, kReadMode);
        EXPECT_EQ(shell.references, 3u);
        EXPECT_EQ(ReadText(*first, 100).size(), 100u);
        EXPECT_EQ(second->Seek(1, 0), 100u);
        EXPECT_EQ(ReadText(*second, 100), std::string(50, 'a') + "tail");
        first.Reset();
        EXPECT_EQ(shell.references, 2u);
        shell.Release();  // the creator's reference: the stream keeps working
        second->Seek(0, 150);
        EXPECT_EQ(ReadText(*second, 4), "tail");
    }
    EXPECT_EQ(shell.references, 0u);
}

}  // namespace
