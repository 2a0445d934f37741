/*
 * Evaluates Tcl scripts through the shared script fixture and compares the result, or the usage
 * error, with an expected text. One test covers yes-or-no checks on names and paths, the other the
 * formatting of byte counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tcl/ScriptGroupsFixture.h"

namespace {

using quortest::ScriptCase;

using TclCommandsNSNamesTest = quortest::ScriptGroupsTest;

// The texts are tested whole, never split at separators or resolved.
TEST_F(TclCommandsNSNamesTest, NameTests) {
    // Braces keep Tcl from reading the backslashes as escapes. The matches for "upload", "drop
    // box" and ".ilc" ignore case and may lie anywhere in the text, so a.ilc.txt counts as
    // partial. isinvisible looks at the first character alone, so a leading backslash already
    // gives 0.
    ExpectCases({
        {"::vek::ns::isupload {\\Public\\UPLOADS}", "1"},
        {"::vek::ns::isupload {\\Uploads\\Pictures}", "1"},
        {"::vek::ns::isupload {\\Public\\up load}", "0"},
        {"::vek::ns::isupload {}", "0"},
        {"::vek::ns::isdropbox {My Drop Box}", "1"},
        {"::vek::ns::isdropbox {\\drop box\\inner}", "1"},
        {"::vek::ns::isdropbox dropbox", "0"},
        {"::vek::ns::isdropbox {drop  box}", "0"},
        {"::vek::ns::ispartial song.mp3.ILC", "1"},
        {"::vek::ns::ispartial a.ilc.txt", "1"},
        {"::vek::ns::ispartial song.mp3", "0"},
        {"::vek::ns::ispartial song.ilc extra", "1"},
        {"::vek::ns::isinvisible .AppleDouble", "1"},
        {"::vek::ns::isinvisible {\\.AppleDouble}", "0"},
        {"::vek::ns::isinvisible {}", "0"},
        {"::vek::ns::isinvisible {Docs\\.hidden}", "0"},
        {"::vek::ns::isupload", "wrong # args: should be \"::vek::ns::isupload path\""},
        {"::vek::ns::isinvisible", "wrong # args: should be \"::vek::ns::isinvisible path\""},
    });
}

TEST_F(TclCommandsNSNamesTest, SizeTexts) {
    // The unit changes just past a power of ten, but the divisor is a power of 1024: 1001 / 1024
    // gives 0.98 Kb, while 1000 stays in bytes. Only a leading number is read, after blanks, and
    // text without one counts as 0.
    ExpectCases({
        {"::vek::formatsize 0", "0 bytes"},
        {"::vek::formatsize 1", "1 byte"},
        {"::vek::formatsize 2", "2 bytes"},
        {"::vek::formatsize 1000", "1000 bytes"},
        {"::vek::formatsize 1001", "0.98 Kb"},
        {"::vek::formatsize 1023", "1.00 Kb"},
        {"::vek::formatsize 1536", "1.50 Kb"},
        {"::vek::formatsize 999999", "976.56 Kb"},
        {"::vek::formatsize 1000001", "0.95 Mb"},
        {"::vek::formatsize 1048576", "1.00 Mb"},
        {"::vek::formatsize 1000000001", "0.93 Gb"},
        {"::vek::formatsize 5368709120", "5.00 Gb"},
        {"::vek::formatsize 1000000000000", "931.32 Gb"},
        {"::vek::formatsize 1000000000001", "0.91 Tb"},
        {"::vek::formatsize 18446744073709551615", "16777216.00 Tb"},
        {"::vek::formatsize {  512 and more}", "512 bytes"},
        {"::vek::formatsize lots", "0 bytes"},
        {"::vek::formatsize", "wrong # args: should be \"::vek::formatsize size\""},
    });
}

}  // namespace
