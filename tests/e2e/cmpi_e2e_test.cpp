// The CIM road end to end: cmpihost -> libcmpiScreenAdmin -> libMivarCommon ->
// the real queues -> the real MIVArApp -> tesmar-sim -> the settings database,
// and back through a following GetInstance.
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
  Host host_;
};

TEST_F(CimRoad, MonitorIsEnumeratedAndDrivenAgainstTheRunningDaemon) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();

  Reply e = host_.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Monitor"));
  ASSERT_EQ(e.status.rc, 0) << e.status.msg;
  ASSERT_EQ(e.instances.size(), 1u);
  const Value* before = Property(e, "AutoSwitchSource");
  ASSERT_NE(before, nullptr);
  bool wasOn = before->u != 0;

  ObjectPath monitor = e.instances[0].path;
  Reply m = host_.InvokeMethod(monitor, "SetAutoSwitchSource",
                               {{"AutoSwitchSource", Value::String(wasOn ? "0" : "1")}});
  ASSERT_EQ(m.status.rc, 0) << m.status.msg;
  ASSERT_FALSE(m.data.empty());
  EXPECT_EQ(m.data[0].u, 0u) << "method return value";

  EXPECT_EQ(SimRegister(1, 26), wasOn ? "0" : "1") << "the simulated monitor took the setting";
  EXPECT_EQ(Settings("SELECT RegisterValue FROM monitorsettings WHERE RegisterId = 26"), wasOn ? "0\n" : "1\n");
  Reply g = host_.GetInstance(monitor);
  ASSERT_EQ(g.status.rc, 0) << g.status.msg;
  const Value* after = Property(g, "AutoSwitchSource");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->u != 0, !wasOn);
  EXPECT_TRUE(host_.Violations().empty());
}

}  // namespace
}  // namespace e2e
