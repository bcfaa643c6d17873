// The Klein K-10 colorimeter's library, with the calls this system makes. On
// the monitor the maker's library takes this place. This one speaks a line
// protocol of our own over the serial port, so a simulated Klein on a pty
// answers it: "M\r" asks the model, "N\r" the serial number, "C<id>\r" selects
// a calibration file ("OK" when taken), "G\r" takes one reading ("X,Y,Z", or
// "E<code>" when the instrument could not measure); every answer is one line
// ending in "\r\n" within KCLMTR_REPLY_WAIT_MS (scaled by the clock seam).
#pragma once

#include <string>

constexpr int KCLMTR_REPLY_WAIT_MS = 1000;

// Error codes of a measurement beside the instrument's own (positive) ones.
constexpr int KCLMTR_ERR_NOT_OPEN = -1;
constexpr int KCLMTR_ERR_NO_ANSWER = -2;  // silence, a hang-up or a garbled line
constexpr int KCLMTR_ERR_BAD_COUNT = -3;  // fewer than one reading asked

// One (averaged) measurement: tristimulus values, their chromaticity and 0 or
// the error that stopped it.
struct Measurement {
  double bigx = 0, bigy = 0, bigz = 0;
  double x = 0, y = 0;
  int errorcode = KCLMTR_ERR_NOT_OPEN;
};

class KClmtr {
 public:
  KClmtr() = default;
  ~KClmtr();
  KClmtr(const KClmtr&) = delete;
  KClmtr& operator=(const KClmtr&) = delete;

  // Opens the serial port (raw, 9600 baud). isPortOpen tells the outcome.
  void connect(const std::string& port);
  bool isPortOpen() const { return fd_ >= 0; }
  // "" when the instrument does not answer.
  std::string getSerialNumber();
  std::string getModel();
  bool setCalFileID(int id);
  // The mean of count readings; the first failing reading ends it with its error.
  Measurement getNextMeasurement(int count);
  void closePort();

 private:
  std::string Ask(const std::string& request);
  int fd_ = -1;
};
