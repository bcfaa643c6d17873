// Tavix_Vireon_Privilege: the administrator's and the user's privilege over
// the same twelve methods, granted to the first and denied to the second.
// The qualifier table only describes: each method checks its caller itself.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Serves two constant instances that differ by a row index, 0 or 1, which most helpers here take
// or return. InstanceIdOf turns the index into the InstanceID key, and ValidatePriviegeInstanceID
// turns such a key back into the index. kRows hands the path builder, the instance builder and the
// key lookup to the shared row operations, which the macros at the end attach to the CMPI entry
// points. The index also picks the entry of kPrivilegeNames, so the order of that table and the
// rows here must agree.
const char* const _ClassName = "Tavix_Vireon_Privilege";
constexpr CMPICount kQualifierCount = 12;
// Keep kQualifierCount in step with this list: a longer list does not compile, but a shorter one
// does and leaves null pointers at its end. The instance builder gives each entry a format of its
// own, so both arrays have the same length.
const char* const _activityQualifiers[kQualifierCount] = {
    "Tavix_Vireon_SoftwareInstallationService.RequestStateChange",
    "Tavix_Vireon_DisplayManagement.SetCalibrationEnabled",
    "Tavix_Vireon_RemoteManagementService.RequestStateChange",
    "Tavix_Vireon_IPConfigurationService.ApplySettingToIPNetworkConnection",
    "Tavix_Vireon_WSManagementService.RequestStateChange",
    "Tavix_Vireon_WSManagementService.SetWSIdentifyEnabledState",
    "Tavix_Vireon_Monitor.SetRecalibrationAlarmDuration",
    "Tavix_Vireon_Monitor.SetDeploymentLocation",
    "Tavix_Vireon_Monitor.SetName",
    "Tavix_Vireon_ImageAdjustment.SetCadenceDetectionEnabled",
    "Tavix_Vireon_ImageAdjustment.SetDeinterlacerEnabled",
    "Tavix_Vireon_AccountManagementService.CreateAccount",
};
constexpr CMPIUint16 kActivityExecute = 7;
constexpr CMPIUint16 kFormatClassAndMethod = 4;

// Ids count from 1 while rows count from 0: row 0 becomes "Tavix:Vireon_Privilege:1" and row 1
// ends in 2. That is 24 characters, well within the 48 bytes the callers provide.
void InstanceIdOf(int index, char* out, size_t size) { snprintf(out, size, "Tavix:Vireon_Privilege:%d", index + 1); }

}  // namespace

// Maps a privilege InstanceID (exact) to its index: 0, or -1 with the
// reason in errMsg (TV_ERRMSG_SIZE bytes).
int ValidatePriviegeInstanceID(const char* instanceId, char* errMsg, int* index) {
  for (int i = 0; i < 2; ++i) {
    char id[48];
    // The candidate ids are built by the same function that fills the key, so lookup and output
    // cannot drift apart. When neither matches, *index is left untouched.
    InstanceIdOf(i, id, sizeof id);
    if (strcmp(instanceId, id) == 0) {
      *index = i;
      return 0;
    }
  }
  TvCopyErr(errMsg, "This class name does not exist (wrong InstanceID).");
  return -1;
}

CMPIObjectPath* _makePath_Tavix_Vireon_Privilege(const CMPIObjectPath* ref, int index, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  char id[48];
  InstanceIdOf(index, id, sizeof id);
  TvAddKeyChars(op, "InstanceID", id);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_Privilege(const CMPIObjectPath* ref, int index, CMPIStatus* rc) {
  CMPIObjectPath* op = _makePath_Tavix_Vireon_Privilege(ref, index, rc);
  if (!op) return nullptr;
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  CMPIUint16 formats[kQualifierCount];
  for (auto& f : formats) f = kFormatClassAndMethod;
  CMPIArray* activities = TvUint16Array(&kActivityExecute, 1, rc);
  // Each array is made only if the one before it was, so the single test of qualifiers below
  // covers all three. If one fails, the instance goes back without the properties set further
  // down.
  CMPIArray* qualifierFormats = activities ? TvUint16Array(formats, kQualifierCount, rc) : nullptr;
  CMPIArray* qualifiers = qualifierFormats ? TvStringArray(_activityQualifiers, kQualifierCount, rc) : nullptr;
  if (!qualifiers) return ci;
  char id[48];
  InstanceIdOf(index, id, sizeof id);
  CMSetProperty(ci, "ActivityQualifiers", &qualifiers, CMPI_stringA);
  CMSetProperty(ci, "Activities", &activities, CMPI_uint16A);
  CMSetProperty(ci, "QualifierFormats", &qualifierFormats, CMPI_uint16A);
  TvSetChars(ci, "ElementName", kPrivilegeNames[index]);
  TvSetBool(ci, "PrivilegeGranted", index == 0);
  TvSetChars(ci, "InstanceID", id);
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Caption", _ClassName);
  return ci;
}

namespace {

// The privilege an InstanceID key names, or -1.
int PrivilegeRow(const char* instanceId) {
  // The reason is dropped here, because the key rule in kRows carries its own text for a wrong
  // InstanceID.
  char errMsg[TV_ERRMSG_SIZE] = " ";
  int index = 0;
  return ValidatePriviegeInstanceID(instanceId, errMsg, &index) == 0 ? index : -1;
}

const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 2,
    .rowPath = _makePath_Tavix_Vireon_Privilege,
    .rowInst = _makeInst_Tavix_Vireon_Privilege,
    .keys = {.rules = {{"InstanceID", TvKeyIs::kRow, "Could not get InstanceID of instance.",
                        "This class name does not exist (wrong InstanceID).", nullptr, true, CMPI_RC_ERR_FAILED}}},
    .findRow = PrivilegeRow,
    .traces = kRoleTraces,
};

}  // namespace

TV_ROW_OPERATIONS(Tavix_Vireon_Privilege)
TV_FIXED_OPERATIONS(Tavix_Vireon_Privilege)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_Privilege)
TV_NO_METHODS(Tavix_Vireon_Privilege)

CMInstanceMIStub(Tavix_Vireon_Privilege, Tavix_Vireon_Privilege, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_Privilege, Tavix_Vireon_Privilege, _broker, CMNoHook)
