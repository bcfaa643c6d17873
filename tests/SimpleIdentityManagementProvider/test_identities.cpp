// Tavix_Vireon_Identity and Tavix_Vireon_Group through cmpihost: the order of
// the enumerations, the key parse and its refusals, unknown names, an empty
// user table.
#include "IdentityTestSupport.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using namespace identitytest;

namespace {

// An InstanceID is one of these prefixes followed by the bare name, so user Admin has the id
// Tavix:Vireon_Identity-Account-Admin.
const char* kIdentityAccountPrefix = "Tavix:Vireon_Identity-Account-";
const char* kIdentityGroupPrefix = "Tavix:Vireon_Identity-Group-";

ObjectPath Identity(const std::string& id) { return ObjectPath(kNs, "Tavix_Vireon_Identity").Key("InstanceID", id); }
// cls changes only the CreationClassName key; the path's own class stays Tavix_Vireon_Group. That
// lets a test send a group path whose key names another class.
ObjectPath Group(const std::string& name, const std::string& cls = "Tavix_Vireon_Group") {
  return ObjectPath(kNs, "Tavix_Vireon_Group").Key("CreationClassName", cls).Key("Name", name);
}

class IdentityTest : public ProviderTest {};

TEST_F(IdentityTest, AccountsInTableOrderThenTheTwoGroups) {
  // Both enumerations are compared with this one list, so names and instances have to agree in
  // order as well as content. O'Brien brings a quote character through the GetInstance lookup
  // further down.
  const std::vector<std::string> want = {
      std::string(kIdentityAccountPrefix) + "Admin", std::string(kIdentityAccountPrefix) + "operator",
      std::string(kIdentityAccountPrefix) + "O'Brien", std::string(kIdentityGroupPrefix) + "Administrators",
      std::string(kIdentityGroupPrefix) + "Users"};
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Identity"));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  ASSERT_EQ(names.paths.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(names.paths[i].ns, kNs);
    EXPECT_EQ(names.paths[i].keys.size(), 1u);
    EXPECT_EQ(Key(names.paths[i], "InstanceID"), Quoted(want[i]));
  }
  Reply insts = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Identity"));
  ASSERT_EQ(insts.status.rc, CMPI_RC_OK) << Msg(insts);
  ASSERT_EQ(insts.instances.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& ci = insts.instances[i];
    EXPECT_EQ(Prop(ci, "InstanceID"), Quoted(want[i]));
    EXPECT_EQ(Prop(ci, "Caption"), "\"Tavix_Vireon_Identity\"");
    EXPECT_EQ(Prop(ci, "Description"),
              "\" Represents a ManagedElement that acts as a security principal within the scope in which it is "
              "defined and authenticated\"");
    // Indexes 0 to 2 are the accounts, 3 and 4 the groups.
    EXPECT_EQ(Prop(ci, "ElementName"), i < 3 ? "\"Tavix_Vireon_Identity-Account\"" : "\"Tavix_Vireon_Identity-Group\"");
    // Every identity answers GetInstance with its own path.
    Reply g = host.GetInstance(ci.path);
    ASSERT_EQ(g.status.rc, CMPI_RC_OK) << want[i] << ": " << Msg(g);
    ASSERT_EQ(g.instances.size(), 1u);
    EXPECT_EQ(Prop(g.instances[0], "InstanceID"), Quoted(want[i]));
    EXPECT_EQ(g.done, 1);
  }
}

TEST_F(IdentityTest, GetInstanceParsesTheKeyAndLooksTheNameUp) {
  // The hyphen in this name tests where the key is cut: everything after the prefix is the name,
  // so an id ending in -Account-ab-cd has to find ab-cd and not cd.
  Exec(WebDb(), "INSERT INTO tbl_users (privilegeid, username, password) VALUES (2, 'ab-cd', 'Basalt7')");
  struct Case {
    ObjectPath path;
    int rc;
    const char* msg;  // expected message, or the expected InstanceID on success
  };
  // The InstanceID here is a valid one; the second key alone makes the path a wrong key.
  ObjectPath twoKeys = Identity(std::string(kIdentityAccountPrefix) + "Admin");
  twoKeys.Key("Name", "Admin");
  // Refusals come in three kinds. A path with no key or with two, or an id without a known prefix
  // and a name after it, is a wrong key. A single key under another name gives the InstanceID
  // message. A well-formed id that names nothing gets as far as the lookup, whose message differs
  // for accounts and groups. Prefix and name are both case-sensitive: admin does not find Admin.
  const Case cases[] = {
      {Identity(std::string(kIdentityAccountPrefix) + "ab-cd"), CMPI_RC_OK, "Tavix:Vireon_Identity-Account-ab-cd"},
      {Identity(std::string(kIdentityGroupPrefix) + "Users"), CMPI_RC_OK, "Tavix:Vireon_Identity-Group-Users"},
      {Identity(kIdentityAccountPrefix), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong key)"},
      {Identity(kIdentityGroupPrefix), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong key)"},
      {Identity("Tavix:Vireon_Identity-Admin"), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong key)"},
      {Identity("tavix:vireon_identity-account-Admin"), CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong key)"},
      {twoKeys, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong key)"},
      {ObjectPath(kNs, "Tavix_Vireon_Identity").Key("Name", "x"), CMPI_RC_ERR_NOT_FOUND,
       "Could not get InstanceID of instance."},
      {ObjectPath(kNs, "Tavix_Vireon_Identity"), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong key)"},
      {Identity(std::string(kIdentityAccountPrefix) + "nobody"), CMPI_RC_ERR_NOT_FOUND, "user does not exist"},
      {Identity(std::string(kIdentityAccountPrefix) + "admin"), CMPI_RC_ERR_NOT_FOUND, "user does not exist"},
      {Identity(std::string(kIdentityGroupPrefix) + "Operators"), CMPI_RC_ERR_NOT_FOUND, "Failed to read group info"},
      // 24 bytes is the longest name a record holds; 25 can name nothing.
      {Identity(std::string(kIdentityAccountPrefix) + std::string(24, 'n')), CMPI_RC_ERR_NOT_FOUND,
       "user does not exist"},
      {Identity(std::string(kIdentityAccountPrefix) + std::string(25, 'n')), CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong key)"},
      {Identity(std::string(kIdentityGroupPrefix) + std::string(400, 'g')), CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong key)"},
      // A name is data: format directives are neither read nor expanded.
      {Identity(std::string(kIdentityAccountPrefix) + "%s%s%n%x"), CMPI_RC_ERR_NOT_FOUND, "user does not exist"},
  };
  for (const auto& c : cases) {
    Reply r = host.GetInstance(c.path);
    EXPECT_EQ(r.status.rc, c.rc) << c.path.ToText() << ": " << Msg(r);
    EXPECT_EQ(r.done, 1) << c.path.ToText();
    if (c.rc == CMPI_RC_OK) {
      ASSERT_EQ(r.instances.size(), 1u);
      EXPECT_EQ(Prop(r.instances[0], "InstanceID"), Quoted(c.msg));
    } else {
      EXPECT_EQ(Msg(r), c.msg) << c.path.ToText();
      EXPECT_TRUE(r.instances.empty());
    }
  }
}

TEST_F(IdentityTest, GroupsAreTheFirstTwoPrivilegeRows) {
  // A third row is no group.
  Exec(ProfileDb(), "INSERT INTO tbl_privileges VALUES (3, 'Guests', 'no group')");
  // Names and instances are counted separately, so the limit of two has to hold in each
  // enumeration.
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Group"));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  ASSERT_EQ(names.paths.size(), 2u);
  EXPECT_EQ(names.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_Group.CreationClassName=\"Tavix_Vireon_Group\",Name=\"Administrators\"");
  EXPECT_EQ(names.paths[1].ToText(),
            "root/cimv2:Tavix_Vireon_Group.CreationClassName=\"Tavix_Vireon_Group\",Name=\"Users\"");
  Reply insts = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Group"));
  ASSERT_EQ(insts.status.rc, CMPI_RC_OK) << Msg(insts);
  ASSERT_EQ(insts.instances.size(), 2u);
  // The number in the InstanceID goes with the row: GID:1 is Administrators and GID:2 is Users.
  const char* ids[] = {"\"GID:1\"", "\"GID:2\""};
  const char* groupNames[] = {"\"Administrators\"", "\"Users\""};
  for (int i = 0; i < 2; ++i) {
    const auto& ci = insts.instances[i];
    // The property names are compared as a sequence, so one that is added, missing or set in
    // another order fails the test.
    std::vector<std::string> order;
    for (auto& p : ci.props) order.push_back(p.first);
    EXPECT_EQ(order, (std::vector<std::string>{"CreationClassName", "Name", "Caption", "ElementName", "InstanceID"}))
        << "keys first (from the path), then the properties";
    EXPECT_EQ(Prop(ci, "Caption"), "\"Tavix_Vireon_Group\"");
    EXPECT_EQ(Prop(ci, "ElementName"), "\"Tavix_Vireon_Group\"");
    EXPECT_EQ(Prop(ci, "InstanceID"), ids[i]);
    EXPECT_EQ(Prop(ci, "Name"), groupNames[i]);
  }
}

// The order of the checks shows in the messages. A path with three keys but no Name gets the Name
// message and not the wrong key one, so the key count is looked at later. With Users as the Name
// the lookup passes, and only then is an extra key or a missing CreationClassName a wrong key.
TEST_F(IdentityTest, GroupGetInstanceLooksUpTheNameThenChecksTheKeys) {
  ObjectPath extra = Group("Users");
  extra.Key("InstanceID", "GID:2");
  // CreationClassName is compared without regard to case, so tavix_vireon_GROUP is accepted, while
  // the group name is case-sensitive: users fails where Users succeeds. Successful rows leave msg
  // empty because it is read only for refusals.
  struct Case {
    ObjectPath path;
    int rc;
    const char* msg;
  } cases[] = {
      {Group("Administrators"), CMPI_RC_OK, ""},
      {Group("Users", "tavix_vireon_GROUP"), CMPI_RC_OK, ""},
      {Group("users"), CMPI_RC_ERR_NOT_FOUND, "Failed to read group info."},
      {Group("Guests"), CMPI_RC_ERR_NOT_FOUND, "Failed to read group info."},
      {Group("Users", "Tavix_Vireon_Role"), CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong CreationClassName)"},
      {ObjectPath(kNs, "Tavix_Vireon_Group").Key("Name", "Users"), CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong key)"},
      {extra, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong key)"},
      {ObjectPath(kNs, "Tavix_Vireon_Group").Key("CreationClassName", "Tavix_Vireon_Group"), CMPI_RC_ERR_NOT_FOUND,
       "Could not get Name of instance."},
      {ObjectPath(kNs, "Tavix_Vireon_Group").Key("CreationClassName", "Tavix_Vireon_Group").Key("A", "1").Key("B", "2"),
       CMPI_RC_ERR_NOT_FOUND, "Could not get Name of instance."},
  };
  for (const auto& c : cases) {
    Reply r = host.GetInstance(c.path);
    EXPECT_EQ(r.status.rc, c.rc) << c.path.ToText() << ": " << Msg(r);
    EXPECT_EQ(r.done, 1);
    if (c.rc == CMPI_RC_OK) {
      ASSERT_EQ(r.instances.size(), 1u);
      EXPECT_EQ(Prop(r.instances[0], "Name"), Key(c.path, "Name"));
    } else {
      EXPECT_EQ(Msg(r), c.msg) << c.path.ToText();
    }
  }
}

// No users is an error and not an empty result. For Tavix_Vireon_Identity the two group identities
// are held back as well, although the groups themselves can still be enumerated.
TEST_F(IdentityTest, EmptyUserTableAnswersUsersDoesNotExist) {
  Exec(WebDb(), "DELETE FROM tbl_users");
  for (const char* cls : {"Tavix_Vireon_Identity", "Tavix_Vireon_Account"}) {
    for (int inst = 0; inst < 2; ++inst) {
      Reply r = inst ? host.EnumInstances(ObjectPath(kNs, cls)) : host.EnumInstanceNames(ObjectPath(kNs, cls));
      EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND) << cls;
      EXPECT_EQ(Msg(r), "Users does not exist") << cls;
      EXPECT_TRUE(r.paths.empty() && r.instances.empty()) << cls << ": no group identity either";
      EXPECT_EQ(r.done, 1) << cls;
    }
  }
  // The groups do not depend on the users.
  EXPECT_EQ(host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Group")).paths.size(), 2u);
}

// Each database is removed in turn to see which enumerations depend on it. The names call and the
// instances call word their failures differently, so each is checked on its own.
TEST_F(IdentityTest, UnreadableStoresFailTheEnumerations) {
  Remove(WebDb());
  Reply r = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Identity"));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Failed to read user number info from DB.");
  r = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Identity"));
  EXPECT_EQ(Msg(r), "Failed to read number of users from db");
  // Brings the user database back before the other is removed; otherwise reading the users would
  // fail first and the group step would not be reached.
  FreshDatabases();
  Remove(ProfileDb());
  r = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Identity"));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Failed to read user group info.");
  // The accounts are returned before the groups are read, so a caller can receive paths together
  // with a failed status and must check the status before taking the list as complete.
  EXPECT_EQ(r.paths.size(), 3u) << "the accounts already returned stay returned";
  EXPECT_EQ(r.done, 1);
  // The group enumerations have no accounts to return first, so here the missing database is all
  // the caller hears about.
  r = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Group"));
  EXPECT_EQ(Msg(r), "Failed to read group info.");
  r = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Group"));
  EXPECT_EQ(Msg(r), "Failed to read user group info.");
}

// CreateAccount is a working method on the account management service, but these classes refuse it
// just as they refuse an invented name.
TEST_F(IdentityTest, NoMethodsAndNoChanges) {
  for (const char* cls : {"Tavix_Vireon_Identity", "Tavix_Vireon_Group", "Tavix_Vireon_Account",
                          "Tavix_Vireon_AccountManagementCapabilities"}) {
    for (const char* m : {"ShowRoles", "CreateAccount", "anything"}) {
      Reply r = host.InvokeMethod(ObjectPath(kNs, cls), m, {});
      EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED) << cls;
      // The message is the name of the refused method and nothing else.
      EXPECT_EQ(Msg(r), m) << cls;
      EXPECT_TRUE(r.data.empty()) << cls;
    }
  }
  // Tavix_Vireon_Account is not in this list because accounts can be deleted; the command line
  // test does so. The paths carry no keys, and the answer is still NOT_SUPPORTED rather than a key
  // error.
  for (const char* cls : {"Tavix_Vireon_Identity", "Tavix_Vireon_Group"}) {
    Reply r = host.DeleteInstance(ObjectPath(kNs, cls));
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Msg(r), "NOT_SUPPORTED");
  }
}

}  // namespace
