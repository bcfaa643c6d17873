// Ethernet against the real kernel, inside a network namespace of each test's
// own: a veth pair eth0/eth0p, loopback-range and 10.x addresses only, never the
// host's interfaces. The address texts, the checksum and the netlink reader are
// also driven with crafted input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MIVArEthernetHandler.h"
#include "MIVArMacAddress.h"
#include "MIVArRegisterModel.h"
#include "RunTool.h"
#include "TempRoot.h"

// Drives the daemon's network calls against interfaces the tests build themselves, then feeds its
// parsers hand-made bytes. The Ethernet fixture moves the test thread into a fresh network
// namespace, builds the links there and goes back at the end, so a test starts with eth0 down and
// without an address. Tests change links and routes through Ip, call the daemon's functions, and
// compare both the return value and what is left in the caller's buffers. The NetlinkReader
// fixture puts a socket pair in the kernel's place, and the text, checksum and route parser tests
// need no interface.
extern char** environ;

namespace {

using mivartest::TempRoot;
using mivartest::WriteFile;

// Runs ip(8) from an argument vector; the test's own tool, not the daemon's.
int Ip(std::vector<std::string> args) {
  // The program name has to be the first element, because the vector becomes the argument list of
  // the started process. Callers expect 0 for success.
  args.insert(args.begin(), "ip");
  return mivartest::RunFromPath(std::move(args));
}

// Builds a record as the daemon receives it: zeroed fields, with the texts copied in without a
// terminator of their own. The strnlen bound also lets a caller pass an array that has no
// terminator, as InvalidTextsAreRefusedNotBroadcast does; a text that long fills its field to the
// last byte.
RemoteConfig Config(const char* address, const char* mask, const char* gateway) {
  RemoteConfig c;
  memset(&c, 0, sizeof(c));
  memcpy(c.IPAddress, address, strnlen(address, MIVAR_IP_TEXT_LEN));
  memcpy(c.SubnetMask, mask, strnlen(mask, MIVAR_IP_TEXT_LEN));
  memcpy(c.Gateway, gateway, strnlen(gateway, MIVAR_IP_TEXT_LEN));
  return c;
}

// A field filled to its end carries no terminator, so the length is bounded here instead of
// building the string straight from the pointer.
std::string Field(const char* f) { return std::string(f, strnlen(f, MIVAR_IP_TEXT_LEN)); }

// Asks the kernel for the interface flags, independently of the daemon's own code. The result is
// -1 when the query fails, for example when no interface has that name.
int Flags(const char* name) {
  // The datagram socket is only a handle for the ioctl; nothing is sent on it. It belongs to the
  // namespace the thread is in now, so the answer is about the test's eth0 and not the host's.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name);
  int rc = ioctl(s, SIOCGIFFLAGS, &ifr);
  close(s);
  return rc == 0 ? ifr.ifr_flags : -1;
}

// Gives a test its own network namespace and a scaled clock. The scale divides the daemon's waits:
// 300 ms become 30 ms at 10 and 3 ms at 100.
class Ethernet : public ::testing::Test {
 protected:
  // The 300 ms waits of the echo test become 30 ms by default.
  explicit Ethernet(double scale = 10.0) : root_(scale) {}

  void SetUp() override {
    // The descriptor must be taken before unshare, since afterwards the same path names the new
    // namespace and there would be no way back. O_CLOEXEC keeps it out of the ip processes started
    // below.
    hostNs_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // Creating a namespace needs privileges, so a run without them is skipped and not failed.
    // TearDown still runs after a skip; inNs_ is still false then and only the descriptor is
    // closed.
    if (hostNs_ < 0 || unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace: " << strerror(errno);
    inNs_ = true;
    ASSERT_EQ(Ip({"link", "set", "lo", "up"}), 0);
    ASSERT_EQ(Ip({"link", "add", "eth0", "type", "veth", "peer", "name", "eth0p"}), 0);
    // A fixed hardware address gives MacAddressAndLinkState a known value to compare with;
    // otherwise the kernel would pick a random one.
    ASSERT_EQ(Ip({"link", "set", "eth0", "address", "02:11:22:33:44:55"}), 0);
    // The peer is raised but eth0 stays down. A veth end has carrier only while both ends are up,
    // so from here raising eth0 alone is enough to get a link.
    ASSERT_EQ(Ip({"link", "set", "eth0p", "up"}), 0);
  }
  void TearDown() override {
    if (hostNs_ >= 0) {
      // Going back matters because the following tests run in the same thread and would otherwise
      // start inside this namespace.
      if (inNs_) setns(hostNs_, CLONE_NEWNET);  // the namespace and its links go with it
      close(hostNs_);
    }
  }
  // eth0 10.9.0.1/24 up, the peer 10.9.0.2/24.
  void Addresses() {
    ASSERT_EQ(Ip({"addr", "add", "10.9.0.1/24", "dev", "eth0"}), 0);
    ASSERT_EQ(Ip({"addr", "add", "10.9.0.2/24", "dev", "eth0p"}), 0);
    ASSERT_EQ(Ip({"link", "set", "eth0", "up"}), 0);
  }

  TempRoot root_;
  int hostNs_ = -1;
  bool inNs_ = false;
};

// Sets a configuration on an interface that is down and has no address, then reads it back in two
// ways: field by field and as a whole record. It also shows that setting the configuration brings
// eth0 up.
TEST_F(Ethernet, StaticConfigurationRoundTrip) {
  const RemoteConfig cfg = Config("10.9.0.5", "255.255.255.0", "10.9.0.1");
  EXPECT_EQ(SetIPConfiguration(&cfg), 0);
  EXPECT_TRUE(Flags("eth0") & IFF_UP);

  char address[MIVAR_IP_TEXT_SIZE] = "", mask[MIVAR_IP_TEXT_SIZE] = "", gateway[MIVAR_IP_TEXT_SIZE] = "";
  EXPECT_EQ(GetIPAddress(address), 0);
  EXPECT_STREQ(address, "10.9.0.5");
  EXPECT_EQ(GetNetmask(mask), 0);
  EXPECT_STREQ(mask, "255.255.255.0");
  EXPECT_EQ(GetGateway(gateway), 0);
  EXPECT_STREQ(gateway, "10.9.0.1");

  RemoteConfig back;
  memset(&back, 0x55, sizeof(back));
  EXPECT_EQ(RetrieveIPConfigfromMIVAr(&back), 0);
  EXPECT_EQ(Field(back.IPAddress), "10.9.0.5");
  EXPECT_EQ(Field(back.SubnetMask), "255.255.255.0");
  EXPECT_EQ(Field(back.Gateway), "10.9.0.1");
}

TEST_F(Ethernet, StaticConfigurationWhileADefaultRouteExists) {
  // The default route leaves through the peer, so a new eth0 address does not
  // flush it; the kernel refuses the same route a second time.
  ASSERT_EQ(Ip({"addr", "add", "10.7.0.2/24", "dev", "eth0p"}), 0);
  ASSERT_EQ(Ip({"route", "add", "default", "via", "10.7.0.1"}), 0);
  const RemoteConfig cfg = Config("10.9.0.5", "255.255.255.0", "10.7.0.1");
  // The result reports the refused route, yet the address, the mask and the up state checked below
  // are in force. A failed route does not roll back what was applied before it.
  EXPECT_EQ(SetIPConfiguration(&cfg), -1);
  char address[MIVAR_IP_TEXT_SIZE] = "", mask[MIVAR_IP_TEXT_SIZE] = "", gateway[MIVAR_IP_TEXT_SIZE] = "";
  EXPECT_EQ(GetIPAddress(address), 0);
  EXPECT_STREQ(address, "10.9.0.5");
  GetNetmask(mask);
  EXPECT_STREQ(mask, "255.255.255.0");
  EXPECT_TRUE(Flags("eth0") & IFF_UP);
  GetGateway(gateway);
  EXPECT_STREQ(gateway, "10.7.0.1");
}

TEST_F(Ethernet, FifteenCharacterTextsFillTheirFields) {
  // The gateway is the record's last field: no terminator may spill past it.
  struct {
    // Packing puts the canary directly behind the record's last byte, so a terminator written one
    // byte past the gateway changes canary[0].
    RemoteConfig cfg;
    char canary[8];
  } MIVAR_PACKED guarded;
  memset(&guarded, 0, sizeof(guarded));
  // Each of these two addresses is exactly 15 characters long, and the copy leaves out the
  // terminator.
  memcpy(guarded.cfg.IPAddress, "127.100.200.250", 15);
  memcpy(guarded.cfg.SubnetMask, "255.0.0.0", 9);
  memcpy(guarded.cfg.Gateway, "127.100.200.254", 15);
  EXPECT_EQ(SetIPConfiguration(&guarded.cfg), 0);

  // With 'Z' everywhere, bytes the reader does not write stay visible, and the canary has a known
  // value to keep.
  memset(&guarded, 'Z', sizeof(guarded));
  EXPECT_EQ(RetrieveIPConfigfromMIVAr(&guarded.cfg), 0);
  EXPECT_EQ(std::string(guarded.cfg.IPAddress, 15), "127.100.200.250");
  EXPECT_EQ(Field(guarded.cfg.SubnetMask), "255.0.0.0");
  EXPECT_EQ(std::string(guarded.cfg.Gateway, 15), "127.100.200.254");
  EXPECT_EQ(std::string(guarded.canary, 8), "ZZZZZZZZ");
}

TEST_F(Ethernet, InvalidTextsAreRefusedNotBroadcast) {
  struct Case {
    RemoteConfig cfg;
    const char* wantAddress;
    const char* wantMask;
  };
  char unterminated[MIVAR_IP_TEXT_LEN];
  // Digits up to the last byte: no dots and no terminator, so reading this text must stop at the
  // field's length.
  memset(unterminated, '1', sizeof(unterminated));
  const Case cases[] = {
      {Config("10.9.0.7", "255.255.255.0", "not.an.address"), "10.9.0.7", "255.255.255.0"},
      {Config("10.9.0.300", "255.255.255.0", "10.9.0.1"), "10.9.0.7", "255.255.255.0"},
      // A new address takes its class's mask until a mask is applied.
      {Config("10.9.0.8", "", "10.9.0.1"), "10.9.0.8", "255.0.0.0"},
      {Config(unterminated, "255.255.255.0", "10.9.0.1"), "10.9.0.8", "255.255.255.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Field(c.cfg.IPAddress) + " " + Field(c.cfg.SubnetMask) + " " + Field(c.cfg.Gateway));
    EXPECT_EQ(SetIPConfiguration(&c.cfg), -1);
    char address[MIVAR_IP_TEXT_SIZE] = "", mask[MIVAR_IP_TEXT_SIZE] = "";
    GetIPAddress(address);
    GetNetmask(mask);
    EXPECT_STREQ(address, c.wantAddress);
    EXPECT_STREQ(mask, c.wantMask);
    // GetGateway leaves the text alone when there is no default route, so it needs a valid
    // starting value before the comparison below.
    char gateway[MIVAR_IP_TEXT_SIZE] = "none";
    GetGateway(gateway);
    // The classic text conversion reports failure as a value that prints as 255.255.255.255.
    // Seeing it here would mean that a failed conversion had been used as an address.
    EXPECT_STRNE(gateway, "255.255.255.255");
  }
}

TEST_F(Ethernet, GatewayOnlyFromDefaultRoutesOfTheMainTable) {
  Addresses();
  char gateway[MIVAR_IP_TEXT_SIZE] = "caller";
  // A missing default route is not an error: the result is 0 and the caller's text stays. Callers
  // tell the two apart by what they put in the buffer beforehand.
  EXPECT_EQ(GetGateway(gateway), 0);
  EXPECT_STREQ(gateway, "caller");  // 10.9.0.0/24 is no default route

  // Two routes that must not count: one has a gateway but a destination of its own, the other is a
  // default route but lives in table 100.
  ASSERT_EQ(Ip({"route", "add", "10.0.0.0/8", "via", "10.9.0.2"}), 0);
  ASSERT_EQ(Ip({"route", "add", "default", "via", "10.9.0.3", "table", "100"}), 0);
  EXPECT_EQ(GetGateway(gateway), 0);
  EXPECT_STREQ(gateway, "caller");

  ASSERT_EQ(Ip({"route", "add", "default", "via", "10.9.0.2", "metric", "10"}), 0);
  // The dump lists the lower metric first, so the later entry with metric 20 overwrites 10.9.0.2.
  // The kernel itself would send through the metric 10 route; the result is the last one listed,
  // not the preferred one.
  ASSERT_EQ(Ip({"route", "add", "default", "via", "10.9.0.4", "metric", "20"}), 0);
  EXPECT_EQ(GetGateway(gateway), 0);
  EXPECT_STREQ(gateway, "10.9.0.4");  // the last default route of the dump wins
}

TEST_F(Ethernet, GatewayFromALargeDumpStaysInBounds) {
  Addresses();
  // Enough routes for a dump of several parts; it must end on its done message.
  for (int i = 0; i < 150; ++i)
    ASSERT_EQ(Ip({"route", "add", "10.100." + std::to_string(i) + ".0/24", "via", "10.9.0.2"}), 0);
  // Added after the 150 others, but the place of the default route in the dump is the kernel's
  // choice, so the test does not rely on it.
  ASSERT_EQ(Ip({"route", "add", "default", "via", "10.9.0.2"}), 0);
  char gateway[MIVAR_IP_TEXT_SIZE] = "caller";
  const auto start = std::chrono::steady_clock::now();
  const int rc = GetGateway(gateway);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // no endless read
  // Whether the dump fits depends on the buffer size and on how much the kernel writes per route.
  // Both outcomes are accepted, but a refusal must leave the text whole and not half written.
  if (rc == 0) {
    EXPECT_STREQ(gateway, "10.9.0.2");
  } else {
    EXPECT_STREQ(gateway, "caller");  // too large for the buffer: refused, text untouched
  }
}

TEST_F(Ethernet, MacAddressAndLinkState) {
  UINT8 mac[6] = {0};
  EXPECT_EQ(GetMacAddress(mac), 0);
  const UINT8 want[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(memcmp(mac, want, 6), 0);

  // The status is 0 only with eth0 up and its carrier present. The steps below take away one
  // condition at a time: first eth0 itself is down, later only the far end.
  EXPECT_EQ(GetEthCableStatus(), -1);  // eth0 down
  ASSERT_EQ(Ip({"link", "set", "eth0", "up"}), 0);
  EXPECT_EQ(GetEthCableStatus(), 0);
  ASSERT_EQ(Ip({"link", "set", "eth0p", "down"}), 0);  // the cable pulled at the far end
  EXPECT_EQ(GetEthCableStatus(), -1);
  ASSERT_EQ(Ip({"link", "set", "eth0p", "up"}), 0);
  EXPECT_EQ(GetEthCableStatus(), 0);
}

// Despite its name the call ends with the interface down. It is run from both starting states, up
// and then already down, and returns 0 each time.
TEST_F(Ethernet, EnableInterfaceLeavesItDown) {
  ASSERT_EQ(Ip({"link", "set", "eth0", "up"}), 0);
  EXPECT_EQ(EnableInterface(), 0);
  EXPECT_FALSE(Flags("eth0") & IFF_UP);
  EXPECT_EQ(EnableInterface(), 0);
  EXPECT_FALSE(Flags("eth0") & IFF_UP);
}

TEST_F(Ethernet, WithoutEth0EverythingFailsQuietly) {
  // Deleting one end of a veth pair removes the other too, so neither eth0 nor eth0p is left.
  ASSERT_EQ(Ip({"link", "del", "eth0"}), 0);
  char text[MIVAR_IP_TEXT_SIZE] = "keep";
  EXPECT_NE(GetIPAddress(text), 0);
  EXPECT_STREQ(text, "keep");
  // Unlike GetIPAddress, this returns 0 although there is no interface. Here the untouched text is
  // the only sign that no mask was read.
  EXPECT_EQ(GetNetmask(text), 0);
  EXPECT_STREQ(text, "keep");
  UINT8 mac[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(GetMacAddress(mac), -1);
  EXPECT_EQ(mac[0], 1);
  EXPECT_EQ(GetEthCableStatus(), -1);
  EXPECT_EQ(EnableInterface(), -1);
}

TEST_F(Ethernet, PingReachableAddresses) {
  Addresses();
  EXPECT_EQ(ping("10.9.0.1"), 0);  // our own address
  EXPECT_EQ(ping("10.9.0.2"), 0);  // the peer's
  EXPECT_EQ(ping("127.0.0.1"), 0);
}

// A ping nobody answers waits out all ten rounds: at 100 they take 30 ms in
// all, far below the bound, which unscaled they would pass (3 s).
class UnansweredEthernet : public Ethernet {
 protected:
  // At scale 100 one wait is 300 / 100 = 3 ms, so ten rounds come to 30 ms.
  UnansweredEthernet() : Ethernet(100.0) {}
};

TEST_F(UnansweredEthernet, PingOfAHostThatIgnoresEchoesEndsWithinTheBound) {
  Addresses();
  // The setting belongs to the network namespace, so the host goes on answering echoes.
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
  // A stranger keeps sending echo replies with our id from another address, and
  // from the target with another id; neither is an answer to us.
  const uint16_t ourId = static_cast<uint16_t>(getpid());
  std::atomic<bool> stop{false};
  // A thread starts in the network namespace of the thread that creates it, so these sockets see
  // the test's links. It must be joined before the test returns, since it uses stop and ourId by
  // reference.
  std::thread noise([&] {
    int other = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    int fromTarget = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    struct sockaddr_in src;
    memset(&src, 0, sizeof(src));
    src.sin_family = AF_INET;
    inet_pton(AF_INET, "10.9.0.2", &src.sin_addr);
    // Binding fixes the source address to the one being pinged, so that these replies differ from
    // a real answer by their id alone.
    bind(fromTarget, reinterpret_cast<struct sockaddr*>(&src), sizeof(src));
    struct sockaddr_in dst = src;
    inet_pton(AF_INET, "10.9.0.1", &dst.sin_addr);
    while (!stop) {
      for (int s : {other, fromTarget}) {
        struct packet p;
        memset(&p, 0, sizeof(p));
        p.hdr.type = ICMP_ECHOREPLY;
        p.hdr.un.echo.id = s == other ? ourId : static_cast<uint16_t>(ourId + 1);
        // Computed while the checksum field is still zero from the memset; a value already there
        // would be summed in.
        p.hdr.checksum = checksum(&p, sizeof(p));
        sendto(s, &p, sizeof(p), 0, reinterpret_cast<struct sockaddr*>(&dst), sizeof(dst));
      }
      // One wait of 3 ms sees up to about 15 rounds of noise. If a stray reply restarted the wait,
      // the ping would go on for as long as the noise does.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(other);
    close(fromTarget);
  });
  // "other" sends from 10.9.0.1 (the kernel's choice towards a local address),
  // so ping 10.9.0.2, which ignores echoes.
  const auto start = std::chrono::steady_clock::now();
  const int rc = ping("10.9.0.2");
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  noise.join();
  EXPECT_EQ(rc, 1);
  EXPECT_LT(took, std::chrono::seconds(2));  // ten waits of 3 ms
}

TEST_F(Ethernet, PingWithoutRouteOrHost) {
  Addresses();
  EXPECT_EQ(ping("10.200.0.1"), 1);
  EXPECT_EQ(ping(nullptr), 1);
}

// ---- Crafted input ----

TEST(EthernetText, SetRemoteConfigurationAppendsDottedText) {
  IpConfig cfg;
  memset(&cfg, 0, sizeof(cfg));
  const UINT8 addr[4] = {192, 168, 1, 200}, mask[4] = {255, 255, 255, 0}, gw[4] = {10, 0, 0, 254};
  memcpy(cfg.IPAddress, addr, 4);
  memcpy(cfg.SubnetMask, mask, 4);
  memcpy(cfg.Gateway, gw, 4);
  struct Case {
    UINT8 reg;
    const char* want;
  };
  // The leading x shows that the text is appended and not overwritten. In the last case the
  // register code MAC_ADDRESS yields the gateway's text.
  for (const Case& c : {Case{IP_ADDRESS, "x192.168.1.200"}, Case{SUBNET_MASK, "x255.255.255.0"},
                        Case{GATEWAY, "x10.0.0.254"}, Case{MAC_ADDRESS, "x10.0.0.254"}}) {
    char text[32] = "x";
    SetRemoteConfiguration(c.reg, text, sizeof(text), &cfg);
    EXPECT_STREQ(text, c.want) << int(c.reg);
  }
  char small[8] = "ab";
  SetRemoteConfiguration(IP_ADDRESS, small, sizeof(small), &cfg);
  EXPECT_STREQ(small, "ab192.1");  // bounded by the buffer
}

// Splitting works inside the caller's text, so the text must be writable and is no longer a dotted
// address afterwards.
TEST(EthernetText, SplitIPAddress) {
  char text[] = "10.0.0.1";
  UINT8 bytes[4] = {9, 9, 9, 9};
  EXPECT_EQ(SplitIPAddress(text, bytes), 0);
  const UINT8 want[4] = {10, 0, 0, 1};
  EXPECT_EQ(memcmp(bytes, want, 4), 0);
  // The literal is written in pieces because a digit directly after \0 would be read as part of an
  // octal escape. Together they make the nine bytes of text, its terminator included.
  EXPECT_EQ(memcmp(text,
                   "10\0"
                   "0\0"
                   "0\0"
                   "1",
                   sizeof(text)),
            0);  // cut at its dots

  // Fewer than four numbers are accepted: 172 and 16 are stored, and the last two bytes keep what
  // the caller had there.
  char two[] = "172.16";
  UINT8 partial[4] = {1, 2, 3, 4};
  EXPECT_EQ(SplitIPAddress(two, partial), 0);
  const UINT8 wantPartial[4] = {172, 16, 3, 4};
  EXPECT_EQ(memcmp(partial, wantPartial, 4), 0);

  for (const char* bad : {"10.300.0.1", "10..0.1", "a.b.c.d", "1.2.3.4x", "", "-1.0.0.0", "1234.0.0.1"}) {
    std::string copy = bad;
    UINT8 kept[4] = {7, 7, 7, 7};
    EXPECT_EQ(SplitIPAddress(copy.data(), kept), -1) << bad;
    EXPECT_EQ(kept[0], 7) << bad;
    EXPECT_EQ(kept[3], 7) << bad;
  }
}

TEST(EthernetChecksum, Rfc1071) {
  // The RFC's example words sum to 0xddf2; the checksum is its complement, in
  // network byte order in memory.
  const uint8_t data[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // Worked through: 0001 + f203 + f4f5 + f6f7 = 2ddf0, the carry folds back as ddf0 + 2 = ddf2,
  // and the complement is 220d.
  const unsigned short c = checksum(data, 8);
  uint8_t bytes[2];
  memcpy(bytes, &c, 2);
  EXPECT_EQ(bytes[0], 0x22);
  EXPECT_EQ(bytes[1], 0x0d);
  // A single last byte counts as a word of value 1, which gives 0xFFFE. With no data the sum is 0
  // and its complement 0xFFFF.
  const uint8_t odd[1] = {0x01};
  EXPECT_EQ(checksum(odd, 1), static_cast<unsigned short>(~1u));
  EXPECT_EQ(checksum(data, 0), 0xFFFF);

  struct packet p;
  memset(&p, 0, sizeof(p));
  p.hdr.type = ICMP_ECHO;
  p.hdr.un.echo.id = 0x1234;
  for (int i = 0; i < 55; ++i) p.msg[i] = static_cast<char>('0' + i);
  // The field is zero while the sum is taken. Summing again with the result in place then gives 0,
  // which is how a receiver checks a packet.
  p.hdr.checksum = checksum(&p, sizeof(p));
  EXPECT_EQ(checksum(&p, sizeof(p)), 0);  // a packet with its checksum sums to all ones
}

// Netlink parts written into a datagram socket pair stand in for the kernel.
class NetlinkReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // A datagram pair keeps message boundaries as a netlink socket does: one send arrives as one
    // part, whatever its size. The tests write to fds_[1] and the reader gets fds_[0].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds_), 0);
    // 50 ms; without this limit the case that lacks a done message would block for good.
    struct timeval tv = {0, 50000};
    setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  // Appends one message to a part, its payload left at zero. With lenOverride the header claims
  // another length while the bytes really added stay the same, which is how the broken messages
  // are made.
  static void Add(std::vector<char>& part, uint16_t type, uint16_t flags, uint32_t seq, size_t payload,
                  uint32_t lenOverride = 0) {
    struct nlmsghdr h;
    memset(&h, 0, sizeof(h));
    h.nlmsg_len = lenOverride ? lenOverride : static_cast<uint32_t>(NLMSG_LENGTH(payload));
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = seq;
    const size_t at = part.size();
    // The part grows by the padded size while the header holds the unpadded one, as the netlink
    // format requires so that the next message starts aligned.
    part.resize(at + NLMSG_SPACE(payload), 0);
    memcpy(&part[at], &h, sizeof(h));
  }
  void Send(const std::vector<char>& part) {
    ASSERT_EQ(send(fds_[1], part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
  }
  int Read(size_t bufLen = MIVAR_NL_BUFSIZE) {
    // A fresh buffer for each read keeps bytes of an earlier case out of the result. The returned
    // number is the count of bytes gathered, or -1.
    buf_.assign(bufLen, 0);
    return readNlSock(fds_[0], buf_.data(), buf_.size(), 0);
  }
  int fds_[2];
  std::vector<char> buf_;
};

TEST_F(NetlinkReader, EndsOnDoneEvenInsideAPart) {
  std::vector<char> part;
  Add(part, RTM_NEWROUTE, NLM_F_MULTI, 0, sizeof(struct rtmsg));
  Add(part, RTM_NEWROUTE, NLM_F_MULTI, 0, sizeof(struct rtmsg));
  Add(part, NLMSG_DONE, NLM_F_MULTI, 0, sizeof(int));
  Send(part);
  // Two route messages of 16 + 12 = 28 bytes make 56. The done message ends the reading and is not
  // counted.
  EXPECT_EQ(Read(), static_cast<int>(2 * NLMSG_SPACE(sizeof(struct rtmsg))));
}

TEST_F(NetlinkReader, GathersPartsUntilDone) {
  std::vector<char> a, b, done;
  Add(a, RTM_NEWROUTE, NLM_F_MULTI, 0, sizeof(struct rtmsg));
  Add(b, RTM_NEWROUTE, NLM_F_MULTI, 0, sizeof(struct rtmsg));
  Add(done, NLMSG_DONE, NLM_F_MULTI, 0, sizeof(int));
  Send(a);
  Send(b);
  Send(done);
  // The same 56 bytes as from a single part: what the parts carry is joined, and the part holding
  // only the done message adds nothing.
  EXPECT_EQ(Read(), static_cast<int>(2 * NLMSG_SPACE(sizeof(struct rtmsg))));
}

TEST_F(NetlinkReader, RefusesBrokenOrEndlessDumps) {
  struct Case {
    const char* name;
    std::vector<char> part;
    size_t bufLen;
  };
  std::vector<Case> cases;
  std::vector<char> p;
  Add(p, RTM_NEWROUTE, NLM_F_MULTI, 0, sizeof(struct rtmsg));
  cases.push_back({"no done message (receive time-out)", p, MIVAR_NL_BUFSIZE});
  p.clear();
  // The header claims 4000 bytes in a part of 28. Following that length would lead past the
  // received data.
  Add(p, RTM_NEWROUTE, NLM_F_MULTI, 0, sizeof(struct rtmsg), 4000);
  cases.push_back({"length beyond the part", p, MIVAR_NL_BUFSIZE});
  p.clear();
  // A length of 8 is below the 16 bytes of the header itself, so stepping from message to message
  // could not rely on it.
  Add(p, RTM_NEWROUTE, NLM_F_MULTI, 0, sizeof(struct rtmsg), 8);
  cases.push_back({"length below a header", p, MIVAR_NL_BUFSIZE});
  p.clear();
  Add(p, NLMSG_ERROR, 0, 0, sizeof(struct nlmsgerr));
  cases.push_back({"error message", p, MIVAR_NL_BUFSIZE});
  p.clear();
  // 200 bytes of payload and a 16-byte header make 216, against a buffer of 64.
  Add(p, RTM_NEWROUTE, NLM_F_MULTI, 0, 200);
  cases.push_back({"part larger than the buffer", p, 64});
  cases.push_back({"shorter than a header", std::vector<char>(10, 0), MIVAR_NL_BUFSIZE});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(c.part);
    EXPECT_EQ(Read(c.bufLen), -1);
    char drain[8192];
    // Whatever a refused case left in the socket would be read first by the next one, so the queue
    // is emptied without waiting.
    while (recv(fds_[0], drain, sizeof(drain), MSG_DONTWAIT) > 0) {}
  }
}

TEST_F(NetlinkReader, SinglePartWithoutMultiFlagEndsTheAnswer) {
  std::vector<char> part;
  // Without the multi-part flag a message is a complete answer, so the reader must not wait for a
  // done message after it.
  Add(part, RTM_NEWROUTE, 0, 0, sizeof(struct rtmsg));
  Send(part);
  EXPECT_EQ(Read(), static_cast<int>(NLMSG_SPACE(sizeof(struct rtmsg))));
}

// One route message with the given attributes.
std::vector<char> RouteMessage(uint8_t family, uint8_t table, const char* dst, const char* gw) {
  // Room for the header and both attributes: 28 + 2 * 8 = 44 bytes. If an attribute is left out,
  // nlmsg_len stays smaller and the spare zero bytes lie outside the message.
  std::vector<char> m(NLMSG_SPACE(sizeof(struct rtmsg)) + 2 * RTA_SPACE(4), 0);
  auto* h = reinterpret_cast<struct nlmsghdr*>(m.data());
  h->nlmsg_type = RTM_NEWROUTE;
  auto* rt = static_cast<struct rtmsg*>(NLMSG_DATA(h));
  rt->rtm_family = family;
  rt->rtm_table = table;
  size_t len = NLMSG_LENGTH(sizeof(struct rtmsg));
  auto addAttr = [&](uint16_t type, const char* text) {
    // Each attribute goes to the aligned end of what is there so far: the first at 28, a second at
    // 36, after which len is 44.
    auto* a = reinterpret_cast<struct rtattr*>(m.data() + NLMSG_ALIGN(len));
    a->rta_type = type;
    a->rta_len = RTA_LENGTH(4);
    inet_pton(AF_INET, text, RTA_DATA(a));
    len = NLMSG_ALIGN(len) + RTA_SPACE(4);
  };
  if (dst) addAttr(RTA_DST, dst);
  if (gw) addAttr(RTA_GATEWAY, gw);
  h->nlmsg_len = static_cast<uint32_t>(len);
  return m;
}

TEST(EthernetRoutes, ParseRoutesTakesOnlyMainDefaultRoutes) {
  struct Case {
    uint8_t family;
    uint8_t table;
    const char* dst;
    const char* gw;
    const char* want;
  };
  for (const Case& c :
       {Case{AF_INET, RT_TABLE_MAIN, nullptr, "10.0.0.1", "10.0.0.1"},
        Case{AF_INET, RT_TABLE_MAIN, "0.0.0.0", "10.0.0.2", "10.0.0.2"},
        Case{AF_INET, RT_TABLE_MAIN, "10.0.0.0", "10.0.0.3", "caller"},
        Case{AF_INET, 100, nullptr, "10.0.0.4", "caller"}, Case{AF_INET6, RT_TABLE_MAIN, nullptr, "10.0.0.5", "caller"},
        Case{AF_INET, RT_TABLE_MAIN, nullptr, nullptr, "0.0.0.0"}}) {
    std::vector<char> m = RouteMessage(c.family, c.table, c.dst, c.gw);
    char gateway[MIVAR_IP_TEXT_SIZE] = "caller";
    struct route_info info;
    parseRoutes(reinterpret_cast<const struct nlmsghdr*>(m.data()), &info, gateway);
    EXPECT_STREQ(gateway, c.want) << (c.dst ? c.dst : "-") << " table " << int(c.table);
  }
}

}  // namespace
