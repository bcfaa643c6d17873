// This library's parts of the association engine: the parameter check (with
// its trace lines), the pair builder that gives ServiceAffectsElement its
// ElementEffects, and the rule-filtered pair builder of the identity
// associations with its key reading.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

// Adapts the shared TvAssocFits and TvAssocPairs to this library. The plain builder passes hooks
// that add ElementEffects, while the membership builder passes a hook that sends each candidate to
// get_instance_from_key. That function picks a row of kKeyRules by association and source class,
// reads one key from either side and lets a match function decide. The trace, hook and rule tables
// are constant, so the outcome for a pair travels only through the return value, the match flag
// and rc.
const TvAssocTraces kNoTraces = {};

// Entries are positional pairs of an entering and a leaving line. Their order is
// EnumInstanceNames, EnumInstances, GetInstance, Associators, AssociatorNames, References and
// ReferenceNames, and a null pair holds the place of an operation without text.
const TvAssocTraces kHostedServiceTraces = {
    {nullptr, nullptr},
    {"--- %s CMPI EnumInstances() called\n", "--- %s CMPI EnumInstances() leave \n"},
    {"--- %s CMPI GetInstance() called\n", "--- %s CMPI GetInstance() leave\n"},
    {"--- %s CMPI Associators() called\n", "--- %s CMPI Associators() leave\n"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
};

// The first pair has no %s while the others take one string. printf ignores surplus arguments, so
// the class name may be passed to any of them alike.
const TvAssocTraces kElementCapabilitiesTraces = {
    {"ElementCapabilitiesEnumInstanceNames enetr\n", "ElementCapabilitiesEnumInstanceNames exit\n"},
    {"--- %s CMPI EnumInstances() called\n", "--- %s CMPI EnumInstances() leave \n"},
    {"--- %s CMPI GetInstance() called\n", "--- %s CMPI GetInstances() leave \n"},
    {nullptr, nullptr},
    {"%s:ElementCapabilitiesAssociatorNames() called\n", "%s:ElementCapabilitiesAssociatorNames() exited\n"},
    {"%s:ElementCapabilitiesReferences() called\n", "%s:ElementCapabilitiesReferences() exited\n"},
    {"%s:ElementCapabilitiesReferenceNames() called\n", "%s:ElementCapabilitiesReferenceNames() exited\n"},
};

int _assoc_check_parameter_const(const CMPIBroker* broker, const CMPIObjectPath* cop, const char* refLeft,
                                 const char* refRight, const char* leftClass, const char* rightClass,
                                 const char* resultClass, const char* role, const char* resultRole, CMPIStatus*) {
  printf("--- _assoc_check_parameter_const() called \n");
  printf("--- 1: _RefLeftClass %s, _RefRightClass %s\n", leftClass, rightClass);
  // These three filters may be null, and printing a null pointer with %s is undefined, hence the
  // substitute text. The two class names above have no substitute and must not be null.
  printf("--- 2: resultClass %s, role %s, resultRole %s\n", resultClass ? resultClass : "NULL", role ? role : "NULL",
         resultRole ? resultRole : "NULL");
  int fits = TvAssocFits(broker, cop, refLeft, refRight, leftClass, rightClass, resultClass, role, resultRole);
  printf("--- 3: fits %d\n--- _assoc_check_parameter_const() exited \n", fits);
  return fits;
}

namespace {

// Returns true without touching the instance for associations other than ServiceAffectsElement.
// False means only that the array could not be made.
bool ElementEffects(CMPIInstance* ci, const char* className, const char*, const char*, int, CMPIStatus* rc) {
  if (strcmp(className, "Tavix_Vireon_ServiceAffectsElement") != 0) return true;
  const CMPIUint16 effects[] = {5};
  CMPIArray* arr = TvUint16Array(effects, 1, rc);
  if (!arr) return false;
  CMSetProperty(ci, "ElementEffects", &arr, CMPI_uint16A);
  return true;
}

// The match flag is cleared first because the rules set it and never clear it; otherwise a match
// found for one candidate could carry over to the next. A return of 0 says the test ran, not that
// the pair is tied.
int MatchMembership(const CMPIObjectPath* source, const CMPIInstance* candInst, const CMPIObjectPath* candPath,
                    const char* className, int* matched, CMPIStatus* rc) {
  *matched = 0;
  return get_instance_from_key(source, candInst, candPath, _broker, rc, matched, className);
}

// The plain pairs fill the slot that adds properties, and the membership pairs fill the slot that
// filters candidates.
const TvPairHooks kPlainPairs = {nullptr, ElementEffects, nullptr};
const TvPairHooks kMembershipPairs = {nullptr, nullptr, MatchMembership, true};

// Which keys decide a pair, by association and source class.
struct KeyRule {
  ASSOC_TYPE_E assoc;
  const char* sourceClass;
  // Holds a value of one of two enums, chosen by assoc. Their numbers overlap: 1 is
  // ASSIGNED_LEFT_RIGHT for one association and ASSIGNED_GROUP_LEFT_RIGHT for the other, so the
  // field means nothing without assoc.
  int direction;
  const char* sourceKey;
  const char* targetKey;
};
// An account as source of AssignedIdentity selects the second row: Name is read from the account,
// InstanceID from the candidate, and the direction is 2. Each association and source class may
// appear once, because the search does not stop at the first hit and a later duplicate would win.
const KeyRule kKeyRules[] = {
    {ASSIGNED_IDENTITY, "Tavix_Vireon_Identity", ASSIGNED_LEFT_RIGHT, "InstanceID", "Name"},
    {ASSIGNED_IDENTITY, "Tavix_Vireon_Account", ASSIGNED_ACCOUNT_RIGHT_LEFT, "Name", "InstanceID"},
    {ASSIGNED_IDENTITY, "Tavix_Vireon_Group", ASSIGNED_GROUP_RIGHT_LEFT, "Name", "InstanceID"},
    {MEMBER_COLLECTION, "Tavix_Vireon_Group", ASSIGNED_GROUP_LEFT_RIGHT, "Name", "InstanceID"},
    {MEMBER_COLLECTION, "Tavix_Vireon_Role", ASSIGNED_ROLE_LEFT_RIGHT, "Name", "InstanceID"},
    {MEMBER_COLLECTION, "Tavix_Vireon_Identity", ASSIGNED_IDENTITY_RIGHT_LEFT, "InstanceID", "Name"},
    {MEMBER_COLLECTION, "Tavix_Vireon_Privilege", ASSIGNED_PRIVILEGE_RIGHT_LEFT, "InstanceID", "Name"},
};

}  // namespace

int _assoc_create_refs_1toN(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* ref, const char* className, const char* leftClass,
                            const char* rightClass, const char* leftRole, const char* rightRole, int inst,
                            int associators, CMPIStatus* rc) {
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst, associators,
                      rc, &kPlainPairs);
}

int _assoc_create_refs_1toN_Assigned_Or_Member(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                                               const CMPIObjectPath* ref, const char* className, const char* leftClass,
                                               const char* rightClass, const char* leftRole, const char* rightRole,
                                               int inst, int associators, CMPIStatus* rc) {
  printf("--- _assoc_create_refs_1toN_Assigned_Or_Member() called \n");
  int r = TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst, associators,
                       rc, &kMembershipPairs);
  printf("--- _assoc_create_refs_1toN_Assigned_Or_Member() exited %d\n", r);
  return r;
}

// The return value and *Match are separate answers. 0 with *Match untouched means the pair is not
// tied, so callers must clear *Match beforehand; -1 means a class name or key could not be read.
int get_instance_from_key(const CMPIObjectPath* SourceOp, const CMPIInstance* Instance, const CMPIObjectPath* TargetOp,
                          const CMPIBroker* broker, CMPIStatus* rc, int* Match, const char* className) {
  const char* src = TvClassName(SourceOp);
  if (!src) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get classname of source object path.");
    return -1;
  }
  ASSOC_TYPE_E assoc;
  // An association other than these two returns 0 before any key is read, leaving rc and *Match
  // alone.
  if (strcmp(className, "Tavix_Vireon_AssignedIdentity") == 0) assoc = ASSIGNED_IDENTITY;
  else if (strcmp(className, "Tavix_Vireon_MemberOfCollection") == 0) assoc = MEMBER_COLLECTION;
  else return 0;
  const KeyRule* rule = nullptr;
  for (const auto& k : kKeyRules)
    if (k.assoc == assoc && strcmp(k.sourceClass, src) == 0) rule = &k;
  // A source of no class the rules name pairs with nothing.
  if (!rule) return 0;
  const char* sourceKey = nullptr;
  if (!TvGetKeyText(SourceOp, rule->sourceKey, &sourceKey)) {
    CMSetStatusWithChars(
        broker, rc, CMPI_RC_ERR_NOT_FOUND,
        assoc == ASSIGNED_IDENTITY ? "Could not get key of source class." : "Could not get key of source class.111");
    return -1;
  }
  const char* targetKey = nullptr;
  // The key wanted from the candidate depends on the source: with a group as source it is
  // InstanceID, with an identity it is Name.
  if (!TvCandidateKey(Instance, TargetOp, rule->targetKey, &targetKey)) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get key of instance.");
    return -1;
  }
  // The rules compare keys of at most kRuleKeySize - 1 characters; no key they
  // name is longer, so a longer one ties nothing.
  if (strnlen(sourceKey, kRuleKeySize) >= kRuleKeySize || strnlen(targetKey, kRuleKeySize) >= kRuleKeySize) {
    // With kRuleKeySize at 100, a key of 99 characters goes on to the rules and one of 100 ends
    // here. strnlen stops at that limit, so an overlong key is not scanned to its end.
    printf("key too long, no match\n");
    return 0;
  }
  // The cast is valid because the row was selected by this same assoc, so its direction comes from
  // the matching enum.
  if (assoc == ASSIGNED_IDENTITY)
    return match_instance_assigned_identity(sourceKey, targetKey, Match, ASSIGNED_IDENTITY_ASSOC_E(rule->direction));
  return match_instance_member_collection(sourceKey, targetKey, Match, MEMBER_COLLECTION_ASSOC_E(rule->direction));
}
