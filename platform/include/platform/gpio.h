// sysfs GPIO. The daemon's Gpio* functions write the sysfs files through rooted
// paths; this seam holds the one part that differs between the monitor and the
// simulated root: waiting for the interrupt line. On the monitor the line's
// "value" file signals POLLPRI and is re-read after lseek; under a root it is a
// FIFO into which the simulator writes one byte per rising edge.
#pragma once

#include <string>

namespace platform {

// "/sys/class/gpio/gpio<N>/<attr>" for line N, rooted.
std::string GpioAttrPath(int line, const char* attr);

// Writes text to a sysfs GPIO file ("export", "gpio5/direction", ...). 0 or -1.
int GpioWriteFile(const std::string& rootedPath, const char* text);

// Reads the first character of a value file ('0' or '1'). Returns 0/1 or -1.
int GpioReadValue(int line);

// Opens line N's value file for interrupt waits. Returns a descriptor or -1.
int GpioOpenInterrupt(int line);

// Waits up to timeoutMs (scaled; negative = for ever) for a rising edge.
// Returns 1 on an edge (consumed), 0 on time-out, -1 on error.
int GpioWaitInterrupt(int fd, int timeoutMs);

void GpioCloseInterrupt(int fd);

}  // namespace platform
