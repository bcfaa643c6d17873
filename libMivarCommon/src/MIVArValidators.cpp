// Argument checks the providers make before they build a request, the IPv4
// text parser and eth0's address. None of them fails; they answer 0 or -1.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "MIVArCommon.h"
#include "MIVArCommonInternal.h"

namespace {

constexpr size_t kDisplayNameMax = 13;
constexpr int kDeploymentYearMin = 1990;
constexpr int kDeploymentYearMax = 2040;
constexpr int kIPv4Parts = 4;
constexpr char kNetworkInterface[] = "eth0";

bool DisplayNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '.';
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && LeapYear(year)) return 29;
  return kDays[month - 1];
}

// Exactly three "/"-separated runs of digits, each fitting an int.
bool ReadDateParts(const char* text, int* day, int* month, int* year) {
  int* parts[] = {day, month, year};
  const char* p = text;
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) {
      if (*p != '/') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    if (!mivarcommon::ParseDecimal(p, parts[i], &p)) return false;
  }
  return *p == '\0';
}

// The low eight bits of a decimal part read as atoi reads it (blanks, a sign,
// the leading digits; 0 when there are none), computed digit by digit so that
// a long run of digits cannot overflow.
unsigned char LowByteOfDecimal(const std::string& part) {
  const char* p = part.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned int low = 0;
  for (; *p >= '0' && *p <= '9'; ++p) low = (low * 10 + static_cast<unsigned int>(*p - '0')) & 0xFFu;
  if (negative) low = (0x100u - low) & 0xFFu;
  return static_cast<unsigned char>(low);
}

}  // namespace

extern "C" {

int ValidateInputArgs(int regval, int minVal, int maxVal) { return minVal <= regval && regval <= maxVal ? 0 : -1; }

int ValidateDisplayName(const char* name) {
  if (!name) return -1;
  const size_t n = strnlen(name, kDisplayNameMax + 1);
  if (n < 1 || n > kDisplayNameMax) return -1;
  for (size_t i = 0; i < n; ++i) {
    if (!DisplayNameCharacter(name[i])) return -1;
  }
  return 0;
}

int ValidateDeploymentDate(const char* date) {
  if (!date) return -1;
  for (const char* p = date; *p; ++p) {
    if ((*p < '0' || *p > '9') && *p != '/') return -1;
  }
  int day = 0, month = 0, year = 0;
  if (!ReadDateParts(date, &day, &month, &year)) return -1;
  if (year < kDeploymentYearMin || year > kDeploymentYearMax) return -1;
  if (month < 1 || month > 12) return -1;
  if (day < 1 || day > DaysInMonth(month, year)) return -1;
  return 0;
}

int ParseIPV4Address(const char* IpVariable, unsigned char* DataValue) {
  if (!IpVariable || !DataValue) return -1;
  // Parts as a tokenizer sees them: runs between full stops, empty runs skipped.
  int stored = 0;
  const char* p = IpVariable;
  while (*p && stored < kIPv4Parts) {
    while (*p == '.') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != '.') ++p;
    const std::string part(start, p);
    printf("%s\n", part.c_str());
    DataValue[stored++] = LowByteOfDecimal(part);
  }
  fflush(stdout);
  return -1;
}

int GetIPAddress(char* hostname) {
  if (!hostname) return 0;
  hostname[0] = '\0';
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof(ifr));
  std::memcpy(ifr.ifr_name, kNetworkInterface, sizeof(kNetworkInterface));
  ifr.ifr_addr.sa_family = AF_INET;
  const int rc = ioctl(fd, SIOCGIFADDR, &ifr);
  close(fd);
  if (rc != 0 || ifr.ifr_addr.sa_family != AF_INET) return 0;
  struct sockaddr_in addr;
  std::memcpy(&addr, &ifr.ifr_addr, sizeof(addr));
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text))) return 0;
  mivarcommon::CopyText(hostname, MIVAR_IPV4_TEXT_SIZE, text);
  return 0;
}

}  // extern "C"
