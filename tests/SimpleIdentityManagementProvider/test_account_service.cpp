// Tavix_Vireon_AccountManagementService.CreateAccount and the two account
// singletons through cmpihost: rights, names, lengths, the system
// reference, the new row and the returned references.
#include "IdentityTestSupport.h"

using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace identitytest;

namespace {

// The class name serves both as the class of the service's path and as the value of its
// CreationClassName key, so the two can't drift apart when the tests build their paths.
const char* kService = "Tavix_Vireon_AccountManagementService";

// Builds the full four-key path of the service. The system name goes in twice, as SystemName and
// as the front of Name: "Room_2" gives Name "Room_2-AccountManagementService". A path for another
// system therefore differs from the published one in both keys, and CreateAccount is expected to
// answer with its "wrong Name" message.
ObjectPath Service(const std::string& sysName = kSystemName) {
  return ObjectPath(kNs, kService)
      .Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", sysName)
      .Key("CreationClassName", kService)
      .Key("Name", sysName + "-AccountManagementService");
}

// The order of the three arguments matters to the callers: index 1 is Name, and the refusal tests
// overwrite args[1].second to get a number or a null there. The default System is the reference
// the provider accepts, so a test that leaves it out fails or succeeds on the name and the
// password.
NamedValues Args(const std::string& name, const std::string& password, const Value& system = Value::Ref(System())) {
  return {{"System", system}, {"Name", Value::String(name)}, {"UserPassword", Value::String(password)}};
}

std::string ReturnValue(const Reply& r) { return r.data.size() == 1 ? r.data[0].ToText() : "<none>"; }

// Counts the rows straight in the web database, without going through the provider, so the count
// also shows a row the provider added but did not report. std::stoi throws when the query gives no
// number, which ends the test as a failure.
int Users() { return std::stoi(Query(WebDb(), "SELECT COUNT(*) FROM tbl_users")); }

class AccountServiceTest : public ProviderTest {};

// Follows one successful call through its effects: the status, the return value, the stored row,
// the two returned references and the objects they name. No principal is set here, so the test
// relies on the fixture leaving an administrator in place; an ordinary principal such as
// "operator" would be refused.
TEST_F(AccountServiceTest, CreateAccountAddsAnOrdinaryAccountAndReturnsItsPaths) {
  Reply r = host.InvokeMethod(Service(), "CreateAccount", Args("grader01", "Quartz-9"));
  // A fatal check, because the row and the references examined below exist only after a successful
  // call.
  ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(ReturnValue(r), "0");
  EXPECT_EQ(r.done, 1);
  // The row must carry privilegeid 2 although no argument asks for it: the method takes a system,
  // a name and a password, and the privilege is the provider's own choice.
  EXPECT_EQ(Query(WebDb(), "SELECT privilegeid FROM tbl_users WHERE username = 'grader01'"), "2");
  EXPECT_EQ(Query(WebDb(), "SELECT password FROM tbl_users WHERE username = 'grader01'"), "Quartz-9");
  // Fatal, since the next two lines index both elements. Their order, Account before Identity, is
  // part of what is checked.
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(r.out[0].first, "Account");
  EXPECT_EQ(r.out[1].first, "Identity");
  // A reference value prints as a path inside angle brackets, here with the four account keys in
  // their published order. SystemName is the monitor's display name Room_1.A, not the host name.
  EXPECT_EQ(Out(r, "Account"),
            "<root/cimv2:Tavix_Vireon_Account.SystemCreationClassName=\"Linux_ComputerSystem\",SystemName=\"Room_1."
            "A\",CreationClassName=\"Tavix_Vireon_Account\",Name=\"grader01\">");
  EXPECT_EQ(Out(r, "Identity"),
            "<root/cimv2:Tavix_Vireon_Identity.InstanceID=\"Tavix:Vireon_Identity-Account-grader01\">");
  // Both references name objects that exist.
  for (auto& o : r.out) {
    // Passing the returned reference back unchanged shows that its keys get through the provider's
    // own key check, which a comparison with an expected text alone would not.
    Reply g = host.GetInstance(*o.second.ref);
    EXPECT_EQ(g.status.rc, CMPI_RC_OK) << o.first << ": " << Msg(g);
  }
  // Method and class names are matched ignoring case.
  ObjectPath lower = Service();
  // Only the class of the path changes. The CreationClassName key keeps its usual spelling, so
  // this call tests how the class and the method name are matched, not how key values are
  // compared.
  lower.cls = "tavix_vireon_accountmanagementservice";
  // A second name is needed, since grader01 is in the table by now and would be refused as
  // existing.
  r = host.InvokeMethod(lower, "createaccount", Args("grader02", "Quartz-9"));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
}

// One table of refusals that also pins the order of the checks: rights come before the path and
// the method name, the System argument has its own checks, and an existing name is reported before
// a bad length. A row is meant to be wrong in one respect, so that its message shows which check
// answered. Keep that in mind when adding rows: two faults in one row test the order, not the
// second fault.
TEST_F(AccountServiceTest, CreateAccountRefusals) {
  // The name is put in by SQL because CreateAccount would refuse its two characters. It is the one
  // name that both exists and is too short, so the message it draws tells which of the two tests
  // runs first.
  Exec(WebDb(), "INSERT INTO tbl_users (privilegeid, username, password) VALUES (2, 'ab', 'Basalt7')");
  // Name is the key left out. The three keys present are right, so the refusal comes from the
  // incomplete key set and not from a wrong value.
  ObjectPath threeKeys(kNs, kService);
  threeKeys.Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", kSystemName)
      .Key("CreationClassName", kService);
  // The keys stay as they are and only the class of the reference is in lower case. It is refused,
  // unlike the service's own class name, which is accepted in lower case.
  ObjectPath otherCase = System();
  otherCase.cls = "linux_computersystem";
  // These three lists lack one argument apiece while the other two are valid, so the message must
  // name the missing one.
  NamedValues noSystem = {{"Name", Value::String("grader01")}, {"UserPassword", Value::String("Quartz-9")}};
  NamedValues noName = {{"System", Value::Ref(System())}, {"UserPassword", Value::String("Quartz-9")}};
  NamedValues noPassword = {{"System", Value::Ref(System())}, {"Name", Value::String("grader01")}};
  NamedValues numberName = Args("", "Quartz-9");
  // Name is the second element Args builds. A number in its place reaches the type check, which
  // has a message of its own, different from the one for a null string.
  numberName[1].second = Value::Uint16(7);
  // A default Value is null; giving it the string type lets it pass the type check and reach the
  // check for null. Without the type, the row could not tell a null name from a name of the wrong
  // type.
  Value nullName;
  nullName.type = CMPI_string;
  NamedValues nullNameArgs = Args("", "Quartz-9");
  nullNameArgs[1].second = nullName;
  // The same construction for System: a typed but null reference. The provider answers it with
  // "Invalid argument.", where a string in that place gets "Invalid type of parameter.".
  Value nullRef;
  nullRef.type = CMPI_ref;
  struct Case {
    const char* name;
    // An empty principal stands for a request that carries none. Such a request fails with
    // CMPI_RC_ERR_FAILED, not with the access-denied status a known but ordinary user gets.
    const char* principal;
    ObjectPath path;
    const char* method;
    NamedValues args;
    int rc;
    const char* msg;
    // Expected text of the method's return value. It is "1" in the two rows where the service does
    // not offer the method asked for, RequestStateChange and DeleteAccount, and "2" in the others,
    // including the unknown method called by an ordinary user, who is stopped before the method
    // name is looked at.
    const char* valrc;
  };
  // Lengths are counted in bytes: nine two-byte UTF-8 letters and one u make 10 characters but 9 *
  // 2 + 1 = 19 bytes, one over the limit of 18. The name with the delete character is written as
  // two adjacent literals because a hex escape takes in the hex digits that follow it; "\x7f01" in
  // one piece would be a single escape, not a delete followed by 01.
  const Case cases[] = {
      {"non-administrator", "operator", Service(), "CreateAccount", Args("grader01", "Quartz-9"),
       CMPI_RC_ERR_ACCESS_DENIED, "Operation not allowed for non-admin user credentials", "2"},
      {"non-administrator, any method and path",
       "operator",
       ObjectPath(kNs, kService),
       "Anything",
       {},
       CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials",
       "2"},
      {"without a principal", "", Service(), "CreateAccount", Args("grader01", "Quartz-9"), CMPI_RC_ERR_FAILED,
       "Could not get user credentials", "2"},
      {"service path with three keys", "Admin", threeKeys, "CreateAccount", Args("grader01", "Quartz-9"),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong keys)", "2"},
      {"service of another system", "Admin", Service("Room_2"), "CreateAccount", Args("grader01", "Quartz-9"),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name)", "2"},
      {"RequestStateChange",
       "Admin",
       Service(),
       "RequestStateChange",
       {},
       CMPI_RC_ERR_NOT_SUPPORTED,
       "RequestStateChange",
       "1"},
      {"unknown method", "Admin", Service(), "DeleteAccount", {}, CMPI_RC_ERR_NOT_FOUND, "DeleteAccount", "1"},
      {"no System", "Admin", Service(), "CreateAccount", noSystem, CMPI_RC_ERR_INVALID_PARAMETER,
       "Missing argument System.", "2"},
      {"System not a reference", "Admin", Service(), "CreateAccount",
       Args("grader01", "Quartz-9", Value::String("Linux_ComputerSystem")), CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid type of parameter.", "2"},
      {"null System", "Admin", Service(), "CreateAccount", Args("grader01", "Quartz-9", nullRef),
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid argument.", "2"},
      {"System class in other case", "Admin", Service(), "CreateAccount",
       Args("grader01", "Quartz-9", Value::Ref(otherCase)), CMPI_RC_ERR_INVALID_PARAMETER, "Invalid System argument",
       "2"},
      {"System of another name", "Admin", Service(), "CreateAccount",
       Args("grader01", "Quartz-9", Value::Ref(System("Linux_ComputerSystem", "Room_2"))), CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong System Name).", "2"},
      {"System of another class key", "Admin", Service(), "CreateAccount",
       Args("grader01", "Quartz-9",
            Value::Ref(ObjectPath(kNs, "CIM_ComputerSystem")
                           .Key("CreationClassName", "CIM_ComputerSystem")
                           .Key("Name", kSystemName))),
       CMPI_RC_ERR_NOT_FOUND, "This class name does not exist (wrong System CreationClassName).", "2"},
      {"no Name", "Admin", Service(), "CreateAccount", noName, CMPI_RC_ERR_INVALID_PARAMETER, "Missing argument Name.",
       "2"},
      {"Name not a string", "Admin", Service(), "CreateAccount", numberName, CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid type of parameter.", "2"},
      {"null Name", "Admin", Service(), "CreateAccount", nullNameArgs, CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid paramater.", "2"},
      // The existence test comes before the length test.
      {"existing name of 2 characters", "Admin", Service(), "CreateAccount", Args("ab", "Quartz-9"),
       CMPI_RC_ERR_NOT_SUPPORTED, "Username is already existing", "2"},
      {"existing name", "Admin", Service(), "CreateAccount", Args("operator", "Quartz-9"), CMPI_RC_ERR_NOT_SUPPORTED,
       "Username is already existing", "2"},
      {"name of 3 characters", "Admin", Service(), "CreateAccount", Args("abc", "Quartz-9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "username should be of length between 4 and 18", "2"},
      {"name of 19 characters", "Admin", Service(), "CreateAccount", Args(std::string(19, 'u'), "Quartz-9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "username should be of length between 4 and 18", "2"},
      {"name of 19 bytes in 10 characters", "Admin", Service(), "CreateAccount",
       Args("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9u", "Quartz-9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "username should be of length between 4 and 18", "2"},
      {"empty name", "Admin", Service(), "CreateAccount", Args("", "Quartz-9"), CMPI_RC_ERR_INVALID_PARAMETER,
       "username should be of length between 4 and 18", "2"},
      // Control characters would reach the web pages, identity keys and the log.
      {"name with a newline", "Admin", Service(), "CreateAccount", Args("grader\n01", "Quartz-9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid paramater.", "2"},
      {"name with a terminal escape", "Admin", Service(), "CreateAccount", Args("\x1b[2Jgrader", "Quartz-9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid paramater.", "2"},
      {"name with a tab", "Admin", Service(), "CreateAccount", Args("grader\t01", "Quartz-9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid paramater.", "2"},
      {"name with a delete", "Admin", Service(), "CreateAccount",
       Args("grader\x7f"
            "01",
            "Quartz-9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid paramater.", "2"},
      {"no UserPassword", "Admin", Service(), "CreateAccount", noPassword, CMPI_RC_ERR_INVALID_PARAMETER,
       "Missing argument UserPassword.", "2"},
      {"password of 11 characters", "Admin", Service(), "CreateAccount", Args("grader01", "Zircon12345"),
       CMPI_RC_ERR_INVALID_PARAMETER, "password should be of length between 4 and 10", "2"},
      {"password of 3 characters", "Admin", Service(), "CreateAccount", Args("grader01", "Qz9"),
       CMPI_RC_ERR_INVALID_PARAMETER, "password should be of length between 4 and 10", "2"},
  };
  for (const auto& c : cases) {
    // The principal stays set on the host until it is changed, so it has to be set for each row;
    // otherwise an administrator row after an "operator" row would be denied.
    host.SetPrincipal(c.principal);
    Reply r = host.InvokeMethod(c.path, c.method, c.args);
    EXPECT_EQ(r.status.rc, c.rc) << c.name << ": " << Msg(r);
    EXPECT_EQ(Msg(r), c.msg) << c.name;
    EXPECT_EQ(ReturnValue(r), c.valrc) << c.name;
    // A refusal is still a finished reply: the provider signals completion once and delivers a
    // return value, but hands out no reference.
    EXPECT_EQ(r.done, 1) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
  }
  // Three accounts from the fixture and the inserted 'ab' make 4. The count is taken once after
  // the loop, so if it is off, the row at fault has to be found by moving the check inside.
  EXPECT_EQ(Users(), 4) << "no refusal adds an account";
}

// The accepting side of the limits whose refusing side is in the table above: names of 4 and 18
// bytes, passwords of 4 and 10. With the refusals at 3, 19 and 11, an off-by-one at either end
// shows up in one of the two tests.
TEST_F(AccountServiceTest, LengthBoundsAreAcceptedWhole) {
  const std::string name18(18, 'n');
  Reply r = host.InvokeMethod(Service(), "CreateAccount", Args(name18, "Zircon1234"));
  ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  // "Zircon1234" has exactly 10 characters. Reading it back from the row shows that nothing was
  // cut off: a buffer one byte short would store "Zircon123" while the call still reported
  // success.
  EXPECT_EQ(Query(WebDb(), "SELECT password FROM tbl_users WHERE username = '" + name18 + "'"), "Zircon1234");
  r = host.InvokeMethod(Service(), "CreateAccount", Args("four", "Qz-9"));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  // A name is data, never a format.
  r = host.InvokeMethod(Service(), "CreateAccount", Args("%s%n%x%p", "Basalt7"));
  // The name has 8 characters and so passes the length check. If it were used as a printf format,
  // %s and %n would read and write through arguments that are not there; as data it comes back
  // letter for letter in the identity key.
  ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(Out(r, "Identity"),
            "<root/cimv2:Tavix_Vireon_Identity.InstanceID=\"Tavix:Vireon_Identity-Account-%s%n%x%p\">");
  // Three accounts from the fixture plus the three created here.
  EXPECT_EQ(Users(), 6);
}

TEST_F(AccountServiceTest, SystemReferenceIsComparedWithTheSystemName) {
  // The object manager keys its own computer system by the host name, as a
  // real one does; CreateAccount compares the reference with the system
  // name, so that path is refused while the display name differs.
  Reply cs = host.EnumInstanceNames(ObjectPath(kNs, "Linux_ComputerSystem"));
  // Fatal because the path is used below, first for its Name key and then as the System argument
  // of two calls.
  ASSERT_EQ(cs.paths.size(), 1u);
  EXPECT_EQ(Key(cs.paths[0], "Name"), Quoted(host.SystemHostName()));
  // A precondition of the test, not a result: on a machine whose host name equals the display
  // name, the refusal expected next would not occur.
  ASSERT_NE(host.SystemHostName(), kSystemName);
  // The service path is the default one and thus right, so the refusal can only concern the System
  // reference.
  Reply r = host.InvokeMethod(Service(), "CreateAccount", Args("grader01", "Quartz-9", Value::Ref(cs.paths[0])));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(r), "This instance does not exist (wrong System Name).");
  // Keyed by the system name, in either class and in any letter case.
  r = host.InvokeMethod(Service(), "CreateAccount",
                        Args("grader01", "Quartz-9", Value::Ref(System("CIM_ComputerSystem", "ROOM_1.a"))));
  // The name matches although it is written ROOM_1.a for Room_1.A. The class CIM_ComputerSystem is
  // accepted as well; the similar row in the refusal table fails on its CreationClassName key, not
  // on its class.
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  // Once the display name is the host name, the object manager's path is accepted.
  Exec(WebDb(), "UPDATE tbl_displaydetails SET dispname = '" + host.SystemHostName().substr(0, 24) + "'");
  if (host.SystemHostName().size() <= 24) {
    // The service path must be rebuilt after the update: its SystemName and Name keys derive from
    // the display name, and the old path would be refused before the System argument is looked at.
    ObjectPath service = Service(host.SystemHostName());
    // grader01 was created above, so a new name is needed to get past the test for existing names.
    r = host.InvokeMethod(service, "CreateAccount", Args("grader02", "Quartz-9", Value::Ref(cs.paths[0])));
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  }
}

// Covers the two singletons side by side because they depend on the monitor record in different
// ways. The last part removes that record, so checks that need a readable display name have to
// stay above it.
TEST_F(AccountServiceTest, ServiceAndCapabilitiesInstances) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, kService));
  ASSERT_EQ(names.status.rc, CMPI_RC_OK) << Msg(names);
  ASSERT_EQ(names.paths.size(), 1u);
  EXPECT_TRUE(names.paths[0].SameAs(Service()));
  // The first and the last key are also checked by position, which fixes the order in which the
  // path is published.
  EXPECT_EQ(names.paths[0].keys[0].first, "SystemCreationClassName");
  EXPECT_EQ(names.paths[0].keys[3].first, "Name");
  Reply g = host.GetInstance(Service());
  ASSERT_EQ(g.status.rc, CMPI_RC_OK) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  // Strings are expected with their quotes, as Prop renders them; numbers, booleans and arrays
  // come without. Name is built from the display name, Room_1.A and "-AccountManagementService",
  // while InstanceID is fixed text that does not depend on the system.
  const std::pair<const char*, const char*> service[] = {
      {"Caption", "\"Tavix_Vireon_AccountManagementService\""},
      {"InstanceID", "\"Tavix:Vireon_AccountManagementService\""},
      {"Description", "\"CIM_AccountManagementService creates and manages Accounts\""},
      {"SystemName", "\"Room_1.A\""},
      {"ElementName", "\"Tavix_Vireon_AccountManagementService\""},
      {"Name", "\"Room_1.A-AccountManagementService\""},
      {"SystemCreationClassName", "\"Linux_ComputerSystem\""},
  };
  for (auto& w : service) EXPECT_EQ(Prop(g.instances[0], w.first), w.second) << w.first;
  EXPECT_EQ(host.EnumInstances(ObjectPath(kNs, kService)).instances.size(), 1u);
  EXPECT_EQ(host.GetInstance(Service("Room_2")).status.rc, CMPI_RC_ERR_NOT_FOUND);

  const char* caps = "Tavix_Vireon_AccountManagementCapabilities";
  Reply cn = host.EnumInstanceNames(ObjectPath(kNs, caps));
  ASSERT_EQ(cn.paths.size(), 1u);
  EXPECT_EQ(cn.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_AccountManagementCapabilities.InstanceID=\"Tavix:Vireon_"
            "AccountManagementCapabilities\"");
  // The InstanceID is compared ignoring case, so this lower-case key still finds the singleton.
  ObjectPath lower(kNs, caps);
  lower.Key("InstanceID", "tavix:vireon_accountmanagementcapabilities");
  Reply ci = host.GetInstance(lower);
  ASSERT_EQ(ci.status.rc, CMPI_RC_OK) << Msg(ci);
  ASSERT_EQ(ci.instances.size(), 1u);
  const auto& c = ci.instances[0];
  EXPECT_EQ(Prop(c, "ElementName"), "\"Tavix_Vireon_AccountManagementCapabilities\"");
  EXPECT_EQ(Prop(c, "Name"), "\"Room_1.A-AccountManagementCapabilities\"");
  EXPECT_EQ(Prop(c, "Description"),
            "\"Indicates support for managing the account and indicates supported operations. \"");
  EXPECT_EQ(Prop(c, "ElementNameEditSupported"), "false");
  // The array is compared as text, so the order of its elements counts too: {2,3,4} would fail.
  EXPECT_EQ(Prop(c, "OperationsSupported"), "{3,4,2}");
  EXPECT_EQ(Prop(c, "SupportedUserPasswordEncryptionAlgorithms"), "{0}");
  // A copy of the valid path with one key too many. The right InstanceID does not help: the extra
  // key is refused with a message of its own.
  ObjectPath twoKeys = cn.paths[0];
  twoKeys.Key("Name", "x");
  Reply bad = host.GetInstance(twoKeys);
  EXPECT_EQ(bad.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(bad), "This instance does not exist (wrong key)");
  ObjectPath wrong(kNs, caps);
  // One key with the right name and a plausible value, namely the InstanceID of another
  // capabilities class. It passes the check on the keys and must fail on the comparison of the
  // value.
  wrong.Key("InstanceID", "Tavix:Vireon_RoleBasedManagementCapabilities");
  EXPECT_EQ(Msg(host.GetInstance(wrong)), "This instance does not exist (wrong InstanceID)");

  // Without the monitor record: the paths keep no keys, the instances no
  // properties; the capabilities' path needs no record.
  Remove(SettingsDb());
  Reply n2 = host.EnumInstanceNames(ObjectPath(kNs, kService));
  EXPECT_EQ(n2.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(n2), "Could not get monitor information from database.");
  // The same cause gives two statuses: an enumeration fails with CMPI_RC_ERR_FAILED, while
  // GetInstance answers that the object is not found.
  EXPECT_EQ(host.GetInstance(Service()).status.rc, CMPI_RC_ERR_NOT_FOUND);
  // The capabilities' path holds only the fixed InstanceID, so it can still be built. The instance
  // also carries a Name that starts with the display name, and for that reason the enumeration of
  // instances below fails.
  EXPECT_EQ(host.EnumInstanceNames(ObjectPath(kNs, caps)).status.rc, CMPI_RC_OK);
  Reply i2 = host.EnumInstances(ObjectPath(kNs, caps));
  EXPECT_EQ(i2.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(i2), "Could not get monitor information from database.");
}

}  // namespace
