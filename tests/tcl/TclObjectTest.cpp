/*
 * Checks the handle for Tcl objects and the holder that keeps a reference for the length of a
 * scope. A handle is a plain pointer that never counts, so the tests look at the reference count
 * directly and pair each increment with a decrement. New objects start at zero and are given an
 * owner before use, either by Kept, which TearDown balances, or by a holder. The rest covers text,
 * byte arrays and lists, and the exact errors for bad lists, bad indexes and empty handles.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/tcl/TclTestSupport.h"
#include "tcl/wrap/TclObject.h"
#include "tests/support/LogRecorder.h"

namespace {

using UTcl::CObject;
using UTcl::CObjectHolder;

class TclObjectTest : public ::testing::Test {
protected:
    // Starts the shared interpreter, and with it the Tcl library, before the first object is made.
    static void SetUpTestSuite() { quortest::SharedInterp(); }

    // A new object with one reference, freed by the test's end.
    CObject Kept(const std::string& text) {
        CObject object;
        object.NewString(text);
        object.IncrRefCount();
        // Stores another handle to the same object, which adds no reference. TearDown gives back
        // the one taken above, so a test must leave that one in place.
        kept_.push_back(object);
        return object;
    }
    void TearDown() override {
        for (CObject& object : kept_) object.DecrRefCount();
    }

private:
    std::vector<CObject> kept_;
};

TEST_F(TclObjectTest, HandlesNeverTouchTheReferenceCount) {
    CObject object = Kept("value");
    {
        CObject copy(object);
        CObject assigned;
        assigned = copy;
        CObject fromPointer(object.Get());
        EXPECT_EQ(fromPointer.Get(), object.Get());
    }
    EXPECT_EQ(object.Get()->refCount, 1);
    EXPECT_FALSE(object.IsShared());
    // A second reference is what makes an object shared. It is given back at once, or TearDown
    // would leave the object alive.
    object.IncrRefCount();
    EXPECT_TRUE(object.IsShared());
    object.DecrRefCount();
}

TEST_F(TclObjectTest, HolderGivesItsReferenceBackExactlyOnce) {
    CObject object = Kept("value");
    {
        CObjectHolder hold(object);
        EXPECT_EQ(object.Get()->refCount, 2);
    }
    EXPECT_EQ(object.Get()->refCount, 1);
}

TEST_F(TclObjectTest, ListMadeTheResultOutlivesItsHolder) {
    UTcl::CInterp& interp = quortest::SharedInterp();
    CObject list;
    list.NewList();
    {
        CObjectHolder hold(list);
        list.AppendElementToList("a b");
        list.AppendElementToList(std::string());
        // The interpreter takes a reference of its own, so the count falls from 2 to 1 when the
        // holder goes, and the list lives on as the result.
        interp.SetObjResult(list);
    }
    EXPECT_EQ(interp.GetObjResult().Get(), list.Get());
    EXPECT_EQ(list.Get()->refCount, 1);
    EXPECT_EQ(interp.GetStringResult(), "{a b} {}");
    // Takes the list out of the shared interpreter. That drops its last reference, so the handle
    // must not be used afterwards.
    interp.SetResult(std::string());
}

TEST_F(TclObjectTest, TextKeepsEveryByte) {
    // The length is given because of the zero byte inside. 0xff can't occur in UTF-8, and it too
    // has to come back unchanged.
    const std::string text("a\0b\xff", 4);
    CObject object = Kept(text);
    EXPECT_EQ(object.GetString(), text);
    object.AppendString(std::string("\0z", 2));
    EXPECT_EQ(object.GetString(), text + std::string("\0z", 2));
    object.SetLength(2);
    EXPECT_EQ(object.GetString(), std::string("a\0", 2));
    object.SetString("new");
    EXPECT_EQ(object.GetString(), "new");

    CObject duplicate = object.Duplicate();
    EXPECT_NE(duplicate.Get(), object.Get());
    EXPECT_EQ(duplicate.Get()->refCount, 0);
    // The duplicate starts without a reference, so nothing would free it if the holder didn't take
    // one.
    CObjectHolder hold(duplicate);
    EXPECT_EQ(duplicate.GetString(), "new");
}

TEST_F(TclObjectTest, ByteArraysKeepEveryByte) {
    const std::string bytes("\0\x01\x80\xff", 4);
    CObject object;
    object.NewByteArray(bytes);
    CObjectHolder hold(object);
    EXPECT_EQ(object.GetByteArrayAsString(), bytes);
    int length = 0;
    unsigned char* data = object.GetByteArray(length);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(data[3], 0xff);

    object.SetByteArray(std::string("xyz"));
    EXPECT_EQ(object.GetByteArrayAsString(), "xyz");
    // Growing keeps "xyz" and returns the writable bytes. The two new ones are filled before the
    // array is read.
    unsigned char* resized = object.SetByteArrayLength(5u);
    resized[3] = 'v';
    resized[4] = 'w';
    EXPECT_EQ(object.GetByteArrayAsString(), "xyzvw");
}

TEST_F(TclObjectTest, ListElements) {
    CObject list = Kept("alpha {b c} {}");
    EXPECT_EQ(list.GetListLength(), 3);
    const std::vector<CObject> elements = list.GetElements();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[1].GetString(), "b c");
    EXPECT_EQ(list.GetElement(0).GetString(), "alpha");
    EXPECT_EQ(list.GetElement(2).GetString(), "");

    CObject more = Kept("x y");
    // Adds the elements of the second list one by one, not the list as a single element: 3 + 2 =
    // 5, with "y" at index 4.
    list.AppendListToList(more);
    EXPECT_EQ(list.GetListLength(), 5);
    EXPECT_EQ(list.GetElement(4).GetString(), "y");

    CObject empty;
    empty.NewList();
    CObjectHolder hold(empty);
    EXPECT_TRUE(empty.GetElements().empty());
}

TEST_F(TclObjectTest, ElementPastTheEndIsARangeError) {
    CObject one = Kept("only");
    EXPECT_EQ(one.GetElement(0).GetString(), "only");
    // 1 is just past the end of a one-element list. 0xFFFFFFFF would be -1 as a signed index, and
    // must give the same error.
    for (unsigned int index : {1u, 0xFFFFFFFFu}) {
        try {
            one.GetElement(index);
            ADD_FAILURE() << index;
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), "GetElement() failed because no such item exists");
        }
    }
}

TEST_F(TclObjectTest, TextThatIsNoListFailsAndStaysUnchanged) {
    // The open brace is never closed, so the text can't be read as a list.
    CObject broken = Kept("{a");
    CObject element = Kept("e");
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { broken.GetElements(); }, "Couldn't get elements of Tcl object"},
        {[&] { broken.GetListLength(); }, "Can't get list length"},
        {[&] { broken.AppendElementToList(element); },
         "Can't append element in UTcl::CObject::AppendElementToList()"},
        {[&] { broken.AppendElementToList("text"); },
         "Can't append element in UTcl::CObject::AppendElementToList()"},
        {[&] { broken.AppendListToList(element); },
         "Can't append list in UTcl::CObject::AppendListToList()"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(broken.GetString(), "{a");
    }
    // A failed append keeps no reference to the element it was given.
    EXPECT_EQ(element.Get()->refCount, 1);
}

TEST_F(TclObjectTest, EmptyHandleIsRefusedAfterLogging) {
    quortest::LogRecorder& recorder = quortest::RecordAllLogs();
    CObject empty;
    EXPECT_EQ(empty.Get(), nullptr);
    const std::function<void()> calls[] = {
        [&] { empty.IncrRefCount(); },   [&] { empty.DecrRefCount(); },
        [&] { empty.IsShared(); },       [&] { empty.GetString(); },
        [&] { empty.SetString("x"); },   [&] { empty.AppendString("x"); },
        [&] { empty.GetListLength(); },  [&] { empty.AppendElementToList("x"); },
        [&] { empty.InvalidateStringRep(); },
    };
    for (const auto& call : calls) {
        // Empties the recorder before each call, so that exactly one record can be expected from
        // it.
        recorder.Clear();
        try {
            call();
            ADD_FAILURE() << "accepted an empty handle";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Nil value not expected");
        }
        const auto logged = recorder.WithMessage("Nil value not expected");
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].facility, ULog::kFacilityUser);
        EXPECT_EQ(logged[0].level, ULog::kLevelDebug);
        // rfind with position 0 tests that the source starts with this prefix; what follows it is
        // left open.
        EXPECT_EQ(logged[0].source.rfind("CTclObject:", 0), 0u) << logged[0].source;
    }
    ULog::ClearRules();
}

}  // namespace
