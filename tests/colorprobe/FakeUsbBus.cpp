// In-process USB buses for unit tests.
#include "FakeUsbBus.h"

#include <cerrno>
#include <cstring>

#include "LinuxHIDIO.h"

namespace probetest {

struct FakeUsbBus::Bus {
  usb_bus bus{};
  std::vector<std::unique_ptr<struct usb_device>> nodes;
  std::vector<std::unique_ptr<FakeDevice>> devices;
};

namespace {

FakeUsbBus* gBus = nullptr;
usb_bus* gFirst = nullptr;

FakeDevice* Of(usb_dev_handle* h) { return reinterpret_cast<FakeDevice*>(h); }

void Init() {}
int FindBusses() { return 0; }
int FindDevices() { return 0; }
usb_bus* GetBusses() { return gFirst; }

usb_dev_handle* Open(struct usb_device* dev) {
  auto* d = static_cast<FakeDevice*>(dev->dev);
  d->calls.push_back("open");
  if (d->openFails || d->unplugged) return nullptr;
  return reinterpret_cast<usb_dev_handle*>(d);
}
int Close(usb_dev_handle* h) {
  Of(h)->calls.push_back("close");
  return 0;
}
int Claim(usb_dev_handle* h, int) {
  FakeDevice* d = Of(h);
  d->calls.push_back("claim");
  if (d->kernelDriver) return -EBUSY;
  if (d->claimFailures != 0) {
    if (d->claimFailures > 0) --d->claimFailures;
    return -EBUSY;
  }
  return 0;
}
int Release(usb_dev_handle* h, int) {
  Of(h)->calls.push_back("release");
  return 0;
}
int Detach(usb_dev_handle* h, int) {
  FakeDevice* d = Of(h);
  d->calls.push_back("detach");
  d->kernelDriver = false;
  return 0;
}
int Reset(usb_dev_handle* h) {
  Of(h)->calls.push_back("reset");
  return 0;
}
int Write(usb_dev_handle* h, int ep, const char* bytes, int size, int timeout) {
  FakeDevice* d = Of(h);
  d->lastTimeout = timeout;
  if (d->unplugged || ep != 1) return -ENODEV;
  return d->model.Write(reinterpret_cast<const uint8_t*>(bytes), size) ? size : -EIO;
}
int Read(usb_dev_handle* h, int ep, char* bytes, int size, int timeout) {
  FakeDevice* d = Of(h);
  d->lastTimeout = timeout;
  if (d->unplugged || ep != 1) return -ENODEV;
  uint8_t reply[i1d3sim::kReport];
  switch (d->model.Read(reply)) {
    case i1d3sim::ReadOutcome::kReply: std::memcpy(bytes, reply, size < 64 ? size : 64); return size < 64 ? size : 64;
    case i1d3sim::ReadOutcome::kNoReply: return -ETIMEDOUT;
    default: return -EIO;
  }
}

const LinuxHIDIOUsbOps kOps = {Init,  FindBusses, FindDevices, GetBusses, Open,  Close,
                               Claim, Release,    Detach,      Reset,     Write, Read};

}  // namespace

FakeUsbBus::FakeUsbBus(std::vector<int> devicesPerBus) {
  usb_bus* prev = nullptr;
  for (size_t b = 0; b < devicesPerBus.size(); ++b) {
    auto bus = std::make_unique<Bus>();
    snprintf(bus->bus.dirname, sizeof bus->bus.dirname, "%03zu", b + 1);
    struct usb_device* prevDev = nullptr;
    for (int i = 0; i < devicesPerBus[b]; ++i) {
      auto dev = std::make_unique<FakeDevice>();
      auto node = std::make_unique<struct usb_device>();
      std::memset(node.get(), 0, sizeof(struct usb_device));
      node->descriptor.idVendor = dev->vendor;
      node->descriptor.idProduct = dev->product;
      node->dev = dev.get();
      node->bus = &bus->bus;
      if (prevDev) prevDev->next = node.get();
      else bus->bus.devices = node.get();
      prevDev = node.get();
      bus->devices.push_back(std::move(dev));
      bus->nodes.push_back(std::move(node));
    }
    if (prev) prev->next = &bus->bus;
    else gFirst = &bus->bus;
    prev = &bus->bus;
    buses_.push_back(std::move(bus));
  }
  gBus = this;
  LinuxHIDIOSetUsbOps(&kOps);
}

FakeUsbBus::~FakeUsbBus() {
  LinuxHIDIOSetUsbOps(nullptr);
  gBus = nullptr;
  gFirst = nullptr;
}

FakeDevice& FakeUsbBus::Device(size_t bus, size_t index) { return *buses_.at(bus)->devices.at(index); }

}  // namespace probetest
