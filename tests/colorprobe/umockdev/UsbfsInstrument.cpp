// The usbfs emulation of the instrument for libusb 0.1 under umockdev.
#include "UsbfsInstrument.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace probetest {
namespace {

// Descriptors as the kernel serves them from usbfs: device (18 bytes), then the
// configuration (9), HID interface (9), HID class descriptor (9) and the
// interrupt endpoints 0x81 and 0x01 (7 each).
const uint8_t kDescriptors[] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x65,
                                0x07, 0x20, 0x50, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01,  // device
                                0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,  // configuration
                                0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,  // interface
                                0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x20, 0x00,  // HID
                                0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,              // interrupt in
                                0x07, 0x05, 0x01, 0x03, 0x40, 0x00, 0x01};             // interrupt out
// Splits the table: the first 18 of its 59 bytes are the device descriptor and the other 41 the
// configuration with all that belongs to it. Control and the device record both cut here, so the
// device descriptor must stay first and keep this size.
constexpr size_t kDeviceDescriptorSize = 18;

// Writes two lower-case digits per byte, with leading zeros, so 0x0a becomes "0a" and the 59
// descriptor bytes become 118 characters. The buffer holds two digits and the terminator.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Follows the pointer stored at offset in data to length bytes of the client's memory. The error
// details are dropped and callers test for null only. The result is borrowed: whoever keeps it
// beyond the current callback takes a reference, as Submit does.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error) g_error_free(error);
  return out;
}

}  // namespace

// The device record goes into the testbed before the ioctl handler is attached to its node, and
// the signals are connected before attaching so that no request arrives without a callback. A
// failure of either step is printed to stderr and construction carries on.
UsbfsInstrument::UsbfsInstrument(UMockdevTestbed* testbed, int bus, int device)
    : testbed_(testbed), handler_(umockdev_ioctl_base_new()), devnum_(device) {
  descriptors_.assign(kDescriptors, kDescriptors + sizeof kDescriptors);
  char node[64], name[64];
  // The zero-padded numbers give fixed positions: bus 1, device 5 yields "/dev/bus/usb/001/005",
  // with the bus digits at 13 and the device digits at 17. The BUSNUM and DEVNUM slices below rely
  // on this, which holds for numbers up to 999.
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, device);
  std::snprintf(name, sizeof name, "%d-%d", bus, device);
  devnode_ = node;
  std::string hex = Hex(descriptors_.data(), descriptors_.size());
  // Skipping 5 characters removes "/dev/" from the node for the N: line. That line carries only
  // the device descriptor as contents, while the descriptors attribute on the H: line carries the
  // whole table.
  std::string record = "P: /devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + name + "\n" +
                       "N: " + (devnode_.c_str() + 5) + "=" + Hex(descriptors_.data(), kDeviceDescriptorSize) + "\n" +
                       "E: DEVNAME=" + devnode_ + "\n" + "E: DEVTYPE=usb_device\n" + "E: SUBSYSTEM=usb\n" +
                       "E: BUSNUM=" + std::string(node + 13, 3) + "\n" + "E: DEVNUM=" + std::string(node + 17, 3) +
                       "\n" + "A: busnum=" + std::to_string(bus) + "\n" + "A: devnum=" + std::to_string(device) + "\n" +
                       "A: idVendor=0765\n" + "A: idProduct=5020\n" + "A: bNumConfigurations=1\n" +
                       "A: bConfigurationValue=1\n" + "H: descriptors=" + hex + "\n\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
    std::fprintf(stderr, "umockdev device: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
  }
  // Must name the same device as the P: line above, with /sys in front, because the destructor
  // removes the device by this path.
  syspath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + name;
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler_, "handle-read", G_CALLBACK(OnRead), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanished), this);
  if (!umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_, &error)) {
    std::fprintf(stderr, "umockdev ioctl: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
  }
}

UsbfsInstrument::~UsbfsInstrument() {
  // Detaching comes first, so that requests stop before the client state they use is torn down.
  // The lock ends before the handler is unreferenced, since the callbacks take the same mutex and
  // would deadlock if one ran from there.
  umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [client, state] : clients_) {
      for (Urb& u : state.urbs) Release(u);
      for (Urb& u : state.reaped) Release(u);
    }
    clients_.clear();
  }
  g_object_unref(handler_);
  umockdev_testbed_remove_device(testbed_, syspath_.c_str());
}

// A positive n refuses that many claims and then lets them pass, 0 refuses none, and a negative n
// refuses without end because it is never counted down.
void UsbfsInstrument::SetClaimRefusals(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  claimRefusals_ = n;
}
void UsbfsInstrument::SetKernelDriver(bool bound) {
  std::lock_guard<std::mutex> lock(mutex_);
  kernelDriver_ = bound;
}
void UsbfsInstrument::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugged_ = true;
}
// Returns a copy made under the lock, so a test can inspect it while callbacks go on logging.
std::vector<std::string> UsbfsInstrument::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Drops the two references taken in Submit. Clearing the pointers makes a second call on the same
// Urb harmless, but a copy of an Urb shares its references, so only one of the copies may be
// released.
void UsbfsInstrument::Release(Urb& u) {
  if (u.buffer) g_object_unref(u.buffer);
  if (u.urb) g_object_unref(u.urb);
  u.buffer = u.urb = nullptr;
}

gboolean UsbfsInstrument::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* me = static_cast<UsbfsInstrument*>(self);
  std::lock_guard<std::mutex> lock(me->mutex_);
  me->Log("read");
  if (me->unplugged_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  // usbfs serves the descriptors as a file read from the start.
  UMockdevIoctlData* buf = umockdev_ioctl_client_get_arg(client);
  // Looks up the state of this client, creating it on first contact, so each client has its own
  // read position.
  Client& state = me->clients_[client];
  // Capping the offset at the table size keeps the unsigned subtraction from wrapping. With 59
  // bytes, a read of 18 returns 18, a following read of 64 returns the other 41, and the next
  // returns 0 as end of file.
  size_t left = me->descriptors_.size() - std::min(state.readOffset, me->descriptors_.size());
  size_t n = std::min(left, static_cast<size_t>(buf->data_len));
  std::memcpy(buf->data, me->descriptors_.data() + state.readOffset, n);
  state.readOffset += n;
  umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
  return TRUE;
}

// Gives back the references of both lists, since reaped URBs are kept until this point. A client
// that never read or sent an ioctl has no entry and is ignored.
void UsbfsInstrument::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* me = static_cast<UsbfsInstrument*>(self);
  std::lock_guard<std::mutex> lock(me->mutex_);
  auto it = me->clients_.find(client);
  if (it == me->clients_.end()) return;
  for (Urb& u : it->second.urbs) Release(u);
  for (Urb& u : it->second.reaped) Release(u);
  me->clients_.erase(it);
}

// Takes the lock for the whole request: HandleIoctl and its helpers run with it held and must not
// lock again. TRUE tells umockdev that the request is handled, so every path below has to complete
// the client exactly once.
gboolean UsbfsInstrument::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* me = static_cast<UsbfsInstrument*>(self);
  std::lock_guard<std::mutex> lock(me->mutex_);
  me->HandleIoctl(client);
  return TRUE;
}

void UsbfsInstrument::HandleIoctl(UMockdevIoctlClient* client) {
  unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  Client& state = clients_[client];
  // Checked before the dispatch, so reaping and discarding fail with ENODEV as well. URBs already
  // queued stay in the client's state until the client vanishes or the instrument is destroyed.
  if (unplugged_) {
    Log("enodev");
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  switch (request) {
    case USBDEVFS_CONNECTINFO: {
      Log("connectinfo");
      UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_connectinfo));
      // An unreadable argument leaves the switch and ends as ENOTTY at the bottom, unlike Control
      // and Submit, which answer EFAULT.
      if (!d) break;
      auto* info = reinterpret_cast<usbdevfs_connectinfo*>(d->data);
      info->devnum = static_cast<unsigned>(devnum_);
      info->slow = 0;
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    case USBDEVFS_CONTROL: Control(client); return;
    case USBDEVFS_CLAIMINTERFACE: {
      Log("claim");
      // A bound driver and the refusal count both give EBUSY, and a claim refused because of the
      // driver uses up a refusal too. With a driver and 2 refusals, the first claim leaves 1, the
      // second after a disconnect leaves 0, and the third succeeds.
      if (kernelDriver_ || claimRefusals_ != 0) {
        if (claimRefusals_ > 0) --claimRefusals_;
        umockdev_ioctl_client_complete(client, -1, EBUSY);
      } else {
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      return;
    }
    case USBDEVFS_RELEASEINTERFACE:
      Log("release");
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    case USBDEVFS_RESET:
      Log("reset");
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
      if (!d) break;
      auto* io = reinterpret_cast<usbdevfs_ioctl*>(d->data);
      // The first disconnect succeeds and unbinds the driver; a repeated one reports ENODATA
      // because nothing is bound any more. The refusal count is untouched, so claims can still
      // fail afterwards.
      if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        Log("disconnect");
        bool bound = kernelDriver_;
        kernelDriver_ = false;
        umockdev_ioctl_client_complete(client, bound ? 0 : -1, bound ? 0 : ENODATA);
        return;
      }
      // Other driver ioctls (libusb's scan asks every device for hub port
      // information): no driver is bound to the instrument to answer them.
      Log("driver-ioctl");
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return;
    }
    case USBDEVFS_SUBMITURB: Submit(client, state); return;
    case USBDEVFS_REAPURB: Reap(client, state, true); return;
    case USBDEVFS_REAPURBNDELAY: Reap(client, state, false); return;
    case USBDEVFS_DISCARDURB: Discard(client, state); return;
    default: break;
  }
  // Reached by unlisted requests and by the cases that broke out above; the latter have then
  // logged their own name, if any, as well as "unknown".
  Log("unknown");
  umockdev_ioctl_client_complete(client, -1, ENOTTY);
}

void UsbfsInstrument::Control(UMockdevIoctlClient* client) {
  Log("control");
  UMockdevIoctlData* d = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_ctrltransfer));
  if (!d) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* ctrl = reinterpret_cast<usbdevfs_ctrltransfer*>(d->data);
  // Only standard GET_DESCRIPTOR (device or configuration) is answered.
  uint8_t type = static_cast<uint8_t>(ctrl->wValue >> 8);
  // The descriptor type is the high byte of wValue, so 0x0200 asks for type 2, the configuration;
  // the index in the low byte is ignored. Everything else gets EPIPE, the error usbfs uses for a
  // stalled request.
  if (ctrl->bRequestType != 0x80 || ctrl->bRequest != 0x06 || (type != 1 && type != 2)) {
    umockdev_ioctl_client_complete(client, -1, EPIPE);
    return;
  }
  const uint8_t* src = descriptors_.data() + (type == 1 ? 0 : kDeviceDescriptorSize);
  size_t avail = type == 1 ? kDeviceDescriptorSize : descriptors_.size() - kDeviceDescriptorSize;
  // Gives the shorter of what exists and what was asked for: a configuration request for 9 bytes
  // gets 9, one for 255 gets 41. As n never exceeds wLength, the copy stays inside the buffer
  // resolved with that length.
  size_t n = std::min(avail, static_cast<size_t>(ctrl->wLength));
  UMockdevIoctlData* buf = Resolve(d, offsetof(usbdevfs_ctrltransfer, data), ctrl->wLength);
  if (!buf) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  std::memcpy(buf->data, src, n);
  umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
}

// Decides the outcome of the transfer at once and queues it; Reap only hands it over later.
// Malformed requests fail here with EINVAL or EFAULT, whereas a transfer the model fails is still
// accepted with 0 and shows its error when reaped.
void UsbfsInstrument::Submit(UMockdevIoctlClient* client, Client& state) {
  UMockdevIoctlData* d = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb));
  if (!d) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* urb = reinterpret_cast<usbdevfs_urb*>(d->data);
  if (urb->type != USBDEVFS_URB_TYPE_INTERRUPT || (urb->endpoint != 0x01 && urb->endpoint != 0x81) ||
      urb->buffer_length < 0) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  UMockdevIoctlData* buf = Resolve(d, offsetof(usbdevfs_urb, buffer), urb->buffer_length);
  if (!buf) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  // The references keep the URB and its data buffer alive after this ioctl has been completed,
  // until Release drops them.
  Urb u{static_cast<UMockdevIoctlData*>(g_object_ref(d)), static_cast<UMockdevIoctlData*>(g_object_ref(buf)), false, 0};
  if (urb->endpoint == 0x01) {
    Log("submit-out");
    if (model_.Write(buf->data, static_cast<size_t>(buf->data_len))) {
      urb->actual_length = buf->data_len;
      urb->status = 0;
    } else {
      u.error = EIO;
    }
    u.done = true;
  } else {
    Log("submit-in");
    uint8_t reply[i1d3sim::kReport];
    // The model is asked only once, at submission, so the answer has to be ready by then. A URB
    // that finds none is not looked at again when a later write produces a reply.
    switch (model_.Read(reply)) {
      case i1d3sim::ReadOutcome::kReply: {
        size_t n = std::min(static_cast<size_t>(buf->data_len), i1d3sim::kReport);
        std::memcpy(buf->data, reply, n);
        urb->actual_length = static_cast<int>(n);
        urb->status = 0;
        u.done = true;
        break;
      }
      case i1d3sim::ReadOutcome::kNoReply: break;  // stays pending until discarded
      case i1d3sim::ReadOutcome::kFail:
        u.error = EIO;
        u.done = true;
        break;
    }
  }
  // The list takes a copy, so error and done must be set before this line.
  state.urbs.push_back(u);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Hands over the oldest completed URB and skips pending ones, so a finished write is returned even
// when an unanswered read was queued before it.
void UsbfsInstrument::Reap(UMockdevIoctlClient* client, Client& state, bool wait) {
  Log("reap");
  for (auto it = state.urbs.begin(); it != state.urbs.end(); ++it) {
    if (!it->done) continue;
    // Copied out before the erase, which destroys the list element; the copy now owns the
    // references.
    Urb u = *it;
    state.urbs.erase(it);
    // A failed transfer is reported as the errno of the reap itself, not through the URB's status.
    // The client gets no URB back, so its references can be dropped at once.
    if (u.error) {
      Release(u);
      umockdev_ioctl_client_complete(client, -1, u.error);
      return;
    }
    // The client's pointer now points at its own URB, written back with the result.
    umockdev_ioctl_data_set_ptr(umockdev_ioctl_client_get_arg(client), 0, u.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    state.reaped.push_back(u);  // kept until the client goes: the write-back may be later
    return;
  }
  // Nothing completed. A blocking reap would wait for ever on this device; it is
  // answered like the non-blocking one so that a test cannot hang.
  (void)wait;
  // Also the answer for an empty list. A read without a reply gives EAGAIN on each reap until the
  // client discards it.
  umockdev_ioctl_client_complete(client, -1, EAGAIN);
}

// Cancels the first pending URB without comparing it to the one the client names, which relies on
// a client having at most one unanswered read. With nothing pending, also when the transfer has
// already finished, the answer is EINVAL.
void UsbfsInstrument::Discard(UMockdevIoctlClient* client, Client& state) {
  Log("discard");
  for (Urb& u : state.urbs) {
    if (u.done) continue;
    // The cancelled URB stays queued with error still 0, so the next Reap returns it as a
    // completed one whose status is -ENOENT and whose length is 0.
    reinterpret_cast<usbdevfs_urb*>(u.urb->data)->status = -ENOENT;
    reinterpret_cast<usbdevfs_urb*>(u.urb->data)->actual_length = 0;
    u.done = true;
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace probetest
