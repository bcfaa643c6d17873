// Tavix_Vireon_RoleBasedAuthorizationService: the system's authorization
// service. ShowRoles tells which role and privilege an identity holds: the
// built-in "Admin" account and the group "Administrators" the
// administrator's, every other existing account and the group "Users" the
// user's. It changes nothing and answers any caller.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "Tavix_Vireon_Common.h"

namespace {

// Publishes one service instance and answers its ShowRoles method. A call first has its object
// path checked against the key rules in kRows, then its method name is matched. ShowRoles checks
// Target completely before it looks at Subject, passes the subject's InstanceID to
// validate_identity, and turns the resulting kind and name into an index. That one index reads
// both kRoleNames and kPrivilegeNames, so the role and the privilege returned belong together.
const char* const _ClassName = "Tavix_Vireon_RoleBasedAuthorizationService";
const char* const kNameSuffix = "-RoleBasedAuthorizationService";
constexpr char kAccountPrefix[] = "Tavix:Vireon_Identity-Account-";
constexpr char kGroupPrefix[] = "Tavix:Vireon_Identity-Group-";
// Longest subject name validate_identity takes.
constexpr size_t kSubjectNameMax = 49;

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_RoleBasedAuthorizationService(const CMPIObjectPath* ref, CMPIStatus* rc) {
  return TvMakeServicePath(ref, _ClassName, kNameSuffix, rc);
}

CMPIInstance* _makeInst_Tavix_Vireon_RoleBasedAuthorizationService(const CMPIObjectPath* ref, CMPIStatus* rc) {
  TvSystemNames names;
  bool named = false;
  CMPIInstance* ci =
      TvSystemNamedInstance(ref, _makePath_Tavix_Vireon_RoleBasedAuthorizationService, kNameSuffix, &names, &named, rc);
  // The named flag, not the pointer, tells whether the names were filled in; without it names must
  // not be read, and ci is passed on as it came.
  if (!named) return ci;
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Name", names.name);
  // This is the four-letter text NULL, not a null value.
  TvSetChars(ci, "Status", "NULL");
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "Description", " ");
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "SystemName", names.systemName);
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetChars(ci, "InstanceID", "Tavix:Vireon_RoleBasedAuthorizationService");
  return ci;
}

namespace {

const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 1,
    .onePath = _makePath_Tavix_Vireon_RoleBasedAuthorizationService,
    .oneInst = _makeInst_Tavix_Vireon_RoleBasedAuthorizationService,
    .keys = TvServiceKeyCheck(kNameSuffix, "This instance does not exist (Invalid keys)"),
    .traces = kRoleTraces,
};

}  // namespace

// 0 when cop names the service, else -1 with the reason in errMsg.
int check_key_value_pairs_roleservice(const CMPIObjectPath* cop, char* errMsg) {
  // Uses the same rules as the instance operations, so a method call accepts the same paths as
  // they do.
  return TvKeyOutcomeToErr(TvCheckKeys(kRows.keys, _ClassName, cop), errMsg);
}

// Whether an identity key names a known account or group: 0 with kind (1
// account, 2 group) and name (kSubjectNameMax + 1 bytes), or -1 with the
// reason in errMsg. A user store that cannot be read has no accounts.
int validate_identity(const char* key, int* kind, char* name, char* errMsg) {
  const char* rest = nullptr;
  int k = 0;
  // The prefix decides the kind and the remainder is the name:
  // "Tavix:Vireon_Identity-Account-Admin" gives kind 1 and "Admin". The comparison is
  // case-sensitive, and a key with neither prefix leaves rest null.
  if (strncmp(key, kAccountPrefix, strlen(kAccountPrefix)) == 0) {
    k = 1;
    rest = key + strlen(kAccountPrefix);
  } else if (strncmp(key, kGroupPrefix, strlen(kGroupPrefix)) == 0) {
    k = 2;
    rest = key + strlen(kGroupPrefix);
  }
  // Counting stops at 50, so a longer name yields 50 and fails the limit of 49 without being read
  // to its end. A missing prefix or an empty name yields 0 and fails as well.
  size_t len = rest ? strnlen(rest, kSubjectNameMax + 1) : 0;
  bool known = false;
  if (len > 0 && len <= kSubjectNameMax) {
    if (k == 1) {
      unsigned char exists = 0;
      // Both the lookup's success and its exists flag are needed, so a failed lookup makes the
      // account unknown.
      known = CheckExistingUser(rest, &exists) == 0 && exists;
    } else {
      known = strcmp(rest, "Administrators") == 0 || strcmp(rest, "Users") == 0;
    }
  }
  if (!known) {
    TvCopyErr(errMsg, "This instance does not exist (wrong subject key)");
    return -1;
  }
  *kind = k;
  // Reached only with len from 1 to 49, so the text and its terminator fit the 50 bytes the caller
  // provides. The outputs are not written on failure.
  memcpy(name, rest, len);
  name[len] = '\0';
  return 0;
}

namespace {

// The class name of a reference argument: the reference and its class, or
// -1 with st set.
struct RefArgTexts {
  const char* name;
  const char* missing;
  const char* noClass;
};
// Separates two failures: the argument is missing, or it is present but its class name cannot be
// read. On success the caller holds both the reference and its class.
int RefArgClass(const CMPIArgs* in, const RefArgTexts& t, CMPIObjectPath** ref, const char** cls, CMPIStatus* st) {
  if (TvGetRefArg(in, t.name, t.missing, ref, st) != 0) return -1;
  *cls = TvClassName(*ref);
  if (!*cls) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, t.noClass);
    return -1;
  }
  return 0;
}

// ShowRoles: 0 with both out parameters added, else -1 with st set.
int ShowRoles(const CMPIArgs* in, CMPIArgs* out, CMPIStatus* st) {
  CMPIObjectPath* target = nullptr;
  const char* cls = nullptr;
  if (RefArgClass(in, {"Target", "Required argument Target missing.", "Could not get Target classname"}, &target, &cls,
                  st) != 0)
    return -1;
  printf("Target is %s\n", cls);
  // Either the concrete or the CIM class name is accepted for the target, in exactly this
  // spelling.
  if (strcmp(cls, "Linux_ComputerSystem") != 0 && strcmp(cls, "CIM_ComputerSystem") != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid Target classname");
    return -1;
  }
  // The result of this check is read from st, so st must still be OK on entry; RefArgClass has
  // just succeeded.
  check_base_key_value_pairs(_broker, target, "CreationClassName", "Name", st);
  if (st->rc != CMPI_RC_OK) {
    // Both the message and its characters can be null, and printf must not get a null for %s.
    const char* why = st->msg ? CMGetCharsPtr(st->msg, nullptr) : "";
    printf("--- %s CMPI Invoke() failed : %s\n", "Tavix_Vireon_RoleBasedAuthorizationServiceInvokeMethod",
           why ? why : "");
    return -1;
  }
  CMPIObjectPath* subject = nullptr;
  if (RefArgClass(in, {"Subject", "Required argument Subject missing.", "Could not get Subject classname"}, &subject,
                  &cls, st) != 0)
    return -1;
  printf("Subject is %s\n", cls);
  if (strcmp(cls, "Tavix_Vireon_Identity") != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid Subject classname");
    return -1;
  }
  const char* key = nullptr;
  if (!TvGetKeyText(subject, "InstanceID", &key)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get Key of Subject.");
    return -1;
  }
  int kind = 0;
  char name[kSubjectNameMax + 1];
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (validate_identity(key, &kind, name, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, errMsg);
    return -1;
  }
  printf("Identity kind %d name %s\n", kind, name);
  // The kind decides which name counts. An existing account called "Administrators" still gets
  // index 1, the user's, because accounts are compared with "Admin" only.
  bool admin = kind == 1 ? strcmp(name, "Admin") == 0 : strcmp(name, "Administrators") == 0;
  int index = admin ? 0 : 1;
  // The address of one table entry serves as an array of length 1, so each output is a one-element
  // array.
  CMPIArray* roles = TvStringArray(&kRoleNames[index], 1, st);
  CMPIArray* privileges = roles ? TvStringArray(&kPrivilegeNames[index], 1, st) : nullptr;
  if (!privileges) return -1;
  *st = CMAddArg(out, "Privileges", &privileges, CMPI_stringA);
  if (st->rc == CMPI_RC_OK) *st = CMAddArg(out, "Roles", &roles, CMPI_stringA);
  return 0;
}

CMPIStatus Tavix_Vireon_RoleBasedAuthorizationServiceInvokeMethod(CMPIMethodMI*, const CMPIContext*,
                                                                  const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                                  const char* methodName, const CMPIArgs* in,
                                                                  CMPIArgs* out) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // The value 2 stands until something replaces it, so a bad path or a failed ShowRoles returns 2.
  // Success returns 0, and a method not handled here returns 1.
  CMPIUint32 valrc = 2;
  // A null method name becomes an empty one and ends in the branch for unknown methods.
  const char* method = methodName ? methodName : "";
  printf("--- %s CMPI InvokeMethod() called: %s\n", _ClassName, method);
  const char* cls = TvClassName(ref);
  if (!cls) {
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Could not get classname of source object path.");
    return TvMethodEnd(rslt, valrc, st);
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // Runs before the method name is looked at, so a wrong path gives NOT_FOUND whatever method was
  // asked for.
  if (check_key_value_pairs_roleservice(ref, errMsg) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, errMsg);
    return TvMethodEnd(rslt, valrc, st);
  }
  bool ours = strcasecmp(cls, _ClassName) == 0;
  bool unsupported = false;
  // These names are recognised only to choose the error: "createrole" gives NOT_SUPPORTED, while
  // an unlisted name gives NOT_FOUND. Case is ignored, and the method name itself becomes the
  // message.
  for (const char* m : {"CreateRole", "DeleteRole", "ModifyRole", "AssignRoles", "ShowAccess"})
    if (strcasecmp(method, m) == 0) unsupported = true;
  if (ours && strcasecmp(method, "ShowRoles") == 0) {
    if (ShowRoles(in, out, &st) == 0) valrc = 0;
  } else {
    printf("ServiceInvokeMethod: else case CMPI_RC_ERR_NOT_SUPPORTED\n");
    valrc = 1;
    TvSetStatus(&st, ours && unsupported ? CMPI_RC_ERR_NOT_SUPPORTED : CMPI_RC_ERR_NOT_FOUND, method);
  }
  return TvMethodEnd(rslt, valrc, st);
}

}  // namespace

// TV_NO_METHODS is absent because InvokeMethod is written above. The method stub forms that name
// from the class prefix, so the function must keep it.
TV_ROW_OPERATIONS(Tavix_Vireon_RoleBasedAuthorizationService)
TV_FIXED_OPERATIONS(Tavix_Vireon_RoleBasedAuthorizationService)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_RoleBasedAuthorizationService)

CMInstanceMIStub(Tavix_Vireon_RoleBasedAuthorizationService, Tavix_Vireon_RoleBasedAuthorizationService, _broker,
                 CMNoHook) CMMethodMIStub(Tavix_Vireon_RoleBasedAuthorizationService,
                                          Tavix_Vireon_RoleBasedAuthorizationService, _broker, CMNoHook)
