// Tavix_Vireon_Account through cmpihost: the published accounts and their
// key check, and the administrator's password change and account removal
// with every refusal.
#include "IdentityTestSupport.h"

using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace identitytest;

namespace {

// A path that passes the key check when called with a name alone. The second parameter lets a test
// spoil SystemName and leave the other three keys right.
ObjectPath Account(const std::string& name, const std::string& sysName = kSystemName) {
  return ObjectPath(kNs, "Tavix_Vireon_Account")
      .Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", sysName)
      .Key("CreationClassName", "Tavix_Vireon_Account")
      .Key("Name", name);
}

// UserPassword is an array of strings, so tests must wrap a single password. A default Value is
// null and the flag has to be cleared by hand; with no texts the result is an array that is
// present but empty, a case the provider refuses with "Value is missing".
Value StringArray(const std::vector<std::string>& texts) {
  Value v;
  v.type = CMPI_stringA;
  v.null = false;
  for (auto& t : texts) v.array.push_back(Value::String(t));
  return v;
}

// The instance carries UserPassword and no other property. The password comes as a ready Value,
// not as a string, so that a test can also pass an empty array or something that is no array.
Instance WithPassword(const ObjectPath& path, const Value& password) {
  Instance i;
  i.path = path;
  i.props.emplace_back("UserPassword", password);
  return i;
}

// user as an SQL literal.
std::string Literal(const std::string& user) {
  std::string out = "'";
  // A quote inside an SQL literal is written twice, so O'Brien becomes 'O''Brien'. Both branches
  // yield a std::string because the two sides of ?: need a common type.
  for (char c : user) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string PasswordOf(const std::string& user) {
  return Query(WebDb(), "SELECT password FROM tbl_users WHERE username = " + Literal(user));
}

// createdat changes with every written password.
void MarkWritten(const std::string& user) {
  // Plants a marker in the column. A later write of the password replaces it, so a write shows
  // even when the new password equals the old one, which comparing passwords could not reveal.
  Exec(WebDb(), "UPDATE tbl_users SET createdat = 'unchanged' WHERE username = " + Literal(user));
}
// Meaningful only after MarkWritten for the same user: without the marker, whatever timestamp the
// row holds would count as a write.
bool Written(const std::string& user) {
  return Query(WebDb(), "SELECT createdat FROM tbl_users WHERE username = " + Literal(user)) != "unchanged";
}

class AccountTest : public ProviderTest {};

// The fixture's three users appear in table order: Admin, operator, O'Brien. The indexes 0, 1 and
// 2 used below rest on that order, and so do the expected UID:2 and UID:3.
TEST_F(AccountTest, OneAccountPerUserWithTheSystemKeysAndNoPassword) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Account"));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  ASSERT_EQ(names.paths.size(), 3u);
  EXPECT_EQ(names.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_Account.SystemCreationClassName=\"Linux_ComputerSystem\",SystemName=\"Room_1."
            "A\",CreationClassName=\"Tavix_Vireon_Account\",Name=\"Admin\"");
  EXPECT_EQ(Key(names.paths[1], "Name"), "\"operator\"");
  // The apostrophe appears in the key as it is, with no escape; the SQL form of the name must not
  // leak into the path.
  EXPECT_EQ(Key(names.paths[2], "Name"), "\"O'Brien\"");

  Reply insts = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Account"));
  ASSERT_EQ(insts.status.rc, CMPI_RC_OK) << Msg(insts);
  ASSERT_EQ(insts.instances.size(), 3u);
  const auto& op = insts.instances[1];
  // The values were chosen for the second user. UserID and the tail of InstanceID both come from
  // the row's number, "UID:2".
  const std::pair<const char*, const char*> want[] = {
      {"SystemName", "\"Room_1.A\""},
      {"SystemCreationClassName", "\"Linux_ComputerSystem\""},
      {"CreationClassName", "\"Tavix_Vireon_Account\""},
      {"Caption", "\"Tavix_Vireon_Account\""},
      {"ElementName", "\"Tavix_Vireon_Account\""},
      {"InstanceID", "\"Tavix:Vireon_Account:UID:2\""},
      {"Description",
       "\"A class derived from CIM Account to track identity and privileges managed by the security service\""},
      {"UserID", "\"UID:2\""},
      {"Name", "\"operator\""},
      {"UserPasswordEncryptionAlgorithm", "0"},
      {"UserPasswordEncoding", "2"},
  };
  for (auto& w : want) EXPECT_EQ(Prop(op, w.first), w.second) << w.first;
  // The password property is present but holds one empty string. The innermost loop then searches
  // the text of each property for the fixture's passwords, so a password that slipped into, say,
  // Description would be found as well.
  for (const auto& ci : insts.instances) {
    const Value* pw = ci.Find("UserPassword");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->type, CMPI_stringA);
    ASSERT_EQ(pw->array.size(), 1u);
    EXPECT_EQ(pw->array[0].str, "") << "the stored password is never returned";
    const Value* org = ci.Find("OrganizationName");
    ASSERT_NE(org, nullptr);
    ASSERT_EQ(org->array.size(), 1u);
    EXPECT_EQ(org->array[0].str, "Corvale-Trevisk Company");
    for (const auto& p : ci.props)
      for (const char* secret : kPasswords) EXPECT_EQ(p.second.ToText().find(secret), std::string::npos) << p.first;
  }
  // The enumerated path of O'Brien goes back in unchanged, so the apostrophe also has to survive
  // the lookup of the account.
  Reply g = host.GetInstance(names.paths[2]);
  ASSERT_EQ(g.status.rc, CMPI_RC_OK) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(Prop(g.instances[0], "UserID"), "\"UID:3\"");
  EXPECT_EQ(g.done, 1);
}

// Guards the upper end of the display name. Cut to 23 characters, the name would read
// "Grading_Suite_North_202"; the last two lines check that the full name is accepted as a key and
// that this shortened one is not.
TEST_F(AccountTest, ADisplayNameOf24CharactersIsTheWholeSystemName) {
  const std::string name24 = "Grading_Suite_North_2024";
  ASSERT_EQ(name24.size(), 24u);
  Exec(WebDb(), "UPDATE tbl_displaydetails SET dispname = '" + name24 + "'");
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Account"));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  EXPECT_EQ(Key(names.paths[0], "SystemName"), Quoted(name24));
  EXPECT_EQ(host.GetInstance(Account("operator", name24)).status.rc, CMPI_RC_OK);
  EXPECT_EQ(host.GetInstance(Account("operator", name24.substr(0, 23))).status.rc, CMPI_RC_ERR_NOT_FOUND);
}

TEST_F(AccountTest, GetInstanceKeyCheck) {
  // The four right keys plus one. The expected message speaks of a wrong key, not of a wrong
  // value.
  ObjectPath fiveKeys = Account("operator");
  fiveKeys.Key("InstanceID", "x");
  // The key named Other fills the place of SystemName and keeps the number of keys at four, so the
  // path gets past the count and the answer names the key that is missing.
  ObjectPath noSystemName(kNs, "Tavix_Vireon_Account");
  noSystemName.Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("CreationClassName", "Tavix_Vireon_Account")
      .Key("Name", "operator")
      .Key("Other", "x");
  // SystemCreationClassName, SystemName and CreationClassName are compared ignoring case, but the
  // user name is not: the row with "Operator" is refused, and for that reason Name keeps its
  // spelling here.
  ObjectPath otherCase(kNs, "Tavix_Vireon_Account");
  otherCase.Key("SystemCreationClassName", "LINUX_computersystem")
      .Key("SystemName", "room_1.a")
      .Key("CreationClassName", "tavix_vireon_account")
      .Key("Name", "operator");
  ObjectPath badSccn = Account("operator");
  // Setting a key the path already has must replace its value. If it added a fifth key, the answer
  // would be "wrong key" and the message expected for this row would not come.
  badSccn.Key("SystemCreationClassName", "CIM_ComputerSystem");
  ObjectPath badCcn = Account("operator");
  badCcn.Key("CreationClassName", "Tavix_Vireon_Identity");
  // The rows also show an order of checks. The last one has a single key, SystemName, and yet is
  // told that Name could not be read: Name is fetched before the number of keys is judged.
  struct {
    ObjectPath path;
    int rc;
    const char* msg;
  } cases[] = {
      {Account("operator"), CMPI_RC_OK, ""},
      {otherCase, CMPI_RC_OK, ""},
      {Account("Operator"), CMPI_RC_ERR_NOT_FOUND, "user does not exist"},
      {Account("nobody"), CMPI_RC_ERR_NOT_FOUND, "user does not exist"},
      {Account("operator", "Room_2"), CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong SystemName)"},
      {fiveKeys, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong key)"},
      {badSccn, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong SystemCreationClassName)"},
      {badCcn, CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong CreationClassName)"},
      {noSystemName, CMPI_RC_ERR_NOT_FOUND, "Could not get SystemName of instance."},
      {ObjectPath(kNs, "Tavix_Vireon_Account").Key("SystemName", kSystemName), CMPI_RC_ERR_NOT_FOUND,
       "Could not get Name of instance."},
  };
  for (const auto& c : cases) {
    Reply r = host.GetInstance(c.path);
    EXPECT_EQ(r.status.rc, c.rc) << c.path.ToText() << ": " << Msg(r);
    // The provider finishes its reply once whether or not it found the account, so this is checked
    // for both outcomes.
    EXPECT_EQ(r.done, 1);
    if (c.rc == CMPI_RC_OK) EXPECT_EQ(r.instances.size(), 1u);
    else EXPECT_EQ(Msg(r), c.msg) << c.path.ToText();
  }
}

// The rows cover who asks, which account is named and what the new password looks like. Besides
// the status and the message, each row must leave O'Brien's row unwritten, even where the path
// names another account.
TEST_F(AccountTest, PasswordChangeRefusals) {
  struct Case {
    const char* name;
    const char* principal;  // "" for none
    ObjectPath path;
    // Held as a Value so that the last two rows can tell an array without elements from a value
    // that is no array; they get different messages.
    Value password;
    int rc;
    const char* msg;
  };
  // An administrator account can't be changed even by the administrator, and the status is
  // CMPI_RC_ERR_NOT_SUPPORTED, not access denied. A path without Name fails with
  // CMPI_RC_ERR_FAILED, where GetInstance answers the same message with CMPI_RC_ERR_NOT_FOUND.
  const Case cases[] = {
      {"non-administrator", "operator", Account("O'Brien"), StringArray({"Quartz-9"}), CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials"},
      {"without a principal", "", Account("O'Brien"), StringArray({"Quartz-9"}), CMPI_RC_ERR_FAILED,
       "Could not get user credentials"},
      {"unknown principal", "ghost", Account("O'Brien"), StringArray({"Quartz-9"}), CMPI_RC_ERR_FAILED,
       "User does not exist"},
      {"administrator account", "Admin", Account("Admin"), StringArray({"Quartz-9"}), CMPI_RC_ERR_NOT_SUPPORTED,
       "Admin privilege user.Modify not allowed."},
      {"unknown account", "Admin", Account("nobody"), StringArray({"Quartz-9"}), CMPI_RC_ERR_NOT_FOUND,
       "user does not exist"},
      {"no Name key", "Admin", ObjectPath(kNs, "Tavix_Vireon_Account"), StringArray({"Quartz-9"}), CMPI_RC_ERR_FAILED,
       "Could not get Name of instance."},
      {"11 characters", "Admin", Account("O'Brien"), StringArray({"Zircon12345"}), CMPI_RC_ERR_INVALID_PARAMETER,
       "password should be of length between 4 and 10"},
      {"3 characters", "Admin", Account("O'Brien"), StringArray({"abc"}), CMPI_RC_ERR_INVALID_PARAMETER,
       "password should be of length between 4 and 10"},
      {"empty array", "Admin", Account("O'Brien"), StringArray({}), CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid parameter. Value is missing."},
      {"no array", "Admin", Account("O'Brien"), Value::String("Quartz-9"), CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid type of parameter."},
  };
  for (const auto& c : cases) {
    host.SetPrincipal(c.principal);
    // Renewed for each row, so that a write in one row is charged to that row and not to the ones
    // after it.
    MarkWritten("O'Brien");
    Reply r = host.ModifyInstance(c.path, WithPassword(c.path, c.password));
    EXPECT_EQ(r.status.rc, c.rc) << c.name << ": " << Msg(r);
    EXPECT_EQ(Msg(r), c.msg) << c.name;
    EXPECT_FALSE(Written("O'Brien")) << c.name;
  }
  // The marker covers O'Brien alone, so the stored passwords are compared too, including Admin's,
  // whose change was asked for in the table.
  EXPECT_EQ(PasswordOf("O'Brien"), "shamrock");
  EXPECT_EQ(PasswordOf("Admin"), "Velmorisca");

  // Set again so that the next check does not hang on which principal the last row happened to
  // use.
  host.SetPrincipal("Admin");
  // An instance with a path but no UserPassword property. This is a different case from the empty
  // array in the table: there the property is present and the status is
  // CMPI_RC_ERR_INVALID_PARAMETER, here it is CMPI_RC_ERR_FAILED.
  Instance none;
  none.path = Account("O'Brien");
  Reply r = host.ModifyInstance(none.path, none);
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Could not get User Name.");
}

TEST_F(AccountTest, PasswordChanges) {
  struct Case {
    const char* name;
    std::string password;
    // Separates "accepted" from "written": a request may succeed and still leave the row
    // untouched.
    bool written;
    std::string stored;
  };
  // The rows build on one another. The first three need "shamrock" to be the stored password, and
  // from the third on each row starts from what the previous one left. An empty element is
  // accepted as no change although its length, 0, is below the minimum of 4; it is also what
  // reading an account returns, so an instance written back as it was read keeps the password.
  const Case cases[] = {
      {"the same password", "shamrock", false, "shamrock"},
      {"an empty element", "", false, "shamrock"},
      {"a change of letter case is a change", "SHAMROCK", true, "SHAMROCK"},
      {"10 characters, all kept", "Zircon1234", true, "Zircon1234"},
      {"4 characters", "Qz-9", true, "Qz-9"},
  };
  for (const auto& c : cases) {
    MarkWritten("O'Brien");
    Reply r = host.ModifyInstance(Account("O'Brien"), WithPassword(Account("O'Brien"), StringArray({c.password})));
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << c.name << ": " << Msg(r);
    EXPECT_EQ(Written("O'Brien"), c.written) << c.name;
    EXPECT_EQ(PasswordOf("O'Brien"), c.stored) << c.name;
  }
  // Only the Name key counts: a wrong SystemName still names the account.
  Reply r = host.ModifyInstance(Account("operator", "elsewhere"),
                                WithPassword(Account("operator", "elsewhere"), StringArray({"Basalt7"})));
  // DeleteInstance checks SystemName and refuses such a path. A password change goes by Name
  // alone, so a caller gets no warning that the path names another system.
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(PasswordOf("operator"), "Basalt7");
}

TEST_F(AccountTest, DeleteInstance) {
  // The wrong SystemName is the row to compare with the password change: the same kind of path is
  // accepted there and refused here.
  struct {
    const char* name;
    const char* principal;
    ObjectPath path;
    int rc;
    const char* msg;
  } refusals[] = {
      {"non-administrator", "operator", Account("O'Brien"), CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials"},
      {"without a principal", "", Account("O'Brien"), CMPI_RC_ERR_FAILED, "Could not get user credentials"},
      {"wrong SystemName", "Admin", Account("O'Brien", "elsewhere"), CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong SystemName)"},
      {"unknown account", "Admin", Account("nobody"), CMPI_RC_ERR_NOT_FOUND, "user does not exist"},
      {"administrator account", "Admin", Account("Admin"), CMPI_RC_ERR_NOT_SUPPORTED,
       "Admin privilege user.Deletion not allowed"},
  };
  for (const auto& c : refusals) {
    host.SetPrincipal(c.principal);
    Reply r = host.DeleteInstance(c.path);
    EXPECT_EQ(r.status.rc, c.rc) << c.name << ": " << Msg(r);
    EXPECT_EQ(Msg(r), c.msg) << c.name;
  }
  // Checked before the deletion that succeeds, so a row lost to a refused request is not hidden by
  // it.
  EXPECT_EQ(Query(WebDb(), "SELECT COUNT(*) FROM tbl_users"), "3");

  // Restated because the refusals also ran with "operator" and with no principal; the deletion
  // below needs an administrator.
  host.SetPrincipal("Admin");
  Reply r = host.DeleteInstance(Account("O'Brien"));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(Query(WebDb(), "SELECT COUNT(*) FROM tbl_users WHERE username = 'O''Brien'"), "0");
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Account"));
  EXPECT_EQ(names.paths.size(), 2u);
  // Repeating the request shows that deleting is not idempotent: the second call reports an
  // unknown account, with the message used for a name that never existed.
  r = host.DeleteInstance(Account("O'Brien"));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), "user does not exist");
}

// The users live in the web database and remain readable, so the provider still finds three of
// them. What it lacks is the system name for their keys, hence the right number of paths with
// nothing in them, along with an error status.
TEST_F(AccountTest, UnreadableMonitorRecordLeavesPathsWithoutKeys) {
  Remove(SettingsDb());
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_Account"));
  EXPECT_EQ(names.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(names), "Could not get monitor information from database.");
  ASSERT_EQ(names.paths.size(), 3u) << "handed on as they came back";
  EXPECT_TRUE(names.paths[0].keys.empty());
  Reply insts = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Account"));
  EXPECT_EQ(Msg(insts), "Could not get monitor information from database.");
  ASSERT_EQ(insts.instances.size(), 3u);
  // Only the properties its class declares, none with a value.
  for (auto& p : insts.instances[0].props) EXPECT_TRUE(p.second.null) << p.first;
  Reply g = host.GetInstance(Account("operator"));
  // As for the service, the enumerations above report CMPI_RC_ERR_FAILED and GetInstance reports
  // CMPI_RC_ERR_NOT_FOUND, with the same message in both.
  EXPECT_EQ(g.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(g), "Could not get monitor information from database.");
}

}  // namespace
