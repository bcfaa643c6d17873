// The simulated scaler application, driven with hand-written command bytes
// through the Scaler (never with the daemon's encoder): Length checks, register
// sets and group reports, the ready line and the one-at-a-time interrupt FIFO,
// faults, OSD and reply scripts, menu changes, the control verbs and the panel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "tesmarsim/AppControl.h"
#include "tesmarsim/TesmarApp.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using tesmarsim::TesmarApp;

// Real-time bound of a wait for the sender thread that is meant to succeed:
// generous, as the thread may get no CPU for a long while on a loaded machine.
constexpr auto kSettle = 10s;

Bytes AppFrame(const Bytes& cmd) {
  Bytes f{0x51, static_cast<uint8_t>(0x80 | (cmd.size() + 3)), 0xC2, 0x00, 0x00};
  f.insert(f.end(), cmd.begin(), cmd.end());
  uint8_t sum = 0x6E;
  for (uint8_t b : f) sum ^= b;
  f.push_back(sum);
  return f;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scaler_.SetApplicationHandler(app_);
    ASSERT_TRUE(app_->Start());
    fifo_ = open(root_.At("/sys/class/gpio/gpio4/value").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo_, 0);
  }
  void TearDown() override {
    app_->Stop();
    close(fifo_);
  }
  void Ready(bool on = true) {
    ASSERT_TRUE(mivartest::WriteFile(root_.At("/sys/class/gpio/gpio5/value"), on ? "1\n" : "0\n"));
  }
  // One command and its acknowledge; returns byte 6 of the acknowledge.
  uint8_t Command(const Bytes& cmd) {
    EXPECT_TRUE(scaler_.OnWrite(AppFrame(cmd)));
    Bytes ack(8);
    EXPECT_TRUE(scaler_.OnRead(ack));
    return ack[6];
  }
  // Edges written into the FIFO since the last call.
  int Edges() {
    char buf[64];
    ssize_t n = read(fifo_, buf, sizeof buf);
    return n > 0 ? static_cast<int>(n) : 0;
  }
  // Waits for the next raised message and reads it as the daemon does.
  Bytes ReadMessage() {
    EXPECT_TRUE(app_->WaitForRaised(kSettle));
    Bytes m(60);
    EXPECT_TRUE(scaler_.OnRead(m));
    return m;
  }
  static void ExpectChecksum(const Bytes& m) {
    const size_t n = m[1] & 0x7F;
    ASSERT_LT(n + 2, m.size());
    uint8_t sum = 0x50;
    for (size_t i = 0; i < n + 2; ++i) sum ^= m[i];
    EXPECT_EQ(m[n + 2], sum);
  }
  void ExpectNoViolations() { EXPECT_TRUE(log_.Violations().empty()) << log_.Violations()[0]; }

  mivartest::TempRoot root_{1000.0};
  tesmarsim::SimLog log_;
  tesmarsim::Scaler scaler_{log_};
  std::shared_ptr<TesmarApp> app_ = std::make_shared<TesmarApp>(root_.path(), log_);
  int fifo_ = -1;
};

Bytes Repeat(Bytes head, size_t total) {
  head.resize(total, 0);
  return head;
}

struct LengthCase {
  const char* name;
  Bytes cmd;
  bool ok;
};

TEST_F(AppTest, ChecksLengthAgainstEveryLayout) {
  Ready();
  const LengthCase cases[] = {
      {"short form", {5, 0xFF, 7, 0}, true},
      {"short form, Length 4", {4, 0xFF, 7, 0}, false},
      {"group 12 request", {6, 0xFF, 7, 12, 3}, true},
      {"firmware module 21", Repeat({12, 0xFF, 1, 21}, 10), true},
      {"firmware module 21, Length n + 1", Repeat({11, 0xFF, 1, 21}, 10), false},
      {"patch", {8, 0xFF, 2, 2, 10, 20, 30}, true},
      {"patch with the floats", Repeat({20, 0xFF, 2, 2}, 19), false},
      {"preset head", {7, 0xFF, 2, 3, 1, 1}, true},
      {"luminance", {7, 0xFF, 2, 10, 120, 0}, true},
      {"preset record", Repeat({60, 0xFF, 2, 11}, 59), true},
      {"preset details", Repeat({22, 0xFF, 2, 12}, 21), true},
      {"luminance step", Repeat({9, 0xFF, 2, 17}, 8), true},
      {"LUT packet", Repeat({106, 0xFF, 2, 4}, 105), true},
      {"steep packet", Repeat({112, 0xFF, 2, 4}, 111), true},
      {"matrix packet", Repeat({24, 0xFF, 2, 4}, 23), true},
      {"matrix packet, Length 23", Repeat({23, 0xFF, 2, 4}, 23), false},
      {"register set", Repeat({36, 0xFF, 6}, 35), true},
      {"register set without trailing byte", Repeat({35, 0xFF, 6}, 34), false},
      {"IP details", Repeat({16, 0xFF, 12, 0}, 14), true},
      {"IP details, Length 15", Repeat({15, 0xFF, 12, 0}, 14), false},
      {"self-test results", Repeat({11, 0xFF, 13, 0}, 10), true},
      {"ignore sleep", {6, 0xFF, 3, 1, 1}, true},
      {"OSD without argument", {6, 0xFF, 2, 0, 19}, true},
      {"OSD 2 with argument bytes", {7, 0xFF, 2, 0, 19, 1}, false},
      {"OSD firmware version", Repeat({18, 0xFF, 1, 0, 9}, 16), true},
      {"OSD version date", Repeat({12, 0xFF, 1, 0, 21}, 11), true},
      {"OSD release date", Repeat({16, 0xFF, 1, 0, 26}, 15), true},
      {"OSD release date, Length 15", Repeat({15, 0xFF, 1, 0, 26}, 15), false},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_EQ(Command(c.cmd), tesmarsim::kAckTaken);
    const auto v = log_.Violations();
    if (c.ok) {
      EXPECT_TRUE(v.empty()) << v[0];
    } else {
      ASSERT_EQ(v.size(), 1u);
      EXPECT_EQ(v[0].rfind("wrong Length", 0), 0u) << v[0];
    }
  }
}

TEST_F(AppTest, RegisterSetIsAppliedAndEchoed) {
  Ready();
  // WebCmd: sequence 9, one entry, group 6; entry 0: type 0, register 105
  // (OSD position x), status 0, value 321; then one trailing zero.
  Bytes cmd = Repeat({36, 0xFF, 6, 9, 1, 6, 0, 105, 0, 0x41, 0x01}, 35);
  EXPECT_EQ(Command(cmd), tesmarsim::kAckTaken);
  EXPECT_EQ(app_->Register(6, 105), 321);
  Bytes m = ReadMessage();
  EXPECT_EQ(m[0], 0x6E);
  EXPECT_EQ(m[6], 0xFF);
  EXPECT_EQ(m[7], 6);
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 16), (Bytes{9, 1, 6, 0, 105, 0, 0x41, 0x01}));
  ExpectChecksum(m);
  EXPECT_EQ(Edges(), 1);

  // A value out of range is refused with status 1, the state unchanged.
  cmd = Repeat({36, 0xFF, 6, 10, 1, 1, 0, 25, 0, 0x00, 0x01}, 35);
  Command(cmd);
  m = ReadMessage();
  EXPECT_EQ(m[13], 1);
  EXPECT_EQ(app_->Register(1, 25), 0);
  // A configured refusal.
  app_->RefuseSetsNext(1, 7);
  Command(Repeat({36, 0xFF, 6, 11, 1, 1, 0, 25, 0, 2, 0}, 35));
  m = ReadMessage();
  EXPECT_EQ(m[13], 7);
  EXPECT_EQ(app_->Register(1, 25), 0);
  ExpectNoViolations();
}

TEST_F(AppTest, GroupRequestsAreAnsweredWithReports) {
  Ready();
  for (int group : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15}) {
    SCOPED_TRACE(group);
    Command({5, 0xFF, 7, static_cast<uint8_t>(group)});
    Bytes m = ReadMessage();
    const Bytes record = app_->Record(group);
    ASSERT_EQ(record.size(), tesmarsim::GroupRecordSize(group));
    EXPECT_EQ(m[7], 7);
    EXPECT_EQ(m[8], group);
    EXPECT_EQ(m[1], 0x80 | (7 + record.size()));
    EXPECT_EQ(Bytes(m.begin() + 9, m.begin() + 9 + static_cast<long>(record.size())), record);
    ExpectChecksum(m);
  }
  // Group 12 of preset 5: 51 bytes fill the message to its end, no checksum.
  Command({6, 0xFF, 7, 12, 5});
  Bytes m = ReadMessage();
  EXPECT_EQ(m[8], 12);
  EXPECT_EQ(m[9], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[13])), "DCI-P3");
  EXPECT_EQ(m[1], 0x80 | 58);
  // No report for the command groups; nothing raised.
  Command({5, 0xFF, 7, 11});
  Command({5, 0xFF, 7, 13});
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  ExpectNoViolations();
}

TEST_F(AppTest, ActivePresetDrivesGroupZero) {
  Ready();
  // Register 1 of group 0 (active colour space) = 4.
  Command(Repeat({36, 0xFF, 6, 1, 1, 0, 0, 1, 0, 4, 0}, 35));
  ReadMessage();
  const Bytes g0 = app_->Record(0);
  const Bytes p4 = app_->Record(12, 4);
  EXPECT_EQ(g0[1], 4);
  EXPECT_EQ(g0[0], p4[3]);                                                                    // luminance
  EXPECT_EQ(Bytes(g0.begin() + 4, g0.begin() + 6), Bytes(p4.begin() + 35, p4.begin() + 37));  // red x
  EXPECT_EQ(app_->Record(9)[25], 4);
  ExpectNoViolations();
}

TEST_F(AppTest, ReadyLineGatesTrafficBothWays) {
  Ready(false);
  app_->SendMessage(10, 0, Bytes{1});
  EXPECT_FALSE(app_->WaitForRaised(30ms));
  EXPECT_EQ(Edges(), 0);
  Command({5, 0xFF, 7, 1});
  auto v = log_.Violations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].rfind("application message before the ready line", 0), 0u);
  log_.Clear();
  Ready();
  ReadMessage();
  ReadMessage();
  EXPECT_EQ(Edges(), 2);
  ExpectNoViolations();
}

TEST_F(AppTest, OneMessageAtATime) {
  Ready();
  for (uint8_t i = 0; i < 3; ++i) app_->SendMessage(10, 0, Bytes{i});
  ASSERT_TRUE(app_->WaitForRaised(kSettle));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Edges(), 1);  // the next waits for the read
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(ReadMessage()[9], i);
  EXPECT_TRUE(app_->WaitIdle(kSettle));
  EXPECT_EQ(Edges(), 2);
  ExpectNoViolations();
  // Reads the link forbids.
  Bytes m(60);
  EXPECT_TRUE(scaler_.OnRead(m));
  Command({5, 0xFF, 7, 8});
  ASSERT_TRUE(app_->WaitForRaised(kSettle));
  Bytes shorter(40);
  EXPECT_TRUE(scaler_.OnRead(shorter));
  const auto v = log_.Violations();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], "message read with nothing to read");
  EXPECT_EQ(v[1].rfind("message read of 40 bytes", 0), 0u);
}

TEST_F(AppTest, AnswerFaults) {
  Ready();
  // NACK: refused and not applied.
  app_->NackNext(2);
  const Bytes set = Repeat({36, 0xFF, 6, 1, 1, 8, 0, 121, 0, 77, 0}, 35);
  EXPECT_EQ(Command(set), tesmarsim::kAckRefused);
  EXPECT_EQ(Command(set), tesmarsim::kAckRefused);
  EXPECT_NE(app_->Register(8, 121), 77);
  EXPECT_FALSE(app_->WaitForRaised(30ms));
  EXPECT_EQ(Command(set), tesmarsim::kAckTaken);
  EXPECT_EQ(app_->Register(8, 121), 77);
  ReadMessage();
  // Silence: applied, acknowledged, never answered.
  app_->SilenceNext(1);
  Command({5, 0xFF, 7, 1});
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  // Late: 2000 system ms are 2 ms here.
  app_->DelayNext(1, 2000);
  const auto t0 = std::chrono::steady_clock::now();
  Command({5, 0xFF, 7, 1});
  ReadMessage();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2ms);
  // Bad checksum.
  app_->BadChecksumNext(1);
  Command({5, 0xFF, 7, 1});
  Bytes m = ReadMessage();
  const size_t n = m[1] & 0x7F;
  uint8_t sum = 0x50;
  for (size_t i = 0; i < n + 2; ++i) sum ^= m[i];
  EXPECT_NE(m[n + 2], sum);
  // Length byte past the message; the checksum of the group 1 report (2 data
  // bytes, 9 bytes from offset 2) still at byte 11.
  app_->BadLengthNext(1);
  Command({5, 0xFF, 7, 1});
  m = ReadMessage();
  EXPECT_EQ(m[1], 0xFF);
  sum = 0x50 ^ 0x89;  // the byte 1 the checksum was taken with
  for (size_t i = 0; i < 11; ++i) sum ^= i == 1 ? 0 : m[i];
  EXPECT_EQ(m[11], sum);
  // Read failure: the read fails and the message is gone.
  app_->FailMessageReadsNext(1);
  Command({5, 0xFF, 7, 1});
  ASSERT_TRUE(app_->WaitForRaised(kSettle));
  Bytes lost(60);
  EXPECT_FALSE(scaler_.OnRead(lost));
  EXPECT_TRUE(app_->WaitIdle(kSettle));
  EXPECT_TRUE(app_->Sent().back().readFailed);
  ExpectNoViolations();
}

TEST_F(AppTest, OsdAnswersComeFromTheScript) {
  Ready();
  Command({6, 0xFF, 2, 0, 19});
  EXPECT_FALSE(app_->WaitForRaised(50ms));  // none by default
  app_->ScriptOsd(2, 19, {0}, 100, 1);
  app_->ScriptOsd(11, 1, {5});
  Command({6, 0xFF, 2, 0, 19});
  Bytes m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 6, m.begin() + 11), (Bytes{0xFF, 2, 0, 19, 0}));
  Command({6, 0xFF, 2, 0, 19});  // the one answer was used up
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  Command({6, 0xFF, 11, 0, 1});
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 6, m.begin() + 11), (Bytes{0xFF, 11, 0, 1, 5}));
  // A scripted reply replaces the built-in one.
  app_->ScriptReply(7, 1, 7, 1, {9, 9}, 0, 1);
  Command({5, 0xFF, 7, 1});
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 11), (Bytes{1, 9, 9}));
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  ExpectNoViolations();
}

TEST_F(AppTest, MenuChangesAreNotified) {
  Ready();
  ASSERT_TRUE(app_->SetRegisterOnMonitor(4, 85, 0));
  Bytes m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 6, m.begin() + 12), (Bytes{0xFF, 10, 1, 4, 85, 0}));
  ExpectChecksum(m);
  EXPECT_EQ(app_->Register(4, 85), 0);
  ASSERT_TRUE(app_->SetRegisterOnMonitor(3, 52, -5));
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 9, m.begin() + 16), (Bytes{3, 52, 0xFB, 0xFF, 53, 0x54, 0x06}));
  ASSERT_TRUE(app_->SetRegisterOnMonitor(11, 140, 0));
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 9, m.begin() + 12), (Bytes{11, 140, 0}));
  ASSERT_TRUE(app_->SetRegisterOnMonitor(4, 86, 1));
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 9, m.begin() + 24), (Bytes{4, 86, 1, 127, 0, 10, 2, 255, 255, 255, 0, 127, 0, 10, 1}));
  EXPECT_FALSE(app_->SetRegisterOnMonitor(4, 140, 1));
  ExpectNoViolations();
}

TEST_F(AppTest, ControlVerbs) {
  Ready();
  tesmarsim::ControlServer control(root_.path());
  tesmarsim::AddApplicationCommands(control, *app_);
  EXPECT_EQ(control.Execute("setreg 8 120 3"), "OK\n");
  EXPECT_EQ(ReadMessage()[11], 3);
  EXPECT_EQ(control.Execute("register 8 120"), "OK 3\n");
  EXPECT_EQ(control.Execute("setreg 8 99 3"), "ERR register refused\n");
  EXPECT_EQ(control.Execute("send 13 1"), "OK\n");
  EXPECT_EQ(ReadMessage()[7], 13);
  EXPECT_EQ(control.Execute("raw 6E8102"), "OK\n");
  EXPECT_EQ(ReadMessage()[1], 0x81);
  EXPECT_EQ(control.Execute("osd 2 24 1 0 1"), "OK\n");
  Command({6, 0xFF, 2, 0, 24});
  EXPECT_EQ(ReadMessage()[10], 1);
  EXPECT_EQ(control.Execute("appnack 1"), "OK\n");
  EXPECT_EQ(Command({5, 0xFF, 7, 1}), tesmarsim::kAckRefused);
  EXPECT_EQ(control.Execute("silence 1"), "OK\n");
  Command({5, 0xFF, 7, 1});
  EXPECT_EQ(control.Execute("pending"), "OK pending=0 raised=4 ready=1\n");
  EXPECT_EQ(control.Execute("refuse 3"), "OK\n");
  Command(Repeat({36, 0xFF, 6, 1, 1, 8, 0, 121, 0, 1, 0}, 35));
  EXPECT_EQ(ReadMessage()[13], 3);
  const std::string state = control.Execute("state");
  EXPECT_NE(state.find("G 8 033201"), std::string::npos) << state;
  EXPECT_NE(state.find("P 0 "), std::string::npos);
  const std::string messages = control.Execute("messages");
  EXPECT_NE(messages.find("M osd ack=0C length=ok 06FF020018"), std::string::npos) << messages;
  // From an index on: only what came since, the whole count and the clears.
  const size_t count = app_->Messages().size();
  ASSERT_GE(count, 2u);
  const std::string tail = control.Execute("messages " + std::to_string(count - 1));
  EXPECT_EQ(tail.rfind("M ", 0), 0u) << tail;
  EXPECT_EQ(tail.find("\nM "), std::string::npos) << "one message: " << tail;
  EXPECT_NE(tail.find("OK " + std::to_string(count) + " 0\n"), std::string::npos) << tail;
  EXPECT_EQ(control.Execute("messages " + std::to_string(count + 5)), "OK " + std::to_string(count) + " 0\n");
  EXPECT_EQ(control.Execute("messages x"), "ERR usage: messages [FROM]\n");
  EXPECT_EQ(control.Execute("late"), "ERR usage: late MS [N]\n");
  EXPECT_EQ(control.Execute("appnack 1 0x0C").rfind("ERR", 0), 0u);
  // One stimulus answers on the OK line; several answer a line each.
  char one[96];
  const tesmarpanel::Xyz white = app_->Measure(255, 255, 255), red = app_->Measure(255, 0, 0);
  std::snprintf(one, sizeof one, "OK %.4f %.4f %.4f\n", white.X, white.Y, white.Z);
  EXPECT_EQ(control.Execute("measure 255 255 255"), one);
  char two[192];
  std::snprintf(two, sizeof two, "%.4f %.4f %.4f\n%.4f %.4f %.4f\nOK 2\n", white.X, white.Y, white.Z, red.X, red.Y,
                red.Z);
  EXPECT_EQ(control.Execute("measure 255 255 255 255 0 0"), two);
  EXPECT_EQ(control.Execute("measure 255 255"), "ERR usage: measure [R G B]...\n");
  EXPECT_EQ(control.Execute("measure 255 255 256"), "ERR usage: measure [R G B]...\n");
  // The state with the shown patch's light; the light through a preset at a
  // backlight level, which scales all of it and leaves the monitor as it was.
  const std::string lit = control.Execute("state light");
  const tesmarpanel::Xyz shown = app_->MeasureCurrentPatch();
  std::snprintf(one, sizeof one, "\nlight %.4f %.4f %.4f\nOK\n", shown.X, shown.Y, shown.Z);
  EXPECT_EQ(lit.substr(lit.size() - std::strlen(one)), one) << lit;
  EXPECT_NE(lit.find("\nbacklight 1.000000000\n"), std::string::npos) << lit;
  const int active = app_->State().ActivePreset();
  std::snprintf(two, sizeof two, "%.4f %.4f %.4f\n%.4f %.4f %.4f\nOK 2\n", white.X / 4, white.Y / 4, white.Z / 4,
                red.X / 4, red.Y / 4, red.Z / 4);
  EXPECT_EQ(control.Execute("measure at " + std::to_string(active) + " 0.25 255 255 255 255 0 0"), two);
  std::snprintf(one, sizeof one, "OK %.4f %.4f %.4f\n", white.X, white.Y, white.Z);
  EXPECT_EQ(control.Execute("measure 255 255 255"), one);
  for (const char* bad : {"measure at 7 0.5 1 2 3", "measure at 0 0 1 2 3", "measure at 0 1.5 1 2 3",
                          "measure at 0 x 1 2 3", "measure at 0 0.5"})
    EXPECT_EQ(control.Execute(bad), "ERR usage: measure at PRESET BACKLIGHT R G B...\n") << bad;
  EXPECT_EQ(control.Execute("state dark"), "ERR usage: state [light]\n");
  ExpectNoViolations();
  // A clear shows in the count of clears, so a reader starts again.
  EXPECT_EQ(control.Execute("appclear"), "OK\n");
  EXPECT_EQ(control.Execute("messages 0"), "OK 0 1\n");
}

TEST_F(AppTest, PatchesAndLutPacketsReachThePanel) {
  Ready();
  Command({8, 0xFF, 2, 2, 255, 255, 255});
  Bytes m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 7, m.begin() + 10), (Bytes{2, 2, 0}));
  const tesmarsim::Patch p = app_->CurrentPatch();
  EXPECT_TRUE(p.shown);
  EXPECT_EQ(p.r + p.g + p.b, 3 * 255);
  const tesmarpanel::Xyz white = app_->MeasureCurrentPatch();
  tesmarpanel::Panel reference;
  const tesmarpanel::Xyz expected = reference.Show(255, 255, 255);
  EXPECT_NEAR(white.Y, expected.Y, 1e-9);
  Command({8, 0xFF, 2, 2, 0, 0, 0});
  ReadMessage();
  EXPECT_LT(app_->MeasureCurrentPatch().Y, white.Y / 100);
  // Tables of preset 3 announced, then one matrix packet: kept for preset 3.
  Command({7, 0xFF, 2, 3, 3, 3});
  Bytes matrix = Repeat({24, 0xFF, 2, 4, 0xF0}, 23);
  Command(matrix);
  ASSERT_EQ(app_->LutPackets(3).size(), 1u);
  EXPECT_EQ(app_->LutPackets(3)[0], Bytes(matrix.begin() + 4, matrix.end()));
  EXPECT_TRUE(app_->LutPackets(0).empty());
  ExpectNoViolations();
}

TEST_F(AppTest, CalibrationAndConfigurationAnswers) {
  Ready();
  app_->SetCalibrationMode(0);
  Command({5, 0xFF, 2, 1});
  Bytes m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 7, m.begin() + 10), (Bytes{2, 1, 0}));
  Command({7, 0xFF, 2, 13, 2, 2});  // details of preset 2
  m = ReadMessage();
  EXPECT_EQ(m[8], 13);
  EXPECT_EQ(m[9], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[9 + 23])), "Adobe RGB");
  Command({5, 0xFF, 12, 1});  // FTP details
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 7, m.begin() + 13), (Bytes{12, 1, 127, 0, 10, 2}));
  Command(Repeat({16, 0xFF, 12, 0, 10, 0, 0, 7, 2, 0, 0, 0, 0, 9}, 14));
  EXPECT_EQ(app_->IpDetails(), (Bytes{10, 0, 0, 7, 2, 0, 0, 0, 0, 9}));
  Command({6, 0xFF, 3, 1, 1});
  Command({5, 0xFF, 3, 0});
  Command({5, 0xFF, 4, 0});
  const tesmarsim::SleepControl s = app_->Sleep();
  EXPECT_EQ(s.ignoreSleep, 1);
  EXPECT_EQ(s.wakes, 1);
  EXPECT_EQ(s.sleepPending, 1);
  EXPECT_TRUE(app_->WaitIdle(kSettle));
  ExpectNoViolations();
}

}  // namespace

namespace {

// One main-table upload packet (101 bytes): colour c of the pre-LUT, packet
// num of 11, n data bytes counting up from first.
Bytes MainPacket(int c, int num, int n, uint8_t first) {
  Bytes p = {static_cast<uint8_t>((c << 4) | (num < 11 ? 0x08 : 0)), 0x00, 0x04, static_cast<uint8_t>(num),
             static_cast<uint8_t>(n)};
  for (int i = 0; i < 96; ++i) p.push_back(static_cast<uint8_t>(first + i));
  return p;
}

}  // namespace

TEST_F(AppTest, LutDownloadComesInPiecesWithAcknowledges) {
  Ready();
  // Upload the red pre-LUT and a matrix to preset 5.
  Command({7, 0xFF, 2, 3, 5, 1});
  for (int num = 1; num <= 11; ++num) {
    Bytes cmd = {106, 0xFF, 2, 4};
    const Bytes p = MainPacket(0, num, num < 11 ? 96 : 64, static_cast<uint8_t>(num));
    cmd.insert(cmd.end(), p.begin(), p.end());
    Command(cmd);
  }
  Command(Repeat({24, 0xFF, 2, 4, 0xF0, 0x00, 0x04}, 23));
  ASSERT_EQ(app_->LutPackets(5).size(), 12u);

  app_->LutPieceFaultNext(tesmarsim::PieceFault::kDuplicate, 1);
  Command({7, 0xFF, 2, 5, 5, 1});
  // 1024 bytes in pieces of 32, then the matrix; the first piece comes twice.
  std::vector<Bytes> pieces;
  Bytes m = ReadMessage();
  ExpectChecksum(m);
  EXPECT_EQ(ReadMessage(), m);
  for (int guard = 0; guard < 100; ++guard) {
    ASSERT_EQ(Bytes(m.begin() + 6, m.begin() + 9), (Bytes{0xFF, 2, 5}));
    pieces.emplace_back(m.begin() + 9, m.end());
    Command({6, 0xFF, 2, 6, 1});
    m = ReadMessage();
    ExpectChecksum(m);
    if (m[8] == 7) break;
  }
  ASSERT_EQ(pieces.size(), 33u);
  // A piece: header (more set but on the last), total 1024, number, size 32.
  EXPECT_EQ(Bytes(pieces[0].begin(), pieces[0].begin() + 5), (Bytes{0x08, 0x00, 0x04, 1, 32}));
  EXPECT_EQ(pieces[0][5], 1);
  EXPECT_EQ(pieces[3][5], 2);  // the second upload packet (data counting from 2) starts the fourth piece
  EXPECT_EQ(Bytes(pieces[31].begin(), pieces[31].begin() + 5), (Bytes{0x00, 0x00, 0x04, 32, 32}));
  EXPECT_EQ(pieces[32][0], 0xF0);
  const tesmarsim::LutDownloadStats d = app_->Downloads();
  EXPECT_EQ(d.completed, 1);
  EXPECT_EQ(d.acks, 33);
  EXPECT_EQ(d.piecesSent, 34);

  // A dropped piece comes again after the acknowledge 0.
  app_->LutPieceFaultNext(tesmarsim::PieceFault::kDrop, 1);
  Command({7, 0xFF, 2, 5, 5, 1});
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  Command({6, 0xFF, 2, 6, 0});
  m = ReadMessage();
  EXPECT_EQ(m[9 + 3], 1);
  EXPECT_EQ(app_->Downloads().nacks, 1);
  // A preset that was never uploaded has nothing but the end.
  Command({7, 0xFF, 2, 5, 2, 1});  // the old download is abandoned
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 7, m.begin() + 9), (Bytes{2, 7}));
  ExpectNoViolations();
}

TEST_F(AppTest, ScriptedOsdAnswersAndSilence) {
  Ready();
  // An interim answer, the real one, one carrying another id, then silence.
  app_->ScriptOsd(2, 2, {4, 2}, 0, 1);
  app_->ThenScriptOsd(2, 2, 2, {0, 2, 5}, 0, 1);
  app_->ThenScriptOsd(2, 2, 7, {0}, 0, 1);
  app_->SilenceOsd(2, 2);
  Command({6, 0xFF, 2, 0, 2});
  Bytes m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 12), (Bytes{0, 2, 4, 2}));
  Command({6, 0xFF, 2, 0, 2});
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 13), (Bytes{0, 2, 0, 2, 5}));
  Command({6, 0xFF, 2, 0, 2});
  m = ReadMessage();
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 11), (Bytes{0, 7, 0}));
  Command({6, 0xFF, 2, 0, 2});
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  // A message taken and never answered.
  app_->NeverAnswer(2, 16, 1);
  Command({5, 0xFF, 2, 16});
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  Command({5, 0xFF, 2, 16});
  EXPECT_EQ(ReadMessage()[8], 16);
  ExpectNoViolations();
}

TEST_F(AppTest, LuminanceControlsDriveTheBacklight) {
  Ready();
  Command({7, 0xFF, 2, 10, 160, 0});
  const double half = app_->Measure(255, 255, 255).Y;
  Command({6, 0xFF, 2, 19, 1});
  EXPECT_GT(app_->Measure(255, 255, 255).Y, half * 1.5);
  Command({6, 0xFF, 2, 19, 0});
  EXPECT_NEAR(app_->Measure(255, 255, 255).Y, half, 1e-9);
  // Offset steps count only after (2, 18); direction by the pass.
  Command({9, 0xFF, 2, 17, 48, 0, 1, 0});
  EXPECT_EQ(app_->Luminance().steps, 0);
  Command({5, 0xFF, 2, 18});
  Command({9, 0xFF, 2, 17, 48, 0, 1, 0});  // minimum pass, too dark: up
  Command({9, 0xFF, 2, 17, 48, 0, 1, 0});
  Command({9, 0xFF, 2, 17, 250, 0, 1, 0});  // maximum pass, too bright: down
  Command({9, 0xFF, 2, 17, 250, 0, 0, 0});  // on target
  const tesmarsim::LuminanceControl l = app_->Luminance();
  EXPECT_EQ(l.steps, 4);
  EXPECT_DOUBLE_EQ(l.offset, tesmarsim::kLumStepCdm2);
  EXPECT_GT(app_->Measure(255, 255, 255).Y, half);
  Command({7, 0xFF, 2, 20, 0x1F, 0x01});
  EXPECT_EQ(app_->Luminance().nativeMax, 287);
  ExpectNoViolations();
}

TEST_F(AppTest, CalibrationControlVerbs) {
  Ready();
  tesmarsim::ControlServer control(root_.path());
  tesmarsim::AddApplicationCommands(control, *app_);
  EXPECT_EQ(control.Execute("osdthen 2 1 1 030100"), "OK\n");
  EXPECT_EQ(control.Execute("osdsilent 2 1"), "OK\n");
  Command({6, 0xFF, 2, 0, 1});
  EXPECT_EQ(ReadMessage()[10], 3);
  Command({6, 0xFF, 2, 0, 1});
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  EXPECT_EQ(control.Execute("never 2 9 1"), "OK\n");
  Command({6, 0xFF, 2, 9, 1});
  EXPECT_FALSE(app_->WaitForRaised(50ms));
  EXPECT_EQ(control.Execute("lutfault dup 2"), "OK\n");
  EXPECT_EQ(control.Execute("lutfault twice").rfind("ERR", 0), 0u);
  Command({7, 0xFF, 2, 5, 1, 1});
  EXPECT_EQ(ReadMessage()[8], 7);
  EXPECT_EQ(control.Execute("downloads"), "OK started=1 pieces=0 acks=0 nacks=0 completed=1\n");
  EXPECT_NE(control.Execute("state").find("luminance set=0.0"), std::string::npos);
  ExpectNoViolations();
}
