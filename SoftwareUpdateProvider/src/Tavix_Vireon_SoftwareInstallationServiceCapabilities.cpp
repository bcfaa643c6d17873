// Tavix_Vireon_SoftwareInstallationServiceCapabilities: what the installation
// service offers, one instance of constant values (whatever the rights).
#include <cstdio>

#include "Tavix_Vireon_Common.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_SoftwareInstallationServiceCapabilities";
const char* const _InstanceID = "Tavix:Vireon_SoftwareInstallationServiceCapabilities";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_SoftwareInstallationServiceCapabilities(const CMPIObjectPath* ref,
                                                                               CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (op) TvAddKeyChars(op, "InstanceID", _InstanceID);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_SoftwareInstallationServiceCapabilities(const CMPIObjectPath* ref,
                                                                             CMPIStatus* rc) {
  CMPIInstance* ci = TvInstanceOn(_makePath_Tavix_Vireon_SoftwareInstallationServiceCapabilities(ref, rc), rc);
  if (!ci) return nullptr;
  const int installOptions[] = {4};   // Install
  const int actions[] = {5};          // Install from URI
  const int schemes[] = {4, 5, 6};    // ftp, http, https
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
CMPIStatus Tavix_Vireon_SoftwareInstallationServiceCapabilitiesEnumInstanceNames(CMPIInstanceMI*,
                                                                                 const CMPIContext*,
                                                                                 const CMPIResult* rslt,
                                                                                 const CMPIObjectPath* ref) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIObjectPath* op = _makePath_Tavix_Vireon_SoftwareInstallationServiceCapabilities(ref, &st);
  return TvReturnPathDone(rslt, op, st, "Couldn't build objectpath");
}

CMPIStatus Tavix_Vireon_SoftwareInstallationServiceCapabilitiesEnumInstances(CMPIInstanceMI*, const CMPIContext*,
                                                                             const CMPIResult* rslt,
                                                                             const CMPIObjectPath* ref,
                                                                             const char**) {
  printf("--- %s CMPI EnumInstances() called", _ClassName);
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIInstance* ci = _makeInst_Tavix_Vireon_SoftwareInstallationServiceCapabilities(ref, &st);
  return TvReturnInstDone(rslt, ci, st, "Couldn't build instance.");
}

CMPIStatus Tavix_Vireon_SoftwareInstallationServiceCapabilitiesGetInstance(CMPIInstanceMI*, const CMPIContext*,
                                                                           const CMPIResult* rslt,
                                                                           const CMPIObjectPath* cop, const char**) {
  printf("--- %s CMPI GetInstance() called", _ClassName);
  CMPIStatus st = TvCheckInstanceId(cop, _InstanceID);
  if (st.rc != CMPI_RC_OK) return st;
  CMPIInstance* ci = _makeInst_Tavix_Vireon_SoftwareInstallationServiceCapabilities(cop, &st);
  return TvAnswerInst(rslt, ci, st, "Couldn't build instance.");
}

}  // namespace

TV_FIXED_OPERATIONS(Tavix_Vireon_SoftwareInstallationServiceCapabilities)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_SoftwareInstallationServiceCapabilities)
TV_NO_METHODS(Tavix_Vireon_SoftwareInstallationServiceCapabilities)

CMInstanceMIStub(Tavix_Vireon_SoftwareInstallationServiceCapabilities,
                 Tavix_Vireon_SoftwareInstallationServiceCapabilities, _broker, CMNoHook)
CMMethodMIStub(Tavix_Vireon_SoftwareInstallationServiceCapabilities,
               Tavix_Vireon_SoftwareInstallationServiceCapabilities, _broker, CMNoHook)
