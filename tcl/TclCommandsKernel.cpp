/*
 * Registers the general server commands: process control, logging, text and path helpers, options
 * and the configuration. Most are plain functions that take the words after the command name and
 * set the Tcl result; CmdOf wraps them with a minimum count and a usage text. CmdPutlog and
 * CmdConfig are classes of their own because the number of words selects what they do. Register
 * also installs command classes that come from the included headers, and ends with
 * RegisterBuildCommands.
 */
#include "tcl/TclCommandsKernel.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/core/DangerousPath.h"
#include "kernel/core/FrontendName.h"
#include "kernel/core/Kernel.h"
#include "kernel/core/Options.h"
#include "kernel/core/PathBase.h"
#include "kernel/core/Reloader.h"
#include "kernel/log/Check.h"
#include "kernel/log/Log.h"
#include "kernel/platform/FileServices.h"
#include "kernel/platform/KernelPlatform.h"
#include "kernel/platform/Platform.h"
#include "kernel/text/MD5.h"
#include "kernel/text/StringUtils.h"
#include "kernel/text/WordLists.h"
#include "tcl/TclCommandsKernelBody.h"
#include "tcl/TclCommandsKernelBuild.h"
#include "tcl/TclCommandsKernelSlots.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"
#include "tcl/wrap/TclObject.h"

// Packs the first four characters into one number, the first in the highest byte, and fills a
// short text with spaces. "ab" gives the bytes 61 62 20 20 in hexadecimal, 1633820704 in decimal.
// Characters from the fifth on are ignored, and an empty text gives four spaces, not 0.
std::uint32_t StringToFourCharCode(const std::string& text) {
    std::uint32_t code = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        // The cast to unsigned char matters: a negative char would be sign-extended, and the OR
        // below would then set all the higher bits.
        const unsigned char byte =
            index < text.size() ? static_cast<unsigned char>(text[index]) : ' ';
        // Shifting before the OR moves the earlier bytes up; after four rounds the first one sits
        // in bits 24 to 31.
        code = (code << 8) | byte;
    }
    return code;
}

namespace UTclCommandsKernel {

StringVector Arguments(UTcl::CInterp& interp, int objc, Tcl_Obj* const objv[], int min,
                       const char* usage) {
    // Checked before any word is read, so the functions may index up to min - 1 without a test of
    // their own.
    interp.CheckArgCount(min, objc, 1, objv, usage);
    StringVector words;
    // Starts at 1 to skip the command name: words[0] is the first argument, and a command called
    // without arguments gets an empty vector.
    for (int index = 1; index < objc; ++index)
        words.push_back(UTcl::CObject(objv[index]).GetString());
    return words;
}

namespace {

using UTcl::CCommand;

constexpr char kUsageTime[] = "time";
constexpr char kUsageWhat[] = "what";
constexpr char kUsageData[] = "data";
constexpr char kUsageOptionalData[] = "?data?";
constexpr char kUsageN[] = "n";
constexpr char kUsageQuad[] = "quad";
constexpr char kUsagePath[] = "path";
constexpr char kUsageOption[] = "name ?default?";
constexpr char kUsagePutlog[] = "?facility level indent? message";

void Sleep(UTcl::CInterp&, const StringVector& words) {
    // Sleeps on the calling thread, so the script does not go on until the time is over.
    UPlatform::Sleep(StringTo<std::uint32_t>(words[0]));
}

void Reload(UTcl::CInterp&, const StringVector& words) {
    UReloadManager::RequestReload(words[0]);
}

// Only one word is taken as the reason; none or several give no reason.
std::string ReasonOf(const StringVector& words) { return words.size() == 1 ? words[0] : ""; }

// Quit and Die differ only in the flag given to Shutdown, true here and false in Die. Extra words
// are no error for either; ReasonOf then yields an empty reason.
void Quit(UTcl::CInterp&, const StringVector& words) { UKernel::Shutdown(ReasonOf(words), true); }

void Die(UTcl::CInterp&, const StringVector& words) { UKernel::Shutdown(ReasonOf(words), false); }

void MD5(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UMD5::GetDigest(words[0]));
}

void GetPlatform(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UKernel::kPlatformName);
}

void GetFrontend(UTcl::CInterp& interp, const StringVector&) { interp.SetResult(UKernel::Win32GUI::kFrontendName); }

void GetPathSeparator(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UKernel::kPathSeparator);
}

void StripPathCharacters(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UKernel::SanitizeFileName(words[0]));
}

void GetPathBase(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UPathBase::GetPathBase());
}

void GetServerName(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UKernel::GetServerName());
}

void GetServerDescription(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UKernel::GetServerDescription());
}

// Goes the opposite way to FromQuad: the decimal number 1633820704 stands for the characters "ab"
// followed by two spaces, so the padding is part of the text.
void ToQuad(UTcl::CInterp& interp, const StringVector& words) {
    // Handed over up to the first zero byte.
    interp.SetResult(FourCharCodeToString(StringTo<std::uint32_t>(words[0])));
}

void FromQuad(UTcl::CInterp& interp, const StringVector& words) {
    // The code is returned as an unsigned decimal number, which ToQuad accepts again.
    interp.SetResult(ToString(StringToFourCharCode(words[0])));
}

// Takes one line of text and answers its words as a Tcl list; ArgStrize goes the other way and
// joins its words into one text.
void StrArgize(UTcl::CInterp& interp, const StringVector& words) {
    StringVector tokens;
    interp.SetResult(Tokenize(words[0], tokens));
}

void ArgStrize(UTcl::CInterp& interp, const StringVector& words) {
    std::string text;
    // All the words are joined, and as the minimum is 0, a call without arguments formats an empty
    // list.
    interp.SetResult(FormatList(words, text));
}

// Flattens the parsed attributes to a list of name and value in turn, so two attributes give four
// elements. TokenStrize takes the same order, but as separate words and not as one list.
void StrTokenize(UTcl::CInterp& interp, const StringVector& words) {
    StringMap attributes;
    StringVector flat;
    for (const auto& attribute : ParseAttributes(words[0], attributes)) {
        flat.push_back(attribute.first);
        flat.push_back(attribute.second);
    }
    interp.SetResult(flat);
}

// The first value of a repeated name wins; an odd last word is dropped.
void TokenStrize(UTcl::CInterp& interp, const StringVector& words) {
    StringMap attributes;
    // emplace leaves an existing key alone. For a 1 a 2 b the size is 5: index 0 stores a as 1,
    // index 2 is refused as a repeat, and index 4 fails on 5 < 5, so b is dropped. Assigning
    // through map[name] would let the last value win instead.
    for (std::size_t index = 0; index + 1 < words.size(); index += 2)
        attributes.emplace(words[index], words[index + 1]);
    std::string text;
    interp.SetResult(FormatAttributes(attributes, text));
}

void GetOption(UTcl::CInterp& interp, const StringVector& words) {
    // The second word is handed over as the value for an option that is not configured.
    interp.SetResult(UOptionsManager::GetOption(words[0], WordOr(words, 1)));
}

// The default word counts only as a number, while the configured value
// also knows "yes" and "on".
void GetBooleanOption(UTcl::CInterp& interp, const StringVector& words) {
    // The fallback "0" makes an omitted default word count as false.
    const bool otherwise = StringTo<bool>(WordOr(words, 1, "0"));
    interp.SetResult(UOptionsManager::GetBooleanOption(words[0], otherwise) ? "1" : "0");
}

void IsPathDangerous(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UKernel::IsPathDangerous(words[0]) ? "1" : "0");
}

using CmdSleep = CmdOf<1, kUsageTime, Sleep>;
using CmdReload = CmdOf<1, kUsageWhat, Reload>;
using CmdQuit = CmdOf<0, kNoUsage, Quit>;
using CmdDie = CmdOf<0, kNoUsage, Die>;
using CmdMD5 = CmdOf<1, kUsageData, MD5>;
using CmdGetPlatform = CmdOf<0, kNoUsage, GetPlatform>;
using CmdGetFrontend = CmdOf<0, kNoUsage, GetFrontend>;
using CmdGetPathSeparator = CmdOf<0, kNoUsage, GetPathSeparator>;
using CmdStripPathCharacters = CmdOf<1, kUsageData, StripPathCharacters>;
using CmdGetPathBase = CmdOf<0, kNoUsage, GetPathBase>;
using CmdToQuad = CmdOf<1, kUsageN, ToQuad>;
using CmdFromQuad = CmdOf<1, kUsageQuad, FromQuad>;
using CmdGetServerName = CmdOf<0, kNoUsage, GetServerName>;
using CmdGetServerDescription = CmdOf<0, kNoUsage, GetServerDescription>;
using CmdGetOption = CmdOf<1, kUsageOption, GetOption>;
using CmdGetBooleanOption = CmdOf<1, kUsageOption, GetBooleanOption>;
using CmdStrArgize = CmdOf<1, kUsageData, StrArgize>;
using CmdArgStrize = CmdOf<0, kUsageOptionalData, ArgStrize>;
using CmdStrTokenize = CmdOf<1, kUsageData, StrTokenize>;
using CmdTokenStrize = CmdOf<0, kUsageOptionalData, TokenStrize>;
using CmdIsPathDangerous = CmdOf<1, kUsagePath, IsPathDangerous>;

// One word, or facility, level, source and message; nothing else.
class CmdPutlog : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        // The minimum is 0 because the valid counts, 1 and 4, are not a range; the branches below
        // do the real check.
        const StringVector words = Arguments(Interp(), objc, objv, 0, kUsagePutlog);
        if (words.size() == 1) {
            // The short form is logged under the user facility at debug level with an empty
            // source.
            ULog::Log(ULog::kFacilityUser, ULog::kLevelDebug, "", words[0]);
        } else if (words.size() == 4) {
            // The script gives facility and level as words, and they are turned into the pair of
            // numbers Log expects, facility first.
            const auto numbers = ULog::GetFacilityAndLevelNumbers(words[0], words[1]);
            ULog::Log(numbers.first, numbers.second, words[2], words[3]);
        } else {
            // Reached with no words, with two or three, and with five or more.
            Interp().WrongNumArgs(1, objv, kUsagePutlog);
        }
    }
};

// Configuration elements' paths; one path's elements as {name value}
// lists; or one attribute's value of a path's first element.
class CmdConfig : public CCommand {
public:
    using CCommand::CCommand;

protected:
    void Run(int objc, Tcl_Obj* const objv[]) override {
        const StringVector words = Arguments(Interp(), objc, objv, 0, kNoUsage);
        // A local copy, so the iterators below stay valid for the whole command.
        const CXMLSimple::Entries configuration = UReloadManager::GetConfiguration();
        UTcl::CObject result;
        result.NewList();
        const UTcl::CObjectHolder holdResult(result);  // an append that throws frees it
        if (words.empty()) {
            // A path that occurs on several elements is listed once for each of them, so the
            // script may see it repeated.
            for (const auto& entry : configuration) result.AppendElementToList(entry.first);
        } else if (words.size() == 1) {
            // equal_range covers all elements with this path. An unknown path gives an empty range
            // and so an empty list, whereas the form with two words raises an error for it.
            const auto range = configuration.equal_range(words[0]);
            for (auto entry = range.first; entry != range.second; ++entry)
                AppendAttributes(result, entry->second);
        } else if (words.size() == 2) {
            result.AppendElementToList(AttributeValue(configuration, words[0], words[1]));
        }
        // The interpreter takes its own reference here, before the holder gives up its one at the
        // end of Run.
        Interp().SetObjResult(result);
    }

private:
    // Adds one element to list for one configuration element, for instance {{name x} {port 1}}. An
    // element without attributes adds an empty list, so the number of entries still matches the
    // number of elements.
    static void AppendAttributes(UTcl::CObject& list, const CXML::Attributes& attributes) {
        UTcl::CObject pairs;
        pairs.NewList();
        const UTcl::CObjectHolder holdPairs(pairs);
        for (const auto& attribute : attributes) {
            UTcl::CObject pair;
            pair.NewList();
            // Held separately from pairs: until the append below succeeds, nothing else refers to
            // this pair, and a throw would leak it.
            const UTcl::CObjectHolder holdPair(pair);
            pair.AppendElementToList(attribute.first);
            pair.AppendElementToList(attribute.second);
            pairs.AppendElementToList(pair);
        }
        list.AppendElementToList(pairs);
    }

    static std::string AttributeValue(const CXMLSimple::Entries& configuration,
                                      const std::string& path, const std::string& name) {
        // lower_bound finds the first element whose path is not less than the one asked for, which
        // picks the first of several equal ones. It may also land on a different path: with a and
        // c present, asking for b yields c, so the key must be compared as well as the end.
        const auto entry = configuration.lower_bound(path);
        if (entry == configuration.end() || entry->first != path)
            Raise<std::runtime_error>(QUOR_WHERE, "No such key");
        // A missing attribute raises its own error, so a script can tell it from an attribute
        // whose value is empty.
        const auto attribute = entry->second.find(name);
        if (attribute == entry->second.end())
            Raise<std::runtime_error>(QUOR_WHERE, "No such subkey");
        return attribute->second;
    }
};

}  // namespace

// In the order of the group's table.
void Register(UTcl::CInterp& interp) {
    // Each name is spelled out beside its class, and nothing else ties the two together, so a
    // wrong pairing would compile. A creation that throws leaves the commands below it
    // uninstalled.
    UTcl::CreateCommand<CmdSleep>(interp, "::vek::sleep");
    UTcl::CreateCommand<CmdReload>(interp, "::vek::reload");
    UTcl::CreateCommand<CmdPutlog>(interp, "::vek::putlog");
    UTcl::CreateCommand<CmdQuit>(interp, "::vek::quit");
    UTcl::CreateCommand<CmdDie>(interp, "::vek::die");
    UTcl::CreateCommand<CmdMD5>(interp, "::vek::md5");
    UTcl::CreateCommand<CmdGetSlotIDs>(interp, "::vek::getslotids");
    UTcl::CreateCommand<CmdGetSlots>(interp, "::vek::getslots");
    UTcl::CreateCommand<CmdGetSlotType>(interp, "::vek::getslottype");
    UTcl::CreateCommand<CmdSetSlotType>(interp, "::vek::setslottype");
    UTcl::CreateCommand<CmdGetPlatform>(interp, "::vek::getplatform");
    UTcl::CreateCommand<CmdGetFrontend>(interp, "::vek::getfrontend");
    UTcl::CreateCommand<CmdGetPathSeparator>(interp, "::vek::getpathseparator");
    UTcl::CreateCommand<CmdStripPathCharacters>(interp, "::vek::strippathcharacters");
    UTcl::CreateCommand<CmdGetPathBase>(interp, "::vek::getpathbase");
    UTcl::CreateCommand<CmdConfig>(interp, "::vek::config");
    UTcl::CreateCommand<CmdToQuad>(interp, "::vek::toquad");
    UTcl::CreateCommand<CmdFromQuad>(interp, "::vek::fromquad");
    UTcl::CreateCommand<CmdBroadcastMessage>(interp, "::vek::bcastmsg");
    UTcl::CreateCommand<CmdBroadcastMessageToType>(interp, "::vek::bcastmsgtotype");
    UTcl::CreateCommand<CmdSendMessage>(interp, "::vek::sendmsg");
    UTcl::CreateCommand<CmdSendMessageAndWaitReply>(interp, "::vek::sendmsgwait");
    UTcl::CreateCommand<CmdGetServerName>(interp, "::vek::getservername");
    UTcl::CreateCommand<CmdGetServerDescription>(interp, "::vek::getserverdescription");
    UTcl::CreateCommand<CmdGetDirectoryItems>(interp, "::vek::getdiritems");
    UTcl::CreateCommand<CmdDeleteItem>(interp, "::vek::deleteitem");
    UTcl::CreateCommand<CmdGetOption>(interp, "::vek::getoption");
    UTcl::CreateCommand<CmdGetBooleanOption>(interp, "::vek::getbooloption");
    UTcl::CreateCommand<CmdCreateSlot>(interp, "::vek::createslot");
    UTcl::CreateCommand<CmdDeleteSlot>(interp, "::vek::deleteslot");
    UTcl::CreateCommand<CmdDeleteAllSlots>(interp, "::vek::deleteallslots");
    UTcl::CreateCommand<CmdMakeSlotClient>(interp, "::vek::makeslotclient");
    UTcl::CreateCommand<CmdStrArgize>(interp, "::vek::strargize");
    UTcl::CreateCommand<CmdArgStrize>(interp, "::vek::argstrize");
    UTcl::CreateCommand<CmdStrTokenize>(interp, "::vek::strtokenize");
    UTcl::CreateCommand<CmdTokenStrize>(interp, "::vek::tokenstrize");
    UTcl::CreateCommand<CmdBanIP>(interp, "::vek::banip");
    UTcl::CreateCommand<CmdUnbanIP>(interp, "::vek::unbanip");
    UTcl::CreateCommand<CmdIsIPBanned>(interp, "::vek::isipbanned");
    UTcl::CreateCommand<CmdIsPathDangerous>(interp, "::vek::ispathdangerous");
    UTcl::CreateCommand<CmdGetTransfers>(interp, "::vek::gettransfers");
    UTcl::CreateCommand<CmdGetTransfersDescription>(interp, "::vek::gettransferdescs");
    UTcl::CreateCommand<CmdGetStatistic>(interp, "::vek::getstat");
    UTcl::CreateCommand<CmdGetStatistics>(interp, "::vek::getstats");
    UTcl::CreateCommand<CmdGetStatisticNames>(interp, "::vek::getstatnames");
    UTcl::CreateCommand<CmdIncrementStatistic>(interp, "::vek::incstat");
    UTcl::CreateCommand<CmdDecrementStatistic>(interp, "::vek::decstat");
    UTcl::CreateCommand<CmdSetStatistic>(interp, "::vek::setstat");
    // Runs last, so these commands are added only when all the ones above have been created.
    RegisterBuildCommands(interp);
}

}  // namespace UTclCommandsKernel
