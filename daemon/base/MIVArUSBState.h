// The USB state: which stick a job holds, the certificate archives found, the
// instrument plugged in, the port and removal records. Shared by the USB
// detection thread, the jobs it starts (firmware, calibration), the receiver
// and the engine; it stands on nothing above the base.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "MIVArTypes.h"

typedef struct __UsbStatus {
  INT32 InUse;       // 1 while a job uses the stick
  INT32 BusNumber;   // bus of the stick handled or used; -1 when none
  INT32 DeviceType;  // interface class of that stick (8) or 0
} UsbStatus;

extern UsbStatus sUsbStatus;
extern std::mutex gmUsbStatusLock;

typedef enum { INVALID_PORT = -1, PORT1 = 0, PORT2 = 1 } USB_PORT;

// Written by the stick search and the removal, read by the receiver and the
// engine: atomics, as those threads run side by side.
typedef struct __InstallCertificateInfo {
  std::atomic<UINT8> Present;  // bit 0 the client archive, bit 1 the server archive
  std::atomic<INT32> Port[2];  // bus of the stick holding the client, then the server archive; -1 none
} InstallCertificateInfo;

extern InstallCertificateInfo sInstallCertificateInfo;

inline void SetInstallCertificateInfo(UINT8 Present, INT32 ClientPort, INT32 ServerPort) {
  sInstallCertificateInfo.Present = Present;
  sInstallCertificateInfo.Port[0] = ClientPort;
  sInstallCertificateInfo.Port[1] = ServerPort;
}

// No certificate archive found.
inline void ResetInstallCertificateInfo(void) { SetInstallCertificateInfo(0, -1, -1); }

// The instrument USB detection found; the calibration measures with it.
typedef enum { INVALID_DEVICE = -1, I1D3 = 0, CA310 = 1, KLEIN = 2, PR_DEVICE = 3 } CALIBRATION_DEVICE_TYPE;
extern std::atomic<int> CalibrationDevice;

// Interface classes the per-device thread acts on.
constexpr int USB_CLASS_HID = 3;
constexpr int USB_CLASS_MASS_STORAGE = 8;
constexpr int USB_CLASS_CDC_DATA = 10;
constexpr int USB_CLASS_VENDOR = 255;

// The stick folder, with the bus number.
constexpr const char* USB_STICK_FOLDER_FMT = "/media/zadozovizad%d/";
// The stick folder of a bus (ending in "/"), below the installation's root.
std::string StickFolder(int BusNumber);

// Bus number of the last stick seen but not used; -1 when none. Set only from
// a stick's own bus, and cleared when that stick goes: its writers pair it
// with sUsbStatus under gmUsbStatusLock, as the removal does.
extern std::atomic<int> InActiveBus;

// The stick a job or a handling used (sUsbStatus) becomes the inactive one,
// unless it is no stick or was removed meanwhile (then its bus is -1 there);
// sUsbStatus names no stick afterwards.
void ReleaseJobStick(void);

// Removals handled for a bus so far (a handling notes it when it starts).
unsigned UsbRemovals(int BusNumber);

// A stick seen but not handled (the engine busy, another stick in use)
// becomes the inactive one while it is still plugged in: false (nothing set)
// when a removal of its bus was handled since the count `Removals` was noted.
bool SetInActiveStick(int BusNumber, unsigned Removals);

// The removal's part of the above, with gmUsbStatusLock held: counts the
// removal and clears InActiveBus when it names the bus.
void NoteUsbRemoval(int BusNumber);

// True while a job uses a stick (under gmUsbStatusLock).
bool MivarUsbStickInUse(void);

// Marks the stick free (a forced sleep abandons its job).
void MivarUsbMarkStickFree(void);

int UsbInUse(void);

void SetUsbPortInfo(int BusNumber, int DeviceType);

void SetUsbStatus(int BusNumber, int InUse);
