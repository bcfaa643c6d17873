// The end-to-end rig: a fresh simulated root, fresh IPC and network namespaces
// with a veth named eth0, the real tesmar-sim and MIVArApp as child processes,
// the web application's side of the queues, and a line client for the
// simulator's control socket.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempRoot.h"

namespace e2e {

// A request or reply record as the web application sees it on a queue.
struct Record {
  long type = 1;
  int16_t cmd = 0;
  int16_t source = 0;
  uint8_t seq = 0, count = 0, group = 0;
  struct Entry {
    uint8_t type = 0, reg = 0, status = 0;
    uint8_t value[4] = {0, 0, 0, 0};
    int16_t Value() const { return static_cast<int16_t>(value[0] | (value[1] << 8)); }
  } entry[4];
  uint8_t Status() const { return entry[0].status; }
};

// Runs a program found on PATH with its output discarded; its exit status.
int RunTool(const std::vector<std::string>& argv);
// Runs a program (a path) and collects its standard output; its exit status.
int RunCapturing(const std::vector<std::string>& argv, std::string* out);

// eth0's IPv4 address (SIOCGIFADDR) or mask (SIOCGIFNETMASK) in the test's
// network namespace as dotted text ("" when it has none).
std::string Eth0(unsigned long request);

Record SetRequest(uint8_t group, std::vector<std::pair<uint8_t, int16_t>> regs, int16_t source = 1, uint8_t seq = 0);
Record GetRequest(uint8_t group, int16_t source = 1);
Record Command(int16_t cmd, int16_t source = 1);

class Rig : public ::testing::Test {
 protected:
  // The daemon's waits for the scaler's answers (3 to 5 s) become 0.6 to 1 s
  // and the library's reply wait (30 s) 6 s: waits that must succeed keep
  // seconds of room on a loaded CI machine with sanitizers. The waits the tests
  // let expire cost little more: a test's time is mostly real work.
  static constexpr double kScale = 5.0;

  explicit Rig(double timeScale = kScale) : root_(timeScale) {}

  void SetUp() override;
  void TearDown() override;

  // Starts tesmar-sim and waits for its sockets.
  void StartSimulator();
  // Starts the simulator and the daemon and waits until it serves.
  void Boot();
  // The simulator recorded no violation of the link's rules (a test's own
  // TearDown calls it before the rig's).
  void ExpectNoSimViolations();
  // Starts MIVArApp; its output goes to ROOT/mivarapp.log.
  void StartDaemon();
  // Waits until the daemon has filled the settings database and serves requests.
  void WaitUntilServing();
  // Waits for the daemon to end; its exit status (-1 when it is still running
  // after the time-out, in real seconds).
  int WaitDaemonExit(std::chrono::seconds timeout);

  // Sends a request on the inbox; returns the reply from the requester's queue.
  bool Request(const Record& req, Record* reply, std::chrono::seconds timeout = std::chrono::seconds(30));
  void Post(const Record& req);
  // Puts a record on a queue (0 inbox, 1 web, 2 host, 3 wsman).
  void PostTo(int queue, const Record& req);
  // A reply that arrived on a queue (1 web, 2 host, 3 wsman) within the time.
  bool ReplyOn(int queue, Record* reply, std::chrono::milliseconds timeout);

  // A flash partition of the simulated root, overwritten from its start.
  void PutMtd(const std::string& dev, const std::string& bytes);
  // Its first n bytes.
  std::string Mtd(const std::string& dev, size_t n);
  // The engine record of an installed package Q8V 2.2 (hardware 2; scaler
  // 2.2.R06, management processor 2.2.M11, Limit 2.0) with the update status
  // state; bank A boots, both B banks are erased.
  void WriteInstalledFlash(int32_t state = 0);

  // The job is over: a request is served again, not refused as busy (fails
  // the test otherwise).
  void ExpectIdle(std::chrono::seconds timeout = std::chrono::seconds(30));
  // The engine's releases so far: each is logged once its state row is
  // written back (or left, when it already reads idle), after the reply of
  // the request or job it ends.
  size_t Releases() { return DaemonLogCount("State table cleared"); }
  // A release after `before` has been logged.
  void WaitReleased(size_t before, std::chrono::seconds timeout = std::chrono::seconds(30));
  // The scaler's fake sleep holds the engine until WakeEngine. The daemon
  // logs the sleep just before it takes the engine and handles the scaler's
  // messages in turn, so a second sleep logged shows the first one holds it.
  void HoldEngineAsleep();
  // The scaler wakes from its fake sleep and the engine is given back.
  void WakeEngine();
  // The engine has written its idle state back (row 0 of the status table).
  // It replies first and writes then; a peer's read that meets that write
  // waits 5 ms and fails, which a loaded machine makes likely.
  void WaitStateWritten(std::chrono::seconds timeout = std::chrono::seconds(30));

  // One control line; the lines before the final OK (and what follows "OK "
  // on it), or an ERR line as failure.
  bool Control(const std::string& line, std::vector<std::string>* out = nullptr);

  // The simulator's value of a register (control verb "register").
  std::string SimRegister(int group, int reg);
  // The messages the simulated scaler received, hex of the command bytes.
  std::vector<std::string> SimMessages();
  // Violations the simulator recorded.
  std::vector<std::string> SimViolations();

  std::string Settings(const std::string& sql);  // rows "a|b|c\n" of the settings database
  // The same read without file locks. The daemon waits for a reader's lock
  // and keeps a write that stays busy until it can be written, so a locked
  // poll costs no write (a test shows it); the unlocked one only keeps the
  // polls from slowing the daemon. A read that meets a write half done and
  // fails is read again here; it may still answer a stale value, so a caller
  // waits for a value to come and never takes a later read for the last word.
  std::string PolledSettings(const std::string& sql);
  // RegisterValue of one monitorsettings row, read with and without locks.
  std::string Row(int reg, int group);
  std::string PolledRow(int reg, int group);
  // Calibration on or off on the monitor's menu (register 77 of group 5);
  // returns once the daemon has stored the scaler's report.
  void SetCalibrationEnabled(int on);
  std::string Web(const std::string& sql);  // rows of the web database
  void WebExec(const std::string& sql);     // statements on the web database (fails the test otherwise)
  std::string DaemonLog();
  // Waits until text occurs more than `after` times in the daemon's output.
  bool WaitForDaemonLog(const std::string& text, size_t after, std::chrono::milliseconds timeout);
  // How often text occurs in the daemon's output so far.
  size_t DaemonLogCount(const std::string& text);
  std::string Commands() { return root_.CommandLog(); }

  mivartest::TempRoot root_;
  pid_t sim_ = -1;
  pid_t daemon_ = -1;
  int daemonStatus_ = -1;
  bool inNamespaces_ = false;
  // The simulator's messages read so far (SimMessages asks only for the
  // rest), and the simulator's count of clears they belong to.
  std::mutex simMessagesLock_;
  std::vector<std::string> simMessages_;
  uint64_t simClears_ = 0;
  std::string memoryFs_;  // the tmpfs mounted over the root's memory folder
  int hostNetNs_ = -1;
  int hostIpcNs_ = -1;
};

}  // namespace e2e
