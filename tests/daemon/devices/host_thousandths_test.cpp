// The thousandths a type-3 entry of the host link's settings reply carries:
// truncated toward zero, and refused where the 16-bit field cannot hold them.
#include <gtest/gtest.h>

#include <cstdint>

#include "MIVArUsbHostHandler.h"

namespace {

TEST(HostThousandths, FitTheFieldOrAreRefused) {
  struct Case {
    const char* text;
    bool fits;
    int16_t value;
  } const cases[] = {
      {"0.313", true, 313},      {"0", true, 0},           {"2.2", true, 2200},  {"32.767", true, 32767},
      {"-32.768", true, -32768}, {"32.7679", true, 32767}, {"-0.0009", true, 0}, {"32.768", false, 0},
      {"-32.769", false, 0},     {"40", false, 0},         {"1e300", false, 0},  {"-1e300", false, 0},
      {"nan", false, 0},         {"inf", false, 0},        {"", false, 0},       {"none", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int16_t value = 123;
    EXPECT_EQ(HostThousandths(c.text, &value), c.fits);
    if (c.fits) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(value, 123) << "a refused text leaves the value alone";
    }
  }
  int16_t value = 0;
  EXPECT_FALSE(HostThousandths(nullptr, &value));
}

}  // namespace
