// This library's pair builders: ElementSettingData and OrderedComponent carry
// properties of their own, and the endpoint associations keep only the pairs
// of the endpoint "IPv4_eth0".
#include "Tavix_Vireon_Common.h"

#include <cstring>

namespace {

bool Pair(const char* l, const char* r, const char* a, const char* b) {
  return (strcmp(l, a) == 0 && strcmp(r, b) == 0) || (strcmp(l, b) == 0 && strcmp(r, a) == 0);
}

bool PrepareScreenAdmin(const char* className, int* ipMode, CMPIStatus* rc) {
  *ipMode = -1;
  if (strcmp(className, "Tavix_Vireon_ElementSettingData") != 0) return true;
  RemoteManagementServer rm;
  memset(&rm, 0, sizeof rm);
  if (GetRemoteManagementServerInfo(&rm) != 0) {
    TvSetStatus(rc, CMPI_RC_ERR_FAILED, "Failed to get remote management info.");
    return false;
  }
  *ipMode = rm.IPConfigurationMode;
  return true;
}

bool ExtrasScreenAdmin(CMPIInstance* ci, const char* className, const char* l, const char* r, int ipMode,
                       CMPIStatus*) {
  if (strcmp(className, "Tavix_Vireon_ElementSettingData") == 0) {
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
    CMPIUint64 seq = 0;
    CMSetProperty(ci, "AssignedSequence", &seq, CMPI_uint64);
  }
  return true;
}

int MatchEndpoint(const CMPIObjectPath* source, const CMPIInstance* candInst, const CMPIObjectPath* candPath,
                  const char* className, int* matched, CMPIStatus* rc) {
  *matched = 0;
  return get_instance_from_key(source, candInst, candPath, _broker, rc, matched, className, 0, 0, 0) == -1 ? -1 : 0;
}

const TvPairHooks kScreenAdminPairs = {PrepareScreenAdmin, ExtrasScreenAdmin, nullptr};
const TvPairHooks kEndpointPairs = {nullptr, nullptr, MatchEndpoint};

}  // namespace

const TvAssocTraces kEnumEntryTraces = {
    {nullptr, nullptr},
    {"--- %s CMPI EnumInstances() called\n", nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
};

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
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst,
                      associators, rc, &kScreenAdminPairs);
}

int _assoc_create_refs_1toN_ProvideEndpoint(const CMPIBroker* broker, const CMPIContext* ctx,
                                            const CMPIResult* rslt, const CMPIObjectPath* ref,
                                            const char* className, const char* leftClass, const char* rightClass,
                                            const char* leftRole, const char* rightRole, int inst, int associators,
                                            CMPIStatus* rc) {
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst,
                      associators, rc, &kEndpointPairs);
}

int match_instance(const char* key1, const char* key2, int* Match, ASSOC_TYPE_E assoc_type) {
  if (assoc_type == ASSOC_RIGHT_LEFT && key2 && strcmp(key2, "IPv4_eth0") == 0) *Match = 1;
  if (assoc_type == ASSOC_LEFT_RIGHT && key1 && strcmp(key1, "IPv4_eth0") == 0) *Match = 1;
  return 0;
}

int get_instance_from_key(const CMPIObjectPath* SourceOp, const CMPIInstance* Instance, const CMPIObjectPath* TargetOp,
                          const CMPIBroker* broker, CMPIStatus* rc, int* Match, const char* className,
                          int IPConfig_Count, int IP_Mode, int IsCurrent) {
  (void)IPConfig_Count;
  (void)IP_Mode;
  (void)IsCurrent;
  const char* src = TvClassName(SourceOp);
  if (!src) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get classname of source object path.");
    return -1;
  }
  bool pe = strcmp(className, "Tavix_Vireon_ProvidesEndpoint") == 0;
  bool sap = strcmp(className, "Tavix_Vireon_SAPSAPDependency") == 0;
  if (!pe && !sap) return 0;
  ASSOC_TYPE_E dir = ASSOC_LEFT_RIGHT;
  if (pe && (strcmp(src, "Tavix_Vireon_RemoteManagementService") == 0 ||
             strcmp(src, "Tavix_Vireon_WSManagementService") == 0))
    dir = ASSOC_RIGHT_LEFT;
  if (sap && (strcmp(src, "Tavix_Vireon_IPNetworkConnection") == 0 ||
              strcmp(src, "Tavix_Vireon_WSManagementService") == 0))
    dir = ASSOC_RIGHT_LEFT;
  const char* sourceKey = nullptr;
  if (!TvGetKeyText(SourceOp, dir == ASSOC_RIGHT_LEFT ? "CreationClassName" : "Name", &sourceKey)) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND, "Could not get key of source class.");
    return -1;
  }
  const char* candName = dir == ASSOC_RIGHT_LEFT ? "Name" : "CreationClassName";
  const char* candKey = nullptr;
  bool ok = TvCandidateKey(Instance, TargetOp, candName, &candKey);
  if (!ok) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get key of instance.");
    return -1;
  }
  return match_instance(sourceKey, candKey, Match, dir);
}
