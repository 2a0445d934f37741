// The user list, user information and the change of a client's own name, icon and options.

#include "hotline/HotlinePeer.h"

namespace UHotline {

void CHotlinePeer::AddUserListTasks(CTaskTable&) {}

}  // namespace UHotline
