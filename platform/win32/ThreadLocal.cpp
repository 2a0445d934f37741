#include "kernel/platform/ThreadLocal.h"

#include <windows.h>

#include <stdexcept>

CThreadLocalWord::CThreadLocalWord() : index_(TlsAlloc()) {
    if (index_ == TLS_OUT_OF_INDEXES) throw std::runtime_error("TlsAlloc(): no thread storage index left");
}

std::uintptr_t CThreadLocalWord::Get() const {
    // TlsGetValue clears the last error, which a caller may not have read yet.
    const DWORD lastError = GetLastError();
    const auto value = reinterpret_cast<std::uintptr_t>(TlsGetValue(index_));
    SetLastError(lastError);
    return value;
}

void CThreadLocalWord::Set(std::uintptr_t value) {
    const DWORD lastError = GetLastError();
    TlsSetValue(index_, reinterpret_cast<void*>(value));
    SetLastError(lastError);
}
