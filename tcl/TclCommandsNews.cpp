/*
 * Gives scripts three commands that read and post news. Each handler turns its words into the
 * arguments of one UNewsManager call and keeps no state, so what a user may see or post is left to
 * that service.
 */
#include "tcl/TclCommandsNews.h"

#include "services/NewsManager.h"
#include "tcl/TclGroupCommand.h"
#include "tcl/wrap/TclCommand.h"
#include "tcl/wrap/TclInterp.h"

namespace UTclCommandsNews {
namespace {

using UTclGroup::CmdOf;
using UTclGroup::IDOf;

constexpr char kUsageSlotID[] = "slotid";
constexpr char kUsageName[] = "name";
constexpr char kUsagePost[] = "slotid text ?subject?";

void GetNewsOfUser(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UNewsManager::GetNewsOfUser(IDOf(words[0])));
}

// The word is a source's name and goes on unconverted; it is not read as a slot ID.
void GetNewsNamed(UTcl::CInterp& interp, const StringVector& words) {
    interp.SetResult(UNewsManager::GetNewsNamed(words[0]));
}

void PostNews(UTcl::CInterp&, const StringVector& words) {
    // Only the slot ID and the text are required, so with two words index 2 lies past the end.
    // WordOr covers a subject that was left out.
    UNewsManager::PostNews(IDOf(words[0]), words[1], UTclGroup::WordOr(words, 2));
}

using CmdGetNewsOfUser = CmdOf<1, kUsageSlotID, &GetNewsOfUser>;
using CmdGetNewsNamed = CmdOf<1, kUsageName, &GetNewsNamed>;
using CmdPostNews = CmdOf<2, kUsagePost, &PostNews>;

}  // namespace

void Register(UTcl::CInterp& interp) {
    UTcl::CreateCommand<CmdGetNewsOfUser>(interp, "::vek::getnewsofuser");
    UTcl::CreateCommand<CmdGetNewsNamed>(interp, "::vek::getnewsnamed");
    UTcl::CreateCommand<CmdPostNews>(interp, "::vek::postnews");
}

}  // namespace UTclCommandsNews
