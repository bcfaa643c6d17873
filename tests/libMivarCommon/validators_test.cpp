// Argument checks and network helpers: boundary tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libMivarCommon/src/MIVArCommon.h"

// Both limits belong to the range, and a minimum above the maximum refuses the value, as with 1 in
// 2 to 0. The smallest int is written as a subtraction because 2147483648 itself does not fit an
// int.
TEST(ValidateInputArgs, Boundaries) {
  const struct {
    int value, min, max, want;
  } cases[] = {{5, 5, 5, 0},
               {6, 0, 5, -1},
               {0, 0, 5, 0},
               {-1, 0, 5, -1},
               {5, 0, 5, 0},
               {-2147483647 - 1, -2147483647 - 1, 0, 0},
               {2147483647, 0, 2147483647, 0},
               {1, 2, 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(c.want, ValidateInputArgs(c.value, c.min, c.max)) << c.value;
}

// Thirteen characters pass and fourteen do not. Blank, underscore and dot are accepted; a hyphen,
// a tab and the non-ASCII letter are refused.
TEST(ValidateDisplayName, Boundaries) {
  const struct {
    const char* name;
    int want;
  } cases[] = {
      {"Room_1.A", 0}, {"A", 0},     {"ABCDEFGHIJKLM", 0}, {"with blank", 0},  {"", -1},       {"ABCDEFGHIJKLMN", -1},
      {"Room-1", -1},  {"Röom", -1}, {"tab\there", -1},    {"semi;colon", -1}, {"quote'", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ValidateDisplayName(c.name)) << c.name;
  EXPECT_EQ(-1, ValidateDisplayName(nullptr));
}

// Years run from 1990 to 2040, both included. Leading zeros do not matter, however many, but
// blanks, empty parts and a fourth part do. 29/2/2000 passes because 2000 is divisible by 400.
TEST(ValidateDeploymentDate, Boundaries) {
  const struct {
    const char* date;
    int want;
  } cases[] = {
      {"29/2/2016", 0},
      {"29/2/2000", 0},
      {"29/2/2015", -1},
      {"29/2/2100", -1},
      {"31/4/2020", -1},
      {"30/4/2020", 0},
      {"1/13/2020", -1},
      {"1/0/2020", -1},
      {"0/1/2020", -1},
      {"1/1/1989", -1},
      {"1/1/2041", -1},
      {"1-1-2020", -1},
      {"1/1", -1},
      {"1/1/1990", 0},
      {"31/12/2040", 0},
      {"05/06/2015", 0},
      {"31/1/2020", 0},
      {"32/1/2020", -1},
      {"28/2/2015", 0},
      {"", -1},
      {"1/1/2020/5", -1},
      {"1//2020", -1},
      {"/1/1/2020", -1},
      {" 1/1/2020", -1},
      {"1/1/2020 ", -1},
      {"0000000000000000000001/1/2020", 0},
      {"99999999999/1/2020", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ValidateDeploymentDate(c.date)) << c.date;
  EXPECT_EQ(-1, ValidateDeploymentDate(nullptr));
}

// Each part is reduced to its low byte: 300 - 256 = 44, and -1 becomes 255. Empty parts are
// skipped, so "1..2" fills the first two bytes, and a fifth part is ignored. Bytes without a part
// keep 0xEE.
TEST(ParseIPV4Address, StoresLowBytesAndLeavesTheTextAlone) {
  const struct {
    const char* text;
    unsigned char want[4];
    const char* printed;
  } cases[] = {
      {"192.168.1.300", {192, 168, 1, 44}, "192\n168\n1\n300\n"},
      {"10.0.0", {10, 0, 0, 0xEE}, "10\n0\n0\n"},
      {"1.2.3.4.5", {1, 2, 3, 4}, "1\n2\n3\n4\n"},
      {"1..2", {1, 2, 0xEE, 0xEE}, "1\n2\n"},
      {"-1.256.abc.7x", {255, 0, 0, 7}, "-1\n256\nabc\n7x\n"},
      {"1000000000000000000300.1.1.1", {44, 1, 1, 1}, "1000000000000000000300\n1\n1\n1\n"},
      {"", {0xEE, 0xEE, 0xEE, 0xEE}, ""},
  };
  for (const auto& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.text);
    unsigned char bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, ParseIPV4Address(buffer, bytes)) << c.text;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(c.text, buffer) << "the caller's text is unchanged";
    EXPECT_EQ(0, std::memcmp(c.want, bytes, 4)) << c.text;
    EXPECT_EQ(c.printed, printed) << c.text;
  }
}

TEST(GetIPAddress, WritesADottedAddressOrTheEmptyText) {
  char host[MIVAR_IPV4_TEXT_SIZE + 4];
  std::memset(host, 'Z', sizeof(host));
  EXPECT_EQ(0, GetIPAddress(host));
  const size_t n = strnlen(host, MIVAR_IPV4_TEXT_SIZE);
  ASSERT_LT(n, static_cast<size_t>(MIVAR_IPV4_TEXT_SIZE)) << "terminated within the buffer";
  // The empty text is a valid outcome, for a machine without a usable address, so the format is
  // checked only when something was written.
  if (n > 0) {
    in_addr addr{};
    EXPECT_EQ(1, inet_pton(AF_INET, host, &addr)) << host;
  }
  for (size_t i = MIVAR_IPV4_TEXT_SIZE; i < sizeof(host); ++i) EXPECT_EQ('Z', host[i]);
}
