// The operations the display-setting classes share: enumeration, GetInstance,
// the InstanceID forms, the argument kinds and the one-register setter.
#include "Tavix_Vireon_SettingClass.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Carries the instance operations and method plumbing for classes described by a TvSettingUnit. An
// operation resolves the InstanceID to an index, refreshes the unit's register group if it has
// one, and hands the index to the unit's makeInst. Plain methods run from a table row through
// administrator check, argument, range and extra check to the setter. Each failing step fills the
// status and stops the run.
const char* const kTvSettingDescription =
    "A class derived from Logical Element that represents the single node container of the Display Management "
    "System.";
const char* const kTvButtonDescription =
    "A class derived from Logical Element that represents the single node container of the Display Managemet "
    "System.";

namespace {
// InstanceIDs are at most "Tavix:Vireon_<longest class>:<n>".
constexpr size_t kIdSize = 96;
}  // namespace

// With a count of 1 the text is used unchanged. Otherwise the index, which starts at 0, becomes a
// number starting at 1, so index 0 ends in ":1".
void TvInstanceIdOf(const TvSettingUnit& u, int index, char* out, size_t size) {
  if (u.count == 1) snprintf(out, size, "%s", u.instanceId);
  else snprintf(out, size, "%s:%d", u.instanceId, index + 1);
}

// Builds each valid InstanceID and compares whole texts instead of parsing the number, so an
// ending such as ":01" or a difference in case does not match. A null InstanceID skips the loop
// and is reported as wrong.
int TvValidateInstanceId(const TvSettingUnit& u, const char* instanceId, char* errorMsg) {
  for (int i = 0; instanceId && i < u.count; ++i) {
    char want[kIdSize];
    TvInstanceIdOf(u, i, want, sizeof want);
    if (strcmp(instanceId, want) == 0) return i;
  }
  TvCopyErr(errorMsg, "This class name does not exist (wrong InstanceID).");
  return -1;
}

// Takes the namespace from ref but the class name from the unit, whatever class ref names.
CMPIObjectPath* TvSettingPath(const TvSettingUnit& u, const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIObjectPath* op = TvNewPath(ref, u.className, st);
  if (!op) return nullptr;
  char id[kIdSize];
  TvInstanceIdOf(u, index, id, sizeof id);
  TvAddKeyChars(op, "InstanceID", id);
  return op;
}

CMPIInstance* TvSettingInstance(const TvSettingUnit& u, const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIObjectPath* op = TvSettingPath(u, ref, index, st);
  if (!op) return nullptr;
  return TvNewInstance(op, st);
}

void TvSetIdentity(CMPIInstance* ci, const TvSettingUnit& u, int index, const char* description) {
  char id[kIdSize];
  TvInstanceIdOf(u, index, id, sizeof id);
  TvSetChars(ci, "Caption", u.className);
  TvSetChars(ci, "ElementName", u.className);
  TvSetChars(ci, "InstanceID", id);
  TvSetChars(ci, "Description", description);
}

// For a class named Tavix_Vireon_PictureInPicture the 13-character prefix is dropped and the name
// ends in "-PictureInPicture". A class without the prefix keeps its full name.
void TvSetSingletonName(CMPIInstance* ci, const TvSettingUnit& u, const MonitorInfo* info) {
  char sysName[TV_SYSTEM_NAME_SIZE];
  TvSystemName(info, sysName);
  const char* shortName = strncmp(u.className, "Tavix_Vireon_", 13) == 0 ? u.className + 13 : u.className;
  // Room for a full system name plus the class part; snprintf cuts anything longer rather than
  // overrunning.
  char name[TV_SYSTEM_NAME_SIZE + kIdSize];
  snprintf(name, sizeof name, "%s-%s", sysName, shortName);
  TvSetChars(ci, "Name", name);
}

CMPIStatus TvSettingEnum(const TvSettingUnit& u, const CMPIResult* rslt, const CMPIObjectPath* ref, bool inst) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // One refresh serves all instances, so they are built from the same reading. A negative group
  // means there is nothing to refresh. Names are preceded by the refresh as well, so listing them
  // fails too when it fails.
  if (u.refreshGroup >= 0 && InvokeGetMethod_Mivar(u.refreshGroup, errMsg) != 0)
    return TvStatus(CMPI_RC_ERR_FAILED, errMsg);
  for (int i = 0; i < u.count; ++i) {
    // A failure ends the enumeration after what was returned, unclosed.
    if (inst) {
      CMPIInstance* ci = u.makeInst(ref, i, &st);
      // Replaces the builder's own status, so the client sees this general text.
      if (!ci) return TvStatus(CMPI_RC_ERR_FAILED, "Couldn't build instance");
      CMReturnInstance(rslt, ci);
    } else {
      CMPIObjectPath* op = TvSettingPath(u, ref, i, &st);
      if (!op) return TvStatus(CMPI_RC_ERR_FAILED, "Couldn't build objectpath");
      CMReturnObjectPath(rslt, op);
    }
  }
  CMReturnDone(rslt);
  return st;
}

CMPIStatus TvSettingGetInstance(const TvSettingUnit& u, const CMPIResult* rslt, const CMPIObjectPath* cop) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  const char* id = nullptr;
  if (!TvGetKeyText(cop, "InstanceID", &id)) return TvStatus(CMPI_RC_ERR_NOT_FOUND, u.missingIdText);
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // The InstanceID is resolved before the refresh, so a wrong one is refused without it.
  int index = TvValidateInstanceId(u, id, errMsg);
  if (index < 0) return TvStatus(CMPI_RC_ERR_NOT_FOUND, errMsg);
  if (u.refreshGroup >= 0 && InvokeGetMethod_Mivar(u.refreshGroup, errMsg) != 0)
    return TvStatus(CMPI_RC_ERR_FAILED, errMsg);
  CMPIInstance* ci = u.makeInst(cop, index, &st);
  if (!ci) return TvStatus(CMPI_RC_ERR_FAILED, "Couldn't build instance");
  CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return st;
}

// Checks the class before the key, so a reference to another class is reported as such even if its
// InstanceID is missing. Valid indexes start at 0, so callers test for a negative result, not for
// zero.
int TvMethodTarget(const TvSettingUnit& u, const CMPIObjectPath* ref, CMPIrc wrongIdRc, CMPIStatus* st) {
  const char* cls = TvClassName(ref);
  if (!cls || strcasecmp(cls, u.className) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Invalid class name");
    return TV_TARGET_WRONG_CLASS;
  }
  const char* id = nullptr;
  if (!TvGetKeyText(ref, "InstanceID", &id)) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Invalid selector(Could not get InstanceID of instance.)");
    return TV_TARGET_NO_ID;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  int index = TvValidateInstanceId(u, id, errMsg);
  if (index >= 0) return index;
  TvSetStatus(st, wrongIdRc, errMsg);
  return TV_TARGET_WRONG_ID;
}

int TvReadArg(const CMPIArgs* in, const char* name, TvArgKind kind, int* value, CMPIStatus* st, const char* badText) {
  char missing[TV_ERRMSG_SIZE];
  // Prepared before the argument is read, because TvGetStringArg takes the text to report as an
  // input.
  snprintf(missing, sizeof missing, "Required argument %s missing.", name);
  const char* text = nullptr;
  if (TvGetStringArg(in, name, missing, &text, st) != 0) return -1;
  // Each kind has its own parser. Flags end up as 0 or 1 in the same int as numbers, which lets
  // one setter signature serve them all.
  int rc = kind == TV_ARG_FLAG     ? TvParseFlag(text, value)
           : kind == TV_ARG_NUMBER ? TvParseNumber(text, value)
                                   : TvParsePlainNumber(text, value);
  if (rc != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, badText ? badText : "Invalid parameter.");
    return -1;
  }
  return 0;
}

int TvCheckRange(int value, int min, int max, const char* text, CMPIStatus* st) {
  if (ValidateInputArgs(value, min, max) == 0) return 0;
  TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, text);
  return -1;
}

// Runs the steps in a fixed order and leaves valrc untouched on failure, so the caller must set
// its failure value beforehand.
void TvRunPlainMethod(const TvPlainMethod& m, const CMPIContext* ctx, const CMPIArgs* in, CMPIUint32* valrc,
                      CMPIStatus* st) {
  if (m.admin && TvAdminCheck(ctx, st) != 0) return;
  int value = 0;
  if (TvReadArg(in, m.arg, m.kind, &value, st) != 0) return;
  // A null rangeText switches the range test off, and min and max are then ignored.
  if (m.rangeText && TvCheckRange(value, m.min, m.max, m.rangeText, st) != 0) return;
  // The extra check comes after the range test and can rely on a value within the row's limits.
  if (m.check && m.check(value, st) != 0) return;
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (m.setter(value, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return;
  }
  *valrc = 0;
}

// A null method name skips the loop and gives null, the same result as an unknown name.
const TvPlainMethod* TvFindPlainMethod(const TvPlainMethod* methods, size_t n, const char* method) {
  for (size_t i = 0; method && i < n; ++i)
    if (strcmp(methods[i].name, method) == 0) return &methods[i];
  return nullptr;
}

CMPIStatus TvPlainInvoke(const TvSettingUnit& u, const TvPlainMethod* methods, size_t n, const CMPIContext* ctx,
                         const CMPIResult* rslt, const CMPIObjectPath* ref, const char* methodName,
                         const CMPIArgs* in) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIUint32 valrc = 2;
  // The index is tested only for failure and not passed on: a plain setter receives the value
  // alone.
  if (TvMethodTarget(u, ref, CMPI_RC_ERR_NOT_FOUND, &st) < 0) return TvMethodEnd(rslt, valrc, st);
  const TvPlainMethod* m = TvFindPlainMethod(methods, n, methodName);
  if (!m) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, methodName ? methodName : "");
    // Passes 1 directly in place of valrc, which still holds 2 for a method that was found but
    // failed.
    return TvMethodEnd(rslt, 1, st);
  }
  TvRunPlainMethod(*m, ctx, in, &valrc, &st);
  return TvMethodEnd(rslt, valrc, st);
}

// Fails both for a register that cannot be fetched and for text that is not a number, so callers
// cannot tell the two apart.
int TvReadRegisterNumber(int reg, int group, int* value) {
  char text[MIVAR_REGISTER_VALUE_SIZE] = "";
  if (GetRegisterValue(reg, group, text) != 0) return -1;
  return TvParseNumber(text, value);
}

int TvSetRegister(int group, int reg, int value, const char* failText, char* errMsg, const char* busyText) {
  // Works on a copy of the shared texts, so a busy text given here affects this call alone. The
  // single register and value are passed by address as arrays of length 1.
  TvSetterTexts texts = kTvSetterTexts;
  if (busyText) texts.busy = busyText;
  return TvSetRegisters(group, &reg, &value, 1, failText, errMsg, texts);
}
