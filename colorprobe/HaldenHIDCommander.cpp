// Request/reply exchanges with the instrument through the HID object.
#include "HaldenHIDCommander.h"

#include <algorithm>
#include <cstring>

#include "HaldenHID.Linux.h"

// Pads a request with zeros into a 64-byte report, writes it and reads one report back, turning
// the HID object's results into success, timeout or failure. The public exchange methods check
// that a device is detected, then call Write and Read, which rely on that check. Both keep their
// last report in m_output and m_reply, so two exchanges on one commander must not overlap. The HID
// object is owned from construction to destruction and outlives Close.
CHaldenHIDCommander::CHaldenHIDCommander(unsigned short vendor, unsigned short product) {
  std::memset(m_reply, 0, sizeof m_reply);
  std::memset(m_output, 0, sizeof m_output);
  // Only a pair of zeros selects the default identity. A single zero is passed on as given, so
  // (0x0765, 0) does not turn into the default product.
  if (vendor == 0 && product == 0) {
    vendor = kDefaultVendor;
    product = kDefaultProduct;
  }
  m_hid = new CHaldenHID(vendor, product);
}

CHaldenHIDCommander::~CHaldenHIDCommander() { delete m_hid; }

bool CHaldenHIDCommander::SetVendorID(unsigned short vendor) {
  if (!m_hid) return false;
  m_hid->SetVendorID(vendor);
  return true;
}

bool CHaldenHIDCommander::SetProductID(unsigned short product) {
  if (!m_hid) return false;
  m_hid->SetProductID(product);
  return true;
}

int CHaldenHIDCommander::Open(unsigned index) { return m_hid ? m_hid->OpenHID(index) : HID_FAILURE; }
void CHaldenHIDCommander::Close() {
  if (m_hid) m_hid->CloseHID();
}
bool CHaldenHIDCommander::IsValid() { return m_hid && m_hid->GetDeviceDetected(); }
const char* CHaldenHIDCommander::GetDevicePath() { return m_hid ? m_hid->GetDevicePath() : ""; }
unsigned CHaldenHIDCommander::GetInputReportByteLength() { return m_hid ? m_hid->GetInputReportByteLength() : 0; }
unsigned CHaldenHIDCommander::GetOutputReportByteLength() { return m_hid ? m_hid->GetOutputReportByteLength() : 0; }

int CHaldenHIDCommander::MapResult(int hidResult) {
  // For failed results only: HID_SUCCESS passed in here would come out as HID_FAILURE. A timeout
  // stays distinct so that callers can tell a silent instrument from a broken link.
  return hidResult == HID_TIMEOUT ? HID_COMMANDER_TIMEOUT : HID_FAILURE;
}

int CHaldenHIDCommander::Write(unsigned char* request, unsigned long requestLength) {
  std::memset(m_output, 0, sizeof m_output);  // report number 0, request zeroed
  unsigned long n =
      std::min<unsigned long>({requestLength, static_cast<unsigned long>(m_hid->GetInputReportByteLength()),
                               static_cast<unsigned long>(kReportSize)});
  if (request && n) std::memcpy(m_output + 1, request, n);
  unsigned long length = requestLength;
  int rc = m_hid->WriteReport(m_output, length);
  return rc == HID_SUCCESS ? HID_SUCCESS : MapResult(rc);
}

int CHaldenHIDCommander::Read(unsigned timeout, unsigned char* out, unsigned long& outLength) {
  // outLength is both input and output, so the capacity is saved before it is overwritten. With a
  // capacity of 20, the caller gets the first 20 of the 64 bytes and outLength stays 20; a failed
  // read sets it to 0.
  unsigned long capacity = outLength;
  int rc = m_hid->ReadReport(timeout);
  if (rc != HID_SUCCESS) {
    outLength = 0;
    return MapResult(rc);
  }
  const unsigned char* report = m_hid->GetInputReport();
  if (report) std::memcpy(m_reply, report, kReportSize);
  unsigned long n = std::min<unsigned long>(capacity, kReportSize);
  if (out && n) std::memcpy(out, m_reply, n);
  outLength = n;
  return HID_SUCCESS;
}

int CHaldenHIDCommander::SendGetCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply,
                                        unsigned long& replyLength, unsigned timeout) {
  // This early return leaves replyLength as it was, still holding the capacity and not a byte
  // count.
  if (!m_hid || !m_hid->GetDeviceDetected()) return HID_FAILURE;
  int rc = Write(request, requestLength);
  if (rc != HID_SUCCESS) return rc;
  return Read(timeout, reply, replyLength);
}

int CHaldenHIDCommander::SendGetCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply,
                                        unsigned long& replyLength, unsigned timeout, unsigned char* reply2,
                                        unsigned long& reply2Length, unsigned timeout2) {
  int rc = SendGetCommand(request, requestLength, reply, replyLength, timeout);
  if (rc != HID_SUCCESS) return rc;
  // The second report belongs to the same request, so nothing is written in between. When the
  // first exchange fails, reply2 and reply2Length are untouched.
  return Read(timeout2, reply2, reply2Length);
}

int CHaldenHIDCommander::SendCommand(unsigned char* request, unsigned long requestLength) {
  if (!m_hid || !m_hid->GetDeviceDetected()) return HID_FAILURE;
  return Write(request, requestLength);
}

int CHaldenHIDCommander::GetCommand(unsigned char* buffer, unsigned long& length, unsigned timeout) {
  if (!m_hid || !m_hid->GetDeviceDetected()) return HID_FAILURE;
  int rc = Read(timeout, buffer, length);
  // The read half reports every failure as -1.
  return rc == HID_SUCCESS ? HID_SUCCESS : HID_FAILURE;
}
