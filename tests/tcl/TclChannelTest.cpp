#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

#include <tcl.h>

#include "kernel/log/Log.h"
#include "kernel/object/Shared.h"
#include "tcl/TclChannel.h"
#include "tcl/wrap/TclInterp.h"
#include "tests/support/LogRecorder.h"

namespace {

// A channel of its own class that overrides only what a test gives it:
// bytes to read once, an option query to note, a close that throws.
class CTestChannel : public UTcl::CChannel {
public:
    enum class CloseThrows { kNothing, kStdException, kOther };

    CTestChannel(UTcl::CInterp& interp, bool& gone, const std::string& name = "")
        : CChannel(interp, "test", TCL_READABLE | TCL_WRITABLE, name), gone_(gone) {}
    ~CTestChannel() override { gone_ = true; }

    std::string bytes;                 // with readable: Input gives them once
    bool readable = false;
    bool seekable = false;             // Seek moves a position without bounds
    std::int64_t position = 0;
    bool answersOptions = false;       // GetOption notes the name, answers -x 1
    std::string askedOption = "<not asked>";
    CloseThrows closeThrows = CloseThrows::kNothing;

protected:
    int Input(char* buffer, int toRead, int* errorCode) override {
        if (!readable) return CChannel::Input(buffer, toRead, errorCode);
        const int count = std::min<int>(toRead, static_cast<int>(bytes.size()));
        bytes.copy(buffer, count);
        bytes.erase(0, count);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, int mode, int* errorCode) override {
        if (!seekable) return CChannel::Seek(offset, mode, errorCode);
        position = (mode == 0 ? 0 : position) + offset;
        return position;
    }
    void GetOption(UTcl::CInterp& interp, const std::string& name, Tcl_DString* out) override {
        if (!answersOptions) return CChannel::GetOption(interp, name, out);
        askedOption = name;
        Tcl_DStringAppendElement(out, "-x");
        Tcl_DStringAppendElement(out, "1");
    }
    // Gives Tcl's reference back as it must, then fails as asked; the
    // object may be gone before the throw.
    void Close(UTcl::CInterp& interp) override {
        const CloseThrows throws = closeThrows;
        CChannel::Close(interp);
        if (throws == CloseThrows::kStdException) throw std::runtime_error("close failed");
        if (throws == CloseThrows::kOther) throw 7;
    }

private:
    bool& gone_;
};

// A fresh interpreter of the test's own, deleted with the test: what
// channels it still holds it closes then.
class TclChannelTest : public quortest::RecordingLogTest {
protected:
    void SetUp() override {
        RecordingLogTest::SetUp();
        interp_.Create();
    }

    // A channel that only Tcl holds; Gone(n) tells whether the nth opened
    // is destroyed.
    CTestChannel& Open(const std::string& name = "") {
        CSharedPtr<CTestChannel> channel(New(name));
        return *channel;
    }
    CTestChannel* New(const std::string& name = "") {
        gone_.push_back(false);
        return new CTestChannel(interp_, gone_.back(), name);
    }
    bool Gone(std::size_t index) const { return gone_.at(index); }
    std::string Eval(const std::string& script) {
        interp_.Eval(script);
        return interp_.GetStringResult();
    }
    std::string ErrorOf(const std::string& script) {
        try {
            Eval(script);
        } catch (const UTcl::CInterp::tcl_error& error) {
            return error.what();
        }
        return "<no error>";
    }
    // How many info lines of facility user hold exactly this text.
    std::size_t Logged(const std::string& message) {
        std::size_t count = 0;
        for (const quortest::LogRecord& record : recorder().WithMessage(message))
            if (record.facility == ULog::kFacilityUser && record.level == ULog::kLevelInfo) ++count;
        return count;
    }
    std::size_t LoggedAbout(const std::string& procedure) {
        std::size_t count = 0;
        for (const quortest::LogRecord& record : recorder().Records())
            if (record.message.find(procedure) != std::string::npos) ++count;
        return count;
    }

    // Outlives the interpreter, which destroys what it still holds.
    std::deque<bool> gone_;
    UTcl::CInterp interp_;
};

TEST_F(TclChannelTest, UnnamedChannelsAreNumberedOnePastTheOtherWhatTheNamedOnesDo) {
    const std::string first = Open().GetName();
    ASSERT_EQ(first.compare(0, 4, "chan"), 0) << first;
    const unsigned long long number = std::stoull(first.substr(4));
    EXPECT_EQ(Open("mine").GetName(), "mine");
    EXPECT_EQ(Open().GetName(), "chan" + std::to_string(number + 1));
    EXPECT_EQ(Eval("lsort [file channels chan*]"),
              "chan" + std::to_string(number) + " chan" + std::to_string(number + 1));
    EXPECT_EQ(Eval("file channels mine"), "mine");
}

TEST_F(TclChannelTest, WhatTheClassDoesNotOfferFailsAndIsLogged) {
    const std::string name = Open().GetName();
    EXPECT_EQ(ErrorOf("fconfigure " + name), "Unsupported");
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverGetOptionProc(): Unsupported"), 1u);
    EXPECT_EQ(ErrorOf("fconfigure " + name + " -peer x"), "Unsupported");
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverSetOptionProc(): Unsupported"), 1u);
    EXPECT_NE(ErrorOf("fconfigure " + name + " -blocking 0"), "<no error>");
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverBlockModeProc(): Unsupported"), 1u);
    // A refused transfer is an I/O error for Tcl, not whatever the code held.
    EXPECT_EQ(ErrorOf("read " + name), "error reading \"" + name + "\": I/O error");
    EXPECT_EQ(Eval("set ::errorCode"), "POSIX EIO {I/O error}");
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverInputProc(): Unsupported"), 1u);
    EXPECT_EQ(ErrorOf("puts " + name + " x; flush " + name),
              "error flushing \"" + name + "\": I/O error");
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverOutputProc(): Unsupported"), 1u);
    EXPECT_EQ(ErrorOf("seek " + name + " 0"), "error during seek on \"" + name + "\": I/O error");
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverSeekProc(): Unsupported"), 1u);
    // A half close comes without an interpreter.
    EXPECT_NE(ErrorOf("close " + name + " read"), "<no error>");
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverClose2Proc(): Unsupported"), 1u);
    EXPECT_FALSE(Gone(0)) << "still open after what failed";
    EXPECT_EQ(Eval("close " + name), "");
    EXPECT_TRUE(Gone(0));
}

TEST_F(TclChannelTest, OptionsAskedForAllComeWithTheEmptyName) {
    CTestChannel& channel = Open();
    channel.answersOptions = true;
    const std::string options = Eval("fconfigure " + channel.GetName());
    EXPECT_EQ(channel.askedOption, "");
    EXPECT_EQ(options.substr(options.size() - 4), "-x 1") << options;
}

TEST_F(TclChannelTest, PositionsAreSixtyFourBits) {
    CTestChannel& channel = Open();
    channel.seekable = true;
    const std::string name = channel.GetName();
    EXPECT_EQ(Eval("seek " + name + " 5000000000 start; tell " + name), "5000000000");
    EXPECT_EQ(channel.position, 5000000000LL);
    EXPECT_EQ(Eval("seek " + name + " 4294967296 current; tell " + name), "9294967296");
}

// Tcl asks the watch after every read: a channel without events of its own
// must not log each time.
TEST_F(TclChannelTest, ReadingAsksTheWatchSilently) {
    CTestChannel& channel = Open();
    channel.readable = true;
    channel.bytes = "line one\nline two\n";
    const std::string name = channel.GetName();
    EXPECT_EQ(Eval("gets " + name), "line one");
    EXPECT_EQ(Eval("read " + name), "line two\n");
    EXPECT_EQ(Eval("eof " + name), "1");
    EXPECT_EQ(LoggedAbout("DriverWatchProc"), 0u);
    EXPECT_EQ(recorder().Records().size(), 0u) << recorder().Records().front().message;
}

TEST_F(TclChannelTest, TheCloseThatGivesBackTheLastReferenceDestroysTheObject) {
    const std::string name = Open().GetName();
    EXPECT_FALSE(Gone(0));
    EXPECT_EQ(Eval("close " + name), "");
    EXPECT_TRUE(Gone(0));
    EXPECT_EQ(Eval("file channels " + name), "");

    // The creator's reference outlives Tcl's.
    CSharedPtr<CTestChannel> holder(New());
    EXPECT_EQ(holder->GetRefCount(), 2);
    Eval("close " + holder->GetName());
    EXPECT_FALSE(Gone(1));
    EXPECT_EQ(holder->GetRefCount(), 1);
    holder.Reset();
    EXPECT_TRUE(Gone(1));
}

TEST_F(TclChannelTest, AFailedCloseReportsItsTextAndStillLetsGo) {
    struct Case {
        CTestChannel::CloseThrows throws;
        const char* result;
        const char* logged;
    };
    const Case cases[] = {
        {CTestChannel::CloseThrows::kStdException, "close failed",
         "Exception caught in CChannel::DriverCloseProc(): close failed"},
        {CTestChannel::CloseThrows::kOther, "Unexpected exception caught",
         "Unknown exception caught in CChannel::DriverCloseProc()"},
    };
    for (const Case& c : cases) {
        CTestChannel& channel = Open();
        channel.closeThrows = c.throws;
        const std::string name = channel.GetName();
        EXPECT_EQ(ErrorOf("close " + name), c.result);
        EXPECT_TRUE(gone_.back()) << c.result;
        EXPECT_EQ(Logged(c.logged), 1u) << c.logged;
        EXPECT_EQ(Eval("file channels " + name), "");
    }
}

// Deleting the interpreter closes what it holds; Tcl may give the close
// no interpreter, and a failure then has no result to go to.
TEST_F(TclChannelTest, TheInterpretersEndClosesItsChannels) {
    Open();
    Open().closeThrows = CTestChannel::CloseThrows::kStdException;
    interp_.Delete();
    EXPECT_TRUE(Gone(0));
    EXPECT_TRUE(Gone(1));
}

TEST_F(TclChannelTest, AChannelClosedWithoutInterpreterCopesWithAFailure) {
    CTestChannel& channel = Open();
    channel.closeThrows = CTestChannel::CloseThrows::kStdException;
    const Tcl_Channel token = Tcl_GetChannel(interp_.GetInterp(), channel.GetName().c_str(), nullptr);
    ASSERT_NE(token, nullptr);
    Tcl_RegisterChannel(nullptr, token);
    Tcl_UnregisterChannel(interp_.GetInterp(), token);
    EXPECT_FALSE(Gone(0));
    Tcl_UnregisterChannel(nullptr, token);
    EXPECT_TRUE(Gone(0));
    EXPECT_EQ(Logged("Exception caught in CChannel::DriverCloseProc(): close failed"), 1u);
}

}  // namespace
