// USB access of the colorimeter library over libusb 0.1: find the index-th
// matching device (rescanning the buses on every call, so a newly plugged
// instrument is found), open and claim interface 0, and move 64-byte reports
// over interrupt endpoint 1.
#include "LinuxHIDIO.h"

#include <cstdio>

#include "platform/clock.h"

namespace {

// Routes the USB work through the table gOps points to, by default this one made of libusb's own
// functions. The usual path is find_device, init_handle, then set_report and get_report on the
// handle, and close_handle at the end; the caller holds the handle in between. The initialisers
// are positional, so their order must match the fields of LinuxHIDIOUsbOps.
const LinuxHIDIOUsbOps kLibusbOps = {
    usb_init,
    usb_find_busses,
    usb_find_devices,
    usb_get_busses,
    usb_open,
    usb_close,
    usb_claim_interface,
    usb_release_interface,
    usb_detach_kernel_driver_np,
    usb_reset,
    usb_interrupt_write,
    usb_interrupt_read,
};

const LinuxHIDIOUsbOps* gOps = &kLibusbOps;

}  // namespace

extern "C" {

const LinuxHIDIOUsbOps* LinuxHIDIOSetUsbOps(const LinuxHIDIOUsbOps* ops) {
  const LinuxHIDIOUsbOps* previous = gOps;
  // Null falls back to libusb, so gOps is never null and the functions below call through it
  // unchecked.
  gOps = ops ? ops : &kLibusbOps;
  return previous;
}

struct usb_device* find_device(unsigned short vendor, unsigned short product, unsigned short index) {
  gOps->init();
  gOps->find_busses();
  gOps->find_devices();
  unsigned matches = 0;
  for (struct usb_bus* bus = gOps->get_busses(); bus; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
      if (dev->descriptor.idVendor != vendor || dev->descriptor.idProduct != product) continue;
      // The index counts from 0 and runs on across the buses: index 1 is the second match, even
      // when it sits on another bus than the first.
      if (matches == index) return dev;
      ++matches;
    }
  }
  return nullptr;
}

usb_dev_handle* init_handle(struct usb_device* device) {
  if (!device) return nullptr;
  usb_dev_handle* handle = gOps->open(device);
  if (!handle) {
    fprintf(stderr, "usb_open failed\n");
    return nullptr;
  }
  // A kernel HID driver may hold the interface: detach it and try again.
  int status = gOps->claim_interface(handle, LINUXHIDIO_INTERFACE);
  // One claim has been made already, so 11 attempts allow up to 10 retries with 1 ms before each.
  // The result of the detach is not looked at; the next claim decides.
  for (int attempt = 1; status < 0 && attempt < LINUXHIDIO_CLAIM_ATTEMPTS; ++attempt) {
    gOps->detach_kernel_driver_np(handle, LINUXHIDIO_INTERFACE);
    platform::SleepMs(LINUXHIDIO_CLAIM_PAUSE_MS);
    status = gOps->claim_interface(handle, LINUXHIDIO_INTERFACE);
  }
  if (status < 0) {
    // The caller gets null and could not close the handle itself.
    gOps->close(handle);
    fprintf(stderr, "Unable to claim inteface, do you have permission?");
    fprintf(stderr, "  status: %d\n", status);
    return nullptr;
  }
  return handle;
}

int close_handle(usb_dev_handle* handle) {
  gOps->release_interface(handle, LINUXHIDIO_INTERFACE);
  gOps->close(handle);
  return 0;
}

int reset_handle(usb_dev_handle* handle) { return gOps->reset(handle); }

int set_report(usb_dev_handle* handle, unsigned char* data, int length, int timeout) {
  if (!handle) return -1;
  int rc = gOps->interrupt_write(handle, LINUXHIDIO_ENDPOINT, reinterpret_cast<const char*>(data), length, timeout);
  // libusb gives a byte count or a negative error. A short transfer therefore also counts as 0,
  // and a timeout is -1 like other errors.
  return rc < 0 ? -1 : 0;
}

int get_report(usb_dev_handle* handle, unsigned char* buffer, int length, int timeout) {
  if (!handle) return -1;
  int rc = gOps->interrupt_read(handle, LINUXHIDIO_ENDPOINT, reinterpret_cast<char*>(buffer), length, timeout);
  return rc < 0 ? -1 : 0;
}

void print_report(unsigned char* data, int size) {
  fprintf(stderr, "  %d bytes:\n", size);
  for (int i = 0; i < size; ++i) fprintf(stderr, "  0x%2x\n", data[i]);
  fprintf(stderr, "\n");
}

}  // extern "C"
