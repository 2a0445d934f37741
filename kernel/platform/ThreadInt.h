#pragma once

#include <atomic>

// A detached thread that owns its object: Start runs ThreadMain on a new
// thread, which runs Run inside a frame that catches every exception, frees
// the thread's Tcl data and then calls OnThreadEnd, which deletes the object.
// Create thread objects with new and start each once; nobody else may delete
// a started thread object.
class CThreadInt {
public:
    CThreadInt() = default;
    CThreadInt(const CThreadInt&) = delete;
    CThreadInt& operator=(const CThreadInt&) = delete;
    virtual ~CThreadInt();

    virtual void Start() = 0;
    // The thread's work, on the new thread.
    virtual void Run() = 0;
    // Reports that an exception ended Run.
    virtual void Unexpected();
    // The frame around Run.
    virtual void ThreadMain();
    virtual void OnThreadEnd();

protected:
    // True while Run works.
    std::atomic<bool> running_{false};
};
