// String descriptors of the USB device link: the UTF-8 to UTF-16LE conversion
// with its refusals and its cap, the language list and unknown ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MIVArUsbGadget.h"

namespace {

std::vector<uint8_t> Descriptor(const char* text, int id = 1) {
  const UsbString table[] = {{1, text}, {0, nullptr}};
  const UsbGadgetStrings strings = {0x0409, table};
  uint8_t buf[256] = {0};
  int n = usb_gadget_get_string(&strings, id, buf);
  if (n < 0) return {static_cast<uint8_t>(-n)};
  return std::vector<uint8_t>(buf, buf + n);
}

TEST(UsbGadgetStrings, Utf16LittleEndianWithRefusals) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<uint8_t> expect;  // {22}: refused with -EINVAL
  } cases[] = {
      {"ascii", "Ab", {6, 3, 'A', 0, 'b', 0}},
      {"two-byte sequence", "\xC3\xA9", {4, 3, 0xE9, 0}},
      {"three-byte sequence", "\xE2\x82\xAC", {4, 3, 0xAC, 0x20}},
      {"empty", "", {2, 3}},
      {"lone continuation byte", "a\x80", {22}},
      {"cut sequence", "\xE2\x82", {22}},
      {"overlong form", "\xC0\xAF", {22}},
      {"surrogate range", "\xED\xA0\x80", {22}},
      {"four-byte sequence", "\xF0\x9F\x98\x80", {22}},
  };
  for (const Case& c : cases) EXPECT_EQ(Descriptor(c.text), c.expect) << c.what;
}

TEST(UsbGadgetStrings, CapLanguageListAndUnknownIds) {
  std::string longText(200, 'x');
  std::vector<uint8_t> d = Descriptor(longText.c_str());
  ASSERT_EQ(d.size(), 2u + 2 * 126);
  EXPECT_EQ(d[0], 254);
  EXPECT_EQ(Descriptor("abc", 0), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  EXPECT_EQ(Descriptor("abc", 7), (std::vector<uint8_t>{22}));

  // The link's own table: the product text, and the serial slot.
  uint8_t buf[256];
  ASSERT_EQ(usb_gadget_get_string(MivarGadgetStrings(), 2, buf), 2 + 2 * 22);
  EXPECT_GE(usb_gadget_get_string(MivarGadgetStrings(), 3, buf), 2);
  EXPECT_EQ(usb_gadget_get_string(MivarGadgetStrings(), 6, buf), -22);
}

}  // namespace
