/*
 * Keeps the lists that link event sources and listeners in step and delivers messages along them.
 * AddListener and RemoveListener change both sides, while the listener's AddBroadcaster and
 * RemoveBroadcaster change its own list alone. Both destructors and Broadcast walk copies, since
 * the calls they make may alter the live lists.
 */
#include "kernel/object/Broadcaster.h"

#include <algorithm>
#include <stdexcept>

#include "kernel/log/Check.h"

namespace {

template <class T>
void RemoveEvery(std::vector<T*>& list, const T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

template <class T>
bool Holds(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Puts the in-broadcast flag back on every way out of a broadcast.
class FlagRestorer {
public:
    // Saves the old value because broadcasts nest: an inner one saves true and puts true back, and
    // only the outermost restores false.
    FlagRestorer(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
    ~FlagRestorer() { flag_ = saved_; }
    FlagRestorer(const FlagRestorer&) = delete;
    FlagRestorer& operator=(const FlagRestorer&) = delete;

private:
    bool& flag_;
    bool saved_;
};

}  // namespace

CBroadcaster::~CBroadcaster() {
    const std::vector<CListener*> listeners = listeners_;
    for (CListener* listener : listeners) listener->RemoveBroadcaster(this);
}

void CBroadcaster::AddListener(CListener* listener) {
    Check<std::runtime_error>(CheckLevel(listener == nullptr), CheckWhere("CBroadcaster", __LINE__),
                              kNilValueNotExpected);
    if (HasListener(listener)) {
        ULog::LogUser(ULog::kLevelDebug, CheckWhere("CBroadcaster", __LINE__),
                      "You cannot call CBroadcaster::AddListener() twice on the same listener");
        return;
    }
    listener->AddBroadcaster(this);
    listeners_.push_back(listener);
}

void CBroadcaster::RemoveListener(CListener* listener) {
    // A null listener skips the callback, and the erase below then finds nothing, because
    // AddListener refuses null.
    if (listener != nullptr) listener->RemoveBroadcaster(this);
    RemoveEvery(listeners_, listener);
}

bool CBroadcaster::HasListener(const CListener* listener) const {
    return Holds(listeners_, listener);
}

void CBroadcaster::Broadcast(std::int32_t message, void* data) {
    // Tested once, at the start: StopBroadcasting called from a callback does not cut short the
    // broadcast in progress.
    if (!broadcasting_ || listeners_.empty()) return;
    FlagRestorer inBroadcast(inBroadcast_, true);
    // Listeners may change the live list from their callbacks: walk a copy,
    // and skip whoever left the live list meanwhile.
    const std::vector<CListener*> listeners = listeners_;
    // HasListener compares pointers without following them, so a listener destroyed by an earlier
    // callback is skipped before IsListening could touch it. One added meanwhile is not in the
    // copy and first hears the next broadcast.
    for (CListener* listener : listeners)
        if (HasListener(listener) && listener->IsListening())
            listener->ListenToMessage(message, data);
}

CListener::~CListener() {
    // RemoveListener calls back RemoveBroadcaster, which shortens the live list.
    const std::vector<CBroadcaster*> broadcasters = broadcasters_;
    // Looks in the live list again, so a broadcaster that left it during the walk is not called.
    for (CBroadcaster* broadcaster : broadcasters)
        if (HasBroadcaster(broadcaster)) broadcaster->RemoveListener(this);
}

bool CListener::HasBroadcaster(const CBroadcaster* broadcaster) const {
    return Holds(broadcasters_, broadcaster);
}

void CListener::AddBroadcaster(CBroadcaster* broadcaster) {
    Check<std::logic_error>(CheckLevel(broadcaster == nullptr), CheckWhere("CListener", __LINE__),
                            kNilValueNotExpected);
    broadcasters_.push_back(broadcaster);
}

void CListener::RemoveBroadcaster(CBroadcaster* broadcaster) {
    RemoveEvery(broadcasters_, broadcaster);
}
