// Ethernet: the small operations on the management processor's network port
// "eth0" (MIVAR_ETH_IFNAME, beside the port's hardware address in
// MIVArMacAddress.h): read the address, netmask, default gateway and link
// state, apply a static configuration, reset the interface at start-up, format
// and split dotted addresses, and the ICMP echo test used before a time
// synchronisation. Each operation opens and closes its own socket.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>

#include <cstddef>
#include <cstdint>

#include "MIVArTypes.h"
#include "TesmarConfig.h"

struct nlmsghdr;

constexpr size_t MIVAR_IP_TEXT_SIZE = 16;     // buffers of the Get* functions
constexpr size_t MIVAR_NL_BUFSIZE = 8192;     // the whole route dump
constexpr int MIVAR_PING_ROUNDS = 10;         // echo requests per test
constexpr unsigned MIVAR_PING_WAIT_MS = 300;  // wait for an answer after each request
constexpr size_t MIVAR_PING_PKTSIZE = 64;

// IpConfig, RemoteConfig and MIVAR_IP_TEXT_LEN: TesmarConfig.h (group 4).

// The gathered attributes of one route.
struct route_info {
  struct in_addr dstAddr;
  struct in_addr srcAddr;
  struct in_addr gateWay;
  char ifName[IF_NAMESIZE];
};

// One ICMP echo request or reply.
struct packet {
  struct icmphdr hdr;
  char msg[MIVAR_PING_PKTSIZE - sizeof(struct icmphdr)];
};
static_assert(sizeof(struct packet) == MIVAR_PING_PKTSIZE);

// Text outputs of the Get* functions take MIVAR_IP_TEXT_SIZE bytes.

// The IPv4 address of eth0; the text is unchanged on failure. Returns the
// interface request's status (0 ok).
int GetIPAddress(char* ipAddr);
// The netmask of eth0 (text unchanged when it cannot be read). Returns 0.
int GetNetmask(char* netmask);
// The gateway of the main table's default route (the last one of the dump
// wins); the text is unchanged when there is none. 0 or -1.
int GetGateway(char* gateway);
// Address, netmask and gateway texts of eth0, in this order. Returns 0.
int RetrieveIPConfigfromMIVAr(RemoteConfig* config);
// 0 when the ethtool link state of eth0 is up, -1 when down or unknown.
int GetEthCableStatus(void);
// Applies a static configuration: address, netmask, up and running, default
// route. 0, or -1 when the route cannot be added or a text is no valid address.
int SetIPConfiguration(const RemoteConfig* config);
// Start-up reset: sets the up flag of eth0 and clears it again. 0 or -1.
int EnableInterface(void);
// Appends the dotted form of the IpConfig's address for reg (IP_ADDRESS,
// SUBNET_MASK, any other the gateway) to text (size bytes in all).
void SetRemoteConfiguration(UINT8 reg, char* text, size_t size, const IpConfig* config);
// Reads up to four decimal numbers 0 to 255 separated by "." into bytes, first
// number first; the text is cut apart in place at each ".". Fewer than four
// numbers leave the remaining bytes unchanged. 0, or -1 (bytes unchanged) when
// a part is no such number.
int SplitIPAddress(char* text, UINT8* bytes);
// ICMP echo test: 0 when host answered one of our echo requests, 1 otherwise.
// Takes at most about MIVAR_PING_ROUNDS * MIVAR_PING_WAIT_MS.
int ping(const char* host);
// RFC 1071 Internet checksum of len bytes.
unsigned short checksum(const void* b, int len);

// Reads a netlink dump of sequence seqNum into buf (at most bufLen bytes) until
// its done message. Returns the bytes kept, or -1.
int readNlSock(int sockFd, char* buf, size_t bufLen, uint32_t seqNum);
// Gathers one route message's attributes into rtInfo; when it is a default
// route of the main IPv4 table, writes its gateway text to gateway.
void parseRoutes(const struct nlmsghdr* nlHdr, struct route_info* rtInfo, char* gateway);
