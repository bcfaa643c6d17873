// The screen-admin classes with one instance: a unit describes its class in a
// TvRowClass named kRows (TvUnitRows makes it) and TV_INSTANCE_UNIT(Cls, Modify,
// Invoke) makes its entry points and function tables; the builders' pieces
// below make its path and instance.
#pragma once

#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_Rows.h"

using TvModifyOp = CMPIStatus (*)(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* cop,
                                  const CMPIInstance* ci);
using TvInvokeOp = CMPIStatus (*)(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                                  const char* methodName, const CMPIArgs* in, CMPIArgs* out);

// The table of a unit with one instance built by path and inst. GetInstance
// checks an InstanceID compared exactly, or, for a system-scoped class
// (instanceId null), the system keys. A builder that returns nothing is
// answered at once and leaves the result open. traces: the
// EnumInstanceNames and GetInstance trace lines.
constexpr TvRowClass TvUnitRows(const char* className, const char* instanceId, TvOnePath path, TvOneInst inst,
                                bool traces = false) {
  TvRowClass c{.className = className, .rows = 1, .onePath = path, .oneInst = inst};
  if (instanceId) c.keys = TvExactInstanceId(instanceId);
  c.systemKeys = instanceId == nullptr;
  c.pathFail = "Couldn't build objectpath";
  c.closeEnumOnFailure = false;
  c.closeGetOnFailure = false;
  if (traces) {
    c.traces.getInstance = "--- %s CMPI GetInstance() called\n";
    c.traces.enumNamesEnd = "--- %s CMPI EnumInstanceNames() exited\n";
    c.traces.getInstanceEnd = "--- %s CMPI GetInstance() exited\n";
  }
  return c;
}

// ---- builders' pieces

// The system name and the Name key "<system name>-<short class name>" of a
// system-scoped class.
struct TvSystemKeys {
  char systemName[TV_SYSTEM_NAME_SIZE];
  char name[TV_SYSTEM_NAME_SIZE + 64];
};
// Reads the monitor record for them; false when it cannot be read.
bool TvReadSystemKeys(const char* shortName, TvSystemKeys* keys);
// SystemCreationClassName, SystemName, CreationClassName and Name.
void TvAddSystemKeys(CMPIObjectPath* op, const char* cls, const TvSystemKeys& keys);
// Path builder of a system-scoped singleton: with failText (rc 1) and no keys
// when the monitor record cannot be read.
CMPIObjectPath* TvSystemScopedPath(const CMPIObjectPath* ref, const char* cls, const char* shortName,
                                   const char* failText, CMPIStatus* st);
// Start of a system-scoped singleton's instance builder: the keyed path and
// the instance on it, the keys in *keys. When the monitor record cannot be
// read: TvBareInstance with failText.
CMPIInstance* TvSystemScopedInstance(const CMPIObjectPath* ref, const char* cls, const char* shortName,
                                     const char* failText, TvSystemKeys* keys, CMPIStatus* st);
// TvReadSystemKeys for a builder: false with failText (rc 1) in st.
bool TvReadSystemKeysOrFail(const char* shortName, TvSystemKeys* keys, const char* failText, CMPIStatus* st);
// A method call's checks before its dispatch on a system-scoped class: the
// path's class name (ignoring case; "Invalid class name" with rc 6) and
// its keys. 0 to go on; -1 with st filled.
int TvSystemMethodChecks(const CMPIObjectPath* ref, const char* cls, CMPIStatus* st);
// Path builder of an InstanceID-keyed class: the one key, no store read.
CMPIObjectPath* TvInstanceIdPath(const CMPIObjectPath* ref, const char* cls, const char* instanceId, CMPIStatus* st);
// A new instance on op (null when op is null or no instance can be made, st set).
CMPIInstance* TvInstanceOn(CMPIObjectPath* op, CMPIStatus* st);
// The instance a builder returns when a store cannot be read: on a path
// without keys, without properties, with failText (rc 1) in st.
CMPIInstance* TvBareInstance(const CMPIObjectPath* ref, const char* cls, const char* failText, CMPIStatus* st);
// Array properties of n elements; false with "Failed to initialize array." when the array cannot be made.
bool TvSetUint16Array(CMPIInstance* inst, const char* name, const int* values, int n, CMPIStatus* st);
bool TvSetCharsArray1(CMPIInstance* inst, const char* name, const char* value, CMPIStatus* st);
// The administrator check with the trace line "AccountSetInstance: requesting user is %s\n".
int TvAdminCheckTraced(const CMPIContext* ctx, CMPIStatus* st);

// ---- operations

// ModifyInstance by modify (null: "NOT_SUPPORTED"), InvokeMethod by invoke
// (null: the class has no methods).
CMPIStatus TvUnitModifyInstance(TvModifyOp modify, const CMPIContext* ctx, const CMPIResult* rslt,
                                const CMPIObjectPath* cop, const CMPIInstance* ci);
CMPIStatus TvUnitInvokeMethod(TvInvokeOp invoke, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* ref, const char* methodName, const CMPIArgs* in, CMPIArgs* out);

// The entry points and function tables of a unit: ENUM_NAMES, ENUM_INSTANCES
// and GET_INSTANCE are its operations' expressions over ctx, rslt and ref (or
// cop); MODIFY and INVOKE as TvUnitModifyInstance and TvUnitInvokeMethod take them.
#define TV_UNIT_ENTRIES(Cls, ENUM_NAMES, ENUM_INSTANCES, GET_INSTANCE, MODIFY, INVOKE)                         \
  TV_ENTRY_FIXED_OPERATIONS(Cls)                                                                               \
  TV_ENTRY CMPIStatus Cls##EnumInstanceNames(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,  \
                                             const CMPIObjectPath* ref) {                                      \
    (void)ctx;                                                                                                 \
    return ENUM_NAMES;                                                                                         \
  }                                                                                                            \
  TV_ENTRY CMPIStatus Cls##EnumInstances(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,      \
                                         const CMPIObjectPath* ref, const char**) {                            \
    (void)ctx;                                                                                                 \
    return ENUM_INSTANCES;                                                                                     \
  }                                                                                                            \
  TV_ENTRY CMPIStatus Cls##GetInstance(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,        \
                                       const CMPIObjectPath* cop, const char**) {                              \
    (void)ctx;                                                                                                 \
    return GET_INSTANCE;                                                                                       \
  }                                                                                                            \
  TV_ENTRY CMPIStatus Cls##ModifyInstance(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,     \
                                          const CMPIObjectPath* cop, const CMPIInstance* ci, const char**) {   \
    return TvUnitModifyInstance(MODIFY, ctx, rslt, cop, ci);                                                   \
  }                                                                                                            \
  TV_ENTRY CMPIStatus Cls##InvokeMethod(CMPIMethodMI*, const CMPIContext* ctx, const CMPIResult* rslt,         \
                                        const CMPIObjectPath* ref, const char* methodName, const CMPIArgs* in, \
                                        CMPIArgs* out) {                                                       \
    return TvUnitInvokeMethod(INVOKE, ctx, rslt, ref, methodName, in, out);                                    \
  }                                                                                                            \
  CMInstanceMIStub(Cls, Cls, _broker, CMNoHook) CMMethodMIStub(Cls, Cls, _broker, CMNoHook)

// A unit with one instance, from its kRows.
#define TV_INSTANCE_UNIT(Cls, MODIFY, INVOKE)                                                                     \
  TV_UNIT_ENTRIES(Cls, TvRowsEnumerate(kRows, nullptr, rslt, ref, false),                                         \
                  TvRowsEnumerate(kRows, nullptr, rslt, ref, true), TvRowsGetInstance(kRows, nullptr, rslt, cop), \
                  MODIFY, INVOKE)
