// Tavix_Vireon_IPProtocolEndpoint: the interfaces of the running system from
// "cat /proc/net/dev", each one's state from "/sbin/ifconfig | grep" and its
// address from "/sbin/ifconfig <name>" (the monitor's ifconfig, which prints
// "inet addr:" and "Mask:"). Interface names go to the programs as arguments,
// never through a shell: the kernel allows names that hold ';' or '$'.
#include "Tavix_Vireon_IPProtocolEndpoint.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "OSBase_Common.h"
#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"
#include "platform/paths.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_IPProtocolEndpoint";
const char* const kPrefix = "IPv4_";
const char* const kMonitorFail = "Could not get monitor information from database.";

// ifconfig's listing starts each interface's block with its name in the first
// column followed by blanks. A pattern for exactly that line, so that a name
// inside another (eth1 in eth10, lo in "Scope:Global") marks nothing up; the
// name is escaped so none of its characters acts as pattern syntax.
std::string HeaderLinePattern(const char* name) {
  std::string pattern = "^";
  for (const char* c = name; *c; ++c) {
    if (strchr("\\.[]*^$", *c)) pattern += '\\';
    pattern += *c;
  }
  return pattern + "[[:blank:]]";
}

char* Dup(const std::string& s) { return strndup(s.data(), s.size()); }

std::string WithoutLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// address and mask from the second line of "ifconfig <name>":
// "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0"
void ParseAddressLine(const char* line, cim_ipProtocolEndpoint* rec) {
  const std::string text = WithoutLineEnd(line);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  const size_t end = text.find(' ', colon + 1);
  rec->address = Dup(text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
  if (end == std::string::npos) return;
  const size_t mask = text.find("Mask:", end);
  if (mask != std::string::npos) rec->subnetmask = Dup(text.substr(mask + 5));
}

}  // namespace

char* _get_ipProtocolEndpoint_name(const char* interfaceName) {
  return Dup(std::string(kPrefix) + (interfaceName ? interfaceName : ""));
}

unsigned short _get_port_status(const char* interfaceName) {
  char** out = nullptr;
  char** err = nullptr;
  const int rc =
      runcommand({{"/sbin/ifconfig"}, {"grep", "-e", HeaderLinePattern(interfaceName)}}, nullptr, &out, &err);
  unsigned short state = 0;
  if (rc != 0) state = 3;
  else if (out && out[0]) state = 2;
  freeresultbuf(out);
  freeresultbuf(err);
  return state;
}

int _ipProtocolEndpoint_data(const char* endpointName, cim_ipProtocolEndpoint** sptr) {
  auto* rec = static_cast<cim_ipProtocolEndpoint*>(calloc(1, sizeof(cim_ipProtocolEndpoint)));
  *sptr = rec;
  if (!rec) return 0;
  rec->name = strdup(endpointName);
  rec->type = 2;
  rec->version = 1;
  const char* name =
      strncmp(endpointName, kPrefix, strlen(kPrefix)) == 0 ? endpointName + strlen(kPrefix) : endpointName;
  rec->enabled = _get_port_status(name);
  // A name that begins with '-' would be read as an option: it gets no address.
  if (name[0] != '-') {
    char** out = nullptr;
    char** err = nullptr;
    runcommand({{"/sbin/ifconfig", name}}, nullptr, &out, &err);
    if (out && out[0] && out[1] && strstr(out[1], "inet addr:")) ParseAddressLine(out[1], rec);
    freeresultbuf(out);
    freeresultbuf(err);
  }
  return 0;
}

int enum_all_ipProtocolEndpoints(ipPEndpointList** lptr) {
  *lptr = nullptr;
  char** hdout = nullptr;
  const int rc = runcommand({{"cat", platform::RootedPath("/proc/net/dev")}}, nullptr, &hdout, nullptr);
  int read = 0;
  ipPEndpointList* tail = nullptr;
  // The kernel's table has two header lines.
  for (int i = 2; hdout && hdout[0] && hdout[1] && hdout[i]; ++i) {
    const char* line = hdout[i] + strspn(hdout[i], " \t");
    const char* colon = strchr(line, ':');
    if (!colon || colon == line) continue;  // not an interface line
    const std::string name(line, std::min<size_t>(static_cast<size_t>(colon - line), TV_IFNAME_MAX));
    char* endpointName = _get_ipProtocolEndpoint_name(name.c_str());
    if (!endpointName) continue;
    auto* node = static_cast<ipPEndpointList*>(calloc(1, sizeof(ipPEndpointList)));
    if (!node) {
      free(endpointName);
      continue;
    }
    _ipProtocolEndpoint_data(endpointName, &node->sptr);
    free(endpointName);
    if (tail) tail->next = node;
    else *lptr = node;
    tail = node;
    ++read;
  }
  freeresultbuf(hdout);
  return read > 0 ? 0 : rc;
}

int get_ipProtocolEndpoint_data(const char* name, cim_ipProtocolEndpoint** sptr) {
  *sptr = nullptr;
  ipPEndpointList* list = nullptr;
  if (enum_all_ipProtocolEndpoints(&list) != 0 || !list) {
    free_ipPEndpointList(list);
    return -1;
  }
  for (ipPEndpointList* n = list; n; n = n->next) {
    if (n->sptr && n->sptr->name && strcmp(n->sptr->name, name) == 0) {
      *sptr = n->sptr;
      n->sptr = nullptr;
      break;
    }
  }
  free_ipPEndpointList(list);
  return 0;
}

void free_ipPEndpointList(ipPEndpointList* lptr) {
  while (lptr) {
    ipPEndpointList* next = lptr->next;
    free_ipProtocolEndpoint(lptr->sptr);
    free(lptr);
    lptr = next;
  }
}

void free_ipProtocolEndpoint(cim_ipProtocolEndpoint* sptr) {
  if (!sptr) return;
  free(sptr->name);
  free(sptr->address);
  free(sptr->subnetmask);
  free(sptr);
}

CMPIObjectPath* _makePath_Tavix_Vireon_IPProtocolEndpoint(const CMPIBroker*, const CMPIContext*,
                                                          const CMPIObjectPath* ref, const cim_ipProtocolEndpoint* sptr,
                                                          CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  TvSystemKeys keys;
  if (!TvReadSystemKeysOrFail("IPProtocolEndpoint", &keys, kMonitorFail, rc)) return op;
  TvAddKeyChars(op, "SystemCreationClassName", "Linux_ComputerSystem");
  TvAddKeyChars(op, "SystemName", keys.systemName);
  TvAddKeyChars(op, "CreationClassName", _ClassName);
  TvAddKeyChars(op, "Name", sptr->name);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_IPProtocolEndpoint(const CMPIBroker* broker, const CMPIContext* ctx,
                                                        const CMPIObjectPath* ref, const char**,
                                                        const cim_ipProtocolEndpoint* sptr, CMPIStatus* rc) {
  CMPIObjectPath* op = _makePath_Tavix_Vireon_IPProtocolEndpoint(broker, ctx, ref, sptr, rc);
  CMPIInstance* ci = TvInstanceOn(op, rc);
  if (!ci || rc->rc != CMPI_RC_OK) return ci;
  TvSystemKeys keys;
  if (!TvReadSystemKeysOrFail("IPProtocolEndpoint", &keys, kMonitorFail, rc)) return ci;
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetChars(ci, "SystemName", keys.systemName);
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Name", sptr->name);
  TvSetUint16(ci, "ProtocolIFType", 4096);
  TvSetChars(ci, "NameFormat", "IP");
  TvSetUint16(ci, "ProtocolType", sptr->type);
  TvSetChars(ci, "OtherTypeDescription", "NULL");
  TvSetChars(ci, "IPv4Address", sptr->address ? sptr->address : "NULL");
  TvSetChars(ci, "SubnetMask", sptr->subnetmask ? sptr->subnetmask : "NULL");
  TvSetChars(ci, "IPv6Address", "NULL");
  TvSetUint16(ci, "IPVersionSupport", sptr->version);
  TvSetChars(ci, "Caption", "Protocol Endpoint for IP (Internet Protocol) ");
  TvSetChars(ci, "Description",
             "A communication point to send and receive data. This class is dedicated to link IP intefaces to "
             "Logical Networks.");
  TvSetChars(ci, "Status", "OK");
  TvSetChars(ci, "ElementName", sptr->name);
  TvSetUint16(ci, "EnabledState", sptr->enabled);
  TvSetChars(ci, "OtherEnabledState", "NULL");
  TvSetUint16(ci, "RequestedState", sptr->enabled);
  TvSetUint16(ci, "EnabledDefault", 2);
  return ci;
}

namespace {

// EnumInstanceNames (instances false) and EnumInstances (true).
CMPIStatus Enumerate(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref, bool instances) {
  ipPEndpointList* list = nullptr;
  if (enum_all_ipProtocolEndpoints(&list) != 0) {
    free_ipPEndpointList(list);
    return TvStatus(CMPI_RC_ERR_FAILED, "Could not list IP protocol endpoints.");
  }
  for (ipPEndpointList* n = list; n; n = n->next) {
    if (!n->sptr || !n->sptr->name) continue;
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    if (instances) {
      CMPIInstance* ci = _makeInst_Tavix_Vireon_IPProtocolEndpoint(_broker, ctx, ref, nullptr, n->sptr, &st);
      if (!ci || st.rc != CMPI_RC_OK) {
        free_ipPEndpointList(list);
        return TvStatus(CMPI_RC_ERR_FAILED, "Transformation from internal structure to CIM Instance failed.");
      }
      CMReturnInstance(rslt, ci);
    } else {
      CMPIObjectPath* op = _makePath_Tavix_Vireon_IPProtocolEndpoint(_broker, ctx, ref, n->sptr, &st);
      if (!op || st.rc != CMPI_RC_OK) {
        free_ipPEndpointList(list);
        return TvStatus(CMPI_RC_ERR_FAILED, "Transformation from internal structure to CIM ObjectPath failed.");
      }
      CMReturnObjectPath(rslt, op);
    }
  }
  free_ipPEndpointList(list);
  CMReturnDone(rslt);
  return TvStatus(CMPI_RC_OK, nullptr);
}

CMPIStatus EnumNames(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref) {
  return Enumerate(ctx, rslt, ref, false);
}
CMPIStatus EnumInstances(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref) {
  return Enumerate(ctx, rslt, ref, true);
}

CMPIStatus GetInstance(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* cop) {
  const char* name = nullptr;
  if (!TvGetKeyText(cop, "Name", &name)) return TvStatus(CMPI_RC_ERR_NOT_FOUND, "Could not get IPProtocolEndpointID.");
  cim_ipProtocolEndpoint* rec = nullptr;
  if (get_ipProtocolEndpoint_data(name, &rec) != 0 || !rec)
    return TvStatus(CMPI_RC_ERR_NOT_FOUND, "IPProtocolEndpoint does not exist.");
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIInstance* ci = _makeInst_Tavix_Vireon_IPProtocolEndpoint(_broker, ctx, cop, nullptr, rec, &st);
  free_ipProtocolEndpoint(rec);
  if (!ci) return TvStatus(CMPI_RC_ERR_FAILED, "Could not create IPProtocolEndpointID instance.");
  CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return st;
}

}  // namespace

// Several instances: the unit's own operations.
TV_UNIT_ENTRIES(Tavix_Vireon_IPProtocolEndpoint, EnumNames(ctx, rslt, ref), EnumInstances(ctx, rslt, ref),
                GetInstance(ctx, rslt, cop), nullptr, nullptr)
