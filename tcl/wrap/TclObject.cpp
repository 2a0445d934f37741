/*
 * Wraps calls of the Tcl C library on one Tcl_Obj pointer and turns missing objects and TCL_ERROR
 * results into C++ exceptions. Methods that make an object store it through SetNew with a
 * reference count of 0, and many others begin with RequireObject; both take the caller's __LINE__,
 * so that the error carries the place of the calling method. The handle counts nothing on its own,
 * so code that works on a fresh object puts a CObjectHolder around it first, as ListString does,
 * and the holder's end gives the reference back.
 */
#include "tcl/wrap/TclObject.h"

#include <climits>
#include <stdexcept>

#include "kernel/log/Check.h"

namespace UTcl {

namespace {

// Checks here are named after the class.
const char* const kPlace = "CTclObject";

[[noreturn]] void Fail(int line, const std::string& message) {
    // The plain throw after this keeps the [[noreturn]] promise visible to the compiler, whatever
    // it knows of Raise.
    Raise<std::runtime_error>(CheckWhere(kPlace, line), message);
    throw std::runtime_error(message);  // not reached
}

}  // namespace

int TclLength(const std::string& text) {
    // INT_MAX itself still fits. One byte more is refused, since Tcl takes a negative length to
    // mean "up to the first NUL".
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        Raise<std::length_error>(QUOR_WHERE_AS(kPlace), "Text too long for Tcl");
    return static_cast<int>(text.size());
}

std::string ListString(const std::vector<std::string>& elements) {
    CObject list;
    list.NewList();
    // Comes after NewList, because the holder counts up the object the handle has at that moment.
    // It frees the list on return and also when an append throws.
    CObjectHolder hold(list);
    for (const std::string& element : elements) list.AppendElementToList(element);
    // Tcl builds the text here and quotes where needed: the elements "a b" and "c" give "{a b} c".
    return list.GetString();
}

CObject::~CObject() = default;

// A missing object raises std::logic_error, while a failed Tcl call goes through Fail and raises
// std::runtime_error.
void CObject::RequireObject(int line) const {
    if (!object_) Raise<std::logic_error>(CheckWhere(kPlace, line), kNilValueNotExpected);
}

void CObject::SetNew(Tcl_Obj* created, int line) {
    // Checked before the assignment, so a failed creation leaves the handle on its former object.
    if (!created) Fail(line, kNilValueNotExpected);
    object_ = created;
}

Tcl_Obj* CObject::Get() const { return object_; }

CObject CObject::Duplicate() const { return CObject(Tcl_DuplicateObj(object_)); }

void CObject::NewObject() { SetNew(Tcl_NewObj(), __LINE__); }

void CObject::NewString(const std::string& text) {
    SetNew(Tcl_NewStringObj(text.data(), TclLength(text)), __LINE__);
}

void CObject::NewList() { SetNew(Tcl_NewListObj(0, nullptr), __LINE__); }

void CObject::IncrRefCount() {
    RequireObject(__LINE__);
    Tcl_IncrRefCount(object_);
}

void CObject::DecrRefCount() {
    RequireObject(__LINE__);
    Tcl_DecrRefCount(object_);
}

bool CObject::IsShared() const {
    RequireObject(__LINE__);
    return Tcl_IsShared(object_);
}

void CObject::InvalidateStringRep() {
    RequireObject(__LINE__);
    Tcl_InvalidateStringRep(object_);
}

void CObject::SetString(const std::string& text) {
    RequireObject(__LINE__);
    Tcl_SetStringObj(object_, text.data(), TclLength(text));
}

std::string CObject::GetString() const {
    RequireObject(__LINE__);
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(object_, &length);
    // The bytes belong to the object, so they are copied before a later change can move them.
    return std::string(bytes, static_cast<std::size_t>(length));
}

void CObject::AppendString(const std::string& text) {
    RequireObject(__LINE__);
    Tcl_AppendToObj(object_, text.data(), TclLength(text));
}

void CObject::SetLength(int length) { Tcl_SetObjLength(object_, length); }

void CObject::AppendElementToList(const std::string& text) {
    RequireObject(__LINE__);
    CObject element;
    element.NewString(text);
    // The element starts at count 0: the holder makes it 1, the append 2, and the holder's end
    // leaves the list's 1. If the append throws, the same release frees the element.
    CObjectHolder hold(element);
    AppendElementToList(element);
}

void CObject::AppendElementToList(const CObject& element) {
    RequireObject(__LINE__);
    // Fails when the object's text can't be read as a list, such as "{a". With no interpreter
    // passed, Tcl leaves no message, so the return code is all there is.
    if (Tcl_ListObjAppendElement(nullptr, object_, element.Get()) == TCL_ERROR)
        Fail(__LINE__, "Can't append element in UTcl::CObject::AppendElementToList()");
}

void CObject::AppendListToList(const CObject& list) {
    RequireObject(__LINE__);
    // Adds the elements one by one: "a b" and "c d" give a list of 4, where AppendElementToList
    // would give 3.
    if (Tcl_ListObjAppendList(nullptr, object_, list.Get()) == TCL_ERROR)
        Fail(__LINE__, "Can't append list in UTcl::CObject::AppendListToList()");
}

int CObject::GetListLength() const {
    RequireObject(__LINE__);
    int length = 0;
    if (Tcl_ListObjLength(nullptr, object_, &length) == TCL_ERROR)
        Fail(__LINE__, "Can't get list length");
    return length;
}

std::vector<CObject> CObject::GetElements() const {
    int count = 0;
    Tcl_Obj** elements = nullptr;
    if (!object_ || Tcl_ListObjGetElements(nullptr, object_, &count, &elements) == TCL_ERROR)
        Fail(__LINE__, "Couldn't get elements of Tcl object");
    return std::vector<CObject>(elements, elements + count);
}

CObject CObject::GetElement(unsigned int index) const {
    const std::vector<CObject> elements = GetElements();
    if (index >= elements.size())
        Raise<std::range_error>(QUOR_WHERE_AS(kPlace),
                                "GetElement() failed because no such item exists");
    return elements[index];
}

void CObject::NewByteArray(const unsigned char* bytes, int length) {
    SetNew(Tcl_NewByteArrayObj(bytes, length), __LINE__);
}

void CObject::NewByteArray(const std::string& bytes) {
    NewByteArray(reinterpret_cast<const unsigned char*>(bytes.data()), TclLength(bytes));
}

void CObject::SetByteArray(const unsigned char* bytes, int length) {
    Tcl_SetByteArrayObj(object_, bytes, length);
}

void CObject::SetByteArray(const std::string& bytes) {
    SetByteArray(reinterpret_cast<const unsigned char*>(bytes.data()), TclLength(bytes));
}

unsigned char* CObject::GetByteArray(int& length) const {
    return Tcl_GetByteArrayFromObj(object_, &length);
}

unsigned char* CObject::GetByteArray(unsigned int& length) const {
    int count = 0;
    unsigned char* bytes = Tcl_GetByteArrayFromObj(object_, &count);
    length = static_cast<unsigned int>(count);
    return bytes;
}

std::string CObject::GetByteArrayAsString() const {
    unsigned int length = 0;
    const unsigned char* bytes = GetByteArray(length);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

unsigned char* CObject::SetByteArrayLength(int length) {
    return Tcl_SetByteArrayLength(object_, length);
}

unsigned char* CObject::SetByteArrayLength(unsigned int length) {
    // The cast selects the int overload; without it the method would call itself.
    return SetByteArrayLength(static_cast<int>(length));
}

// Keeps the address of the handle, not of the Tcl object. The handle must outlive the holder and
// must not be repointed meanwhile, or the release would hit another object.
CObjectHolder::CObjectHolder(CObject& object) : object_(&object) {
    object_->IncrRefCount();
    held_ = true;
}

CObjectHolder::~CObjectHolder() {
    if (!held_) return;
    held_ = false;
    try {
        object_->DecrRefCount();
    } catch (...) {
        // The handle was checked when the reference was taken.
    }
}

}  // namespace UTcl
