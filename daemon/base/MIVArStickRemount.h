// The stick remount: the stick in use (sUsbStatus, MIVArUSBState.h) is
// unmounted and mounted again so that what a job wrote to it reaches the
// medium. The calibration jobs call it after writing their reports or LUT
// files onto a stick.
#pragma once

struct mntent;

constexpr const char* USB_MOUNT_TABLE = "/etc/mtab";
// The wait after the unmount and after the mount (milliseconds; scaled by the
// clock seam).
constexpr int USB_REMOUNT_WAIT_MS = 10;

// Remounts the stick in use so that what was written reaches the medium. 0.
int syncUSB(void);
// Remounts one mount-table entry (a device path whose folder answers a
// file-system status query). 0 or -1.
int do_statfs(const struct mntent* entry);
