// The simulated I2C bus: a Unix SOCK_SEQPACKET socket at ROOT/dev/i2c-1. Each
// request packet gets one answer packet:
//   'S' addr        -> 1 byte: 0 done, else refused
//   'W' bytes...    -> 1 byte: 0 all bytes taken, else the write failed
//   'R' lenLo lenHi -> 0 and len bytes, or 1 non-zero byte (the read failed)
// Every connection is accepted, any number of times; each keeps its own selected
// slave. Requests are served one at a time by one thread, as a bus is serial.
// Any address may be selected (as the kernel allows); transfers to an address no
// slave is attached at fail, as an unanswered address does.
#pragma once

#include "tesmarsim/Listener.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "tesmarsim/SimLog.h"

namespace tesmarsim {

// A device on the bus.
class BusSlave {
 public:
  virtual ~BusSlave() = default;
  // One write transfer. false: the write fails.
  virtual bool OnWrite(std::span<const uint8_t> bytes) = 0;
  // One read transfer of out.size() bytes. false: the read fails.
  virtual bool OnRead(std::span<uint8_t> out) = 0;
};

struct BusStats {
  int connections = 0;  // accepted since start
  int selects = 0;      // 'S' requests answered 0
  int selectsRefused = 0;
  std::map<uint8_t, int> selectsByAddress;
  int writes = 0;        // 'W' requests passed to a slave
  int writesFailed = 0;  // answered non-zero
  int reads = 0;         // 'R' requests passed to a slave
  int readsFailed = 0;
};

class BusServer {
 public:
  BusServer(std::string root, SimLog& log);
  ~BusServer();
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  // Binds ROOT/dev/i2c-1 (replacing a stale socket) and starts serving.
  bool Start();
  // Stops serving, closes every connection and removes the socket. Idempotent.
  void Stop();
  const std::string& SocketPath() const { return path_; }

  // The slave answering at address (nullptr detaches). Not owned.
  void Attach(uint8_t address, BusSlave* slave);

  // Fault injection: the next n requests of the kind fail (the slave never sees them).
  void FailNextWrites(int n);
  void FailNextReads(int n);
  void RefuseNextSelects(int n);

  BusStats Stats() const;
  void ResetStats();

 private:
  void Serve();
  void HandlePacket(int fd, uint8_t& selected, bool& hasSelected, std::span<const uint8_t> req);

  std::string path_;
  SimLog& log_;
  Listener listener_;
  std::thread thread_;

  mutable std::mutex mu_;  // slaves, faults and stats
  std::map<uint8_t, BusSlave*> slaves_;
  int failWrites_ = 0;
  int failReads_ = 0;
  int refuseSelects_ = 0;
  BusStats stats_;
};

}  // namespace tesmarsim
