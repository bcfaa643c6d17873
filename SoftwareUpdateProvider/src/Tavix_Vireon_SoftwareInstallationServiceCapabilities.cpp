// Tavix_Vireon_SoftwareInstallationServiceCapabilities: what the installation
// service offers, one instance of constant values (whatever the rights).
#include "Tavix_Vireon_Common.h"

namespace {

// Describes the installation service with one instance built wholly from constants, so no monitor
// or database read is involved and no refresh is set in the table. The instance builder takes its
// path from the path builder, then adds the three value lists and the texts. Both use the same
// constant key, which is also the one the table's key check is given.
const char* const _ClassName = "Tavix_Vireon_SoftwareInstallationServiceCapabilities";
const char* const _InstanceID = "Tavix:Vireon_SoftwareInstallationServiceCapabilities";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_SoftwareInstallationServiceCapabilities(const CMPIObjectPath* ref,
                                                                               CMPIStatus* rc) {
  return TvInstanceIdPath(ref, _ClassName, _InstanceID, rc);
}

CMPIInstance* _makeInst_Tavix_Vireon_SoftwareInstallationServiceCapabilities(const CMPIObjectPath* ref,
                                                                             CMPIStatus* rc) {
  CMPIInstance* ci = TvInstanceOn(_makePath_Tavix_Vireon_SoftwareInstallationServiceCapabilities(ref, rc), rc);
  if (!ci) return nullptr;
  // Each array's length is passed by hand to its setter below (1, 1 and 3), so a fourth scheme
  // would also need the count 4 there, or it would be left out.
  const int installOptions[] = {4};  // Install
  const int actions[] = {5};         // Install from URI
  const int schemes[] = {4, 5, 6};   // ftp, http, https
  // A list that cannot be set ends the build early: the instance is returned as far as it got, not
  // null. If the schemes fail, for example, the first two lists are set but the texts below are
  // not.
  if (!TvSetUint16Array(ci, "SupportedInstallOptions", installOptions, 1, rc)) return ci;
  if (!TvSetUint16Array(ci, "SupportedSynchronousActions", actions, 1, rc)) return ci;
  if (!TvSetUint16Array(ci, "SupportedURISchemes", schemes, 3, rc)) return ci;
  TvSetChars(ci, "InstanceID", _InstanceID);
  TvSetChars(ci, "Description",
             "A class derived from CIM SoftwareInstallationServiceCapabilities that represents the single node "
             "container of the Software Update.");
  return ci;
}

namespace {

// The enumerations close their result also after a failure.
const TvRowClass kRows = {
    .className = _ClassName,
    .rows = 1,
    .onePath = _makePath_Tavix_Vireon_SoftwareInstallationServiceCapabilities,
    .oneInst = _makeInst_Tavix_Vireon_SoftwareInstallationServiceCapabilities,
    .keys = TvExactInstanceId(_InstanceID),
    .pathFail = "Couldn't build objectpath",
    .instFail = "Couldn't build instance.",
    .closeGetOnFailure = false,
    .traces = {nullptr, "--- %s CMPI EnumInstances() called", "--- %s CMPI GetInstance() called"},
};

}  // namespace

// The method stub needs its functions under this prefix even though the class offers no methods.
TV_ROW_OPERATIONS(Tavix_Vireon_SoftwareInstallationServiceCapabilities)
TV_FIXED_OPERATIONS(Tavix_Vireon_SoftwareInstallationServiceCapabilities)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_SoftwareInstallationServiceCapabilities)
TV_NO_METHODS(Tavix_Vireon_SoftwareInstallationServiceCapabilities)

CMInstanceMIStub(Tavix_Vireon_SoftwareInstallationServiceCapabilities,
                 Tavix_Vireon_SoftwareInstallationServiceCapabilities, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_SoftwareInstallationServiceCapabilities,
                   Tavix_Vireon_SoftwareInstallationServiceCapabilities, _broker, CMNoHook)
