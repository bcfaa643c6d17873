// The records the kernel's gadget file system speaks, written from its public
// interface: the control request and event read from the controller file, the
// USB descriptors written to it and to the endpoint files, and the endpoint
// file requests. All little-endian and packed, as on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>

#include "MIVArTypes.h"

// ---- Standard USB records ----

constexpr uint8_t USB_DT_DEVICE = 1;
constexpr uint8_t USB_DT_CONFIG = 2;
constexpr uint8_t USB_DT_STRING = 3;
constexpr uint8_t USB_DT_INTERFACE = 4;
constexpr uint8_t USB_DT_ENDPOINT = 5;
constexpr uint8_t USB_DT_DEVICE_SIZE = 18;
constexpr uint8_t USB_DT_CONFIG_SIZE = 9;
constexpr uint8_t USB_DT_INTERFACE_SIZE = 9;
constexpr uint8_t USB_DT_ENDPOINT_SIZE = 7;

constexpr uint8_t USB_DIR_IN = 0x80;
constexpr uint8_t USB_REQ_GET_DESCRIPTOR = 6;
constexpr uint8_t USB_REQ_SET_CONFIGURATION = 9;
constexpr uint8_t USB_REQ_GET_INTERFACE = 10;
constexpr uint8_t USB_REQ_SET_INTERFACE = 11;
constexpr uint8_t USB_CLASS_VENDOR_SPEC = 0xFF;
constexpr uint8_t USB_ENDPOINT_XFER_INT = 3;
constexpr uint8_t USB_CONFIG_ATT_ONE = 0x80;
constexpr uint8_t USB_CONFIG_ATT_SELFPOWER = 0x40;

enum { USB_SPEED_UNKNOWN = 0, USB_SPEED_LOW = 1, USB_SPEED_FULL = 2, USB_SPEED_HIGH = 3 };

// The SETUP packet of a control transfer.
typedef struct __UsbCtrlRequest {
  uint8_t bRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
} MIVAR_PACKED UsbCtrlRequest;
static_assert(sizeof(UsbCtrlRequest) == 8);
static_assert(offsetof(UsbCtrlRequest, wValue) == 2);
static_assert(offsetof(UsbCtrlRequest, wLength) == 6);

typedef struct __UsbDeviceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass;
  uint8_t bDeviceSubClass;
  uint8_t bDeviceProtocol;
  uint8_t bMaxPacketSize0;
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint8_t iManufacturer;
  uint8_t iProduct;
  uint8_t iSerialNumber;
  uint8_t bNumConfigurations;
} MIVAR_PACKED UsbDeviceDescriptor;
static_assert(sizeof(UsbDeviceDescriptor) == USB_DT_DEVICE_SIZE);

typedef struct __UsbConfigDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t wTotalLength;
  uint8_t bNumInterfaces;
  uint8_t bConfigurationValue;
  uint8_t iConfiguration;
  uint8_t bmAttributes;
  uint8_t bMaxPower;
} MIVAR_PACKED UsbConfigDescriptor;
static_assert(sizeof(UsbConfigDescriptor) == USB_DT_CONFIG_SIZE);

typedef struct __UsbInterfaceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bInterfaceNumber;
  uint8_t bAlternateSetting;
  uint8_t bNumEndpoints;
  uint8_t bInterfaceClass;
  uint8_t bInterfaceSubClass;
  uint8_t bInterfaceProtocol;
  uint8_t iInterface;
} MIVAR_PACKED UsbInterfaceDescriptor;
static_assert(sizeof(UsbInterfaceDescriptor) == USB_DT_INTERFACE_SIZE);

typedef struct __UsbEndpointDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bEndpointAddress;
  uint8_t bmAttributes;
  uint16_t wMaxPacketSize;
  uint8_t bInterval;
} MIVAR_PACKED UsbEndpointDescriptor;
static_assert(sizeof(UsbEndpointDescriptor) == USB_DT_ENDPOINT_SIZE);

// ---- Gadget file system ----

// Event types read from the controller file.
enum {
  GADGETFS_NOP = 0,
  GADGETFS_CONNECT = 1,
  GADGETFS_DISCONNECT = 2,
  GADGETFS_SETUP = 3,
  GADGETFS_SUSPEND = 4,
};

// One event: the SETUP packet or the speed (a 32-bit value), then the type.
typedef struct __UsbGadgetfsEvent {
  union {
    UsbCtrlRequest setup;
    uint32_t speed;
  } u;
  uint32_t type;
} MIVAR_PACKED usb_gadgetfs_event;
static_assert(sizeof(usb_gadgetfs_event) == 12);
static_assert(offsetof(usb_gadgetfs_event, type) == 8);

// Tags of the writes: the controller's descriptor block and an endpoint's
// configuration both begin with their 32-bit tag.
constexpr uint32_t GADGETFS_TAG_DEVICE = 0;
constexpr uint32_t GADGETFS_TAG_ENDPOINT = 1;

// Endpoint file requests (no argument).
constexpr unsigned long GADGETFS_FIFO_STATUS = _IO('g', 1);
constexpr unsigned long GADGETFS_FIFO_FLUSH = _IO('g', 2);
constexpr unsigned long GADGETFS_CLEAR_HALT = _IO('g', 3);
