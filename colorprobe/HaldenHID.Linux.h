// The libusb implementation of the HID object: one i1Display3 found by vendor,
// product and index, its interface 0 claimed, 64-byte reports on endpoint 1.
#pragma once

#include <usb.h>

#include "HaldenHIDBase.h"

class CHaldenHID : public CHaldenHIDBase {
 public:
  enum {
    kReportSize = 64,
    kInputBufferSize = 66,
    kLibusbTimeoutMs = 65535  // every libusb transfer; scaled by the platform clock
  };

  CHaldenHID(unsigned vendor, unsigned product);
  ~CHaldenHID() override;

  int OpenHID(unsigned index) override;
  void CloseHID() override;
  int ReadReport(unsigned timeout) override;
  int WriteReport(unsigned char* report, unsigned long& length) override;
  unsigned char* GetInputReport() override;
  unsigned GetInputReportByteLength() override;
  unsigned GetOutputReportByteLength() override;
  bool GetDeviceDetected() override;
  void SetVendorID(unsigned vendor) override;
  void SetProductID(unsigned product) override;

 private:
  static int LibusbTimeout();

  struct usb_device* m_device = nullptr;
  usb_dev_handle* m_handle = nullptr;
};
