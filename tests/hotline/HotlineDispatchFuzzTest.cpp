// A seeded mutation loop over a logged-in peer's dispatcher: a guest sends
// transactions of every type with random and lying fields, cut, doubled
// and with sizes that lie, over connection after connection. Whatever it
// sends, its connection either answers or ends, never hangs, the process
// keeps its memory, and the other users stay logged in, are told nothing
// a guest may not do to them, and go on chatting.
// QUOR_DISPATCH_FUZZ_BYTES sets a longer run by hand (millions of bytes).

#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <random>
#include <set>

#include "tests/hotline/PeerFixture.h"

namespace {

using namespace quortest::hotlinepeer;

std::size_t BytesToSend() {
    const char* set = std::getenv("QUOR_DISPATCH_FUZZ_BYTES");
    return set != nullptr ? static_cast<std::size_t>(std::atoll(set)) : 1000000;
}

std::size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters);
    return counters.PrivateUsage;
}

// Every type the server knows, a few it does not, and the fields they read.
const std::vector<std::uint16_t> kTypes = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
                                           114, 115, 116, 117, 118, 119, 120, 121, 122, 200, 201, 202, 203,
                                           204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 300, 301, 302,
                                           303, 304, 350, 351, 352, 353, 354, 355, 370, 371, 500, 0, 65535};
const std::vector<std::uint16_t> kFieldIds = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 112,
                                              113, 114, 115, 116, 152, 153, 160, 161, 201, 202, 203, 204,
                                              205, 206, 207, 208, 210, 211, 212, 213, 214, 300, 0, 65535};

class Mutator {
public:
    static constexpr int kTransactions = 100;

    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    // One transaction, valid in its framing, with values of every width.
    std::string Valid() {
        Fields fields;
        for (int n = Below(5); n > 0; --n) {
            const std::uint16_t id = Pick(kFieldIds);
            fields.push_back({id, (id == 202 || id == 212) && Below(8) != 0 ? Path() : Value()});
        }
        return Transaction(Pick(kTypes), static_cast<std::uint32_t>(random_()), fields);
    }

    // Many transactions, and sometimes one of them lies about its sizes,
    // its count or a field's length (which ends the connection, so it is
    // rare), or the stream is cut, grown or doubled.
    std::string Stream() {
        std::string bytes;
        const int liar = Below(3) == 0 ? Below(kTransactions) : -1;
        for (int n = 0; n < kTransactions; ++n) {
            const std::size_t start = bytes.size();
            bytes += Valid();
            if (n == liar) Lie(bytes, start);
        }
        switch (Below(6)) {
            case 0: bytes.resize(Below(static_cast<int>(bytes.size()) + 1)); break;
            case 1: bytes += bytes; break;
            case 2: bytes[Below(static_cast<int>(bytes.size()))] = static_cast<char>(random_()); break;
            default: break;
        }
        return bytes;
    }

private:
    int Below(int limit) { return static_cast<int>(random_() % static_cast<std::uint32_t>(limit)); }
    template <class T>
    T Pick(const std::vector<T>& list) { return list[Below(static_cast<int>(list.size()))]; }

    // Mostly what the fields hold (numbers of 2 and 4 bytes, IDs, texts,
    // slash commands), sometimes widths that no field has.
    std::string Value() {
        switch (Below(6)) {
            case 0: return Word16(static_cast<std::uint16_t>(random_()));
            case 1: return Word32(static_cast<std::uint32_t>(random_()));
            case 2: return Word16(static_cast<std::uint16_t>(Below(8)));
            case 3: return Below(2) ? "/" + Text(Below(12)) : Text(Below(40));
            default: {
                static const int kWidths[] = {0, 1, 3, 5, 8, 255, 300};
                return Text(kWidths[Below(7)]);
            }
        }
    }

    // A folder path as the dispatcher reads it for every request: a count,
    // then each name after two reserved bytes and its length.
    std::string Path() {
        const int names = Below(4);
        std::string path = Word16(static_cast<std::uint16_t>(names));
        for (int n = 0; n < names; ++n) {
            const std::string name = Below(3) ? std::string(1, static_cast<char>('a' + Below(3))) : Text(Below(9));
            path += Word16(0) + static_cast<char>(name.size()) + name;
        }
        return path;
    }

    std::string Text(int length) {
        std::string text(static_cast<std::size_t>(length), '\0');
        for (char& c : text) c = static_cast<char>(random_());
        return text;
    }

    void Put(std::string& bytes, std::size_t at, const std::string& word) {
        if (at + word.size() <= bytes.size()) bytes.replace(at, word.size(), word);
    }

    // The transaction at start lies about its sizes or its field count.
    void Lie(std::string& bytes, std::size_t start) {
        switch (Below(4)) {
            case 0: {  // both sizes, agreeing, far off the data
                const std::string size = Word32(Below(2) ? random_() % 200 : 0x00FFFFF0 + random_() % 0x20);
                Put(bytes, start + 12, size + size);
                break;
            }
            case 1: Put(bytes, start + 16, Word32(random_() % 200)); break;  // sizes that disagree
            case 2: Put(bytes, start + 20, Word16(Below(2) ? 0xFFFF : Below(20))); break;  // the count
            case 3: Put(bytes, start + 24, Word16(Below(2) ? 0xFFFF : Below(400))); break;  // a field's size
        }
    }

    std::mt19937 random_;
};

class HotlineDispatchFuzzTest : public HotlineDispatchTest {
protected:
    // Reads Alice's transactions until the check line from Bob; true when
    // nothing before it was a thing a guest may not do to her.
    static bool OnlyAllowedUntil(Client& client, const std::string& line, std::string& seen) {
        static const std::set<std::uint32_t> kAllowed = {106, 301, 302};
        for (;;) {
            Received task = ReadTransaction(client);
            if (!task.complete) {
                seen += " (connection ended)";
                return false;
            }
            if (task.type == 106 && task.fields[101] == line) return true;
            if (kAllowed.count(task.type) == 0) {
                seen += " " + std::to_string(task.type);
                return false;
            }
        }
    }
};

TEST_F(HotlineDispatchFuzzTest, NoInputOfAGuestHangsItsConnectionOrReachesOtherUsers) {
    User alice = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Alice");
    User bob = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Bob");
    const std::size_t memoryBefore = PrivateBytes();
    Mutator mutator(20261216);
    std::size_t sent = 0;
    for (int round = 0; sent < BytesToSend(); ++round) {
        SCOPED_TRACE(round);
        User guest = LogIn(fixture::kGuest, "", "Fuzz");
        const std::string stream = mutator.Stream();
        guest.client.Send(stream);
        sent += stream.size();
        // The end of input ends the connection, whatever the stream left
        // waiting; every byte before the close is whole transactions.
        clients_.back()->Shutdown();
        for (int n = 0;; ++n) {
            ASSERT_LT(n, 100000) << "endless replies";
            const Received task = ReadTransaction(guest.client);
            if (!task.complete) break;
            ASSERT_EQ(task.flags == 1, task.type == 0) << "a reply of another type";
        }
        ASSERT_TRUE(guest.client.SeesClose()) << "the connection did not end";
        ASSERT_TRUE(WaitUntil([] { return UUserlist::GetUsers().size() == 2; })) << "the guest stayed";

        const std::string check = "check " + std::to_string(round);
        bob.client.Send(Transaction(105, 1, {{101, check}}));
        std::string seen;
        ASSERT_TRUE(OnlyAllowedUntil(alice.client, "\r<Bob> " + check, seen)) << "Alice got" << seen;
        ASSERT_TRUE(OnlyAllowedUntil(bob.client, "\r<Bob> " + check, seen)) << "Bob got" << seen;
        clients_.pop_back();
    }
    EXPECT_EQ(UUserlist::GetUser(alice.slot).GetAttribute("name"), "Alice");
    // Buffers of lying sizes are let go with their connections.
    EXPECT_LT(PrivateBytes(), memoryBefore + (64u << 20));
}

// Every split of a valid stream into two writes gets the same replies as
// the stream in one write.
TEST_F(HotlineDispatchFuzzTest, EverySplitOfAValidStreamIsAnsweredAlike) {
    User guest = LogIn(fixture::kGuest, "", "Splitter");
    const std::string stream = Transaction(500, 1, {}) + Transaction(108, 2, {{103, Word16(9999)}, {101, "hi"}}) +
                               Transaction(999, 3, {{101, "x"}, {102, "y"}}) +
                               Transaction(355, 4, {{101, "all"}}) + Transaction(500, 5, {});
    auto answers = [&guest] {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (int n = 0; n < 5; ++n) {
            const Received task = NextOfType(guest.client, 0);
            got.emplace_back(task.id, task.error);
        }
        return got;
    };
    guest.client.Send(stream);
    const auto whole = answers();
    ASSERT_EQ(whole.size(), 5u);
    ASSERT_EQ(whole.back().first, 5u);
    for (std::size_t at = 1; at < stream.size(); ++at) {
        SCOPED_TRACE(at);
        guest.client.Send(stream.substr(0, at));
        guest.client.Send(stream.substr(at));
        ASSERT_EQ(answers(), whole);
    }
}

}  // namespace
