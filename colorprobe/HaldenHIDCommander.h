// Request/reply exchanges with the instrument over a HID object: one 64-byte
// request written, one 64-byte reply read.
#pragma once

#include "HaldenHIDBase.h"

class CHaldenHIDCommander {
 public:
  enum { kReportSize = 64, kDefaultVendor = 0x0765, kDefaultProduct = 0x5010 };

  CHaldenHIDCommander(unsigned short vendor, unsigned short product);
  virtual ~CHaldenHIDCommander();
  CHaldenHIDCommander(const CHaldenHIDCommander&) = delete;
  CHaldenHIDCommander& operator=(const CHaldenHIDCommander&) = delete;

  virtual bool SetVendorID(unsigned short vendor);
  virtual bool SetProductID(unsigned short product);

  int Open(unsigned index);
  void Close();
  bool IsValid();
  const char* GetDevicePath();
  unsigned GetInputReportByteLength();
  unsigned GetOutputReportByteLength();

  // replyLength: in, the capacity of reply; out, the bytes copied (64 or fewer).
  // Copies from request are bounded by requestLength (the rest of the report is 0).
  int SendGetCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply,
                     unsigned long& replyLength, unsigned timeout);
  int SendGetCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply,
                     unsigned long& replyLength, unsigned timeout, unsigned char* reply2, unsigned long& reply2Length,
                     unsigned timeout2);
  int SendCommand(unsigned char* request, unsigned long requestLength);
  int GetCommand(unsigned char* buffer, unsigned long& length, unsigned timeout);

  // Tests and the flat API's raw exchange look at the last reports.
  const unsigned char* ReplyArea() const { return m_reply; }
  const unsigned char* RequestArea() const { return m_output + 1; }

 private:
  static int MapResult(int hidResult);
  int Write(unsigned char* request, unsigned long requestLength);
  int Read(unsigned timeout, unsigned char* out, unsigned long& outLength);

  unsigned char m_reply[kReportSize];
  // The output report: the report number byte (always 0), then the request area.
  unsigned char m_output[1 + kReportSize];
  CHaldenHIDBase* m_hid;
};
