// The instance and method operations of a class unit with one instance, built
// from its path and instance builders: a unit describes its class in a
// TvInstanceUnit named kUnit and TV_INSTANCE_UNIT(Class) makes its entry
// points and function tables.
#pragma once

#include "Tavix_Vireon_Frame.h"

using TvPathBuilder = CMPIObjectPath* (*)(const CMPIObjectPath* ref, CMPIStatus* st);
using TvInstBuilder = CMPIInstance* (*)(const CMPIObjectPath* ref, CMPIStatus* st);
using TvModifyOp = CMPIStatus (*)(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* cop,
                                  const CMPIInstance* ci);
using TvInvokeOp = CMPIStatus (*)(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                                  const char* methodName, const CMPIArgs* in, CMPIArgs* out);
using TvEnumOp = CMPIStatus (*)(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref);

struct TvInstanceUnit {
  const char* className;
  // The InstanceID of an InstanceID-keyed class; null for a system-scoped one.
  const char* instanceId;
  TvPathBuilder makePath;
  TvInstBuilder makeInst;
  // Print the EnumInstanceNames and GetInstance trace lines.
  bool traces;
  // ModifyInstance; null: "NOT_SUPPORTED".
  TvModifyOp modify;
  // InvokeMethod; null: the class has no methods.
  TvInvokeOp invoke;
  // Units with several instances give their own operations (all three or none).
  TvEnumOp enumNames;
  TvEnumOp enumInstances;
  TvEnumOp getInstance;
};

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

CMPIStatus TvUnitEnumInstanceNames(const TvInstanceUnit& u, const CMPIContext* ctx, const CMPIResult* rslt,
                                   const CMPIObjectPath* ref);
CMPIStatus TvUnitEnumInstances(const TvInstanceUnit& u, const CMPIContext* ctx, const CMPIResult* rslt,
                               const CMPIObjectPath* ref);
CMPIStatus TvUnitGetInstance(const TvInstanceUnit& u, const CMPIContext* ctx, const CMPIResult* rslt,
                             const CMPIObjectPath* cop);
CMPIStatus TvUnitModifyInstance(const TvInstanceUnit& u, const CMPIContext* ctx, const CMPIResult* rslt,
                                const CMPIObjectPath* cop, const CMPIInstance* ci);
CMPIStatus TvUnitInvokeMethod(const TvInstanceUnit& u, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* ref, const char* methodName, const CMPIArgs* in, CMPIArgs* out);

#define TV_INSTANCE_UNIT(Cls)                                                                                  \
  TV_ENTRY CMPIStatus Cls##Cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) { CMReturn(CMPI_RC_OK); } \
  TV_ENTRY CMPIStatus Cls##EnumInstanceNames(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,  \
                                             const CMPIObjectPath* ref) {                                   \
    return TvUnitEnumInstanceNames(kUnit, ctx, rslt, ref);                                                  \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##EnumInstances(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,      \
                                         const CMPIObjectPath* ref, const char**) {                         \
    return TvUnitEnumInstances(kUnit, ctx, rslt, ref);                                                      \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##GetInstance(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,        \
                                       const CMPIObjectPath* cop, const char**) {                           \
    return TvUnitGetInstance(kUnit, ctx, rslt, cop);                                                        \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##CreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,              \
                                          const CMPIObjectPath*, const CMPIInstance*) {                     \
    return TvNotSupported();                                                                                \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##ModifyInstance(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,     \
                                          const CMPIObjectPath* cop, const CMPIInstance* ci, const char**) { \
    return TvUnitModifyInstance(kUnit, ctx, rslt, cop, ci);                                                 \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##DeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,              \
                                          const CMPIObjectPath*) {                                          \
    return TvNotSupported();                                                                                \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##ExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                   \
                                     const CMPIObjectPath*, const char*, const char*) {                     \
    return TvNotSupported();                                                                                \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##MethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) {                   \
    CMReturn(CMPI_RC_OK);                                                                                   \
  }                                                                                                         \
  TV_ENTRY CMPIStatus Cls##InvokeMethod(CMPIMethodMI*, const CMPIContext* ctx, const CMPIResult* rslt,         \
                                        const CMPIObjectPath* ref, const char* methodName, const CMPIArgs* in, \
                                        CMPIArgs* out) {                                                    \
    return TvUnitInvokeMethod(kUnit, ctx, rslt, ref, methodName, in, out);                                  \
  }                                                                                                         \
  CMInstanceMIStub(Cls, Cls, _broker, CMNoHook)                                                             \
  CMMethodMIStub(Cls, Cls, _broker, CMNoHook)
