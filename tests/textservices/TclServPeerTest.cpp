#include <gtest/gtest.h>

#include <string>

#include "kernel/core/Kernel.h"
#include "kernel/slots/SlotMessage.h"
#include "tests/kernel/KernelTestSupport.h"
#include "textservices/TclServPeer.h"

namespace {

// Matching is exact, so "Binary" and "binary " both fall back to telnet-crlf. The default hook
// replaces a missing key only: a hook given as "" stays empty.
TEST(TclServPeer, ReadTypesAreNamedExactlyAndTheHookDefaultsToTclserv) {
    const struct {
        StringMap options;
        std::uint8_t readType;
        std::string hook;
    } cases[] = {
        {{}, CTclServPeer::kReadTelnetCRLF, "::tclserv"},
        {{{"read-type", "telnet-crlf"}, {"hook", "::h"}}, CTclServPeer::kReadTelnetCRLF, "::h"},
        {{{"read-type", "telnet"}}, CTclServPeer::kReadTelnet, "::tclserv"},
        {{{"read-type", "crlf"}}, CTclServPeer::kReadCRLF, "::tclserv"},
        {{{"read-type", "binary"}, {"hook", ""}}, CTclServPeer::kReadBinary, ""},
        {{{"read-type", "Binary"}}, CTclServPeer::kReadTelnetCRLF, "::tclserv"},
        {{{"read-type", "binary "}}, CTclServPeer::kReadTelnetCRLF, "::tclserv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CTclServPeer::ReadTypeOf(c.options), c.readType);
        EXPECT_EQ(CTclServPeer::HookOf(c.options), c.hook);
    }
}

// The bytes are read as unsigned char, since a negative value would index outside the digits: 0xFF
// gives 15 and 15, "ff".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The call evaluated: each argument arrives as one word, byte for byte.
TEST(TclServPeer, AHookCallPassesEveryByteLiterally) {
    quortest::BecomeKernelThread();
    UKernel::EvalTcl("proc ::seen {args} { set ::seen $args; return {} }");
    // The third row passes its length, 5, because a C string would end at its leading zero byte.
    const struct {
        std::uint32_t code;
        std::string data;
    } cases[] = {
        {CTclServPeer::kNoMessage, ""},
        {MakeFourCharCode("msg "), "$a [exit] {c \\d \"} ;\n"},
        {MakeFourCharCode("join"), std::string("\0\xFF\x80 z", 5)},
        {0, "plain"},
    };
    // Left open on purpose: each use adds the index and both closing brackets, as in "4]]".
    const std::string hexOf = "binary encode hex [encoding convertto iso8859-1 [lindex $::seen ";
    for (const auto& c : cases) {
        UKernel::EvalTcl(CTclServPeer::HookCall("::seen", 4294967295u, "data", c.code, 7, c.data));
        // The hook's name is the command word, so five arguments remain, and empty data still
        // counts as one.
        EXPECT_EQ(UKernel::EvalTcl("llength $::seen"), "5");
        EXPECT_EQ(UKernel::EvalTcl("lrange $::seen 0 1"), "4294967295 data");
        EXPECT_EQ(UKernel::EvalTcl(hexOf + "2]]"), Hex(FourCharCodeToString(c.code)));
        EXPECT_EQ(UKernel::EvalTcl("lindex $::seen 3"), "7");
        // One character per byte.
        EXPECT_EQ(UKernel::EvalTcl("string length [lindex $::seen 4]"), ToString(c.data.size()));
        EXPECT_EQ(UKernel::EvalTcl(hexOf + "4]]"), Hex(c.data)) << c.data;
    }
}

}  // namespace
