/*
 * Turns the words of a script command into slot IDs, codes, messages and addresses, passes them to
 * the slot, user, ban, transfer or statistics service, and hands the answer back as text or a Tcl
 * list. The small converters at the top give the bodies below one common reading for each kind of
 * word. Nested answers are built from CListResult objects, which hold a list while it grows. No
 * state is kept here between calls; it lives in the services.
 */
#include "tcl/TclCommandsKernelSlots.h"

#include <set>
#include <string>

#include "kernel/net/InternetAddress.h"
#include "kernel/platform/FileServices.h"
#include "kernel/slots/SlotManager.h"
#include "kernel/text/WordLists.h"
#include "ns/transfer/FileTransferPeerManager.h"
#include "services/ACLManager.h"
#include "services/Statistics.h"
#include "services/UserArrival.h"
#include "services/Userlist.h"
#include "tcl/TclCommandsKernel.h"
#include "tcl/TclSlots.h"
#include "tcl/wrap/TclObject.h"

namespace UTclCommandsKernel {
namespace Bodies {
namespace {

// A 32-bit read: a number past 32 bits stays the refused 4294967295 and
// never wraps onto another slot.
std::uint32_t SlotIDOf(const std::string& word) { return StringTo<std::uint32_t>(word); }

// Words i to i + 2: code, param and data.
CSlotMessage MessageOf(const StringVector& words, std::size_t first) {
    // With first = 0 the words ok, 7 and hi give the code 1869291552 (the text padded to "ok  "),
    // the param 7 and the data hi. The caller must have made sure that three words follow from
    // first.
    return CSlotMessage(StringToFourCharCode(words[first]), StringTo<std::uint32_t>(words[first + 1]),
                        words[first + 2]);
}

// A slot type as a list element: up to a zero byte, as getslottype hands
// it over, without the trailing blanks that splitting the text would lose.
std::string TypeWord(std::uint32_t type) {
    std::string text = FourCharCodeToString(type);
    // The cut at the zero byte comes before the trimming, so that blanks standing in front of that
    // byte go too. Without a zero byte find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    const std::size_t last = text.find_last_not_of(' ');
    // For "ok  " the last non-blank is at 1, so the text is erased from 2 on and "ok" remains. A
    // type of blanks alone has no such position and becomes an empty element.
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

// The ban list is keyed by IPv4 address; a host name is looked up here.
std::uint32_t AddressOf(const std::string& word) { return CInternetAddress(word, 0).GetIP(); }

// 1 when the step word is absent.
std::int32_t StepOf(const StringVector& words) {
    // The count check asks for the name only, so the step has to be tested here: "hits" alone
    // gives 1, "hits 5" gives 5. The number is signed, so a step of -3 is passed on as -3.
    return words.size() > 1 ? StringTo<std::int32_t>(words[1]) : 1;
}

// A new list that lives while it is filled: an append that throws frees it.
class CListResult {
public:
    // list_ must stay declared before hold_: members are built in that order, and Fresh needs a
    // finished list_ to put the new list into before the holder takes hold of it. Destruction runs
    // the other way, so the hold is released while list_ still exists.
    CListResult() : hold_(Fresh(list_)) {}
    UTcl::CObject& List() { return list_; }

private:
    static UTcl::CObject& Fresh(UTcl::CObject& list) {
        list.NewList();
        return list;
    }

    UTcl::CObject list_;
    const UTcl::CObjectHolder hold_;
};

}  // namespace

void GetSlotIDs(UTcl::CInterp& interp, const StringVector&) {
    std::string text;
    // A blank follows each ID, the last one included: slots 1 and 7 give "1 7 ", which Tcl still
    // reads as a list of two. An empty table gives an empty text.
    for (const auto& slot : USlotManager::GetSlots()) text += ToString(slot.first) + " ";
    interp.SetResult(text);
}

void GetSlots(UTcl::CInterp& interp, const StringVector&) {
    CListResult result;
    for (const auto& slot : USlotManager::GetSlots()) {
        // A fresh pair for each slot; reusing one list would make the outer list refer to the same
        // object again and again. Its hold ends with the loop pass, after the outer list has taken
        // the pair in.
        CListResult pair;
        pair.List().AppendElementToList(ToString(slot.first));
        pair.List().AppendElementToList(TypeWord(slot.second->GetType()));
        result.List().AppendElementToList(pair.List());
    }
    // The interpreter takes its own reference to the result, so the list outlives the hold that
    // ends with this function.
    interp.SetObjResult(result.List());
}

void GetSlotType(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(FourCharCodeToString(USlotManager::GetSlotType(SlotIDOf(words[0]))));
}

void SetSlotType(UTcl::CInterp&, const StringVector& words) {
    USlotManager::SetSlotType(SlotIDOf(words[0]), StringToFourCharCode(words[1]));
}

void BroadcastMessage(UTcl::CInterp&, const StringVector& words) {
    USlotManager::BroadcastMessage(MessageOf(words, 0));
}

void BroadcastMessageToType(UTcl::CInterp&, const StringVector& words) {
    USlotManager::BroadcastMessageToType(StringToFourCharCode(words[0]), MessageOf(words, 1));
}

void SendMessage(UTcl::CInterp&, const StringVector& words) {
    USlotManager::SendMessage(SlotIDOf(words[0]), MessageOf(words, 1));
}

// {code param data}, the code as a number: 'ok  ' is 1869291552.
void SendMessageAndWaitReply(UTcl::CInterp& interp, const StringVector& words) {
    // The wait is bounded, so a script cannot hang here for good on a slot that does not answer.
    const CSlotMessage reply = USlotManager::SendMessageAndWaitReply(
        SlotIDOf(words[0]), MessageOf(words, 1), kReplyWaitMilliseconds);
    CListResult result;
    result.List().AppendElementToList(ToString(reply.msg));
    result.List().AppendElementToList(ToString(reply.param));
    result.List().AppendElementToList(reply.data);
    interp.SetObjResult(result.List());
}

void GetDirectoryItems(UTcl::CInterp& interp, const StringVector& words) {
    // The set gives the names sorted by their bytes and without duplicates; the copy into a vector
    // keeps that order.
    const std::set<std::string> names = UKernel::GetItemNamesFromCDirectory(words[0]);
    interp.SetResult(StringVector(names.begin(), names.end()));
}

void DeleteItem(UTcl::CInterp&, const StringVector& words) { UKernel::DeletePath(words[0]); }

void CreateSlot(UTcl::CInterp& interp, const StringVector& words) {
    // The ID of the new slot is the result, since the script needs it to address or delete the
    // slot later.
    interp.SetResult(ToString(UTclSlots::CreateTclSlot(StringToFourCharCode(words[0]), words[1])));
}

void DeleteSlot(UTcl::CInterp&, const StringVector& words) {
    UTclSlots::DeleteTclSlot(SlotIDOf(words[0]));
}

void DeleteAllSlots(UTcl::CInterp&, const StringVector&) { UTclSlots::DeleteAllTclSlots(); }

// The slot is checked first, so that no user is listed without one; the
// users lock keeps the check and the arrival together.
void MakeSlotClient(UTcl::CInterp&, const StringVector& words) {
    const std::uint32_t slotID = SlotIDOf(words[0]);
    StringMap attributes;
    StringMap privileges;
    // Both texts are parsed before the lock is taken, so the users lock is not held during that
    // work. Separate maps keep the attributes and the privileges apart.
    const UUserlist::CUser user(ParseAttributes(words[1], attributes),
                                ParseAttributes(words[2], privileges));
    CCriticalSectionInt::CLocker lock(UUserlist::gLock, __FILE__, __LINE__);
    // The type itself is not wanted; the call is made because it fails for a slot that does not
    // exist, which leaves the function before AddUser.
    USlotManager::GetSlotType(slotID);
    UUserlist::AddUser(slotID, user);
}

void BanIP(UTcl::CInterp&, const StringVector& words) { UACLManager::BanIP(AddressOf(words[0])); }

void UnbanIP(UTcl::CInterp&, const StringVector& words) {
    UACLManager::UnbanIP(AddressOf(words[0]));
}

void IsIPBanned(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UACLManager::IsIPBanned(AddressOf(words[0])) ? "1" : "0");
}

void GetTransfers(UTcl::CInterp& interp, const StringVector& words) {
    CListResult result;
    for (const auto& transfer : UFileTransferPeerManager::GetTransfers(SlotIDOf(words[0]))) {
        // The map's value is the record; its key is not part of the answer.
        const UFileTransferPeerManager::TransferRecord& record = transfer.second;
        CListResult entry;
        entry.List().AppendElementToList(record.name);
        entry.List().AppendElementToList(record.isUpload ? "upload" : "download");
        entry.List().AppendElementToList(ToString(record.state));
        result.List().AppendElementToList(entry.List());
    }
    interp.SetObjResult(result.List());
}

void GetTransfersDescription(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UFileTransferPeerManager::GetTransfersDescription(SlotIDOf(words[0])));
}

void GetStatistic(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UStatistics::GetStatistic(words[0], ""));
}

void GetStatistics(UTcl::CInterp& interp, const StringVector&) {
    std::string text;
    // FormatAttributes works in the caller's string, so text has to live until SetResult has read
    // it.
    interp.SetResult(FormatAttributes(UStatistics::GetStatistics(), text));
}

void GetStatisticNames(UTcl::CInterp& interp, const StringVector&) {
    interp.SetResult(UStatistics::GetStatisticNames());
}

void IncrementStatistic(UTcl::CInterp&, const StringVector& words) {
    UStatistics::IncrementStatistic(words[0], StepOf(words));
}

void DecrementStatistic(UTcl::CInterp&, const StringVector& words) {
    UStatistics::DecrementStatistic(words[0], StepOf(words));
}

void SetStatistic(UTcl::CInterp&, const StringVector& words) {
    UStatistics::SetStatistic(words[0], words[1]);
}

}  // namespace Bodies
}  // namespace UTclCommandsKernel
