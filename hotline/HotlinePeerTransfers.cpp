// Transfer registrations: downloads, uploads and the banner, entered for the data port.

#include "hotline/HotlinePeer.h"

namespace UHotline {

void CHotlinePeer::AddTransferTasks(CTaskTable&) {}

}  // namespace UHotline
