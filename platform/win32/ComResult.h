#pragma once

// COM results and references for the Windows halves: the one way a failed
// COM call is worded, and an owner for an interface pointer.

#include "platform/win32/Win32.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "kernel/log/Check.h"

// A COM failure's suffix: " [", the code in signed decimal, ", ", the code
// in hexadecimal, "]".
inline std::string ComResultSuffix(HRESULT result) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%.08x", static_cast<unsigned>(result));
    return " [" + std::to_string(static_cast<long>(result)) + ", " + hex + "]";
}

// Logs and throws what followed by the suffix when result is a failure.
inline void CheckComResult(HRESULT result, const std::string& where, const std::string& what) {
    Check<std::runtime_error>(CheckLevel(FAILED(result)), where, what + ComResultSuffix(result));
}

// Holds one reference to a COM interface and gives it back.
template <class I>
class CComReference {
public:
    CComReference() = default;
    ~CComReference() {
        if (pointer_) pointer_->Release();
    }
    CComReference(const CComReference&) = delete;
    CComReference& operator=(const CComReference&) = delete;
    I* operator->() const { return pointer_; }
    I* Get() const { return pointer_; }
    void** Out() { return reinterpret_cast<void**>(&pointer_); }

private:
    I* pointer_ = nullptr;
};
