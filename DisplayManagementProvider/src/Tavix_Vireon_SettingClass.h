// What the display-setting classes share on top of the frame: the instance
// operations of a class with one or several numbered instances, the InstanceID
// check, the argument kinds with their texts, and a setter of one register.
// Each class unit keeps its own properties, methods and texts.
#pragma once

#include "Tavix_Vireon_Common.h"

// The shared description of the display-setting classes.
extern const char* const kTvSettingDescription;
// The bezel and function buttons' own wording of it.
extern const char* const kTvButtonDescription;

// One class: its name, its instances and where its operations differ.
struct TvSettingUnit {
  const char* className;
  // Singleton: the InstanceID itself. Several instances: the InstanceID less
  // its ":<n>" ending.
  const char* instanceId;
  int count;                  // 1 for a singleton
  int refreshGroup;           // the register group refreshed before reading, or -1
  const char* missingIdText;  // GetInstance's text for a missing InstanceID key
  // Builds instance `index` on a path in the namespace of ref; null with st filled.
  CMPIInstance* (*makeInst)(const CMPIObjectPath* ref, int index, CMPIStatus* st);
};

// The InstanceID of instance index ("<id>" or "<id>:<index + 1>").
void TvInstanceIdOf(const TvSettingUnit& u, int index, char* out, size_t size);
// The index of an InstanceID (exact compare), or -1 with "This class name does
// not exist (wrong InstanceID)." in errorMsg (TV_ERRMSG_SIZE bytes).
int TvValidateInstanceId(const TvSettingUnit& u, const char* instanceId, char* errorMsg);

// The object path of instance index; rc 1 "Create CMPIObjectPath failed." and null on failure.
CMPIObjectPath* TvSettingPath(const TvSettingUnit& u, const CMPIObjectPath* ref, int index, CMPIStatus* st);
// A new instance of the class in the namespace of ref, with no properties
// yet. Its path carries the InstanceID key, so that a client can address the
// instance it was handed.
CMPIInstance* TvSettingInstance(const TvSettingUnit& u, const CMPIObjectPath* ref, int index, CMPIStatus* st);
// Caption, ElementName, InstanceID and Description, the properties every class sets in that order.
void TvSetIdentity(CMPIInstance* ci, const TvSettingUnit& u, int index, const char* description);
// Name of a singleton: "<system name>-<short class name>".
void TvSetSingletonName(CMPIInstance* ci, const TvSettingUnit& u, const MonitorInfo* info);

CMPIStatus TvSettingEnum(const TvSettingUnit& u, const CMPIResult* rslt, const CMPIObjectPath* ref, bool inst);
CMPIStatus TvSettingGetInstance(const TvSettingUnit& u, const CMPIResult* rslt, const CMPIObjectPath* cop);

// ---- methods

// The class name and InstanceID of a method's reference: the instance index,
// or one of the negative results with st set: a class name other than the
// class's (case-free) rc 6 "Invalid class name", a missing key rc 6 "Invalid
// selector(Could not get InstanceID of instance.)", a wrong one rc wrongIdRc
// with the validator's text.
enum { TV_TARGET_WRONG_CLASS = -1, TV_TARGET_NO_ID = -2, TV_TARGET_WRONG_ID = -3 };
int TvMethodTarget(const TvSettingUnit& u, const CMPIObjectPath* ref, CMPIrc wrongIdRc, CMPIStatus* st);

enum TvArgKind {
  TV_ARG_FLAG,    // "true"/"false" in any case, "0", "1"
  TV_ARG_NUMBER,  // the whole text a decimal number within int
  TV_ARG_PLAIN    // leading digits as atoi reads them, within int
};
// A method argument read, converted and checked: 0 with *value, or -1 with st
// set (rc 4: missing, wrong type, empty, not of its kind). badText replaces
// "Invalid parameter." for a text not of its kind when given.
int TvReadArg(const CMPIArgs* in, const char* name, TvArgKind kind, int* value, CMPIStatus* st,
              const char* badText = nullptr);
// Range test: 0 within min..max, else -1 with rc 4 and text.
int TvCheckRange(int value, int min, int max, const char* text, CMPIStatus* st);

// A method of one argument: administrator check, argument, range, setter.
struct TvPlainMethod {
  const char* name;
  const char* arg;
  TvArgKind kind;
  int min, max;
  const char* rangeText;  // null for flags: their conversion keeps them in range
  bool admin;
  int (*setter)(int value, char* errMsg);
  // A further test after the range, or null: 0 passes, -1 refuses with st set.
  int (*check)(int value, CMPIStatus* st);
};
// Runs m and sets valrc 0 when the setter succeeded.
void TvRunPlainMethod(const TvPlainMethod& m, const CMPIContext* ctx, const CMPIArgs* in, CMPIUint32* valrc,
                      CMPIStatus* st);
// The row of methods whose name is method (exact compare), or null.
const TvPlainMethod* TvFindPlainMethod(const TvPlainMethod* methods, size_t n, const char* method);

// A register of a group read as a whole decimal number: 0, or -1 when the row
// is missing or holds no such number.
int TvReadRegisterNumber(int reg, int group, int* value);

// InvokeMethod of a class whose methods are all plain: the target, the
// method (an unknown name is rc 6 with the name and return value 1), the run.
CMPIStatus TvPlainInvoke(const TvSettingUnit& u, const TvPlainMethod* methods, size_t n, const CMPIContext* ctx,
                         const CMPIResult* rslt, const CMPIObjectPath* ref, const char* methodName, const CMPIArgs* in);

// Setter of one register with the frame's texts, or with its own busy text.
int TvSetRegister(int group, int reg, int value, const char* failText, char* errMsg, const char* busyText = nullptr);

// Defines the instance operations, the method cleanup and the two factories of
// class Cls from the TvSettingUnit kUnit; the unit defines Cls##InvokeMethod.
#define TV_SETTING_CLASS(Cls)                                                                                        \
  TV_ENTRY CMPIStatus Cls##InvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, \
                                        const char*, const CMPIArgs*, CMPIArgs*);                                    \
  TV_ENTRY_FIXED_OPERATIONS(Cls)                                                                                     \
  TV_ENTRY CMPIStatus Cls##EnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,            \
                                             const CMPIObjectPath* ref) {                                            \
    return TvSettingEnum(kUnit, rslt, ref, false);                                                                   \
  }                                                                                                                  \
  TV_ENTRY CMPIStatus Cls##EnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,                \
                                         const CMPIObjectPath* ref, const char**) {                                  \
    return TvSettingEnum(kUnit, rslt, ref, true);                                                                    \
  }                                                                                                                  \
  TV_ENTRY CMPIStatus Cls##GetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,                  \
                                       const CMPIObjectPath* cop, const char**) {                                    \
    return TvSettingGetInstance(kUnit, rslt, cop);                                                                   \
  }                                                                                                                  \
  TV_ENTRY CMPIStatus Cls##ModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                    \
                                          const CMPIObjectPath*, const CMPIInstance*, const char**) {                \
    return TvNotSupported();                                                                                         \
  }                                                                                                                  \
  CMInstanceMIStub(Cls, Cls, _broker, CMNoHook) CMMethodMIStub(Cls, Cls, _broker, CMNoHook)
