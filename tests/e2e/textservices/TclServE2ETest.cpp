// TCP clients against the Tcl-scripted service of "Quor Server.exe" under
// Wine: a hook in the configuration records every call in "events.txt" and
// runs the commands that lines beginning with "!" name.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using quortest::ServerProcess;

const quortest::WinsockForTests winsock;

// tom's password holds blanks, double quotes and a backslash.
constexpr char kScript[] = R"TCL(<script>
proc ::rec {slot event code value data} {
    set f [open events.txt a]
    fconfigure $f -translation binary
    puts -nonewline $f "$slot|$event|$code|$value|$data\x1e"
    close $f
}
proc ::hook {slot event code value data} {
    ::rec $slot $event $code $value $data
    switch -- $event {
        start { ::vek::tclserv::send $slot S; return "$slot\n" }
        data { return [::act $slot $data] }
    }
    return {}
}
proc ::act {slot data} {
    if {[string index $data 0] ne "!"} { return {} }
    set words [split [string range $data 1 end] " "]
    set arg [lindex $words 1]
    switch -- [lindex $words 0] {
        say { return [string range $data 5 end] }
        send { ::vek::tclserv::send $slot [string range $data 6 end] extra; return R }
        empty { ::vek::tclserv::send $slot {}; return {} }
        login-tom { ::vek::tclserv::login $slot tom {p w "q" \x} }
        login { ::vek::tclserv::login $slot $arg [lindex $words 2] }
        tsli-one { ::vek::sendmsg $slot tsli 0 onlyword }
        stop { ::vek::tclserv::stop $slot }
        kick { ::vek::disconnect $arg why $slot }
        quii { ::vek::sendmsg $slot quii 0 bye; ::vek::tclserv::send $slot BYE }
        msg { ::vek::sendmsg $slot {msg } 7 hi }
        acco { ::vek::sendmsg $slot acco 0 {} }
        wait { return "[lindex [::vek::sendmsgwait $arg abcd 0 x] 2]\n" }
        refused {
            set errors {}
            foreach script [list "::vek::tclserv::stop $arg" "::vek::tclserv::login $arg a b" \
                                "::vek::tclserv::send $arg x" ::vek::tclserv::stop \
                                "::vek::tclserv::login 1 a" "::vek::tclserv::send 1"] {
                catch $script error
                lappend errors $error
            }
            return "[join $errors |]\n"
        }
    }
    return {}
}
</script>
)TCL";

// The password goes into the attribute as it is, so the caller must pass it already escaped for
// XML.
std::string UserData(const std::string& xmlPassword) {
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<account>\n\t<password method=\"plain\" value=\"" +
           xmlPassword + "\"></password>\n\t<privileges></privileges>\n\t<attributes></attributes>\n</account>\n";
}

// CreateDirectoryA makes one level at a time, so the parent comes first. For the second account
// "accounts" already exists and that call fails, which is harmless as its result is ignored.
void WriteAccount(const quortest::TempFolder& base, const std::string& login, const std::string& userData) {
    CreateDirectoryA(base.Join("accounts").c_str(), nullptr);
    CreateDirectoryA(base.Join("accounts\\" + login).c_str(), nullptr);
    quortest::WriteFileBytes(base.Join("accounts\\" + login + "\\UserData.xml"), userData);
}

// One record of events.txt, its fields in the order in which ::rec writes them.
struct Event {
    std::string slot, event, code, value, data;
    bool operator==(const Event& other) const {
        return slot == other.slot && event == other.event && code == other.code && value == other.value &&
               data == other.data;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Event.
// Failed comparisons then print readable events instead of raw bytes.
void PrintTo(const Event& event, std::ostream* out) {
    *out << "{" << event.slot << " " << event.event << " '" << event.code << "' " << event.value << " '"
         << event.data << "'}";
}

// Data comes before code and value here, unlike in Event, because most expected events carry only
// data. The defaults "----" and "0" are what the hook is given for events such as start, data and
// end.
Event Ev(const std::string& slot, const std::string& event, const std::string& data = "",
         const std::string& code = "----", const std::string& value = "0") {
    return {slot, event, code, value, data};
}

// A client that reads exactly what it asks for.
class Client {
public:
    explicit Client(std::uint16_t port) : plain_(port) {}
    void Send(const std::string& bytes) { plain_.Send(bytes); }
    void SendLine(const std::string& line) { Send(line + "\r\n"); }
    // Fewer bytes when the connection ended or nothing came for 5 seconds.
    std::string Receive(std::size_t length) {
        // Receive and ReadLine share pending_, so bytes that one has taken from the socket and not
        // handed out stay there for the other.
        while (pending_.size() < length) {
            const std::string more = plain_.Receive(1);
            if (more.empty()) break;
            pending_ += more;
        }
        const std::string taken = pending_.substr(0, length);
        // Erases by the size of what was taken, since that may be less than length.
        pending_.erase(0, taken.size());
        return taken;
    }
    std::string ReadLine() {
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                // The line feed is dropped, but a CR before it would stay in the line. An empty
                // result can mean an empty line or an ended wait, and in the second case a partial
                // line stays in pending_.
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const std::string more = plain_.Receive(1);
            if (more.empty()) return {};
            pending_ += more;
        }
    }
    // Bytes already fetched but not yet read make this false, so a test must read all the output
    // it expects before asking for the close.
    bool SeesClose() { return pending_.empty() && plain_.SeesClose(); }

private:
    quortest::PlainClient plain_;
    std::string pending_;
};

// One server with six listeners serves all tests, and its events.txt only grows. Tests stay apart
// by opening their own connections and looking only at the events of those slots.
class TclServE2ETest : public ::testing::Test {
protected:
    // The values index readTypes and ports_, so a new port needs its read type at the same place,
    // before kPortCount.
    enum Port { kTelnetCRLF, kTelnet, kCRLF, kBinary, kCapitalBinary, kNoHook, kPortCount };

    static void SetUpTestSuite() {
        const char* const readTypes[] = {"telnet-crlf", "telnet", "crlf", "binary", "Binary", ""};
        std::string servers = "<accounts base-directory=\"accounts\"/>\n";
        for (int port = 0; port < kPortCount; ++port) {
            ports_[port] = quortest::FreeTcpPort();
            servers += "<server protocol=\"tclserv\" bind-to-ip=\"127.0.0.1\" port=\"" + std::to_string(ports_[port]) +
                       "\"";
            // The last port gets neither attribute, which leaves it on the server's defaults for
            // the test without a hook.
            if (port != kNoHook) servers += std::string(" read-type=\"") + readTypes[port] + "\" hook=\"::hook\"";
            servers += "/>\n";
        }
        server_ = new ServerProcess(servers + kScript);
        // This is the XML form of the password that login-tom passes in Tcl braces: &quot; stands
        // for each double quote, and the doubled backslash is a single one once C++ has read it.
        WriteAccount(server_->Folder(), "tom", UserData("p w &quot;q&quot; \\x"));
        WriteAccount(server_->Folder(), "ann", UserData("ann-secret"));
        server_->Start();
        const bool listening = server_->WaitForListening(kPortCount);
        // The log is gathered before the assertion so that a failed start shows what the server
        // wrote to both the file and the window.
        std::string log;
        for (const std::string& line : server_->LogLines()) log += line + "\n";
        for (const std::string& line : server_->WindowLines()) log += line + "\n";
        ASSERT_TRUE(listening) << log;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    struct Connection {
        std::unique_ptr<Client> client;
        std::string slot;
    };

    // Connected, with the start's result and the send of the start read.
    static Connection Connect(Port port = kTelnetCRLF) {
        auto client = std::make_unique<Client>(ports_[port]);
        // The start hook calls send with "S" before it returns the slot and a line feed, yet the
        // result goes out first. Reading both here gives the test its slot and leaves nothing
        // pending that later reads could mistake for an answer.
        const std::string slot = client->ReadLine();
        EXPECT_FALSE(slot.empty());
        EXPECT_EQ(client->Receive(1), "S");
        return {std::move(client), slot};
    }

    static std::vector<Event> Events(const std::string& slot) {
        std::string text;
        // The file does not exist until the hook has first run. A failed read counts as no events,
        // and WaitForEvents simply tries again.
        try {
            text = quortest::ReadFileBytes(server_->Folder().Join("events.txt"));
        } catch (...) {
        }
        std::vector<Event> events;
        std::size_t at = 0;
        // Only records closed by their 0x1E byte are taken, so one that the server is still
        // writing is left for a later read.
        for (std::size_t end; (end = text.find('\x1e', at)) != std::string::npos; at = end + 1) {
            const std::string record = text.substr(at, end - at);
            std::vector<std::string> fields;
            std::size_t from = 0;
            // Only the first four bars separate fields, and all behind them is data, which may
            // hold bars itself: "5|data|----|0|a|b" gives the data "a|b". ::rec always writes
            // those four bars.
            for (int field = 0; field < 4; ++field) {
                const std::size_t bar = record.find('|', from);
                fields.push_back(record.substr(from, bar - from));
                from = bar + 1;
            }
            fields.push_back(record.substr(from));
            if (fields[0] == slot) events.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
        }
        return events;
    }

    // The slot's events once there are at least count (after 20 seconds,
    // whatever there is).
    static std::vector<Event> WaitForEvents(const std::string& slot, std::size_t count) {
        for (int tries = 0; tries < 200; ++tries) {
            std::vector<Event> events = Events(slot);
            // More events than asked for are returned as well, so a comparison with the whole
            // expected list also catches surplus ones that have arrived.
            if (events.size() >= count) return events;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return Events(slot);
    }

    // The events after the first skip ones.
    static std::vector<Event> After(std::size_t skip, const std::vector<Event>& events) {
        // When fewer events came than are to be skipped, the limit gives an empty list, so the
        // test fails in its comparison instead of running past the end. Tests mostly skip 1, the
        // start event.
        return std::vector<Event>(events.begin() + std::min(skip, events.size()), events.end());
    }

    static bool LogHas(const std::string& text, std::size_t count = 1) {
        // Polls for up to 10 seconds. The log is shared by all tests, so a message that others may
        // cause needs a count relative to an earlier one.
        for (int tries = 0; tries < 100; ++tries) {
            if (quortest::CountOf(quortest::Messages(server_->LogLines()), text) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static ServerProcess* server_;
    static std::uint16_t ports_[kPortCount];
};

ServerProcess* TclServE2ETest::server_ = nullptr;
std::uint16_t TclServE2ETest::ports_[kPortCount] = {};

TEST_F(TclServE2ETest, EachReadTypeDeliversTheSameBytesItsOwnWay) {
    // The length is given because the first byte is zero, where a plain C string would end.
    const std::string zeroAndIAC("\x00\xFF\xFFz\r\n", 6);
    // Each delivery waits for the events of the one before, so that they
    // arrive apart. A CR LF anywhere ends a line, a lone CR at once; a data
    // byte 255 kept for the rest of its line stays data when that comes.
    const std::vector<std::string> deliveries = {"a\nb\r\n", "x\r", "\n", zeroAndIAC, "p\xFF\xFF", "\xF6q\r\n"};
    // Entry i lists the data events that delivery i must bring. In the fourth the doubled 255
    // becomes one, leaving the three bytes 0, 255 and z. The fifth has no line end and brings
    // nothing; its line is completed by the sixth as p, 255, 246, q.
    const std::vector<std::vector<std::string>> lines = {
        {"a\nb"}, {"x"}, {""}, {std::string("\x00\xFFz", 3)}, {}, {"p\xFF\xF6q"}};
    // Without the telnet decoding both 255 bytes stay, so the fourth line has four bytes and the
    // last one keeps its pair.
    const std::vector<std::vector<std::string>> rawLines = {
        {"a\nb"}, {"x"}, {""}, {std::string("\x00\xFF\xFFz", 4)}, {}, {"p\xFF\xFF\xF6q"}};
    // telnet halves the doubled 255 but does not split lines, and binary passes each delivery on
    // unchanged. "Binary" with a capital is expected to behave as telnet-crlf, not as binary.
    const struct {
        Port port;
        std::vector<std::vector<std::string>> data;
    } cases[] = {
        {kTelnetCRLF, lines},
        {kTelnet, {{"a\nb\r\n"}, {"x\r"}, {"\n"}, {std::string("\x00\xFFz\r\n", 5)}, {"p\xFF"}, {"\xF6q\r\n"}}},
        {kCRLF, rawLines},
        {kBinary, {{"a\nb\r\n"}, {"x\r"}, {"\n"}, {zeroAndIAC}, {"p\xFF\xFF"}, {"\xF6q\r\n"}}},
        {kCapitalBinary, lines},
    };
    for (const auto& c : cases) {
        Connection connection = Connect(c.port);
        // Expected grows with each delivery, and its size tells how many events to wait for before
        // the next one is sent.
        std::vector<Event> expected = {Ev(connection.slot, "start")};
        for (std::size_t index = 0; index < deliveries.size(); ++index) {
            connection.client->Send(deliveries[index]);
            for (const std::string& data : c.data[index]) expected.push_back(Ev(connection.slot, "data", data));
            // With no new event expected, the wait below returns at once. The pause keeps this
            // delivery from arriving together with the next.
            if (c.data[index].empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            WaitForEvents(connection.slot, expected.size());
        }
        // Leaves time for a surplus event to be recorded, which would make the list longer than
        // expected.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Events(connection.slot), expected) << "port " << c.port;
    }
}

TEST_F(TclServE2ETest, ResultsGoOutInUTF8AndSendsAsBytesAfterTheResult) {
    Connection connection = Connect();
    // The client sends é as the single byte E9 and the result returns it as C3 A9, so the four
    // characters come back as five bytes.
    connection.client->SendLine("!say caf\xE9");
    EXPECT_EQ(connection.client->Receive(5), "caf\xC3\xA9");
    connection.client->SendLine("!empty");
    // The dot answers a later line than the empty send, so any byte written before it would be
    // read in its place.
    connection.client->SendLine("!say .");
    EXPECT_EQ(connection.client->Receive(1), ".");  // no line end, and the empty send wrote nothing
    // The hook calls send before it returns R, but R goes out first. The E9 stays one byte here,
    // so R and the four bytes of the text make five.
    connection.client->SendLine("!send caf\xE9");
    EXPECT_EQ(connection.client->Receive(5), "Rcaf\xE9");
}

TEST_F(TclServE2ETest, LoginsReportTheirOutcomeAndBringTheUserListBroadcasts) {
    Connection tom = Connect();
    // A tsli message with only one word must bring no event, so the list below goes straight from
    // the two data lines to login-ok.
    tom.client->SendLine("!tsli-one");
    tom.client->SendLine("!login-tom");
    std::vector<Event> events = WaitForEvents(tom.slot, 4);
    EXPECT_EQ(After(1, events), (std::vector<Event>{Ev(tom.slot, "data", "!tsli-one"),
                                                    Ev(tom.slot, "data", "!login-tom"),
                                                    Ev(tom.slot, "login-ok", "tom")}));

    Connection ann = Connect();
    // Lines of one arrival all come before the slot messages they post.
    ann.client->SendLine("!login ann wrong");
    // Start, data and login-error. Without this wait the second login line could arrive with the
    // first and be recorded ahead of login-error.
    WaitForEvents(ann.slot, 3);
    ann.client->SendLine("!login ann ann-secret");
    EXPECT_EQ(After(1, WaitForEvents(ann.slot, 5)),
              (std::vector<Event>{Ev(ann.slot, "data", "!login ann wrong"), Ev(ann.slot, "login-error", "ann"),
                                  Ev(ann.slot, "data", "!login ann ann-secret"), Ev(ann.slot, "login-ok", "ann")}));
    // Tom had four events, and the fifth is the join that Ann's good login brings. Had her refused
    // login been broadcast too, the count would be six.
    events = WaitForEvents(tom.slot, 5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[4].event, "message");
    EXPECT_EQ(events[4].code, "join");
    EXPECT_EQ(events[4].value, ann.slot);

    // An administrator's disconnect: the slot and the reason, then "end".
    ann.client->SendLine("!kick " + tom.slot);
    // Five events came before, so the seventh is the end. The value of disconnected is Ann's slot,
    // which her hook passed as the last argument of ::vek::disconnect.
    EXPECT_EQ(After(5, WaitForEvents(tom.slot, 7)),
              (std::vector<Event>{Ev(tom.slot, "disconnected", "why", "----", ann.slot), Ev(tom.slot, "end")}));
    EXPECT_TRUE(tom.client->SeesClose());
}

TEST_F(TclServE2ETest, SlotMessagesBecomeEventsInPostingOrder) {
    Connection connection = Connect();
    // Dollar sign, brackets, an unclosed brace, a backslash and a quote all mean something to Tcl.
    // The text must reach the hook as plain data, neither substituted nor breaking the call.
    const std::string tclText = "$a [b] {c \\d \"";
    // Each line once the one before has had its events.
    connection.client->SendLine(tclText);
    // The code of this message is four characters long, "msg" and a blank, and the event must keep
    // the blank.
    connection.client->SendLine("!msg");
    WaitForEvents(connection.slot, 4);
    connection.client->SendLine("!acco");
    WaitForEvents(connection.slot, 6);
    connection.client->SendLine("!quii");
    // The hook posts quii before it sends BYE, and the bytes still arrive before the close. They
    // must be read first, as SeesClose is false while any are pending.
    EXPECT_EQ(connection.client->Receive(3), "BYE");
    EXPECT_TRUE(connection.client->SeesClose());
    const std::string& slot = connection.slot;
    EXPECT_EQ(After(1, WaitForEvents(slot, 9)),
              (std::vector<Event>{Ev(slot, "data", tclText), Ev(slot, "data", "!msg"),
                                  Ev(slot, "message", "hi", "msg ", "7"), Ev(slot, "data", "!acco"),
                                  Ev(slot, "reload-account"), Ev(slot, "data", "!quii"),
                                  Ev(slot, "quitting", "bye"), Ev(slot, "end")}));
}

TEST_F(TclServE2ETest, AStopEndsWithEndAloneAndARemoteCloseWithoutIt) {
    Connection stopped = Connect();
    stopped.client->SendLine("!stop");
    EXPECT_TRUE(stopped.client->SeesClose());
    // Three events in all: unlike a disconnect by another slot, a stop brings no disconnected
    // event before the end.
    EXPECT_EQ(After(1, WaitForEvents(stopped.slot, 3)),
              (std::vector<Event>{Ev(stopped.slot, "data", "!stop"), Ev(stopped.slot, "end")}));

    Connection closed = Connect();
    // Destroying the client closes its socket from the remote side.
    closed.client.reset();
    EXPECT_TRUE(LogHas("Exception caught in tclserv: ..."));
    // The log line shows that the server has noticed the close. The pause then gives an end event
    // time to appear, which must not happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Events(closed.slot), (std::vector<Event>{Ev(closed.slot, "start")}));

    // Neither connection is found any more; nor is a slot of no connection.
    Connection asking = Connect();
    // For each slot the hook runs six scripts and joins their errors with bars: three name the
    // slot and don't find it, three have too few arguments and get the usage text.
    for (const std::string& slot : {stopped.slot, closed.slot, std::string("abc"), std::string("0")}) {
        asking.client->SendLine("!refused " + slot);
        EXPECT_EQ(asking.client->ReadLine(),
                  "Slot ID not found|Slot ID not found|Slot ID not found|"
                  "wrong # args: should be \"::vek::tclserv::stop slotid\"|"
                  "wrong # args: should be \"::vek::tclserv::login slotid login pass\"|"
                  "wrong # args: should be \"::vek::tclserv::send slotid data\"")
            << slot;
    }
}

TEST_F(TclServE2ETest, ASenderWaitingOnAConnectionIsLetGoAsTheConnectionTakesTheMessage) {
    Connection waiter = Connect();
    Connection target = Connect();
    waiter.client->SendLine("!wait " + target.slot);
    // The target's hook records the message and returns nothing, so no reply is ever given. The
    // sender is released all the same, and this text is the third element of what sendmsgwait
    // returns.
    EXPECT_EQ(waiter.client->ReadLine(), "The message was dropped without a reply");
    EXPECT_EQ(After(1, WaitForEvents(target.slot, 2)),
              (std::vector<Event>{Ev(target.slot, "message", "x", "abcd", "0")}));
}

TEST_F(TclServE2ETest, WithoutAHookEveryEventLogsItsErrorAndTheConnectionStays) {
    const std::string error = "Caught exception in CTclServPeer::TriggerEvent(): invalid command name \"::tclserv\"";
    // Counted before connecting, since the start of this connection already logs the error once.
    const std::size_t before = quortest::CountOf(quortest::Messages(server_->LogLines()), error);
    // Connect would wait for the slot line, which only the hook writes, so the client is opened
    // directly.
    Client client(ports_[kNoHook]);
    client.SendLine("hello");
    // Two errors, one for the start and one for the data of "hello". The line sent next brings the
    // third, which shows that the connection still takes input.
    EXPECT_TRUE(LogHas(error, before + 2));
    client.SendLine("again");
    EXPECT_TRUE(LogHas(error, before + 3));
    EXPECT_EQ(client.Receive(1), "");  // nothing written, and still open
    EXPECT_FALSE(client.SeesClose());
}

}  // namespace
