// libusb HID object. Every close resets the instrument on the bus before the
// interface is released, so the next open starts from a clean device state.
#include "HaldenHID.Linux.h"

#include <chrono>
#include <cstring>

#include "LinuxHIDIO.h"
#include "platform/clock.h"

CHaldenHID::CHaldenHID(unsigned vendor, unsigned product) {
  m_vendorID = vendor;
  m_productID = product;
  m_deviceDetected = 0;
  m_inputReport = new unsigned char[kInputBufferSize]();
}

CHaldenHID::~CHaldenHID() {
  CloseHID();
  delete[] m_inputReport;
}

int CHaldenHID::LibusbTimeout() {
  auto scaled = platform::Scaled(std::chrono::milliseconds(kLibusbTimeoutMs));
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(scaled).count();
  return ms < 1 ? 1 : static_cast<int>(ms);
}

int CHaldenHID::OpenHID(unsigned index) {
  m_device = find_device(static_cast<unsigned short>(m_vendorID & 0xFFFF),
                         static_cast<unsigned short>(m_productID & 0xFFFF), static_cast<unsigned short>(index));
  if (!m_device) return HID_FAILURE;
  m_handle = init_handle(m_device);
  if (!m_handle) return HID_FAILURE;
  m_deviceDetected = 1;
  return HID_SUCCESS;
}

void CHaldenHID::CloseHID() {
  if (m_handle && m_deviceDetected) {
    reset_handle(m_handle);
    close_handle(m_handle);
    m_handle = nullptr;
  }
  m_deviceDetected = 0;
}

int CHaldenHID::WriteReport(unsigned char* report, unsigned long& length) {
  length = 0;
  // report[0] is the report number; the instrument takes the 64 bytes after it.
  return set_report(m_handle, report + 1, kReportSize, LibusbTimeout()) == 0 ? HID_SUCCESS : HID_FAILURE;
}

int CHaldenHID::ReadReport(unsigned /*timeout: libusb uses its own fixed bound*/) {
  std::memset(m_inputReport, 0, kReportSize);
  return get_report(m_handle, m_inputReport, kReportSize, LibusbTimeout()) == 0 ? HID_SUCCESS : HID_FAILURE;
}

unsigned char* CHaldenHID::GetInputReport() { return m_inputReport; }
unsigned CHaldenHID::GetInputReportByteLength() { return kReportSize; }
unsigned CHaldenHID::GetOutputReportByteLength() { return kReportSize; }
bool CHaldenHID::GetDeviceDetected() { return m_deviceDetected != 0; }
void CHaldenHID::SetVendorID(unsigned vendor) { m_vendorID = vendor; }
void CHaldenHID::SetProductID(unsigned product) { m_productID = product; }
