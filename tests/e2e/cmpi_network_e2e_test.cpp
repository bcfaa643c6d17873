// The static IPv4 road end to end: ModifyInstance of the static setting data
// through cmpihost and libcmpiScreenAdmin to the running MIVArApp, which has
// the simulated scaler confirm the registers and applies address, mask and
// default route to eth0 in the test's network namespace.
#include <arpa/inet.h>
#include <net/if.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "E2eHarness.h"
#include "cmpihost/host.h"

namespace e2e {
namespace {

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;

const char* const kNs = "root/cimv2";
const char* const kStatic = "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData";

// eth0's IPv4 address or mask as dotted text ("" when it has none).
std::string Eth0(unsigned long request) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
  ifr.ifr_addr.sa_family = AF_INET;
  std::string out;
  if (ioctl(s, request, &ifr) == 0) {
    sockaddr_in a;
    std::memcpy(&a, request == SIOCGIFNETMASK ? &ifr.ifr_netmask : &ifr.ifr_addr, sizeof a);
    char text[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) out = text;
  }
  close(s);
  return out;
}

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

bool WaitFor(const std::function<bool()>& cond, std::chrono::seconds bound) {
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
  modified.path = ObjectPath(kNs, kStatic);
  modified.path.Key("InstanceID", "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData");
  modified.props = {{"IPAddresses", StringArray("10.9.1.7")},
                    {"SubnetMasks", StringArray("255.255.255.0")},
                    {"GatewayAddresses", StringArray("10.9.1.1")}};
  Reply m = host_.ModifyInstance(modified.path, modified);
  ASSERT_EQ(m.status.rc, 0) << m.status.msg;

  ASSERT_TRUE(WaitFor([] { return Eth0(SIOCGIFADDR) == "10.9.1.7"; }, std::chrono::seconds(60)))
      << "eth0 has " << Eth0(SIOCGIFADDR);
  EXPECT_EQ(Eth0(SIOCGIFNETMASK), "255.255.255.0");
  EXPECT_TRUE(WaitFor([] { return DefaultGateway() == "10.9.1.1"; }, std::chrono::seconds(10)))
      << "default route through " << DefaultGateway() << "\n" << mivartest::ReadFile("/proc/net/route");
  EXPECT_TRUE(WaitFor(
      [&] {
        return Settings("SELECT RegisterValue FROM monitorsettings WHERE GroupId = 4 AND RegisterId BETWEEN 86 AND 89 "
                        "ORDER BY RegisterId") == "1\n10.9.1.7\n255.255.255.0\n10.9.1.1\n";
      },
      std::chrono::seconds(10)))
      << Settings("SELECT RegisterId, RegisterValue FROM monitorsettings WHERE GroupId = 4");
  EXPECT_EQ(SimRegister(4, 86), "1") << "the simulated monitor confirmed the static mode";

  // The next read shows the stored texts.
  Reply e = host_.EnumInstances(ObjectPath(kNs, kStatic));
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
  Reply n = host_.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_RemoteManagementService"));
  ASSERT_EQ(n.status.rc, 0) << n.status.msg;
  ASSERT_EQ(n.paths.size(), 1u);
  ASSERT_NE(n.paths[0].FindKey("Name"), nullptr);
  EXPECT_EQ(n.paths[0].FindKey("Name")->str, "10.9.1.7-RemoteManagementService");
  EXPECT_EQ(n.paths[0].FindKey("SystemName")->str, "10.9.1.7");
  EXPECT_EQ(host_.GetInstance(n.paths[0]).status.rc, 0);
  EXPECT_TRUE(host_.Violations().empty());
}

}  // namespace
}  // namespace e2e
