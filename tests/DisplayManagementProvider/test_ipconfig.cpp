// Tavix_Vireon_IPNetworkConnection, Tavix_Vireon_IPConfigurationService and
// the four IP setting-data classes through cmpihost: instances, keys, the
// configuration method's table and the static setting's ModifyInstance.
#include "NetworkSupport.h"

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

const char* const kIpConfigNs = "root/cimv2";
const char* const kService = "Tavix_Vireon_IPConfigurationService";
const char* const kIpConfigStatic = "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData";
const char* const kIpConfigDhcp = "Tavix_Vireon_DHCPSettingData";

// InstanceID is the only key of these classes. The id is taken as given, so the tests can also
// build well-formed paths that must not be found.
ObjectPath Setting(const char* cls, const char* id) {
  ObjectPath p(kIpConfigNs, cls);
  p.Key("InstanceID", id);
  return p;
}

class IPConfigTest : public NetworkTest {
 protected:
  // The rendered text keeps the type visible: a string comes back in quotes, such as "OK", and a
  // number without them, such as 2. An absent property gives a marker without quotes, which cannot
  // be mistaken for a string value.
  static std::string Text(const Instance& i, const char* name) {
    const Value* v = i.Find(name);
    return v ? v->ToText() : "<absent>";
  }
};

TEST_F(IPConfigTest, ConnectionAndServiceInstances) {
  Reply c = host.EnumInstances(ObjectPath(kIpConfigNs, "Tavix_Vireon_IPNetworkConnection"));
  ASSERT_EQ(c.status.rc, 0) << Msg(c);
  ASSERT_EQ(c.instances.size(), 1u);
  EXPECT_TRUE(
      c.instances[0].path.SameAs(SystemPath("Tavix_Vireon_IPNetworkConnection", "Lab_1", "IPNetworkConnection")));
  EXPECT_EQ(Text(c.instances[0], "Status"), "\"OK\"");
  EXPECT_EQ(Text(c.instances[0], "InstanceID"), "\"Tavix:Vireon_IPNetworkConnection\"");
  EXPECT_EQ(Text(c.instances[0], "Description"),
            "\"A class derived from CIM IPNetworkConnectiom that represents the single node container of the Display "
            "management.\"");
  EXPECT_EQ(Text(c.instances[0], "Caption"), "<absent>");

  Reply s = host.EnumInstances(ObjectPath(kIpConfigNs, kService));
  ASSERT_EQ(s.status.rc, 0) << Msg(s);
  ASSERT_EQ(s.instances.size(), 1u);
  EXPECT_EQ(Text(s.instances[0], "Name"), "\"Lab_1-IPConfigurationService\"");
  EXPECT_EQ(Text(s.instances[0], "InstanceID"), "\"Tavix:Vireon_IPConfigurationService\"");
  const Value* states = s.instances[0].Find("AvailableRequestedStates");
  // Find gives a null pointer for a property that is not there, so this check has to end the test
  // before the array is read.
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->array.size(), 1u);
  EXPECT_EQ(states->array[0].u, 2u);
  EXPECT_EQ(Text(s.instances[0], "Caption"), "<absent>");

  for (const char* cls : {"Tavix_Vireon_IPNetworkConnection", kService}) {
    // The two replies are told apart by class name: the first round falls through to the
    // connection's path, the second takes the service's. Both paths come from the enumeration, so
    // this also shows that an enumerated path can be fed back to GetInstance.
    Reply g = host.GetInstance(s.instances[0].path.cls == cls ? s.instances[0].path : c.instances[0].path);
    EXPECT_EQ(g.status.rc, 0) << cls << " " << Msg(g);
  }
  // The connection has no methods of its own: whatever the name, it is echoed as the message and
  // no return value is set. The service differs here, since its refusals do carry a return value.
  Reply m = host.InvokeMethod(c.instances[0].path, "AnyMethod", {});
  EXPECT_EQ(m.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(Msg(m), "AnyMethod");
  EXPECT_TRUE(m.data.empty());
}

TEST_F(IPConfigTest, SettingDataInstancesAndKeys) {
  // The addresses are stored before anything is read, so that the static setting's three arrays
  // below have known contents.
  RemoteRows rows;
  rows.address = "10.1.2.3";
  rows.mask = "255.255.0.0";
  rows.gateway = "10.1.0.1";
  WriteRemoteRows(root, rows);
  struct {
    const char* cls;
    const char* id;
    // The exact number of properties, so publishing one more or one fewer in a class means
    // changing its row here.
    size_t props;
  } classes[] = {
      {kIpConfigStatic, "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData", 13},
      {kIpConfigDhcp, "Tavix:Vireon_DHCPSettingData", 10},
      {"Tavix_Vireon_IPAssignmentSettingData", "Tavix:Vireon_IPAssignmentSettingData", 5},
      {"Tavix_Vireon_IPVersionSettingData", "Tavix:Vireon_IPVersionSettingData", 1},  // the key alone
  };
  for (auto& c : classes) {
    SCOPED_TRACE(c.cls);
    Reply n = host.EnumInstanceNames(ObjectPath(kIpConfigNs, c.cls));
    ASSERT_EQ(n.status.rc, 0) << Msg(n);
    ASSERT_EQ(n.paths.size(), 1u);
    EXPECT_TRUE(n.paths[0].SameAs(Setting(c.cls, c.id))) << n.paths[0].ToText();
    Reply g = host.GetInstance(n.paths[0]);
    ASSERT_EQ(g.status.rc, 0) << Msg(g);
    ASSERT_EQ(g.instances.size(), 1u);
    EXPECT_EQ(g.instances[0].props.size(), c.props);
    std::string other = c.id;
    // Turning the leading T into t gives an id that differs in letter case only. It must not be
    // found, which pins the key comparison as case-sensitive.
    other[0] = 't';
    Reply bad = host.GetInstance(Setting(c.cls, other.c_str()));
    EXPECT_EQ(bad.status.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(Msg(bad), "This class name does not exist (wrong InstanceID).");
    EXPECT_EQ(bad.done, 0);  // a refused path leaves the result open
    // A path without any key has the same return code as a wrong key, and only the message tells
    // the two apart.
    Reply none = host.GetInstance(ObjectPath(kIpConfigNs, c.cls));
    EXPECT_EQ(none.status.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(Msg(none), "Could not get InstanceID of instance.");
    EXPECT_EQ(none.done, 0);
    Reply m = host.InvokeMethod(n.paths[0], "RequestStateChange", {});
    EXPECT_EQ(m.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Msg(m), "RequestStateChange");
  }
  // at(0) throws on an empty result, so a failed enumeration ends the test instead of reading past
  // the end.
  Instance st = host.EnumInstances(ObjectPath(kIpConfigNs, kIpConfigStatic)).instances.at(0);
  EXPECT_EQ(Text(st, "Name"), "\"Lab_1-ExtendedStaticIPAssignmentSettingData\"");
  // The status is a string made of the four letters NULL, hence the inner quotes; a missing
  // property would read as <absent>.
  EXPECT_EQ(Text(st, "Status"), "\"NULL\"");
  EXPECT_EQ(Text(st, "Description"), "\" \"");
  EXPECT_EQ(Text(st, "ChangeableType"), "2");
  // Each address property is an array even though the store holds a single address, so the value
  // is expected in element 0.
  EXPECT_EQ(st.Find("IPAddresses")->array.at(0).str, "10.1.2.3");
  EXPECT_EQ(st.Find("SubnetMasks")->array.at(0).str, "255.255.0.0");
  EXPECT_EQ(st.Find("GatewayAddresses")->array.at(0).str, "10.1.0.1");
  EXPECT_EQ(Text(st, "AddressOrigin"), "3");
  EXPECT_EQ(Text(st, "ProtocolIFType"), "4096");
  EXPECT_EQ(Text(st, "ConfigurationName"), "\"Lab_1-IPConfigurationMode\"");
  Instance dh = host.EnumInstances(ObjectPath(kIpConfigNs, kIpConfigDhcp)).instances.at(0);
  EXPECT_EQ(Text(dh, "Name"), "\"Lab_1-DHCPSettingData\"");
  // AddressOrigin separates the three classes that publish it here: 3 for the static setting, 4
  // for this one and 11 for the last.
  EXPECT_EQ(Text(dh, "AddressOrigin"), "4");
  EXPECT_EQ(Text(dh, "ChangeableType"), "0");
  EXPECT_EQ(Text(dh, "Status"), "\"OK\"");
  Instance ag = host.EnumInstances(ObjectPath(kIpConfigNs, "Tavix_Vireon_IPAssignmentSettingData")).instances.at(0);
  EXPECT_EQ(Text(ag, "ConfigurationName"), "\"Lab_1-IPConfigurationAccumulator\"");
  EXPECT_EQ(Text(ag, "AddressOrigin"), "11");
}

// One call of the service's method with its expected outcome. A refusing row departs from a valid
// call in a single place, so its message can be traced to that one check.
struct ApplyCase {
  const char* what;
  const char* method;
  const char* user;
  NamedValues args;
  const char* web;  // register 85 in the store
  int rc;
  const char* msg;
  // The method's own return value, separate from the status code: 0 when the setting was applied,
  // 1 for each refusal in the table, whatever its status code.
  uint32_t valrc;
  // The mode expected in register 86: 0 when the DHCP setting is passed, 1 for the static one.
  int sentMode;  // -1: nothing sent
};

TEST_F(IPConfigTest, ApplySettingToIPNetworkConnectionTable) {
  const ObjectPath conn = SystemPath("Tavix_Vireon_IPNetworkConnection", "Lab_1", "IPNetworkConnection");
  const ObjectPath dhcp = Setting(kIpConfigDhcp, "Tavix:Vireon_DHCPSettingData");
  const ObjectPath stat = Setting(kIpConfigStatic, "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData");
  // A complete, valid argument list. Mode must be a string that is not empty, but its content does
  // not choose the mode: "anything" works for both settings, and the class of the SettingData
  // reference decides what is sent.
  auto args = [&](const ObjectPath& setting) {
    return NamedValues{{"IPNetworkConnection", Value::Ref(conn)},
                       {"Mode", Value::String("anything")},
                       {"SettingData", Value::Ref(setting)}};
  };
  // Starts from the valid DHCP arguments and takes one away, to reach the "missing" texts.
  auto without = [&](const char* name) {
    NamedValues a = args(dhcp);
    for (auto it = a.begin(); it != a.end(); ++it)
      if (it->first == name) {
        // erase invalidates the iterator, so the loop has to be left at once.
        a.erase(it);
        break;
      }
    return a;
  };
  // Replaces the value in place and keeps the order of the arguments. A misspelt name would change
  // nothing and leave a valid call, so the names in the table must match those in args.
  auto with = [&](const char* name, Value v) {
    NamedValues a = args(dhcp);
    for (auto& p : a)
      if (p.first == name) p.second = v;
    return a;
  };
  // A reference by type but with no path in it. It passes the type check and so reaches the later
  // check for an empty value, which has a text of its own.
  Value nullRef;
  nullRef.type = CMPI_ref;
  // An unrelated class without keys. The row that passes it as the connection succeeds, so neither
  // the class nor the keys of that argument are checked, in contrast to SettingData.
  ObjectPath anyClass(kIpConfigNs, "Tavix_Vireon_Monitor");
  const ApplyCase cases[] = {
      {"dhcp", "ApplySettingToIPNetworkConnection", "Admin", args(dhcp), "1", 0, "<none>", 0, 0},
      {"static", "ApplySettingToIPNetworkConnection", "Admin", args(stat), "1", 0, "<none>", 0, 1},
      {"connection of any class", "ApplySettingToIPNetworkConnection", "Admin",
       with("IPNetworkConnection", Value::Ref(anyClass)), "1", 0, "<none>", 0, 0},
      {"wrong InstanceID case", "ApplySettingToIPNetworkConnection", "Admin",
       args(Setting(kIpConfigDhcp, "tavix:Vireon_DHCPSettingData")), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "This Input class does not exist (wrong InstanceID).", 1, -1},
      {"setting without key", "ApplySettingToIPNetworkConnection", "Admin",
       args(ObjectPath(kIpConfigNs, kIpConfigStatic)), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Could not get key of instance(Tavix_Vireon_ExtendedStaticIPAssignmentSettingData).", 1, -1},
      {"setting of another class", "ApplySettingToIPNetworkConnection", "Admin", args(conn), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid classname for SettingData", 1, -1},
      {"connection missing", "ApplySettingToIPNetworkConnection", "Admin", without("IPNetworkConnection"), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Required argument IPNetworkConnection missing.", 1, -1},
      {"connection not a reference", "ApplySettingToIPNetworkConnection", "Admin",
       with("IPNetworkConnection", Value::String("x")), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid type of parameter(IPNetworkConnection).", 1, -1},
      {"connection empty", "ApplySettingToIPNetworkConnection", "Admin", with("IPNetworkConnection", nullRef), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter(IPNetworkConnection).", 1, -1},
      {"mode missing", "ApplySettingToIPNetworkConnection", "Admin", without("Mode"), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Required argument Mode  missing.", 1, -1},
      {"mode not a string", "ApplySettingToIPNetworkConnection", "Admin", with("Mode", Value::Uint16(1)), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter(Mode).", 1, -1},
      {"mode empty", "ApplySettingToIPNetworkConnection", "Admin", with("Mode", Value::String("")), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter. Mode Value is empty.", 1, -1},
      {"setting missing", "ApplySettingToIPNetworkConnection", "Admin", without("SettingData"), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Required argument SettingData missing.", 1, -1},
      {"setting not a reference", "ApplySettingToIPNetworkConnection", "Admin",
       with("SettingData", Value::String("Tavix:Vireon_DHCPSettingData")), "1", CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid type of parameter(SettingData).", 1, -1},
      {"setting empty", "ApplySettingToIPNetworkConnection", "Admin", with("SettingData", nullRef), "1",
       CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter(SettingData).", 1, -1},
      {"remote management off", "ApplySettingToIPNetworkConnection", "Admin", args(dhcp), "0", CMPI_RC_ERR_FAILED,
       "Remote management status is disabled.", 1, -1},
      {"ordinary user", "ApplySettingToIPNetworkConnection", "user1", args(dhcp), "1", CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials", 1, -1},
      {"RequestStateChange", "RequestStateChange", "Admin", args(dhcp), "1", CMPI_RC_ERR_NOT_SUPPORTED,
       "RequestStateChange", 1, -1},
      {"method name in other case", "applySettingToIPNetworkConnection", "Admin", args(dhcp), "1",
       CMPI_RC_ERR_NOT_FOUND, "applySettingToIPNetworkConnection", 1, -1},
  };
  const ObjectPath service = SystemPath(kService, "Lab_1", "IPConfigurationService");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The store is rewritten from defaults in each round, so a row that switches remote management
    // off does not affect the rows after it.
    RemoteRows rows;
    rows.web = c.web;
    WriteRemoteRows(root, rows);
    host.SetPrincipal(c.user);
    // Requests of earlier rows are dropped, so what is counted below was sent by this call.
    responder->Clear();
    // What the call prints is captured and thrown away. Only one capture can be active at a time,
    // so it has to be ended before the next round begins.
    testing::internal::CaptureStdout();
    Reply r = host.InvokeMethod(service, c.method, c.args);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    // Exactly one return value is expected on refusals as well, even for a method name that is not
    // known.
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].u, c.valrc);
    auto sent = Sent(c.sentMode < 0 ? 0 : 1);
    if (c.sentMode < 0) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      // The mode travels as a four-byte integer with the low byte first, so mode 1 is 1, 0, 0, 0.
      // The whole image is compared, which also rules out further entries.
      EXPECT_EQ(Image(sent[0]), SetRequestImage(4, {{0, 86, {static_cast<unsigned char>(c.sentMode), 0, 0, 0}}}));
    }
  }
  // Switched off and busy: the switch is reported first.
  RemoteRows off;
  off.web = "0";
  WriteRemoteRows(root, off);
  // Both reasons to refuse now hold together, so the message shows which one is tested first. The
  // user is still Admin from the last row, and so access rights play no part.
  SetEngineState(root, 1);
  Reply r = host.InvokeMethod(service, "ApplySettingToIPNetworkConnection", args(dhcp));
  EXPECT_EQ(Msg(r), "Remote management status is disabled.");
  ObjectPath other = service;
  // Only the s of "service" is in lower case. The unsupported code shows that the class was
  // recognised all the same. It comes back while the switch is off and the engine is busy, so the
  // method name is judged ahead of both.
  other.cls = "Tavix_Vireon_IPConfigurationservice";
  Reply lower = host.InvokeMethod(other, "RequestStateChange", args(dhcp));
  EXPECT_EQ(lower.status.rc, CMPI_RC_ERR_NOT_SUPPORTED) << "class name compared ignoring case";
}

TEST_F(IPConfigTest, ModifyInstanceOfTheStaticSettingTable) {
  struct {
    const char* what;
    const char* user;
    // The properties of the modified instance as name and value. Leaving one out of a row is how a
    // missing property is tested.
    std::vector<std::pair<const char*, Value>> props;
    int rc;
    const char* msg;
    std::vector<std::vector<unsigned char>> bytes;  // registers 87 to 89; empty: nothing sent
  } cases[] = {
      {"two parts leave two zero bytes",
       "Admin",
       {{"IPAddresses", StringArray({"10.1"})},
        {"SubnetMasks", StringArray({"255.0.0.0"})},
        {"GatewayAddresses", StringArray({"10.0.0.1", "10.0.0.9"})}},
       0,
       "<none>",
       {{10, 1, 0, 0}, {255, 0, 0, 0}, {10, 0, 0, 1}}},
      {"parts above 255 keep their low byte, non-digits read as 0",
       "Admin",
       {{"IPAddresses", StringArray({"300.1.x.4"})},
        {"SubnetMasks", StringArray({"255.255.255.0"})},
        {"GatewayAddresses", StringArray({"1.2.3.4"})}},
       0,
       "<none>",
       {{44, 1, 0, 4}, {255, 255, 255, 0}, {1, 2, 3, 4}}},
      {"five parts are refused",
       "Admin",
       {{"IPAddresses", StringArray({"1.2.3.4.5"})},
        {"SubnetMasks", StringArray({"255.255.255.0"})},
        {"GatewayAddresses", StringArray({"1.2.3.4"})}},
       CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid parameter(IPAddresses).",
       {}},
      {"many parts in the gateway",
       "Admin",
       {{"IPAddresses", StringArray({"1.2.3.4"})},
        {"SubnetMasks", StringArray({"255.255.255.0"})},
        {"GatewayAddresses", StringArray({"1.2.3.4.5.6.7.8.9.10.11.12"})}},
       CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid parameter(GatewayAddresses).",
       {}},
      {"empty address array",
       "Admin",
       {{"IPAddresses", StringArray({})},
        {"SubnetMasks", StringArray({"255.255.255.0"})},
        {"GatewayAddresses", StringArray({"1.2.3.4"})}},
       CMPI_RC_ERR_FAILED,
       "Could not get IPAddresses",
       {}},
      {"subnet mask missing",
       "Admin",
       {{"IPAddresses", StringArray({"1.2.3.4"})}, {"GatewayAddresses", StringArray({"1.2.3.4"})}},
       CMPI_RC_ERR_FAILED,
       "Could not get SubnetMasks",
       {}},
      {"gateway not an array",
       "Admin",
       {{"IPAddresses", StringArray({"1.2.3.4"})},
        {"SubnetMasks", StringArray({"255.255.255.0"})},
        {"GatewayAddresses", Value::String("1.2.3.4")}},
       CMPI_RC_ERR_FAILED,
       "Could not get GatewayAddresses",
       {}},
      {"ordinary user",
       "user1",
       {{"IPAddresses", StringArray({"1.2.3.4"})},
        {"SubnetMasks", StringArray({"255.255.255.0"})},
        {"GatewayAddresses", StringArray({"1.2.3.4"})}},
       CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials",
       {}},
  };
  RemoteRows off;
  off.web = "0";  // remote management off does not stop this one
  // Written once ahead of the loop, so each row runs with the switch off, including those that
  // succeed.
  WriteRemoteRows(root, off);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.SetPrincipal(c.user);
    responder->Clear();
    // A new instance for each row keeps properties of the row before from filling a gap that is
    // being tested.
    Instance inst;
    inst.path = ObjectPath(kIpConfigNs, "Tavix_Vireon_Monitor");  // the requested path is not checked
    for (auto& p : c.props) inst.props.emplace_back(p.first, p.second);
    testing::internal::CaptureStdout();
    Reply r = host.ModifyInstance(Setting(kIpConfigStatic, "whatever"), inst);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    auto sent = Sent(c.bytes.empty() ? 0 : 1);
    // An empty list marks a refused row; the request image is built only for rows that send
    // something.
    if (c.bytes.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // Modifying the static setting also selects the static mode: register 86 is set to 1 ahead of
    // the addresses, and all four entries go out in one request.
    std::vector<Entry> want = {{0, 86, {1, 0, 0, 0}}};
    for (int i = 0; i < 3; ++i) {
      // Type 1 goes with the four raw address bytes, type 0 above with the integer. The index
      // follows the order of the expected bytes: 87 is the address, 88 the mask and 89 the
      // gateway.
      Entry e{1, 87 + i, {}};
      // Copies four bytes without looking at the length, so a row that sends something needs three
      // lists of at least four bytes.
      memcpy(e.value, c.bytes[i].data(), 4);
      want.push_back(e);
    }
    EXPECT_EQ(Image(sent[0]), SetRequestImage(4, want));
  }
  // The principal is still user1 from the last row of the table. The expected answer is
  // nevertheless "not supported" and not "access denied", so these classes refuse whoever asks.
  for (const char* cls : {kIpConfigDhcp, "Tavix_Vireon_IPAssignmentSettingData", "Tavix_Vireon_IPVersionSettingData",
                          "Tavix_Vireon_IPNetworkConnection", kService}) {
    Instance inst;
    inst.path = ObjectPath(kIpConfigNs, cls);
    Reply r = host.ModifyInstance(inst.path, inst);
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED) << cls;
    EXPECT_EQ(Msg(r), "NOT_SUPPORTED") << cls;
  }
}

}  // namespace
