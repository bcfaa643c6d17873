// USB detection: the thread that watches the kernel's USB device events, the
// short-lived thread per plugged device that searches a stick or identifies an
// instrument and posts the job request, the removal handling that ends or
// releases what depended on an unplugged device, and the stick remount.
#include "MIVArCalibrationState.h"
#include "MIVArFirmwareGlobals.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "MIVArUSBJobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArFirmwareJob.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArKleinHandler.h"
#include "MIVArFlash.h"
#include "MIVArNames.h"
#include "MIVArSafeFiles.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "TesmarRxHandler.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kRootHubVendor = "1d6b";
// A record of fresh flash (the state erased, -1) has no update under way, just
// as one that says so.
bool NoUpdateUnderWay(INT32 state) { return state == FWU_READY || state == -1; }

constexpr UINT8 kInterfaceDescriptor = 4;
constexpr size_t kInterfaceClassOffset = 5;
constexpr size_t kMinDescriptorLength = 3;
// How long a cancel waits for the detection thread to leave its loop. Its
// waits end at once on the stop; only a device read in progress delays it.
constexpr auto kDetectStopWait = 2s;

// The detection thread's stop: checked at every wait of the thread.
std::mutex gDetectLock;
std::condition_variable gDetectCv;
bool gDetectStop = false;
bool gDetectRunning = false;
std::atomic<int> gActiveHandlers{0};
std::atomic<unsigned> gHandedOn{0};

// True when the detection thread is asked to stop (then at once).
bool DetectWait(std::chrono::microseconds d) {
  std::unique_lock<std::mutex> lock(gDetectLock);
  return platform::WaitFor(gDetectCv, lock, d, [] { return gDetectStop; });
}

bool DetectStopRequested() {
  std::lock_guard<std::mutex> lock(gDetectLock);
  return gDetectStop;
}

// Wakes the event loop's blocking poll when a stop is asked for; -1 when no
// event descriptor could be made (the loop then looks every USB_POLL_MS).
int DetectStopFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void SignalDetectStopFd() {
  const uint64_t one = 1;
  if (DetectStopFd() >= 0 && write(DetectStopFd(), &one, sizeof one) != sizeof one)
    MIVAR_ERR("USB detection stop not signalled: %s\n", std::strerror(errno));
}

void DrainDetectStopFd() {
  uint64_t count = 0;
  while (DetectStopFd() >= 0 && read(DetectStopFd(), &count, sizeof count) == sizeof count) {}
}

uint32_t EngineState() { return sMivarState.State.load(); }

// The claim of the device handling that holds the engine (THREAD_BUSY): one
// at a time, as the claim is taken only from idle.
std::atomic<MivarStateClaim> gHandlingClaim{0};

void SetPendingSleep(int value) {
  std::lock_guard<std::mutex> lock(gmPendingSleepLock);
  PendingSleep = value;
}

// Waits, in 1-s steps, until the settings database has been filled.
void WaitForSettingsDB() {
  SetPendingSleep(1);
  for (int step = 0; CreateDB.load() != 1; ++step) {
    if (step >= USB_DB_WAIT_MAX_STEPS) {
      MIVAR_ERR("settings database not filled %s\n", "WaitForSettingsDB");
      break;
    }
    platform::SleepS(USB_DB_WAIT_STEP_S);
  }
  SetPendingSleep(0);
}

// The hand-over of the reply wait, with the values a removal sets first; it
// waits for the reply lock so the wake is never dropped.
template <class Set>
void WakeReplyWait(UINT8 status, Set set) {
  std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
  set();
  gResponseStatus = status;
  gCondPredicate = 1;
  CallbkCondition.notify_all();
}
void WakeReplyWait(UINT8 status) {
  WakeReplyWait(status, [] {});
}

void ShowOSD(UINT8 module, UINT8 id) { GprobeShowTesmarOSD(module, id, nullptr); }

const char* Attr(udev_device* dev, const char* name) {
  const char* v = udev_device_get_sysattr_value(dev, name);
  return v ? v : "";
}

// Reads the device and hands it to its own thread (both the start-up scan and
// an add event).
void HandOn(udev_device* dev) {
  int bus = -1;
  UINT8 cls = 0, err = 0;
  if (GetUSBDeviceInfo(dev, &bus, &cls, &err) != 0) {
    MIVAR_ERR("Error: %x....... : %s\n", err, "MIVArUSBDetect");
    return;
  }
  if (DetectStopRequested()) return;
  ProcessUSB(bus, cls, err, Attr(dev, "idVendor"), Attr(dev, "idProduct"));
}

void ScanPresentDevices(udev* udev) {
  udev_enumerate* e = udev_enumerate_new(udev);
  if (e == nullptr) return;
  udev_enumerate_add_match_subsystem(e, "usb");
  udev_enumerate_scan_devices(e);
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry != nullptr && !DetectStopRequested();
       entry = udev_list_entry_get_next(entry)) {
    udev_device* dev = udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry));
    if (dev == nullptr) continue;
    // An interface entry yields its device, a device entry its hub.
    udev_device* parent = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
    const char* vendor = parent ? udev_device_get_sysattr_value(parent, "idVendor") : nullptr;
    if (vendor != nullptr && std::strcmp(vendor, kRootHubVendor) != 0) HandOn(parent);
    udev_device_unref(dev);
  }
  udev_enumerate_unref(e);
}

// Sleeps until the kernel reports a device or a stop is asked for, so that an
// idle monitor spends no time here; where that cannot be waited for, it looks
// every USB_POLL_MS.
bool NextEvent(int fd) {
  const int stopFd = DetectStopFd();
  for (;;) {
    if (stopFd < 0) {
      if (DetectWait(std::chrono::milliseconds(USB_POLL_MS))) return false;
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) return true;
      continue;
    }
    if (DetectStopRequested()) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = poll(p, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (DetectStopRequested()) return false;
    if (ready > 0 && (p[0].revents & POLLIN)) return true;
    if (ready > 0 && (p[1].revents & POLLIN)) {
      DrainDetectStopFd();  // a stop of an earlier run: nothing to end now
      continue;
    }
    // A failed poll or a monitor in error: try again at the old pace.
    if (DetectWait(std::chrono::milliseconds(USB_POLL_MS))) return false;
  }
}

void EventLoop(udev_monitor* monitor) {
  const int fd = udev_monitor_get_fd(monitor);
  while (NextEvent(fd)) {
    udev_device* dev = udev_monitor_receive_device(monitor);
    if (dev == nullptr) continue;
    const char* action = udev_device_get_action(dev);
    // Interfaces have no device node: only whole devices count.
    if (udev_device_get_devnode(dev) != nullptr && action != nullptr) {
      if (std::strcmp(action, "add") == 0) {
        MIVAR_ERR("USB InUSB %d\n", UsbInUse());
        TesmarSleep = 0;
        HandOn(dev);
      } else if (std::strcmp(action, "remove") == 0) {
        HandleUSBRemove(dev);
      }
    }
    udev_device_unref(dev);
  }
}

// ---- The stick ----

// Clears the certificate entries of a removed bus.
void ClearCertificatePorts(int bus) {
  if (bus == sInstallCertificateInfo.Port[PORT1]) {
    sInstallCertificateInfo.Present &= static_cast<UINT8>(~0x01);
    sInstallCertificateInfo.Port[PORT1] = INVALID_PORT;
  }
  if (bus == sInstallCertificateInfo.Port[PORT2]) {
    sInstallCertificateInfo.Present &= static_cast<UINT8>(~0x02);
    sInstallCertificateInfo.Port[PORT2] = INVALID_PORT;
  }
}

void StickSteps(int bus, int cls) {
  const unsigned removals = UsbRemovals(bus);
  if (!ClaimUsbHandling()) {
    SetInActiveStick(bus, removals);
    MIVAR_ERR("State currently not free %d %d %d\n", EngineState(), bus, cls);
    return;
  }
  UsbStatus before;
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    before = sUsbStatus;
  }
  SetUsbPortInfo(bus, USB_CLASS_MASS_STORAGE);
  const std::string folder = StickFolder(bus);
  UINT8 err = 0;
  USB_FILE_STATUS status = SearchUSBFiles(folder.c_str(), &err);
  if (status == NO_FILE_FOUND_IN_USB) {
    platform::SleepS(USB_RESEARCH_WAIT_S);
    status = SearchUSBFiles(folder.c_str(), &err);
  }
  if (UsbInUse() == 1) {
    // Another stick's job holds its stick: that stick stays the one in use.
    SetUsbPortInfo(before.BusNumber, before.DeviceType);
    SetInActiveStick(bus, removals);
    ReleaseUsbHandling();
    return;
  }
  if (InitiateUSBProcess(bus, cls, status) == IGNORE) {
    // Unless it was pulled meanwhile (its removal reset the stick record).
    ReleaseJobStick();
    ReleaseUsbHandling();
  }
}

// ---- Instruments ----

struct Instrument {
  const char* vendor;
  const char* product;
  int device;  // CALIBRATION_DEVICE_TYPE; the serial adapter is probed
};
constexpr Instrument kInstruments[] = {
    {"0765", "5020", I1D3},
    {"0403", "6001", CA310},
    {"180b", "0524", PR_DEVICE},
};

void InstrumentRow(int bus, int cls, const std::string& vendor, const std::string& product) {
  const Instrument* row = nullptr;
  for (const Instrument& i : kInstruments)
    if (vendor == i.vendor && product == i.product) row = &i;
  if (row == nullptr) return;
  // One instrument at a time: the first identified is kept until removed, and
  // the two handlings of a two-interface device cannot both take it.
  UINT8 none = 0;
  if (!sCalibrationInfo.ColorimeterFound.compare_exchange_strong(none, 1)) return;
  sCalibrationInfo.ColorimeterPort = bus;
  const bool serial = std::strcmp(row->vendor, "0403") == 0;
  int device = row->device;
  if (serial) {
    WaitForSettingsDB();
    device = InitKleinDevice() == 0 ? KLEIN : CA310;
    CloseKleinDevice();
  }
  CalibrationDevice = device;
  if (!ClaimUsbHandling()) return;
  if (!serial) WaitForSettingsDB();
  InitiateVireonPortThread(cls, bus, NO_FILE_FOUND_IN_USB);
}

// Common end of a stick or instrument handling: a completed update is
// reported once, so its state is reset by the first device handled after it.
void CommonEnd() {
  if (EngineFirmwareUpgradeStatus() == FWU_COMPLETED || EngineFirmwareUpgradeStatus() == FWU_COMPLETED_WEB ||
      EngineFirmwareUpgradeStatus() == FWU_COMPLETED_WSMAN) {
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    CommitDatabase();
  }
  MIVAR_ERR(" exiting....... ***** ");
}

}  // namespace

// ---- The detection thread ----

int MIVArUSBDetect(void) {
  MIVArDebugPrint(1, 1);
  {
    std::lock_guard<std::mutex> lock(gDetectLock);
    gDetectStop = false;
    gDetectRunning = true;
    DrainDetectStopFd();
  }
  auto finish = [](int rc) {
    std::lock_guard<std::mutex> lock(gDetectLock);
    gDetectRunning = false;
    gDetectCv.notify_all();
    return rc;
  };
  udev* udev = udev_new();
  if (udev == nullptr) {
    MIVAR_ERR("Can't create udev object....:%s\n", "MIVArUSBDetect");
    return finish(-1);
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(udev, "udev");
  if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    MIVAR_ERR("Can't create udev monitor....:%s\n", "MIVArUSBDetect");
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(udev);
    return finish(-1);
  }
  ScanPresentDevices(udev);
  // A scaler control command being handled now completes first.
  { std::lock_guard<std::mutex> lock(gmPendingSleepLock); }
  EventLoop(monitor);
  udev_monitor_unref(monitor);
  udev_unref(udev);
  return finish(0);
}

void CancelUSBDetectThread(void) {
  std::unique_lock<std::mutex> lock(gDetectLock);
  gDetectStop = true;
  gDetectCv.notify_all();
  SignalDetectStopFd();
  // Real time: the thread leaves at its next wait, whatever the time scale.
  if (!gDetectCv.wait_for(lock, kDetectStopWait, [] { return !gDetectRunning; }))
    MIVAR_ERR("USB detection still running %s\n", "CancelUSBDetectThread");
}

int ActiveUSBHandlers(void) { return gActiveHandlers.load(); }
unsigned USBDevicesHandedOn(void) { return gHandedOn.load(); }

int WaitForUSBMount(void) {
  DetectWait(std::chrono::seconds(USB_MOUNT_WAIT_S));
  return 0;
}

UINT8 LastInterfaceClass(const UINT8* data, size_t len) {
  UINT8 cls = 0;
  int interfaces = 0;
  size_t off = 0;
  // Every descriptor starts with its length and its type; the walk never
  // leaves the bytes read.
  while (off + 1 < len && off < USB_DESCRIPTORS_MAX && interfaces < USB_MAX_INTERFACES) {
    const size_t length = data[off];
    if (length < kMinDescriptorLength) break;
    if (data[off + 1] == kInterfaceDescriptor && length > kInterfaceClassOffset && off + kInterfaceClassOffset < len) {
      cls = data[off + kInterfaceClassOffset];
      ++interfaces;
    }
    off += length;
  }
  return cls;
}

int GetUSBDeviceInfo(struct udev_device* dev, int* BusNumber, UINT8* DevClass, UINT8* ErrCode) {
  *ErrCode = 0;
  *DevClass = 0;
  WaitForUSBMount();
  const char* syspath = dev ? udev_device_get_syspath(dev) : nullptr;
  if (syspath == nullptr) {
    *ErrCode = USB_ERR_DESCRIPTORS_PATH;
    return -1;
  }
  const std::string path = std::string(syspath) + "/descriptors";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *ErrCode = USB_ERR_DESCRIPTORS_OPEN;
    return -1;
  }
  UINT8 buf[USB_DESCRIPTORS_MAX];
  size_t n = 0;
  while (n < sizeof buf) {
    ssize_t r = read(fd, buf + n, sizeof buf - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  close(fd);
  if (n >= USB_DESCRIPTORS_MAX || n <= USB_DESCRIPTORS_MIN) {
    *ErrCode = USB_ERR_DESCRIPTORS_SIZE;
    return -1;
  }
  *DevClass = LastInterfaceClass(buf, n);
  const char* busnum = udev_device_get_sysattr_value(dev, "busnum");
  *BusNumber = busnum ? static_cast<int>(std::strtol(busnum, nullptr, 10)) : -1;
  return 0;
}

int ProcessUSB(int BusNumber, UINT8 DevClass, UINT8, const std::string& Vendor, const std::string& Product) {
  USBDevDetails details = {static_cast<UINT32>(BusNumber), DevClass};
  ++gActiveHandlers;
  ++gHandedOn;
  try {
    std::thread([details, Vendor, Product] {
      ProcessUSBHandler(details, Vendor, Product);
      --gActiveHandlers;
    }).detach();
  } catch (...) {
    --gActiveHandlers;
    MIVAR_ERR("Thread Creation Failed : %s\n", "ProcessUSBHandler");
  }
  DetectWait(std::chrono::seconds(USB_HANDOVER_WAIT_S));
  return 0;
}

int ProcessUSBHandler(USBDevDetails Details, std::string Vendor, std::string Product) {
  const int bus = static_cast<int>(Details.BusNumber);
  const int cls = static_cast<int>(Details.DeviceType);
  switch (cls) {
    case USB_CLASS_MASS_STORAGE: StickSteps(bus, cls); break;
    case USB_CLASS_HID:
    case USB_CLASS_CDC_DATA:
    case USB_CLASS_VENDOR: InstrumentRow(bus, cls, Vendor, Product); break;
    default: MIVAR_ERR("USB Device other that HID / USB mass storage found %d \n", cls); return 0;
  }
  CommonEnd();
  return 0;
}

USB_FILE_STATUS SearchUSBFiles(const char* Folder, UINT8* ErrCode) {
  SetFirmwareFolderName("");
  // The stick's mount point is listed from its descriptor.
  UniqueFd dir(Folder != nullptr ? OpenRootFolder(Folder) : -1);
  std::vector<std::string> names;
  if (!dir.ok() || ListFolderAt(dir.get(), &names) != 0) {
    *ErrCode = USB_ERR_FOLDER_OPEN;
    return USB_READ_ERROR;
  }
  int bus;
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    bus = sUsbStatus.BusNumber;
  }
  int status = NO_FILE_FOUND_IN_USB;
  for (const std::string& entry : names) {
    const char* name = entry.c_str();
    if (strncasecmp(name, "Q48v_Firmware_", 14) == 0 && EndsWithNoCase(name, ".tar.gz")) {
      // A name too long for the folder record cannot be the package's.
      if (std::strlen(name) >= sizeof gFirmwareFolder) {
        MIVAR_ERR("package name too long %s\n", "SearchUSBFiles");
        continue;
      }
      SetFirmwareFolderName(name);
      status |= FIRMWARE_FILE_FOUND;
    } else if (strcasecmp(name, "brevikcal.xml") == 0) {
      sCalibrationInfo.BrevikCalFound = 1;
      status |= BREVIK_CAL_FILE_FOUND;
    } else if (strcasecmp(name, "ClientCertificate.zip") == 0) {
      sInstallCertificateInfo.Present |= 0x01;
      sInstallCertificateInfo.Port[PORT1] = bus;
    } else if (strcasecmp(name, "ServerCertificate.zip") == 0) {
      sInstallCertificateInfo.Present |= 0x02;
      sInstallCertificateInfo.Port[PORT2] = bus;
    }
  }
  return status;
}

int IgnorePluggedUSB(void) {
  const INT32 s = EngineFirmwareUpgradeStatus();
  if (s == FWU_COMPLETED || s == FWU_COMPLETED_WEB || s == FWU_COMPLETED_WSMAN) {
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    CommitDatabase();
    return 0;
  }
  return NoUpdateUnderWay(s) ? -1 : 0;
}

int InitiateUSBProcess(int BusNumber, int DevClass, int FileStatus) {
  SetPendingSleep(1);
  {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    gResponseStatus = TESMAR_STATUS_NO_ANSWER;
  }
  const bool hasPackage = FileStatus == FIRMWARE_FILE_FOUND || FileStatus == BOTH_BREVIKCAL_FWFILE;
  const bool usePackage = hasPackage && IgnorePluggedUSB() == -1;
  if (FileStatus == NO_FILE_FOUND_IN_USB || (FileStatus == FIRMWARE_FILE_FOUND && !usePackage)) {
    SetPendingSleep(0);
    return IGNORE;
  }
  WaitForSettingsDB();
  if (FileStatus == FIRMWARE_FILE_FOUND) return FirmwareFileFound(BusNumber, DevClass, FileStatus);
  if (FileStatus == BREVIK_CAL_FILE_FOUND || (FileStatus == BOTH_BREVIKCAL_FWFILE && !usePackage))
    return BrevikcalFileFound(BusNumber, DevClass, BREVIK_CAL_FILE_FOUND);
  if (FileStatus != BOTH_BREVIKCAL_FWFILE) return IGNORE;  // a read error: the stick is ignored

  // A package and a BrevikCal file: the user chooses.
  SetEngineFirmwareUpgradeStatus(FWU_STARTED);
  SetUsbStatus(BusNumber, 1);
  sMivarState.Source = USB;
  SetPendingSleep(1);
  SendOSDForConfirmation(OSD_MODULE_CALIBRATION, CALIB_OSD_WHICH_JOB, nullptr, USB_CONFIRMATION_WAIT_S);
  SetPendingSleep(0);
  sMivarState.Source = 0;
  SetEngineFirmwareUpgradeStatus(FWU_READY);
  SetUsbStatus(BusNumber, 0);
  UINT8 answer;
  {
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    answer = gResponseStatus;
  }
  if (answer == 1) return FirmwareFileFound(BusNumber, DevClass, FIRMWARE_FILE_FOUND);
  if (answer == 0) return BrevikcalFileFound(BusNumber, DevClass, BREVIK_CAL_FILE_FOUND);
  sCalibrationInfo.BrevikCalFound = 0;
  return IGNORE;
}

int FirmwareFileFound(int BusNumber, int DevClass, int FileStatus) {
  SetPendingSleep(0);
  // Nothing posted: the stick must not keep the engine busy.
  if (!NoUpdateUnderWay(EngineFirmwareUpgradeStatus())) return IGNORE;
  SetUsbStatus(BusNumber, 1);
  return InitiateVireonPortThread(DevClass, BusNumber, FileStatus);
}

int BrevikcalFileFound(int BusNumber, int DevClass, int) {
  sCalibrationInfo.BrevikCalPort = BusNumber;
  if (EngineState() == PROCESS_CALIBRATION) return BusNumber;
  SetUsbStatus(BusNumber, 1);
  return InitiateVireonPortThread(DevClass, BusNumber, BREVIK_CAL_FILE_FOUND);
}

bool ClaimUsbHandling(void) {
  MivarStateClaim claim = 0;
  if (!ClaimState(THREAD_BUSY, &claim)) return false;
  gHandlingClaim = claim;
  return true;
}

void ReleaseUsbHandling(void) { ReleaseState(gHandlingClaim.exchange(0)); }

int InitiateVireonPortThread(int DevClass, int BusNumber, int FileStatus) {
  ReleaseUsbHandling();
  MivarMessage m;
  std::memset(&m, 0, sizeof m);
  m.Type = 1;
  m.Data.Cmd =
      (DevClass == USB_CLASS_MASS_STORAGE && FileStatus == FIRMWARE_FILE_FOUND) ? PROCESS_FWU : PROCESS_CALIBRATION;
  m.Data.Source = USB;
  m.Data.Arg.BusNumber = BusNumber;
  int rc = MivarPostToEngine(m);
  if (rc != 0) MIVAR_ERR("\"message send failed %s \n", "InitiateVireonPortThread");
  return rc;
}

// ---- Removal ----

int UsbBusFromSysname(const char* sysname) {
  if (sysname == nullptr || *sysname < '0' || *sysname > '9') return -1;
  return static_cast<int>(std::strtol(sysname, nullptr, 10));
}

void HandleUSBRemove(struct udev_device* dev) {
  const int bus = UsbBusFromSysname(dev ? udev_device_get_sysname(dev) : nullptr);
  int current;
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    current = sUsbStatus.BusNumber;
  }
  MIVAR_ERR("USB removal ..BusNumber=%d InactiveBus %d UnpluggedBusNum %d\n", current, InActiveBus.load(), bus);
  if (bus < 0) return;
  HandleUSBRemoveBus(bus);
}

void HandleUSBRemoveBus(int bus) {
  bool jobStick = false;
  {
    // With the stick record, so a stick is never made the inactive one
    // after its removal was handled.
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    if (bus == sUsbStatus.BusNumber) {
      jobStick = sUsbStatus.InUse == 1;
      sUsbStatus.InUse = 0;
      sUsbStatus.BusNumber = -1;
    }
    NoteUsbRemoval(bus);
  }
  if (jobStick) {
    ClearCertificatePorts(bus);
    if (sMivarState.Source == USB) {
      if (EngineFirmwareUpgradeStatus() == FWU_VALIDATION_INPROGRESS) {
        SetEngineFirmwareUpgradeStatus(FWU_READY);
        ClearState();
        ClearTemporaryFolder();
        CommitDatabase();
        CancelFirmwareHandler();
        ShowOSD(OSD_MODULE_FIRMWARE, FWU_OSD_FAILED);
      } else if (EngineFirmwareUpgradeStatus() == FWU_STARTED) {
        WakeReplyWait(TESMAR_STATUS_NO_ANSWER);
        ClearState();
        ClearTemporaryFolder();
        ShowOSD(OSD_MODULE_FIRMWARE, FWU_OSD_CANCELLED);
      } else if (EngineCalibrationStatus() == CALIB_USER_CONFIRMATION || EngineCalibrationStatus() == CALIB_STARTED) {
        WakeReplyWait(TESMAR_STATUS_NO_ANSWER, [] {
          CalibUserResponse = 1;
          sCalibrationParams.UserResponse = 2;
          sCalibrationInfo.BrevikCalFound = 0;
        });
        ClearState();
        ClearTemporaryFolder();
        ShowOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_DEVICE_REMOVED);
      } else if (EngineCalibrationStatus() == CALIB_DOWNLOAD_INPROGRESS) {
        SetEngineCalibrationStatus(DOWNLOAD_COMPLETED);
        ShowOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_DOWNLOAD_FAILED);
        ClearState();
        ClearTemporaryFolder();
      }
    }
    TesmarStatus = 1;
    SetUsbPortInfo(-1, 0);
  }
  ClearCertificatePorts(bus);
  if (bus == sCalibrationInfo.ColorimeterPort) {
    UINT8 kind;
    {
      // The calibration job and the receiver write it under the reply lock.
      std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
      kind = sCalibrationParams.CalibrationType;
    }
    const bool fromUsb = sMivarState.Source == USB;
    const int calib = EngineCalibrationStatus();
    if (kind <= STANDARD_CALIBRATION) {
      if (fromUsb && calib == CALIB_USER_CONFIRMATION) {
        WakeReplyWait(TESMAR_STATUS_NO_ANSWER, [] {
          sCalibrationParams.UserResponse = 2;
          CalibUserResponse = 1;
          sCalibrationInfo.BrevikCalFound = 0;
        });
        ClearState();
        ClearTemporaryFolder();
        ShowOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_DEVICE_REMOVED);
      } else if (fromUsb && EngineState() == PROCESS_CALIBRATION) {
        WakeReplyWait(TESMAR_STATUS_NO_ANSWER);
      }
    } else if (calib == CALIB_USER_CONFIRMATION && fromUsb) {
      WakeReplyWait(4, [] {
        sCalibrationParams.UserResponse = 2;
        sCalibrationInfo.BrevikCalFound = 0;
        CalibUserResponse = 1;
      });
      ClearState();
      ClearTemporaryFolder();
      ShowOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_DEVICE_REMOVED);
    } else if (calib == CALIB_STARTED) {
      ShowOSD(OSD_MODULE_CALIBRATION, CALIB_OSD_DEVICE_REMOVED);
      WakeReplyWait(TESMAR_STATUS_NO_ANSWER);
    }
    sCalibrationInfo.ColorimeterPort = -1;
    sCalibrationInfo.ColorimeterFound.store(0);
  }
}
