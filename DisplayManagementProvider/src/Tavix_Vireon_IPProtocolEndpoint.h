// Tavix_Vireon_IPProtocolEndpoint's records and routines: every network
// interface of the running system as one IPv4 protocol endpoint, listed
// afresh from the system's commands on every call.
#pragma once

#include "Tavix_Vireon_Frame.h"

struct cim_ipProtocolEndpoint {
  char* name;              // "IPv4_" + interface name
  char* address;           // dotted, may be null
  char* subnetmask;        // dotted, may be null
  unsigned short enabled;  // 2 listed as up, 3 not listed, 0 otherwise
  unsigned short type;     // 2, published as ProtocolType
  unsigned short version;  // 1, published as IPVersionSupport
};

struct ipPEndpointList {
  cim_ipProtocolEndpoint* sptr;
  ipPEndpointList* next;
};

// Interface names are read up to this many characters.
constexpr size_t TV_IFNAME_MAX = 63;

char* _get_ipProtocolEndpoint_name(const char* interfaceName);
unsigned short _get_port_status(const char* interfaceName);
int _ipProtocolEndpoint_data(const char* endpointName, cim_ipProtocolEndpoint** sptr);
int enum_all_ipProtocolEndpoints(ipPEndpointList** lptr);
int get_ipProtocolEndpoint_data(const char* name, cim_ipProtocolEndpoint** sptr);
void free_ipPEndpointList(ipPEndpointList* lptr);
void free_ipProtocolEndpoint(cim_ipProtocolEndpoint* sptr);

CMPIObjectPath* _makePath_Tavix_Vireon_IPProtocolEndpoint(const CMPIBroker* broker, const CMPIContext* ctx,
                                                          const CMPIObjectPath* ref, const cim_ipProtocolEndpoint* sptr,
                                                          CMPIStatus* rc);
CMPIInstance* _makeInst_Tavix_Vireon_IPProtocolEndpoint(const CMPIBroker* broker, const CMPIContext* ctx,
                                                        const CMPIObjectPath* ref, const char** properties,
                                                        const cim_ipProtocolEndpoint* sptr, CMPIStatus* rc);
