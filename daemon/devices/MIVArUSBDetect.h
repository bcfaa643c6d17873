// USB detection: the detection thread and the per-device threads (the
// firmware and calibration job threads: MIVArUSBJobs.h). The state they share with the scaler
// receiver and the calibration (the stick in use, the certificate archives
// found, the instrument plugged in): MIVArUSBState.h; the stick remount:
// MIVArStickRemount.h.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "MIVArMessageRecord.h"
#include "MIVArStickRemount.h"
#include "MIVArTypes.h"
#include "MIVArUSBState.h"

struct udev_device;

enum {
  NO_FILE_FOUND_IN_USB = 0,
  FIRMWARE_FILE_FOUND = 1,
  BREVIK_CAL_FILE_FOUND = 2,
  BOTH_BREVIKCAL_FWFILE = 3,
  CERTIFICATE_FILE_IN_USB = 3,
  BREVIK_UPLOAD_FILES_FOUND = 7,
  NO_OSTREL_FILE_FOUND = 8,
  USB_READ_ERROR = 255,
};
typedef int USB_FILE_STATUS;

// What the detection thread hands a per-device thread (8 bytes).
typedef struct __USBDevDetails {
  UINT32 BusNumber;
  UINT32 DeviceType;  // interface class
} USBDevDetails;
static_assert(sizeof(USBDevDetails) == 8);

// Error codes of the device information and the stick search.
constexpr UINT8 USB_ERR_FOLDER_OPEN = 32;
constexpr UINT8 USB_ERR_DESCRIPTORS_OPEN = 33;
constexpr UINT8 USB_ERR_DESCRIPTORS_PATH = 34;
constexpr UINT8 USB_ERR_DESCRIPTORS_SIZE = 35;

// The descriptors file: at most this much is read; a read of this size or
// more, or of USB_DESCRIPTORS_MIN or fewer bytes, is refused.
constexpr size_t USB_DESCRIPTORS_MAX = 1024;
constexpr size_t USB_DESCRIPTORS_MIN = 17;
constexpr int USB_MAX_INTERFACES = 49;

// Fixed waits (system seconds or milliseconds; scaled by the clock seam).
constexpr int USB_MOUNT_WAIT_S = 4;
constexpr int USB_HANDOVER_WAIT_S = 1;
constexpr int USB_RESEARCH_WAIT_S = 5;
constexpr int USB_DB_WAIT_STEP_S = 1;
constexpr int USB_CONFIRMATION_WAIT_S = 40;
constexpr int USB_POLL_MS = 10;
// Bound of the wait for the settings database: after this many 1-s steps the
// job request is posted anyway, and the engine answers it as it can. A boot
// fills the database in a few seconds; a scaler that never reports would
// otherwise hold a stick's thread for ever.
constexpr int USB_DB_WAIT_MAX_STEPS = 600;

// A device handling claims the engine (THREAD_BUSY) so that no job starts
// meanwhile; false when the engine is not idle. The handling gives back only
// its own claim: just before it posts its job request, or when it ignores
// the device.
bool ClaimUsbHandling(void);
void ReleaseUsbHandling(void);

// ---- The detection thread and the per-device thread ----

// The detection thread: start-up scan, then add and remove events until
// CancelUSBDetectThread. -1 only when the udev context cannot be created.
int MIVArUSBDetect(void);
// Reads the bus number and the interface class of the device (its sysfs
// folder). 0, or -1 with *ErrCode 33, 34 or 35.
int GetUSBDeviceInfo(struct udev_device* dev, int* BusNumber, UINT8* DevClass, UINT8* ErrCode);
// The interface class of the last interface descriptor in a descriptors
// blob (0 when none). The walk stays inside the bytes given.
UINT8 LastInterfaceClass(const UINT8* data, size_t len);
int WaitForUSBMount(void);
// Starts the per-device thread with its own copies. 0.
int ProcessUSB(int BusNumber, UINT8 DevClass, UINT8 ErrCode, const std::string& Vendor, const std::string& Product);
int ProcessUSBHandler(USBDevDetails Details, std::string Vendor, std::string Product);
// Per-device threads still running (an orderly exit waits for them).
int ActiveUSBHandlers(void);
// Devices handed to a per-device thread since the daemon started.
unsigned USBDevicesHandedOn(void);

USB_FILE_STATUS SearchUSBFiles(const char* Folder, UINT8* ErrCode);
int InitiateUSBProcess(int BusNumber, int DevClass, int FileStatus);
int IgnorePluggedUSB(void);
int FirmwareFileFound(int BusNumber, int DevClass, int FileStatus);
int BrevikcalFileFound(int BusNumber, int DevClass, int FileStatus);
int InitiateVireonPortThread(int DevClass, int BusNumber, int FileStatus);

void HandleUSBRemove(struct udev_device* dev);
// The removal handling for a bus (what HandleUSBRemove does once it has the
// bus number).
void HandleUSBRemoveBus(int BusNumber);
// The leading decimal number of a USB system name ("3-1.2" is bus 3); -1 none.
int UsbBusFromSysname(const char* sysname);

// Stops the detection thread at its next wait (before a reboot or power-off)
// and waits, bounded, for it to end.
void CancelUSBDetectThread(void);

// The job threads FirmwareHandler and CalibrationHandler: MIVArUSBJobs.h.

// ---- Bodies of other modules the job threads and the instrument table call ----

// The firmware-update validation job, FlashFirmware: MIVArFirmwareJob.h.
// The calibration dispatcher. 0 or -1.
int ProcessCalibration(ProcessData data);
// The Klein probe on the serial adapter: MIVArKleinHandler.h.
