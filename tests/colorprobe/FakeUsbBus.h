// In-process USB buses for the library's USB access module: instrument models
// behind the libusb 0.1 operations table, with claim failures, kernel drivers
// and unplugging, and a record of what the library did to each device.
#pragma once

#include <usb.h>

#include <memory>
#include <string>
#include <vector>

#include "I1d3Model.h"

namespace probetest {

struct FakeDevice {
  unsigned short vendor = 0x0765, product = 0x5020;
  i1d3sim::Instrument model;
  int claimFailures = 0;      // claims refused before one succeeds (-1: always)
  bool kernelDriver = false;  // a claim fails while it is attached
  bool openFails = false;
  bool unplugged = false;
  // What the library did, in order: "open", "claim", "detach", "reset", "release", "close".
  std::vector<std::string> calls;
  int lastTimeout = 0;
};

class FakeUsbBus {
 public:
  // Installs itself as the library's USB operations; the destructor restores libusb.
  explicit FakeUsbBus(std::vector<int> devicesPerBus);
  ~FakeUsbBus();
  FakeDevice& Device(size_t bus, size_t index);

 private:
  struct Bus;
  std::vector<std::unique_ptr<Bus>> buses_;
};

}  // namespace probetest
