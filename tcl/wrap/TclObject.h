#pragma once

#include <string>
#include <vector>

#include <tcl.h>

namespace UTcl {

// A handle on one Tcl object. The handle holds no reference of its own:
// constructing, copying and destroying it never touch the reference count.
// Whoever must keep the object alive takes a reference, usually through
// CObjectHolder.
class CObject {
public:
    CObject() = default;
    CObject(Tcl_Obj* object) : object_(object) {}
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
    virtual ~CObject();

    virtual Tcl_Obj* Get() const;
    // A new copy with reference count 0.
    virtual CObject Duplicate() const;

    // These repoint the handle at a new object (count 0); the object it
    // referred to before is left alone.
    virtual void NewObject();
    virtual void NewList();
    virtual void NewString(const std::string& text);

    virtual void IncrRefCount();
    // Frees the object when its count falls to 0; the handle must not be
    // used on it afterwards.
    virtual void DecrRefCount();
    virtual bool IsShared() const;

    // The changing operations need an object that is not shared.
    virtual void InvalidateStringRep();
    virtual void SetString(const std::string& text);
    // The whole text, NUL bytes included.
    virtual std::string GetString() const;
    virtual void AppendString(const std::string& text);
    virtual void SetLength(int length);

    virtual void AppendElementToList(const std::string& text);
    virtual void AppendElementToList(const CObject& element);
    virtual void AppendListToList(const CObject& list);
    virtual int GetListLength() const;
    // Handles on the elements; valid while the list lives unchanged.
    virtual std::vector<CObject> GetElements() const;
    virtual CObject GetElement(unsigned int index) const;

    virtual void NewByteArray(const unsigned char* bytes, int length);
    virtual void NewByteArray(const std::string& bytes);
    virtual void SetByteArray(const unsigned char* bytes, int length);
    virtual void SetByteArray(const std::string& bytes);
    virtual unsigned char* GetByteArray(int& length) const;
    virtual unsigned char* GetByteArray(unsigned int& length) const;
    virtual std::string GetByteArrayAsString() const;
    virtual unsigned char* SetByteArrayLength(int length);
    virtual unsigned char* SetByteArrayLength(unsigned int length);

private:
    void RequireObject(int line) const;
    void SetNew(Tcl_Obj* created, int line);

    Tcl_Obj* object_ = nullptr;
};

// One reference on an object for the length of a scope.
class CObjectHolder {
public:
    explicit CObjectHolder(CObject& object);
    ~CObjectHolder();
    CObjectHolder(const CObjectHolder&) = delete;
    CObjectHolder& operator=(const CObjectHolder&) = delete;

private:
    CObject* object_;
    bool held_ = false;
};

// Tcl lengths are int: a longer text cannot be handed over whole.
int TclLength(const std::string& text);

// The string form of a Tcl list of these elements: evaluated as a script,
// it is one command whose words are the elements exactly, whatever
// characters they hold. Any thread.
std::string ListString(const std::vector<std::string>& elements);

}  // namespace UTcl
