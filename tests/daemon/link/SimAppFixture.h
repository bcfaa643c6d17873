// The daemon's link against the simulated monitor with its scaler application,
// in process: a fresh root, the simulator on the real socket bus, the link
// opened and the ready line raised. The receiver thread is started on demand.
// Every test ends by asserting that the simulator saw no violation.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "TempRoot.h"
#include "TesmarAppMsg.h"
#include "TesmarComm.h"
#include "TesmarRxHandler.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "tesmarsim/Simulator.h"
#include "tesmarsim/TesmarApp.h"

namespace simapp {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// 5 s of the system are 500 ms here: the daemon's own answer waits (a group
// read, the self-test's FTP details) must outlast a loaded machine's delays in
// handing a message from the simulator's sender to the receiver thread; the
// 50-try sends still take about a second.
constexpr double kTimeScale = 10.0;
// Waits the tests pass themselves: one that an answer ends gets 30 s of the
// system (3 s here); one that must run out gets 1 s, since nothing comes.
constexpr int kAnsweredWaitS = 30;
constexpr int kTimeOutWaitS = 1;
// Real-time bound of waits for the simulator's and the daemon's threads; they
// end as soon as their condition holds, so only a failure costs this.
constexpr std::chrono::milliseconds kSettle = 10s;

class SimAppTest : public ::testing::Test {
 protected:
  // The root's time scale; a fixture whose stand-ins answer on a thread of
  // their own within one of the daemon's waits may keep more of it.
  virtual double RootTimeScale() const { return kTimeScale; }
  void SetUp() override {
    root_ = std::make_unique<mivartest::TempRoot>(RootTimeScale());
    sim_ = std::make_unique<tesmarsim::Simulator>(root_->path());
    ASSERT_TRUE(sim_->Start());
    app_ = &sim_->app();
    app_->SetReadyLineRule(true);  // the daemon's side raises the ready line first
    ASSERT_EQ(TesmarCommInit(), SUCCESS);
    ASSERT_EQ(SignalGPIOtoTesmar(), 0);
    {
      std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
      gCondPredicate = 0;
      gResponseStatus = TESMAR_STATUS_NO_ANSWER;
    }
    ProcessingTesmarCmd = 0;
    PendingSleep = 0;
  }
  void TearDown() override {
    StopReceiver();
    EXPECT_EQ(sim_->log().Violations(), std::vector<std::string>{});
    TesmarCommExit();
    app_ = nullptr;
    sim_.reset();
    root_.reset();
    Module = 0;
    Debug = 0;
  }

  void StartReceiver() {
    ASSERT_EQ(TesmarRxCommInit(), 0);
    receiver_ = std::jthread([](std::stop_token stop) { pTesmarRxrHandler(stop); });
  }
  void StopReceiver() {
    if (receiver_.joinable()) {
      receiver_.request_stop();
      receiver_.join();
    }
    ProcessingTesmarCmd = 0;
  }

  // The next scaler message, read and dispatched the receiver's way.
  int Dispatch() {
    EXPECT_TRUE(app_->WaitForRaised(kSettle));
    return ProcessTesmarCmd();
  }

  // The settings, status and colour-space databases the receiver's roads and
  // the start-up reads fill, their rows inserted afresh (CreateDB 0).
  void CreateStores() {
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateStatusDB(), 0);
    ASSERT_EQ(CreateColorSpaceParamDB(), 0);
    CreateDB = 0;
  }

  // Waits (real time) until the simulator's queue is empty and every message read.
  void Drain() { EXPECT_TRUE(app_->WaitIdle(kSettle)); }
  // Drain, then until the receiver thread has dealt with the last message it
  // read (it reads inside its busy mark), so a late answer cannot reach the
  // wait armed next.
  void Settle() {
    Drain();
    EXPECT_TRUE(Eventually([] { return ProcessingTesmarCmd == 0; }));
  }

  // The oldest message on the daemon's inbox, waiting up to timeout.
  std::optional<MivarMessage> TakeInbox(std::chrono::milliseconds timeout = kSettle) {
    if (MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP) != 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {  // the last look after the deadline
      const bool last = std::chrono::steady_clock::now() >= end;
      MivarQueueMessage q{};
      if (msgrcv(gMsgqid, &q, sizeof q.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
        MivarMessage m{};
        DecodeMivarMessage(q, &m);
        return m;
      }
      if (last) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Waits (real time) for a condition the daemon's threads make true.
  template <class Pred>
  static bool Eventually(Pred pred, std::chrono::milliseconds timeout = kSettle) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {  // the last look after the deadline
      const bool last = std::chrono::steady_clock::now() >= end;
      if (pred()) return true;
      if (last) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  // The lines of the fixed-command log.
  std::vector<std::string> Commands() const {
    std::vector<std::string> lines;
    std::string text = root_->CommandLog(), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

  tesmarsim::AppMessage LastMessage() {
    const std::vector<tesmarsim::AppMessage> m = app_->Messages();
    return m.empty() ? tesmarsim::AppMessage{} : m.back();
  }

  std::unique_ptr<mivartest::TempRoot> root_;
  std::unique_ptr<tesmarsim::Simulator> sim_;
  tesmarsim::TesmarApp* app_ = nullptr;
  std::jthread receiver_;
};

// True when want appears in lines in this order (other lines may come between).
inline bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  size_t w = 0;
  for (const std::string& l : lines)
    if (w < want.size() && l == want[w]) ++w;
  return w == want.size();
}

}  // namespace simapp
