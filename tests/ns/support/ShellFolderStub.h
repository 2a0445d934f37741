/*
 * Supplies the IUnknown half of a shell folder in full, so that a derived test folder has to
 * override just the folder calls it wants answered. Callers obtain the folder through
 * QueryInterface, which counts a reference for each success, and the folder operations then fail
 * without writing to their output arguments.
 */
#pragma once

// An IShellFolder that refuses everything (E_NOTIMPL), for tests that put
// a shell folder of their own under an item: derive and answer what the
// test needs. It lives on the test's stack: Release only counts.

#include <windows.h>
#include <shlobj.h>

namespace quortest {

class CShellFolderStub : public IShellFolder {
public:
    virtual ~CShellFolderStub() = default;

    // Answers for two interfaces only; a request for IShellFolder2, for instance, gets
    // E_NOINTERFACE and a null pointer, because the output is cleared before the check. A derived
    // folder that offers more must override this as well. The output address itself must not be
    // null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        *object = nullptr;
        if (id != IID_IUnknown && id != IID_IShellFolder) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, PIDLIST_RELATIVE*,
                                               ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF, IEnumIDList**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID,
                                           void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID,
                                            void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*,
                                            void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF,
                                        PITEMID_CHILD*) override {
        return E_NOTIMPL;
    }

    // Starts at 1 for the test's own hold. A successful QueryInterface makes it 2 and the matching
    // Release brings it back, so a test can compare it with 1 to find a leaked reference.
    ULONG references = 1;
};

}  // namespace quortest
