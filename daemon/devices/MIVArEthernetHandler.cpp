// Ethernet: interface requests on "eth0" through an IPv4 datagram socket, the
// default gateway from a netlink route dump, and an ICMP echo test through a raw
// socket. Every operation opens and closes its own socket.
#include "MIVArEthernetHandler.h"
#include "MIVArRegisterModel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArMacAddress.h"
#include "platform/clock.h"

namespace {

// The netlink header check without the library macro's mixed-sign
// comparison: a header that fits in what is left and claims no more.
bool NetlinkMessageFits(const struct nlmsghdr* nh, int left) {
  // The size test comes first because the header's fields can be read only once 16 bytes are known
  // to be there. It also rejects a negative left, which the cast to unsigned in the last
  // comparison would turn into a huge length.
  return left >= static_cast<int>(sizeof(struct nlmsghdr)) && nh->nlmsg_len >= sizeof(struct nlmsghdr) &&
         nh->nlmsg_len <= static_cast<unsigned int>(left);
}

// Receives of one route dump; a dump of a few routes takes two or three.
constexpr int kMaxNlReads = 64;
// Longest wait for one part of a route dump (the kernel answers at once).
constexpr std::chrono::milliseconds kNlReadTimeout{2000};
constexpr std::chrono::milliseconds kNlReadTimeoutFloor{100};
// A received ICMP datagram: the longest IPv4 header and our packet.
constexpr size_t kIcmpRecvSize = 60 + MIVAR_PING_PKTSIZE;
constexpr int kEchoPayloadChars = 55;  // "0" to "f"

// Module state of the ICMP test: the echo id, the ICMP protocol number and the
// sequence counter, kept across calls. Atomic, since the clock may be applied
// from more than one thread.
std::atomic<pid_t> pid{0};
// Stays -1 until ping has looked up the protocol number, and is set again by each later call that
// gets that far.
std::atomic<int> proto{-1};
// Wraps from 65535 to 0, which does no harm because replies are matched by id and not by sequence.
std::atomic<uint16_t> cnt{0};

// Owns one descriptor and closes it at the end of the scope, so the many early returns below need
// no cleanup of their own. It may hold the -1 of a failed socket call; callers test get() before
// use.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor number twice, and the second close could hit a
  // descriptor another thread had just been given.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Clears the whole request and then names the interface. Call it before filling in an address,
// since anything already in the structure is lost.
void SetIfName(struct ifreq* ifr) {
  memset(ifr, 0, sizeof(*ifr));
  snprintf(ifr->ifr_name, sizeof(ifr->ifr_name), "%s", MIVAR_ETH_IFNAME);
}

void AddrText(struct in_addr addr, char* out) { inet_ntop(AF_INET, &addr, out, MIVAR_IP_TEXT_SIZE); }

// Reads an interface address request (SIOCGIFADDR, SIOCGIFNETMASK) as text.
int GetIfAddrText(unsigned long request, char* out) {
  // On any failure out is left untouched, so a caller that starts with an empty string can tell
  // that nothing was read. An interface without an address is such a case: the ioctl itself fails.
  Socket s(socket(AF_INET, SOCK_DGRAM, 0));
  if (s.get() < 0) return FAILURE;
  struct ifreq ifr;
  SetIfName(&ifr);
  ifr.ifr_addr.sa_family = AF_INET;
  const int status = ioctl(s.get(), request, &ifr);
  if (status == 0) {
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
    AddrText(sin.sin_addr, out);
  }
  return status;
}

// A field of a RemoteConfig as an address: at most 15 characters, dotted decimal.
bool FieldToAddr(const char* field, struct in_addr* addr) {
  char text[MIVAR_IP_TEXT_SIZE];
  memcpy(text, field, MIVAR_IP_TEXT_LEN);
  text[MIVAR_IP_TEXT_LEN] = '\0';
  return inet_pton(AF_INET, text, addr) == 1;
}

// Counterpart of FieldToAddr: shorter text is padded with zeros, and text of full length is stored
// without a terminator.
void AddrToField(const char* text, char* field) {
  memset(field, 0, MIVAR_IP_TEXT_LEN);
  memcpy(field, text, strnlen(text, MIVAR_IP_TEXT_LEN));
}

void SetSockAddr(struct sockaddr* sa, struct in_addr addr) {
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr = addr;
  memcpy(sa, &sin, sizeof(sin));
}

// Waits until deadline for an echo reply from target carrying our id. Other
// ICMP traffic (our own requests on a local address, other hosts, other
// programs' pings) is read and dropped.
bool WaitForEchoReply(int sd, const struct sockaddr_in& target, uint16_t id, platform::Clock::time_point deadline) {
  for (;;) {
    unsigned char buf[kIcmpRecvSize];
    struct sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    // The socket must be non-blocking, as ping sets it. A blocking receive would wait here and
    // never look at the deadline.
    const ssize_t n = recvfrom(sd, buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr*>(&from), &fromLen);
    if (n > 0) {
      // A raw IPv4 socket delivers the IP header too. Its low four bits give the header length in
      // 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes, and options can stretch it to
      // 60.
      const size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
      if (from.sin_family == AF_INET && from.sin_addr.s_addr == target.sin_addr.s_addr && ihl >= sizeof(struct iphdr) &&
          static_cast<size_t>(n) >= ihl + sizeof(struct icmphdr)) {
        struct icmphdr icmp;
        memcpy(&icmp, buf + ihl, sizeof(icmp));
        // The id is compared as stored, without byte swapping, because the peer returns the bytes
        // unchanged. The sequence is not checked, so a late answer to an earlier round also
        // counts.
        if (icmp.type == ICMP_ECHOREPLY && icmp.un.echo.id == id) return true;
      }
      continue;
    }
    // An empty queue or an interrupting signal leads on to the wait below; other errors end the
    // test.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto now = platform::Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    struct pollfd pfd = {sd, POLLIN, 0};
    // The count of milliseconds was cut down, so one is added: with 0.4 ms left, poll waits 1 ms
    // instead of spinning with a timeout of 0. Waking before the deadline goes back to reading.
    if (poll(&pfd, 1, static_cast<int>(left) + 1) == 0 && platform::Clock::now() >= deadline) return false;
  }
}

}  // namespace

int GetIPAddress(char* ipAddr) {
  const int status = GetIfAddrText(SIOCGIFADDR, ipAddr);
  MIVAR_PROG("IOCTL status %d in %s \n", status, __func__);
  return status;
}

// Reports SUCCESS even when the request failed; a failure shows only in that the caller's buffer
// keeps its earlier text.
int GetNetmask(char* netmask) {
  GetIfAddrText(SIOCGIFNETMASK, netmask);
  return SUCCESS;
}

// Gathers the parts of a netlink reply one after another in buf and returns the bytes kept, or
// FAILURE. The closing NLMSG_DONE is left out, so GetGateway can walk the result as a plain list
// of messages.
int readNlSock(int sockFd, char* buf, size_t bufLen, uint32_t seqNum) {
  size_t kept = 0;
  for (int reads = 0; reads < kMaxNlReads; ++reads) {
    if (kept >= bufLen) {
      MIVAR_ERR("SOCK READ %s\n", "route dump larger than the buffer");
      return FAILURE;
    }
    // MSG_TRUNC reports the datagram's real length, so a part that does not fit is seen.
    const ssize_t n = recv(sockFd, buf + kept, bufLen - kept, MSG_TRUNC);
    // A wait longer than the receive timeout set by GetGateway also ends here, with EAGAIN.
    if (n < 0) {
      MIVAR_ERR("SOCK READ %s\n", strerror(errno));
      return FAILURE;
    }
    if (static_cast<size_t>(n) > bufLen - kept) {
      MIVAR_ERR("SOCK READ %s\n", "route dump larger than the buffer");
      return FAILURE;
    }
    if (static_cast<size_t>(n) < sizeof(struct nlmsghdr)) return FAILURE;
    bool done = false;
    bool multi = false;
    size_t partKept = 0;
    int left = static_cast<int>(n);
    for (struct nlmsghdr* nh = reinterpret_cast<struct nlmsghdr*>(buf + kept); left > 0; nh = NLMSG_NEXT(nh, left)) {
      if (!NetlinkMessageFits(nh, left)) return FAILURE;  // header length below 16 or beyond what was received
      if (nh->nlmsg_type == NLMSG_ERROR) return FAILURE;
      // The step to the next message relies on nlmsg_len, which was checked just above; a zero
      // length would otherwise loop forever.
      if (nh->nlmsg_seq != seqNum) continue;  // not ours
      if (nh->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (nh->nlmsg_flags & NLM_F_MULTI) multi = true;
      // Marks the aligned end of the last message of ours. With routes of 60 and 52 bytes followed
      // by a 20-byte NLMSG_DONE, 132 bytes arrive but 112 are kept, and a further part would be
      // written from there.
      partKept = static_cast<size_t>(reinterpret_cast<char*>(nh) - (buf + kept)) + NLMSG_ALIGN(nh->nlmsg_len);
    }
    // Alignment can round the end past what arrived: a last message of 61 bytes gives 64. The
    // smaller value keeps the returned length within received data.
    kept += partKept < static_cast<size_t>(n) ? partKept : static_cast<size_t>(n);
    // A reply in several parts is complete only at NLMSG_DONE; one without the multi flag is
    // complete after a single datagram.
    if (done || !multi) return static_cast<int>(kept);
  }
  MIVAR_ERR("SOCK READ %s\n", "route dump without end");
  return FAILURE;
}

// Decodes one route and writes gateway only if it is a default route of the main IPv4 table;
// otherwise gateway keeps its value. Since GetGateway calls this for each message, the last
// default route in the dump wins.
void parseRoutes(const struct nlmsghdr* nlHdr, struct route_info* rtInfo, char* gateway) {
  memset(rtInfo, 0, sizeof(*rtInfo));
  if (nlHdr->nlmsg_type != RTM_NEWROUTE || nlHdr->nlmsg_len < NLMSG_LENGTH(sizeof(struct rtmsg))) return;
  const struct rtmsg* rtMsg = static_cast<const struct rtmsg*>(NLMSG_DATA(nlHdr));
  // The dump also holds other address families and the local table with its broadcast and host
  // routes, none of which can supply the gateway.
  if (rtMsg->rtm_family != AF_INET || rtMsg->rtm_table != RT_TABLE_MAIN) return;
  int rtLen = static_cast<int>(RTM_PAYLOAD(nlHdr));
  for (const struct rtattr* attr = RTM_RTA(rtMsg); RTA_OK(attr, rtLen); attr = RTA_NEXT(attr, rtLen)) {
    const size_t payload = RTA_PAYLOAD(attr);
    switch (attr->rta_type) {
      case RTA_OIF:
        if (payload >= sizeof(int)) {
          int index = 0;
          memcpy(&index, RTA_DATA(attr), sizeof(index));
          // The interface may have vanished since the dump was taken; the name is then left empty.
          if (!if_indextoname(static_cast<unsigned>(index), rtInfo->ifName)) rtInfo->ifName[0] = '\0';
        }
        break;
      case RTA_GATEWAY:
        if (payload >= sizeof(struct in_addr)) memcpy(&rtInfo->gateWay, RTA_DATA(attr), sizeof(struct in_addr));
        break;
      case RTA_PREFSRC:
        if (payload >= sizeof(struct in_addr)) memcpy(&rtInfo->srcAddr, RTA_DATA(attr), sizeof(struct in_addr));
        break;
      case RTA_DST:
        if (payload >= sizeof(struct in_addr)) memcpy(&rtInfo->dstAddr, RTA_DATA(attr), sizeof(struct in_addr));
        break;
      default: break;
    }
  }
  char dst[MIVAR_IP_TEXT_SIZE];
  AddrText(rtInfo->dstAddr, dst);
  if (strcmp(dst, "0.0.0.0") == 0) AddrText(rtInfo->gateWay, gateway);
}

// SUCCESS means the dump was read, not that a gateway exists: without a default route the caller's
// buffer is unchanged.
int GetGateway(char* gateway) {
  Socket s(socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (s.get() < 0) {
    MIVAR_PROG("Socket Creation..%s\n", strerror(errno));
    return FAILURE;
  }
  // A bound on every receive, so a dump that never ends cannot hold the caller.
  auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(platform::Scaled(kNlReadTimeout));
  // Scaling can shrink the wait, and SO_RCVTIMEO takes zero to mean no timeout at all, so the
  // floor keeps the bound in force.
  if (timeout < kNlReadTimeoutFloor) timeout = kNlReadTimeoutFloor;
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
  setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  constexpr uint32_t kSeq = 0;
  struct {
    struct nlmsghdr hdr;
    struct rtmsg msg;
  } request;
  // 16 bytes of netlink header and 12 of route header, without padding, so nlmsg_len covers
  // exactly this structure.
  static_assert(sizeof(request) == 28);
  // The zeros leave the family unspecified, which asks for routes of all families; parseRoutes
  // does the filtering.
  memset(&request, 0, sizeof(request));
  request.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
  request.hdr.nlmsg_type = RTM_GETROUTE;
  request.hdr.nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
  request.hdr.nlmsg_seq = kSeq;
  request.hdr.nlmsg_pid = static_cast<uint32_t>(getpid());
  if (send(s.get(), &request, request.hdr.nlmsg_len, 0) < 0) {
    MIVAR_ERR("Write To Socket Failed...%s\n", strerror(errno));
    return FAILURE;
  }
  char buf[MIVAR_NL_BUFSIZE];
  const int len = readNlSock(s.get(), buf, sizeof(buf), kSeq);
  if (len < 0) {
    MIVAR_ERR("Read From Socket Failed...%s\n", strerror(errno));
    return FAILURE;
  }
  int left = len;
  for (const struct nlmsghdr* nh = reinterpret_cast<const struct nlmsghdr*>(buf); NetlinkMessageFits(nh, left);
       nh = NLMSG_NEXT(nh, left)) {
    struct route_info rt;
    parseRoutes(nh, &rt, gateway);
  }
  return SUCCESS;
}

// The texts start empty and the getters' results are not consulted, so a value that could not be
// read ends up as a field of zeros while the call still returns SUCCESS.
int RetrieveIPConfigfromMIVAr(RemoteConfig* config) {
  char address[MIVAR_IP_TEXT_SIZE] = "";
  char netmask[MIVAR_IP_TEXT_SIZE] = "";
  char gateway[MIVAR_IP_TEXT_SIZE] = "";
  GetIPAddress(address);
  GetNetmask(netmask);
  GetGateway(gateway);
  AddrToField(address, config->IPAddress);
  AddrToField(netmask, config->SubnetMask);
  AddrToField(gateway, config->Gateway);
  return SUCCESS;
}

// SUCCESS only when the driver reports a link. A missing cable and a failed query both give
// FAILURE.
int GetEthCableStatus(void) {
  Socket s(socket(AF_INET, SOCK_DGRAM, 0));
  if (s.get() < 0) {
    MIVAR_ERR("Socket ERROR");
    return FAILURE;
  }
  struct ethtool_value edata;
  memset(&edata, 0, sizeof(edata));
  edata.cmd = ETHTOOL_GLINK;
  struct ifreq ifr;
  SetIfName(&ifr);
  // The kernel writes its answer through this pointer, so edata has to outlive the ioctl.
  ifr.ifr_data = reinterpret_cast<char*>(&edata);
  if (ioctl(s.get(), SIOCETHTOOL, &ifr) != 0) {
    MIVAR_ERR("IOCTL ERROR in cable status");
    return FAILURE;
  }
  return edata.data == 1 ? SUCCESS : FAILURE;
}

// The order matters: setting an address makes the kernel choose a mask by address class, so the
// mask follows it, and a gateway is accepted only when reachable through an interface that is up,
// so the route comes last. Malformed address or mask text yields FAILURE at the end, but the later
// steps still run.
int SetIPConfiguration(const RemoteConfig* config) {
  Socket s(socket(AF_INET, SOCK_DGRAM, 0));
  if (s.get() < 0) {
    MIVAR_ERR("Could not get socket.");
    return FAILURE;
  }
  int result = SUCCESS;
  struct ifreq ifr;
  struct in_addr addr;

  // A text that is no address is refused rather than applied as 255.255.255.255.
  if (!FieldToAddr(config->IPAddress, &addr)) {
    MIVAR_ERR("IOCTL ERROR in setting Static IP ");
    result = FAILURE;
  } else {
    SetIfName(&ifr);
    SetSockAddr(&ifr.ifr_addr, addr);
    if (ioctl(s.get(), SIOCSIFADDR, &ifr) != 0) MIVAR_ERR("IOCTL ERROR in setting Static IP ");
  }

  if (!FieldToAddr(config->SubnetMask, &addr)) {
    MIVAR_ERR("IOCTL ERROR in setting SubNetMask ");
    result = FAILURE;
  } else {
    SetIfName(&ifr);
    SetSockAddr(&ifr.ifr_netmask, addr);
    if (ioctl(s.get(), SIOCSIFNETMASK, &ifr) != 0) MIVAR_ERR("IOCTL ERROR in setting SubNetMask ");
  }

  SetIfName(&ifr);
  if (ioctl(s.get(), SIOCGIFFLAGS, &ifr) == 0) {
    // The flags were read first so that the others, such as multicast, survive the write.
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0)
      MIVAR_ERR("%s: interface flags not set %s\n", __func__, strerror(errno));
  } else {
    MIVAR_ERR("%s: interface flags not read %s\n", __func__, strerror(errno));
  }

  if (!FieldToAddr(config->Gateway, &addr)) {
    MIVAR_ERR("IOCTL ERROR in setting Static IP ");
    return FAILURE;
  }
  struct rtentry route;
  memset(&route, 0, sizeof(route));
  struct in_addr any;
  any.s_addr = htonl(INADDR_ANY);
  SetSockAddr(&route.rt_dst, any);
  SetSockAddr(&route.rt_genmask, any);
  SetSockAddr(&route.rt_gateway, addr);
  route.rt_flags = RTF_UP | RTF_GATEWAY;
  // This adds a route and replaces none: if the same default route is already present, the kernel
  // refuses with EEXIST and the result is FAILURE.
  if (ioctl(s.get(), SIOCADDRT, &route) != 0) {
    MIVAR_ERR("IOCTL ERROR in setting Static IP ");
    return FAILURE;
  }
  return result;
}

// Raises the interface and then takes it down again, so after SUCCESS it is down.
int EnableInterface(void) {
  Socket s(socket(AF_INET, SOCK_DGRAM, 0));
  if (s.get() < 0) {
    MIVAR_ERR("Could not get socket.");
    return FAILURE;
  }
  struct ifreq ifr;
  SetIfName(&ifr);
  if (ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) {
    fprintf(stderr, "ifdown: shutdown \n");
    return FAILURE;
  }
  ifr.ifr_flags |= IFF_UP;
  if (ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) {
    MIVAR_ERR("ifup: failed ");
    return FAILURE;
  }
  // ifr still holds the flags written above, so only the up bit changes.
  ifr.ifr_flags &= ~IFF_UP;
  if (ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) {
    MIVAR_ERR("ifdown: failed ");
    return FAILURE;
  }
  return SUCCESS;
}

void SetRemoteConfiguration(UINT8 reg, char* text, size_t size, const IpConfig* config) {
  const UINT8* bytes = config->Gateway;
  if (reg == IP_ADDRESS) {
    bytes = config->IPAddress;
  } else if (reg == SUBNET_MASK) {
    bytes = config->SubnetMask;
  }
  const size_t used = strnlen(text, size);
  // No room for even one character beside the terminator, or no terminator found: text is left
  // alone.
  if (used + 1 >= size) return;
  snprintf(text + used, size - used, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Cuts text apart in place, overwriting its dots with terminators, so the caller's string is
// changed even on FAILURE. Fewer than four parts are accepted: "10.1" sets the first two bytes and
// leaves the other two as they were.
int SplitIPAddress(char* text, UINT8* bytes) {
  UINT8 parsed[4];
  int count = 0;
  char* part = text;
  bool valid = true;
  while (part && count < 4) {
    char* dot = strchr(part, '.');
    if (dot) *dot = '\0';
    const size_t len = strlen(part);
    // Up to three digits and nothing else, so strtoul meets no sign, blank or overflow; "256" to
    // "999" are caught by the range test below.
    if (len == 0 || len > 3 || strspn(part, "0123456789") != len) {
      valid = false;
    } else {
      const unsigned value = static_cast<unsigned>(strtoul(part, nullptr, 10));
      if (value > 255) valid = false;
      parsed[count] = static_cast<UINT8>(value);
    }
    ++count;
    part = dot ? dot + 1 : nullptr;
  }
  // Nothing is copied until every part has passed, so bytes is never half updated by bad input.
  if (!valid) return FAILURE;
  memcpy(bytes, parsed, static_cast<size_t>(count));
  return SUCCESS;
}

// Internet checksum: the one's complement of the one's complement sum of 16-bit words. Words are
// taken in memory order and the result is stored the same way, so no byte swapping is needed. The
// checksum field must be zero on entry.
unsigned short checksum(const void* b, int len) {
  const unsigned char* p = static_cast<const unsigned char*>(b);
  unsigned int sum = 0;
  for (; len > 1; len -= 2, p += 2) {
    uint16_t word;
    memcpy(&word, p, sizeof(word));
    sum += word;
  }
  if (len == 1) sum += *p;
  // Carries are folded back twice because the first fold can carry again: 0x2FFFF becomes 2 +
  // 0xFFFF = 0x10001, then the low half becomes 2, and the result is 0xFFFD.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += (sum >> 16);
  return static_cast<unsigned short>(~sum);
}

// Returns 0 at the first reply and 1 otherwise, whether the host stayed silent or the setup
// failed, for instance for lack of the right to open a raw socket.
int ping(const char* host) {
  pid = getpid();
  struct protoent protoEntry;
  struct protoent* found = nullptr;
  char protoBuf[1024];
  if (getprotobyname_r("ICMP", &protoEntry, protoBuf, sizeof(protoBuf), &found) != 0 || !found) return 1;
  proto = found->p_proto;
  if (!host) return 1;

  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  struct addrinfo* hostInfo = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &hostInfo) != 0 || !hostInfo) return 1;
  struct sockaddr_in target;
  // The AF_INET hint guarantees this address type. Only the first address of a name is tried.
  memcpy(&target, hostInfo->ai_addr, sizeof(target));
  freeaddrinfo(hostInfo);

  Socket s(socket(PF_INET, SOCK_RAW, proto));
  if (s.get() < 0) {
    perror("socket");
    return 1;
  }
  const int ttl = 255;
  if (setsockopt(s.get(), SOL_IP, IP_TTL, &ttl, sizeof(ttl)) != 0) {
    perror("Set TTL option");
    return 1;
  }
  if (fcntl(s.get(), F_SETFL, O_NONBLOCK) != 0) {
    perror("Request nonblocking I/O");
    return 1;
  }

  // The echo id has 16 bits, so a larger process id is cut: 70000 becomes 4464. The same id serves
  // all rounds.
  const uint16_t id = static_cast<uint16_t>(pid.load());
  for (int round = 0; round < MIVAR_PING_ROUNDS; ++round) {
    struct packet pckt;
    memset(&pckt, 0, sizeof(pckt));
    pckt.hdr.type = ICMP_ECHO;
    pckt.hdr.code = 0;
    pckt.hdr.un.echo.id = id;
    pckt.hdr.un.echo.sequence = cnt.fetch_add(1);
    for (int i = 0; i < kEchoPayloadChars; ++i) pckt.msg[i] = static_cast<char>('0' + i);
    pckt.msg[kEchoPayloadChars] = '\0';
    // Computed last, over the complete packet, while the checksum field is still zero from the
    // memset.
    pckt.hdr.checksum = checksum(&pckt, sizeof(pckt));
    if (sendto(s.get(), &pckt, sizeof(pckt), 0, reinterpret_cast<const struct sockaddr*>(&target), sizeof(target)) <= 0)
      perror("sendto");
    // Each round gets its own deadline, so a silent host costs the full wait once per round. A
    // failed send is only logged and still waits its turn.
    const auto deadline = platform::DeadlineAfter(std::chrono::milliseconds(MIVAR_PING_WAIT_MS));
    if (WaitForEchoReply(s.get(), target, id, deadline)) return 0;
  }
  return 1;
}
