// The simulated monitor as one object: the bus with the scaler at 0x37 and the
// MAC EEPROM at 0x50, the violation log, and the control socket with the verbs
// of docs/tesmar-sim.md.
#pragma once

#include <string>

#include "tesmarsim/BusServer.h"
#include "tesmarsim/ControlServer.h"
#include "tesmarsim/MacEeprom.h"
#include "tesmarsim/Scaler.h"
#include "tesmarsim/SimLog.h"

namespace tesmarsim {

class Simulator {
 public:
  explicit Simulator(std::string root);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Bus first, then control. false when either cannot bind (nothing left running).
  bool Start();
  void Stop();

  SimLog& log() { return log_; }
  BusServer& bus() { return bus_; }
  Scaler& scaler() { return scaler_; }
  MacEeprom& eeprom() { return eeprom_; }
  ControlServer& control() { return control_; }

 private:
  void AddControlCommands();

  SimLog log_;
  BusServer bus_;
  Scaler scaler_;
  MacEeprom eeprom_;
  ControlServer control_;
};

}  // namespace tesmarsim
