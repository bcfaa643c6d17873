// USB state shared between the USB detection thread, the jobs it starts and the
// scaler receiver: the stick in use, the certificate archives found and the
// instrument plugged in.
#pragma once

#include <mutex>

#include "MIVArTypes.h"

typedef struct __UsbStatus {
  INT32 InUse;       // 1 while a job uses the stick
  INT32 BusNumber;   // bus of the stick handled or used; -1 when none
  INT32 DeviceType;  // interface class of that stick (8) or 0
} UsbStatus;

extern UsbStatus sUsbStatus;
extern std::mutex gmUsbStatusLock;

typedef enum { INVALID_PORT = -1, PORT1 = 0, PORT2 = 1 } USB_PORT;

typedef struct __InstallCertificateInfo {
  UINT8 Present;  // bit 0 the client archive, bit 1 the server archive
  INT32 Port[2];  // bus of the stick holding the client, then the server archive; -1 none
} InstallCertificateInfo;

extern InstallCertificateInfo sInstallCertificateInfo;

typedef enum { INVALID_DEVICE = -1, I1D3 = 0, CA310 = 1, KLEIN = 2, PR_DEVICE = 3 } CALIBRATION_DEVICE_TYPE;
extern int CalibrationDevice;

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

// Bus number of the last stick seen but not used; -1 when none.
extern int InActiveBus;

// True while a job uses a stick (under gmUsbStatusLock).
bool MivarUsbStickInUse(void);
// Marks the stick free (a forced sleep abandons its job).
void MivarUsbMarkStickFree(void);
