/*
 * Checks how address patterns are turned into a verdict, and how named lists, bans and connection
 * counts behave behind static functions. The table cases build a list straight from attributes and
 * give it address text. The manager tests load configuration entries first and then ask by list
 * name or address. That state is shared by the whole process, so each manager test undoes what it
 * set before it ends.
 */
#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>

#include "kernel/core/Options.h"
#include "kernel/net/InternetAddress.h"
#include "services/ACL.h"
#include "services/ACLManager.h"

namespace {

// The result is in network byte order, as inet_addr gives it.
std::uint32_t IP(const char* dotted) { return inet_addr(dotted); }

struct VerdictCase {
    CXML::Attributes attributes;
    std::string address;
    std::uint8_t verdict;
};

class ACLVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ACLVerdicts, TheLongestMatchingPatternWins) {
    const CACL list(GetParam().attributes);
    EXPECT_EQ(list.CheckText(GetParam().address), GetParam().verdict) << GetParam().address;
}

// Where no pattern matches, the default entry decides: port 5501 misses the allowed 5500 and is
// denied. Without a default the verdict is kUndecided. One value can hold several patterns parted
// by blanks, quoted or not.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ACLVerdicts,
    ::testing::Values(
        // Both ten characters with the port wildcard: a tie denies.
        VerdictCase{{{"allow", "10.0.0.*"}, {"deny", "10.0.0.5"}}, "10.0.0.5:4000", CACL::kDeny},
        VerdictCase{{{"allow", "10.0.0.*"}, {"deny", "10.0.0.5"}}, "10.0.0.7:4000", CACL::kAllow},
        VerdictCase{{{"deny", "192.168.*"}, {"allow", "192.168.1.*"}}, "192.168.1.9:1", CACL::kAllow},
        VerdictCase{{{"deny", "192.168.*"}, {"allow", "192.168.1.*"}}, "192.168.2.9:1", CACL::kDeny},
        VerdictCase{{{"allow", "10.0.0.1:5500"}, {"default", "deny"}}, "10.0.0.1:5500", CACL::kAllow},
        VerdictCase{{{"allow", "10.0.0.1:5500"}, {"default", "deny"}}, "10.0.0.1:5501", CACL::kDeny},
        VerdictCase{{{"allow", "10.*"}}, "11.0.0.1:1", CACL::kUndecided},
        VerdictCase{{{"allow", "10.* \"12.*\""}, {"default", "refuse"}}, "12.0.0.1:1", CACL::kAllow},
        VerdictCase{{{"default", "accept"}}, "1.2.3.4:5", CACL::kAllow}));

// 0 is the answer for the allowing words and 1 for the denying ones. Any other text gives 2,
// "Allow" among them, because case counts.
TEST(ACLTest, PolicyWordsAreExact) {
    EXPECT_EQ(CACL::ParsePolicy("allow"), 0);
    EXPECT_EQ(CACL::ParsePolicy("accept"), 0);
    EXPECT_EQ(CACL::ParsePolicy("deny"), 1);
    EXPECT_EQ(CACL::ParsePolicy("refuse"), 1);
    EXPECT_EQ(CACL::ParsePolicy("Allow"), 2);
    EXPECT_EQ(CACL::ParsePolicy(""), 2);
}

TEST(ACLManagerTest, ListsByNameTheLastOneWins) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-acl", CXML::Attributes{{"name", "a"}, {"default", "deny"}});
    // Both entries have the same key, so the rule that the last one wins needs a container that
    // keeps duplicates in order.
    configuration.emplace("vek-acl", CXML::Attributes{{"name", "a"}, {"default", "allow"}});
    configuration.emplace("vek-acl", CXML::Attributes{{"default", "deny"}});  // no name: ignored
    UACLManager::Reload(configuration);
    const CInternetAddress peer(IP("10.1.2.3"), 49152);
    bool found = false;
    EXPECT_EQ(UACLManager::CheckACL("a", peer, 1, &found), 0);
    EXPECT_TRUE(found);
    // An unknown name gives back the default passed in, here 1, and found tells this apart from a
    // list that really denied. The pointer may be null.
    EXPECT_EQ(UACLManager::CheckACL("b", peer, 1, &found), 1);
    EXPECT_FALSE(found);
    EXPECT_EQ(UACLManager::CheckACL("b", peer, 2, nullptr), 2);
    UACLManager::Reload({});
    EXPECT_EQ(UACLManager::CheckACL("a", peer, 1, &found), 1);
    EXPECT_FALSE(found);
}

TEST(ACLManagerTest, AnUndecidedListGivesTheCallersDefault) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-acl", CXML::Attributes{{"name", "ten"}, {"allow", "10.*"}});
    UACLManager::Reload(configuration);
    EXPECT_EQ(UACLManager::CheckACL("ten", CInternetAddress(IP("10.0.0.1"), 1), 1, nullptr), 0);
    EXPECT_EQ(UACLManager::CheckACL("ten", CInternetAddress(IP("11.0.0.1"), 1), 1, nullptr), 1);
    EXPECT_EQ(UACLManager::CheckACL("ten", CInternetAddress(IP("11.0.0.1"), 1), 0, nullptr), 0);
    UACLManager::Reload({});
}

TEST(ACLManagerTest, BansDoNotExpireAndCountTwice) {
    const std::uint32_t ip = IP("10.9.9.9");
    EXPECT_FALSE(UACLManager::IsIPBanned(ip));
    UACLManager::BanIP(ip);
    UACLManager::BanIP(ip);
    // Two bans need two unbans, so one is still in force here.
    UACLManager::UnbanIP(ip);
    EXPECT_TRUE(UACLManager::IsIPBanned(ip));
    UACLManager::Reload({});  // bans survive reloads
    EXPECT_TRUE(UACLManager::IsIPBanned(ip));
    UACLManager::UnbanIP(ip);
    EXPECT_FALSE(UACLManager::IsIPBanned(ip));
    UACLManager::UnbanIP(ip);  // not banned: nothing
}

void SetMaxConnPerIP(const std::string& value) {
    CXMLSimple::Entries configuration;
    configuration.emplace("vek-options", CXML::Attributes{{"max-conn-per-ip", value}});
    UOptionsManager::Reload(configuration);
    // Reloading the options comes first, as ReadOptions takes the limit from them.
    UACLManager::ReadOptions();
}

TEST(ACLManagerTest, MaxConnPerIPLimitsLoginsFromOneAddress) {
    const std::uint32_t ip = IP("10.7.7.7");
    SetMaxConnPerIP("2");
    UACLManager::AddConnection(ip);
    UACLManager::AddConnection(ip);
    EXPECT_THROW(UACLManager::AddConnection(ip), UACLManager::too_many_connections);
    UACLManager::AddConnection(IP("10.7.7.8"));  // another address has its own count
    // A refused connection is not counted: the count is still 2, falls to 1 here, and leaves room
    // for exactly one more.
    UACLManager::RemoveConnection(ip);
    UACLManager::AddConnection(ip);
    EXPECT_THROW(UACLManager::AddConnection(ip), UACLManager::too_many_connections);

    SetMaxConnPerIP("many");  // not a number: no limit
    UACLManager::AddConnection(ip);
    // The two counted under the limit and the one above make three.
    for (int i = 0; i < 3; ++i) UACLManager::RemoveConnection(ip);
    UACLManager::RemoveConnection(ip);  // no count left: nothing
    UACLManager::RemoveConnection(IP("10.7.7.8"));
    SetMaxConnPerIP("");
    UOptionsManager::Reload({});
}

}  // namespace
