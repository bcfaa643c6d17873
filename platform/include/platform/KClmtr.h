// The Klein K-10 colorimeter's library, with the calls this system makes. On
// the monitor the maker's library takes this place. This one speaks a line
// protocol of our own over the serial port, so a simulated Klein on a pty
// answers it: "M\r" asks the model, "N\r" the serial number, "C<id>\r" selects
// a calibration file ("OK" when taken); every answer is one line ending in
// "\r\n" within KCLMTR_REPLY_WAIT_MS (scaled by the clock seam).
#pragma once

#include <string>

constexpr int KCLMTR_REPLY_WAIT_MS = 1000;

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
  void closePort();

 private:
  std::string Ask(const std::string& request);
  int fd_ = -1;
};
