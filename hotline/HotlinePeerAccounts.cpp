// Account administration from a Hotline client.

#include "hotline/HotlinePeer.h"

namespace UHotline {

void CHotlinePeer::AddAccountTasks(CTaskTable&) {}

}  // namespace UHotline
