#pragma once

#include <cstdint>
#include <vector>

class CListener;

// An event source. Delivers (message, pointer) to its listeners on the
// calling thread; both sides know each other, so destroying either one
// detaches it from all partners. Not synchronised: one thread at a time,
// re-entrant on that thread (a listener may add or remove listeners or
// broadcast again from inside its callback).
class CBroadcaster {
public:
    CBroadcaster() = default;
    CBroadcaster(const CBroadcaster&) = delete;
    CBroadcaster& operator=(const CBroadcaster&) = delete;
    virtual ~CBroadcaster();

    virtual bool IsBroadcasting() const { return broadcasting_; }
    virtual void StartBroadcasting() { broadcasting_ = true; }
    virtual void StopBroadcasting() { broadcasting_ = false; }
    virtual bool IsBroadcastInProgress() const { return inBroadcast_; }
    // Throws std::runtime_error for null; a second registration is only logged.
    virtual void AddListener(CListener* listener);
    virtual void RemoveListener(CListener* listener);
    virtual bool HasListener(const CListener* listener) const;
    // An exception from a listener ends the broadcast and goes on to the caller.
    virtual void Broadcast(std::int32_t message, void* data);

private:
    std::vector<CListener*> listeners_;
    bool broadcasting_ = true;
    bool inBroadcast_ = false;
};

class CListener {
public:
    CListener() = default;
    CListener(const CListener&) = delete;
    CListener& operator=(const CListener&) = delete;
    virtual ~CListener();

    virtual void StartListening() { listening_ = true; }
    virtual void StopListening() { listening_ = false; }
    virtual bool IsListening() const { return listening_; }
    virtual bool HasBroadcaster(const CBroadcaster* broadcaster) const;
    // The callback; the base version ignores the message.
    virtual void ListenToMessage(std::int32_t message, void* data) {}
    // Called by the broadcaster's side only.
    virtual void AddBroadcaster(CBroadcaster* broadcaster);
    virtual void RemoveBroadcaster(CBroadcaster* broadcaster);

private:
    std::vector<CBroadcaster*> broadcasters_;
    bool listening_ = true;
};
