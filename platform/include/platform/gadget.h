// The USB gadget file system. On the monitor "/dev/gadget/<file>" are gadgetfs
// files driven with open, read, write, poll and ioctl; zero-length reads and
// writes on the controller file acknowledge or stall a control request. Under a
// root each file is a Unix SOCK_SEQPACKET socket bound by the gadget stand-in,
// and these calls carry the same operations as packets (docs/usb-gadget.md):
//   to the stand-in:   'W' data... (a write, also of zero bytes), 'Z' (a
//                      zero-length read), 'I' request (an ioctl, on a
//                      connection of its own)
//   from the stand-in: 'D' data... (events, OUT transfers), 'A' int32 result
//                      (bytes taken or a negative errno)
// The caller passes the system's fixed path; rooting is done here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform {

constexpr uint8_t GADGET_PKT_WRITE = 'W';
constexpr uint8_t GADGET_PKT_ZERO_READ = 'Z';
constexpr uint8_t GADGET_PKT_IOCTL = 'I';
constexpr uint8_t GADGET_PKT_DATA = 'D';
constexpr uint8_t GADGET_PKT_ANSWER = 'A';
// Largest transfer carried in one packet.
constexpr size_t GADGET_MAX_TRANSFER = 16384;

// Opens a gadget file read-write. A descriptor or -1 (errno set).
int GadgetOpen(const char* fixedPath);
// read(2): len 0 is the zero-length read of a control request. The byte count
// or -1 (errno set; EINTR when a signal interrupted a blocking read).
ssize_t GadgetRead(int fd, void* buf, size_t len);
// write(2), len 0 included. The byte count or -1 (errno set).
ssize_t GadgetWrite(int fd, const void* buf, size_t len);
// ioctl(2) without argument (FIFO status, flush, clear halt). The ioctl's
// result (>= 0) or -1 (errno set).
int GadgetIoctl(int fd, unsigned long request);
// poll(2) on one descriptor; the returned events, 0 on time-out, -1 on error.
// Under a root only POLLIN, POLLHUP and POLLERR are reported.
int GadgetPoll(int fd, short events, int timeoutMs);
int GadgetClose(int fd);

}  // namespace platform
