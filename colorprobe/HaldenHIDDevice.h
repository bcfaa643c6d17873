// A USB HID instrument: its commander, opened by vendor, product and index.
#pragma once

#include "HaldenHIDCommander.h"

// Passes the exchanges on to a commander of its own and reduces the outcome of Open to a bool.
// Open has to come first: without a detected device the exchange methods return HID_FAILURE.
class CHaldenHIDDevice {
 public:
  CHaldenHIDDevice();
  virtual ~CHaldenHIDDevice();

  virtual bool Open(unsigned short vendor, unsigned short product, unsigned short index);
  virtual void Close();

  const char* GetDevicePath();
  int SendGetCommand(unsigned char* request, unsigned long requestLength, unsigned char* reply,
                     unsigned long& replyLength, unsigned timeout);
  int GetCommand(unsigned char* buffer, unsigned long& length, unsigned timeout);
  int SendCommand(unsigned char* request, unsigned long requestLength);
  bool IsBigEndian() { return false; }

 protected:
  CHaldenHIDCommander m_commander;
};
