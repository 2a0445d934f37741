// The namespace's name tests and its size text for a script's own texts:
// nothing is resolved, no user is asked.

#include <cstdint>
#include <string>

#include "kernel/text/StringUtils.h"
#include "ns/FormatSize.h"
#include "ns/Permissions.h"
#include "tcl/TclCommandsNSBlocks.h"
#include "tcl/TclGroupCommand.h"

namespace UTclCommandsNS {
namespace {

using UTclGroup::CmdOf;

// CmdOf takes these as template arguments, which a string literal can't be, so each usage text is
// a named array of static storage.
constexpr char kUsagePath[] = "path";
constexpr char kUsageSize[] = "size";

using CNameTest = bool (*)(const std::string& text);

// The whole text, not split at separators.
template <CNameTest Test>
void TestName(UTcl::CInterp& interp, const StringVector& words) {
    // Test is fixed at compile time, so each command gets its own copy of this function and no
    // pointer has to be looked up when it runs.
    interp.SetResult(ToString(Test(words[0])));
}

void FormatSize(UTcl::CInterp& interp, const StringVector& words) {
    // The qualifier is needed: a bare FormatSize here would find this very function. The size is
    // read as 64 bits because 32 end at 4294967295, and a file of 5000000000 bytes is past that.
    interp.SetResult(UNS::FormatSize(StringTo<std::uint64_t>(words[0])));
}

using CmdIsUpload = CmdOf<1, kUsagePath, &TestName<&UNS::IsUploadFolderPath>>;
using CmdIsDropBox = CmdOf<1, kUsagePath, &TestName<&UNS::IsDropBoxPath>>;
using CmdIsPartial = CmdOf<1, kUsagePath, &TestName<&UNS::IsPartialName>>;
using CmdIsInvisible = CmdOf<1, kUsagePath, &TestName<&UNS::IsHiddenName>>;
using CmdFormatSize = CmdOf<1, kUsageSize, &FormatSize>;

}  // namespace

void RegisterPredicateCommands(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdIsUpload>(interp, "::vek::ns::isupload");
    UTcl::CreateCommand<CmdIsDropBox>(interp, "::vek::ns::isdropbox");
    UTcl::CreateCommand<CmdIsPartial>(interp, "::vek::ns::ispartial");
    // The script's word is "invisible", the namespace's is "hidden"; both mean the one test.
    UTcl::CreateCommand<CmdIsInvisible>(interp, "::vek::ns::isinvisible");
}

void RegisterFormatSizeCommand(UTcl::CInterp& interp) { UTcl::CreateCommand<CmdFormatSize>(interp, "::vek::formatsize"); }

}  // namespace UTclCommandsNS
