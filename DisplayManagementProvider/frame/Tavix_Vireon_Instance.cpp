// The template's instance operations for a class with one instance, and the
// answers of operations a class does not provide.
#include "Tavix_Vireon_Instance.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// A class that cannot be modified passes null for modify, so its unit needs no stub of its own.
CMPIStatus TvUnitModifyInstance(TvModifyOp modify, const CMPIContext* ctx, const CMPIResult* rslt,
                                const CMPIObjectPath* cop, const CMPIInstance* ci) {
  if (!modify) return TvNotSupported();
  return modify(ctx, rslt, cop, ci);
}

CMPIStatus TvUnitInvokeMethod(TvInvokeOp invoke, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* ref, const char* methodName, const CMPIArgs* in, CMPIArgs* out) {
  if (invoke) return invoke(ctx, rslt, ref, methodName, in, out);
  // The status text is the name of the method that was asked for, which tells the client which
  // call was refused.
  return TvStatus(CMPI_RC_ERR_NOT_SUPPORTED, methodName ? methodName : "");
}

// ---- builders' pieces

bool TvReadSystemKeys(const char* shortName, TvSystemKeys* keys) {
  MonitorInfo info;
  memset(&info, 0, sizeof info);
  // On failure *keys is not written at all, so callers must not read it after false.
  if (GetMoinitorInfo(&info) != 0) return false;
  TvSystemName(&info, keys->systemName);
  // A system name "wall1" with the short name "Power" gives "wall1-Power". The system name has at
  // most 31 characters, which leaves 63 for the short name before the text is cut.
  snprintf(keys->name, sizeof keys->name, "%s-%s", keys->systemName, shortName);
  return true;
}

void TvAddSystemKeys(CMPIObjectPath* op, const char* cls, const TvSystemKeys& keys) {
  TvAddKeyChars(op, "SystemCreationClassName", "Linux_ComputerSystem");
  TvAddKeyChars(op, "SystemName", keys.systemName);
  TvAddKeyChars(op, "CreationClassName", cls);
  TvAddKeyChars(op, "Name", keys.name);
}

CMPIObjectPath* TvSystemScopedPath(const CMPIObjectPath* ref, const char* cls, const char* shortName,
                                   const char* failText, CMPIStatus* st) {
  CMPIObjectPath* op = TvNewPath(ref, cls, st);
  if (!op) return nullptr;
  TvSystemKeys keys;
  if (!TvReadSystemKeys(shortName, &keys)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, failText);
    // The path is returned although st holds a failure, so a non-null result alone does not mean
    // that the keys are present; callers must look at st too.
    return op;
  }
  TvAddSystemKeys(op, cls, keys);
  return op;
}

CMPIInstance* TvSystemScopedInstance(const CMPIObjectPath* ref, const char* cls, const char* shortName,
                                     const char* failText, TvSystemKeys* keys, CMPIStatus* st) {
  // The record is read before a path is made, because the fallback needs a path without keys. In
  // that case *keys stays unwritten, and an instance comes back together with a failure in st.
  if (!TvReadSystemKeys(shortName, keys)) return TvBareInstance(ref, cls, failText, st);
  CMPIObjectPath* op = TvNewPath(ref, cls, st);
  if (op) TvAddSystemKeys(op, cls, *keys);
  return TvInstanceOn(op, st);
}

bool TvReadSystemKeysOrFail(const char* shortName, TvSystemKeys* keys, const char* failText, CMPIStatus* st) {
  if (TvReadSystemKeys(shortName, keys)) return true;
  TvSetStatus(st, CMPI_RC_ERR_FAILED, failText);
  return false;
}

int TvSystemMethodChecks(const CMPIObjectPath* ref, const char* cls, CMPIStatus* st) {
  const char* pathClass = TvClassName(ref);
  // The class is checked before the keys, so a path of a foreign class is answered with not found
  // whatever its keys hold. A class name that cannot be read is treated the same way.
  if (!pathClass || strcasecmp(pathClass, cls) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Invalid class name");
    return -1;
  }
  return Check_System_key_value_pairs(_broker, ref, cls, st) != 0 ? -1 : 0;
}

CMPIObjectPath* TvInstanceIdPath(const CMPIObjectPath* ref, const char* cls, const char* instanceId, CMPIStatus* st) {
  CMPIObjectPath* op = TvNewPath(ref, cls, st);
  if (op) TvAddKeyChars(op, "InstanceID", instanceId);
  return op;
}

// A null op passes straight through and st is not touched, which keeps the reason set by the path
// builder and lets builders chain the two steps without a test between them.
CMPIInstance* TvInstanceOn(CMPIObjectPath* op, CMPIStatus* st) { return op ? TvNewInstance(op, st) : nullptr; }

CMPIInstance* TvBareInstance(const CMPIObjectPath* ref, const char* cls, const char* failText, CMPIStatus* st) {
  CMPIInstance* ci = TvInstanceOn(TvNewPath(ref, cls, st), st);
  // failText is set only when the instance exists. If the path or instance could not be made, st
  // already holds that failure and keeps it.
  if (ci) TvSetStatus(st, CMPI_RC_ERR_FAILED, failText);
  return ci;
}

bool TvSetUint16Array(CMPIInstance* inst, const char* name, const int* values, int n, CMPIStatus* st) {
  CMPIArray* arr = CMNewArray(_broker, static_cast<CMPICount>(n), CMPI_uint16, nullptr);
  if (CMIsNullObject(arr)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to initialize array.");
    return false;
  }
  for (int i = 0; i < n; ++i) {
    // Each value is narrowed to its low 16 bits, so 65536 would be stored as 0.
    CMPIUint16 v = static_cast<CMPIUint16>(values[i]);
    CMSetArrayElementAt(arr, static_cast<CMPICount>(i), &v, CMPI_uint16);
  }
  CMSetProperty(inst, name, &arr, CMPI_uint16A);
  return true;
}

bool TvSetCharsArray1(CMPIInstance* inst, const char* name, const char* value, CMPIStatus* st) {
  CMPIArray* arr = CMNewArray(_broker, 1, CMPI_string, nullptr);
  if (CMIsNullObject(arr)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to initialize array.");
    return false;
  }
  CMSetArrayElementAt(arr, 0, value, CMPI_chars);
  CMSetProperty(inst, name, &arr, CMPI_stringA);
  return true;
}

int TvAdminCheckTraced(const CMPIContext* ctx, CMPIStatus* st) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetContextEntry(ctx, CMPIPrincipal, &rc);
  // Only the trace depends on this test. Without a readable user nothing is printed, and
  // TvAdminCheck, which reads the principal again, reports the missing credentials. The line is
  // printed before the rights are known, so refused users appear in the trace as well.
  if (rc.rc == CMPI_RC_OK && d.type == CMPI_string && !CMIsNullValue(d) && !CMIsNullObject(d.value.string)) {
    const char* user = CMGetCharsPtr(d.value.string, nullptr);
    if (user) printf("AccountSetInstance: requesting user is %s\n", user);
  }
  return TvAdminCheck(ctx, st);
}
