// File browsing and file management.

#include "hotline/HotlinePeer.h"

namespace UHotline {

void CHotlinePeer::AddFileTasks(CTaskTable&) {}

}  // namespace UHotline
