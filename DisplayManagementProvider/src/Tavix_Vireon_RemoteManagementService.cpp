// Tavix_Vireon_RemoteManagementService: remote management as a whole (the web
// interface and with it the CIM and WS-Management services), register 85.
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_ServiceState.h"

namespace {

// Presents remote management as a CIM service and lets an administrator switch it through
// RequestStateChange. The instance builder and the state change both take their common steps from
// the ServiceState helpers; this code supplies the names, the on test and the setter that those
// helpers call back.
const char* const _ClassName = "Tavix_Vireon_RemoteManagementService";
const char* const kShortName = "RemoteManagementService";

}  // namespace

// Switching remote management off stops the object manager carrying this
// call, so its reply is not awaited.
int SetRemoteManagementEnabledState(int state, char* errMsg) {
  // Maps CIM state 2 to register value 1 and anything else to 0; TvRequestStateChange has already
  // limited state to 2 or 3.
  return TvSetRegister(REMOTE_MGMENT_ID, WEBSERVER_STATUS, state == 2 ? 1 : 0, TV_REPLY_NOT_AWAITED, nullptr, errMsg);
}

CMPIObjectPath* _makePath_Tavix_Vireon_RemoteManagementService(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvSystemScopedPath(ref, _ClassName, kShortName, "Failed to get monitor information from database.", st);
}

CMPIInstance* _makeInst_Tavix_Vireon_RemoteManagementService(const CMPIObjectPath* ref, CMPIStatus* st) {
  RemoteManagementServer rm;
  TvSystemKeys keys;
  CMPIInstance* ci = TvServiceInstance(ref, _ClassName, kShortName, &rm, &keys, st);
  // A non-null instance can come with a failed status: it is the one without properties, and it
  // goes back as it is, because rm and keys may not be filled.
  if (!ci || st->rc != CMPI_RC_OK) return ci;
  TvSetUint16(ci, "EnabledState", rm.RemoteManagementEnabled == 1 ? 2 : 3);
  TvSetServiceProperties(ci, _ClassName, "Tavix:Vireon_RemoteManagementService", keys, st);
  return ci;
}

namespace {

bool RemoteManagementOn(const RemoteManagementServer& rm) { return rm.RemoteManagementEnabled == 1; }

const TvStateChange kStateChange = {"Required argument RequestedState missing.", RemoteManagementOn,
                                    SetRemoteManagementEnabledState};

CMPIStatus InvokeMethod(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                        const char* methodName, const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  if (TvSystemMethodChecks(ref, _ClassName, &st) != 0) return TvMethodEnd(rslt, valrc, st);
  // The name is compared without regard to case, unlike in the display-setting classes.
  if (strcasecmp(method, "RequestStateChange") != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
    return TvMethodEnd(rslt, 1, st);
  }
  // The administrator check follows the name test, so an unknown method is answered as not found
  // whoever calls.
  if (TvAdminCheckTraced(ctx, &st) != 0) return TvMethodEnd(rslt, valrc, st);
  valrc = TvRequestStateChange(kStateChange, in, &st);
  return TvMethodEnd(rslt, valrc, st);
}

const TvRowClass kRows = TvUnitRows(_ClassName, nullptr, _makePath_Tavix_Vireon_RemoteManagementService,
                                    _makeInst_Tavix_Vireon_RemoteManagementService);

}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_RemoteManagementService, nullptr, InvokeMethod)
