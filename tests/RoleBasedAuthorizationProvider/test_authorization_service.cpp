// Tavix_Vireon_RoleBasedAuthorizationService.ShowRoles and the service and
// capabilities singletons through cmpihost.
#include "IdentityTestSupport.h"

using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace identitytest;

namespace {

const char* kService = "Tavix_Vireon_RoleBasedAuthorizationService";
const char* kCaps = "Tavix_Vireon_RoleBasedManagementCapabilities";

// The system name goes into two keys, SystemName and the front of Name. Service("Room_2") is
// therefore wrong in both places, while a path with one wrong key has to be built by overwriting
// that key afterwards.
ObjectPath Service(const std::string& sysName = kSystemName) {
  return ObjectPath(kNs, kService)
      .Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", sysName)
      .Key("CreationClassName", kService)
      .Key("Name", sysName + "-RoleBasedAuthorizationService");
}

// A different cls changes the class of the path and leaves the InstanceID as it was, so a refusal
// can be pinned on the class alone.
ObjectPath Subject(const std::string& id, const std::string& cls = "Tavix_Vireon_Identity") {
  return ObjectPath(kNs, cls).Key("InstanceID", id);
}

// Target defaults to the managed system, which lets a case vary the Subject while the other
// argument stays valid.
NamedValues Args(const ObjectPath& subject, const ObjectPath& target = System()) {
  return {{"Target", Value::Ref(target)}, {"Subject", Value::Ref(subject)}};
}

std::string ReturnValue(const Reply& r) { return r.data.size() == 1 ? r.data[0].ToText() : "<none>"; }

// An InstanceID is one of these prefixes followed directly by the account or group name. kAccount
// on its own therefore stands for an account with an empty name.
const char* kAccount = "Tavix:Vireon_Identity-Account-";
const char* kGroup = "Tavix:Vireon_Identity-Group-";

class AuthorizationTest : public ProviderTest {};

TEST_F(AuthorizationTest, ShowRolesAnswers) {
  // "admin" is stored with privilege 2 and "chief-grader" with privilege 1, yet both must come out
  // as User Role. Admin, operator and O'Brien are not inserted here, so the fixture's table has to
  // hold them already.
  Exec(WebDb(),
       "INSERT INTO tbl_users (privilegeid, username, password) VALUES (2, 'admin', 'Basalt7'), "
       "(1, 'chief-grader', 'Basalt7')");
  // Names are matched with case: "Admin" maps to the Administrator Role and "admin" to the User
  // Role. O'Brien carries an apostrophe, which the account lookup has to cope with.
  struct {
    std::string subject;
    const char* roles;
    const char* privileges;
  } cases[] = {
      {std::string(kAccount) + "Admin", "{\"Administrator Role\"}", "{\"Administrator Privilege\"}"},
      {std::string(kAccount) + "operator", "{\"User Role\"}", "{\"User Privilege\"}"},
      {std::string(kAccount) + "O'Brien", "{\"User Role\"}", "{\"User Privilege\"}"},
      {std::string(kAccount) + "admin", "{\"User Role\"}", "{\"User Privilege\"}"},
      // Membership follows the name alone, whatever the privilege in the table.
      {std::string(kAccount) + "chief-grader", "{\"User Role\"}", "{\"User Privilege\"}"},
      {std::string(kGroup) + "Administrators", "{\"Administrator Role\"}", "{\"Administrator Privilege\"}"},
      {std::string(kGroup) + "Users", "{\"User Role\"}", "{\"User Privilege\"}"},
  };
  for (const auto& c : cases) {
    Reply r = host.InvokeMethod(Service(), "ShowRoles", Args(Subject(c.subject)));
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << c.subject << ": " << Msg(r);
    EXPECT_EQ(ReturnValue(r), "0") << c.subject;
    // The lines below index both out parameters, so a wrong count must end the test here.
    ASSERT_EQ(r.out.size(), 2u) << c.subject;
    // The order is pinned as well: Privileges is returned before Roles.
    EXPECT_EQ(r.out[0].first, "Privileges");
    EXPECT_EQ(r.out[1].first, "Roles");
    EXPECT_EQ(Out(r, "Roles"), c.roles) << c.subject;
    EXPECT_EQ(Out(r, "Privileges"), c.privileges) << c.subject;
    EXPECT_EQ(r.done, 1);
  }
}

// Each case breaks one argument and leaves the other valid, so the message shows which check
// refused. A missing argument, a wrong type or a wrong class gives INVALID_PARAMETER. A key that
// does not match gives NOT_FOUND, and so does a Target without its Name, but a Subject without
// InstanceID gives FAILED.
TEST_F(AuthorizationTest, ShowRolesRefusals) {
  ObjectPath lowerCim = System("cim_computersystem");
  NamedValues noTarget = {{"Subject", Value::Ref(Subject(std::string(kAccount) + "Admin"))}};
  NamedValues noSubject = {{"Target", Value::Ref(System())}};
  // The Target is present and even spells a valid class name, but it is a string, so the type
  // check has to refuse it.
  NamedValues stringTarget = {{"Target", Value::String("Linux_ComputerSystem")},
                              {"Subject", Value::Ref(Subject(std::string(kAccount) + "Admin"))}};
  // Setting the type alone yields a reference that holds no path. It separates a Subject that is
  // passed but null ("Invalid parameter.") from one that is absent ("Required argument Subject
  // missing.").
  Value nullRef;
  nullRef.type = CMPI_ref;
  NamedValues nullSubject = {{"Target", Value::Ref(System())}, {"Subject", nullRef}};
  // The class is right and a key is present, but it is Name and not InstanceID, so the request
  // passes the class check and fails when the key is read.
  ObjectPath noKey(kNs, "Tavix_Vireon_Identity");
  noKey.Key("Name", "Admin");
  // An unknown account, an unknown group and an InstanceID with neither prefix share this text;
  // the caller cannot tell them apart.
  const std::string wrongSubject = "This instance does not exist (wrong subject key)";
  struct {
    const char* name;
    NamedValues args;
    int rc;
    std::string msg;
  } cases[] = {
      {"no Target", noTarget, CMPI_RC_ERR_INVALID_PARAMETER, "Required argument Target missing."},
      {"Target not a reference", stringTarget, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter."},
      {"Target class in lower case", Args(Subject(std::string(kAccount) + "Admin"), lowerCim),
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid Target classname"},
      {"Target of another name", Args(Subject(std::string(kAccount) + "Admin"), System("Linux_ComputerSystem", "x")),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Target Name)."},
      {"Target without Name",
       Args(Subject(std::string(kAccount) + "Admin"),
            ObjectPath(kNs, "Linux_ComputerSystem").Key("CreationClassName", "Linux_ComputerSystem")),
       CMPI_RC_ERR_NOT_FOUND, "Could not get Name of instance."},
      {"Target of another class key",
       Args(Subject(std::string(kAccount) + "Admin"),
            ObjectPath(kNs, "CIM_ComputerSystem").Key("CreationClassName", "CIM_System").Key("Name", kSystemName)),
       CMPI_RC_ERR_NOT_FOUND, "This class name does not exist (wrong Target CreationClassName)."},
      {"no Subject", noSubject, CMPI_RC_ERR_INVALID_PARAMETER, "Required argument Subject missing."},
      {"null Subject", nullSubject, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter."},
      {"Subject an account", Args(Subject(std::string(kAccount) + "Admin", "Tavix_Vireon_Account")),
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid Subject classname"},
      {"Subject without InstanceID", Args(noKey), CMPI_RC_ERR_FAILED, "Could not get Key of Subject."},
      {"unknown account", Args(Subject(std::string(kAccount) + "Admin-x")), CMPI_RC_ERR_NOT_FOUND, wrongSubject},
      {"empty account name", Args(Subject(kAccount)), CMPI_RC_ERR_NOT_FOUND, wrongSubject},
      {"group in lower case", Args(Subject(std::string(kGroup) + "administrators")), CMPI_RC_ERR_NOT_FOUND,
       wrongSubject},
      {"unknown group", Args(Subject(std::string(kGroup) + "Operators")), CMPI_RC_ERR_NOT_FOUND, wrongSubject},
      {"neither prefix", Args(Subject("Tavix:Vireon_Identity-Admin")), CMPI_RC_ERR_NOT_FOUND, wrongSubject},
      {"name of 50 characters", Args(Subject(std::string(kAccount) + std::string(50, 'a'))), CMPI_RC_ERR_NOT_FOUND,
       wrongSubject},
  };
  // A refusal is reported twice, as an error status and as return value 2, and must leave no out
  // parameters behind. Done is still signalled once.
  for (const auto& c : cases) {
    Reply r = host.InvokeMethod(Service(), "ShowRoles", c.args);
    EXPECT_EQ(r.status.rc, c.rc) << c.name << ": " << Msg(r);
    EXPECT_EQ(Msg(r), c.msg) << c.name;
    EXPECT_EQ(ReturnValue(r), "2") << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
    EXPECT_EQ(r.done, 1);
  }
  // An account of 50 characters cannot exist through the account rules,
  // but the name rule refuses it even when the table holds it.
  Exec(WebDb(), "INSERT INTO tbl_users (privilegeid, username, password) VALUES (2, '" + std::string(50, 'a') +
                    "', 'Basalt7'), (2, '" + std::string(49, 'a') + "', 'Basalt7')");
  // In the table above this name was also simply unknown. Now a row for it exists, so the refusal
  // can come only from the length rule.
  Reply r = host.InvokeMethod(Service(), "ShowRoles", Args(Subject(std::string(kAccount) + std::string(50, 'a'))));
  EXPECT_EQ(Msg(r), wrongSubject);
  // With 49 characters accepted and 50 refused, the longest name the method takes is 49
  // characters.
  r = host.InvokeMethod(Service(), "ShowRoles", Args(Subject(std::string(kAccount) + std::string(49, 'a'))));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
}

// Guards against comparing the Target with the host name: a path taken straight from the object
// manager's own enumeration is refused here.
TEST_F(AuthorizationTest, TargetIsComparedWithTheSystemName) {
  // cmpihost keys Linux_ComputerSystem by the host name, as a real object
  // manager does; ShowRoles compares the Target with the system name.
  Reply cs = host.EnumInstanceNames(ObjectPath(kNs, "Linux_ComputerSystem"));
  ASSERT_EQ(cs.paths.size(), 1u);
  // If the two names were equal, the refusal below would prove nothing.
  ASSERT_NE(host.SystemHostName(), kSystemName);
  ObjectPath admin = Subject(std::string(kAccount) + "Admin");
  Reply r = host.InvokeMethod(Service(), "ShowRoles", Args(admin, cs.paths[0]));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), "This instance does not exist (wrong Target Name).");
  // "room_1.A" is accepted for "Room_1.A", so the Target's name is compared without regard to
  // case. Its class name is not: cim_computersystem is refused in ShowRolesRefusals.
  r = host.InvokeMethod(Service(), "ShowRoles", Args(admin, System("CIM_ComputerSystem", "room_1.A")));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
}

TEST_F(AuthorizationTest, DispatchAndServiceKeys) {
  ObjectPath admin = Subject(std::string(kAccount) + "Admin");
  // Any caller may ask, without a principal too.
  host.SetPrincipal("");
  // The method name is matched without regard to case.
  Reply r = host.InvokeMethod(Service(), "showroles", Args(admin));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  host.SetPrincipal("operator");
  EXPECT_EQ(host.InvokeMethod(Service(), "ShowRoles", Args(admin)).status.rc, CMPI_RC_OK);
  // These methods are recognised but refused, in whatever case they are written. The message
  // repeats the caller's spelling, so "ASSIGNROLES" comes back as "ASSIGNROLES", and the return
  // value is 1 where a refused ShowRoles gives 2.
  for (const char* m : {"createrole", "DeleteRole", "ModifyRole", "ASSIGNROLES", "ShowAccess"}) {
    r = host.InvokeMethod(Service(), m, {});
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED) << m;
    EXPECT_EQ(Msg(r), m);
    EXPECT_EQ(ReturnValue(r), "1");
  }
  // A name outside the group above gets NOT_FOUND instead of NOT_SUPPORTED, though the return
  // value is 1 in both cases.
  r = host.InvokeMethod(Service(), "RequestStateChange", {});
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), "RequestStateChange");
  EXPECT_EQ(ReturnValue(r), "1");

  // Name is left out; the three keys present are all correct, so the refusal is about the
  // incomplete key set.
  ObjectPath threeKeys(kNs, kService);
  threeKeys.Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", kSystemName)
      .Key("CreationClassName", kService);
  // Differs from the valid path in the case of Name only and must be accepted.
  ObjectPath otherCase = Service();
  otherCase.Key("Name", "ROOM_1.a-rolebasedauthorizationservice");
  // Keeps the correct Name and changes SystemName alone. Service("Room_2") has both wrong and is
  // answered with "wrong Name", which shows that Name is checked before SystemName.
  ObjectPath wrongSystem = Service();
  wrongSystem.Key("SystemName", "Room_2");
  struct {
    ObjectPath path;
    int rc;
    const char* msg;
  } keys[] = {
      {Service(), CMPI_RC_OK, ""},
      {otherCase, CMPI_RC_OK, ""},
      {threeKeys, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (Invalid keys)"},
      {Service("Room_2"), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name)"},
      {wrongSystem, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong SystemName)"},
  };
  // The same path goes to GetInstance and to ShowRoles, since both must apply the same key check
  // with the same wording. The arguments of ShowRoles are valid, so a refusal here can only
  // concern the service path.
  for (const auto& k : keys) {
    Reply g = host.GetInstance(k.path);
    EXPECT_EQ(g.status.rc, k.rc) << k.path.ToText() << ": " << Msg(g);
    EXPECT_EQ(g.done, 1);
    r = host.InvokeMethod(k.path, "ShowRoles", Args(admin));
    EXPECT_EQ(r.status.rc, k.rc) << k.path.ToText();
    // For accepted paths the message is not compared; the empty text in those rows is just a
    // filler.
    if (k.rc != CMPI_RC_OK) {
      EXPECT_EQ(Msg(g), k.msg);
      EXPECT_EQ(Msg(r), k.msg);
      EXPECT_EQ(ReturnValue(r), "2");
    }
  }
}

TEST_F(AuthorizationTest, ServiceAndCapabilitiesInstances) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, kService));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  ASSERT_EQ(names.paths.size(), 1u);
  // The complete text fixes the order of the keys as well as their values.
  EXPECT_EQ(names.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_RoleBasedAuthorizationService.SystemCreationClassName=\"Linux_ComputerSystem\","
            "SystemName=\"Room_1.A\",CreationClassName=\"Tavix_Vireon_RoleBasedAuthorizationService\",Name=\"Room_1."
            "A-RoleBasedAuthorizationService\"");
  Reply insts = host.EnumInstances(ObjectPath(kNs, kService));
  ASSERT_EQ(insts.instances.size(), 1u);
  // Prop gives the value as text with its quotes. Status is thus the four-letter string NULL and
  // not a missing value, and Description is a string of one space.
  const std::pair<const char*, const char*> service[] = {
      {"Name", "\"Room_1.A-RoleBasedAuthorizationService\""},
      {"Status", "\"NULL\""},
      {"Caption", "\"Tavix_Vireon_RoleBasedAuthorizationService\""},
      {"Description", "\" \""},
      {"ElementName", "\"Tavix_Vireon_RoleBasedAuthorizationService\""},
      {"SystemName", "\"Room_1.A\""},
      {"InstanceID", "\"Tavix:Vireon_RoleBasedAuthorizationService\""},
  };
  for (auto& w : service) EXPECT_EQ(Prop(insts.instances[0], w.first), w.second) << w.first;

  Reply cn = host.EnumInstanceNames(ObjectPath(kNs, kCaps));
  ASSERT_EQ(cn.paths.size(), 1u);
  EXPECT_EQ(cn.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_RoleBasedManagementCapabilities.InstanceID=\"Tavix:Vireon_"
            "RoleBasedManagementCapabilities\"");
  // The lower-case InstanceID is accepted, and the instance returned carries the usual spelling,
  // as the InstanceID row below checks.
  ObjectPath lower(kNs, kCaps);
  lower.Key("InstanceID", "tavix:vireon_rolebasedmanagementcapabilities");
  Reply g = host.GetInstance(lower);
  ASSERT_EQ(g.status.rc, CMPI_RC_OK) << Msg(g);
  const std::pair<const char*, const char*> caps[] = {
      {"CreationClassName", "\"Tavix_Vireon_RoleBasedManagementCapabilities\""},
      {"InstanceID", "\"Tavix:Vireon_RoleBasedManagementCapabilities\""},
      {"ElementName", "\"Tavix_Vireon_RoleBasedManagementCapabilities\""},
      {"Name", "\"Room_1.A-RoleBasedManagementCapabilities\""},
      {"Description", "\"A subclass that extends the capabilities of the CIM_RoleBasedAuthorizationService\""},
      {"SystemName", "\"Room_1.A\""},
      {"SystemCreationClassName", "\"Linux_ComputerSystem\""},
      {"SupportedMethods", "{7}"},
  };
  for (auto& w : caps) EXPECT_EQ(Prop(g.instances[0], w.first), w.second) << w.first;
  // InstanceID stays correct and a second key is added, so the number of keys is what fails.
  // Tavix_Vireon_Privilege, in contrast, accepts an extra key.
  ObjectPath twoKeys = cn.paths[0];
  twoKeys.Key("Name", "x");
  Reply bad = host.GetInstance(twoKeys);
  EXPECT_EQ(bad.status.rc, CMPI_RC_ERR_NOT_FOUND);
  // This text has no space before the parenthesis, unlike the one for the service. The comparison
  // is exact, so the difference has to be kept.
  EXPECT_EQ(Msg(bad), "This instance does not exist(Invalid keys)");
  // A well-formed InstanceID that belongs to another capabilities class.
  ObjectPath wrong(kNs, kCaps);
  wrong.Key("InstanceID", "Tavix:Vireon_AccountManagementCapabilities");
  EXPECT_EQ(Msg(host.GetInstance(wrong)), "This instance does not exist (wrong InstanceID)");
}

// The message is the same throughout, but the status depends on the request: for the service,
// enumerations give FAILED while GetInstance and ShowRoles give NOT_FOUND. The capabilities give
// FAILED for GetInstance too.
TEST_F(AuthorizationTest, UnreadableMonitorRecord) {
  Remove(SettingsDb());
  const char* text = "Could not get monitor information from database.";
  Reply r = host.EnumInstanceNames(ObjectPath(kNs, kService));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), text);
  r = host.EnumInstances(ObjectPath(kNs, kService));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), text);
  r = host.GetInstance(Service());
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), text);
  // A group is used as Subject because it needs no user table, which leaves the monitor record as
  // the one thing that can fail.
  r = host.InvokeMethod(Service(), "ShowRoles", Args(Subject(std::string(kGroup) + "Users")));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), text);
  EXPECT_EQ(ReturnValue(r), "2");
  r = host.EnumInstances(ObjectPath(kNs, kCaps));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), text);
  ObjectPath caps(kNs, kCaps);
  caps.Key("InstanceID", "Tavix:Vireon_RoleBasedManagementCapabilities");
  r = host.GetInstance(caps);
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), text);
  // The path consists of a constant InstanceID, so it can be listed without the record that the
  // full instance needs.
  r = host.EnumInstanceNames(ObjectPath(kNs, kCaps));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << "the capabilities' path needs no record";
  EXPECT_EQ(r.paths.size(), 1u);
}

TEST_F(AuthorizationTest, UnreadableUserStoreHasNoAccounts) {
  // A failing query is treated like an account that was not found: the caller sees the usual
  // wrong-subject text and no database error.
  Exec(WebDb(), "DROP TABLE tbl_users");
  Reply r = host.InvokeMethod(Service(), "ShowRoles", Args(Subject(std::string(kAccount) + "Admin")));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), "This instance does not exist (wrong subject key)");
  r = host.InvokeMethod(Service(), "ShowRoles", Args(Subject(std::string(kGroup) + "Administrators")));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << "groups are answered without the store: " << Msg(r);
}

}  // namespace
