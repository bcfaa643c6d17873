// The USB state shared by the detection thread, the jobs and the receiver.
#include "MIVArUSBState.h"

#include <cstdio>
#include <map>

#include "platform/paths.h"

// Keeps the stick a job holds and a removal count per bus under one mutex, with the last unused
// stick in an atomic. A handler takes UsbRemovals first and later passes that count to
// SetInActiveStick, so a stick pulled in between is not recorded. ReleaseJobStick and
// NoteUsbRemoval update the same records.
UsbStatus sUsbStatus = {0, -1, 0};
std::mutex gmUsbStatusLock;
InstallCertificateInfo sInstallCertificateInfo = {{0}, {{-1}, {-1}}};
std::atomic<int> CalibrationDevice{INVALID_DEVICE};
std::atomic<int> InActiveBus{-1};

std::string StickFolder(int bus) {
  char fixed[64];
  std::snprintf(fixed, sizeof fixed, USB_STICK_FOLDER_FMT, bus);
  return platform::RootedPath(fixed);
}

bool MivarUsbStickInUse(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  return sUsbStatus.InUse == 1;
}

void MivarUsbMarkStickFree(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus.InUse = 0;
}

int UsbInUse(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  return sUsbStatus.InUse;
}

void SetUsbPortInfo(int BusNumber, int DeviceType) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus.BusNumber = BusNumber;
  sUsbStatus.DeviceType = DeviceType;
}

// The bus argument is ignored; only InUse changes.
void SetUsbStatus(int, int InUse) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  sUsbStatus.InUse = InUse;
}

namespace {
// Removals handled per bus (under gmUsbStatusLock).
std::map<int, unsigned> gRemovals;
}  // namespace

void ReleaseJobStick(void) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  if (sUsbStatus.BusNumber >= 0 && sUsbStatus.DeviceType == USB_CLASS_MASS_STORAGE) InActiveBus = sUsbStatus.BusNumber;
  sUsbStatus.BusNumber = -1;
  sUsbStatus.DeviceType = 0;
}

unsigned UsbRemovals(int BusNumber) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  auto it = gRemovals.find(BusNumber);
  return it == gRemovals.end() ? 0 : it->second;
}

bool SetInActiveStick(int BusNumber, unsigned Removals) {
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  auto it = gRemovals.find(BusNumber);
  // A bus without an entry counts as 0, as in UsbRemovals. Noted at 2 and removed once since, the
  // count is 3 and the call fails.
  if ((it == gRemovals.end() ? 0 : it->second) != Removals) return false;
  InActiveBus = BusNumber;
  return true;
}

// Locking here again would deadlock, since std::mutex is not recursive.
void NoteUsbRemoval(int BusNumber) {
  // Called with gmUsbStatusLock held, by the removal.
  ++gRemovals[BusNumber];
  int bus = BusNumber;
  // With bus 2 inactive, removing bus 1 leaves 2 in place.
  InActiveBus.compare_exchange_strong(bus, -1);
}
