// Tavix_Vireon_IPProtocolEndpoint through cmpihost, from stand-ins of the
// system's programs under the test root (InterfaceStandIns.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "InterfaceStandIns.h"
#include "NetworkSupport.h"

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using namespace screenadmintest;

namespace {

// Namespace given to the object paths built in this file, for enumerations and for single
// endpoints.
const char* const kEndpointNs = "root/cimv2";
// Used both as the class of a path and as its CreationClassName key, so the two can't differ in an
// expected path.
const char* const kEndpointClass = "Tavix_Vireon_IPProtocolEndpoint";

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillDatabases(root, "Lab_1");
    WriteRemoteRows(root, RemoteRows{});
    SetupNetworkHost(host);
    // A fatal failure inside Install would otherwise end only that helper, and SetUp would carry
    // on. The macro makes SetUp return too, and the test body is then skipped.
    ASSERT_NO_FATAL_FAILURE(standIns.Install(root));
    // The monitor's interfaces: lo, eth0 and eth10 up, eth1 down.
    Interfaces({{"lo", kLo}, {"eth0", kEth0}, {"eth1", kEth1Down}, {"eth10", kEth10NoAddress}},
               std::string(kLo) + kEth0 + kEth10NoAddress);
  }
  // Runs after each test, even one that stopped at a fatal assertion. Misuse recorded by the host
  // therefore fails a test whose own expectations all held.
  void TearDown() override {
    standIns.Restore();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  // ifs pairs each interface name with the text shown for that interface, and listing is the text
  // of ifconfig without arguments. An interface that is in ifs but not in listing is down, as eth1
  // is by default.
  void Interfaces(const std::vector<std::pair<std::string, std::string>>& ifs, const std::string& listing) {
    standIns.Interfaces(root, ifs, listing);
  }
  // One entry for each program run: its name and arguments, joined by tabs. The tests compare it
  // with a sorted list, so it checks which programs ran and how often, not their order.
  std::vector<std::string> Runs() { return standIns.Runs(root); }
  // Gives the value as text, with strings inside quotes. A property that isn't there gives
  // "<absent>", so the comparison fails with a readable text and no null pointer is followed.
  static std::string Prop(const Instance& i, const char* name) {
    const cmpihost::Value* v = i.Find(name);
    return v ? v->ToText() : "<absent>";
  }
  // Builds the full four-key path. The default system name is the monitor name that SetUp puts in
  // the databases, and another one can be given to show that the key isn't compared.
  ObjectPath EndpointPath(const std::string& name, const std::string& systemName = "Lab_1") {
    ObjectPath p(kEndpointNs, kEndpointClass);
    p.Key("SystemCreationClassName", "Linux_ComputerSystem")
        .Key("SystemName", systemName)
        .Key("CreationClassName", kEndpointClass)
        .Key("Name", name);
    return p;
  }
  mivartest::TempRoot root{10.0};
  Host host;
  InterfaceStandIns standIns;
};

TEST_F(EndpointTest, EveryInterfaceIsOneEndpointWithItsStateAndAddress) {
  Reply r = host.EnumInstances(ObjectPath(kEndpointNs, kEndpointClass));
  ASSERT_EQ(r.status.rc, 0) << Msg(r);
  // This must be an ASSERT, because the loop below indexes four instances.
  ASSERT_EQ(r.instances.size(), 4u);
  struct {
    const char* name;
    const char* state;
    const char* address;
    const char* mask;
  } want[] = {
      {"IPv4_lo", "2", "\"127.0.0.1\"", "\"255.0.0.0\""},
      {"IPv4_eth0", "2", "\"192.168.1.20\"", "\"255.255.255.0\""},
      // Down, though eth10 (whose name holds its own) is up; it keeps its address.
      {"IPv4_eth1", "3", "\"10.0.0.5\"", "\"255.0.0.0\""},
      {"IPv4_eth10", "2", "\"NULL\"", "\"NULL\""},
  };
  // Compares by position, so the endpoints must also come in the order in which the interfaces
  // were set up.
  for (size_t i = 0; i < 4; ++i) {
    const Instance& inst = r.instances[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_TRUE(inst.path.SameAs(EndpointPath(want[i].name))) << inst.path.ToText();
    EXPECT_EQ(Prop(inst, "Name"), std::string("\"") + want[i].name + "\"");
    EXPECT_EQ(Prop(inst, "ElementName"), std::string("\"") + want[i].name + "\"");
    EXPECT_EQ(Prop(inst, "EnabledState"), want[i].state);
    // The requested state follows the actual one: eth1 has 3 in both, while EnabledDefault stays 2
    // for each interface.
    EXPECT_EQ(Prop(inst, "RequestedState"), want[i].state);
    EXPECT_EQ(Prop(inst, "EnabledDefault"), "2");
    EXPECT_EQ(Prop(inst, "IPv4Address"), want[i].address);
    EXPECT_EQ(Prop(inst, "SubnetMask"), want[i].mask);
    EXPECT_EQ(Prop(inst, "ProtocolIFType"), "4096");
    EXPECT_EQ(Prop(inst, "ProtocolType"), "2");
    EXPECT_EQ(Prop(inst, "IPVersionSupport"), "1");
    EXPECT_EQ(Prop(inst, "NameFormat"), "\"IP\"");
    // The expected value is a string holding the word NULL, not a CMPI null. eth10 shows the same
    // text for its missing address and mask.
    EXPECT_EQ(Prop(inst, "OtherTypeDescription"), "\"NULL\"");
    EXPECT_EQ(Prop(inst, "IPv6Address"), "\"NULL\"");
    EXPECT_EQ(Prop(inst, "OtherEnabledState"), "\"NULL\"");
    EXPECT_EQ(Prop(inst, "Caption"), "\"Protocol Endpoint for IP (Internet Protocol) \"");
    EXPECT_EQ(Prop(inst, "Status"), "\"OK\"");
    EXPECT_EQ(Prop(inst, "SystemName"), "\"Lab_1\"");
  }
  Reply n = host.EnumInstanceNames(ObjectPath(kEndpointNs, kEndpointClass));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 4u);
  EXPECT_TRUE(n.paths[3].SameAs(EndpointPath("IPv4_eth10")));
}

// Guards against extra program runs. Four interfaces give 1 + 4 * 3 = 13 entries: one cat, then
// ifconfig, grep and ifconfig with the name for each.
TEST_F(EndpointTest, AListingRunsExactlyTheCommandsOfOneTableAndTwoPerInterface) {
  Reply r = host.EnumInstanceNames(ObjectPath(kEndpointNs, kEndpointClass));
  ASSERT_EQ(r.status.rc, 0) << Msg(r);
  std::vector<std::string> want = {"cat\t" + root.At("/proc/net/dev")};
  for (const char* name : {"lo", "eth0", "eth1", "eth10"}) {
    want.push_back("ifconfig");  // piped into grep
    // The blank after the name ends the match: "^eth1[[:blank:]]" doesn't match a line that starts
    // with eth10. Without it eth1 would seem to be up.
    want.push_back(std::string("grep\t-e\t^") + name + "[[:blank:]]");
    want.push_back(std::string("ifconfig\t") + name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Runs(), want);
}

TEST_F(EndpointTest, GetInstanceFindsTheExactNameWhateverTheOtherKeys) {
  // The system name is wrong on purpose. The lookup goes by the Name key alone and still finds
  // eth0.
  Reply g = host.GetInstance(EndpointPath("IPv4_eth0", "Elsewhere"));
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(Prop(g.instances[0], "IPv4Address"), "\"192.168.1.20\"");
  Reply lo = host.GetInstance(EndpointPath("IPv4_lo"));
  ASSERT_EQ(lo.status.rc, 0) << Msg(lo);
  EXPECT_EQ(Prop(lo.instances[0], "SubnetMask"), "\"255.0.0.0\"");

  // The name is compared with case, so ETH0 isn't eth0. A path without a Name key also gives
  // NOT_FOUND, but with a message of its own.
  Reply other = host.GetInstance(EndpointPath("IPv4_ETH0"));
  EXPECT_EQ(other.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(other), "IPProtocolEndpoint does not exist.");
  ObjectPath noName(kEndpointNs, kEndpointClass);
  noName.Key("SystemName", "Lab_1");
  Reply none = host.GetInstance(noName);
  EXPECT_EQ(none.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(none), "Could not get IPProtocolEndpointID.");

  // The method is refused even on an endpoint that exists, and the message is just the method's
  // name.
  Reply m = host.InvokeMethod(EndpointPath("IPv4_eth0"), "RequestStateChange", {});
  EXPECT_EQ(m.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(Msg(m), "RequestStateChange");
}

TEST_F(EndpointTest, ATableOfHeadersOnlyIsEmptyAndAFailedListingFails) {
  ASSERT_TRUE(mivartest::WriteFile(root.At("/proc/net/dev"), kHeader));
  Reply empty = host.EnumInstances(ObjectPath(kEndpointNs, kEndpointClass));
  EXPECT_EQ(empty.status.rc, CMPI_RC_OK) << Msg(empty);
  EXPECT_TRUE(empty.instances.empty());
  // An empty table still completes the enumeration once. The failed listing below must leave this
  // count at 0, which is how a caller tells no interfaces from no answer.
  EXPECT_EQ(empty.done, 1);
  Reply g = host.GetInstance(EndpointPath("IPv4_eth0"));
  EXPECT_EQ(g.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(g), "IPProtocolEndpoint does not exist.");

  ASSERT_EQ(unlink(root.At("/proc/net/dev").c_str()), 0);  // cat fails, prints nothing on its output
  // Both kinds of enumeration must report the failure with the same code and text.
  for (bool instances : {false, true}) {
    Reply r = instances ? host.EnumInstances(ObjectPath(kEndpointNs, kEndpointClass))
                        : host.EnumInstanceNames(ObjectPath(kEndpointNs, kEndpointClass));
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(Msg(r), "Could not list IP protocol endpoints.");
    EXPECT_EQ(r.done, 0);
  }
  // A single lookup doesn't pass the failed listing on: it answers as if the endpoint didn't
  // exist.
  Reply gone = host.GetInstance(EndpointPath("IPv4_eth0"));
  EXPECT_EQ(gone.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(gone), "IPProtocolEndpoint does not exist.");
}

// The interfaces can still be listed here, but the monitor's record can't be read. Each of the
// three calls fails with its own message instead of returning an endpoint without a system name.
TEST_F(EndpointTest, AnUnreadableMonitorRecordFailsEveryBuilder) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root.At("/home/divudazorivEdo/tmpfs/mivarsettings.db").c_str(), &db), SQLITE_OK);
  Exec(db, "DROP TABLE monitorsettings");
  sqlite3_close(db);
  Reply n = host.EnumInstanceNames(ObjectPath(kEndpointNs, kEndpointClass));
  EXPECT_EQ(n.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(n), "Transformation from internal structure to CIM ObjectPath failed.");
  Reply e = host.EnumInstances(ObjectPath(kEndpointNs, kEndpointClass));
  EXPECT_EQ(e.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(e), "Transformation from internal structure to CIM Instance failed.");
  Reply g = host.GetInstance(EndpointPath("IPv4_eth0"));
  EXPECT_EQ(g.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(g), "Could not get monitor information from database.");
}

TEST_F(EndpointTest, InterfaceNamesHoldingShellCharactersAreOnlyData) {
  // Linux allows ';' and '$' in interface names. Through a shell these
  // would create files x and y in the current folder.
  const std::string semicolon = "e;touch${IFS}x";
  const std::string dollar = "$(touch${IFS}y)";
  // The two names take the place of the default interfaces, so exactly two endpoints are expected
  // below.
  Interfaces({{semicolon, kEth1Down}, {dollar, kEth0}}, kEth0);
  Reply r = host.EnumInstances(ObjectPath(kEndpointNs, kEndpointClass));
  ASSERT_EQ(r.status.rc, 0) << Msg(r);
  ASSERT_EQ(r.instances.size(), 2u);
  EXPECT_EQ(Prop(r.instances[0], "Name"), "\"IPv4_" + semicolon + "\"");
  // The address shows that ifconfig received the whole name as one argument and found that
  // interface.
  EXPECT_EQ(Prop(r.instances[0], "IPv4Address"), "\"10.0.0.5\"");
  EXPECT_EQ(Prop(r.instances[1], "Name"), "\"IPv4_" + dollar + "\"");
  struct stat st;
  EXPECT_NE(stat(root.At("/x").c_str(), &st), 0) << "nothing else ran";
  EXPECT_NE(stat(root.At("/y").c_str(), &st), 0) << "nothing else ran";
  // One cat and three runs for each of the two names make seven. The grep pattern has a backslash
  // before each $, so that it is matched as a plain character, while ifconfig gets the name
  // unchanged.
  std::vector<std::string> want = {"cat\t" + root.At("/proc/net/dev"),
                                   "ifconfig",
                                   "ifconfig",
                                   "ifconfig\t" + semicolon,
                                   "ifconfig\t" + dollar,
                                   "grep\t-e\t^e;touch\\${IFS}x[[:blank:]]",
                                   "grep\t-e\t^\\$(touch\\${IFS}y)[[:blank:]]"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Runs(), want);
}

}  // namespace
