// A USB HID instrument. The commander starts with the default identity; Open
// always sets the one asked for before a device is opened.
#include "HaldenHIDDevice.h"

CHaldenHIDDevice::CHaldenHIDDevice() : m_commander(0, 0) {}

CHaldenHIDDevice::~CHaldenHIDDevice() = default;

bool CHaldenHIDDevice::Open(unsigned short vendor, unsigned short product, unsigned short index) {
  if (!m_commander.SetVendorID(vendor)) return false;
  if (!m_commander.SetProductID(product)) return false;
  return m_commander.Open(index) == HID_SUCCESS;
}

void CHaldenHIDDevice::Close() { m_commander.Close(); }

const char* CHaldenHIDDevice::GetDevicePath() { return m_commander.GetDevicePath(); }

int CHaldenHIDDevice::SendGetCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply,
                                     unsigned long& replyLength, unsigned timeout) {
  return m_commander.SendGetCommand(request, requestLength, reply, replyLength, timeout);
}

int CHaldenHIDDevice::GetCommand(unsigned char* buffer, unsigned long& length, unsigned timeout) {
  return m_commander.GetCommand(buffer, length, timeout);
}

int CHaldenHIDDevice::SendCommand(unsigned char* request, unsigned long requestLength) {
  return m_commander.SendCommand(request, requestLength);
}
