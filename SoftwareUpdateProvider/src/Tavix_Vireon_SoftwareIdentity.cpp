// Tavix_Vireon_SoftwareIdentity: the installed firmware, with the monitor's
// serial number and firmware revision. Every operation first asks the daemon
// to read the monitor-information group from the scaler again.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Publishes one fixed identity whose key is a constant, while its serial number and version come
// from the monitor record in the database. The instance builder reads that record first, then gets
// its path from the path builder, so both carry the same key. The table at the end ties both
// builders to the refresh and to an exact match on that key.
const char* const _ClassName = "Tavix_Vireon_SoftwareIdentity";
const char* const _InstanceID = "Tavix:Vireon_SoftwareIdentity";

// The refresh; CMPI_RC_OK or the failure with the get request's text.
CMPIStatus Refresh() {
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // Any nonzero result becomes CMPI_RC_ERR_FAILED, with the buffer as its message.
  if (InvokeGetMethod_Mivar(OSTREL_INFO_ID, errMsg) != 0) return TvStatus(CMPI_RC_ERR_FAILED, errMsg);
  CMReturn(CMPI_RC_OK);
}

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_SoftwareIdentity(const CMPIObjectPath* ref, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  // The key needs no monitor data, so a path can be built even when the database cannot be read.
  if (op) TvAddKeyChars(op, "InstanceID", _InstanceID);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_SoftwareIdentity(const CMPIObjectPath* ref, CMPIStatus* rc) {
  MonitorInfo info;
  memset(&info, 0, sizeof info);
  if (GetMoinitorInfo(&info) != 0)
    return TvBareInstance(ref, _ClassName, "Failed to get monitor information from database.", rc);
  CMPIInstance* ci = TvInstanceOn(_makePath_Tavix_Vireon_SoftwareIdentity(ref, rc), rc);
  if (!ci) return nullptr;
  char sysName[TV_SYSTEM_NAME_SIZE];
  TvSystemName(&info, sysName);
  // sizeof counts the suffix's terminator too (17 characters give 18), so the longest system name
  // still fits uncut.
  char name[TV_SYSTEM_NAME_SIZE + sizeof "-SoftwareIdentity"];
  snprintf(name, sizeof name, "%s-SoftwareIdentity", sysName);
  // The record's texts are cut to their fields; read them no further.
  char serial[sizeof info.SerialNumber + 1];
  // The extra byte holds the terminator when the text fills its whole field, where the record
  // itself has none; the precision below stops the read at the field's end.
  char version[sizeof info.OstrelVersion + 1];
  snprintf(serial, sizeof serial, "%.*s", static_cast<int>(sizeof info.SerialNumber), info.SerialNumber);
  snprintf(version, sizeof version, "%.*s", static_cast<int>(sizeof info.OstrelVersion), info.OstrelVersion);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "Name", name);
  TvSetChars(ci, "Description", "Firmware Update");
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "Manufacturer", "Corvale Trevisk Company");
  TvSetChars(ci, "SerialNumber", serial);
  TvSetChars(ci, "Status", "INSTALLED");
  TvSetChars(ci, "InstanceID", _InstanceID);
  TvSetChars(ci, "VersionString", version);
  return ci;
}

namespace {

const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 1,
    .onePath = _makePath_Tavix_Vireon_SoftwareIdentity,
    .oneInst = _makeInst_Tavix_Vireon_SoftwareIdentity,
    .keys = TvExactInstanceId(_InstanceID),
    .pathFail = "Couldn't build objectpath",
    .instFail = "Couldn't build instance.",
    .closeEnumOnFailure = false,
    .closeGetOnFailure = false,
    .traces = {nullptr, nullptr, "--- %s CMPI GetInstance() called"},
    .refresh = Refresh,
};

}  // namespace

// The stubs at the end form function names from this prefix, so the operations have to be declared
// before them.
TV_ROW_OPERATIONS(Tavix_Vireon_SoftwareIdentity)
TV_FIXED_OPERATIONS(Tavix_Vireon_SoftwareIdentity)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_SoftwareIdentity)
TV_NO_METHODS(Tavix_Vireon_SoftwareIdentity)

CMInstanceMIStub(Tavix_Vireon_SoftwareIdentity, Tavix_Vireon_SoftwareIdentity, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_SoftwareIdentity, Tavix_Vireon_SoftwareIdentity, _broker, CMNoHook)
