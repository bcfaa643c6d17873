// The set-request exchange as the setters of the service and network classes
// run it through cmpihost against a scripted daemon on the real queues: the
// request images, the busy pre-check, awaited and not awaited replies, and
// replies that come late (not awaited, or after the provider's wait) and must
// never answer a later exchange, in this process or in another one.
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
constexpr double kSetRequestTimeScale = 10.0;

const char* const kSetRequestRemote = "Tavix_Vireon_RemoteManagementService";
const char* const kSetRequestWsman = "Tavix_Vireon_WSManagementService";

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
    const char* shortName = strcmp(cls, kSetRequestRemote) == 0 ? "RemoteManagementService" : "WSManagementService";
    return host.InvokeMethod(SystemPath(cls, "Lab_1", shortName), "RequestStateChange",
                             {{"RequestedState", Value::String(state)}});
  }
  Reply Identify(const char* value) {
    return host.InvokeMethod(SystemPath(kSetRequestWsman, "Lab_1", "WSManagementService"), "SetWSIdentifyEnabledState",
                             {{"WSIdentifySupportEnabled", Value::String(value)}});
  }
  Reply ApplyDhcp() {
    ObjectPath dhcp("root/cimv2", "Tavix_Vireon_DHCPSettingData");
    dhcp.Key("InstanceID", "Tavix:Vireon_DHCPSettingData");
    ObjectPath conn = SystemPath("Tavix_Vireon_IPNetworkConnection", "Lab_1", "IPNetworkConnection");
    return host.InvokeMethod(
        SystemPath("Tavix_Vireon_IPConfigurationService", "Lab_1", "IPConfigurationService"),
        "ApplySettingToIPNetworkConnection",
        {{"IPNetworkConnection", Value::Ref(conn)}, {"Mode", Value::String("x")}, {"SettingData", Value::Ref(dhcp)}});
  }
  Reply ModifyStatic(const char* address, const char* mask, const char* gateway) {
    Instance inst = StaticSetting(address, mask, gateway);
    return host.ModifyInstance(inst.path, inst);
  }
  // A method of the WS-Management service called by a second provider
  // process (the command-line object manager): its exit status, -1 when it
  // did not end normally, 127 when it could not be started.
  int OtherProcessCalls(const char* method, const char* arg) {
    const std::string schema = root.At("/test.schema");
    if (!mivartest::WriteFile(schema, std::string(kSchema) + kNetworkSchema)) return -1;
    const std::string path = SystemPath(kSetRequestWsman, "Lab_1", "WSManagementService").ToText();
    pid_t pid = fork();
    if (pid == 0) {
      execl(CMPIHOST_BIN, CMPIHOST_BIN, "--schema", schema.c_str(), "--lib-dir", SCREENADMIN_LIB_DIR, "im",
            path.c_str(), method, arg, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  static uint32_t ReturnValue(const Reply& r) { return r.data.empty() ? 99 : static_cast<uint32_t>(r.data[0].u); }

  mivartest::TempRoot root{kSetRequestTimeScale};
  Host host;
  std::unique_ptr<PacedDaemon> daemon;
};

TEST_F(SetRequestTest, OneEntryRequestGoesOutAsItsFortyBytesAndIsNotAwaited) {
  Daemon([](const Request&) { return Answer{0, milliseconds(0), false}; });  // never answers
  Reply r = StateChange(kSetRequestRemote, "3");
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
      {"remote management", [&] { return StateChange(kSetRequestRemote, "3"); },
       "Device is Busy. Please try after some time.", 2},
      {"ws-management", [&] { return StateChange(kSetRequestWsman, "3"); },
       "Device is Busy. Please try after some time.", 2},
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
  Reply first = StateChange(kSetRequestRemote, "3");
  ASSERT_EQ(first.status.rc, CMPI_RC_OK) << Msg(first);
  Reply second = Identify("1");
  EXPECT_EQ(second.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(second), "Failed to set the value to WSIdentifySuportEnabledState.");
  EXPECT_EQ(daemon->Requests().size(), 2u);
  EXPECT_EQ(daemon->QueuedReplies(), 0u) << "both replies were consumed";
}

TEST_F(SetRequestTest, ALostReplyOfARequestNotAwaitedHoldsLaterExchangesOnlyUntilItIsGivenUp) {
  Daemon([](const Request& r) { return r.Register(0) == 86 ? Answer{0, milliseconds(0), false} : Answer{}; });
  Reply first = ApplyDhcp();
  ASSERT_EQ(first.status.rc, CMPI_RC_OK) << Msg(first);
  // While the reply may still come, nothing is sent that it could answer.
  Reply second = Identify("0");
  EXPECT_EQ(second.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(second), "Unable to send value to MIVAr.");
  EXPECT_EQ(ReturnValue(second), 2u);
  EXPECT_EQ(daemon->Requests().size(), 1u);
  // Past the late-reply bound (four reply waits after the request) it is
  // taken as lost and requests go out again.
  Reply later;
  for (int attempt = 0; attempt < 5; ++attempt) {
    later = Identify("0");
    if (later.status.rc == CMPI_RC_OK) break;
    EXPECT_EQ(Msg(later), "Unable to send value to MIVAr.") << attempt;
    EXPECT_EQ(daemon->Requests().size(), 1u) << attempt;
  }
  EXPECT_EQ(later.status.rc, CMPI_RC_OK) << Msg(later);
  EXPECT_EQ(ReturnValue(later), 0u);
  EXPECT_EQ(daemon->Requests().size(), 2u);
}

// The daemon answers the first request only after the provider's wait has
// ended and refuses the second one: the late "done" must not pass for the
// second request's answer.
TEST_F(SetRequestTest, ALateReplyNeverAnswersTheNextRequest) {
  int n = 0;
  Daemon([&n](const Request&) {
    ++n;
    return n == 1 ? Answer{0, milliseconds(0), true, true} : n == 2 ? Answer{255} : Answer{0};
  });
  Reply first = Identify("1");
  EXPECT_EQ(first.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(first), "Failed to set the value to WSIdentifySuportEnabledState.");
  EXPECT_EQ(ReturnValue(first), 2u);
  // The late reply has not come: the next request is refused, not sent.
  Reply refused = Identify("0");
  EXPECT_EQ(refused.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(refused), "Unable to send value to MIVAr.");
  EXPECT_EQ(ReturnValue(refused), 2u);
  EXPECT_EQ(daemon->Requests().size(), 1u);
  // Now it comes; the next exchange takes it off the queue, then gets its own.
  daemon->ReleaseLate();
  Reply second = Identify("0");
  EXPECT_EQ(second.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(second), "Failed to set the value to WSIdentifySuportEnabledState.");
  EXPECT_EQ(ReturnValue(second), 2u);
  Reply third = Identify("1");
  EXPECT_EQ(third.status.rc, CMPI_RC_OK) << Msg(third);
  EXPECT_EQ(ReturnValue(third), 0u);
  EXPECT_EQ(daemon->Requests().size(), 3u);
  EXPECT_EQ(daemon->QueuedReplies(), 0u);
}

TEST_F(SetRequestTest, TwoLateRepliesInARowAreEachTakenBeforeTheNextAnswer) {
  int n = 0;
  Daemon([&n](const Request&) {
    ++n;
    return n <= 2 ? Answer{0, milliseconds(0), true, true} : n == 3 ? Answer{255} : Answer{0};
  });
  for (int late = 0; late < 2; ++late) {
    Reply r = Identify("1");
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED) << late;
    EXPECT_EQ(ReturnValue(r), 2u) << late;
    ASSERT_TRUE(daemon->AwaitRequests(static_cast<size_t>(late + 1)));
    daemon->ReleaseLate();
  }
  Reply refused = Identify("0");
  EXPECT_EQ(refused.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(refused), "Failed to set the value to WSIdentifySuportEnabledState.");
  Reply done = Identify("0");
  EXPECT_EQ(done.status.rc, CMPI_RC_OK) << Msg(done);
  EXPECT_EQ(daemon->Requests().size(), 4u);
  EXPECT_EQ(daemon->QueuedReplies(), 0u);
}

// The request whose reply comes late is another provider process's.
TEST_F(SetRequestTest, ALateReplyOwedInAnotherObjectManagerProcessIsTakenHere) {
  int n = 0;
  Daemon([&n](const Request&) {
    ++n;
    return n == 1 ? Answer{0, milliseconds(0), true, true} : n == 2 ? Answer{255} : Answer{0};
  });
  const int other = OtherProcessCalls("SetWSIdentifyEnabledState", "WSIdentifySupportEnabled=\"1\"");
  ASSERT_TRUE(other >= 0 && other != 127) << "the other process ran: " << other;
  ASSERT_EQ(daemon->Requests().size(), 1u) << "the other process's request went out";
  Reply refused = Identify("0");
  EXPECT_EQ(refused.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(refused), "Unable to send value to MIVAr.");
  EXPECT_EQ(daemon->Requests().size(), 1u);
  daemon->ReleaseLate();
  Reply second = Identify("0");
  EXPECT_EQ(second.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(second), "Failed to set the value to WSIdentifySuportEnabledState.");
  Reply third = Identify("1");
  EXPECT_EQ(third.status.rc, CMPI_RC_OK) << Msg(third);
  EXPECT_EQ(daemon->QueuedReplies(), 0u);
}

TEST_F(SetRequestTest, AReplyNotAwaitedInAnotherObjectManagerProcessIsConsumedThere) {
  // The switch comes from a second provider process (the command-line
  // object manager); the refused request from this one.
  Daemon([](const Request& r) {
    return r.Register(0) == 91 ? Answer{0, milliseconds(300), true} : Answer{255, milliseconds(0), true};
  });
  ASSERT_EQ(OtherProcessCalls("RequestStateChange", "RequestedState=\"3\""), 0)
      << "the other process's request went out";
  Reply second = Identify("1");
  EXPECT_EQ(second.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(second), "Failed to set the value to WSIdentifySuportEnabledState.");
  EXPECT_EQ(daemon->Requests().size(), 2u);
  EXPECT_EQ(daemon->QueuedReplies(), 0u);
}

}  // namespace
