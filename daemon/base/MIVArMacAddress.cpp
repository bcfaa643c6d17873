// The hardware address of eth0 from an interface request through an IPv4
// datagram socket of its own, closed again before returning.
#include "MIVArMacAddress.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "MIVArErrStatus.h"

int GetMacAddress(UINT8* mac) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return FAILURE;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", MIVAR_ETH_IFNAME);
  const int status = ioctl(fd, SIOCGIFHWADDR, &ifr);
  close(fd);
  if (status != 0) return FAILURE;
  memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return SUCCESS;
}
