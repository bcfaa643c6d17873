// The engine's set and command roads end to end, against the simulated
// monitor: the services the remote-management switches start and stop, an
// address that waits for its gateway, the test-pattern group, the quick
// actions, the live address and home-page commands, and the four roads that
// power the monitor off (with or without resetting the web stores, and whom
// they answer).
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "E2eHarness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The commands of the web server and the CIM services, in the order run.
std::vector<std::string> ServiceCommands(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    for (const char* service : {"httpd", "sfcb", "openwsmand", "udhcpc"})
      if (line.find(service) != std::string::npos) {
        out.push_back(line);
        break;
      }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "[" + l + "]";
  return s;
}

class EngineRoads : public Rig {
 protected:
  void TearDown() override {
    ExpectNoSimViolations();
    Rig::TearDown();
  }
  // A set request answered with status 0, the engine given back after it.
  void Set(const Record& req) {
    const size_t before = Releases();
    Record reply;
    ASSERT_TRUE(Request(req, &reply));
    ASSERT_EQ(reply.Status(), 0) << "group " << int(req.group) << " register " << int(req.entry[0].reg);
    WaitReleased(before);
  }
  // A set of IPv4 address registers (four bytes each).
  static Record AddressSet(std::vector<std::pair<uint8_t, std::array<uint8_t, 4>>> regs) {
    std::vector<std::pair<uint8_t, int16_t>> numbers;
    for (const auto& r : regs) numbers.push_back({r.first, 0});
    Record req = SetRequest(4, numbers);
    for (size_t i = 0; i < regs.size(); ++i) {
      req.entry[i].type = 1;
      std::copy(regs[i].second.begin(), regs[i].second.end(), req.entry[i].value);
    }
    return req;
  }
  // No reply waits on the web, device-link or WS-Management queue.
  void ExpectNoReplies() {
    for (int queue : {1, 2, 3}) {
      Record stray;
      EXPECT_FALSE(ReplyOn(queue, &stray, 300ms)) << "a reply on queue " << queue;
    }
  }
  // The engine has taken every message posted before: a get request posted
  // after them is answered.
  void Drain() {
    Record reply;
    ASSERT_TRUE(Request(GetRequest(9), &reply));
    ASSERT_EQ(reply.Status(), 0);
  }
};

// A case's own name names its test.
template <class Case>
std::string RoadCaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ---- The remote-management switches ----

struct SwitchCase {
  const char* name;
  int storedWsManagement;  // register 91 set before, -1: left as it is
  uint8_t reg;
  int16_t value;
  std::vector<std::string> commands;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class RemoteManagementSwitch : public EngineRoads, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(RemoteManagementSwitch, RunsItsServicesAndStores) {
  const SwitchCase& c = GetParam();
  Boot();
  if (c.storedWsManagement >= 0) {
    ASSERT_NO_FATAL_FAILURE(Set(SetRequest(4, {{91, static_cast<int16_t>(c.storedWsManagement)}})));
    ASSERT_EQ(Row(91, 4), std::to_string(c.storedWsManagement));
  }
  const size_t before = Commands().size();
  ASSERT_NO_FATAL_FAILURE(Set(SetRequest(4, {{c.reg, c.value}})));
  const std::vector<std::string> ran = ServiceCommands(Commands().substr(before));
  EXPECT_EQ(ran, c.commands) << Joined(ran);
  EXPECT_EQ(Row(c.reg, 4), std::to_string(c.value));
  EXPECT_EQ(SimRegister(4, c.reg), std::to_string(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    EngineRoads, RemoteManagementSwitch,
    ::testing::Values(SwitchCase{"WebServerOnWithWsManagementOn",
                                 1,
                                 85,
                                 1,
                                 {"httpd -k restart &", "/etc/init.d/sfcb start &", "openwsmand -S"}},
                      SwitchCase{"WebServerOnWithWsManagementOff", 0, 85, 1, {"httpd -k restart &"}},
                      SwitchCase{
                          "WebServerOff", 1, 85, 0, {"httpd -k stop ", "/etc/init.d/sfcb stop ", "killall openwsmand"}},
                      SwitchCase{"AddressByDhcp", -1, 86, 0, {"udhcpc &"}}, SwitchCase{"StaticAddress", -1, 86, 1, {}},
                      SwitchCase{"WsManagementOn", -1, 91, 1, {"/etc/init.d/sfcb start &", "openwsmand -S"}},
                      SwitchCase{"WsManagementOff", -1, 91, 0, {"/etc/init.d/sfcb stop &", "killall openwsmand"}}),
    RoadCaseName<SwitchCase>);

// ---- Set roads with their own shape ----

// An address alone is stored as text and waits; the gateway applies address,
// mask and gateway together.
TEST_F(EngineRoads, AnAddressAloneWaitsForItsGateway) {
  Boot();
  const std::string addressBefore = Eth0(SIOCGIFADDR);
  ASSERT_NE(addressBefore, "10.9.0.77");
  ASSERT_NO_FATAL_FAILURE(Set(AddressSet({{87, {10, 9, 0, 77}}})));
  EXPECT_EQ(Row(87, 4), "10.9.0.77");
  EXPECT_EQ(Eth0(SIOCGIFADDR), addressBefore) << "the address alone is not applied";

  ASSERT_NO_FATAL_FAILURE(Set(AddressSet({{88, {255, 255, 0, 0}}, {89, {10, 9, 0, 1}}})));
  EXPECT_EQ(Eth0(SIOCGIFADDR), "10.9.0.77");
  EXPECT_EQ(Eth0(SIOCGIFNETMASK), "255.255.0.0");
  EXPECT_EQ(Row(88, 4), "255.255.0.0");
  EXPECT_EQ(Row(89, 4), "10.9.0.1");
}

// The test pattern is stored as requested, answered or not, and replied 0.
TEST_F(EngineRoads, TheTestPatternIsStoredWithoutTheScalersAnswer) {
  Boot();
  ASSERT_NE(Row(172, 15), "1");
  ASSERT_NE(Row(174, 15), "1");
  ASSERT_TRUE(Control("silence 1"));
  ASSERT_NO_FATAL_FAILURE(Set(SetRequest(15, {{172, 1}, {174, 1}})));
  EXPECT_EQ(Row(172, 15), "1");
  EXPECT_EQ(Row(174, 15), "1");
  EXPECT_EQ(SimRegister(15, 172), "1") << "the scaler took it, its answer was lost";
}

// A quick action stores the value the scaler answers with (not the one
// requested) in its status register; other actions store nothing.
TEST_F(EngineRoads, QuickActionsStoreTheScalersAnswer) {
  Boot();
  const struct {
    uint8_t action;
    int group, reg;  // the status register it stores, group -1: none
  } actions[] = {{153, 2, 35}, {154, 2, 36}, {155, 2, 37}, {157, 3, 50}, {152, -1, 0}};
  const std::pair<int, int> statuses[] = {{2, 35}, {2, 36}, {2, 37}, {3, 50}};
  for (const auto& a : actions) {
    SCOPED_TRACE("register " + std::to_string(a.action));
    std::vector<std::string> before;
    for (const auto& [g, r] : statuses) before.push_back(Row(r, g));
    const int answer = a.group < 0 ? 1 : (Row(a.reg, a.group) == "1" ? 0 : 1);
    // The scaler's answer: count 1, group 13, entry 0 {type 0, the action, status 0, value}.
    char hex[32];
    std::snprintf(hex, sizeof hex, "010D00%02X00%02X00", a.action, answer);
    ASSERT_TRUE(Control(std::string("reply 6 0 6 0 ") + hex + " 0 1"));
    ASSERT_NO_FATAL_FAILURE(Set(SetRequest(13, {{a.action, 5}})));
    for (size_t i = 0; i < std::size(statuses); ++i) {
      const auto& [g, r] = statuses[i];
      const std::string want = (g == a.group && r == a.reg) ? std::to_string(answer) : before[i];
      EXPECT_EQ(Row(r, g), want) << "register " << r << " of group " << g;
    }
  }
}

// ---- Commands ----

// Command 11 stores the live address, mask and gateway of eth0, and answers
// nobody.
TEST_F(EngineRoads, TheLiveAddressIsStoredWithoutAReply) {
  Boot();
  ASSERT_EQ(RunTool({"ip", "addr", "flush", "dev", "eth0"}), 0);
  ASSERT_EQ(RunTool({"ip", "addr", "add", "10.9.0.5/16", "dev", "eth0"}), 0);
  ASSERT_EQ(RunTool({"ip", "link", "set", "eth0", "up"}), 0);
  ASSERT_EQ(RunTool({"ip", "route", "replace", "default", "via", "10.9.0.1", "dev", "eth0"}), 0);
  Post(Command(11, 1));
  ASSERT_NO_FATAL_FAILURE(Drain());
  EXPECT_EQ(Row(87, 4), "10.9.0.5");
  EXPECT_EQ(Row(88, 4), "255.255.0.0");
  EXPECT_EQ(Row(89, 4), "10.9.0.1");
  ExpectNoReplies();
}

// Command 15 asks the scaler for group 9, stores the time and replies 0 to
// its requester.
TEST_F(EngineRoads, TheHomePageRequestRefreshesTheTime) {
  Boot();
  ASSERT_NO_FATAL_FAILURE(WebExec("UPDATE tbl_datetime SET year = '1999', time = 'x'"));
  const size_t sent = SimMessages().size();
  const size_t before = Releases();
  Record reply;
  ASSERT_TRUE(Request(Command(15, 7), &reply));
  EXPECT_EQ(reply.Status(), 0);
  WaitReleased(before);
  const std::vector<std::string> m = SimMessages();
  ASSERT_GE(m.size(), sent);
  EXPECT_EQ(std::count(m.begin() + static_cast<std::ptrdiff_t>(sent), m.end(), "05FF0709"), 1)
      << "(7, 9) without an argument";
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  EXPECT_EQ(Web("SELECT year FROM tbl_datetime"), std::to_string(local.tm_year + 1900) + "\n");
  EXPECT_NE(Web("SELECT time FROM tbl_datetime"), "x\n");
  ExpectNoReplies();
}

// ---- Power off ----

struct PowerOffCase {
  const char* name;
  // A set request to send, or none (group 0xFF) when the scaler reports its
  // own factory reset.
  uint8_t group, reg;
  int16_t value, source;
  int replyQueue;  // where the one reply goes; -1: none
  int replyRegister;
  bool resetsWebStores;
};

void PrintTo(const PowerOffCase& c, std::ostream* os) { *os << c.name; }

class PowerOff : public EngineRoads, public ::testing::WithParamInterface<PowerOffCase> {};

TEST_P(PowerOff, RepliesResetsAndPowersOff) {
  const PowerOffCase& c = GetParam();
  Boot();
  ASSERT_NO_FATAL_FAILURE(Set(SetRequest(0, {{0, 130}})));  // an activity row
  ASSERT_NO_FATAL_FAILURE(WebExec("UPDATE tbl_users SET password = 'changed' WHERE username = 'Admin'"));

  if (c.group == 0xFF) {
    // The monitor's menu: the reset starts (11, 140, 0), then ends (11, 141).
    ASSERT_TRUE(Control("send 10 1 0B8C00"));
    ASSERT_TRUE(Control("send 10 1 0B8D00"));
  } else {
    Post(SetRequest(c.group, {{c.reg, c.value}}, c.source));
  }
  EXPECT_EQ(WaitDaemonExit(60s), 101) << "poweroff";
  for (int queue : {1, 2, 3}) {
    Record reply;
    const bool got = ReplyOn(queue, &reply, 300ms);
    EXPECT_EQ(got, queue == c.replyQueue) << "queue " << queue;
    if (!got) continue;
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.entry[0].reg, c.replyRegister);
    EXPECT_FALSE(ReplyOn(queue, &reply, 300ms)) << "one reply";
  }
  const std::string log = Commands();
  ASSERT_NE(log.find("poweroff"), std::string::npos);
  EXPECT_LT(log.find("httpd -k stop"), log.find("poweroff"));
  if (c.resetsWebStores) {
    EXPECT_EQ(Web("SELECT password FROM tbl_users WHERE username = 'Admin'"), "Velmorisca\n");
    EXPECT_EQ(Web("SELECT webSetupCompleted FROM tbl_websetup"), "0\n");
    EXPECT_EQ(Web("SELECT COUNT(*) FROM RecentActivity"), "0\n");
  } else {
    EXPECT_EQ(Web("SELECT password FROM tbl_users WHERE username = 'Admin'"), "changed\n");
    EXPECT_EQ(Web("SELECT webSetupCompleted FROM tbl_websetup"), "1\n");
    EXPECT_NE(Web("SELECT COUNT(*) FROM RecentActivity"), "0\n");
  }
}

INSTANTIATE_TEST_SUITE_P(EngineRoads, PowerOff,
                         ::testing::Values(
                             // Register 140 of the reset group: the requester is answered at once
                             // (a zero record), the web stores are reset.
                             PowerOffCase{"FactoryResetStart", 11, 140, 0, 1, 1, 0, true},
                             // Register 75 from WS-Management: the answer goes to the web
                             // application's queue; nothing is reset.
                             PowerOffCase{"ManagementProcessor", 5, 75, 1, 7, 1, 0, false},
                             // Register 9 of the reset group: a factory reset on behalf of the web
                             // application, whose reply names register 11.
                             PowerOffCase{"ResetGroupRegister9", 11, 9, 0, 7, 1, 11, true},
                             // The monitor's own factory reset: nobody is answered.
                             PowerOffCase{"FromTheScaler", 0xFF, 0, 0, 3, -1, 0, true}),
                         RoadCaseName<PowerOffCase>);

}  // namespace
}  // namespace e2e
