// The USB device port on the gadget file system: writes the descriptors to the
// controller file, answers the control requests the kernel passes up, opens the
// two endpoint files when the PC selects the configuration and runs the
// host-link command thread on them until the PC disconnects, suspends or drops
// the configuration. Owns the link's signal reaction: SIGINT and SIGQUIT are
// taken by a thread of their own (sigwait), never handled inside a handler.
#include "MIVArUsbGadget.h"
#include "TesmarComm.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "MIVArByteOrder.h"
#include "MIVArDebug.h"
#include "MIVArUsbHostHandler.h"
#include "TesmarGprobeCmd.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/gadget.h"
#include "platform/paths.h"

// Brings up a USB gadget and keeps one command thread in step with the host. InitUsbHost makes the
// serial number, has init_device write the descriptors and starts ep0_thread, whose event loop
// passes setup packets to HandleControl. Selecting configuration 1 opens both endpoint files and
// starts the command thread; stop_io ends it on disconnect, suspend, signal or reconfiguration.
// gCommandLock covers starting and stopping and is taken before gStopLock or gEndpointLock, never
// after them. MivarBlockLinkSignals has to run before other threads exist, because they inherit
// its signal mask.
int dev_fd = -1;
int source_fd = -1;
int sink_fd = -1;
int connected = 0;
int current_speed = 0;
int verbose = 0;
char serial[MIVAR_USB_SERIAL_LEN + 1];

namespace {

// ---- Descriptors ----

UsbDeviceDescriptor device_desc = {USB_DT_DEVICE_SIZE, USB_DT_DEVICE,     0x0200, 0, 0, 0, 64,
                                   MIVAR_USB_VENDOR,   MIVAR_USB_PRODUCT, 0,      1, 2, 3, 1};

// The total length stays 0 here and is filled in by build_config. The configuration value 1 is the
// one SetConfiguration accepts to start the link, and 4 is the string's id in stringtab.
const UsbConfigDescriptor config = {
    USB_DT_CONFIG_SIZE, USB_DT_CONFIG, 0, 1, 1, 4, USB_CONFIG_ATT_ONE | USB_CONFIG_ATT_SELFPOWER, 0};

UsbInterfaceDescriptor source_sink_intf = {
    USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 0, USB_CLASS_VENDOR_SPEC, 0, 0, 5};

// The addresses are 0 until BuildDeviceBlock sets them, so ep_config may use these four only after
// init_device. The interval 10 means 10 ms at full speed, but 2^9 microframes of 125 us, or 64 ms,
// at high speed.
UsbEndpointDescriptor fs_source_desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0, USB_ENDPOINT_XFER_INT, 64, 10};
UsbEndpointDescriptor fs_sink_desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0, USB_ENDPOINT_XFER_INT, 64, 10};
UsbEndpointDescriptor hs_source_desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0, USB_ENDPOINT_XFER_INT, 512, 10};
UsbEndpointDescriptor hs_sink_desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0, USB_ENDPOINT_XFER_INT, 512, 10};

constexpr uint8_t kSourceAddress = USB_DIR_IN | 1;
constexpr uint8_t kSinkAddress = 2;

// The ids must match the string indexes in the descriptors: 1 to 3 for the device, 4 for the
// configuration, 5 for the interface. The null entry ends the search, and entry 3 points at the
// buffer InitUsbHost fills.
const UsbString stringtab[] = {
    {1, "ZadozOvizad"}, {2, "My Source/Sink Product"}, {3, serial}, {4, "The Configuration"}, {5, "Source/Sink"},
    {0, nullptr},
};
const UsbGadgetStrings strings = {MIVAR_USB_LANGUAGE, stringtab};

// ---- Field-by-field encoding ----

uint8_t* Put8(uint8_t* p, uint8_t v) {
  *p = v;
  // Returning the next free byte lets the encoders chain. No bound is checked on the way, so the
  // caller must provide enough room beforehand.
  return p + 1;
}
uint8_t* Put16(uint8_t* p, uint16_t v) {
  MivarPutLe16(p, v);
  return p + 2;
}
uint8_t* Put32(uint8_t* p, uint32_t v) {
  MivarPutLe32(p, v);
  return p + 4;
}
// Writes 7 bytes field by field, so neither struct padding nor the CPU's byte order reaches the
// wire: a packet size of 512 goes out as 00 02.
uint8_t* PutEndpoint(uint8_t* p, const UsbEndpointDescriptor& e) {
  p = Put8(p, e.bLength);
  p = Put8(p, e.bDescriptorType);
  p = Put8(p, e.bEndpointAddress);
  p = Put8(p, e.bmAttributes);
  p = Put16(p, e.wMaxPacketSize);
  return Put8(p, e.bInterval);
}
uint8_t* PutDevice(uint8_t* p, const UsbDeviceDescriptor& d) {
  p = Put8(p, d.bLength);
  p = Put8(p, d.bDescriptorType);
  p = Put16(p, d.bcdUSB);
  p = Put8(p, d.bDeviceClass);
  p = Put8(p, d.bDeviceSubClass);
  p = Put8(p, d.bDeviceProtocol);
  p = Put8(p, d.bMaxPacketSize0);
  p = Put16(p, d.idVendor);
  p = Put16(p, d.idProduct);
  p = Put16(p, d.bcdDevice);
  p = Put8(p, d.iManufacturer);
  p = Put8(p, d.iProduct);
  p = Put8(p, d.iSerialNumber);
  return Put8(p, d.bNumConfigurations);
}

std::string GadgetPath(const char* name) { return std::string(MIVAR_GADGET_DIR "/") + name; }

// Reads errno itself, so it must come straight after the failed call, before anything else can
// change the value.
void PrintErrno(const char* what) { MIVAR_ERR("%s: %s\n", what, std::strerror(errno)); }

// ---- The command thread's life ----

std::mutex gCommandLock;  // serialises start and stop (control and signal threads)
// Changed under gCommandLock. Assigning a new thread to one that is still joinable would terminate
// the process, so a start must wait until gCommandRunning is false.
std::thread gCommandThread;
// A command thread exists (USBCommnHandlerId differs from ep0): from its start
// until it has been seen to end. One that outlasted its stop is detached and
// still counts, so a new configuration never starts a second one beside it.
bool gCommandRunning = false;
bool gCommandDetached = false;
pthread_t gCommandHandle{};

// Guards the two flags below. The one condition variable serves both directions: a stop request
// wakes the command thread's pauses, and the thread's end wakes stop_io.
std::mutex gStopLock;
std::condition_variable gStopCv;
bool gStopRequested = false;
bool gCommandDone = false;

std::mutex gEndpointLock;  // the endpoint descriptors' values
std::atomic<std::thread::id> gControlThread{};

// Does nothing, yet has to exist: the signal's default action would end the process, and an
// ignored signal would not interrupt a blocking read.
void WakeSignalHandler(int) {}

// Called with gCommandLock held and no command thread left. The flags are reset before the thread
// starts, since a stop request left from the last one would end the new one at once.
int StartCommandThread(void) {
  {
    std::lock_guard<std::mutex> lock(gStopLock);
    gStopRequested = false;
    gCommandDone = false;
  }
  try {
    gCommandThread = std::thread([] {
      // The thread inherits the fully blocked mask set by SetConfiguration and opens just the wake
      // signal, so stop_io can interrupt its reads while other signals stay away from it.
      sigset_t wake;
      sigemptyset(&wake);
      sigaddset(&wake, MivarHostWakeSignal());
      pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
      MIVAR_ALWAYS("USB command thread serving\n");
      USBCommHandler();
      MIVAR_ALWAYS("USB command thread ended\n");
      std::lock_guard<std::mutex> lock(gStopLock);
      gCommandDone = true;
      gStopCv.notify_all();
    });
  } catch (...) {
    return -1;
  }
  // Kept apart because detach() empties gCommandThread, while a later stop_io must still be able
  // to signal a thread that outlasted its stop.
  gCommandHandle = gCommandThread.native_handle();
  gCommandRunning = true;
  gCommandDetached = false;
  return 0;
}

// ---- Control requests ----

void Stall(int fd, const UsbCtrlRequest& s) {
  MIVAR_PROG("... protocol stall %02x.%02x\n", s.bRequestType, s.bRequest);
  // gadgetfs stalls ep0 when the transfer goes against the request's direction: a read for an IN
  // request, a write for an OUT one. Success therefore shows as -1 with EL2HLT, and any other
  // result is reported.
  ssize_t status =
      (s.bRequestType & USB_DIR_IN) ? platform::GadgetRead(fd, nullptr, 0) : platform::GadgetWrite(fd, nullptr, 0);
  if (status != -1) MIVAR_ERR("can't stall ep0 for %02x.%02x\n", s.bRequestType, s.bRequest);
  else if (errno != EL2HLT) PrintErrno("ep0 stall");
}

// For a host-to-device request without data, an empty read completes the status stage. An empty
// write would stall it instead, as Stall does.
void Acknowledge(int fd, const char* what) {
  if (platform::GadgetRead(fd, nullptr, 0) < 0) PrintErrno(what);
}

void SetConfiguration(int fd, const UsbCtrlRequest& s) {
  MIVAR_ALWAYS(" Here in : USB_REQ_SET_CONFIGURATION ");
  switch (s.wValue) {
    case 1: {
      // A repeated configuration first ends the running command thread.
      stop_io();
      // Taken only after stop_io has returned, because stop_io locks the same non-recursive mutex.
      // It is then held until the new thread is running, so a stop from the signal thread cannot
      // fall in between.
      std::lock_guard<std::mutex> lock(gCommandLock);
      if (gCommandRunning) {
        // Still in a step that outlasted the stop: its files and tables are
        // its own until it ends, so no configuration takes until then.
        MIVAR_ERR("USB command thread still ending: configuration refused %s\n", "start_io");
        Stall(fd, s);
        return;
      }
      // With every signal blocked, opening the endpoints is not interrupted and the command thread
      // starts with a full mask. The old mask must be restored on the way out.
      sigset_t all, old;
      sigfillset(&all);
      if (pthread_sigmask(SIG_SETMASK, &all, &old) != 0) {
        PrintErrno("set thread signal mask");
        break;
      }
      int in = ep_config(EP_IN_NAME, "source", &fs_source_desc, &hs_source_desc);
      if (in >= 0) {
        {
          std::lock_guard<std::mutex> ep(gEndpointLock);
          source_fd = in;
        }
        int out = ep_config(EP_OUT_NAME, "sink", &fs_sink_desc, &hs_sink_desc);
        if (out >= 0) {
          {
            std::lock_guard<std::mutex> ep(gEndpointLock);
            sink_fd = out;
          }
          if (StartCommandThread() != 0) {
            MIVAR_ERR("Thread Creation Failed : USBCommHandler %s\n", "start_io");
            close_fd(&sink_fd);
            close_fd(&source_fd);
          }
        } else {
          close_fd(&source_fd);
        }
      }
      if (pthread_sigmask(SIG_SETMASK, &old, nullptr) != 0) {
        PrintErrno("restore sigmask");
        // Going on would leave the control thread with all signals blocked, so the process ends
        // instead.
        std::exit(-1);
      }
      break;
    }
    case 0: stop_io(); break;
    default:
      MIVAR_ERR("? illegal config\n");
      Stall(fd, s);
      return;
  }
  Acknowledge(fd, "ack SET_CONFIGURATION");
}

void GetStringDescriptor(int fd, const UsbCtrlRequest& s) {
  uint8_t buf[256];
  int index = s.wValue & 0xFF;
  // Index 0 asks for the language list itself, so its wIndex is not compared; the other indexes
  // must name the one language the table has.
  if (index != 0 && s.wIndex != strings.language) {
    Stall(fd, s);
    return;
  }
  int len = usb_gadget_get_string(&strings, index, buf);
  if (len < 0) {
    Stall(fd, s);
    return;
  }
  // The host may ask for less than the whole string. "The Configuration" has 17 units and takes 2
  // + 34 = 36 bytes; with wLength 4 just the first 4 go out, their length byte still saying 36.
  size_t n = std::min<size_t>(static_cast<size_t>(len), s.wLength);
  ssize_t status = platform::GadgetWrite(fd, buf, n);
  if (status < 0) {
    if (errno == EIDRM) MIVAR_ERR("string timeout\n");
    else PrintErrno("write string data");
  } else if (static_cast<size_t>(status) != n) {
    MIVAR_ERR("short string write, %d\n", static_cast<int>(status));
  }
}

void SetInterface(int fd, const UsbCtrlRequest& s) {
  bool ok = true;
  {
    // Held over both calls so that close_fd, which takes the descriptor out under this lock,
    // cannot close a file in the middle of its reset. Both endpoints are tried even if the first
    // fails.
    std::lock_guard<std::mutex> ep(gEndpointLock);
    if (platform::GadgetIoctl(source_fd, GADGETFS_CLEAR_HALT) < 0) {
      PrintErrno("reset source fd");
      ok = false;
    }
    if (platform::GadgetIoctl(sink_fd, GADGETFS_CLEAR_HALT) < 0) {
      PrintErrno("reset sink fd");
      ok = false;
    }
  }
  if (ok) Acknowledge(fd, "ack SET_INTERFACE");
  else Stall(fd, s);
}

// Each request gets one answer: a handler that returns has replied or stalled itself, while a
// break falls through to the common stall at the end.
void HandleControl(int fd, const UsbCtrlRequest& s) {
  if (verbose)
    MIVAR_ALWAYS("SETUP %02x.%02x v%04x i%04x %d\n", s.bRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength);
  switch (s.bRequest) {
    case USB_REQ_GET_DESCRIPTOR:
      // Only strings are served here, as gadgetfs answers device and configuration requests from
      // the block init_device wrote. A wValue of 0x0302 means type 3, string, and index 2.
      if (s.bRequestType != USB_DIR_IN || (s.wValue >> 8) != USB_DT_STRING) break;
      GetStringDescriptor(fd, s);
      return;
    case USB_REQ_SET_CONFIGURATION:
      if (s.bRequestType != 0) break;
      SetConfiguration(fd, s);
      return;
    case USB_REQ_GET_INTERFACE: {
      // The reply is a single zero byte, the only alternate setting, so a length above 1 is
      // refused rather than read past it.
      if (s.bRequestType != (USB_DIR_IN | 1) || s.wIndex != 0 || s.wLength > 1) break;
      uint8_t zero = 0;
      ssize_t status = platform::GadgetWrite(fd, &zero, s.wLength);
      if (status < 0) {
        if (errno == EIDRM) MIVAR_ERR("GET_INTERFACE timeout\n");
        else PrintErrno("write GET_INTERFACE data");
      } else if (status != s.wLength) {
        MIVAR_ERR("short GET_INTERFACE write, %d\n", static_cast<int>(status));
      }
      return;
    }
    case USB_REQ_SET_INTERFACE:
      if (s.bRequestType != 1 || s.wIndex != 0 || s.wValue != 0) break;
      SetInterface(fd, s);
      return;
    default: break;
  }
  Stall(fd, s);
}

// ---- Signals ----

std::atomic<int> gSignalCount{0};

void FaultSignal(int) {
  // Only system calls here: the faulting step repeats, so the count is
  // reached at once and the monitor reboots.
  static const char kLine[] = "signothing 11\n";
  ssize_t n = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
  (void)n;
  platform::FaultReboot();
}

// sigwait needs both signals blocked in every thread, or their default action could end the
// process. As this is an ordinary thread, signothing may take locks and wait.
void SignalThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) signothing(sig);
  }
}

// SIGSEGV gets a handler; SIGINT and SIGQUIT the signal thread. A failure
// prints the signal's name.
bool InstallSignalReaction() {
  // Comes before the handler is installed, because a fault may call FaultReboot from that moment
  // on.
  platform::PrepareFaultReboot();
  struct sigaction action {};
  action.sa_handler = FaultSignal;
  sigfillset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, nullptr) != 0) {
    PrintErrno("SIGSEGV");
    return false;
  }
  static std::once_flag started;
  bool ok = true;
  std::call_once(started, [&] {
    try {
      std::thread(SignalThread).detach();
    } catch (...) {
      MIVAR_ERR("%s\n", "SIGINT");
      ok = false;
    }
  });
  return ok;
}

}  // namespace

int MivarHostWakeSignal(void) { return SIGUSR2; }

// Must run before other threads are created, since each inherits the mask of its creator.
// InitUsbHost undoes the SIGINT and SIGQUIT part when the link cannot start.
void MivarBlockLinkSignals(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The command thread's wake: a handler without restart, so a blocking read
  // returns EINTR; blocked everywhere else.
  struct sigaction action {};
  action.sa_handler = WakeSignalHandler;
  sigemptyset(&action.sa_mask);
  sigaction(MivarHostWakeSignal(), &action, nullptr);
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, MivarHostWakeSignal());
  pthread_sigmask(SIG_BLOCK, &wake, nullptr);
}

const UsbGadgetStrings* MivarGadgetStrings(void) { return &strings; }

// Returns the descriptor's length, or -EINVAL for an unknown id or text it cannot encode. On such
// an error the buffer may already be partly written.
int usb_gadget_get_string(const UsbGadgetStrings* table, int id, uint8_t* buf) {
  if (id == 0) {
    buf[0] = 4;
    buf[1] = USB_DT_STRING;
    MivarPutLe16(buf + 2, table->language);
    return 4;
  }
  const UsbString* s = table->strings;
  while (s->s && s->id != id) ++s;
  if (!s->s) return -EINVAL;
  // UTF-8 to UTF-16LE; malformed sequences and the surrogate range refused.
  const auto* in = reinterpret_cast<const unsigned char*>(s->s);
  int units = 0;
  uint8_t* out = buf + 2;
  while (*in) {
    uint32_t c = *in;
    int more = 0;
    if (c < 0x80) {
      more = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      more = 2;
    } else {
      return -EINVAL;  // four-byte sequences need surrogates: not carried
    }
    ++in;
    for (int i = 0; i < more; ++i, ++in) {
      // This also catches text that ends inside a sequence: the terminating 0 is no continuation
      // byte, so the loop never reads past the string.
      if ((*in & 0xC0) != 0x80) return -EINVAL;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9,
      // stored as E9 00.
      c = (c << 6) | (*in & 0x3F);
    }
    if ((more == 1 && c < 0x80) || (more == 2 && c < 0x800)) return -EINVAL;  // overlong
    if (c >= 0xD800 && c <= 0xDFFF) return -EINVAL;
    // Longer text is cut without an error, and what follows the cut is not checked. The limit must
    // not exceed 126 units, since 2 + 2 * 126 = 254 still fits the length byte.
    if (units >= MIVAR_USB_STRING_MAX_UNITS) break;
    out = Put16(out, static_cast<uint16_t>(c));
    ++units;
  }
  buf[0] = static_cast<uint8_t>(2 + 2 * units);
  buf[1] = USB_DT_STRING;
  return buf[0];
}

size_t build_config(uint8_t* buf, const UsbEndpointDescriptor* in, const UsbEndpointDescriptor* out) {
  uint8_t* p = buf;
  p = Put8(p, config.bLength);
  p = Put8(p, config.bDescriptorType);
  // The place of the total length is remembered and filled in last. Here it becomes 9 + 9 + 7 + 7
  // = 32, covering the interface and both endpoints, which the host reads in one piece.
  uint8_t* total = p;
  p = Put16(p, 0);
  p = Put8(p, config.bNumInterfaces);
  p = Put8(p, config.bConfigurationValue);
  p = Put8(p, config.iConfiguration);
  p = Put8(p, config.bmAttributes);
  p = Put8(p, config.bMaxPower);
  const UsbInterfaceDescriptor& i = source_sink_intf;
  for (uint8_t v : {i.bLength, i.bDescriptorType, i.bInterfaceNumber, i.bAlternateSetting, i.bNumEndpoints,
                    i.bInterfaceClass, i.bInterfaceSubClass, i.bInterfaceProtocol, i.iInterface})
    p = Put8(p, v);
  p = PutEndpoint(p, *in);
  p = PutEndpoint(p, *out);
  size_t len = static_cast<size_t>(p - buf);
  Put16(total, static_cast<uint16_t>(len));
  return len;
}

// Builds the block in the order gadgetfs expects: tag, full-speed configuration, optional
// high-speed configuration, device descriptor. That is 4 + 32 + 32 + 18 = 86 bytes, or 54 without
// high speed. It also completes the shared descriptors that ep_config sends later; a buffer that
// is too small gives 0 and changes nothing.
size_t BuildDeviceBlock(uint8_t* buf, size_t size) {
  if (size < MIVAR_GADGET_DEVICE_BLOCK) return 0;
  device_desc.bcdDevice = MIVAR_USB_BCD_DEVICE;
  fs_source_desc.bEndpointAddress = hs_source_desc.bEndpointAddress = kSourceAddress;
  fs_sink_desc.bEndpointAddress = hs_sink_desc.bEndpointAddress = kSinkAddress;
  source_sink_intf.bNumEndpoints = 2;
  uint8_t* p = Put32(buf, GADGETFS_TAG_DEVICE);
  p += build_config(p, &fs_source_desc, &fs_sink_desc);
  if (HIGHSPEED) p += build_config(p, &hs_source_desc, &hs_sink_desc);
  p = PutDevice(p, device_desc);
  return static_cast<size_t>(p - buf);
}

int init_device(void) {
  const std::string path = GadgetPath(DEVNAME);
  struct stat st {};
  if (stat(platform::RootedPath(path).c_str(), &st) != 0) {
    MIVAR_ERR("?? don't recognize /dev/gadget %s device\n", "bulk");
    return -ENODEV;
  }
  int fd = platform::GadgetOpen(path.c_str());
  if (fd < 0) {
    PrintErrno(path.c_str());
    return -errno;
  }
  uint8_t buf[MIVAR_GADGET_DEVICE_BLOCK];
  size_t len = BuildDeviceBlock(buf, sizeof buf);
  ssize_t status = platform::GadgetWrite(fd, buf, len);
  if (status < 0) {
    // Saved first, because printing and closing may both overwrite errno before the return.
    int e = errno;
    PrintErrno("write dev descriptors");
    platform::GadgetClose(fd);
    return -e;
  }
  if (static_cast<size_t>(status) != len) {
    MIVAR_ERR("dev init, wrote %d expected %d\n", static_cast<int>(status), static_cast<int>(len));
    platform::GadgetClose(fd);
    return -EIO;
  }
  return fd;
}

// Returns the open endpoint file, or a negative errno with the file closed again. Both speeds are
// handed over, and the kernel uses the one that matches the connection.
int ep_config(const char* name, const char* label, const UsbEndpointDescriptor* fs, const UsbEndpointDescriptor* hs) {
  const std::string path = GadgetPath(name);
  MIVAR_ALWAYS(" Opening device : %s \n", name);
  int fd = platform::GadgetOpen(path.c_str());
  if (fd < 0) {
    int e = errno;
    MIVAR_ERR("%s open %s fd value %d error %d (%s)\n", "start_io", label, fd, e, std::strerror(e));
    return -e;
  }
  uint8_t buf[MIVAR_GADGET_EP_BLOCK];
  uint8_t* p = Put32(buf, GADGETFS_TAG_ENDPOINT);
  p = PutEndpoint(p, *fs);
  PutEndpoint(p, *hs);
  // The whole buffer is written, so its size must be exactly the tag and two endpoint descriptors:
  // 4 + 7 + 7 = 18 bytes.
  ssize_t status = platform::GadgetWrite(fd, buf, sizeof buf);
  if (status != static_cast<ssize_t>(sizeof buf)) {
    int e = status < 0 ? errno : EIO;
    MIVAR_ERR("%s config %s error %d (%s)\n", "start_io", label, e, std::strerror(e));
    platform::GadgetClose(fd);
    return -e;
  }
  MIVAR_ALWAYS(" Returning FD : %d \n\n", fd);
  return fd;
}

void close_fd(int* fd) {
  int f;
  {
    std::lock_guard<std::mutex> lock(gEndpointLock);
    // The number is taken out under the lock, so two callers cannot close the same file: if it was
    // 7, the first gets 7 and the second finds -1 and returns.
    f = *fd;
    *fd = -1;
  }
  if (f < 0) return;
  // The FIFO is queried and flushed only away from the control thread; that thread goes straight
  // to the close.
  if (std::this_thread::get_id() != gControlThread.load()) {
    int unclaimed = platform::GadgetIoctl(f, GADGETFS_FIFO_STATUS);
    if (unclaimed < 0) {
      if (errno != ENODEV) PrintErrno("get fifo status");
    } else {
      MIVAR_ALWAYS("fd %d, unclaimed = %d\n", f, unclaimed);
      if (unclaimed > 0 && platform::GadgetIoctl(f, GADGETFS_FIFO_FLUSH) < 0) PrintErrno("fifo flush");
    }
  }
  if (platform::GadgetClose(f) < 0) PrintErrno("close");
  MIVAR_ALWAYS(" $$$$$$$$$$$$$$$$$  FD closed ");
}

bool UsbHostStopRequested(void) {
  std::lock_guard<std::mutex> lock(gStopLock);
  return gStopRequested;
}

// Returns true when the full time has passed and false as soon as a stop is raised. After an
// overdue stop the flag stays up, so later pauses return false at once.
bool UsbHostPause(int ms) {
  std::unique_lock<std::mutex> lock(gStopLock);
  platform::WaitFor(gStopCv, lock, std::chrono::milliseconds(ms), [] { return gStopRequested; });
  return !gStopRequested;
}

// Safe to repeat: a call that finds no command thread returns. It must not be called from the
// command thread itself, which would wait here for its own end until the deadline.
void stop_io(void) {
  MIVAR_ALWAYS(" ###### In stop_io ###### ");
  std::lock_guard<std::mutex> lock(gCommandLock);
  if (!gCommandRunning) return;
  std::unique_lock<std::mutex> stop(gStopLock);
  gStopRequested = true;
  gStopCv.notify_all();
  // Wake a blocking endpoint read until the thread has left its step; a wake
  // sent just before the read began would be lost, hence the repeats.
  // The thread is signalled only while it has not reached its end (it marks
  // that under this lock), so the handle is still its own.
  const auto end = platform::DeadlineAfter(std::chrono::milliseconds(MIVAR_HOST_STOP_WAIT_MS));
  while (!gCommandDone && platform::Clock::now() < end) {
    pthread_kill(gCommandHandle, MivarHostWakeSignal());
    // The wait releases gStopLock, without which the thread could not mark its end. If the mark
    // does not come within 20 ms, the next round signals again.
    gStopCv.wait_for(stop, std::chrono::milliseconds(20), [] { return gCommandDone; });
  }
  bool done = gCommandDone;
  stop.unlock();
  MIVAR_ALWAYS(" $$$$$$$$$$$$$$ Thread cancelled ");
  if (!done) {
    // Left to end on its own (its stop flag stays raised); it still counts
    // as the link's command thread until a later stop sees it ended.
    MIVAR_ERR("can't join USBCommnHandlerId thread");
    if (!gCommandDetached) gCommandThread.detach();
    gCommandDetached = true;
    return;
  }
  // A detached thread cannot be joined, so once it is seen to have ended only the flags are
  // cleared. From here a new configuration may start.
  if (!gCommandDetached) gCommandThread.join();
  gCommandDetached = false;
  gCommandRunning = false;
}

// Each signal stops the link, and the count, which is never reset, brings the reboot once it
// reaches the limit. The stop may first take up to MIVAR_HOST_STOP_WAIT_MS.
void signothing(int sig) {
  MIVAR_ALWAYS("%s %d\n", "signothing", sig);
  stop_io();
  int count = ++gSignalCount;
  MIVAR_ALWAYS("signothing ");
  if (count >= MIVAR_SIGNAL_REBOOT_COUNT) {
    TesmarCommExit();
    platform::RunFixedCommand("reboot -nf");
  }
}

void ep0_thread(int fd) {
  // Recorded before any event is handled, because close_fd compares against it when a failed
  // configuration is undone on this thread.
  gControlThread = std::this_thread::get_id();
  if (!InstallSignalReaction()) return;
  usb_gadgetfs_event event[MIVAR_GADGET_EVENTS_AT_ONCE];
  for (;;) {
    int ready = platform::GadgetPoll(fd, POLLIN | POLLOUT | POLLHUP, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      PrintErrno("poll");
      break;
    }
    uint8_t raw[sizeof event];
    ssize_t got = platform::GadgetRead(fd, raw, sizeof raw);
    if (got < 0 && errno == EAGAIN) {
      platform::SleepS(1);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read of 0 bytes sets no errno, so one is supplied for the message that follows.
      if (got == 0) errno = ESHUTDOWN;
      PrintErrno("ep0 read after poll");
      if (connected) stop_io();
      break;
    }
    // Copies only whole events, through a byte buffer: with 12-byte events, 30 bytes read give 2
    // events and the last 6 bytes are dropped.
    std::memcpy(event, raw, static_cast<size_t>(got) / sizeof(usb_gadgetfs_event) * sizeof(usb_gadgetfs_event));
    size_t n = static_cast<size_t>(got) / sizeof(usb_gadgetfs_event);
    for (size_t i = 0; i < n; ++i) {
      switch (event[i].type) {
        case GADGETFS_NOP:
          if (verbose) MIVAR_ALWAYS("NOP\n");
          break;
        case GADGETFS_CONNECT:
          connected = 1;
          current_speed = static_cast<int>(event[i].u.speed);
          if (verbose) MIVAR_ALWAYS("CONNECT %d\n", current_speed);
          break;
        case GADGETFS_DISCONNECT:
          connected = 0;
          current_speed = USB_SPEED_UNKNOWN;
          if (verbose) MIVAR_ALWAYS("DISCONNECT\n");
          stop_io();
          break;
        case GADGETFS_SETUP:
          // A setup packet proves the host is there, even if no connect event came before it.
          connected = 1;
          HandleControl(fd, event[i].u.setup);
          break;
        case GADGETFS_SUSPEND:
          if (verbose) MIVAR_ALWAYS("SUSPEND\n");
          // connected stays 1, but the command thread comes back only when the host selects the
          // configuration again.
          stop_io();
          break;
        default: MIVAR_ERR("* unhandled event %d\n", static_cast<int>(event[i].type));
      }
    }
  }
  MIVAR_ERR("done\n");
}

// Returns 0 once ep0_thread has been started and 1 on failure. A 0 does not mean a host is
// connected; that shows only in the events the thread reads later.
int InitUsbHost(void) {
  // The serial number: 63 lower-case letters and digits, new at every start.
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded from the clock; one that cannot be read leaves the seed at 0.
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) MIVAR_ERR("the clock cannot be read for the serial number\n");
  std::mt19937 gen(static_cast<uint32_t>(now.tv_sec) ^ static_cast<uint32_t>(now.tv_nsec));
  // The array has 36 characters and a terminator, so its size is 37 and the highest index drawn is
  // 35, the digit 9; the terminator is never picked.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
  for (int i = 0; i < MIVAR_USB_SERIAL_LEN; ++i) serial[i] = kChars[pick(gen)];
  serial[MIVAR_USB_SERIAL_LEN] = '\0';

  sigset_t link;
  sigemptyset(&link);
  sigaddset(&link, SIGINT);
  sigaddset(&link, SIGQUIT);
  if (chdir(platform::RootedPath(MIVAR_GADGET_DIR).c_str()) < 0) {
    MIVAR_ERR("can't chdir /dev/gadget");
    // Without the link nobody takes SIGINT and SIGQUIT: their default
    // reaction comes back (the calling thread takes them).
    pthread_sigmask(SIG_UNBLOCK, &link, nullptr);
    return 1;
  }
  int fd = init_device();
  if (fd < 0) {
    pthread_sigmask(SIG_UNBLOCK, &link, nullptr);
    return 1;
  }
  dev_fd = fd;
  MIVAR_ALWAYS("/dev/gadget/%s ep0 configured\nserial=\"%s\"\n", DEVNAME, serial);
  try {
    // The thread is detached and uses fd for its event loop, so nothing waits for it and the
    // caller must leave the file open.
    std::thread(ep0_thread, fd).detach();
  } catch (...) {
    MIVAR_ERR("Thread Creation Failed : %s\n", "ep0_thread");
    pthread_sigmask(SIG_UNBLOCK, &link, nullptr);
    return 1;
  }
  gCommandRunning = false;
  return 0;
}
