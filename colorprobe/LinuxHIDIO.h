// USB access of the colorimeter library: the bus scan, attach and 64-byte
// interrupt reports over libusb 0.1. Every libusb call goes through one table of
// operations, so unit tests can put an in-process instrument behind it; the
// table is libusb itself unless a test installs another.
#pragma once

#include <usb.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LINUXHIDIO_INTERFACE = 0,
  LINUXHIDIO_ENDPOINT = 1,  // interrupt endpoint 1, in and out
  LINUXHIDIO_CLAIM_ATTEMPTS = 11,
  LINUXHIDIO_CLAIM_PAUSE_MS = 1
};

typedef struct {
  void (*init)(void);
  int (*find_busses)(void);
  int (*find_devices)(void);
  struct usb_bus* (*get_busses)(void);
  usb_dev_handle* (*open)(struct usb_device* dev);
  int (*close)(usb_dev_handle* dev);
  int (*claim_interface)(usb_dev_handle* dev, int interface);
  int (*release_interface)(usb_dev_handle* dev, int interface);
  int (*detach_kernel_driver_np)(usb_dev_handle* dev, int interface);
  int (*reset)(usb_dev_handle* dev);
  int (*interrupt_write)(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
  int (*interrupt_read)(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
} LinuxHIDIOUsbOps;

// Installs a table of USB operations (null: libusb again); returns the previous one.
const LinuxHIDIOUsbOps* LinuxHIDIOSetUsbOps(const LinuxHIDIOUsbOps* ops);

struct usb_device* find_device(unsigned short vendor, unsigned short product, unsigned short index);
usb_dev_handle* init_handle(struct usb_device* device);
int close_handle(usb_dev_handle* handle);
// usb_reset through the operations table (the HID object resets at every close).
int reset_handle(usb_dev_handle* handle);
int set_report(usb_dev_handle* handle, unsigned char* data, int length, int timeout);
int get_report(usb_dev_handle* handle, unsigned char* buffer, int length, int timeout);
void print_report(unsigned char* data, int size);

#ifdef __cplusplus
}
#endif
