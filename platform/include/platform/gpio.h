// sysfs GPIO. The daemon's Gpio* functions write the sysfs files through rooted
// paths; this seam holds the one part that differs between the monitor and the
// simulated root: waiting for the interrupt line. On the monitor the line's
// "value" file signals POLLPRI and is re-read after lseek; under a root it is a
// FIFO into which the simulator writes one byte per rising edge.
#pragma once

#include <string>

namespace platform {

// Results of GpioWaitInterrupt.
constexpr int GPIO_WAIT_EDGE = 1;
constexpr int GPIO_WAIT_TIMEOUT = 0;
constexpr int GPIO_WAIT_ERROR = -1;       // poll or read failed (errno set)
constexpr int GPIO_WAIT_UNEXPECTED = -2;  // poll woke without the edge event

// "/sys/class/gpio/gpio<N>/<attr>" for line N, rooted.
std::string GpioAttrPath(int line, const char* attr);

// Writes text to a sysfs GPIO file ("export", "gpio5/direction", ...). 0 or -1.
// When openFailed is given it tells an open failure (true) from a short or
// failed write (false), so callers can report the two apart.
int GpioWriteFile(const std::string& rootedPath, const char* text, bool* openFailed = nullptr);

// Reads the first character of line N's value file: 0 for '0', 1 for any other
// character, -1 on failure (openFailed as for GpioWriteFile).
int GpioReadValue(int line, bool* openFailed = nullptr);

// Opens line N's value file for interrupt waits (a FIFO read-write and
// non-blocking, a sysfs file read-only and non-blocking, with its pending
// state read once so the first wait sees only new edges). A descriptor or -1.
int GpioOpenInterrupt(int line);

// Waits up to timeoutMs (scaled; negative = for ever) for a rising edge.
// Returns GPIO_WAIT_EDGE on an edge (consumed: one FIFO byte, or the re-read
// value file), GPIO_WAIT_TIMEOUT, GPIO_WAIT_ERROR or GPIO_WAIT_UNEXPECTED.
int GpioWaitInterrupt(int fd, int timeoutMs);

void GpioCloseInterrupt(int fd);

}  // namespace platform
