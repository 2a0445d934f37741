// Private chats: create, invite, decline, join, leave and subject.

#include "hotline/HotlinePeer.h"

namespace UHotline {

void CHotlinePeer::AddPrivateChatTasks(CTaskTable&) {}

}  // namespace UHotline
