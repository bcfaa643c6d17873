// The simulated monitor as one object: the bus with the scaler at 0x37 and the
// MAC EEPROM at 0x50, the scaler's application behind the scaler, the violation
// log, and the control socket with the verbs of docs/tesmar-sim.md.
//
// In process the application's ready-line rule starts off (transport tests
// speak to the scaler without a ready line); tests that run the daemon's side
// turn it on with app().SetReadyLineRule(true); the tesmar-sim program has it on.
#pragma once

#include <memory>
#include <string>

#include "tesmarsim/BusServer.h"
#include "tesmarsim/ControlServer.h"
#include "tesmarsim/MacEeprom.h"
#include "tesmarsim/Scaler.h"
#include "tesmarsim/SimLog.h"
#include "tesmarsim/TesmarApp.h"

namespace tesmarsim {

class Simulator {
 public:
  explicit Simulator(std::string root);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Bus first, then the application's sender, then control. false when a
  // socket cannot bind (nothing left running). A root without the interrupt
  // FIFO still starts; the scaler's messages then stay queued.
  bool Start();
  void Stop();

  SimLog& log() { return log_; }
  BusServer& bus() { return bus_; }
  Scaler& scaler() { return scaler_; }
  MacEeprom& eeprom() { return eeprom_; }
  ControlServer& control() { return control_; }
  TesmarApp& app() { return *app_; }

 private:
  void AddControlCommands();

  SimLog log_;
  BusServer bus_;
  Scaler scaler_;
  MacEeprom eeprom_;
  ControlServer control_;
  std::shared_ptr<TesmarApp> app_;
};

}  // namespace tesmarsim
