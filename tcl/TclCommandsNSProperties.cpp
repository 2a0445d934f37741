// One property of one item a user sees: comments, native path, Mac type
// and creator, MIME type, times. The item is resolved before the value is
// read, so a path that fails reports its own error.

#include <cstdint>
#include <string>
#include <type_traits>

#include "kernel/text/StringUtils.h"
#include "tcl/TclCommandsKernel.h"
#include "tcl/TclCommandsNSBlocks.h"
#include "tcl/TclGroupCommand.h"

namespace UTclCommandsNS {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

// The unnamed namespace keeps these arrays local, which lets other command sources define a
// kUsageItem of their own.
constexpr char kUsageItem[] = "slotid item";
constexpr char kUsageComment[] = "slotid item comment";
constexpr char kUsageType[] = "slotid item type";
constexpr char kUsageCreator[] = "slotid item creator";
constexpr char kUsageMimeType[] = "slotid item mimetype";
constexpr char kUsageAccessTime[] = "slotid item atime";
constexpr char kUsageModificationTime[] = "slotid item mtime";

// The getter's return type picks the overload: text passes unchanged, a 32-bit code becomes its
// characters and a time becomes a number. This works only while ItemTime and std::uint32_t are
// different types; were they the same, two of the overloads would be one function defined twice.
std::string TextOf(const std::string& text) { return text; }
// Set as a plain result, a code ends at its first zero byte.
std::string TextOf(std::uint32_t code) { return FourCharCodeToString(code); }
std::string TextOf(UNS::ItemTime time) { return ToString(time); }

// Left without a body on purpose of the build: a property whose type has no specialization below
// fails to build instead of being converted in some unintended way.
template <class Value>
Value ValueOf(const std::string& text);
template <>
std::string ValueOf<std::string>(const std::string& text) {
    // Comments and MIME types reach the setter exactly as the script wrote them, an empty text
    // included.
    return text;
}
template <>
std::uint32_t ValueOf<std::uint32_t>(const std::string& text) {
    // The script writes a type or creator as characters, such as TEXT, and not as a number; this
    // is the way back from the TextOf for codes.
    return StringToFourCharCode(text);
}
// 64 bits: times after 2038 and before 1970 keep their value.
template <>
UNS::ItemTime ValueOf<UNS::ItemTime>(const std::string& text) {
    // For example 2147483648, one more than a signed 32-bit number holds, arrives as itself, and
    // so does -1.
    return StringTo<UNS::ItemTime>(text);
}

// Value must be the exact return type of the getter, since it is part of the member pointer's
// type. It also settles which TextOf is called, so a new property of a known type needs only a
// CmdOf line and its registration.
template <class Value, Value (UNS::CItem::*Get)()>
void GetProperty(UTcl::CInterp& interp, const StringVector& words) {
    const CSharedPtr<UNS::CItem> item = ResolveForUser(IDOf(words[0]), words[1]);
    // The getter runs before SetResult, so when it throws, no result has been set here. The shared
    // pointer above holds the item until the text is made.
    interp.SetResult(TextOf(((*item).*Get)()));
}

// Value is the setter's parameter type as declared, so it may be a reference. For SetComments it
// is const std::string&, which decays to std::string and so picks that ValueOf; the temporary it
// returns lives until the setter has returned. No result is set: a script learns of failure only
// by an error.
template <class Value, void (UNS::CItem::*Set)(Value)>
void SetProperty(UTcl::CInterp&, const StringVector& words) {
    const CSharedPtr<UNS::CItem> item = ResolveForUser(IDOf(words[0]), words[1]);
    ((*item).*Set)(ValueOf<std::decay_t<Value>>(words[2]));
}

using UNS::CItem;
using UNS::ItemTime;

using CmdGetComments = CmdOf<2, kUsageItem, &GetProperty<std::string, &CItem::GetComments>>;
using CmdSetComments = CmdOf<3, kUsageComment, &SetProperty<const std::string&, &CItem::SetComments>>;
using CmdGetFSPath = CmdOf<2, kUsageItem, &GetProperty<std::string, &CItem::GetFSPath>>;
using CmdGetType = CmdOf<2, kUsageItem, &GetProperty<std::uint32_t, &CItem::GetType>>;
using CmdSetType = CmdOf<3, kUsageType, &SetProperty<std::uint32_t, &CItem::SetType>>;
using CmdGetCreator = CmdOf<2, kUsageItem, &GetProperty<std::uint32_t, &CItem::GetCreator>>;
using CmdSetCreator = CmdOf<3, kUsageCreator, &SetProperty<std::uint32_t, &CItem::SetCreator>>;
using CmdGetMimeType = CmdOf<2, kUsageItem, &GetProperty<std::string, &CItem::GetMimeType>>;
using CmdSetMimeType = CmdOf<3, kUsageMimeType, &SetProperty<const std::string&, &CItem::SetMimeType>>;
using CmdGetAccessTime = CmdOf<2, kUsageItem, &GetProperty<ItemTime, &CItem::GetAccessTime>>;
using CmdSetAccessTime = CmdOf<3, kUsageAccessTime, &SetProperty<ItemTime, &CItem::SetAccessTime>>;
using CmdGetModificationTime = CmdOf<2, kUsageItem, &GetProperty<ItemTime, &CItem::GetModificationTime>>;
using CmdSetModificationTime =
    CmdOf<3, kUsageModificationTime, &SetProperty<ItemTime, &CItem::SetModificationTime>>;
using CmdGetCreationTime = CmdOf<2, kUsageItem, &GetProperty<ItemTime, &CItem::GetCreationTime>>;

}  // namespace

void RegisterPropertyCommands(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdGetComments>(interp, "::vek::ns::getcomments");
    UTcl::CreateCommand<CmdSetComments>(interp, "::vek::ns::setcomments");
    // The native path can only be read: no command sets it.
    UTcl::CreateCommand<CmdGetFSPath>(interp, "::vek::ns::getfspath");
    UTcl::CreateCommand<CmdGetType>(interp, "::vek::ns::gettype");
    UTcl::CreateCommand<CmdSetType>(interp, "::vek::ns::settype");
    UTcl::CreateCommand<CmdGetCreator>(interp, "::vek::ns::getcreator");
    UTcl::CreateCommand<CmdSetCreator>(interp, "::vek::ns::setcreator");
    UTcl::CreateCommand<CmdGetMimeType>(interp, "::vek::ns::getmimetype");
    UTcl::CreateCommand<CmdSetMimeType>(interp, "::vek::ns::setmimetype");
    UTcl::CreateCommand<CmdGetAccessTime>(interp, "::vek::ns::getatime");
    UTcl::CreateCommand<CmdSetAccessTime>(interp, "::vek::ns::setatime");
    UTcl::CreateCommand<CmdGetModificationTime>(interp, "::vek::ns::getmtime");
    UTcl::CreateCommand<CmdSetModificationTime>(interp, "::vek::ns::setmtime");
    // The creation time has no setter here either, unlike the other two times.
    UTcl::CreateCommand<CmdGetCreationTime>(interp, "::vek::ns::getctime");
}

}  // namespace UTclCommandsNS
