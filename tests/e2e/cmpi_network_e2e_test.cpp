// The static IPv4 road end to end: ModifyInstance of the static setting data
// through cmpihost and libcmpiScreenAdmin to the running MIVArApp, which has
// the simulated scaler confirm the registers and applies address, mask and
// default route to eth0 in the test's network namespace; and the endpoint
// associations over the interfaces of that namespace.
#include <arpa/inet.h>
#include <net/if.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "E2eHarness.h"
#include "cmpihost/host.h"

namespace e2e {
namespace {

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;

const char* const kNetworkNs = "root/cimv2";
const char* const kStatic = "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData";

using e2e::Eth0;

// The default route's gateway of eth0 from the kernel's table ("" when none).
std::string DefaultGateway() {
  std::string table = mivartest::ReadFile("/proc/net/route");
  size_t at = 0;
  while ((at = table.find("\neth0\t00000000\t", at)) != std::string::npos) {
    at += 15;
    unsigned int hex = 0;
    if (sscanf(table.c_str() + at, "%8X", &hex) != 1) break;
    in_addr a;
    a.s_addr = hex;  // the table prints the address as held in memory
    char text[INET_ADDRSTRLEN] = "";
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
  }
  return "";
}

bool WaitForSeconds(const std::function<bool()>& cond, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

Value StringArray(const char* text) {
  Value v;
  v.type = CMPI_stringA;
  v.null = false;
  v.array.push_back(Value::String(text));
  return v;
}

class CimNetworkRoad : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(host_.LoadSchemaFile(CMPIHOST_SCHEMA, &err)) << err;
    host_.AddLibraryDir(SCREENADMIN_LIB_DIR);
    host_.SetPrincipal("Admin");
  }
  Host host_;
};

TEST_F(CimNetworkRoad, AStaticAddressAppliedThroughModifyInstanceReachesEth0) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();

  // A subnet of eth0 alone, so the kernel ties the default route to eth0
  // and not to the veth peer.
  Instance modified;
  modified.path = ObjectPath(kNetworkNs, kStatic);
  modified.path.Key("InstanceID", "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData");
  modified.props = {{"IPAddresses", StringArray("10.9.1.7")},
                    {"SubnetMasks", StringArray("255.255.255.0")},
                    {"GatewayAddresses", StringArray("10.9.1.1")}};
  Reply m = host_.ModifyInstance(modified.path, modified);
  ASSERT_EQ(m.status.rc, 0) << m.status.msg;

  // The address and the mask are set one after the other (the address
  // first, with its class's mask): both are waited for.
  ASSERT_TRUE(WaitForSeconds([] { return Eth0(SIOCGIFADDR) == "10.9.1.7" && Eth0(SIOCGIFNETMASK) == "255.255.255.0"; },
                             std::chrono::seconds(60)))
      << "eth0 has " << Eth0(SIOCGIFADDR) << " mask " << Eth0(SIOCGIFNETMASK);
  EXPECT_TRUE(WaitForSeconds([] { return DefaultGateway() == "10.9.1.1"; }, std::chrono::seconds(10)))
      << "default route through " << DefaultGateway() << "\n"
      << mivartest::ReadFile("/proc/net/route");
  EXPECT_TRUE(WaitForSeconds(
      [&] {
        return PolledSettings(
                   "SELECT RegisterValue FROM monitorsettings WHERE GroupId = 4 AND RegisterId BETWEEN 86 "
                   "AND 89 ORDER BY RegisterId") == "1\n10.9.1.7\n255.255.255.0\n10.9.1.1\n";
      },
      std::chrono::seconds(10)))
      << Settings("SELECT RegisterId, RegisterValue FROM monitorsettings WHERE GroupId = 4");
  EXPECT_EQ(SimRegister(4, 86), "1") << "the simulated monitor confirmed the static mode";

  // The next read shows the stored texts.
  Reply e = host_.EnumInstances(ObjectPath(kNetworkNs, kStatic));
  ASSERT_EQ(e.status.rc, 0) << e.status.msg;
  ASSERT_EQ(e.instances.size(), 1u);
  const Value* ip = e.instances[0].Find("IPAddresses");
  ASSERT_NE(ip, nullptr);
  ASSERT_EQ(ip->array.size(), 1u);
  EXPECT_EQ(ip->array[0].str, "10.9.1.7");

  // Without a display name the system is named by eth0's new address.
  sqlite3* web = nullptr;
  ASSERT_EQ(sqlite3_open(root_.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db").c_str(), &web), SQLITE_OK);
  sqlite3_busy_timeout(web, 10000);
  ASSERT_EQ(sqlite3_exec(web, "UPDATE tbl_displaydetails SET dispname = ''", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(web);
  Reply n = host_.EnumInstanceNames(ObjectPath(kNetworkNs, "Tavix_Vireon_RemoteManagementService"));
  ASSERT_EQ(n.status.rc, 0) << n.status.msg;
  ASSERT_EQ(n.paths.size(), 1u);
  ASSERT_NE(n.paths[0].FindKey("Name"), nullptr);
  EXPECT_EQ(n.paths[0].FindKey("Name")->str, "10.9.1.7-RemoteManagementService");
  EXPECT_EQ(n.paths[0].FindKey("SystemName")->str, "10.9.1.7");
  EXPECT_EQ(host_.GetInstance(n.paths[0]).status.rc, 0);
  EXPECT_TRUE(host_.Violations().empty());
}

// Names of what an association operation returned, as "Class Name".
std::vector<std::string> Named(const Reply& r) {
  std::vector<std::string> out;
  for (auto& p : r.paths) {
    const Value* n = p.FindKey("Name");
    out.push_back(p.cls + " " + (n ? n->str : "?"));
  }
  return out;
}

TEST_F(CimNetworkRoad, TheEndpointAssociationsFollowTheNamespacesEth0) {
  StartSimulator();
  StartDaemon();
  WaitUntilServing();
  // The endpoints are listed from the kernel's table of this namespace: lo,
  // the veth eth0 and its peer eth0p.
  mkdir(root_.At("/proc").c_str(), 0755);
  ASSERT_EQ(symlink("/proc/net", root_.At("/proc/net").c_str()), 0) << std::strerror(errno);
  host_.SetSystemHostName("mivar-e2e");
  auto first = [&](const char* cls) {
    Reply n = host_.EnumInstanceNames(ObjectPath(kNetworkNs, cls));
    EXPECT_EQ(n.status.rc, 0) << cls << ": " << n.status.msg;
    return n.paths.empty() ? ObjectPath(kNetworkNs, cls) : n.paths[0];
  };
  const ObjectPath rms = first("Tavix_Vireon_RemoteManagementService");
  const ObjectPath wsman = first("Tavix_Vireon_WSManagementService");
  const ObjectPath connection = first("Tavix_Vireon_IPNetworkConnection");
  Reply endpoints = host_.EnumInstanceNames(ObjectPath(kNetworkNs, "Tavix_Vireon_IPProtocolEndpoint"));
  ASSERT_EQ(endpoints.status.rc, 0) << endpoints.status.msg;
  ObjectPath eth0, eth0p;
  for (auto& p : endpoints.paths) {
    if (p.FindKey("Name")->str == "IPv4_eth0") eth0 = p;
    if (p.FindKey("Name")->str == "IPv4_eth0p") eth0p = p;
  }
  ASSERT_FALSE(eth0.cls.empty() || eth0p.cls.empty()) << endpoints.paths.size() << " endpoints";
  const std::string theEndpoint = "Tavix_Vireon_IPProtocolEndpoint IPv4_eth0";
  struct {
    const char* assoc;
    ObjectPath src;
    std::vector<std::string> want;
  } cases[] = {
      {"Tavix_Vireon_ProvidesEndpoint", rms, {theEndpoint}},
      {"Tavix_Vireon_ProvidesEndpoint", wsman, {theEndpoint}},
      {"Tavix_Vireon_ProvidesEndpoint",
       eth0,
       {"Tavix_Vireon_RemoteManagementService " + rms.FindKey("Name")->str,
        "Tavix_Vireon_WSManagementService " + wsman.FindKey("Name")->str}},
      {"Tavix_Vireon_ProvidesEndpoint", eth0p, {}},  // a name that begins like eth0's is not eth0
      {"Tavix_Vireon_SAPSAPDependency", connection, {theEndpoint}},
      {"Tavix_Vireon_SAPSAPDependency", eth0p, {}},
  };
  for (auto& c : cases) {
    Reply a = host_.AssociatorsOf(c.assoc, c.src, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(a.status.rc, 0) << c.assoc << " from " << c.src.ToText() << ": " << a.status.msg;
    EXPECT_EQ(a.done, 1);
    EXPECT_EQ(Named(a), c.want) << c.assoc << " from " << c.src.ToText();
  }

  // The monitor, refreshed from the running daemon, is part of the object
  // manager's computer system, which hosts the connection.
  Reply sys = host_.Associators(first("Tavix_Vireon_Monitor"), "Tavix_Vireon_SystemDevice", nullptr, nullptr, nullptr);
  ASSERT_EQ(sys.status.rc, 0) << sys.status.msg;
  ASSERT_EQ(sys.instances.size(), 1u);
  EXPECT_EQ(sys.instances[0].Find("Name")->str, "mivar-e2e");
  Reply hosted =
      host_.AssociatorNames(sys.instances[0].path, "Tavix_Vireon_HostedAccessPoint", nullptr, nullptr, nullptr);
  ASSERT_EQ(hosted.paths.size(), 1u);
  EXPECT_TRUE(hosted.paths[0].SameAs(connection));

  // Without an eth0 nothing is associated, while the enumeration still pairs
  // every endpoint with both services.
  ASSERT_EQ(RunTool({"ip", "link", "set", "eth0", "down"}), 0);
  ASSERT_EQ(RunTool({"ip", "link", "set", "eth0", "name", "eth9"}), 0);
  for (auto& c : cases) {
    if (c.src.cls == "Tavix_Vireon_IPProtocolEndpoint") continue;
    Reply a = host_.AssociatorsOf(c.assoc, c.src, nullptr, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(a.status.rc, 0) << a.status.msg;
    EXPECT_EQ(a.done, 1);
    EXPECT_TRUE(a.paths.empty()) << c.assoc << " from " << c.src.ToText();
  }
  Reply from = host_.AssociatorsOf("Tavix_Vireon_ProvidesEndpoint", eth0, nullptr, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(from.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(from.done, 0);
  Reply all = host_.EnumInstanceNames(ObjectPath(kNetworkNs, "Tavix_Vireon_ProvidesEndpoint"));
  ASSERT_EQ(all.status.rc, 0) << all.status.msg;
  EXPECT_EQ(all.paths.size(), 2 * endpoints.paths.size());
  EXPECT_TRUE(host_.Violations().empty());
}

}  // namespace
}  // namespace e2e
