// The range table of the display-setting registers at its bounds: each row
// just inside and just outside, the texts, and the registers without a row.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Tavix_Vireon_Common.h"

namespace {

// Put into the buffer before each call. Finding it there afterwards shows that the validator wrote
// nothing, not even an empty string.
const char* const kUntouched = "caller's text";

// One register with its lowest and highest accepted value, both inclusive.
struct Bound {
  int reg;
  int min;
  int max;
  const char* text;  // null: refused without a text
};

// Shared by registers 33, 35 and 36; the wording is compared character by character.
const char* const kOverscan = "Invalid OverscanFrame Value. Valid value are true or false (or) 0 and 1.";
const char* const kRecal = "Invalid NotifyWhenReCalibrationIsDue Value. Valid values are true or false (or) 0 and 1.";
const char* const kButton = "Invalid Setting Value. Valid values are between 1 and 17.";

// The order counts: the last test picks the row of register 101 by its index, 44, so a row
// inserted above it shifts that index. Register numbers must stay within 0 to 122, because they
// index an array of 123 flags further down. Register 108 holds hundredths: 2500 to 10000 stands
// for the 25 to 100 of its text.
const Bound kBounds[] = {
    {0, 48, 250, "Invalid DisplayLuminance value. Valid values are between 48 and 250."},
    {1, 0, 6, nullptr},
    {90, 0, 6, nullptr},
    {25, 0, 2, nullptr},
    {32, 0, 2, nullptr},
    {61, 0, 2, nullptr},
    {26, 0, 1, nullptr},
    {37, 0, 1, nullptr},
    {38, 0, 1, nullptr},
    {39, 0, 1, nullptr},
    {40, 0, 1, nullptr},
    {58, 0, 1, nullptr},
    {59, 0, 1, nullptr},
    {60, 0, 1, nullptr},
    {62, 0, 1, nullptr},
    {85, 0, 1, nullptr},
    {86, 0, 1, nullptr},
    {91, 0, 1, nullptr},
    {92, 0, 1, nullptr},
    {93, 0, 1, nullptr},
    {94, 0, 1, nullptr},
    {30, 0, 4, "Invalid DisplayAspectRatio value. Valid values are between 0 and 4."},
    {31, 0, 2, "Invalid DCIImageRegion value. Valid values are between 0 and 2."},
    {33, 0, 1, kOverscan},
    {35, 0, 1, kOverscan},
    {36, 0, 1, kOverscan},
    {50, 0, 2, "Invalid PIPMode. Valid values are between 0 and 2."},
    {51, 0, 4, nullptr},
    {87, 0, 4, nullptr},
    {88, 0, 4, nullptr},
    {89, 0, 4, nullptr},
    {52, 160, 2400, "Invalid Value of PIPPositionX. Valid values are between 160 and 2400."},
    {53, 160, 1280, "Invalid Value of PIPPositionY. Valid values are between 160 and 1280."},
    {54, 0, 2, "Invalid PIPSize Value. Valid values are 0 and 2."},
    {55, 160, 1080, nullptr},
    {57, 0, 2, "Invalid PIPInputSource Value. Valid values are 0 and 2."},
    {70, 0, 1, "Invalid PowerSaverEnabled Value. Valid values are true or false (or) 0 and 1."},
    {71, 0, 1, "Invalid PowerOnRecallEnabled Value. Valid values are true or false (or) 0 and 1."},
    {72, 0, 1, "Invalid DDCCICommunicationsEnabled Value. Valid values are true or false (or) 0 and 1."},
    {73, 0, 1, "Invalid AutoEDIDUpdateEnabled Value. Valid values are true or false (or) 0 and 1."},
    {74, 0, 1, "Invalid HotPlugInitiateEnabled Value. Valid values are true or false (or) 0 and 1."},
    {76, 0, 3, nullptr},
    {77, 0, 1, "Invalid CalibrationEnabled Value. Valid values are true or false (or) 0 and 1."},
    {100, 0, 1, "Invalid ShowInfoWhenPoweredOn Value. Valid values are true or false (or) 0 and 1."},
    {101, 0, 1, "Invalid ShowInfoWhenInputSourceChanges Value. Valid values are true or false (or) 0 and 1."},
    {102, 0, 1, "Invalid ShowInfoWhenColorSpaceChanges Value. Valid values are true or false (or) 0 and 1."},
    {103, 0, 1, kRecal},
    {104, 0, 1, kRecal},
    {105, 0, 2560, "Invalid Value of OSDPositionX. Valid values are between 0 and 2560."},
    {106, 0, 1440, "Invalid Value of OSDPositionY. Valid values are between 0 and 1440."},
    {107, 5, 30, "Invalid MenuAndMessageTimeOut Value. Valid values are between 5 and 30."},
    {108, 2500, 10000, "Invalid Opacity Value. Valid values are between 25 and 100."},
    {109, 0, 9, "Invalid Language Value. Valid values are between 0 and 9."},
    {115, 1, 17, kButton},
    {116, 1, 17, kButton},
    {117, 1, 17, kButton},
    {118, 1, 17, kButton},
    {119, 0, 1, "Invalid ButtonMode Value. Valid values are 0 and 1."},
    {120, 0, 2, "Invalid Button Color Value. valid values are between 0 and 2."},
    {121, 0, 20, "Invalid Button Brightness Value. Valid values are between 0 and 20."},
    {122, 0, 1, "Invalid Button Autofade Value. Valid values are 0 and 1."},
};

// The message buffer as the set request hands it over: a 250-byte buffer.
std::string Check(int reg, int value, int* rc) {
  char msg[250];
  snprintf(msg, sizeof msg, "%s", kUntouched);
  *rc = ValidateRegisterValue(reg, value, msg);
  // Copied into the returned string up to the terminator, so the local buffer may go away. The
  // verdict goes out through rc, which callers read in a statement after the call.
  return msg;
}

TEST(ValueRanges, EveryRowAtItsBounds) {
  for (const auto& b : kBounds) {
    int rc = 1;
    // Both ends belong to the range: register 107 takes 5 and 30 and leaves the caller's text
    // alone.
    for (int v : {b.min, b.max}) {
      EXPECT_EQ(Check(b.reg, v, &rc), kUntouched) << b.reg << " " << v;
      EXPECT_EQ(rc, 0) << b.reg << " " << v;
    }
    // One step outside: 4 and 31 for register 107. Where min is 0 this tries -1, so a negative
    // value must be refused and not wrap round to a large one.
    for (int v : {b.min - 1, b.max + 1}) {
      // A row without a text is still refused with -1, but the caller's buffer must stay as it
      // was.
      EXPECT_EQ(Check(b.reg, v, &rc), b.text ? b.text : kUntouched) << b.reg << " " << v;
      EXPECT_EQ(rc, -1) << b.reg << " " << v;
    }
  }
}

TEST(ValueRanges, RegistersWithoutARowAreRefusedWithoutAText) {
  // Indexes 0 to 122, the highest register in the table being 122.
  bool listed[123] = {};
  for (const auto& b : kBounds) listed[b.reg] = true;
  int rc = 0;
  // Runs one past the table at both ends. The range test in the next line keeps -1 and 123 from
  // being used as an index.
  for (int reg = -1; reg <= 123; ++reg) {
    if (reg >= 0 && reg <= 122 && listed[reg]) continue;
    // Values that other rows accept: 0 and 1 fit the many 0 to 1 rows, 100 fits register 0.
    // Register 34, which lies between the listed 33 and 35, would pass with 0 if it were taken for
    // a neighbour.
    for (int v : {0, 1, 100}) {
      EXPECT_EQ(Check(reg, v, &rc), kUntouched) << reg;
      EXPECT_EQ(rc, -1) << reg;
    }
  }
  // The extremes of int, against a lookup that does arithmetic on the register number or indexes
  // with it.
  EXPECT_EQ(Check(INT32_MIN, 0, &rc), kUntouched);
  EXPECT_EQ(Check(INT32_MAX, 0, &rc), kUntouched);
}

TEST(ValueRanges, InsideTheRangeEveryValuePasses) {
  int rc = -1;
  // Walks register 121 through its whole range, which would show a gap that the test of the bounds
  // alone can't see.
  for (int v = 0; v <= 20; ++v) {
    Check(121, v, &rc);
    EXPECT_EQ(rc, 0) << v;
  }
  Check(108, 2501, &rc);  // no step is asked of the opacity here
  EXPECT_EQ(rc, 0);
  // 25 is the lower limit as the text words it, yet it is refused, because the register's value is
  // in hundredths and starts at 2500.
  EXPECT_EQ(Check(108, 25, &rc), "Invalid Opacity Value. Valid values are between 25 and 100.");
}

TEST(ValueRanges, TheLongestTextFitsTheSmallestBuffer) {
  size_t longest = 0;
  for (const auto& b : kBounds)
    if (b.text) longest = std::max(longest, strlen(b.text));
  // The longest text is the one for register 101, with 90 characters; the terminator makes 91.
  // Equality is asked for, so a longer text added to the table fails here until the constant
  // follows.
  EXPECT_EQ(longest + 1, kRangeMessageSize);
  // A buffer of exactly that size takes the longest text whole.
  char msg[kRangeMessageSize + 1];
  // Filled without a terminator, so the string read back ends in the right place only if the
  // validator wrote its own. The array has one byte more than the stated size, as a guard.
  memset(msg, 'x', sizeof msg);
  // Register 101 accepts 0 and 1, so 2 is the nearest value that brings out its text.
  EXPECT_EQ(ValidateRegisterValue(101, 2, msg), -1);
  // Index 44 counts from 0 and is the row of register 101.
  EXPECT_EQ(std::string(msg), kBounds[44].text);
  // The guard byte just past the stated size must survive: the terminator has to land on the last
  // byte inside it.
  EXPECT_EQ(msg[kRangeMessageSize], 'x');
}

}  // namespace
