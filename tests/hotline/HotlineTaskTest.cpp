/*
 * Checks one transaction in both directions: parsing received bytes into fields, and writing a
 * task built from header values and added fields. Parsing takes two steps, since the constructor
 * is given the bytes and SetupObjects then reads the field list, while a factory task is filled
 * with AddObject and written by Serialize or SendTo. Several tests join the two directions by
 * writing, parsing and comparing. Expected bytes are spelled out in hexadecimal or put together by
 * the shared helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineTask.h"
#include "hotline/ProtocolErrors.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/kernel/net/FakeSocket.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace UHotline;
using hltest::Bytes;
using hltest::Field;
using hltest::Hex;
using hltest::Transaction;
using quortest::TextOf;

std::string Serialized(const CHotlineTask& task) {
    std::string out;
    task.Serialize(out);
    return out;
}

// The received task over bytes, with its fields parsed.
CHotlineTask Received(const std::string& bytes) {
    // The task's data pointer and its fields refer into the caller's string, so that string must
    // outlive the returned task. Passing a temporary is fine only while the full expression lasts.
    CHotlineTask task(bytes.data());
    task.SetupObjects();
    return task;
}

TEST(HotlineTask, ReadsTheHeaderInNetworkOrder) {
    // Flags 00 01, type 01 2C (256 + 44 = 300), ID 7, error 1, both sizes 2, then a field count of
    // zero.
    const std::string bytes = Bytes("00 01 01 2C 00 00 00 07 00 00 00 01 00 00 00 02 00 00 00 02 00 00");
    const CHotlineTask task = Received(bytes);
    EXPECT_EQ(task.GetFlags(), 1);
    EXPECT_EQ(task.GetType(), 300);
    EXPECT_EQ(task.GetId(), 7u);
    EXPECT_EQ(task.GetErrorCode(), 1u);
    EXPECT_EQ(task.GetTotalSize(), 2u);
    EXPECT_EQ(task.GetDataSize(), 2u);
    EXPECT_EQ(task.GetData(), bytes.data() + 20);
    EXPECT_TRUE(task.GetObjects().empty());
}

TEST(HotlineTask, DataPartsOfNoneOrOneByteHaveNoFields) {
    // The field count takes two bytes. A shorter data part is read as having no fields instead of
    // being refused.
    for (const std::string& data : {std::string(), Bytes("05")}) {
        const std::string bytes = Transaction(0, 105, 1, 0, data);
        const CHotlineTask task = Received(bytes);
        EXPECT_TRUE(task.GetObjects().empty());
        EXPECT_FALSE(task.HasObject(0));
    }
}

TEST(HotlineTask, FieldsPointIntoTheDataAndKeepTheirOrderPerId) {
    const std::string bytes =
        Transaction(0, 105, 1, 0, Bytes("00 03") + Field(102, "b") + Field(101, "first") + Field(101, "second"));
    const CHotlineTask task = Received(bytes);
    ASSERT_EQ(task.GetObjects().size(), 3u);
    EXPECT_EQ(task.GetObject(101).GetString(), "first");
    EXPECT_EQ(task.GetObject(102).GetString(), "b");
    // The value of the first field on the wire starts after the 20-byte header, the 2-byte count
    // and 4 bytes of ID and size.
    EXPECT_EQ(task.GetObject(102).Data(), bytes.data() + 26);
    std::vector<std::string> order;
    for (const auto& [id, field] : task.GetObjects()) order.push_back(field.GetString());
    // Iteration goes by ascending ID, not by arrival: 102 came first but is listed last. Fields
    // that share an ID keep their arrival order, and GetObject gives the first of them.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "b"}));
    EXPECT_EQ(TextOf<std::runtime_error>([&] { task.GetObject(103); }), "No such object ID: 103");
}

TEST(HotlineTask, BytesAfterTheCountedFieldsAreNotRead) {
    const std::string bytes = Transaction(0, 105, 1, 0, Bytes("00 01") + Field(101, "a") + Bytes("99"));
    EXPECT_EQ(Received(bytes).GetObjects().size(), 1u);
}

TEST(HotlineTask, AFieldListShortOfItsCountIsAProtocolError) {
    // Two ways to run short, each with its own exception: here the third counted field has no
    // bytes at all, while the overrun below has a field header announcing 9 bytes with only one
    // present.
    const std::string bytes = Transaction(0, 105, 1, 0, Bytes("00 03") + Field(101, "a") + Field(102, "b"));
    EXPECT_EQ(TextOf<object_too_short>([&] { Received(bytes); }), "Protocol inconsistency: Object is too short");
    const std::string overrun = Transaction(0, 105, 1, 0, Bytes("00 01 00 65 00 09 61"));
    EXPECT_THROW(Received(overrun), object_too_short_for_data);
}

TEST(HotlineTask, FactoryTasksCannotBeParsed) {
    // Built from header values instead of received bytes, so there is no field list to parse. The
    // error is a logic_error, as the mistake is the caller's and not the client's.
    CHotlineTask task(0, 105, 1, 0);
    EXPECT_EQ(TextOf<std::logic_error>([&] { task.SetupObjects(); }),
              "Can't use SetupObjects() on a factory Hotline task");
}

TEST(HotlineTask, ANestedFieldListParsesLikeADataPart) {
    const std::string list = Bytes("00 02") + Field(102, "x") + Field(105, "y");
    // This constructor takes a bare field list and its length. With no header to read, the type
    // stays 0.
    CHotlineTask nested(list.data(), std::uint32_t(list.size()));
    nested.SetupObjects();
    EXPECT_EQ(nested.GetObject(105).GetString(), "y");
    EXPECT_EQ(nested.GetType(), 0);
}

TEST(HotlineTask, SerializesFactoryTasks) {
    struct Case {
        const char* name;
        CHotlineTask task;
        std::string bytes;
    };
    CHotlineTask none(0, 107, 3, 0);
    CHotlineTask sorted(0, 107, 3, 0);
    // Added as 102, 101, 300, 300 but expected on the wire as 101, 102, 300, 300, with the two
    // values of 300 still in the order they were added.
    sorted.AddObject(102, CHotlineString("n"));
    sorted.AddObject(101, CHotlineString(""));
    sorted.AddObject(300, CHotlineNumber(std::uint16_t{1}));
    sorted.AddObject(300, CHotlineNumber(std::uint16_t{2}));
    const std::vector<Case> cases = {
        {"no fields", none, Bytes("00 00 00 6B 00 00 00 03 00 00 00 00 00 00 00 02 00 00 00 02 00 00")},
        {"fields by ID, repeats in order", sorted,
         Transaction(0, 107, 3, 0,
                     Bytes("00 04") + Field(101, "") + Field(102, "n") + Field(300, Bytes("00 01")) +
                         Field(300, Bytes("00 02")))},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(Serialized(c.task)), Hex(c.bytes)) << c.name;
    std::string two = "x";
    // An empty transaction is 22 bytes, the header plus a zero count. The leading x must survive
    // both calls.
    none.Serialize(two);
    none.Serialize(two);
    EXPECT_EQ(two.size(), 1u + 22 + 22) << "Serialize appends";
}

TEST(HotlineTask, RepliesAnswerTheRequestsId) {
    const std::string request = Transaction(0, 107, 7, 0, Bytes("00 00"));
    const CHotlineTask task = Received(request);
    // A reply has flags 1 and type 0 and repeats the request's ID, 7. The error reply differs in
    // its error code of 1 and its one text field.
    EXPECT_EQ(Hex(Serialized(task.MakeReply())), Hex(Transaction(1, 0, 7, 0, Bytes("00 00"))));
    EXPECT_EQ(Hex(Serialized(task.MakeErrorReply("Login Failed"))),
              Hex(Transaction(1, 0, 7, 1, Bytes("00 01") + Field(kFieldErrorText, "Login Failed"))));
}

// A value longer than a field's 16-bit size can say was once left out of
// the transaction without a word; it is cut to the longest ever written.
TEST(HotlineTask, ValuesTooLongForTheSizeWordAreCutNotDropped) {
    // The longest value written is 65534 bytes, so even 65535, which a 16-bit size could hold,
    // loses one byte. A size of 65536 merely truncated to 16 bits would read as 0.
    for (std::size_t length : {std::size_t{65534}, std::size_t{65535}, std::size_t{65536}, std::size_t{200000}}) {
        CHotlineTask task(0, 106, 1, 0);
        task.AddObject(101, CHotlineString(std::string(length, 'v')));
        task.AddObject(102, CHotlineString("after"));
        const std::string bytes = Serialized(task);
        const CHotlineTask back = Received(bytes);
        ASSERT_EQ(back.GetObjects().size(), 2u) << length;
        EXPECT_EQ(back.GetObject(101).GetString(), std::string(std::min<std::size_t>(length, 65534), 'v'));
        // The next field still parses, which shows that the size written agrees with the bytes
        // actually kept.
        EXPECT_EQ(back.GetObject(102).GetString(), "after");
    }
}

// Parsed bytes written again are the same bytes, for transactions whose
// fields already stand in ID order.
TEST(HotlineTask, CanonicalTransactionsRoundTrip) {
    const std::vector<std::string> cases = {
        Transaction(0, 107, 1, 0, Bytes("00 00")),
        Transaction(1, 0, 9, 1, Bytes("00 01") + Field(100, "Login Failed")),
        Transaction(0, 200, 0xFFFFFFFF, 0,
                    Bytes("00 03") + Field(101, "") + Field(101, "two") + Field(300, std::string(1000, '\0'))),
    };
    for (const std::string& bytes : cases) {
        const CHotlineTask task = Received(bytes);
        CHotlineTask copy(task.GetFlags(), task.GetType(), task.GetId(), task.GetErrorCode());
        // Each value is copied as raw bytes, whatever it means, so zero bytes and empty values
        // have to survive as well.
        for (const auto& [id, field] : task.GetObjects()) copy.AddObject(id, CHotlineString(field.GetString()));
        EXPECT_EQ(Hex(Serialized(copy)), Hex(bytes));
    }
}

TEST(HotlineTask, SendsTheWholeTransactionInOneWrite) {
    quortest::WrittenBytesSocket socket;
    CHotlineTask task(0, 104, 2, 0);
    task.AddObject(101, CHotlineString("hello"));
    EXPECT_TRUE(task.SendTo(socket));
    EXPECT_EQ(Hex(socket.written), Hex(Serialized(task)));
    // The first SendTo used up write one, so the write set to fail belongs to the second call, and
    // the failure must reach the caller as an exception.
    socket.failingWrite = 2;
    EXPECT_THROW(task.SendTo(socket), CTCPSocketInt::DisconnectedException);
}

}  // namespace
