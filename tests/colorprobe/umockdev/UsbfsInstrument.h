// An i1Display3 on an emulated usbfs: a umockdev testbed with the sysfs device
// and its /dev/bus/usb node, and an ioctl handler that answers libusb 0.1's
// usbfs calls (descriptor reads, claims, resets, URBs) with the instrument model.
#pragma once

#include <umockdev.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "I1d3Model.h"

namespace probetest {

class UsbfsInstrument {
 public:
  // Adds the device at /dev/bus/usb/<bus>/<device> and attaches the handler.
  UsbfsInstrument(UMockdevTestbed* testbed, int bus, int device);
  ~UsbfsInstrument();
  UsbfsInstrument(const UsbfsInstrument&) = delete;
  UsbfsInstrument& operator=(const UsbfsInstrument&) = delete;

  // Run a change of the model's state (or an inspection) against the handler thread.
  template <class F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(model_);
  }

  void SetClaimRefusals(int n);      // claims refused with EBUSY (-1: always)
  void SetKernelDriver(bool bound);  // claims refused until the driver is disconnected
  void Unplug();                     // every call fails with ENODEV from now on
  // What the library asked of the device, in order ("claim", "release", "reset",
  // "disconnect", "driver-ioctl", "connectinfo", "control", "read", "submit-out",
  // "submit-in", "discard", "reap", "enodev", "unknown").
  std::vector<std::string> Calls();
  const std::string& devnode() const { return devnode_; }

 private:
  struct Urb {
    UMockdevIoctlData* urb;     // the client's usbdevfs_urb
    UMockdevIoctlData* buffer;  // its data buffer
    bool done;
    int error;  // non-zero: the reap fails with this errno
  };
  struct Client {
    size_t readOffset = 0;
    std::deque<Urb> urbs;
    std::vector<Urb> reaped;
  };

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  void HandleIoctl(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client, Client& state);
  void Reap(UMockdevIoctlClient* client, Client& state, bool wait);
  void Discard(UMockdevIoctlClient* client, Client& state);
  void Control(UMockdevIoctlClient* client);
  void Log(const char* what) { calls_.push_back(what); }
  static void Release(Urb& u);

  UMockdevTestbed* testbed_;
  UMockdevIoctlBase* handler_;
  std::string syspath_, devnode_;
  std::vector<uint8_t> descriptors_;  // device, then configuration with its interface
  std::mutex mutex_;
  i1d3sim::Instrument model_;
  std::map<UMockdevIoctlClient*, Client> clients_;
  std::vector<std::string> calls_;
  int claimRefusals_ = 0;
  bool kernelDriver_ = false;
  bool unplugged_ = false;
  int devnum_;
};

}  // namespace probetest
