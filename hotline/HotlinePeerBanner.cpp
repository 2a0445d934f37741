// The server banner: its announcement and its download.

#include "hotline/HotlinePeer.h"

namespace UHotline {

void CHotlinePeer::AddBannerTasks(CTaskTable&) {}

}  // namespace UHotline
