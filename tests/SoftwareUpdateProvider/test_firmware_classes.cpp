// The firmware identity, the job class and the installation service's
// capabilities through cmpihost, and the library's exports.
#include <cstdio>
#include <regex>

#include "FirmwareTestSupport.h"

using namespace firmwaretest;

namespace {

const char* const kIdentity = "Tavix_Vireon_SoftwareIdentity";
const char* const kJob = "Tavix_Vireon_SoftwareConcreteJob";
const char* const kCapabilities = "Tavix_Vireon_SoftwareInstallationServiceCapabilities";

ObjectPath IdPath(const char* cls, const std::string& id) { return ObjectPath(kNs, cls).Key("InstanceID", id); }

std::vector<std::string> Described(const std::vector<screenadmintest::Request>& sent) {
  std::vector<std::string> out;
  for (auto& r : sent)
    out.push_back((r.Cmd() == 8 ? "get " : "command " + std::to_string(r.Cmd()) + " group ") +
                  std::to_string(r.Group()));
  return out;
}

class ClassesTest : public FirmwareTest {};

TEST_F(ClassesTest, IdentityIsRefreshedFirst) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, kIdentity));
  EXPECT_EQ(names.status.rc, CMPI_RC_OK);
  ASSERT_EQ(names.paths.size(), 1u);
  EXPECT_EQ(identitytest::Key(names.paths[0], "InstanceID"), "\"Tavix:Vireon_SoftwareIdentity\"");

  Reply all = host.EnumInstances(ObjectPath(kNs, kIdentity));
  EXPECT_EQ(all.status.rc, CMPI_RC_OK);
  ASSERT_EQ(all.instances.size(), 1u);
  const auto& i = all.instances[0];
  std::vector<std::string> props;
  for (auto& p : i.props) props.push_back(p.first + "=" + p.second.ToText());
  EXPECT_EQ(props, (std::vector<std::string>{
                       "InstanceID=\"Tavix:Vireon_SoftwareIdentity\"", "Caption=\"Tavix_Vireon_SoftwareIdentity\"",
                       "Name=\"Room_1.A-SoftwareIdentity\"", "Description=\"Firmware Update\"",
                       "ElementName=\"Tavix_Vireon_SoftwareIdentity\"", "Manufacturer=\"Corvale Trevisk Company\"",
                       "SerialNumber=\"VR27A00042\"", "Status=\"INSTALLED\"", "VersionString=\"2.3.1b\""}));

  Reply got = host.GetInstance(names.paths[0]);
  EXPECT_EQ(got.status.rc, CMPI_RC_OK);
  EXPECT_EQ(got.instances.size(), 1u);
  // Every operation asked the daemon to read group 9 again first.
  EXPECT_EQ(Described(Sent()), (std::vector<std::string>{"get 9", "get 9", "get 9"}));
}

TEST_F(ClassesTest, IdentityFailures) {
  struct Case {
    const char* what;
    int engine;
    int daemonStatus;
    const char* msg;
  };
  const Case cases[] = {
      {"busy", 1, 0, "Device is Busy. Please try after some time.."},
      {"refresh refused", 0, 3, "Failed to read the value from mivar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEngineState(c.engine);
    status = c.daemonStatus;
    for (int op = 0; op < 3; ++op) {
      Reply r = op == 0   ? host.EnumInstanceNames(ObjectPath(kNs, kIdentity))
                : op == 1 ? host.EnumInstances(ObjectPath(kNs, kIdentity))
                          : host.GetInstance(IdPath(kIdentity, "Tavix:Vireon_SoftwareIdentity"));
      EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(Msg(r), c.msg);
      EXPECT_TRUE(r.paths.empty());
      EXPECT_TRUE(r.instances.empty());
    }
  }
  SetEngineState(0);
  status = 0;
  const size_t before = Sent().size();
  // A key in other letter case names nothing: no refresh is asked for.
  Reply r = host.GetInstance(IdPath(kIdentity, "tavix:Vireon_SoftwareIdentity"));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), "This class name does not exist (wrong InstanceID).");
  r = host.GetInstance(ObjectPath(kNs, kIdentity).Key("Name", "x"));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), "Could not get InstanceID of instance.");
  EXPECT_EQ(Sent().size(), before);
  // The monitor record cannot be read: the instance comes back without properties.
  identitytest::Remove(identitytest::WebDb());
  r = host.EnumInstances(ObjectPath(kNs, kIdentity));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Failed to get monitor information from database.");
}

TEST_F(ClassesTest, JobHasNoInstances) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, kJob));
  Reply all = host.EnumInstances(ObjectPath(kNs, kJob));
  Reply got = host.GetInstance(IdPath(kJob, "Tavix:Vireon_SoftwareConcreteJob:1"));
  for (const Reply* r : {&names, &all, &got}) {
    // The provider answers OK and done with nothing; a GetInstance answered
    // so reaches the client as not found, as from an object manager.
    EXPECT_EQ(r->status.rc, r == &got ? CMPI_RC_ERR_NOT_FOUND : CMPI_RC_OK);
    EXPECT_EQ(r->done, 1);
    EXPECT_TRUE(r->paths.empty());
    EXPECT_TRUE(r->instances.empty());
  }
  EXPECT_TRUE(host.Violations().empty());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ClassesTest, CapabilitiesAreConstant) {
  for (int rights : {2, 3}) {
    SCOPED_TRACE(rights);
    SetRights(rights);
    Reply all = host.EnumInstances(ObjectPath(kNs, kCapabilities));
    EXPECT_EQ(all.status.rc, CMPI_RC_OK);
    ASSERT_EQ(all.instances.size(), 1u);
    std::vector<std::string> props;
    for (auto& p : all.instances[0].props) props.push_back(p.first + "=" + p.second.ToText());
    EXPECT_EQ(props,
              (std::vector<std::string>{
                  "InstanceID=\"Tavix:Vireon_SoftwareInstallationServiceCapabilities\"", "SupportedInstallOptions={4}",
                  "SupportedSynchronousActions={5}", "SupportedURISchemes={4,5,6}",
                  "Description=\"A class derived from CIM SoftwareInstallationServiceCapabilities that "
                  "represents the single node container of the Software Update.\""}));
    EXPECT_EQ(all.instances[0].Find("SupportedURISchemes")->type, CMPI_uint16A);
  }
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, kCapabilities));
  ASSERT_EQ(names.paths.size(), 1u);
  Reply got = host.GetInstance(names.paths[0]);
  EXPECT_EQ(got.status.rc, CMPI_RC_OK);
  EXPECT_EQ(got.instances.size(), 1u);
  got = host.GetInstance(IdPath(kCapabilities, "Tavix:Vireon_SoftwareInstallationServicecapabilities"));
  EXPECT_EQ(got.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(got), "This class name does not exist (wrong InstanceID).");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ClassesTest, NoMethodsAndNoChanges) {
  const ObjectPath paths[] = {IdPath(kIdentity, "Tavix:Vireon_SoftwareIdentity"),
                              IdPath(kCapabilities, "Tavix:Vireon_SoftwareInstallationServiceCapabilities")};
  for (const ObjectPath& p : paths) {
    SCOPED_TRACE(p.cls);
    for (const char* m : {"RequestStateChange", "InstallFromURI"}) {
      Reply r = host.InvokeMethod(p, m, {});
      EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
      EXPECT_EQ(Msg(r), m);
      EXPECT_TRUE(r.data.empty());
    }
  }
  cmpihost::Instance inst;
  for (const char* cls : {kService, kIdentity, kJob, kCapabilities}) {
    SCOPED_TRACE(cls);
    ObjectPath p = std::string(cls) == kService ? ServicePath() : IdPath(cls, "x");
    inst.path = p;
    for (const Reply& r : {host.CreateInstance(p, inst), host.ModifyInstance(p, inst), host.DeleteInstance(p)}) {
      EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
      EXPECT_EQ(Msg(r), "NOT_SUPPORTED");
    }
  }
  EXPECT_TRUE(Sent().empty());
}

// Defined dynamic symbols of a library, as nm -D lists them.
std::set<std::string> Exports(const std::string& lib) {
  std::set<std::string> out;
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
    size_t sp = l.rfind(' ');
    if (sp != std::string::npos) out.insert(l.substr(sp + 1));
  }
  pclose(p);
  return out;
}

TEST(FirmwareInstallLibrary, ExportsOnlyFactories) {
  const std::regex factory("Tavix_Vireon_[A-Za-z]+_Create_(Instance|Method)MI");
  const std::regex setInstance("Tavix_Vireon_(SoftwareInstallationService|SoftwareConcreteJob)SetInstance");
  auto syms = Exports(FIRMWARE_LIB);
  EXPECT_EQ(syms.size(), 9u);
  for (const auto& s : syms) EXPECT_TRUE(std::regex_match(s, factory) || std::regex_match(s, setInstance)) << s;
  EXPECT_EQ(syms.count("Tavix_Vireon_SoftwareConcreteJob_Create_MethodMI"), 0u);
}

}  // namespace
