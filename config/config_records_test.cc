/*
 * Tests the address and group helpers, using MessageCapture to see which messages each call
 * writes. Rule builds an AddressRule from four octets, and OctetsOf turns a rule or a list into
 * int arrays that EXPECT_EQ can compare.
 */
#include "config/config_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "base/host_address.h"
#include "tests/support/message_capture.h"

namespace vellod {
namespace {

using Octets = std::array<int, 4>;

Octets OctetsOf(const AddressRule& rule) {
  return {rule.address[0], rule.address[1], rule.address[2], rule.address[3]};
}

std::vector<Octets> OctetsOf(const SharedList<AddressRule>& list) {
  std::vector<Octets> result;
  for (const AddressRule& rule : list) {
    result.push_back(OctetsOf(rule));
  }
  return result;
}

AddressRule Rule(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  AddressRule rule;
  rule.address[0] = a;
  rule.address[1] = b;
  rule.address[2] = c;
  rule.address[3] = d;
  return rule;
}

TEST(ConfigRecordsTest, ParseAddressConvertsEachKindOfWord) {
  struct Case {
    const char* word;
    Octets octets;
  };
  // Words that look dotted but fail conversion, such as a * octet or an octet of 300, give the
  // match-all rule; host names resolve regardless of case.
  const Case kCases[] = {
      {"10.0.0.1", {10, 0, 0, 1}},
      {"192.168.46.200", {192, 168, 46, 200}},
      // Octets equal to the code of "." stay as converted.
      {"46.46.46.46", {46, 46, 46, 46}},
      {"255.255.255.255", {255, 255, 255, 255}},
      // Words that are no dotted address match every client.
      {"*", {255, 255, 255, 255}},
      {"10.0.0.*", {255, 255, 255, 255}},
      {"300.1.1.1", {255, 255, 255, 255}},
      {"localhost", {127, 0, 0, 1}},
      {"LOCALHOST", {127, 0, 0, 1}},
  };
  MessageCapture capture;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    AddressRule rule = Rule(1, 2, 3, 4);
    ASSERT_TRUE(ParseAddress(c.word, rule));
    EXPECT_EQ(OctetsOf(rule), c.octets);
  }
  EXPECT_TRUE(capture.entries().empty());
}

TEST(ConfigRecordsTest, UnresolvableHostNameYieldsNoRule) {
  ArgumentCatalogue catalogue;
  MessageCapture capture;
  AddressRule rule;
  EXPECT_FALSE(ParseAddress("nohost.invalid", rule));
  EXPECT_FALSE(ParseAddress("", rule));
  // Only the host name writes a message; the empty word returns false before any lookup.
  EXPECT_EQ(Messages(capture), std::vector<std::string>{"1317 nohost.invalid"});
}

TEST(ConfigRecordsTest, LookupHostAddressGivesNetworkOrderOrZero) {
  MessageCapture capture;
  uint32_t address = LookupHostAddress("10.20.30.40");
  uint8_t octets[4];
  std::memcpy(octets, &address, sizeof octets);
  EXPECT_EQ(octets[0], 10);
  EXPECT_EQ(octets[3], 40);
  EXPECT_NE(LookupHostAddress("localhost"), 0u);
  EXPECT_TRUE(capture.entries().empty());
  // Each of the four names gives 0 and writes one 1317, so the count below is 4.
  for (const char* name : {"nohost.invalid", "a.b.INVALID.", "", "0.0.0.0"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LookupHostAddress(name), 0u);
  }
  EXPECT_EQ(capture.Count(kMsgHostNotResolved), 4);
}

TEST(ConfigRecordsTest, ParseAddressListPutsWordsBeforeTheListInReverse) {
  MessageCapture capture;
  SharedList<AddressRule> list;
  list.PushFront(Rule(1, 1, 1, 1));
  ParseAddressList("10.0.0.1 nohost.invalid,10.0.0.2\t10.0.0.3", list);
  std::vector<Octets> expected = {{10, 0, 0, 3}, {10, 0, 0, 2}, {10, 0, 0, 1}, {1, 1, 1, 1}};
  EXPECT_EQ(OctetsOf(list), expected);
  EXPECT_EQ(capture.numbers(), std::vector<int>{kMsgHostNotResolved});

  SharedList<AddressRule> empty;
  ParseAddressList("  , \t", empty);
  EXPECT_TRUE(empty.empty());
}

TEST(ConfigRecordsTest, HasRepeatedAddressLooksWithinAndAcrossLists) {
  struct Case {
    const char* name;
    std::vector<AddressRule> allow;
    std::vector<AddressRule> deny;
    bool repeated;
  };
  const Case kCases[] = {
      {"both empty", {}, {}, false},
      {"distinct", {Rule(1, 2, 3, 4), Rule(1, 2, 3, 5)}, {Rule(5, 2, 3, 4)}, false},
      {"within allow", {Rule(1, 2, 3, 4), Rule(9, 9, 9, 9), Rule(1, 2, 3, 4)}, {}, true},
      {"within deny", {}, {Rule(7, 7, 7, 7), Rule(7, 7, 7, 7)}, true},
      {"across", {Rule(1, 2, 3, 4)}, {Rule(8, 8, 8, 8), Rule(1, 2, 3, 4)}, true},
      {"all four octets count", {Rule(1, 2, 3, 4)}, {Rule(1, 2, 3, 0)}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SharedList<AddressRule> allow;
    SharedList<AddressRule> deny;
    // PushFront reverses each list, which does not matter for finding repeats.
    for (const AddressRule& rule : c.allow) allow.PushFront(rule);
    for (const AddressRule& rule : c.deny) deny.PushFront(rule);
    EXPECT_EQ(HasRepeatedAddress(allow, deny), c.repeated);
  }
}

TEST(ConfigRecordsTest, CheckGroupNamesReportsTheFirstMissingName) {
  SharedList<UserGroup> groups;
  std::strcpy(groups.PushFront().name, "Admins");
  std::strcpy(groups.PushFront().name, "staff");

  DirControl control;
  ArgumentCatalogue catalogue;
  MessageCapture capture;
  EXPECT_TRUE(CheckGroupNames(control, groups));  // no names at all

  control.groups.PushFront("ADMINS");
  control.groups.PushFront("Staff");
  EXPECT_TRUE(CheckGroupNames(control, groups));
  EXPECT_TRUE(capture.entries().empty());

  // Walked from the head: "later" was written last, so it is the one reported.
  control.groups.PushFront("earlier");
  control.groups.PushFront("later");
  EXPECT_FALSE(CheckGroupNames(control, groups));
  EXPECT_EQ(Messages(capture), std::vector<std::string>{"1332 later"});

  // With no groups at all, the first name the control holds is missing.
  EXPECT_FALSE(CheckGroupNames(control, SharedList<UserGroup>()));
}

}  // namespace
}  // namespace vellod
