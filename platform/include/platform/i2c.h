// The I2C bus. What is found at the path decides the road: a character device is
// driven with the I2C_SLAVE ioctl, read and write; a Unix SOCK_SEQPACKET socket
// (the simulated monitor under MIVAR_ROOT) speaks the bus protocol:
//   'S' addr        -> 1 byte status (0 done)
//   'W' bytes...    -> 1 byte status (0 all bytes taken)
//   'R' lenLo lenHi -> 0 followed by len bytes, or 1 non-zero byte
// The caller passes the system's fixed path ("/dev/i2c-1"); rooting is done here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform {

constexpr uint8_t I2C_REQ_SELECT = 'S';
constexpr uint8_t I2C_REQ_WRITE = 'W';
constexpr uint8_t I2C_REQ_READ = 'R';

// Opens the bus read-write. Returns a descriptor or -1 (errno set).
int I2cOpen(const char* fixedPath);

// Selects the slave for the following transfers. 0 or -1.
int I2cSetSlave(int fd, uint8_t address);

// One write transfer. Returns the byte count taken, or -1.
ssize_t I2cWrite(int fd, const uint8_t* data, size_t len);

// One read transfer of exactly len bytes. Returns len, or -1.
ssize_t I2cRead(int fd, uint8_t* data, size_t len);

void I2cClose(int fd);

}  // namespace platform
