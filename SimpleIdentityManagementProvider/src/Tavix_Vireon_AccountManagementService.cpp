// Tavix_Vireon_AccountManagementService: the system's account service. Its
// CreateAccount adds an ordinary account for an administrator caller and
// answers with references to the new account and its identity.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_Common.h"

namespace {

// Publishes one service instance and answers its method calls. InvokeMethod tests the caller's
// right, then the keys of ref, then its class and the method name, and just CreateAccount does
// real work. CreateAccount validates System, Name and UserPassword in that order, adds the
// account, reads the stored record back and builds both references from it. Each path through
// InvokeMethod ends in TvMethodEnd, which receives the return value and the status together.
const char* const _ClassName = "Tavix_Vireon_AccountManagementService";
// The path builder, the instance builder and the key check share this suffix, so the name given
// out and the name expected back are formed from the same text.
const char* const kNameSuffix = "-AccountManagementService";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_AccountManagementService(const CMPIObjectPath* ref, CMPIStatus* rc) {
  return TvMakeServicePath(ref, _ClassName, kNameSuffix, rc);
}

CMPIInstance* _makeInst_Tavix_Vireon_AccountManagementService(const CMPIObjectPath* ref, CMPIStatus* rc) {
  TvSystemNames names;
  bool named = false;
  CMPIInstance* ci =
      TvSystemNamedInstance(ref, _makePath_Tavix_Vireon_AccountManagementService, kNameSuffix, &names, &named, rc);
  if (!named) return ci;
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "InstanceID", "Tavix:Vireon_AccountManagementService");
  TvSetChars(ci, "Description", "CIM_AccountManagementService creates and manages Accounts");
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "SystemName", names.systemName);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "Name", names.name);
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  return ci;
}

namespace {

const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 1,
    .onePath = _makePath_Tavix_Vireon_AccountManagementService,
    .oneInst = _makeInst_Tavix_Vireon_AccountManagementService,
    .keys = TvServiceKeyCheck(kNameSuffix, "This instance does not exist (wrong keys)"),
};

}  // namespace

// 0 when cop names the service, else -1 with the reason in errMsg.
int check_key_value_pairs_accountservice(const CMPIObjectPath* cop, char* errMsg) {
  return TvKeyOutcomeToErr(TvCheckKeys(kRows.keys, _ClassName, cop), errMsg);
}

namespace {

// A string argument of CreateAccount: 0 with *text set, or -1 with st set.
int StringArg(const CMPIArgs* in, const char* name, const char* missing, const char** text, CMPIStatus* st) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  // A null in is not passed to CMGetArg. The placeholder leaves rc at OK, so the next test has to
  // look at in a second time.
  CMPIData d = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, name, &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, missing);
    return -1;
  }
  // The value is a union, so its string member may be read only after the type is known to be
  // CMPI_string.
  if (d.type != CMPI_string) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return -1;
  }
  *text = (CMIsNullValue(d) || CMIsNullObject(d.value.string)) ? nullptr : CMGetCharsPtr(d.value.string, nullptr);
  // An argument that is present but null ends here. An empty text is not null and passes, so
  // judging it falls to the validity checks in CreateAccount.
  if (!*text) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid paramater.");
    return -1;
  }
  return 0;
}

// Steps 5 to 16 of CreateAccount: 0 when the account was created and both
// references were handed out, else -1 with st set.
int CreateAccount(const CMPIObjectPath* ref, const CMPIArgs* in, CMPIArgs* out, CMPIStatus* st) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData sys = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, "System", &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Missing argument System.");
    return -1;
  }
  // As in StringArg, the type is settled before the ref member of the union is touched.
  if (sys.type != CMPI_ref) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return -1;
  }
  if (CMIsNullValue(sys) || CMIsNullObject(sys.value.ref)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid argument.");
    return -1;
  }
  const char* sysClass = TvClassName(sys.value.ref);
  if (!sysClass) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get System classname");
    return -1;
  }
  printf("System is %s \n", sysClass);
  // This comparison is case-sensitive, unlike the class and method tests in InvokeMethod:
  // "linux_computersystem" is refused here.
  if (strcmp(sysClass, "Linux_ComputerSystem") != 0 && strcmp(sysClass, "CIM_ComputerSystem") != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid System argument");
    return -1;
  }
  // The check returns nothing and reports through st alone. It relies on st still being CMPI_RC_OK
  // on entry, since an older error left there would read as a failed check.
  check_base_key_value_pairs(_broker, sys.value.ref, "CreationClassName", "Name", st);
  if (st->rc != CMPI_RC_OK) {
    // A status may carry a code without a message, so both the message and its characters are
    // tested before printing.
    const char* why = st->msg ? CMGetCharsPtr(st->msg, nullptr) : "";
    printf("--- %s CMPI GetInstance() failed : %s\n", "Tavix_Vireon_AccountManagementServiceInvokeMethod",
           why ? why : "");
    return -1;
  }
  const char* name = nullptr;
  if (StringArg(in, "Name", "Missing argument Name.", &name, st) != 0) return -1;
  unsigned char exists = 0;
  // A failed test counts as a free name: AddUserAccount refuses a duplicate anyway.
  if (CheckExistingUser(name, &exists) == 0 && exists) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, "Username is already existing");
    return -1;
  }
  // One buffer serves the name check, the password check and the record read. It starts as a
  // terminated one-space text, so a step that fails without writing a reason still gives
  // TvSetStatus a valid string.
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (CheckUsernameValidity(name, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, errMsg);
    return -1;
  }
  // The name is shown by the web pages, keys the identity and is logged.
  if (TvHasControlCharacter(name)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid paramater.");
    return -1;
  }
  const char* password = nullptr;
  if (StringArg(in, "UserPassword", "Missing argument UserPassword.", &password, st) != 0) return -1;
  if (CheckPasswordValidity(password, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, errMsg);
    return -1;
  }
  // This is the first step meant to change the user table. The tests of System, Name and
  // UserPassword all stand above it, so a request they refuse adds no account.
  if (AddUserAccount(name, password) == -1) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not write new user to db");
    return -1;
  }
  // The record holds the password. Its destructor clears it on each return below, which a plain
  // OstrelUser would not do.
  TvUserRecord user;
  // Both references are built from the record as stored, not from the text of the request.
  if (GetUserDetails(name, &user.u, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return -1;
  }
  CMPIStatus pathSt = {CMPI_RC_OK, nullptr};
  CMPIObjectPath* account = _makePath_Tavix_Vireon_Account(ref, &user.u, &pathSt);
  // The identity is tried only once the account path exists. TvUserName bounds the name field,
  // which need not be terminated, and the temporary lives until the call has returned, so its text
  // stays valid throughout.
  CMPIObjectPath* identity =
      account ? _makePath_Tavix_Vireon_Identity(ref, ACCOUNT, TvUserName(user.u).text, &pathSt) : nullptr;
  if (!account || !identity) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Couldn't build object path");
    return -1;
  }
  // Two non-null paths are not enough: an error status left by a builder also ends the call, and
  // is passed on unchanged.
  if (pathSt.rc != CMPI_RC_OK) {
    *st = pathSt;
    return -1;
  }
  CMAddArg(out, "Account", &account, CMPI_ref);
  *st = CMAddArg(out, "Identity", &identity, CMPI_ref);
  return 0;
}

CMPIStatus Tavix_Vireon_AccountManagementServiceInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx,
                                                             const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                             const char* methodName, const CMPIArgs* in,
                                                             CMPIArgs* out) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // The value 2 stands for any failure before the method is recognised and for a failed
  // CreateAccount. Success turns it into 0, while RequestStateChange gives 1 with NOT_SUPPORTED,
  // and an unknown method gives 1 with NOT_FOUND.
  CMPIUint32 valrc = 2;
  // A null method name becomes an empty one, so strcasecmp gets a valid string and the call ends
  // in the NOT_FOUND branch.
  const char* method = methodName ? methodName : "";
  // The caller's right comes first, before the path or the method is looked at.
  if (TvAdminCheck(ctx, &st, true) != 0) return TvMethodEnd(rslt, valrc, st);
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (check_key_value_pairs_accountservice(ref, errMsg) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, errMsg);
    return TvMethodEnd(rslt, valrc, st);
  }
  const char* cls = TvClassName(ref);
  if (!cls) {
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Could not get classname of source object path.");
    return TvMethodEnd(rslt, valrc, st);
  }
  // Class and method names are compared without regard to case. When the class differs, even a
  // known method name falls through to NOT_FOUND.
  bool ours = strcasecmp(cls, _ClassName) == 0;
  if (ours && strcasecmp(method, "CreateAccount") == 0) {
    if (CreateAccount(ref, in, out, &st) == 0) valrc = 0;
  } else if (ours && strcasecmp(method, "RequestStateChange") == 0) {
    valrc = 1;
    TvSetStatus(&st, CMPI_RC_ERR_NOT_SUPPORTED, method);
  } else {
    valrc = 1;
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
  }
  return TvMethodEnd(rslt, valrc, st);
}

}  // namespace

TV_ROW_OPERATIONS(Tavix_Vireon_AccountManagementService)
TV_FIXED_OPERATIONS(Tavix_Vireon_AccountManagementService)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_AccountManagementService)

// In no provider table; kept as the entry the object manager may look up.
TV_ENTRY CMPIStatus Tavix_Vireon_AccountManagementServiceSetInstance(CMPIInstanceMI*, const CMPIContext*,
                                                                     const CMPIResult*, const CMPIObjectPath*,
                                                                     const CMPIInstance*, const char**) {
  return TvNotSupported();
}

// The CMPI stub macros form function names from the prefix given here, so the InvokeMethod above
// must keep its exact name although no call to it is written out.
CMInstanceMIStub(Tavix_Vireon_AccountManagementService, Tavix_Vireon_AccountManagementService, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_AccountManagementService, Tavix_Vireon_AccountManagementService, _broker, CMNoHook)
