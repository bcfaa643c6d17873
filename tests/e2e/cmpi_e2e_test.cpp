// The CIM road end to end: cmpihost -> libcmpiScreenAdmin -> libMivarCommon ->
// the real queues -> the real MIVArApp -> tesmar-sim -> the settings database,
// and back through a following GetInstance; and a reply of the daemon that
// comes after the provider's wait, which must not answer the next request.
#include <gtest/gtest.h>

#include <string>

#include "E2eHarness.h"
#include "cmpihost/host.h"

namespace e2e {
namespace {

using cmpihost::Host;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;

const char* const kNs = "root/cimv2";

class CimRoad : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(host_.LoadSchemaFile(CMPIHOST_SCHEMA, &err)) << err;
    host_.AddLibraryDir(SCREENADMIN_LIB_DIR);
    host_.SetPrincipal("Admin");
  }
  const Value* Property(const Reply& r, const std::string& name) {
    return r.instances.empty() ? nullptr : r.instances[0].Find(name);
  }
  // Starts the simulated monitor and the daemon and enumerates the monitor:
  // its path, and whether the automatic input switch is on.
  void BootAndFindMonitor(ObjectPath* monitor, bool* autoSwitchOn) {
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
    Reply e = host_.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Monitor"));
    ASSERT_EQ(e.status.rc, 0) << e.status.msg;
    ASSERT_EQ(e.instances.size(), 1u);
    const Value* on = Property(e, "AutoSwitchSource");
    ASSERT_NE(on, nullptr);
    *autoSwitchOn = on->u != 0;
    *monitor = e.instances[0].path;
  }
  Host host_;
};

TEST_F(CimRoad, MonitorIsEnumeratedAndDrivenAgainstTheRunningDaemon) {
  ObjectPath monitor;
  bool wasOn = false;
  ASSERT_NO_FATAL_FAILURE(BootAndFindMonitor(&monitor, &wasOn));
  const size_t before = Releases();
  Reply m =
      host_.InvokeMethod(monitor, "SetAutoSwitchSource", {{"AutoSwitchSource", Value::String(wasOn ? "0" : "1")}});
  ASSERT_EQ(m.status.rc, 0) << m.status.msg;
  ASSERT_FALSE(m.data.empty());
  EXPECT_EQ(m.data[0].u, 0u) << "method return value";
  // The set writes the engine's state back after its reply.
  WaitReleased(before);

  EXPECT_EQ(SimRegister(1, 26), wasOn ? "0" : "1") << "the simulated monitor took the setting";
  EXPECT_EQ(Settings("SELECT RegisterValue FROM monitorsettings WHERE RegisterId = 26"), wasOn ? "0\n" : "1\n");
  Reply g = host_.GetInstance(monitor);
  ASSERT_EQ(g.status.rc, 0) << g.status.msg;
  const Value* after = Property(g, "AutoSwitchSource");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->u != 0, !wasOn);
  EXPECT_TRUE(host_.Violations().empty());
}

TEST_F(CimRoad, AReplyAfterTheProvidersWaitDoesNotAnswerTheNextRequest) {
  ObjectPath monitor;
  bool wasOn = false;
  ASSERT_NO_FATAL_FAILURE(BootAndFindMonitor(&monitor, &wasOn));

  // The scaler leaves the next nine set requests unanswered, each for the
  // daemon's whole answer wait (5 s), and eight web requests are queued
  // ahead of the provider's: the daemon answers it about 54 s after it was
  // sent, long after the provider's 30 s wait, with the scaler's silence.
  constexpr int kAhead = 8;
  ASSERT_TRUE(Control("silence " + std::to_string(kAhead + 1)));
  for (int i = 0; i < kAhead; ++i) Post(SetRequest(1, {{26, static_cast<int16_t>(wasOn ? 1 : 0)}}, 1));
  const char* target = wasOn ? "0" : "1";
  Reply first = host_.InvokeMethod(monitor, "SetAutoSwitchSource", {{"AutoSwitchSource", Value::String(target)}});
  EXPECT_EQ(first.status.rc, CMPI_RC_ERR_FAILED) << first.status.msg;
  ASSERT_FALSE(first.data.empty());
  EXPECT_EQ(first.data[0].u, 2u);

  // The next request is answered by its own reply: the late one is taken
  // off the queue first (the request waits for it, and is refused while it
  // has not come).
  Reply second;
  for (int attempt = 0; attempt < 4; ++attempt) {
    second = host_.InvokeMethod(monitor, "SetAutoSwitchSource", {{"AutoSwitchSource", Value::String(target)}});
    if (second.status.rc == CMPI_RC_OK) break;
    ASSERT_EQ(second.status.msg, "Unable to send value to MIVAr.") << "attempt " << attempt;
  }
  ASSERT_EQ(second.status.rc, CMPI_RC_OK) << second.status.msg;
  ASSERT_FALSE(second.data.empty());
  EXPECT_EQ(second.data[0].u, 0u) << "method return value";
  EXPECT_EQ(SimRegister(1, 26), target) << "the simulated monitor took the setting";
  EXPECT_TRUE(host_.Violations().empty());
}

}  // namespace
}  // namespace e2e
