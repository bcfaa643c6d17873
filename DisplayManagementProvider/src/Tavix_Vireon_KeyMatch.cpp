// The endpoint key matching: the endpoint associations keep only the pairs of
// the endpoint "IPv4_eth0", and the ElementSettingData variant pairs the
// network connection with one current setting of the IP configuration mode.
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Pair hook of the endpoint associations. It clears the match flag first, because
// get_instance_from_key only ever raises it, then lets that method decide from the two keys. The
// setting count, mode and current-flag arguments are passed empty since only the
// ElementSettingData branch uses them. A return of -1 means a key or class name could not be read
// and rc is filled; a pair that simply does not belong returns 0 with the flag still 0.
int MatchEndpoint(const CMPIObjectPath* source, const CMPIInstance* candInst, const CMPIObjectPath* candPath,
                  const char* className, int* matched, CMPIStatus* rc) {
  *matched = 0;
  return get_instance_from_key(source, candInst, candPath, _broker, rc, matched, className, nullptr, 0, nullptr) == -1
             ? -1
             : 0;
}

// The endpoint pairing keeps no state between candidates and reads no mode, so it supplies just
// the match hook.
const TvPairHooks kEndpointPairs = {nullptr, nullptr, MatchEndpoint};

bool IsElementSetting(const char* className) { return strcmp(className, "Tavix_Vireon_ElementSettingData") == 0; }

// Sets IsNext to 2 on ElementSettingData instances alone. It returns true for other classes as
// well, so they pass through unchanged.
bool SetIsNext(CMPIInstance* ci, const char* className, const char*, const char*, int, CMPIStatus*) {
  if (!IsElementSetting(className)) return true;
  CMPIUint16 isNext = 2;
  CMSetProperty(ci, "IsNext", &isNext, CMPI_uint16);
  return true;
}

// Pair hook of the setting association. The state pointer is the counter of current settings
// already paired, shared by the candidates of one run, and ipMode is the mode TvReadIpMode
// obtained. IsCurrent is written only when there is an instance to fill; for bare paths ci is null
// and just the match counts.
int MatchSetting(void* state, const CMPIObjectPath* source, const CMPIInstance* candInst,
                 const CMPIObjectPath* candPath, const char* className, int ipMode, CMPIInstance* ci, int* matched,
                 CMPIStatus* rc) {
  *matched = 0;
  // 2 stands unless the key matching finds this pair to hold the current setting, which turns it
  // into 1.
  int isCurrent = 2;
  if (get_instance_from_key(source, candInst, candPath, _broker, rc, matched, className, static_cast<int*>(state),
                            ipMode, &isCurrent) == -1)
    return -1;
  if (ci && IsElementSetting(className)) {
    CMPIUint16 v = CMPIUint16(isCurrent);
    CMSetProperty(ci, "IsCurrent", &v, CMPI_uint16);
  }
  return 0;
}

// Maps the IP configuration mode to the InstanceID of the setting in force: 0 gives the DHCP
// setting and 1 the static one. Other modes have no current setting, which is why
// get_instance_from_key tests the mode again before it marks one.
const char* CurrentSettingId(int mode) {
  if (mode == 0) return "Tavix:Vireon_DHCPSettingData";
  if (mode == 1) return "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData";
  return "";
}

bool Is(const char* key, const char* text) { return key && strcmp(key, text) == 0; }

}  // namespace

// Reads the mode once for a whole pairing run. Classes other than ElementSettingData succeed with
// -1 and cost no query. On a failed read it returns false with rc set and the mode still -1.
bool TvReadIpMode(const char* className, int* ipMode, CMPIStatus* rc) {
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

int _assoc_create_refs_1toN_ProvideEndpoint(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                                            const CMPIObjectPath* ref, const char* className, const char* leftClass,
                                            const char* rightClass, const char* leftRole, const char* rightRole,
                                            int inst, int associators, CMPIStatus* rc) {
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst, associators,
                      rc, &kEndpointPairs);
}

int _assoc_create_refs_1toN_ElementSetting(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                                           const CMPIObjectPath* ref, const char* className, const char* leftClass,
                                           const char* rightClass, const char* leftRole, const char* rightRole,
                                           int inst, int associators, CMPIStatus* rc, int* IPConfig_Count) {
  int ownCount = 0;
  TvPairHooks hooks = {TvReadIpMode, SetIsNext, nullptr};
  hooks.matchOn = MatchSetting;
  // A caller that passes its own counter carries the "current one already paired" state across
  // several calls; with null, the count starts at 0 here and lasts for this call only.
  hooks.state = IPConfig_Count ? IPConfig_Count : &ownCount;
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst, associators,
                      rc, &hooks);
}

// Looks only at the key of the endpoint side: key2, the candidate, for right to left, and key1,
// the source, for left to right. A source endpoint with another name therefore matches no
// candidate. Match is never cleared here, so the caller must zero it beforehand.
int match_instance(const char* key1, const char* key2, int* Match, ASSOC_TYPE_E assoc_type) {
  if (assoc_type == ASSOC_RIGHT_LEFT && Is(key2, "IPv4_eth0")) *Match = 1;
  if (assoc_type == ASSOC_LEFT_RIGHT && Is(key1, "IPv4_eth0")) *Match = 1;
  return 0;
}

// Going from a setting to the connection, the pair always matches. Going from the connection, mode
// 0 pairs the static setting each time it appears, but the DHCP setting only while the count is 0;
// that match sets the count to 1, and a second DHCP candidate leaves Match as it was.
int match_instance_elementsetting(const char* key1, const char* key2, int* Match, ASSOC_TYPE_E assoc_type,
                                  int* IPConfig_Count, int IP_Mode) {
  (void)key1;
  if (assoc_type == ASSOC_RIGHT_LEFT) {
    *Match = 1;
    return 0;
  }
  if (assoc_type != ASSOC_LEFT_RIGHT) return 0;
  // Every other setting is paired; the current one only once.
  if (!Is(key2, CurrentSettingId(IP_Mode))) {
    *Match = 1;
  } else if (IPConfig_Count && *IPConfig_Count == 0) {
    *Match = 1;
    *IPConfig_Count = 1;
  }
  return 0;
}

int get_instance_from_key(const CMPIObjectPath* SourceOp, const CMPIInstance* Instance, const CMPIObjectPath* TargetOp,
                          const CMPIBroker* broker, CMPIStatus* rc, int* Match, const char* className,
                          int* IPConfig_Count, int IP_Mode, int* IsCurrent) {
  const char* src = TvClassName(SourceOp);
  if (!src) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get classname of source object path.");
    return -1;
  }
  bool pe = strcmp(className, "Tavix_Vireon_ProvidesEndpoint") == 0;
  bool sap = strcmp(className, "Tavix_Vireon_SAPSAPDependency") == 0;
  bool esd = IsElementSetting(className);
  // Other association classes succeed with Match and IsCurrent untouched, so the values the caller
  // preset stand.
  if (!pe && !sap && !esd) return 0;
  // The direction follows from the source class and decides which key is read on each side, so it
  // must be settled before the lookups below.
  ASSOC_TYPE_E dir = ASSOC_LEFT_RIGHT;
  if (pe && (strcmp(src, "Tavix_Vireon_RemoteManagementService") == 0 ||
             strcmp(src, "Tavix_Vireon_WSManagementService") == 0))
    dir = ASSOC_RIGHT_LEFT;
  if (sap &&
      (strcmp(src, "Tavix_Vireon_IPNetworkConnection") == 0 || strcmp(src, "Tavix_Vireon_WSManagementService") == 0))
    dir = ASSOC_RIGHT_LEFT;
  if (esd && strcmp(src, "Tavix_Vireon_IPNetworkConnection") != 0) dir = ASSOC_RIGHT_LEFT;
  const char* sourceName = nullptr;
  const char* candName = nullptr;
  if (esd) {
    sourceName = dir == ASSOC_LEFT_RIGHT ? "CreationClassName" : "InstanceID";
    candName = dir == ASSOC_LEFT_RIGHT ? "InstanceID" : "CreationClassName";
  } else {
    sourceName = dir == ASSOC_RIGHT_LEFT ? "CreationClassName" : "Name";
    candName = dir == ASSOC_RIGHT_LEFT ? "Name" : "CreationClassName";
  }
  const char* sourceKey = nullptr;
  if (!TvGetKeyText(SourceOp, sourceName, &sourceKey)) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND, "Could not get key of source class.");
    return -1;
  }
  const char* candKey = nullptr;
  // The candidate's key must be readable even where the match depends on the source key alone;
  // otherwise the pair is an error, not a mismatch.
  if (!TvCandidateKey(Instance, TargetOp, candName, &candKey)) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get key of instance.");
    return -1;
  }
  if (!esd) return match_instance(sourceKey, candKey, Match, dir);
  int ownCount = 0;
  match_instance_elementsetting(sourceKey, candKey, Match, dir, IPConfig_Count ? IPConfig_Count : &ownCount, IP_Mode);
  int current = 2;
  if (*Match) {
    const char* id = CurrentSettingId(IP_Mode);
    // The setting's InstanceID is the source key in one direction and the candidate key in the
    // other, so both are compared. In mode 1 the static setting gives 1 and the DHCP setting stays
    // at 2.
    if ((IP_Mode == 0 || IP_Mode == 1) && (Is(sourceKey, id) || Is(candKey, id))) current = 1;
  }
  if (IsCurrent) *IsCurrent = current;
  return 0;
}
