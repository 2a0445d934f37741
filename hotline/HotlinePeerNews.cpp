// News: the flat news and its one threaded category and article.

#include "hotline/HotlinePeer.h"

namespace UHotline {

void CHotlinePeer::AddNewsTasks(CTaskTable&) {}

}  // namespace UHotline
