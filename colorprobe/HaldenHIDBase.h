// The HID object interface of the colorimeter transport: open by index, close,
// and 64-byte input and output reports. The base does nothing; CHaldenHID is the
// libusb implementation.
#pragma once

// Transport results between the HID layers.
enum {
  HID_SUCCESS = 0,
  HID_FAILURE = -1,
  HID_TIMEOUT = -2,            // a HID object may report it
  HID_COMMANDER_TIMEOUT = -3,  // the commander's time-out result
  HID_OPEN_NOT_SUPPORTED = -3  // OpenHID of the base
};

class CHaldenHIDBase {
 public:
  enum { kDevicePathSize = 1204 };

  CHaldenHIDBase();
  virtual ~CHaldenHIDBase();
  CHaldenHIDBase(const CHaldenHIDBase&) = delete;
  CHaldenHIDBase& operator=(const CHaldenHIDBase&) = delete;

  virtual int OpenHID(unsigned index);
  virtual void CloseHID();
  virtual int ReadReport(unsigned timeout);
  virtual int WriteReport(unsigned char* report, unsigned long& length);
  virtual unsigned char* GetInputReport();
  virtual unsigned GetInputReportByteLength();
  virtual unsigned GetOutputReportByteLength();
  virtual bool GetDeviceDetected();
  virtual void SetVendorID(unsigned vendor);
  virtual void SetProductID(unsigned product);
  virtual const char* GetDevicePath();

 protected:
  unsigned m_vendorID = 0;
  unsigned m_productID = 0;
  unsigned char m_deviceDetected = 0;
  unsigned char* m_inputReport = nullptr;
  char m_devicePath[kDevicePathSize];  // nothing fills it: reads as empty text
};
