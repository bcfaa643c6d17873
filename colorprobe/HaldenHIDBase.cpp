// Default HID object: no device behind it.
#include "HaldenHIDBase.h"

#include <cstring>

// Provides the fallback behaviour of a HID object with no device: opening reports that it is
// unsupported, transfers fail, and buffers and lengths read as null and zero. Only the vendor and
// product setters store anything, for derived classes to use. The constructor clears the path, so
// GetDevicePath returns terminated text.
CHaldenHIDBase::CHaldenHIDBase() { std::memset(m_devicePath, 0, sizeof m_devicePath); }

CHaldenHIDBase::~CHaldenHIDBase() = default;

int CHaldenHIDBase::OpenHID(unsigned) { return HID_OPEN_NOT_SUPPORTED; }
void CHaldenHIDBase::CloseHID() { m_deviceDetected = 0; }
int CHaldenHIDBase::ReadReport(unsigned) { return HID_FAILURE; }
int CHaldenHIDBase::WriteReport(unsigned char*, unsigned long&) { return HID_FAILURE; }
unsigned char* CHaldenHIDBase::GetInputReport() { return nullptr; }
unsigned CHaldenHIDBase::GetInputReportByteLength() { return 0; }
unsigned CHaldenHIDBase::GetOutputReportByteLength() { return 0; }
bool CHaldenHIDBase::GetDeviceDetected() { return false; }
void CHaldenHIDBase::SetVendorID(unsigned vendor) { m_vendorID = vendor; }
void CHaldenHIDBase::SetProductID(unsigned product) { m_productID = product; }
const char* CHaldenHIDBase::GetDevicePath() { return m_devicePath; }
