// The USB device port as a vendor-specific device with one interrupt endpoint
// each way, built on the gadget file system: the descriptors, the control
// thread answering the PC's control requests, the command thread's start and
// stop, and the daemon's reaction to SIGINT, SIGQUIT and SIGSEGV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "MIVArGadgetFs.h"

#define MIVAR_GADGET_DIR "/dev/gadget"
#define DEVNAME "dwc_otg_pcd"
#define EP_IN_NAME "ep1in"
#define EP_OUT_NAME "ep2out"
constexpr int HIGHSPEED = 1;

constexpr uint16_t MIVAR_USB_VENDOR = 0x0525;
constexpr uint16_t MIVAR_USB_PRODUCT = 0xA4A0;
constexpr uint16_t MIVAR_USB_BCD_DEVICE = 0x4100;
constexpr uint16_t MIVAR_USB_LANGUAGE = 0x0409;
constexpr int MIVAR_USB_SERIAL_LEN = 63;
constexpr int MIVAR_USB_STRING_MAX_UNITS = 126;
// Events read from the controller file at once.
constexpr int MIVAR_GADGET_EVENTS_AT_ONCE = 5;
// Length of the controller's descriptor block and of an endpoint configuration.
constexpr size_t MIVAR_GADGET_DEVICE_BLOCK = 86;
constexpr size_t MIVAR_GADGET_EP_BLOCK = 18;
// Signals counted before the monitor reboots.
constexpr int MIVAR_SIGNAL_REBOOT_COUNT = 26;
// How long stopping the command thread waits for it to leave its current step
// (a scaler wait is at most 7 s, a scaler send about 5 s). At the bound the
// thread is left to end on its own (it closes its own files); until a later
// stop sees it ended, a configuration is refused (stalled), so two command
// threads never serve at once.
constexpr int MIVAR_HOST_STOP_WAIT_MS = 20000;
// The signal that interrupts the command thread's blocking endpoint read when
// it is asked to stop.
int MivarHostWakeSignal(void);

// ---- String table ----

typedef struct __UsbString {
  uint8_t id;
  const char* s;
} UsbString;

typedef struct __UsbGadgetStrings {
  uint16_t language;
  const UsbString* strings;  // ends with id 0
} UsbGadgetStrings;

// ---- State ----

extern int dev_fd;
extern int source_fd;
extern int sink_fd;
extern int connected;
extern int current_speed;
extern int verbose;
extern char serial[MIVAR_USB_SERIAL_LEN + 1];

// ---- Operations ----

// Blocks SIGINT and SIGQUIT in the calling thread; called first in main, so
// every thread inherits it and only the link's signal thread takes them.
void MivarBlockLinkSignals(void);
// Opens the link; 0, or 1 when the link stays closed.
int InitUsbHost(void);
// The controller file with the descriptors written, or a negative error.
int init_device(void);
// Appends one speed's configuration (32 bytes) at buf; its length.
size_t build_config(uint8_t* buf, const UsbEndpointDescriptor* in, const UsbEndpointDescriptor* out);
// The 86-byte descriptor block as written to the controller file.
size_t BuildDeviceBlock(uint8_t* buf, size_t size);
// Opens and configures an endpoint file; the descriptor or a negative error.
int ep_config(const char* name, const char* label, const UsbEndpointDescriptor* fs, const UsbEndpointDescriptor* hs);
// The control thread.
void ep0_thread(int fd);
// Builds the string descriptor of id (0: the language list) into buf (at
// least 256 bytes); its length, or -22 for an unknown id or a bad text.
int usb_gadget_get_string(const UsbGadgetStrings* table, int id, uint8_t* buf);
// The string table in use (serial number included).
const UsbGadgetStrings* MivarGadgetStrings(void);
// Stops the command thread (cooperatively) and waits for it.
void stop_io(void);
// Clean-up of the command thread for one endpoint file.
void close_fd(int* fd);
// The counted reaction to SIGINT and SIGQUIT (on the signal thread).
void signothing(int sig);

// ---- For the command thread ----

// True once the command thread has been asked to stop.
bool UsbHostStopRequested(void);
// Sleeps up to ms (scaled); false when a stop cut it short.
bool UsbHostPause(int ms);
