// This library's pair builder: a profile is tied only to the objects of its
// central class, and to itself; the keys decide, no store is read.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Each profile and the CreationClassName of the class that conforms to it.
struct Conformance {
  const char* profile;
  const char* element;
};
// Profile ids are compared byte for byte with the InstanceID keys, so each must be spelled exactly
// as in RegisteredProfilesInfo; a row that differs would no longer pair.
const Conformance kConformance[] = {
    {"Tavix:Vireon-DisplayManagement-1.0.0", "Tavix_Vireon_Monitor"},
    {"CIM:DSP1025-SoftwareUpdate-1.0.0", "Tavix_Vireon_SoftwareInstallationService"},
    {"CIM:DSP1034-SimpleIdentityManagement-1.0.1", "Tavix_Vireon_AccountManagementService"},
    {"CIM:DSP1039-RoleBasedAuthorization-1.0.0", "Tavix_Vireon_RoleBasedAuthorizationService"},
    {"CIM:DSP1004-BaseServer-1.0.1", "Linux_ComputerSystem"},
};

// Clears the result before each candidate, because match_instance can set it but does not reset
// it. Without this, one match could carry over to later candidates.
int MatchKeys(const CMPIObjectPath* source, const CMPIInstance* candInst, const CMPIObjectPath* candPath,
              const char* className, int* matched, CMPIStatus* rc) {
  *matched = 0;
  return get_instance_from_key(source, candInst, candPath, _broker, rc, matched, className);
}

const TvPairHooks kProfilePairs = {nullptr, nullptr, MatchKeys, true, "Source object not found. (Invalid key)"};

}  // namespace

int _assoc_create_refs_1toN(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* ref, const char* className, const char* leftClass,
                            const char* rightClass, const char* leftRole, const char* rightRole, int inst,
                            int associators, CMPIStatus* rc) {
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst, associators,
                      rc, &kProfilePairs);
}

int match_instance(const char* key1, const char* key2, int* Match, PROFILE_ASSOC_TYPE_E mode) {
  for (const auto& c : kConformance) {
    if ((strcmp(key1, c.profile) == 0 && strcmp(key2, c.element) == 0) ||
        (strcmp(key1, c.element) == 0 && strcmp(key2, c.profile) == 0)) {
      *Match = 1;
      break;
    }
  }
  // Equal keys match whether or not they are in the table. This ties a profile to itself in
  // ReferencedProfile, where both keys are InstanceIDs.
  if (strcmp(key1, key2) == 0) *Match = 1;
  // The mode appears in the trace alone and has no part in the decision.
  printf("match_instance mode %d: %s / %s: %s\n", int(mode), key1, key2, *Match ? "match" : "no match");
  return 0;
}

int get_instance_from_key(const CMPIObjectPath* SourceOp, const CMPIInstance* Instance, const CMPIObjectPath* TargetOp,
                          const CMPIBroker* broker, CMPIStatus* rc, int* Match, const char* className) {
  const char* src = TvClassName(SourceOp);
  if (!src) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get classname of source object path.");
    return -1;
  }
  // The mode decides which key is read on each side. For ElementConformsToProfile, a profile as
  // source is read by InstanceID and its candidates by CreationClassName. With a
  // Tavix_Vireon_Monitor as source the two are swapped. In ReferencedProfile both sides use
  // InstanceID. The class names are compared with case.
  PROFILE_ASSOC_TYPE_E mode = ELEMENT_CONFIRM_LEFT_RIGHT;
  if (strcmp(className, "Tavix_Vireon_ReferencedProfile") == 0) mode = REFERENCED_PROFILE;
  else if (strcmp(src, "Tavix_Vireon_RegisteredProfile") != 0) mode = ELEMENT_CONFIRM_RIGHT_LEFT;
  const char* sourceKey = nullptr;
  // A missing source key is the request's fault and gives an invalid-parameter status, whereas a
  // missing candidate key below is a plain failure.
  if (!TvGetKeyText(SourceOp, mode == ELEMENT_CONFIRM_RIGHT_LEFT ? "CreationClassName" : "InstanceID", &sourceKey)) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_INVALID_PARAMETER, "Could not get key of source class.");
    return -1;
  }
  const char* candKey = nullptr;
  if (!TvCandidateKey(Instance, TargetOp, mode == ELEMENT_CONFIRM_LEFT_RIGHT ? "CreationClassName" : "InstanceID",
                      &candKey)) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get key of instance.");
    return -1;
  }
  // Keys are matched in buffers of kProfileKeySize; none of the table comes
  // near it, so a longer key matches nothing.
  if (strnlen(sourceKey, kProfileKeySize) >= kProfileKeySize || strnlen(candKey, kProfileKeySize) >= kProfileKeySize) {
    printf("key too long, no match\n");
    // Returns success with Match untouched, so the candidate is passed over without an error. A
    // key of 99 characters is still compared; one of 100 ends here.
    return 0;
  }
  return match_instance(sourceKey, candKey, Match, mode);
}
