// This library's pair builder: ElementSettingData and OrderedComponent carry
// properties of their own.
#include "Tavix_Vireon_Common.h"

#include <cstring>

namespace {

// A pair may reach this in either orientation, so (l, r) is tested against (a, b) and then against
// (b, a). The comparison is exact and case-sensitive, and none of the four texts may be null.
bool Pair(const char* l, const char* r, const char* a, const char* b) {
  return (strcmp(l, a) == 0 && strcmp(r, b) == 0) || (strcmp(l, b) == 0 && strcmp(r, a) == 0);
}

// Adds the properties that belong to the association class itself. Class names other than the two
// below pass through unchanged, and the result is true in each case, with the status argument left
// unused.
bool ExtrasScreenAdmin(CMPIInstance* ci, const char* className, const char* l, const char* r, int ipMode, CMPIStatus*) {
  if (strcmp(className, "Tavix_Vireon_ElementSettingData") == 0) {
    // Both start at 2, and only IsCurrent can change. In mode 0 the DHCP pair gets IsCurrent 1
    // while the static pair keeps 2; in mode 1 it is the other way round. A mode of -1 matches
    // neither test.
    CMPIUint16 isNext = 2;
    CMPIUint16 isCurrent = 2;
    // The setting in use is the one of the mode: DHCP in mode 0, the static
    // address in mode 1. The aggregate IP assignment setting data is never
    // the current one, in either mode.
    if ((ipMode == 0 && Pair(l, r, "Tavix_Vireon_IPNetworkConnection", "Tavix_Vireon_DHCPSettingData")) ||
        (ipMode == 1 &&
         Pair(l, r, "Tavix_Vireon_IPNetworkConnection", "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData")))
      isCurrent = 1;
    CMSetProperty(ci, "IsNext", &isNext, CMPI_uint16);
    CMSetProperty(ci, "IsCurrent", &isCurrent, CMPI_uint16);
  } else if (strcmp(className, "Tavix_Vireon_OrderedComponent") == 0) {
    // CMSetProperty takes an address and a type tag, so the width of the variable must match the
    // tag.
    CMPIUint64 seq = 0;
    CMSetProperty(ci, "AssignedSequence", &seq, CMPI_uint64);
  }
  return true;
}

// These hooks are the only thing _assoc_create_refs_1toN adds to the shared TvAssocPairs engine.
const TvPairHooks kScreenAdminPairs = {TvReadIpMode, ExtrasScreenAdmin, nullptr};

}  // namespace

const TvAssocTraces kEnumEntryTraces = {
    {nullptr, nullptr}, {"--- %s CMPI EnumInstances() called\n", nullptr},
    {nullptr, nullptr}, {nullptr, nullptr},
    {nullptr, nullptr}, {nullptr, nullptr},
    {nullptr, nullptr},
};

// Rows are positional, one for each operation in the order kSettingTraces spells out, and hold the
// entry and then the exit text. An operation without a line still needs its null row, or later
// rows would shift.
const TvAssocTraces kServiceTraces = {
    {"--- %s CMPI EnumInstanceNames() called\n", "--- %s CMPI EnumInstanceNames() exit\n"},
    {"--- %s CMPI EnumInstances() called\n", "--- %s CMPI EnumInstances() leave \n"},
    {"--- %s CMPI GetInstance() called\n", "--- %s CMPI GetInstance() exit \n"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
};

const TvAssocTraces kSettingTraces = {
    {"--- %s CMPI EnumInstanceNames() Called\n", "--- %s CMPI EnumInstanceNames() exited\n"},
    {"--- %s CMPI EnumInstances() called\n", "--- %s CMPI EnumInstances() exited\n"},
    {"--- %s CMPI getInstance() Called\n", "--- %s CMPI EnumInstanceNames() exited\n"},
    {"--- %s CMPI Associators() Called\n", "--- %s CMPI Associators() exited\n"},
    {"--- %s CMPI AssociatorNames() called\n", "--- %s CMPI AssociatorNames() exited\n"},
    {"--- %s CMPI references() Called\n", "--- %s CMPI references() exited\n"},
    {"--- %s CMPI ReferenceNames() Called\n", "--- %s CMPI ReferenceNames() Exited \n"},
};

int _assoc_create_refs_1toN(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* ref, const char* className, const char* leftClass,
                            const char* rightClass, const char* leftRole, const char* rightRole, int inst,
                            int associators, CMPIStatus* rc) {
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst, associators,
                      rc, &kScreenAdminPairs);
}
