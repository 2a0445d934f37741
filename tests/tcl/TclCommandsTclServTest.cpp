/*
 * Checks that the ::vek::tclserv commands turn their words into requests on an installed
 * connections object. A recording double stands in for the service: a script runs, the command
 * calls the double, and the test compares both the script's outcome and the recorded line. The
 * double is installed through a process-wide pointer, which TearDown clears, so the test without a
 * service starts from none.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tcl/TclCommandsTclServ.h"
#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

// Connections 7 and 8 exist; every request is written down as it came.
class RecordedConnections : public UTclCommandsTclServ::CConnections {
public:
    void Stop(std::uint32_t slotID) override { Record(slotID, "stop"); }
    void LoginAs(std::uint32_t slotID, const std::string& login, const std::string& password) override {
        Record(slotID, "login [" + login + "] [" + password + "]");
    }
    void SendData(std::uint32_t slotID, const std::string& data) override { Record(slotID, "send [" + data + "]"); }

    std::vector<std::string> calls;

private:
    void Record(std::uint32_t slotID, const std::string& call) {
        // Throws before anything is recorded, so a refused ID leaves calls empty; the commands
        // pass the message on as the Tcl error.
        if (slotID != 7 && slotID != 8) throw std::runtime_error("Slot ID not found");
        calls.push_back(ToString(slotID) + " " + call);
    }
};

class TclCommandsTclServTest : public quortest::ScriptGroupsTest {
protected:
    // The result, or the error.
    static std::string Outcome(const std::string& script) {
        // Folding errors into the return value lets one table column hold either a result or an
        // error text.
        try {
            return Eval(script);
        } catch (const UTcl::CInterp::tcl_error& error) {
            return error.what();
        }
    }
    void TearDown() override {
        // The double is a local of the test body and is gone by now, so the pointer to it must not
        // stay installed.
        UTclCommandsTclServ::InstallConnections(nullptr);
        ScriptGroupsTest::TearDown();
    }
};

TEST_F(TclCommandsTclServTest, EachCommandPostsItsRequestWithItsArgumentsAsGiven) {
    RecordedConnections connections;
    UTclCommandsTclServ::InstallConnections(&connections);
    // An empty call means that no request may arrive. The explicit length 12 keeps the zero byte:
    // 8 characters up to the bracket, 3 data bytes and the closing bracket. Braces let \x and the
    // quotes through unchanged, and 07 is read as slot 7.
    const struct {
        std::string script, result, call;
    } cases[] = {
        {"::vek::tclserv::stop 7", "", "7 stop"},
        {"::vek::tclserv::stop 8 extra words", "", "8 stop"},
        {R"(::vek::tclserv::login 7 {a b} {p w "q" \x})", "", R"(7 login [a b] [p w "q" \x])"},
        {"::vek::tclserv::login 7 {} {}", "", "7 login [] []"},
        // One byte per character, the low eight bits above 255.
        {"::vek::tclserv::send 8 caf\\u00e9\\u0141", "", "8 send [caf\xE9\x41]"},
        {"::vek::tclserv::send 8 [binary format c* {0 255 10}] ignored", "", std::string("8 send [\0\xFF\n]", 12)},
        {"::vek::tclserv::send 7 {}", "", "7 send []"},
        {"::vek::tclserv::send 07 x", "", "7 send [x]"},
        {"::vek::tclserv::stop abc", "Slot ID not found", ""},
        {"::vek::tclserv::send 9 x", "Slot ID not found", ""},
        {"::vek::tclserv::stop", "wrong # args: should be \"::vek::tclserv::stop slotid\"", ""},
        {"::vek::tclserv::login 7 a", "wrong # args: should be \"::vek::tclserv::login slotid login pass\"", ""},
        {"::vek::tclserv::send 7", "wrong # args: should be \"::vek::tclserv::send slotid data\"", ""},
    };
    for (const auto& c : cases) {
        // Cleared per case, so a request left from the case before can't satisfy this one.
        connections.calls.clear();
        EXPECT_EQ(Outcome(c.script), c.result) << c.script;
        EXPECT_EQ(connections.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
            << c.script;
    }
}

TEST_F(TclCommandsTclServTest, WithoutTheServiceNoSlotIDNamesAConnection) {
    // With nothing installed the commands give the same error as for an unknown ID, not one of
    // their own.
    for (const char* script : {"::vek::tclserv::stop 1", "::vek::tclserv::login 1 a b", "::vek::tclserv::send 1 x"})
        EXPECT_EQ(ErrorOf(script), "Slot ID not found") << script;
}

}  // namespace
