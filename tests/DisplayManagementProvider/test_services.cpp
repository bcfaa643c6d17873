// Tavix_Vireon_RemoteManagementService and Tavix_Vireon_WSManagementService
// through cmpihost: their instances from the settings store, their keys, and
// the method tables of RequestStateChange and SetWSIdentifyEnabledState.
#include "NetworkSupport.h"

using cmpihost::Host;
using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

// These constants serve both as the class names to ask for and as the key that selects a service's
// name suffix, its register and its row field below.
const char* const kRemote = "Tavix_Vireon_RemoteManagementService";
const char* const kWsman = "Tavix_Vireon_WSManagementService";
// The quotes are part of the expected text, since ToText prints a string value with them.
const char* const kDescription =
    "\"A class derived from CIM Service that represents the single node container of the Display Management "
    "System.\"";

// Both services share one set of helpers and mostly the same test bodies. Tests loop over the two
// class names, and whatever differs is chosen by comparing the name with kRemote.
class ServiceTest : public NetworkTest {
 protected:
  // Builds the full key path of a service on the system Lab_1. Any class other than kRemote gets
  // the WS-Management suffix, so the helper is meant for these two classes only.
  static ObjectPath Path(const char* cls) {
    return SystemPath(cls, "Lab_1", strcmp(cls, kRemote) == 0 ? "RemoteManagementService" : "WSManagementService");
  }
  // Property names in the order they were set; the host seeds an instance
  // with its path's keys, so those come first whatever the provider's order.
  static std::vector<std::string> Names(const cmpihost::Instance& i) {
    // Name and SystemName, for instance, are keys of the path and are dropped here, although both
    // can be read from the instance. What remains is the provider's own order of its other
    // properties.
    std::vector<std::string> n;
    for (auto& p : i.props)
      if (!i.path.FindKey(p.first)) n.push_back(p.first);
    return n;
  }
};

// The web and WS-Management rows are given opposite values, so a provider that read the other
// service's row would show the wrong EnabledState. A stored 1 appears as 2, enabled, and a stored
// 0 as 3, disabled.
TEST_F(ServiceTest, InstancesCarryTheirPropertiesInOrderFromTheStore) {
  RemoteRows rows;
  rows.web = "1";
  rows.wsman = "0";
  rows.identify = "1";
  WriteRemoteRows(root, rows);
  Reply rm = host.EnumInstances(ObjectPath("root/cimv2", kRemote));
  ASSERT_EQ(rm.status.rc, 0) << Msg(rm);
  ASSERT_EQ(rm.instances.size(), 1u);
  EXPECT_EQ(Names(rm.instances[0]), (std::vector<std::string>{"EnabledState", "Caption", "ElementName", "InstanceID",
                                                              "Description", "AvailableRequestedStates"}));
  const std::pair<const char*, std::string> rmWant[] = {
      {"EnabledState", "2"},
      {"SystemName", "\"Lab_1\""},
      {"Name", "\"Lab_1-RemoteManagementService\""},
      {"Caption", "\"Tavix_Vireon_RemoteManagementService\""},
      {"InstanceID", "\"Tavix:Vireon_RemoteManagementService\""},
      {"Description", kDescription},
  };
  for (auto& [name, text] : rmWant) EXPECT_EQ(rm.instances[0].Find(name)->ToText(), text) << name;
  // The type and the length are asserted before the elements are read, since indexing a shorter
  // array would be undefined behaviour instead of a test failure.
  const Value* states = rm.instances[0].Find("AvailableRequestedStates");
  ASSERT_EQ(states->type, CMPI_uint16A);
  ASSERT_EQ(states->array.size(), 2u);
  EXPECT_EQ(states->array[0].u, 2u);
  EXPECT_EQ(states->array[1].u, 3u);

  // The WS-Management provider writes trace lines to standard output, and capturing keeps them out
  // of the test log. GoogleTest allows one capture at a time, so each start needs its matching
  // GetCapturedStdout before the next.
  testing::internal::CaptureStdout();
  Reply ws = host.EnumInstances(ObjectPath("root/cimv2", kWsman));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ws.status.rc, 0) << Msg(ws);
  ASSERT_EQ(ws.instances.size(), 1u);
  EXPECT_EQ(Names(ws.instances[0]).front(), "WSIdentifySupportEnabled");
  EXPECT_EQ(ws.instances[0].Find("WSIdentifySupportEnabled")->ToText(), "true");
  EXPECT_EQ(ws.instances[0].Find("EnabledState")->ToText(), "3");
  EXPECT_EQ(ws.instances[0].Find("Name")->ToText(), "\"Lab_1-WSManagementService\"");
  EXPECT_EQ(ws.instances[0].Find("InstanceID")->ToText(), "\"Tavix:Vireon_WSManagementService\"");

  // All three values are flipped and read again through the same host. The answers must follow,
  // which shows that they come from the store at each call and are not remembered from the first
  // enumeration.
  rows.web = "0";
  rows.wsman = "1";
  rows.identify = "0";
  WriteRemoteRows(root, rows);
  EXPECT_EQ(host.EnumInstances(ObjectPath("root/cimv2", kRemote)).instances[0].Find("EnabledState")->ToText(), "3");
  Reply ws2 = host.EnumInstances(ObjectPath("root/cimv2", kWsman));
  EXPECT_EQ(ws2.instances[0].Find("WSIdentifySupportEnabled")->ToText(), "false");
  EXPECT_EQ(ws2.instances[0].Find("EnabledState")->ToText(), "2");
}

// A path returned by enumeration must work unchanged in GetInstance. After that one key at a time
// is altered while the others stay right, so each message can be traced to the key it names.
TEST_F(ServiceTest, EnumeratedPathsAreFoundAndAChangedKeyIsNot) {
  for (const char* cls : {kRemote, kWsman}) {
    Reply e = host.EnumInstanceNames(ObjectPath("root/cimv2", cls));
    ASSERT_EQ(e.status.rc, 0) << Msg(e);
    ASSERT_EQ(e.paths.size(), 1u);
    EXPECT_TRUE(e.paths[0].SameAs(Path(cls))) << e.paths[0].ToText();
    Reply g = host.GetInstance(e.paths[0]);
    EXPECT_EQ(g.status.rc, 0) << Msg(g);
    EXPECT_EQ(g.instances.size(), 1u);
    struct {
      const char* key;
      const char* value;
      const char* msg;
    } wrong[] = {
        {"Name", "Lab_1-Other", "This instance does not exist (wrong Name.)"},
        {"SystemName", "Lab_2", "This instance does not exist (wrong SystemName)."},
        {"SystemCreationClassName", "CIM_System", "This class name does not exist (wrong SystemCreationClassName)."},
        {"CreationClassName", "Tavix_Vireon_Monitor", "This class name does not exist (wrong CreationClassName)."},
    };
    // The keys are searched by name, so the table does not depend on their order. Only the key
    // value changes, also for CreationClassName: the path's own class stays, and the request still
    // reaches the same provider.
    for (auto& w : wrong) {
      ObjectPath p = e.paths[0];
      for (auto& k : p.keys)
        if (k.first == w.key) k.second = Value::String(w.value);
      Reply bad = host.GetInstance(p);
      EXPECT_EQ(bad.status.rc, CMPI_RC_ERR_NOT_FOUND) << cls << " " << w.key;
      EXPECT_EQ(Msg(bad), w.msg) << cls << " " << w.key;
      EXPECT_EQ(bad.done, 0) << cls << " " << w.key;  // a refused path leaves the result open
    }
  }
}

// The trace text is fixed behaviour of one provider and its absence is fixed for the other. Each
// half has its own capture, as the lines of the first would otherwise be found when looking for
// "---" in the second.
TEST_F(ServiceTest, WSManagementPrintsItsTraceLinesTheRemoteServiceNone) {
  testing::internal::CaptureStdout();
  host.EnumInstanceNames(ObjectPath("root/cimv2", kWsman));
  host.GetInstance(Path(kWsman));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("--- Tavix_Vireon_WSManagementService CMPI EnumInstanceNames() exited\n"), std::string::npos);
  EXPECT_NE(out.find("--- Tavix_Vireon_WSManagementService CMPI GetInstance() called\n"), std::string::npos);
  EXPECT_NE(out.find("--- Tavix_Vireon_WSManagementService CMPI GetInstance() exited\n"), std::string::npos);
  testing::internal::CaptureStdout();
  host.EnumInstanceNames(ObjectPath("root/cimv2", kRemote));
  host.GetInstance(Path(kRemote));
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("---"), std::string::npos);
}

// Dropping the table leaves a database that still opens, so it is the query that fails and not the
// opening of the file. Listing names fails as well, because it too needs the store, but with a
// text of its own.
TEST_F(ServiceTest, AnUnreadableStoreFailsTheInstanceWithTheRemoteManagementText) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root.At("/home/divudazorivEdo/tmpfs/mivarsettings.db").c_str(), &db), SQLITE_OK);
  Exec(db, "DROP TABLE monitorsettings");
  // The test's handle is closed before the providers run, so the table is gone for them and this
  // connection can hold no lock on the file.
  sqlite3_close(db);
  for (const char* cls : {kRemote, kWsman}) {
    Reply e = host.EnumInstances(ObjectPath("root/cimv2", cls));
    EXPECT_EQ(e.status.rc, CMPI_RC_ERR_FAILED) << cls;
    EXPECT_EQ(Msg(e), "Failed to get remote management info.") << cls;
    Reply n = host.EnumInstanceNames(ObjectPath("root/cimv2", cls));
    EXPECT_EQ(n.status.rc, CMPI_RC_ERR_FAILED) << cls;
    EXPECT_EQ(Msg(n), "Failed to get monitor information from database.") << cls;
  }
}

// One call and its full outcome. withArg separates an argument that is absent from one that is
// present but empty, as the two give different messages; arg is ignored when it is false.
struct StateCase {
  const char* what;
  const char* cls;
  const char* method;
  const char* user;  // "" no principal
  bool withArg;
  Value arg;
  const char* featureOn;  // value of register 85 or 91 in the store
  int rc;
  const char* msg;
  uint32_t valrc;
  int sentValue;  // -1: nothing sent
};

// State 2 turns a service on and is sent as 1; state 3 turns it off and is sent as 0. Asking for 2
// while the store already says on sends nothing, but asking for 3 is sent even when the service is
// off. The text is read as a leading number: "  3 please" counts as 3, and "two" counts as 0 and
// is refused as out of range. The user is checked before the argument, so an ordinary user who
// passes none is told about access.
TEST_F(ServiceTest, RequestStateChangeTable) {
  const StateCase cases[] = {
      {"on, 2 asked: nothing sent", kRemote, "RequestStateChange", "Admin", true, Value::String("2"), "1", 0, "<none>",
       0, -1},
      {"on, 3 asked", kRemote, "RequestStateChange", "Admin", true, Value::String("3"), "1", 0, "<none>", 0, 0},
      {"off, 3 asked: sent all the same", kRemote, "RequestStateChange", "Admin", true, Value::String("3"), "0", 0,
       "<none>", 0, 0},
      {"off, 2 asked", kRemote, "RequestStateChange", "Admin", true, Value::String("2"), "0", 0, "<none>", 0, 1},
      {"method name in other case", kRemote, "requestSTATEchange", "Admin", true, Value::String("2"), "0", 0, "<none>",
       0, 1},
      {"leading blanks and a tail", kWsman, "RequestStateChange", "Admin", true, Value::String("  3 please"), "1", 0,
       "<none>", 0, 0},
      {"ws on, 2 asked", kWsman, "RequestStateChange", "Admin", true, Value::String("2"), "1", 0, "<none>", 0, -1},
      {"ws off, 2 asked", kWsman, "RequestStateChange", "Admin", true, Value::String("2"), "0", 0, "<none>", 0, 1},
      {"4", kRemote, "RequestStateChange", "Admin", true, Value::String("4"), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid input value range. Valid values are 2 and 3", 2, -1},
      {"no digits read as 0", kWsman, "RequestStateChange", "Admin", true, Value::String("two"), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid input value range. Valid values are 2 and 3", 2, -1},
      {"beyond int", kWsman, "RequestStateChange", "Admin", true, Value::String("99999999999"), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid input value range. Valid values are 2 and 3", 2, -1},
      {"missing (remote)", kRemote, "RequestStateChange", "Admin", false, Value(), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Required argument RequestedState missing.", 2, -1},
      {"missing (ws)", kWsman, "RequestStateChange", "Admin", false, Value(), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Required argument RequestStateChange missing.", 2, -1},
      {"wrong kind", kRemote, "RequestStateChange", "Admin", true, Value::Uint16(3), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid type of parameter.", 2, -1},
      {"empty", kWsman, "RequestStateChange", "Admin", true, Value::String(""), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid parameter. Value is missing.", 2, -1},
      {"ordinary user", kRemote, "RequestStateChange", "user1", true, Value::String("3"), "1",
       CMPI_RC_ERR_ACCESS_DENIED, "Operation not allowed for non-admin user credentials", 2, -1},
      {"ordinary user, argument never read", kWsman, "RequestStateChange", "user1", false, Value(), "1",
       CMPI_RC_ERR_ACCESS_DENIED, "Operation not allowed for non-admin user credentials", 2, -1},
      {"unknown user", kWsman, "RequestStateChange", "nobody", true, Value::String("3"), "1", CMPI_RC_ERR_FAILED,
       "User does not exist", 2, -1},
      {"no principal", kRemote, "RequestStateChange", "", true, Value::String("3"), "1", CMPI_RC_ERR_FAILED,
       "Could not get user credentials", 2, -1},
      {"unknown method", kRemote, "SetWSIdentifyEnabledState", "Admin", true, Value::String("3"), "1",
       CMPI_RC_ERR_NOT_FOUND, "SetWSIdentifyEnabledState", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemoteRows rows;
    (strcmp(c.cls, kRemote) == 0 ? rows.web : rows.wsman) = c.featureOn;
    // The rows start from their defaults in every case and only the field of the service under
    // test is set, so no case inherits the state of the one before.
    WriteRemoteRows(root, rows);
    // The host keeps its principal between calls, so every case sets it, including those that need
    // none: the empty string stands for no principal.
    host.SetPrincipal(c.user);
    responder->Clear();
    NamedValues in;
    if (c.withArg) in.emplace_back("RequestedState", c.arg);
    testing::internal::CaptureStdout();
    Reply r = host.InvokeMethod(Path(c.cls), c.method, in);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    // The method's return value is delivered even when the status is an error: 0 for success, 1
    // for an unknown method and 2 for other failures.
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].type, CMPI_uint32);
    EXPECT_EQ(r.data[0].u, c.valrc);
    auto sent = Sent(c.sentValue < 0 ? 0 : 1);
    if (c.sentValue < 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      // Asserted first because sent[0] is read below. The request must touch exactly one register
      // of group 4: 85 for the remote service, 91 for WS-Management.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].Group(), 4);
      EXPECT_EQ(sent[0].Count(), 1);
      EXPECT_EQ(sent[0].Register(0), strcmp(c.cls, kRemote) == 0 ? 85 : 91);
      EXPECT_EQ(sent[0].Value(0), c.sentValue);
    }
  }
}

// Only strings are accepted: true or false in any mix of case, 1 or 0. "yes" and "2" are invalid
// values, while a real CMPI boolean is refused for its type. Register 92 receives 1 or 0.
TEST_F(ServiceTest, SetWSIdentifyEnabledStateTable) {
  struct {
    const char* what;
    const char* user;
    bool withArg;
    Value arg;
    int rc;
    const char* msg;
    uint32_t valrc;
    int sentValue;
  } cases[] = {
      {"TRUE", "Admin", true, Value::String("TRUE"), 0, "<none>", 0, 1},
      {"fAlSe", "Admin", true, Value::String("fAlSe"), 0, "<none>", 0, 0},
      {"1", "Admin", true, Value::String("1"), 0, "<none>", 0, 1},
      {"0", "Admin", true, Value::String("0"), 0, "<none>", 0, 0},
      {"yes", "Admin", true, Value::String("yes"), CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.", 2, -1},
      {"2", "Admin", true, Value::String("2"), CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.", 2, -1},
      {"missing", "Admin", false, Value(), CMPI_RC_ERR_INVALID_PARAMETER,
       "Required argument WSIdentifySupportEnabled missing.", 2, -1},
      {"wrong kind", "Admin", true, Value::Boolean(true), CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.",
       2, -1},
      {"empty", "Admin", true, Value::String(""), CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter. Value is missing.",
       2, -1},
      {"ordinary user", "user1", true, Value::String("1"), CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials", 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.SetPrincipal(c.user);
    responder->Clear();
    NamedValues in;
    if (c.withArg) in.emplace_back("WSIdentifySupportEnabled", c.arg);
    testing::internal::CaptureStdout();
    // The method name is given in lower case throughout, so every row also relies on names being
    // matched without regard to case.
    Reply r = host.InvokeMethod(Path(kWsman), "setwsidentifyenabledstate", in);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].u, c.valrc);
    // The trace line naming the user is expected in every case, also where the user is then denied
    // or the argument is bad.
    EXPECT_NE(out.find(std::string("AccountSetInstance: requesting user is ") + c.user + "\n"), std::string::npos);
    auto sent = responder->Requests();  // awaited: already answered
    if (c.sentValue < 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].Register(0), 92);
      EXPECT_EQ(sent[0].Value(0), c.sentValue);
    }
  }
}

// Three variations on a valid path: another class, the same class in different case, and one wrong
// key. The first and the last must be refused and the middle one accepted.
TEST_F(ServiceTest, CallsOnAnotherClassOrWithWrongKeysAreRefused) {
  for (const char* cls : {kRemote, kWsman}) {
    ObjectPath other = Path(cls);
    other.cls = "Tavix_Vireon_IPNetworkConnection";
    Reply r = host.InvokeMethod(other, "RequestStateChange", {{"RequestedState", Value::String("3")}});
    // Dispatched by class to the connection's provider, which has no methods.
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    // State 2 is asked for on purpose. With the service already on it succeeds without a request,
    // which keeps the closing check for an empty record valid; state 3 would send a 0.
    ObjectPath lower = Path(cls);
    lower.cls = strcmp(cls, kRemote) == 0 ? "tavix_vireon_remotemanagementservice" : "TAVIX_VIREON_WSMANAGEMENTSERVICE";
    Reply ok = host.InvokeMethod(lower, "RequestStateChange", {{"RequestedState", Value::String("2")}});
    EXPECT_EQ(ok.status.rc, CMPI_RC_OK) << Msg(ok) << " class name compared ignoring case";
    ObjectPath badKey = Path(cls);
    // This key is picked by position, so the test depends on the order in which SystemPath adds
    // the keys.
    badKey.keys[1].second = Value::String("Lab_2");
    Reply k = host.InvokeMethod(badKey, "RequestStateChange", {{"RequestedState", Value::String("3")}});
    EXPECT_EQ(k.status.rc, CMPI_RC_ERR_NOT_FOUND);
    // Unlike GetInstance, which leaves its result open on a refused path, a method call with a
    // wrong key still returns a value, namely 2.
    ASSERT_EQ(k.data.size(), 1u);
    EXPECT_EQ(k.data[0].u, 2u);
  }
  // Checked once after both classes, so a request sent by any of the six calls would fail it.
  EXPECT_TRUE(responder->Requests().empty());
}

}  // namespace
