// The table of pending transfers: its references, the one grab from the
// right address, expiry and the owner's leaving; the registrations of a
// logged-in user measured against a fixture tree on disk; the failure
// texts a client may see.

#include <filesystem>
#include <set>

#include "hotline/ClientErrorText.h"
#include "hotline/TransferRegistry.h"
#include "tests/hotline/HotlineTransferFixture.h"

namespace quortest::hotlinepeer {
namespace {

namespace fs = std::filesystem;
using UHotline::CHotlinePath;
using UHotline::CHotlineResume;
using UHotline::CPendingTransfer;
using UHotline::CTransferRegistry;

// Stored little-endian, this lies in memory as 7F 00 00 01, the order in which an address travels.
constexpr std::uint32_t kClientIP = 0x0100007F;  // 127.0.0.1, network order
constexpr std::uint32_t kOtherIP = 0x0200000A;   // 10.0.0.2
constexpr std::uint32_t kOwner = 41;

// Turns an exception into its text so that failures compare as strings. Work that throws nothing
// yields a text no expected message equals, so a missing failure shows up as a mismatch.
std::string FailureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}

class TransferRegistryTest : public ::testing::Test {
protected:
    // The size of 10 and count of 1 are what GetSize later returns as a pair. Owner and reference
    // are not set here: the owner is passed to Store, which hands out the reference.
    CPendingTransfer Record(std::uint32_t clientAddress = kClientIP) {
        CPendingTransfer record;
        record.clientAddress = clientAddress;
        record.name = "file.bin";
        record.size = 10;
        record.count = 1;
        return record;
    }

    std::uint64_t now_ = 1000;
    // The clock is a callback that reads now_ on each call, so a test moves time by changing the
    // field and never has to sleep.
    CTransferRegistry registry_{[this] { return now_; }, 0x1234567890ABCDEFULL};
};

TEST_F(TransferRegistryTest, ReferencesNeverRepeatAndDoNotCount) {
    std::set<std::uint32_t> seen;
    std::uint32_t steps = 0;
    std::uint32_t last = 0;
    // 70000 rounds are more than 16 bits can number, so references drawn from a 65536-value range
    // would have to repeat. Each one is grabbed straight away, which means a reference must stay
    // unused even after its entry has left the table.
    for (int n = 0; n < 70000; ++n) {
        const std::uint32_t reference = registry_.Store(Record(), kOwner);
        EXPECT_TRUE(seen.insert(reference).second) << "repeated after " << n;
        // Counts how often a reference is exactly one above its predecessor. A plain counter would
        // score 69999, while scattered values hit this only by chance, hence the small allowance
        // below.
        if (n > 0 && reference == last + 1) ++steps;
        last = reference;
        registry_.Grab(kClientIP, reference);
    }
    EXPECT_LT(steps, 10u) << "references count up";

    CTransferRegistry other([this] { return now_; }, 0xFEDCBA0987654321ULL);
    int same = 0;
    for (int n = 0; n < 100; ++n) same += other.Store(Record(), kOwner) == registry_.Store(Record(), kOwner);
    EXPECT_LT(same, 5) << "another key gives the same references";
}

TEST_F(TransferRegistryTest, TakenOnceAndOnlyFromTheAddressThatAsked) {
    const std::uint32_t reference = registry_.Store(Record(), kOwner);
    // The refusal must not consume the entry. Otherwise another host could cancel a client's
    // transfer just by naming its reference.
    EXPECT_EQ(FailureOf([&] { registry_.Grab(kOtherIP, reference); }), "Wrong IP for transfer");
    EXPECT_EQ(registry_.GetSize(reference), UHotline::CTransferSize(10, 1)) << "left for its client";

    // A successful grab removes the entry and hands its record to the caller, so the second grab
    // and the size query both fail as if the reference had never existed.
    const CPendingTransfer taken = registry_.Grab(kClientIP, reference);
    EXPECT_EQ(taken.reference, reference);
    EXPECT_EQ(taken.name, "file.bin");
    EXPECT_EQ(FailureOf([&] { registry_.Grab(kClientIP, reference); }), "No such ID found");
    EXPECT_EQ(FailureOf([&] { registry_.GetSize(reference); }), "No such ID found");
}

TEST_F(TransferRegistryTest, PendingTransfersExpire) {
    const std::uint32_t early = registry_.Store(Record(), kOwner);
    // One millisecond short of the lifetime, early is still valid. One more tick makes its age
    // exactly the lifetime, which already counts as expired, while late is then 1 ms old.
    now_ += CTransferRegistry::kLifetimeMilliseconds - 1;
    const std::uint32_t late = registry_.Store(Record(), kOwner);
    EXPECT_EQ(registry_.GetSize(early).first, 10u);
    now_ += 1;
    EXPECT_EQ(FailureOf([&] { registry_.Grab(kClientIP, early); }), "No such ID found");
    // Only late is counted, so an expired entry does not linger in the total.
    EXPECT_EQ(registry_.CountPending(), 1u);
    EXPECT_EQ(registry_.Grab(kClientIP, late).reference, late);
}

TEST_F(TransferRegistryTest, AnOwnersTransfersGoWithIt) {
    const std::uint32_t first = registry_.Store(Record(), kOwner);
    const std::uint32_t second = registry_.Store(Record(), kOwner);
    // Stored from the same address but under another owner, so it shows that dropping goes by
    // owner and not by client address.
    const std::uint32_t others = registry_.Store(Record(), kOwner + 1);
    registry_.DropOwner(kOwner);
    EXPECT_EQ(FailureOf([&] { registry_.Grab(kClientIP, first); }), "No such ID found");
    EXPECT_EQ(FailureOf([&] { registry_.Grab(kClientIP, second); }), "No such ID found");
    EXPECT_EQ(registry_.Grab(kClientIP, others).reference, others);
}

// A path under the file root loses the root, compared without regard to case, and keeps the rest
// from its backslash on; the root itself becomes a single backslash. Other drive or share paths
// shrink to their last component. Files2 starts with the root's text but is a different folder, so
// it becomes x and not 2\x. A colon without a backslash after it, as in 10:30, does not start a
// path, and the colon after bob ends one.
TEST(ClientErrorTextTest, ShowsNoFolderAboveTheFileRoot) {
    const std::string root = "C:\\base\\Files";
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"No subitems with that name found", "No subitems with that name found"},
        {"No folder in path C:\\base\\Files\\Docs\\x", "No folder in path \\Docs\\x"},
        {"No folder in path c:\\BASE\\files", "No folder in path \\"},
        {"Couldn't create directory: C:\\base\\accounts\\bob: 5", "Couldn't create directory: bob: 5"},
        {"\"C:\\base\\Files2\\x\" is gone", "\"x\" is gone"},
        {"At \\\\server\\share\\dir\\f.txt", "At f.txt"},
        {"Time 10:30 and a:b", "Time 10:30 and a:b"},
    };
    for (const auto& c : cases) EXPECT_EQ(UHotline::ClientErrorText(root, c.text), c.shown) << c.text;
}

// Registrations of a logged-in user, against the file root on disk.
class HotlineTransferRegistrationTest : public HotlineTransferTest {
protected:
    std::uint32_t Download(std::uint32_t slot, const StringVector& path, const std::string& name,
                           std::uint8_t kind, const CHotlineResume::Forks& resume = {}) {
        return UHotline::AddTransfer(kind, slot, kClientIP, CHotlinePath(path), CHotlineResume(resume), name,
                                     UHotline::kTransferDownload, 0, 0);
    }
    std::uint32_t Upload(std::uint32_t slot, const std::string& name, std::uint8_t resume) {
        return UHotline::AddTransfer(UHotline::kTransferKindFile, slot, kClientIP, CHotlinePath({"Uploads"}),
                                     CHotlineResume({}), name, UHotline::kTransferUpload, resume, 100);
    }

};

// Announced as what the sender sends: an offset past its fork's end sends
// none of that fork and takes nothing off the other.
TEST_F(HotlineTransferRegistrationTest, DownloadsAreMeasuredLessTheirResumeOffsets) {
    tree_->AddFile("Docs\\ten.bin", "0123456789");
    // The side file adds a resource fork of four bytes to the ten data bytes, which gives 14 in
    // all.
    tree_->AddSideFile("Docs\\ten.bin", quortest::SideFileContent{0, 0, "", "RSRC"});
    tree_->AddFile("Docs\\Three\\a", "aaa");
    tree_->AddFile("Docs\\Three\\b", "bb");
    tree_->AddFile("Docs\\Three\\c", "c");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");

    // Each fork is reduced on its own and stops at zero: {4, 0} leaves 6 + 4 = 10, {14, 0} leaves
    // 0 + 4 = 4, and {14, 3} leaves 0 + 1 = 1. Subtracting 14 from the total instead would give 0
    // for the fourth case.
    const struct {
        std::uint32_t data, resource, size;
    } offsets[] = {{0, 0, 14}, {4, 0, 10}, {10, 0, 4}, {14, 0, 4}, {14, 3, 1}, {100, 100, 0}};
    for (const auto& o : offsets) {
        const CHotlineResume::Forks resume{{CHotlineResume::kDataFork, o.data}, {CHotlineResume::kResourceFork, o.resource}};
        const std::uint32_t reference = Download(admin.slot, {"Docs"}, "ten.bin", UHotline::kTransferKindFile, resume);
        EXPECT_EQ(UHotline::GetTransferSize(reference), UHotline::CTransferSize(o.size, 1)) << o.data << "/" << o.resource;
    }
    const std::uint32_t folder = Download(admin.slot, {"Docs"}, "Three", UHotline::kTransferKindFolder);
    // The bytes are 3 + 2 + 1, and the count is the three files plus the folder itself.
    EXPECT_EQ(UHotline::GetTransferSize(folder), UHotline::CTransferSize(6, 4));

    const CPendingTransfer taken = UHotline::GrabTransfer(kClientIP, folder);
    // Download passes only the slot, so the login in the record was filled in during registration.
    EXPECT_EQ(taken.userSlot, admin.slot);
    EXPECT_EQ(taken.login, fixture::kAdmin);

    // Compared against a starting count and not zero, because the file references made in the loop
    // above were never grabbed.
    const std::size_t before = UHotline::GetTransferRegistry().CountPending();
    EXPECT_EQ(FailureOf([&] { Download(admin.slot, {"Docs"}, "Three", UHotline::kTransferKindFile); }),
              "Target is not a file");
    EXPECT_EQ(FailureOf([&] { Download(admin.slot, {"Docs"}, "ten.bin", UHotline::kTransferKindFolder); }),
              "Target is not a folder");
    EXPECT_EQ(FailureOf([&] { Download(admin.slot, {"Docs"}, "none", UHotline::kTransferKindFile); }),
              "No subitems with that name found");
    EXPECT_EQ(UHotline::GetTransferRegistry().CountPending(), before) << "a refused registration stores nothing";
}

TEST_F(HotlineTransferRegistrationTest, FoldersBelowFiftyLevelsAreLeftOut) {
    std::string deep = "Deep";
    for (int level = 1; level <= 52; ++level) deep += "\\d";
    // The file lies in the folder at depth 52, beyond the limit, so its five bytes are missing
    // from the expected size and only the three of top.bin remain.
    tree_->AddFile(deep + "\\bottom.bin", "12345");
    tree_->AddFile("Deep\\top.bin", "123");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    const std::uint32_t reference = Download(admin.slot, {}, "Deep", UHotline::kTransferKindFolder);
    // Deep and the folders at depths 1 to 50 count once each, top.bin once.
    EXPECT_EQ(UHotline::GetTransferSize(reference), UHotline::CTransferSize(3, 52));
}

// Shortcuts back to the folder and up to its parent: each folder reached
// again counts once, its contents not again.
TEST_F(HotlineTransferRegistrationTest, AFolderReachedAgainThroughAShortcutIsNotEnteredAgain) {
    tree_->AddFile("Loop\\own.txt", "own");
    tree_->AddLink("Loop\\again.lnk", tree_->Path("Loop"));
    // The root has not been visited yet, so this shortcut is entered and Loop turns up a second
    // time inside it. There the walk stops, as it does at again.lnk, and own.txt adds its three
    // bytes once.
    tree_->AddLink("Loop\\up.lnk", tree_->Root());
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    const std::uint32_t reference = Download(admin.slot, {}, "Loop", UHotline::kTransferKindFolder);
    // Loop, own.txt, again.lnk, up.lnk and the Loop inside it.
    EXPECT_EQ(UHotline::GetTransferSize(reference), UHotline::CTransferSize(3, 5));
}

TEST_F(HotlineTransferRegistrationTest, AnUploadRegistrationCreatesNoFile) {
    tree_->AddFolder("Uploads");
    tree_->AddFile("Uploads\\whole.bin", "whole");
    tree_->AddFile("Uploads\\half.bin.ilc", "half");
    tree_->AddFile("Uploads\\empty.bin.ilc");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");

    const std::uint32_t fresh = Upload(admin.slot, "new.bin", 0);
    // The size of an upload is what the server already holds, not the 100 passed at registration,
    // so a new file reports zero.
    EXPECT_EQ(UHotline::GetTransferSize(fresh), UHotline::CTransferSize(0, 0));
    EXPECT_FALSE(fs::exists(tree_->Path("Uploads\\new.bin.ilc"))) << "made before its connection came";
    EXPECT_FALSE(fs::exists(tree_->Path("Uploads\\new.bin")));

    // The partial file is found by adding .ilc to the requested name. A name that already carries
    // the suffix leads to the same file, and both report its four bytes.
    EXPECT_EQ(UHotline::GetTransferSize(Upload(admin.slot, "half.bin", 1)), UHotline::CTransferSize(4, 0));
    EXPECT_EQ(UHotline::GetTransferSize(Upload(admin.slot, "half.bin.ilc", 1)), UHotline::CTransferSize(4, 0));
    // An empty partial holds nothing to resume, so it is accepted without the resume flag. The
    // non-empty half.bin below is refused in that case, and a complete file is refused even with
    // the flag set.
    EXPECT_EQ(UHotline::GetTransferSize(Upload(admin.slot, "empty.bin", 0)), UHotline::CTransferSize(0, 0));
    EXPECT_EQ(FailureOf([&] { Upload(admin.slot, "half.bin", 0); }),
              "Upload item partially exist on server, you must resume");
    EXPECT_EQ(FailureOf([&] { Upload(admin.slot, "whole.bin", 1); }),
              "Upload item already fully exists, no need to upload anything over it");

    // A name the namespace would clean leaves no file under the clean name.
    EXPECT_EQ(FailureOf([&] { Upload(admin.slot, "a*b.bin", 0); }), "No subitems with that name found");
    EXPECT_EQ(FailureOf([&] { UHotline::PrepareUploadFile(admin.slot, CHotlinePath({"Uploads"}), "a*b.bin", 0); }),
              "No subitems with that name found");
    EXPECT_FALSE(fs::exists(tree_->Path("Uploads\\ab.bin.ilc")));

    // The connection's own preparation makes the partial file.
    CSharedPtr<UNS::CFile> partial(
        UHotline::PrepareUploadFile(admin.slot, CHotlinePath({"Uploads"}), "new.bin", 0));
    EXPECT_EQ(partial->GetName(), "new.bin.ilc");
    EXPECT_TRUE(fs::exists(tree_->Path("Uploads\\new.bin.ilc")));
}

TEST_F(HotlineTransferRegistrationTest, AUsersTransfersGoWhenTheUserLeaves) {
    tree_->AddFile("ten.bin", "0123456789");
    User admin = LogIn(fixture::kAdmin, fixture::kAdminPassword, "Admin");
    User guest = LogIn(fixture::kGuest, "", "Guest");
    // Both transfers are asked for from the same address, so only the owning slot tells them apart
    // when one user leaves.
    const std::uint32_t leaving = Download(admin.slot, {}, "ten.bin", UHotline::kTransferKindFile);
    const std::uint32_t staying = Download(guest.slot, {}, "ten.bin", UHotline::kTransferKindFile);
    // Clients are kept in the order they connected, so the front one is the admin's.
    clients_.front()->Close();
    // The peer notices the closed connection on its own thread, so the test must wait for the user
    // list to shrink before it looks.
    ASSERT_TRUE(WaitUntil([&] { return UUserlist::GetUsers().size() == 1; }));
    EXPECT_EQ(FailureOf([&] { UHotline::GrabTransfer(kClientIP, leaving); }), "No such ID found");
    EXPECT_EQ(UHotline::GrabTransfer(kClientIP, staying).userSlot, guest.slot);
}

}  // namespace
}  // namespace quortest::hotlinepeer
