#pragma once

#include <cstdint>

#include "kernel/platform/AtomicLong.h"

// An intrusive reference count. A new object holds one reference, its
// creator's; the Release that gives back the last one deletes the object.
// Create shared objects with new.
class CShared {
public:
    CShared() = default;
    // A copy is a new object with its own single reference.
    CShared(const CShared&) {}
    CShared& operator=(const CShared&) { return *this; }
    virtual ~CShared() = default;

    // Both return the new count; Release returns 0 once it destroyed the object.
    virtual std::int32_t Retain();
    virtual std::int32_t Release();
    virtual void Destroy();
    virtual std::int32_t GetRefCount() const;

private:
    CAtomicLong count_{1};
};

// Holds one reference to a CShared object (or none) and gives it back at
// the end of its scope. retain false adopts a reference the caller owns
// already (a new object's first one, or one a function returned);
// retain true takes a new one. One holder belongs to one thread at a time.
template <class T>
class CSharedPtr {
public:
    explicit CSharedPtr(T* object = nullptr, bool retain = false) : object_(object) {
        if (object_ != nullptr && retain) object_->Retain();
    }
    CSharedPtr(const CSharedPtr& other) : CSharedPtr(other.object_, true) {}
    CSharedPtr(CSharedPtr&& other) noexcept : object_(other.Detach()) {}
    CSharedPtr& operator=(const CSharedPtr& other) {
        Reset(other.object_, true);
        return *this;
    }
    CSharedPtr& operator=(CSharedPtr&& other) noexcept {
        if (this != &other) {
            Reset(other.Detach(), false);
        }
        return *this;
    }
    ~CSharedPtr() {
        if (object_ != nullptr) object_->Release();
    }

    // The pointer already held stays held, never released first (that could
    // free the very object being stored); a reference the caller hands over
    // for it (retain false) is one too many and is given back.
    void Reset(T* object = nullptr, bool retain = false) {
        if (object == object_) {
            if (object != nullptr && !retain) object->Release();
            return;
        }
        T* const old = object_;
        object_ = object;
        if (object_ != nullptr && retain) object_->Retain();
        if (old != nullptr) old->Release();
    }
    // Empties the holder without Release: the caller now owns the reference.
    T* Detach() {
        T* const object = object_;
        object_ = nullptr;
        return object;
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_;
};
