// Tavix_Vireon_Role and Tavix_Vireon_Privilege through cmpihost: two
// constant instances each, their key checks, and no methods.
#include "IdentityTestSupport.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using namespace identitytest;

namespace {

// cls changes only the CreationClassName key. The path itself stays in Tavix_Vireon_Role, so the
// request still reaches that class and the key check is what is tested.
ObjectPath Role(const std::string& name, const std::string& cls = "Tavix_Vireon_Role") {
  return ObjectPath(kNs, "Tavix_Vireon_Role").Key("Name", name).Key("CreationClassName", cls);
}
ObjectPath Privilege(const std::string& id) { return ObjectPath(kNs, "Tavix_Vireon_Privilege").Key("InstanceID", id); }

class RoleTest : public ProviderTest {};

// Pins the order as well as the content: the arrays below are indexed by position, so entry 0 must
// be the administrator in both the names and the instances.
TEST_F(RoleTest, TwoRolesAdministratorFirst) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Role"));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  ASSERT_EQ(names.paths.size(), 2u);
  EXPECT_EQ(names.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_Role.Name=\"Administrator Role\",CreationClassName=\"Tavix_Vireon_Role\"");
  EXPECT_EQ(names.paths[1].ToText(),
            "root/cimv2:Tavix_Vireon_Role.Name=\"User Role\",CreationClassName=\"Tavix_Vireon_Role\"");
  Reply insts = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Role"));
  ASSERT_EQ(insts.status.rc, CMPI_RC_OK) << Msg(insts);
  ASSERT_EQ(insts.instances.size(), 2u);
  const char* common[] = {"\"Tavix:Vireon_Role:Administrator\"", "\"Tavix:Vireon_Role:User\""};
  const char* ids[] = {"\"Tavix:Vireon_Role:1\"", "\"Tavix:Vireon_Role:2\""};
  for (int i = 0; i < 2; ++i) {
    const auto& ci = insts.instances[i];
    EXPECT_EQ(Prop(ci, "CommonName"), common[i]);
    // Ties the two enumerations together: the instance at a position must be the one that the path
    // at that position names.
    EXPECT_EQ(Prop(ci, "Name"), Key(names.paths[i], "Name"));
    EXPECT_EQ(Prop(ci, "RoleCharacteristics"), "{2}");
    EXPECT_EQ(Prop(ci, "InstanceID"), ids[i]);
    for (const char* p : {"ElementName", "CreationClassName", "Caption"})
      EXPECT_EQ(Prop(ci, p), "\"Tavix_Vireon_Role\"") << p;
  }
}

// Unlike the keys of the authorization service, these are compared with case, so "administrator
// role" is refused. A missing key is also NOT_FOUND, with a text of its own.
TEST_F(RoleTest, RoleGetInstanceComparesExactly) {
  struct {
    ObjectPath path;
    int rc;
    // Has two uses: for an accepted path it is the expected InstanceID, quotes included, and for a
    // refused one the expected message.
    const char* msg;
  } cases[] = {
      {Role("Administrator Role"), CMPI_RC_OK, "\"Tavix:Vireon_Role:1\""},
      {Role("User Role"), CMPI_RC_OK, "\"Tavix:Vireon_Role:2\""},
      {Role("administrator role"), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name)."},
      {Role("Guest Role"), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name)."},
      {Role("User Role", "tavix_vireon_role"), CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong CreationClassName)."},
      {ObjectPath(kNs, "Tavix_Vireon_Role").Key("Name", "User Role"), CMPI_RC_ERR_NOT_FOUND,
       "Could not get CS CreationClassName of instance."},
      {ObjectPath(kNs, "Tavix_Vireon_Role").Key("CreationClassName", "Tavix_Vireon_Role"), CMPI_RC_ERR_NOT_FOUND,
       "Could not get Name of instance."},
  };
  for (const auto& c : cases) {
    Reply r = host.GetInstance(c.path);
    EXPECT_EQ(r.status.rc, c.rc) << c.path.ToText() << ": " << Msg(r);
    // Done is signalled for refusals too. The role associations differ, as they end a failed
    // GetInstance without it.
    EXPECT_EQ(r.done, 1);
    if (c.rc == CMPI_RC_OK) {
      ASSERT_EQ(r.instances.size(), 1u);
      EXPECT_EQ(Prop(r.instances[0], "InstanceID"), c.msg);
    } else {
      EXPECT_EQ(Msg(r), c.msg);
    }
  }
}

// Both privileges list the same methods, so the list does not tell them apart; PrivilegeGranted
// does, being true for the administrator and false for the user.
TEST_F(RoleTest, TwoPrivilegesOverTheSameTwelveMethods) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Privilege"));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  ASSERT_EQ(names.paths.size(), 2u);
  EXPECT_EQ(names.paths[0].ToText(), "root/cimv2:Tavix_Vireon_Privilege.InstanceID=\"Tavix:Vireon_Privilege:1\"");
  EXPECT_EQ(names.paths[1].ToText(), "root/cimv2:Tavix_Vireon_Privilege.InstanceID=\"Tavix:Vireon_Privilege:2\"");
  Reply insts = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Privilege"));
  ASSERT_EQ(insts.status.rc, CMPI_RC_OK) << Msg(insts);
  ASSERT_EQ(insts.instances.size(), 2u);
  const char* elements[] = {"\"Administrator Privilege\"", "\"User Privilege\""};
  const char* granted[] = {"true", "false"};
  for (int i = 0; i < 2; ++i) {
    const auto& ci = insts.instances[i];
    // The three values are needed as objects and not as text, because the arrays are examined
    // entry by entry. Find may yield null, hence the assertion before they are used.
    const auto* q = ci.Find("ActivityQualifiers");
    const auto* a = ci.Find("Activities");
    const auto* f = ci.Find("QualifierFormats");
    ASSERT_TRUE(q && a && f);
    EXPECT_EQ(a->ToText(), "{7}");
    // The two arrays run in parallel, one format for each qualifier. The sizes are asserted first
    // because the loop below reads twelve entries by index.
    ASSERT_EQ(q->array.size(), 12u);
    ASSERT_EQ(f->array.size(), 12u);
    for (auto& e : f->array) EXPECT_EQ(e.u, 4u);
    // The order is part of the expectation, as entries are compared by position. A method added to
    // the provider's list has to be added here at the same place, along with both sizes and the
    // loop bound.
    const char* const methods[12] = {
        "Tavix_Vireon_SoftwareInstallationService.RequestStateChange",
        "Tavix_Vireon_DisplayManagement.SetCalibrationEnabled",
        "Tavix_Vireon_RemoteManagementService.RequestStateChange",
        "Tavix_Vireon_IPConfigurationService.ApplySettingToIPNetworkConnection",
        "Tavix_Vireon_WSManagementService.RequestStateChange",
        "Tavix_Vireon_WSManagementService.SetWSIdentifyEnabledState",
        "Tavix_Vireon_Monitor.SetRecalibrationAlarmDuration",
        "Tavix_Vireon_Monitor.SetDeploymentLocation",
        "Tavix_Vireon_Monitor.SetName",
        "Tavix_Vireon_ImageAdjustment.SetCadenceDetectionEnabled",
        "Tavix_Vireon_ImageAdjustment.SetDeinterlacerEnabled",
        "Tavix_Vireon_AccountManagementService.CreateAccount",
    };
    // The failure message counts from 1, so "entry 1" is methods[0].
    for (int m = 0; m < 12; ++m) EXPECT_EQ(q->array[m].str, methods[m]) << "entry " << m + 1;
    EXPECT_EQ(Prop(ci, "ElementName"), elements[i]);
    EXPECT_EQ(Prop(ci, "PrivilegeGranted"), granted[i]);
    EXPECT_EQ(Prop(ci, "InstanceID"), Key(names.paths[i], "InstanceID"));
    EXPECT_EQ(Prop(ci, "CreationClassName"), "\"Tavix_Vireon_Privilege\"");
    EXPECT_EQ(Prop(ci, "Caption"), "\"Tavix_Vireon_Privilege\"");
  }
  // Only ElementName, PrivilegeGranted and InstanceID differ.
  for (auto& p : insts.instances[0].props) {
    // The remaining properties must have the same text in both instances, including ones that are
    // not named in this test.
    if (p.first == "ElementName" || p.first == "PrivilegeGranted" || p.first == "InstanceID") continue;
    EXPECT_EQ(p.second.ToText(), Prop(insts.instances[1], p.first)) << p.first;
  }
}

TEST_F(RoleTest, PrivilegeGetInstance) {
  Reply r = host.GetInstance(Privilege("Tavix:Vireon_Privilege:2"));
  ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(Prop(r.instances[0], "ElementName"), "\"User Privilege\"");
  // The class name of the path is not compared.
  ObjectPath other = Privilege("Tavix:Vireon_Privilege:1");
  // The path keeps its valid InstanceID and gains a key the class does not have; the lookup reads
  // InstanceID and tolerates the rest.
  other.Key("Extra", "x");
  EXPECT_EQ(host.GetInstance(other).status.rc, CMPI_RC_OK);
  // A path without InstanceID gives FAILED, whereas one with an unknown value gives NOT_FOUND.
  r = host.GetInstance(ObjectPath(kNs, "Tavix_Vireon_Privilege").Key("Name", "x"));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Could not get InstanceID of instance.");
  // An unknown number, a change of case and a trailing blank are all refused, so the comparison
  // covers the whole string exactly.
  for (const char* id : {"Tavix:Vireon_Privilege:3", "tavix:vireon_privilege:1", "Tavix:Vireon_Privilege:1 "}) {
    r = host.GetInstance(Privilege(id));
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND) << id;
    EXPECT_EQ(Msg(r), "This class name does not exist (wrong InstanceID).") << id;
    EXPECT_EQ(r.done, 1);
  }
}

TEST_F(RoleTest, NoMethodsAndNoStores) {
  // Nothing is read from a store: both classes answer without databases.
  Remove(SettingsDb());
  // All three stores are gone before the first request, so a class that begins to read one of them
  // will fail below.
  Remove(WebDb());
  Remove(ProfileDb());
  for (const char* cls :
       {"Tavix_Vireon_Role", "Tavix_Vireon_Privilege", "Tavix_Vireon_RoleBasedManagementCapabilities"}) {
    // ShowRoles is a real method, but of the service class; here it is refused like the invented
    // name "x".
    for (const char* m : {"ShowRoles", "CreateRole", "x"}) {
      Reply r = host.InvokeMethod(ObjectPath(kNs, cls), m, {});
      EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED) << cls;
      EXPECT_EQ(Msg(r), m);
      // No return value accompanies the refusal. The authorization service, in contrast, returns 1
      // for its unsupported methods.
      EXPECT_TRUE(r.data.empty());
    }
  }
  // After the refused calls, enumeration and GetInstance must still give complete answers from
  // constants alone.
  EXPECT_EQ(host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Role")).instances.size(), 2u);
  EXPECT_EQ(host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Privilege")).instances.size(), 2u);
  EXPECT_EQ(host.GetInstance(Role("User Role")).status.rc, CMPI_RC_OK);
  EXPECT_EQ(host.GetInstance(Privilege("Tavix:Vireon_Privilege:1")).status.rc, CMPI_RC_OK);
  for (const char* cls : {"Tavix_Vireon_Role", "Tavix_Vireon_Privilege"}) {
    // The path has no keys, and the answer is still NOT_SUPPORTED: deletion is refused for the
    // class as such, before a key could matter.
    Reply r = host.DeleteInstance(ObjectPath(kNs, cls));
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Msg(r), "NOT_SUPPORTED");
  }
}

}  // namespace
