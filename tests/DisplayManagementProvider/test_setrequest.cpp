// The set-request exchange as the setters of the service and network classes
// run it through cmpihost against a scripted daemon on the real queues: the
// request images, the busy pre-check, awaited and not awaited replies, and
// replies of requests not awaited that must never answer a later exchange,
// in this process or in another one.
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "NetworkSupport.h"

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;
using std::chrono::milliseconds;

namespace {

// The 30 s reply wait becomes 3 s: room for the scripted daemon on a loaded
// machine, short enough for the cases that let it run out.
constexpr double kTimeScale = 10.0;

const char* const kRemote = "Tavix_Vireon_RemoteManagementService";
const char* const kWsman = "Tavix_Vireon_WSManagementService";


Instance StaticSetting(const char* address, const char* mask, const char* gateway) {
  Instance inst;
  inst.path = ObjectPath("root/cimv2", "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData");
  inst.path.Key("InstanceID", "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData");
  inst.props = {{"IPAddresses", StringArray({address})},
                {"SubnetMasks", StringArray({mask})},
                {"GatewayAddresses", StringArray({gateway})}};
  return inst;
}

class SetRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillDatabases(root, "Lab_1");
    WriteRemoteRows(root, RemoteRows{});
    SetupNetworkHost(host);
  }
  void TearDown() override {
    daemon.reset();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  void Daemon(std::function<Answer(const Request&)> script) { daemon = std::make_unique<PacedDaemon>(root, script); }
  Reply StateChange(const char* cls, const char* state) {
    const char* shortName = strcmp(cls, kRemote) == 0 ? "RemoteManagementService" : "WSManagementService";
    return host.InvokeMethod(SystemPath(cls, "Lab_1", shortName), "RequestStateChange",
                             {{"RequestedState", Value::String(state)}});
  }
  Reply Identify(const char* value) {
    return host.InvokeMethod(SystemPath(kWsman, "Lab_1", "WSManagementService"), "SetWSIdentifyEnabledState",
                             {{"WSIdentifySupportEnabled", Value::String(value)}});
  }
  Reply ApplyDhcp() {
    ObjectPath dhcp("root/cimv2", "Tavix_Vireon_DHCPSettingData");
    dhcp.Key("InstanceID", "Tavix:Vireon_DHCPSettingData");
    ObjectPath conn = SystemPath("Tavix_Vireon_IPNetworkConnection", "Lab_1", "IPNetworkConnection");
    return host.InvokeMethod(SystemPath("Tavix_Vireon_IPConfigurationService", "Lab_1", "IPConfigurationService"),
                             "ApplySettingToIPNetworkConnection",
                             {{"IPNetworkConnection", Value::Ref(conn)},
                              {"Mode", Value::String("x")},
                              {"SettingData", Value::Ref(dhcp)}});
  }
  Reply ModifyStatic(const char* address, const char* mask, const char* gateway) {
    Instance inst = StaticSetting(address, mask, gateway);
    return host.ModifyInstance(inst.path, inst);
  }
  static uint32_t ReturnValue(const Reply& r) { return r.data.empty() ? 99 : static_cast<uint32_t>(r.data[0].u); }

  mivartest::TempRoot root{kTimeScale};
  Host host;
  std::unique_ptr<PacedDaemon> daemon;
};

TEST_F(SetRequestTest, OneEntryRequestGoesOutAsItsFortyBytesAndIsNotAwaited) {
  Daemon([](const Request&) { return Answer{0, milliseconds(0), false}; });  // never answers
  Reply r = StateChange(kRemote, "3");
  ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(ReturnValue(r), 0u);
  ASSERT_TRUE(daemon->AwaitRequests(1));
  auto reqs = daemon->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(Image(reqs[0]), SetRequestImage(4, {{0, 85, {0, 0, 0, 0}}}));
}

TEST_F(SetRequestTest, FourEntryStaticRequestCarriesTheAddressBytesInTextOrder) {
  Daemon([](const Request&) { return Answer{}; });
  Reply r = ModifyStatic("192.168.1.20", "255.255.255.0", "192.168.1.1");
  ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  ASSERT_TRUE(daemon->AwaitRequests(1));
  EXPECT_EQ(Image(daemon->Requests()[0]), SetRequestImage(4, {{0, 86, {1, 0, 0, 0}},
                                                              {1, 87, {192, 168, 1, 20}},
                                                              {1, 88, {255, 255, 255, 0}},
                                                              {1, 89, {192, 168, 1, 1}}}));
}

TEST_F(SetRequestTest, WhileTheEngineIsBusyEverySetterAnswersItsBusyTextAndSendsNothing) {
  Daemon([](const Request&) { return Answer{}; });
  SetEngineState(root, 1);
  struct {
    const char* what;
    std::function<Reply()> call;
    const char* text;
    uint32_t valrc;
  } cases[] = {
      {"remote management", [&] { return StateChange(kRemote, "3"); }, "Device is Busy. Please try after some time.", 2},
      {"ws-management", [&] { return StateChange(kWsman, "3"); }, "Device is Busy. Please try after some time.", 2},
      {"ws-identify", [&] { return Identify("true"); }, "Device is Busy. Please try after some Time.", 2},
      {"dhcp", [&] { return ApplyDhcp(); }, "Device is Busy. Please try after some time.", 1},
  };
  for (auto& c : cases) {
    Reply r = c.call();
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED) << c.what;
    EXPECT_EQ(Msg(r), c.text) << c.what;
    EXPECT_EQ(ReturnValue(r), c.valrc) << c.what;
  }
  Reply m = ModifyStatic("10.0.0.2", "255.0.0.0", "10.0.0.1");
  EXPECT_EQ(m.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(m), "Device is Busy. Please try after some time");
  EXPECT_TRUE(daemon->Requests().empty());
}

TEST_F(SetRequestTest, AnAwaitedReplyDecidesTheOutcome) {
  struct {
    Answer answer;
    int rc;
    const char* msg;
    uint32_t valrc;
  } cases[] = {
      {{0, milliseconds(0), true}, CMPI_RC_OK, "<none>", 0},
      {{255, milliseconds(0), true}, CMPI_RC_ERR_FAILED, "Failed to set the value to WSIdentifySuportEnabledState.", 2},
      {{3, milliseconds(0), true}, CMPI_RC_ERR_FAILED, "Failed to set the value to WSIdentifySuportEnabledState.", 2},
      // Silence: the bounded wait runs out and the setter fails.
      {{0, milliseconds(0), false}, CMPI_RC_ERR_FAILED, "Failed to set the value to WSIdentifySuportEnabledState.", 2},
  };
  for (auto& c : cases) {
    Daemon([&](const Request&) { return c.answer; });
    Reply r = Identify("1");
    EXPECT_EQ(r.status.rc, c.rc) << c.answer.status << " reply " << c.answer.reply;
    EXPECT_EQ(Msg(r), c.msg) << c.answer.status;
    EXPECT_EQ(ReturnValue(r), c.valrc) << c.answer.status;
    EXPECT_EQ(daemon->Requests().size(), 1u);
    daemon.reset();
  }
}

TEST_F(SetRequestTest, TheLateReplyOfARequestNotAwaitedNeverAnswersTheNextOne) {
  // The daemon takes its time with the switch (as with a scaler round) and
  // refuses what follows as busy; a reply taken by the wrong request would
  // make the refused one look done.
  Daemon([](const Request& r) {
    return r.Register(0) == 85 ? Answer{0, milliseconds(300), true} : Answer{255, milliseconds(0), true};
  });
  Reply first = StateChange(kRemote, "3");
  ASSERT_EQ(first.status.rc, CMPI_RC_OK) << Msg(first);
  Reply second = Identify("1");
  EXPECT_EQ(second.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(second), "Failed to set the value to WSIdentifySuportEnabledState.");
  EXPECT_EQ(daemon->Requests().size(), 2u);
  EXPECT_EQ(daemon->QueuedReplies(), 0u) << "both replies were consumed";
}

TEST_F(SetRequestTest, ALostReplyOfARequestNotAwaitedHoldsTheNextExchangeOnlyForOneReplyWait) {
  Daemon([](const Request& r) { return r.Register(0) == 86 ? Answer{0, milliseconds(0), false} : Answer{}; });
  Reply first = ApplyDhcp();
  ASSERT_EQ(first.status.rc, CMPI_RC_OK) << Msg(first);
  Reply second = Identify("0");
  EXPECT_EQ(second.status.rc, CMPI_RC_OK) << Msg(second);
  EXPECT_EQ(ReturnValue(second), 0u);
}

TEST_F(SetRequestTest, AReplyNotAwaitedInAnotherObjectManagerProcessIsConsumedThere) {
  // The switch comes from a second provider process (the command-line
  // object manager); the refused request from this one.
  Daemon([](const Request& r) {
    return r.Register(0) == 91 ? Answer{0, milliseconds(300), true} : Answer{255, milliseconds(0), true};
  });
  const std::string schema = root.At("/test.schema");
  ASSERT_TRUE(mivartest::WriteFile(schema, std::string(kSchema) + kNetworkSchema));
  const std::string path = SystemPath(kWsman, "Lab_1", "WSManagementService").ToText();
  pid_t pid = fork();
  if (pid == 0) {
    execl(CMPIHOST_BIN, CMPIHOST_BIN, "--schema", schema.c_str(), "--lib-dir", SCREENADMIN_LIB_DIR, "im",
          path.c_str(), "RequestStateChange", "RequestedState=\"3\"", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other process's request went out";
  Reply second = Identify("1");
  EXPECT_EQ(second.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(second), "Failed to set the value to WSIdentifySuportEnabledState.");
  EXPECT_EQ(daemon->Requests().size(), 2u);
  EXPECT_EQ(daemon->QueuedReplies(), 0u);
}

}  // namespace
