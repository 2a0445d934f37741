/*
 * Builds the inputs that the mutator starts from, as seeds whose boundaries tell it where to cut
 * and whose length fields tell it what to overwrite. For Hotline, AddTransaction works out the
 * offsets from the transaction's layout; for the text ports, Lines makes each string a part and
 * marks no lengths. Those seeds are fixed bytes and need no server. TransferFeeder does need one:
 * it logs in and asks for transfers first, because a data-port input carries a reference that the
 * server gave out. Its plans link each request, reply and seed through the input's index.
 */
#pragma once

// What the tests' own clients send on each port, as seeds with their parts
// and length fields marked; for the data port, seeds made around the
// reference of a transfer that a logged-in user has just asked for.

#include <winsock2.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/clients/HotlineClient.h"
#include "tests/e2e/clients/HotlineTransferClient.h"
#include "tests/e2e/fuzz/Mutator.h"
#include "tests/support/NetTestSupport.h"

namespace quortest::fuzz {

namespace hl = quortest::hotlineclient;
namespace xfer = quortest::hotlinetransfer;

// The seeds log in with the fuzz account, the observers with watch, the chat and download probes
// with probe, and the shell probe with admin. A server under test needs matching accounts before
// the probes can pass.
inline const char* const kFuzzLogin = "fuzz";
inline const char* const kFuzzPassword = "fuzz-secret";
inline const char* const kWatchLogin = "watch";
inline const char* const kWatchPassword = "watch-secret";
inline const char* const kProbeLogin = "probe";
inline const char* const kProbePassword = "probe-secret";
inline const char* const kAdminLogin = "admin";
inline const char* const kAdminPassword = "admin-secret";

// Access bits 0-7 and 40-47 (download is 2, send-private 40).
inline std::string AccessBits(unsigned char first, unsigned char sixth) {
    std::string bitmap(8, '\0');
    bitmap[0] = static_cast<char>(first);
    bitmap[5] = static_cast<char>(sixth);
    return bitmap;
}

// A field list inside a field, as account records travel.
inline std::string FieldList(const hl::Fields& fields) {
    std::string bytes = hl::Word16(static_cast<std::uint16_t>(fields.size()));
    for (const auto& field : fields)
        bytes += hl::Word16(field.first) + hl::Word16(static_cast<std::uint16_t>(field.second.size())) + field.second;
    return bytes;
}

// The lengths inside a path field: its count and each name's length byte.
inline void AddPathLengths(const std::string& path, std::size_t at, std::vector<LengthField>& lengths) {
    if (path.size() < 2) return;
    lengths.push_back({at, 2});
    // Each name has two bytes and its length byte in front of it. With "folder" as the only name
    // and the path at 26, the count is at 26, the length byte at 30, and the next name would start
    // at 28 + 3 + 6 = 37, where the path ends. The unsigned cast keeps a length above 127 from
    // turning negative and moving the loop backwards.
    for (std::size_t name = at + 2; name + 3 <= at + path.size(); name += 3 + static_cast<unsigned char>(path[name - at + 2])) {
        lengths.push_back({name + 2, 1});
    }
}

// A transaction with its header's sizes, its field count and every field's
// size marked.
inline Seed& AddTransaction(Seed& seed, std::uint16_t type, std::uint32_t id, const hl::Fields& fields) {
    // These are offsets inside this one transaction; Seed::Add shifts them by the bytes the seed
    // already holds. The mutator overwrites whatever lies there, so they must follow the layout
    // that hl::Transaction writes.
    std::vector<LengthField> lengths = {{12, 4}, {16, 4}, {20, 2}};
    std::size_t at = 22;
    for (const auto& field : fields) {
        // A field is a 2-byte id, a 2-byte size and its data. With "hello all" as the first field,
        // the size is at 24 and the next field starts at 22 + 4 + 9 = 35.
        lengths.push_back({at + 2, 2});
        // Fields 202 and 212 carry paths, whose inner lengths are marked as well. These are field
        // ids, not the transaction types that use the same numbers.
        if (field.first == 202 || field.first == 212) AddPathLengths(field.second, at + 4, lengths);
        at += 4 + field.second.size();
    }
    return seed.Add(hl::Transaction(type, id, fields), lengths);
}

// Sends the name and field 104 along with the login, where the files seed sends them later in a
// transaction 121. HotlineSession logs in with this too, so a change here also changes the probes.
inline hl::Fields OneStepLogin(const std::string& login, const std::string& password) {
    hl::Fields fields = hl::LoginFields(login, password);
    fields.push_back({102, "Fuzzy"});
    fields.push_back({104, hl::Word16(128)});
    return fields;
}

inline std::vector<Seed> HotlineSeeds() {
    using xfer::PathField;
    // All five seeds exist before the references below are taken. Adding one with push_back could
    // move the others and leave those references dangling, so raise the count instead.
    std::vector<Seed> seeds(5);
    Seed& chat = seeds[0].Add(hl::kHello);
    AddTransaction(chat, 107, 1, OneStepLogin(kFuzzLogin, kFuzzPassword));
    AddTransaction(chat, 105, 2, {{101, "hello all"}});
    AddTransaction(chat, 105, 3, {{101, "/help"}, {109, hl::Word16(1)}});
    AddTransaction(chat, 300, 4, {});
    AddTransaction(chat, 303, 5, {{103, hl::Word16(1)}});
    AddTransaction(chat, 304, 6, {{102, "Renamed"}, {104, hl::Word16(9)}, {113, hl::Word16(3)}});
    AddTransaction(chat, 108, 7, {{103, hl::Word16(1)}, {101, "psst"}, {214, "quoted"}});
    AddTransaction(chat, 355, 8, {{101, "to all"}});
    AddTransaction(chat, 500, 9, {});

    // The steps build on each other: 205 names "new" under "made", 208 has made/new as its second
    // path, and 204 names "new" once more at the end. Keep that order when adding steps.
    Seed& files = seeds[1].Add(hl::kHello);
    AddTransaction(files, 107, 1, hl::LoginFields(kFuzzLogin, kFuzzPassword));
    AddTransaction(files, 121, 2, {{102, "Two Step"}, {104, hl::Word16(77)}, {113, hl::Word16(3)}});
    AddTransaction(files, 200, 3, {});
    AddTransaction(files, 200, 4, {{202, PathField({"folder"})}});
    AddTransaction(files, 206, 5, {{202, PathField({})}, {201, "seed.bin"}});
    AddTransaction(files, 202, 6, {{202, PathField({})}, {201, "seed.bin"}, {203, xfer::ResumeData({{xfer::kDataFork, 10}})}});
    AddTransaction(files, 203, 7, {{202, PathField({"made"})}, {201, "up.bin"}, {108, hl::Word32(100)}});
    AddTransaction(files, 205, 8, {{202, PathField({"made"})}, {201, "new"}});
    AddTransaction(files, 207, 9, {{202, PathField({"folder"})}, {201, "a.txt"}, {210, "comment"}});
    AddTransaction(files, 208, 10, {{202, PathField({"made"})}, {201, "m.txt"}, {212, PathField({"made", "new"})}});
    AddTransaction(files, 209, 11, {{202, PathField({"folder"})}, {201, "b.txt"}, {212, PathField({"made"})}});
    AddTransaction(files, 210, 12, {{202, PathField({})}, {201, "folder"}});
    AddTransaction(files, 213, 13, {{202, PathField({"made"})}, {201, "tree"}, {108, hl::Word32(9000)}});
    AddTransaction(files, 204, 14, {{202, PathField({"made"})}, {201, "new"}});

    // A seed is written before the server has answered anything, so ids such as the 1 in field 114
    // are fixed guesses, not values read from a reply.
    Seed& news = seeds[2].Add(hl::kHello);
    AddTransaction(news, 107, 1, OneStepLogin(kFuzzLogin, kFuzzPassword));
    AddTransaction(news, 101, 2, {});
    AddTransaction(news, 103, 3, {{101, "news of the day"}});
    AddTransaction(news, 370, 4, {{202, PathField({})}});
    AddTransaction(news, 371, 5, {{202, PathField({"General"})}});
    AddTransaction(news, 400, 6, {{202, PathField({"General"})}, {326, hl::Word32(1)}, {327, "text/plain"}});
    AddTransaction(news, 410, 7, {{202, PathField({"General"})}, {326, hl::Word32(0)}, {328, "Title"}, {334, hl::Word32(0)}, {327, "text/plain"}, {333, "Body"}});
    AddTransaction(news, 112, 8, {{103, hl::Word16(1)}});
    AddTransaction(news, 115, 9, {{114, hl::Word32(1)}});
    AddTransaction(news, 120, 10, {{114, hl::Word32(1)}, {115, "topic"}});
    AddTransaction(news, 113, 11, {{114, hl::Word32(1)}, {103, hl::Word16(2)}});
    AddTransaction(news, 114, 12, {{114, hl::Word32(1)}});
    AddTransaction(news, 116, 13, {{114, hl::Word32(1)}});
    AddTransaction(news, 109, 14, {});
    AddTransaction(news, 122, 15, {});

    Seed& accounts = seeds[3].Add(hl::kHello);
    AddTransaction(accounts, 107, 1, OneStepLogin(kFuzzLogin, kFuzzPassword));
    AddTransaction(accounts, 348, 2, {});
    AddTransaction(accounts, 352, 3, {{105, kFuzzLogin}});
    // The steps from here to 351 name the same account, so their order counts. This one gives it
    // access bits 2 and 40; 353 then sends bit 2 alone.
    AddTransaction(accounts, 350, 4, {{105, hl::Xor("newbie")}, {106, hl::Xor("pw")}, {102, "New"}, {110, AccessBits(0x20, 0x80)}});
    AddTransaction(accounts, 353, 5, {{105, hl::Xor("newbie")}, {102, "Newer"}, {110, AccessBits(0x20, 0)}});
    AddTransaction(accounts, 349, 6, {{101, FieldList({{105, hl::Xor("newbie")}, {102, "x"}})}});
    AddTransaction(accounts, 351, 7, {{105, hl::Xor("newbie")}});
    AddTransaction(accounts, 110, 8, {{103, hl::Word16(1)}, {101, "out"}});

    // Here a second login follows the first on the same connection, this time with a wrong
    // password.
    Seed& strangers = seeds[4].Add(hl::kHello);
    AddTransaction(strangers, 107, 1, hl::LoginFields("guest", ""));
    AddTransaction(strangers, 107, 2, OneStepLogin(kFuzzLogin, "wrong"));
    AddTransaction(strangers, 121, 3, {{102, "Nobody"}});
    return seeds;
}

// Each string ends at a boundary, so cuts fall around whole lines. With no length fields marked,
// Mutate goes straight to the byte mutations. The list must not be empty, because the mutator
// picks one of the boundaries.
inline Seed Lines(const std::vector<std::string>& lines) {
    Seed seed;
    for (const std::string& line : lines) seed.Add(line);
    return seed;
}

// Telnet commands: do echo, will suppress-go-ahead, a subnegotiation, are
// you there, an escaped 255.
inline const std::vector<std::string> kTelnetCommands = {"\xFF\xFD\x01", "\xFF\xFB\x03",
                                                         std::string("\xFF\xFA\x18\x00xterm\xFF\xF0", 11), "\xFF\xF6",
                                                         "a\xFF\xFF" "b"};

inline std::vector<Seed> TelnetLoginSeeds(const std::string& login, const std::string& password,
                                          const std::vector<std::string>& after) {
    std::vector<std::string> lines = {login + "\r\n", password + "\r\n"};
    lines.insert(lines.end(), after.begin(), after.end());
    // The same login with telnet commands between its lines and other line ends: a bare \n after
    // the login and a bare \r after the password, with a command right behind it. The commands are
    // picked by position, so reordering kTelnetCommands changes this seed.
    std::vector<std::string> withCommands = {kTelnetCommands[0], login + "\n", kTelnetCommands[2], password + "\r",
                                             kTelnetCommands[3]};
    withCommands.insert(withCommands.end(), after.begin(), after.end());
    // Two commands and a line end joined into one part, so there is no boundary between them.
    withCommands.push_back(kTelnetCommands[1] + kTelnetCommands[4] + "\r\n");
    return {Lines(lines), Lines(withCommands), Lines({login + "\r\n", "wrong\r\n"})};
}

inline std::vector<Seed> ChatSeeds() {
    // The last line holds all three kinds of line end in a single part.
    return TelnetLoginSeeds(kFuzzLogin, kFuzzPassword,
                            {"hello all\r\n", "/me waves\r\n", "/help\r\n", "/ls\r\n", "a\nb\rc\r\n"});
}

// The shell's login alone: none of them may open it.
inline std::vector<Seed> ShellSeeds() {
    std::vector<Seed> seeds = TelnetLoginSeeds(kFuzzLogin, kFuzzPassword, {"expr {1+1}\r\n"});
    // The password is the admin's with one letter more, so a comparison that stopped at the
    // shorter length would accept it. The std::string is needed because two plain C strings cannot
    // be joined with +.
    seeds.push_back(Lines({kAdminLogin + std::string("\r\n"), "admin-secrets\r\n", "set x 1\r\n"}));
    return seeds;
}

inline std::vector<Seed> ServSeeds() {
    // The length of 10 is given because the text begins with a zero byte, at which a plain C
    // string would end. "bin" stands apart since its b would be read as another hex digit of \x01.
    // "last" has no line end, so the input stops in the middle of a line.
    return {Lines({"hello\r\n", "a\nb\rc\r\n", "\r\n"}), Lines(kTelnetCommands),
            Lines({std::string("\x00\x01" "bin\xFF\xFF\xFE\r\n", 10), "last"})};
}

// A logged-in user that asks for a transfer for each data-port input of a
// batch, all requests in one write (one round trip each would be most of
// the batch's time), and makes each input's seed around its reference.
class TransferFeeder {
public:
    // Covers the inputs from first up to but not including end. Input index has its plan at index
    // - first and its request id at 1000 more: with first 500, input 503 is plans_[3] and id 1003.
    TransferFeeder(std::uint16_t port, std::uint64_t runSeed, std::uint64_t first, std::uint64_t end)
        : plain_(port), client_(plain_), first_(first) {
        std::string requests = hl::kHello + hl::Transaction(107, 1, OneStepLogin(kFuzzLogin, kFuzzPassword));
        for (std::uint64_t index = first; index < end; ++index) {
            Planned plan{Mutator(runSeed, kDataPortNumber, index)};
            // The kind is the first draw from the input's own generator, and its mutations
            // continue from there. Making one input again must draw the kind first, or the
            // mutations come out different.
            plan.kind = static_cast<unsigned>(plan.random.Below(4));
            plan.id = static_cast<std::uint32_t>(1000 + index - first);
            requests += Request(plan);
            plans_.push_back(std::move(plan));
        }
        // Its reply ends the reading: a request may have none.
        requests += hl::Transaction(500, kLastID, {});
        client_.Send(requests);
        // Takes the 8-byte hello answer off the stream, so that the reading of transactions starts
        // at a header.
        client_.Receive(8);
        ReadReferences();
    }

    // Hands out the plan's own generator, not a copy, so each draw moves it on. The index must
    // belong to this feeder's batch.
    Mutator& RandomOf(std::uint64_t index) { return plans_[index - first_].random; }

    // The cases follow the kinds in Request and must stay in step with it. A refused request still
    // gets its seed, made around reference 0.
    Seed SeedOf(std::uint64_t index) {
        const Planned& plan = plans_[index - first_];
        Seed seed;
        switch (plan.kind) {
        case 0:
            seed.Add(xfer::TransferHello(plan.reference), {{8, 4}});
            break;
        case 1: {
            const xfer::FlatFile file = UploadFile(plan);
            seed.Add(xfer::TransferHello(plan.reference, FlatSize(file)), {{8, 4}});
            AddFlatFile(seed, file);
            break;
        }
        case 2:
            seed.Add(xfer::TransferHello(plan.reference), {{8, 4}});
            seed.Add(hl::Word16(xfer::kSendFile), {{0, 2}});
            // Offsets count from the start of the part, so they include the 2 bytes of the action:
            // 44 is 42 bytes into the resume block.
            seed.Add(hl::Word16(xfer::kResumeFile) + xfer::ResumeBlock({{xfer::kDataFork, 2}}), {{2, 2}, {44, 2}});
            seed.Add(hl::Word16(xfer::kNextItem));
            break;
        default: {
            const xfer::FlatFile file = UploadFile(plan);
            // The 500 repeats the size that Request announces in field 108 for a folder upload.
            seed.Add(xfer::TransferHello(plan.reference, 500), {{8, 4}});
            seed.Add(xfer::FolderItemHeader(xfer::kFolderItemFolder, {"sub"}), {{0, 2}, {4, 2}, {7, 2}});
            seed.Add(xfer::FolderItemHeader(xfer::kFolderItemFile, {"sub", file.name}), {{0, 2}, {4, 2}});
            seed.Add(hl::Word32(FlatSize(file)), {{0, 4}});
            AddFlatFile(seed, file);
            break;
        }
        }
        return seed;
    }

    // Goes into the generator's seed beside the run seed and the index. Another port using the
    // same number would get the same random stream for the same index.
    static constexpr unsigned kDataPortNumber = 1;

private:
    // Lies outside the plans' ids, which start at 1000, and differs from the login's 1, so its
    // reply cannot be mistaken for another.
    static constexpr std::uint32_t kLastID = 999;
    struct Planned {
        Mutator random;
        unsigned kind = 0;
        std::uint32_t id = 0;
        std::uint32_t reference = 0;  // 0 when refused
    };

    // Builds the same file from the same plan each time, so the size announced in Request agrees
    // with the bytes that SeedOf adds. The id keeps names apart within a feeder, but ids start at
    // 1000 again in the next one.
    static xfer::FlatFile UploadFile(const Planned& plan) {
        xfer::FlatFile file;
        file.name = "up" + std::to_string(plan.id) + ".bin";
        file.data = "uploaded bytes";
        file.resource = plan.kind == 1 ? "fork" : "";
        return file;
    }
    static std::uint32_t FlatSize(const xfer::FlatFile& file) {
        return static_cast<std::uint32_t>(xfer::Flatten(file).size());
    }

    // A download, an upload, a folder download, a folder upload.
    static std::string Request(const Planned& plan) {
        using xfer::PathField;
        switch (plan.kind) {
        case 0:
            return hl::Transaction(202, plan.id, {{202, PathField({})}, {201, "seed.bin"}});
        case 1: {
            const xfer::FlatFile file = UploadFile(plan);
            return hl::Transaction(203, plan.id, {{202, PathField({})}, {201, file.name}, {108, hl::Word32(FlatSize(file))}});
        }
        case 2:
            return hl::Transaction(210, plan.id, {{202, PathField({})}, {201, "folder"}});
        default:
            // The remainder leaves four folder names, so uploads in a larger batch share them: id
            // 1003 and id 1007 both go to tree3.
            return hl::Transaction(213, plan.id,
                                   {{202, PathField({})}, {201, "tree" + std::to_string(plan.id % 4)}, {108, hl::Word32(500)}});
        }
    }

    void ReadReferences() {
        for (;;) {
            hl::Received reply = hl::ReadTransaction(client_);
            // Reading stops at the closing reply or when the connection gives no whole
            // transaction. Plans without a reference by then keep 0.
            if (!reply.complete || (reply.type == 0 && reply.id == kLastID)) return;
            // Skips notifications and the login's reply. The test against 1000 comes before the
            // subtraction, which is unsigned and would wrap for a smaller id.
            if (reply.type != 0 || reply.id < 1000 || reply.id - 1000 >= plans_.size()) continue;
            if (reply.fields.count(107)) plans_[reply.id - 1000].reference = xfer::Reference(reply.fields[107]);
        }
    }

    // The flattened file with its fork count and fork sizes marked.
    static void AddFlatFile(Seed& seed, const xfer::FlatFile& file) {
        const std::string flat = xfer::Flatten(file);
        // Both values are where a fork ends, not where it starts. The header takes 24 bytes and
        // each fork has 16 of its own in front; with the 14 bytes of "uploaded bytes", data is
        // info + 30.
        const std::size_t info = 24 + 16 + xfer::InfoFork(file).size();
        const std::size_t data = info + 16 + file.data.size();
        seed.Add(flat.substr(0, 24), {{22, 2}});
        // Offset 12 is the size in the fork's own 16-byte header, and 16 + 70 is a 2-byte length
        // 70 bytes into the info fork.
        seed.Add(flat.substr(24, info - 24), {{12, 4}, {16 + 70, 2}});
        seed.Add(flat.substr(info, data - info), {{12, 4}});
        seed.Add(flat.substr(data), {{12, 4}});
    }

    quortest::PlainClient plain_;
    hl::Client client_;
    const std::uint64_t first_;
    std::vector<Planned> plans_;
};

}  // namespace quortest::fuzz
