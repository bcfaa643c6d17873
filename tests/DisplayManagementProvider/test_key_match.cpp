// The key matching of the setting-data pairs: every setting of the network
// connection is paired, the current one of the IP configuration mode only
// once; from a setting the connection is always paired.
#include <gtest/gtest.h>

#include "Tavix_Vireon_Common.h"

namespace {

constexpr const char* kDhcpKey = "Tavix:Vireon_DHCPSettingData";
constexpr const char* kStaticKey = "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData";
constexpr const char* kAggregateKey = "Tavix:Vireon_IPAssignmentSettingData";

TEST(KeyMatch, TheCurrentSettingIsPairedOnce) {
  struct Case {
    const char* what;
    ASSOC_TYPE_E dir;
    int mode;
    const char* candidate;
    int countBefore;
    int match;
    int countAfter;
  } cases[] = {
      {"DHCP, first current", ASSOC_LEFT_RIGHT, 0, kDhcpKey, 0, 1, 1},
      {"DHCP, current again", ASSOC_LEFT_RIGHT, 0, kDhcpKey, 1, 0, 1},
      {"DHCP, another setting", ASSOC_LEFT_RIGHT, 0, kStaticKey, 1, 1, 1},
      {"DHCP, the aggregate", ASSOC_LEFT_RIGHT, 0, kAggregateKey, 0, 1, 0},
      {"static, first current", ASSOC_LEFT_RIGHT, 1, kStaticKey, 0, 1, 1},
      {"static, current again", ASSOC_LEFT_RIGHT, 1, kStaticKey, 1, 0, 1},
      {"static, DHCP is not current", ASSOC_LEFT_RIGHT, 1, kDhcpKey, 1, 1, 1},
      {"unknown mode: nothing is current", ASSOC_LEFT_RIGHT, 7, kDhcpKey, 1, 1, 1},
      {"unknown mode, empty key is current", ASSOC_LEFT_RIGHT, 7, "", 0, 1, 1},
      {"a longer key is another key", ASSOC_LEFT_RIGHT, 0, "Tavix:Vireon_DHCPSettingDataX", 1, 1, 1},
      {"other letter case is another key", ASSOC_LEFT_RIGHT, 0, "tavix:vireon_dhcpsettingdata", 1, 1, 1},
      {"from a setting: always", ASSOC_RIGHT_LEFT, 0, kDhcpKey, 1, 1, 1},
      {"from a setting, count untouched", ASSOC_RIGHT_LEFT, 1, "Tavix_Vireon_IPNetworkConnection", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int match = 0;
    int count = c.countBefore;
    EXPECT_EQ(
        match_instance_elementsetting("Tavix_Vireon_IPNetworkConnection", c.candidate, &match, c.dir, &count, c.mode),
        0);
    EXPECT_EQ(match, c.match);
    EXPECT_EQ(count, c.countAfter);
  }
}

TEST(KeyMatch, AMatchIsNeverWithdrawn) {
  // The flag is only ever raised: a candidate that does not fit leaves it as it was.
  int match = 1;
  int count = 1;
  match_instance_elementsetting("Tavix_Vireon_IPNetworkConnection", kDhcpKey, &match, ASSOC_LEFT_RIGHT, &count, 0);
  EXPECT_EQ(match, 1);
}

}  // namespace
