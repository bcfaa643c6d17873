// The USB device link end to end: the real MIVArApp on the gadget stand-in and
// tesmar-sim, driven by the PC-tool stand-in: descriptors, strings and control
// requests, the command thread's life across configurations, disconnects and
// signals, and the host-link commands.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "E2eHarness.h"
#include "LutFixture.h"
#include "usbpc/PcTool.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using usbpc::Bytes;
using usbpc::ControlResult;
using usbpc::PcTool;
using usbpc::Reg;

// One command a second on the link: 100 ms here.
constexpr double kLinkScale = 10.0;

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

class UsbLink : public Rig {
 protected:
  UsbLink() : UsbLink(kLinkScale) {}
  explicit UsbLink(double scale) : Rig(scale), gadget_(root_.path()), pc_(gadget_) {}

  void Boot() {
    StartSimulator();
    ASSERT_TRUE(gadget_.Start());
    StartDaemon();
    WaitUntilServing();
    ASSERT_TRUE(gadget_.WaitDescriptors(30s)) << "no descriptors written";
  }
  void Attach() {
    usbpc::DeviceInfo info;
    ASSERT_TRUE(pc_.Enumerate(&info));
    ASSERT_EQ(pc_.Configure(1).kind, ControlResult::kAck);
    ASSERT_TRUE(gadget_.WaitEndpoints(true, 30s));
  }
  void TearDown() override {
    if (sim_ > 0 && !IsSkipped()) {
      auto v = gadget_.Violations();
      EXPECT_TRUE(v.empty()) << "first gadget violation: " << (v.empty() ? "" : v.front());
    }
    Rig::TearDown();
    gadget_.Stop();
  }
  Bytes Cmd(const Bytes& c, std::chrono::milliseconds timeout = 30s) {
    Bytes reply;
    EXPECT_TRUE(pc_.Command(c, &reply, timeout)) << "no reply to command " << int(c.empty() ? 0 : c[0]);
    return reply;
  }
  static Bytes Short(uint8_t cmd, uint8_t b1 = 0, uint8_t b2 = 0) { return Bytes{cmd, b1, b2}; }
  // A job answers the link before it gives the engine back, and a command
  // the link checks against the engine is then refused (0xFF). A get of group
  // 5 is served from the database without claiming the engine: it reads busy
  // until the job has let go.
  void WaitEngineFree() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {  // the last look after the deadline
      const bool last = std::chrono::steady_clock::now() >= end;
      Bytes r = Cmd(PcTool::SettingsRequest(8, 5, {{77}}));
      if (r.size() == 35u && r[9] == 0) return;
      if (last) break;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the engine stayed busy";
  }
  // Ends the scaler's fake sleep (HoldEngineAsleep) and waits until the
  // link finds the engine free.
  void ReleaseEngine() {
    ASSERT_NO_FATAL_FAILURE(WakeEngine());
    WaitEngineFree();
  }
  size_t Count(const std::string& hex) {
    size_t n = 0;
    for (const std::string& m : SimMessages()) n += m == hex;
    return n;
  }
  // The count once the message has come (the link's reply may overtake it).
  size_t CountOnceSent(const std::string& hex) {
    WaitFor([&] { return Count(hex) > 0; }, 30s);
    return Count(hex);
  }
  static bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return pred();
  }

  usbpc::Gadget gadget_;
  PcTool pc_;
};

// ---- Transport ----

TEST_F(UsbLink, DescriptorBlockFieldByField) {
  Boot();
  Bytes b = gadget_.DescriptorBlock();
  ASSERT_EQ(b.size(), 86u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0, 0, 0, 0}));
  // Full speed, then high speed: configuration, interface, IN and OUT endpoint.
  for (int speed = 0; speed < 2; ++speed) {
    const size_t c = 4 + 32 * speed;
    const uint16_t packet = speed ? 512 : 64;
    const Bytes expect = {9,
                          2,
                          32,
                          0,
                          1,
                          1,
                          4,
                          0xC0,
                          0,  // configuration
                          9,
                          4,
                          0,
                          0,
                          2,
                          0xFF,
                          0,
                          0,
                          5,  // interface
                          7,
                          5,
                          0x81,
                          3,
                          uint8_t(packet),
                          uint8_t(packet >> 8),
                          10,  // IN
                          7,
                          5,
                          0x02,
                          3,
                          uint8_t(packet),
                          uint8_t(packet >> 8),
                          10};  // OUT
    EXPECT_EQ(Bytes(b.begin() + c, b.begin() + c + 32), expect) << "speed " << speed;
  }
  const Bytes device = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x25, 0x05, 0xA0, 0xA4, 0x00, 0x41, 1, 2, 3, 1};
  EXPECT_EQ(Bytes(b.begin() + 68, b.end()), device);

  Attach();
  for (int ep : {usbpc::kEpIn, usbpc::kEpOut}) {
    Bytes e = gadget_.EndpointConfig(ep);
    const uint8_t addr = ep == usbpc::kEpIn ? 0x81 : 0x02;
    EXPECT_EQ(e, (Bytes{1, 0, 0, 0, 7, 5, addr, 3, 64, 0, 10, 7, 5, addr, 3, 0, 2, 10})) << "endpoint " << ep;
  }
  EXPECT_NE(DaemonLog().find("/dev/gadget/dwc_otg_pcd ep0 configured"), std::string::npos);
}

TEST_F(UsbLink, StringsAndControlRequests) {
  Boot();
  usbpc::DeviceInfo info;
  ASSERT_TRUE(pc_.Enumerate(&info));
  EXPECT_EQ(info.language, 0x0409);
  EXPECT_EQ(info.strings[1], "ZadozOvizad");
  EXPECT_EQ(info.strings[2], "My Source/Sink Product");
  EXPECT_EQ(info.strings[4], "The Configuration");
  EXPECT_EQ(info.strings[5], "Source/Sink");
  const std::string serial = info.strings[3];
  ASSERT_EQ(serial.size(), 63u);
  EXPECT_TRUE(std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  })) << serial;

  // The language list whatever wIndex says; a descriptor cut to wLength.
  ControlResult langs = pc_.GetString(0, 0x1234);
  ASSERT_EQ(langs.kind, ControlResult::kData);
  EXPECT_EQ(langs.data, (Bytes{4, 3, 0x09, 0x04}));
  ControlResult cut = pc_.GetString(2, 0x0409, 6);
  ASSERT_EQ(cut.kind, ControlResult::kData);
  EXPECT_EQ(cut.data, (Bytes{46, 3, 'M', 0, 'y', 0}));

  struct Case {
    const char* what;
    usbpc::Setup s;
    ControlResult::Kind expect;
  } cases[] = {
      {"string of another language", {0x80, 6, 0x0302, 0x0407, 255}, ControlResult::kStall},
      {"string id not in the table", {0x80, 6, 0x0309, 0x0409, 255}, ControlResult::kStall},
      {"device descriptor (the kernel's own)", {0x80, 6, 0x0100, 0, 18}, ControlResult::kStall},
      {"illegal configuration", {0x00, 9, 2, 0, 0}, ControlResult::kStall},
      {"SET_CONFIGURATION of another recipient", {0x01, 9, 1, 0, 0}, ControlResult::kStall},
      {"GET_INTERFACE", {0x81, 10, 0, 0, 1}, ControlResult::kData},
      {"GET_INTERFACE of interface 1", {0x81, 10, 0, 1, 1}, ControlResult::kStall},
      {"SET_INTERFACE alternate 1", {0x01, 11, 1, 0, 0}, ControlResult::kStall},
      {"unknown OUT request", {0x40, 0x33, 0, 0, 0}, ControlResult::kStall},
      {"unknown IN request", {0xC0, 0x33, 0, 0, 4}, ControlResult::kStall},
  };
  for (const Case& c : cases) {
    ControlResult r = pc_.Request(c.s);
    EXPECT_EQ(r.kind, c.expect) << c.what;
    if (c.expect == ControlResult::kData) {
      EXPECT_EQ(r.data, Bytes{0}) << c.what;
    }
  }
  EXPECT_EQ(gadget_.Opens(usbpc::kEpIn), 0) << "an illegal configuration opened an endpoint";

  // SET_INTERFACE clears both halts and acknowledges; a failing clear stalls.
  Attach();
  EXPECT_EQ(pc_.Request({0x01, 11, 0, 0, 0}).kind, ControlResult::kAck);
  EXPECT_EQ(gadget_.Ioctls(usbpc::kEpIn, usbpc::kIoctlClearHalt), 1);
  EXPECT_EQ(gadget_.Ioctls(usbpc::kEpOut, usbpc::kIoctlClearHalt), 1);
  gadget_.FailClearHalt(usbpc::kEpOut, true);
  EXPECT_EQ(pc_.Request({0x01, 11, 0, 0, 0}).kind, ControlResult::kStall);

  // A new start draws a new serial number.
  kill(daemon_, SIGKILL);
  WaitDaemonExit(30s);
  gadget_.Stop();
  usbpc::Gadget again(root_.path());
  ASSERT_TRUE(again.Start());
  StartDaemon();
  ASSERT_TRUE(again.WaitDescriptors(120s));
  PcTool pc2(again);
  usbpc::DeviceInfo info2;
  ASSERT_TRUE(pc2.Enumerate(&info2));
  EXPECT_EQ(info2.strings[3].size(), 63u);
  EXPECT_NE(info2.strings[3], serial);
  again.Stop();
}

TEST_F(UsbLink, ConfigurationsAndDisconnectDuringRead) {
  Boot();
  Attach();
  EXPECT_EQ(gadget_.Opens(usbpc::kEpIn), 1);
  // A repeated configuration stops and joins the first command thread first.
  ASSERT_EQ(pc_.Configure(1).kind, ControlResult::kAck);
  ASSERT_TRUE(gadget_.WaitEndpoints(true, 30s));
  EXPECT_EQ(gadget_.Opens(usbpc::kEpIn), 2);
  EXPECT_EQ(gadget_.Closes(usbpc::kEpIn), 1);
  EXPECT_EQ(gadget_.Closes(usbpc::kEpOut), 1);

  // Unplugged while the thread waits for a read: the thread ends, both files
  // close after their FIFOs were asked (and the IN one, holding bytes, flushed).
  gadget_.SetUnclaimed(usbpc::kEpIn, 12);
  pc_.Disconnect();
  ASSERT_TRUE(gadget_.WaitEndpoints(false, 30s)) << "endpoint files still open after the disconnect";
  EXPECT_EQ(gadget_.Ioctls(usbpc::kEpIn, usbpc::kIoctlFifoStatus), 2);
  EXPECT_EQ(gadget_.Ioctls(usbpc::kEpOut, usbpc::kIoctlFifoStatus), 2);
  EXPECT_EQ(gadget_.Ioctls(usbpc::kEpIn, usbpc::kIoctlFifoFlush), 1);
  EXPECT_EQ(gadget_.Ioctls(usbpc::kEpOut, usbpc::kIoctlFifoFlush), 0);

  // The link is usable again after the next configuration.
  Attach();
  Bytes r = Cmd(Short(15));
  EXPECT_EQ(r.size(), 1143u);
  // SET_CONFIGURATION 0 drops it again.
  EXPECT_EQ(pc_.Configure(0).kind, ControlResult::kAck);
  EXPECT_TRUE(gadget_.WaitEndpoints(false, 30s));

  // An endpoint that cannot be configured starts no thread; the request is
  // still acknowledged.
  gadget_.FailEndpointConfig(usbpc::kEpOut, 1);
  int opens = gadget_.Opens(usbpc::kEpIn);
  EXPECT_EQ(pc_.Request({0x00, 9, 1, 0, 0}).kind, ControlResult::kAck);
  EXPECT_EQ(gadget_.Opens(usbpc::kEpIn), opens + 1);
  EXPECT_TRUE(gadget_.WaitEndpoints(false, 30s)) << "the IN file stays open without a command thread";
}

TEST_F(UsbLink, DisconnectDuringScalerWait) {
  Boot();
  Attach();
  ASSERT_TRUE(Control("silence 1"));
  size_t before = SimMessages().size();
  ASSERT_TRUE(pc_.Send(Short(17, 1)));
  ASSERT_TRUE(WaitFor([&] { return SimMessages().size() > before; }, 30s))
      << "the pattern status never reached the scaler";
  pc_.Disconnect();
  ASSERT_TRUE(gadget_.WaitEndpoints(false, 60s)) << "the thread in the scaler wait was not joined";
  EXPECT_EQ(gadget_.PendingIn(), 0u) << "a stopped command still answered";

  // Neither the scaler link nor the database was left locked.
  Record reply;
  ASSERT_TRUE(Request(GetRequest(5), &reply));
  EXPECT_EQ(reply.Status(), 0);
  Attach();
  EXPECT_EQ(Cmd(Short(17, 0)), (Bytes{17, 0}));
}

TEST_F(UsbLink, TwentySixthSignalReboots) {
  Boot();
  Attach();
  for (int i = 0; i < 25; ++i) {
    size_t seen = DaemonLogCount("signothing 2");
    ASSERT_EQ(kill(daemon_, SIGINT), 0);
    ASSERT_TRUE(WaitForDaemonLog("signothing 2", seen, 30s)) << "signal " << i + 1 << " not taken";
    if (i == 0) {
      EXPECT_TRUE(gadget_.WaitEndpoints(false, 30s)) << "the first signal did not stop the command thread";
    }
  }
  // One look: a daemon that ended is reaped here, and nothing is signalled after.
  ASSERT_EQ(WaitDaemonExit(0s), -1) << "the daemon ended before the 26th signal";
  EXPECT_EQ(Commands().find("reboot -nf"), std::string::npos);
  ASSERT_EQ(kill(daemon_, SIGQUIT), 0);
  EXPECT_EQ(WaitDaemonExit(60s), 100);
  EXPECT_NE(Commands().find("reboot -nf"), std::string::npos);
}

// A configuration that comes while the command thread is still in a step
// that outlasts its stop (the calibration-mode question, 40 s, on a scaler
// that never answers it; the stop gives up at 20 s) is refused until that
// thread has ended: never two command threads serve at once.
TEST_F(UsbLink, AConfigurationWhileACommandWaitsOnASilentScalerIsRefusedUntilTheThreadEnds) {
  Boot();
  Attach();
  ASSERT_TRUE(Control("never 2 1"));
  ASSERT_TRUE(pc_.Send(Short(12)));
  ASSERT_GT(CountOnceSent("05FF0201"), 0u) << "the mode question never reached the scaler";
  const size_t refused = DaemonLogCount("configuration refused");
  EXPECT_EQ(pc_.Configure(1).kind, ControlResult::kStall) << "configured beside a thread still serving";
  EXPECT_EQ(DaemonLogCount("configuration refused"), refused + 1);
  EXPECT_EQ(gadget_.Opens(usbpc::kEpIn), 1) << "the endpoints were opened again beside the old thread";

  // The question's wait runs out: the old thread ends and closes its files;
  // its stopped command answers nothing. Then a configuration takes.
  ASSERT_TRUE(gadget_.WaitEndpoints(false, 60s)) << "the old thread never ended";
  EXPECT_EQ(gadget_.PendingIn(), 0u) << "a stopped command still answered";
  Attach();
  EXPECT_EQ(gadget_.Opens(usbpc::kEpIn), 2);
  EXPECT_EQ(Cmd(Short(15)).size(), 1143u);

  // Every thread the log shows serving ended before the next one served.
  int serving = 0, most = 0, started = 0;
  std::istringstream log(DaemonLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("USB command thread serving") != std::string::npos) ++serving, ++started;
    if (line.find("USB command thread ended") != std::string::npos) --serving;
    most = std::max(most, serving);
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(most, 1) << "two command threads served at once";
}

// ---- Settings ----

TEST_F(UsbLink, SettingsGetAndSetFromThePc) {
  Boot();
  Attach();
  // Group 5 from the database alone: the scaler hears nothing.
  size_t before = SimMessages().size();
  Bytes r = Cmd(PcTool::SettingsRequest(8, 5, {{77}, {78}}));
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(SimMessages().size(), before);
  EXPECT_EQ(r[5], 2);
  EXPECT_EQ(r[6], 5);
  EXPECT_EQ(r[8], 77);
  EXPECT_EQ(std::to_string(int16_t(Le16(r, 10))), Row(77, 5));
  EXPECT_EQ(r[15], 78);
  EXPECT_EQ(std::to_string(int16_t(Le16(r, 17))), Row(78, 5));

  // Group 2 waits for the engine's refresh from the scaler.
  ASSERT_TRUE(Control("setreg 2 34 41"));
  ASSERT_TRUE(WaitFor([&] { return PolledRow(34, 2) == "41"; }, 30s));
  ASSERT_TRUE(Control("setreg 2 34 42"));  // not yet reported: only the engine's refresh brings it
  r = Cmd(PcTool::SettingsRequest(8, 2, {{34}}));
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(Le16(r, 10), 42);

  // A set goes to the scaler and echoes the engine's reply.
  r = Cmd(PcTool::SettingsRequest(3, 2, {{34, 55}}));
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(r[8], 34);
  EXPECT_EQ(r[9], 0);
  EXPECT_EQ(SimRegister(2, 34), "55");
  EXPECT_EQ(Row(34, 2), "55");

  // Red x from the colour-space table, luminance from monitorsettings; as a
  // fraction times 1000.
  r = Cmd(PcTool::SettingsRequest(8, 0, {{2, 0, 3}, {0}}));
  ASSERT_EQ(r.size(), 35u);
  std::string redx = Settings(
      "SELECT RedX FROM colorspacedetails WHERE PresetNumber = (SELECT RegisterValue FROM monitorsettings WHERE "
      "RegisterId=1 AND GroupId=0)");
  EXPECT_EQ(int16_t(Le16(r, 10)), int16_t(std::stod(redx) * 1000.0));
  EXPECT_EQ(std::to_string(int16_t(Le16(r, 17))), Row(0, 0));

  // Texts behind the 35 bytes: one gives 60 bytes, two 85, the first intact.
  r = Cmd(PcTool::SettingsRequest(8, 9, {{133, 0, 2}}));
  ASSERT_EQ(r.size(), 60u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 35)), Row(133, 9));
  r = Cmd(PcTool::SettingsRequest(8, 9, {{133, 0, 2}, {136, 0, 2}}));
  ASSERT_EQ(r.size(), 85u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 35)), Row(133, 9));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 60)), Row(136, 9));

  // Remote management: the MAC text at byte 10; addresses as four bytes.
  r = Cmd(PcTool::SettingsRequest(8, 4, {{90, 0, 2}}));
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(r[7], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 10), 17), Row(90, 4));
  r = Cmd(PcTool::SettingsRequest(8, 4, {{87}}));
  EXPECT_EQ(r[7], 1);
  const std::string dotted =
      std::to_string(r[10]) + "." + std::to_string(r[11]) + "." + std::to_string(r[12]) + "." + std::to_string(r[13]);
  const std::string stored = Row(87, 4);
  EXPECT_EQ(dotted, stored.empty() ? "0.0.0.0" : stored);
}

// Half an address triple from the PC and the rest from the web application:
// the web's gateway applies only what the web sent, and the PC's own gateway
// later completes the PC's triple.
TEST_F(UsbLink, HalfAnIpTripleFromOneRequesterIsNeverCompletedByAnother) {
  Boot();
  Attach();
  auto pcSet = [&](std::vector<std::pair<uint8_t, std::array<uint8_t, 4>>> regs) {
    std::vector<Reg> entries;
    for (const auto& r : regs) entries.push_back({r.first, 0, 1});
    Bytes req = PcTool::SettingsRequest(3, 4, entries);
    for (size_t i = 0; i < regs.size(); ++i)
      std::copy(regs[i].second.begin(), regs[i].second.end(), req.begin() + 10 + 7 * i);
    WaitEngineFree();  // a request before may still hold the engine after its reply
    Bytes r = Cmd(req, 60s);
    ASSERT_EQ(r.size(), 35u);
    EXPECT_EQ(r[9], 0) << "the PC's set was refused";
  };
  const std::array<uint8_t, 4> pcAddress = {10, 9, 1, 99}, mask = {255, 255, 255, 0}, gateway = {10, 9, 1, 1};

  ASSERT_NO_FATAL_FAILURE(pcSet({{87, pcAddress}}));
  Record web = SetRequest(4, {{88, 0}, {89, 0}});
  for (int i = 0; i < 2; ++i) {
    web.entry[i].type = 1;
    std::copy(i == 0 ? mask.begin() : gateway.begin(), i == 0 ? mask.end() : gateway.end(), web.entry[i].value);
  }
  Record reply;
  ASSERT_TRUE(Request(web, &reply, 60s));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_NE(Eth0(SIOCGIFADDR), "10.9.1.99") << "the web's gateway applied the PC's address";

  ASSERT_NO_FATAL_FAILURE(pcSet({{88, mask}, {89, gateway}}));
  EXPECT_EQ(Eth0(SIOCGIFADDR), "10.9.1.99");
  EXPECT_EQ(Eth0(SIOCGIFNETMASK), "255.255.255.0");
}

TEST_F(UsbLink, SettingsRefusalsAndFailures) {
  Boot();
  Attach();
  struct Case {
    const char* what;
    Bytes request;
  } refused[] = {
      {"Count 5", PcTool::SettingsRequest(8, 5, {{77}}, 5)},
      {"register above the table", PcTool::SettingsRequest(8, 5, {{200}})},
      {"four texts", PcTool::SettingsRequest(8, 9, {{133, 0, 2}, {134, 0, 2}, {135, 0, 2}, {136, 0, 2}})},
  };
  size_t before = SimMessages().size();
  for (const Case& c : refused) {
    Bytes r = Cmd(c.request);
    ASSERT_EQ(r.size(), 35u) << c.what;
    Bytes echo(c.request.begin(), c.request.begin() + 35);
    echo[9] = 1;  // refused
    EXPECT_EQ(r, echo) << c.what;
  }
  EXPECT_EQ(SimMessages().size(), before) << "a refused request reached the scaler";

  // A set the scaler never answers: the engine's status 2 in entry 0.
  ASSERT_TRUE(Control("silence 3"));
  Bytes r = Cmd(PcTool::SettingsRequest(3, 2, {{34, 44}}), 60s);
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(r[9], 2);
  EXPECT_EQ(r[8], 34);
}

TEST_F(UsbLink, BusyMonitorAnswersAtOnce) {
  Boot();
  Attach();
  struct Case {
    const char* what;
    Bytes command;
    Bytes reply;  // empty: checked below
  } cases[] = {
      {"settings get", PcTool::SettingsRequest(8, 5, {{77}}), {}},
      {"remote LUT upload", Short(11), {0, 0xFF}},
      {"remote LUT download", Short(13), {13, 0xFF}},
      {"LUT packet", PcTool::LutPacket(0x40, nullptr), {9, 0xFF}},
      {"BrevikCal record", Bytes(1142, 0), {9, 0xFF}},
      {"calibration mode", Short(12), {12, 0xFF}},
      {"asset text", Short(20), {0, 0xFF}},
  };
  cases[4].command[0] = 10;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(HoldEngineAsleep()) << c.what;
    Bytes r = Cmd(c.command);
    if (c.reply.empty()) {
      ASSERT_EQ(r.size(), 40u) << c.what;
      EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0, 0, 0, 0}));
      Bytes expect(c.command.begin(), c.command.begin() + 36);
      expect[9] = 0xFF;
      EXPECT_EQ(Bytes(r.begin() + 4, r.end()), expect) << c.what;
    } else {
      EXPECT_EQ(r, c.reply) << c.what;
    }
    // Served while a job runs.
    EXPECT_EQ(Cmd(Short(15)).size(), 1143u);
    ASSERT_NO_FATAL_FAILURE(ReleaseEngine()) << c.what;
  }
}

// ---- LUTs, jobs, records, patterns, texts ----

TEST_F(UsbLink, LutFillRestartAndFetch) {
  Boot();
  Attach();
  uint16_t v[4][256];
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 256; ++i) v[p][i] = static_cast<uint16_t>((p * 256 + i) * 13 % 16384);
  // Post-LUT green: four packets, the last with the 0x08 bit clear.
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(Cmd(PcTool::LutPacket(p < 3 ? 0x58 : 0x50, v[p])), (Bytes{9, 0})) << "packet " << p;
  // A fifth after the end starts again at position 0 (the colour kept by 0x30).
  uint16_t first[256];
  for (int i = 0; i < 256; ++i) first[i] = static_cast<uint16_t>(1000 + i);
  EXPECT_EQ(Cmd(PcTool::LutPacket(0x70, first)), (Bytes{9, 0}));
  int16_t m[9] = {1024, -3, 7, 0, 1000, -1, 2, 5, 990};
  EXPECT_EQ(Cmd(PcTool::MatrixPacket(m)), (Bytes{9, 0}));

  // Fetch: 515 bytes a packet, the 1024 values, then the position restarts.
  for (int p = 0; p < 4; ++p) {
    Bytes r = Cmd(Short(14, 0, 0x50));
    ASSERT_EQ(r.size(), 515u);
    EXPECT_EQ(r[0], 14);
    EXPECT_EQ(r[1], 0);
    for (int i = 0; i < 256; ++i) {
      uint16_t want = p == 0 ? first[i] : v[p][i];
      ASSERT_EQ(Le16(r, 3 + 2 * i), want) << "packet " << p << " value " << i;
    }
  }
  Bytes r = Cmd(Short(14, 0, 0xC0));
  ASSERT_EQ(r.size(), 21u);
  EXPECT_EQ(r[0], 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(int16_t(Le16(r, 3 + 2 * i)), m[i]);
  // Kind 0x80 has no reply: the next reply is that of the next command.
  ASSERT_TRUE(pc_.Send(Short(14, 0, 0x80)));
  EXPECT_EQ(Cmd(Short(15)).size(), 1143u);

  // More than four packets without an end: the fifth is refused, the sequence
  // starts again, and the table holds what fit.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(Cmd(PcTool::LutPacket(0x08, v[p])), (Bytes{9, 0}));
  EXPECT_EQ(Cmd(PcTool::LutPacket(0x08, first)), (Bytes{9, 0xFF}));
  r = Cmd(Short(14, 0, 0x30));  // 0x30 fetches red
  ASSERT_EQ(r.size(), 515u);
  EXPECT_EQ(Le16(r, 3), v[0][0]);
}

TEST_F(UsbLink, RemoteJobsAndCalibrationMode) {
  Boot();
  Attach();
  SetCalibrationEnabled(1);
  const lutfixture::LutSet set = lutfixture::MakeSet(4, true);
  // Four packets of 256 values per colour, the last with the 0x08 bit clear.
  auto load = [&](uint8_t kind, const lutfixture::Tables& t) {
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 4; ++p) {
        const uint8_t header = static_cast<uint8_t>(kind | (c << 4) | (p < 3 ? 0x08 : 0));
        EXPECT_EQ(Cmd(PcTool::LutPacket(header, t[c].data() + 256 * p)), (Bytes{9, 0}));
      }
  };
  auto matrix = [&](const std::array<int16_t, 9>& m) {
    int16_t values[9];
    std::copy(m.begin(), m.end(), values);
    EXPECT_EQ(Cmd(PcTool::MatrixPacket(values)), (Bytes{9, 0}));
  };
  // The upload takes the loaded tables to the active preset.
  load(0x00, set.pre);
  load(0x40, set.post);
  matrix(set.matrix);
  EXPECT_EQ(Cmd(Short(11), 60s), (Bytes{11, 0}));
  EXPECT_EQ(CountOnceSent("06FF020023"), 1u) << "OSD (2, 35): uploaded";
  WaitEngineFree();

  // Other tables in the link's store, then the download brings the scaler's
  // back: the ones uploaded.
  const lutfixture::LutSet other = lutfixture::MakeSet(9, false);
  load(0x00, other.pre);
  load(0x40, other.post);
  matrix(other.matrix);
  EXPECT_EQ(Cmd(Short(13), 60s), (Bytes{13, 0}));
  for (const auto& [kind, tables] : {std::pair{uint8_t{0x00}, &set.pre}, std::pair{uint8_t{0x40}, &set.post}})
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 4; ++p) {
        Bytes r = Cmd(Short(14, 0, static_cast<uint8_t>(kind | (c << 4))));
        ASSERT_EQ(r.size(), 515u);
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(Le16(r, 3 + 2 * i), (*tables)[c][256 * p + i]) << "kind " << int(kind) << " colour " << c;
      }
  const Bytes m = Cmd(Short(14, 0, 0xC0));
  ASSERT_EQ(m.size(), 21u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(int16_t(Le16(m, 3 + 2 * i)), set.matrix[i]);

  // The calibration mode as the scaler answers it; no answer reads as the
  // service mode once the wait has run out.
  EXPECT_EQ(Cmd(Short(12), 60s), (Bytes{12, 1}));
  ASSERT_TRUE(Control("calmode 0"));
  EXPECT_EQ(Cmd(Short(12), 60s), (Bytes{12, 0}));
  // Factory mode refuses the remote jobs.
  EXPECT_EQ(Cmd(Short(11), 60s), (Bytes{11, 0xFF}));
  WaitEngineFree();
  ASSERT_TRUE(Control("never 2 1 1"));
  EXPECT_EQ(Cmd(Short(12), 60s), (Bytes{12, 2}));
  // Calibration disabled in user mode: OSD 16, and the link hears the job failed.
  ASSERT_TRUE(Control("calmode 1"));
  SetCalibrationEnabled(0);
  EXPECT_EQ(Cmd(Short(13), 60s), (Bytes{13, 0xFF}));
  EXPECT_EQ(CountOnceSent("06FF020010"), 1u) << "OSD (2, 16): calibration disabled";
  // The job is answered before it lets go of the engine, which a set would
  // find busy.
  WaitEngineFree();
  WaitStateWritten();

  // A stale reply on queue 2 never answers the next request.
  Record junk = GetRequest(5);
  junk.entry[0].status = 0x55;
  junk.entry[0].reg = 77;
  PostTo(2, junk);
  Bytes r = Cmd(PcTool::SettingsRequest(3, 2, {{34, 57}}));
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(r[9], 0);
  EXPECT_EQ(r[8], 34);
}

// A PC fetching tables (command 14) all through a web LUT download: the
// download keeps its own place in the scaler's packets and brings back the
// set uploaded, byte for byte; every fetch is answered from the link's own
// tables at the link's own position.
TEST_F(UsbLink, LutFetchesDuringWebDownload) {
  namespace fs = std::filesystem;
  using namespace lutfixture;
  const std::string uploadFolder = root_.At("/home/divudazorivEdo/tmpfs/Upload-Download/Upload");
  const std::string downloadFolder = root_.At("/home/divudazorivEdo/tmpfs/Upload-Download/Download");
  Boot();
  Attach();
  SetCalibrationEnabled(1);
  Record job = Command(5);

  // The web's set goes up to the active preset; the scaler keeps its packets.
  const int active = std::stoi(Row(1, 0));
  const LutSet set = MakeSet(7, true);
  WriteSet(uploadFolder, "Mine", active, set);
  job.entry[0].reg = 11;
  Record reply;
  ASSERT_TRUE(Request(job, &reply, 60s));
  ASSERT_EQ(reply.Status(), 0) << "web LUT upload";
  // The job answers before it lets go of the engine: its state is written
  // back once it has, and the link's packets are refused until then.
  WaitEngineFree();
  WaitStateWritten();

  // Other tables in the link's own store, four packets of 256 values each.
  const LutSet mine = MakeSet(9, false);
  const Tables* tables[2] = {&mine.pre, &mine.post};
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < 4; ++p) {
        const uint8_t header = static_cast<uint8_t>((k ? 0x40 : 0x00) | (c << 4) | (p < 3 ? 0x08 : 0));
        ASSERT_EQ(Cmd(PcTool::LutPacket(header, (*tables[k])[c].data() + 256 * p)), (Bytes{9, 0}));
      }
  int16_t matrix[9];
  std::copy(mine.matrix.begin(), mine.matrix.end(), matrix);
  ASSERT_EQ(Cmd(PcTool::MatrixPacket(matrix)), (Bytes{9, 0}));

  // The scaler's download counters: started, acknowledged, completed.
  auto downloads = [&](long* started, long* acks, long* completed) {
    std::vector<std::string> out;
    if (!Control("downloads", &out) || out.empty()) return false;
    return std::sscanf(out.back().c_str(), "started=%ld pieces=%*d acks=%ld nacks=%*d completed=%ld", started, acks,
                       completed) == 3;
  };
  long started = 0, acks = 0, completed = 0;
  ASSERT_TRUE(downloads(&started, &acks, &completed));
  ASSERT_EQ(started, 0);
  // The upload gives back its job slot just after its state: a download
  // answered busy is sent again.
  job.entry[0].reg = 13;
  bool answered = true;
  for (int attempt = 0; attempt < 10 && answered; ++attempt) {
    Post(job);
    answered = false;
    ASSERT_TRUE(WaitFor(
        [&] {
          answered = ReplyOn(1, &reply, 0ms);
          return answered || (downloads(&started, &acks, &completed) && acks > 0);
        },
        120s))
        << "the download's packets never came";
    if (answered) {
      ASSERT_EQ(reply.cmd, 0) << "the download refused with status " << int(reply.Status());
    }
  }
  ASSERT_FALSE(answered) << "the download was answered busy ten times";
  ASSERT_EQ(completed, 0) << "the download ended before the first fetch";

  // Fetches in turn through the six tables (four packets each) and the
  // matrix, until the scaler has sent its last packet.
  int fetched = 0, during = 0;
  const auto end = std::chrono::steady_clock::now() + 300s;
  while (completed == 0 && std::chrono::steady_clock::now() < end) {
    const int step = fetched % 25;
    if (step == 24) {
      Bytes r = Cmd(Short(14, 0, 0xC0));
      ASSERT_EQ(r.size(), 21u) << "matrix fetch " << fetched;
      for (int i = 0; i < 9; ++i) ASSERT_EQ(int16_t(Le16(r, 3 + 2 * i)), mine.matrix[i]) << "fetch " << fetched;
    } else {
      const int k = step / 12, c = step / 4 % 3, p = step % 4;
      Bytes r = Cmd(Short(14, 0, static_cast<uint8_t>((k ? 0x40 : 0x00) | (c << 4))));
      ASSERT_EQ(r.size(), 515u) << "fetch " << fetched;
      ASSERT_EQ(r[0], 14);
      ASSERT_EQ(r[1], 0);
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Le16(r, 3 + 2 * i), (*tables[k])[c][256 * p + i])
            << "fetch " << fetched << ": kind " << k << " colour " << c << " packet " << p << " value " << i;
    }
    ++fetched;
    ASSERT_TRUE(downloads(&started, &acks, &completed));
    during += completed == 0;
  }
  ASSERT_EQ(completed, 1) << "the download never ended";
  EXPECT_GE(during, 3) << "fetches answered while the download ran";
  RecordProperty("fetches", fetched);
  RecordProperty("fetches_during_download", during);

  ASSERT_TRUE(ReplyOn(1, &reply, 120s)) << "no reply to the web download";
  EXPECT_EQ(reply.Status(), 0) << "web LUT download";
  EXPECT_EQ(CountOnceSent("06FF020024"), 1u) << "OSD (2, 36): downloaded";
  std::string name;
  std::error_code ec;
  const std::string suffix = "-" + std::to_string(active) + "-PostLUT.txt";
  for (const auto& e : fs::directory_iterator(downloadFolder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      name = n.substr(0, n.find('-'));
  }
  ASSERT_FALSE(name.empty()) << "no post-LUT file downloaded";
  const SetFiles f = FileNames(name, active);
  EXPECT_TRUE(mivartest::ReadFile(downloadFolder + "/" + f.pre) == LutText(name, true, set.pre)) << f.pre;
  EXPECT_TRUE(mivartest::ReadFile(downloadFolder + "/" + f.post) == LutText(name, false, set.post)) << f.post;
  EXPECT_EQ(mivartest::ReadFile(downloadFolder + "/" + f.matrix), MatrixText(name, set.matrix));
  ExpectIdle();
}

TEST_F(UsbLink, BrevikCalRecordStoredAndRead) {
  Boot();
  Attach();
  Bytes cmd(1142, 0);
  cmd[0] = 10;
  // PresetNum at 495, PresetName at 497 of the record (byte 1 of the command).
  cmd[1 + 495] = 3;
  std::memcpy(cmd.data() + 1 + 497, "Grading A", 9);
  EXPECT_EQ(Cmd(cmd), (Bytes{9, 0}));
  Bytes r = Cmd(Short(15));
  ASSERT_EQ(r.size(), 1143u);
  EXPECT_EQ(r[0], 15);
  EXPECT_EQ(r[1], 0);
  EXPECT_TRUE(std::equal(r.begin() + 2, r.end(), cmd.begin() + 1));

  // A name that could bend a path is refused; the record stays.
  Bytes bad = cmd;
  std::memcpy(bad.data() + 1 + 497, "../../etc\0", 10);
  EXPECT_EQ(Cmd(bad), (Bytes{9, 0xFF}));
  Bytes folder = cmd;
  std::memcpy(folder.data() + 1 + 76 + 19, "a/b", 3);  // folder of LUT entry 0
  EXPECT_EQ(Cmd(folder), (Bytes{9, 0xFF}));
  r = Cmd(Short(15));
  EXPECT_TRUE(std::equal(r.begin() + 2, r.end(), cmd.begin() + 1));
}

TEST_F(UsbLink, TestPatterns) {
  Boot();
  Attach();
  Bytes patch = {16, 0, 200, 100, 50};
  patch.resize(17, 0);
  EXPECT_EQ(Cmd(patch), (Bytes{16, 0}));
  std::vector<std::string> out;
  ASSERT_TRUE(Control("patch", &out));
  EXPECT_EQ(Cmd(Short(17, 1)), (Bytes{17, 0}));
  EXPECT_EQ(SimRegister(15, 171), "1");
  EXPECT_EQ(Cmd(Short(18, 2)), (Bytes{18, 0}));
  EXPECT_EQ(Cmd(Short(19, 1)), (Bytes{19, 0}));
  auto m = SimMessages();
  EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& s) { return s.rfind("06FF0E0102", 0) == 0; }));
  EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& s) { return s.rfind("06FF0E0001", 0) == 0; }));
  // No answer within 7 s: failed.
  ASSERT_TRUE(Control("silence 1"));
  EXPECT_EQ(Cmd(patch, 60s), (Bytes{16, 0xFF}));
  ASSERT_TRUE(Control("silence 1"));
  EXPECT_EQ(Cmd(Short(18, 1), 60s), (Bytes{18, 0xFF}));
}

TEST_F(UsbLink, AssetTexts) {
  Boot();
  Attach();
  const char* expect[] = {"ASSET-0042", "2015/6/15", "Grading Suite 2", "Room_1.A"};
  for (uint8_t kind = 0; kind < 4; ++kind) {
    Bytes req(103, 0);
    req[0] = 20;
    req[2] = kind;
    std::memcpy(req.data() + 3, "stale text", 10);
    Bytes r = Cmd(req);
    ASSERT_EQ(r.size(), 103u) << int(kind);
    EXPECT_EQ(r[0], 20);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], kind);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 3)), expect[kind]);
  }
  Bytes bad(103, 0);
  bad[0] = 20;
  bad[2] = 4;
  EXPECT_EQ(Cmd(bad), (Bytes{20, 0xFF}));
  // 21: echoed with status 0, nothing stored.
  Bytes set(103, 0);
  set[0] = 21;
  set[1] = 7;
  set[2] = 3;
  std::memcpy(set.data() + 3, "New name", 8);
  Bytes r = Cmd(set);
  Bytes echo = set;
  echo[1] = 0;
  EXPECT_EQ(r, echo);
  Bytes req(103, 0);
  req[0] = 20;
  req[2] = 3;
  r = Cmd(req);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 3)), "Room_1.A");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Every reply reaches the one who asked. The scaler's waits are longer here
// (each unanswered preset-details request holds the job 1.25 s), so that a
// sleep, a wake and a web request fit inside one remote download.
constexpr double kSlowScale = 4.0;

class UsbLinkReplies : public UsbLink {
 protected:
  UsbLinkReplies() : UsbLink(kSlowScale) {}

  // Messages of (cmd, module) the scaler received (the bytes after the
  // length byte begin FF cmd module).
  size_t Received(uint8_t cmd, uint8_t module) {
    char head[7];
    std::snprintf(head, sizeof head, "FF%02X%02X", cmd, module);
    size_t n = 0;
    for (const std::string& m : SimMessages()) n += m.size() >= 8 && m.compare(2, 6, head) == 0;
    return n;
  }
  // The preset-details requests (2, 13) the scaler received before its first
  // download start (2, 5); -1 when no download started.
  int DetailsBeforeTheDownload() {
    int details = 0;
    for (const std::string& m : SimMessages()) {
      if (m.size() < 8) continue;
      if (m.compare(2, 6, "FF0205") == 0) return details;
      details += m.compare(2, 6, "FF020D") == 0;
    }
    return -1;
  }
  // The scaler's fake sleep and its wake, each once handled.
  void FakeSleep() {
    const size_t asleep = DaemonLogCount("tesmar to fake sleep");
    ASSERT_TRUE(Control("send 11 6 00"));
    ASSERT_TRUE(WaitForDaemonLog("tesmar to fake sleep", asleep, 60s));
  }
  void Wake() {
    const size_t awake = DaemonLogCount("enabled from sleep");
    ASSERT_TRUE(Control("send 11 6 01"));
    ASSERT_TRUE(WaitForDaemonLog("enabled from sleep", awake, 60s));
  }
  // The PC loads tables and uploads them to the active preset, so that the
  // scaler has tables to send back.
  void Upload() {
    const lutfixture::LutSet set = lutfixture::MakeSet(4, true);
    for (const auto& [kind, tables] : {std::pair{uint8_t{0x00}, &set.pre}, std::pair{uint8_t{0x40}, &set.post}})
      for (int c = 0; c < 3; ++c)
        for (int p = 0; p < 4; ++p) {
          const uint8_t header = static_cast<uint8_t>(kind | (c << 4) | (p < 3 ? 0x08 : 0));
          ASSERT_EQ(Cmd(PcTool::LutPacket(header, (*tables)[c].data() + 256 * p)), (Bytes{9, 0}));
        }
    int16_t m[9];
    std::copy(set.matrix.begin(), set.matrix.end(), m);
    ASSERT_EQ(Cmd(PcTool::MatrixPacket(m)), (Bytes{9, 0}));
    ASSERT_EQ(Cmd(Short(11), 120s), (Bytes{11, 0}));
    WaitEngineFree();
    WaitStateWritten();
  }
  Bytes ReadReply(std::chrono::milliseconds timeout) {
    Bytes reply;
    EXPECT_TRUE(gadget_.ReadIn(&reply, timeout)) << "no reply from the link";
    return reply;
  }
};

// A fake sleep and its wake while the PC's remote download waits for the
// preset's details, alone and with a web set request after the wake: the
// job goes on holding the engine (the set is answered busy), takes only its
// own answer (the download starts after the sixth request, the one the
// scaler answers), and the PC hears the job's own outcome, after which its
// next command is served at once.
TEST_F(UsbLinkReplies, AFakeSleepAndWakeDuringAPcDownload) {
  Boot();
  Attach();
  SetCalibrationEnabled(1);
  ASSERT_NO_FATAL_FAILURE(Upload());
  for (const bool webSet : {false, true}) {
    SCOPED_TRACE(webSet ? "with a web set" : "alone");
    ASSERT_TRUE(Control("appclear"));
    const size_t osds = Count("06FF020024");
    // The first five requests for the details go unanswered.
    ASSERT_TRUE(Control("never 2 13 5"));
    ASSERT_TRUE(pc_.Send(Short(13)));
    ASSERT_TRUE(WaitFor([&] { return Received(2, 13) >= 1; }, 60s)) << "the job never asked for the details";
    ASSERT_NO_FATAL_FAILURE(FakeSleep());
    ASSERT_NO_FATAL_FAILURE(Wake());
    ASSERT_LT(Received(2, 5), 1u) << "the download started before the wake: the case did not happen";
    const std::string luminance = SimRegister(0, 0);
    if (webSet) {
      Record reply;
      ASSERT_TRUE(Request(SetRequest(0, {{0, 111}}), &reply, 60s));
      EXPECT_EQ(reply.Status(), 0xFF) << "the web set while the job runs";
      EXPECT_EQ(SimRegister(0, 0), luminance) << "the set never reached the scaler";
    }
    EXPECT_EQ(ReadReply(120s), (Bytes{13, 0})) << "the PC hears its job's own outcome";
    EXPECT_EQ(DetailsBeforeTheDownload(), 6) << "the job took another request's answer";
    EXPECT_EQ(CountOnceSent("06FF020024"), osds + 1) << "OSD (2, 36): downloaded";
    // Served at once, not after a wait for a reply that was lost.
    EXPECT_EQ(Cmd(Short(15), 10s).size(), 1143u);
    WaitEngineFree();
    WaitStateWritten();
  }
  ExpectIdle();
}

// A forced sleep abandons the PC's download while it waits for the preset's
// details: the job's reply can no longer reach anyone, and the PC is told
// the download failed as soon as the job no longer holds the engine, not
// after a wait for a reply that will never come; its next command is served.
TEST_F(UsbLinkReplies, ADownloadAbandonedByAForcedSleepIsAnsweredAsFailed) {
  Boot();
  Attach();
  SetCalibrationEnabled(1);
  ASSERT_TRUE(Control("never 2 13 6"));
  ASSERT_TRUE(pc_.Send(Short(13)));
  ASSERT_TRUE(WaitFor([&] { return Received(2, 13) >= 1; }, 60s)) << "the job never asked for the details";
  ASSERT_TRUE(Control("send 11 3"));
  EXPECT_EQ(ReadReply(60s), (Bytes{13, 0xFF}));
  EXPECT_EQ(Count("06FF020024"), 0u) << "no \"LUT downloaded\"";
  EXPECT_EQ(Cmd(Short(15), 10s).size(), 1143u);
  WaitEngineFree();
  ExpectIdle();
}

// Records naming the device link (Source 4) from another requester on the
// shared inbox never answer the PC: a get during a failing download (the
// engine's busy answer would read "done"), and refused sets ahead of the
// PC's own set (their refusals would answer it).
TEST_F(UsbLinkReplies, RecordsNamingTheLinkOnTheSharedInboxNeverAnswerThePc) {
  Boot();
  Attach();
  SetCalibrationEnabled(1);
  const size_t refused = DaemonLogCount("refused on the shared inbox");

  // The scaler never gives the details: the job fails after its six tries.
  ASSERT_TRUE(Control("never 2 13 6"));
  ASSERT_TRUE(pc_.Send(Short(13)));
  ASSERT_TRUE(WaitFor([&] { return Received(2, 13) >= 1; }, 60s)) << "the job never asked for the details";
  PostTo(0, GetRequest(5, 4));
  EXPECT_EQ(ReadReply(120s), (Bytes{13, 0xFF})) << "the failed job, not the peer's busy answer";
  EXPECT_EQ(Count("06FF020024"), 0u) << "no \"LUT downloaded\"";
  EXPECT_EQ(Received(2, 13), 6u);
  WaitEngineFree();
  WaitStateWritten();

  // Six sets the engine would refuse (five entries), then the PC's set.
  Record bad = SetRequest(0, {{0, 10}}, 4);
  bad.count = 5;
  for (int i = 0; i < 6; ++i) PostTo(0, bad);
  Bytes r = Cmd(PcTool::SettingsRequest(3, 0, {{0, 123}}), 60s);
  ASSERT_EQ(r.size(), 35u);
  EXPECT_EQ(r[8], 0) << "the reply names the PC's register";
  EXPECT_EQ(r[9], 0) << "the PC's set was applied";
  EXPECT_EQ(Le16(r, 10), 123);
  EXPECT_EQ(SimRegister(0, 0), "123");
  EXPECT_TRUE(WaitFor([&] { return DaemonLogCount("refused on the shared inbox") >= refused + 7; }, 60s))
      << "the peer's records were not refused";
  Record stray;
  EXPECT_FALSE(ReplyOn(2, &stray, 500ms)) << "a reply to a peer's record on the link's queue";
  ExpectIdle();
}

}  // namespace
}  // namespace e2e
