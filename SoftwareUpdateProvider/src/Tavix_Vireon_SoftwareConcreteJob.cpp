// Tavix_Vireon_SoftwareConcreteJob: the job class of the software update.
// An installation runs synchronously, so the class never has an instance.
#include "Tavix_Vireon_Common.h"

namespace {

CMPIStatus Nothing(const CMPIResult* rslt) {
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

CMPIStatus Tavix_Vireon_SoftwareConcreteJobEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*,
                                                             const CMPIResult* rslt, const CMPIObjectPath*) {
  return Nothing(rslt);
}

CMPIStatus Tavix_Vireon_SoftwareConcreteJobEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                         const CMPIObjectPath*, const char**) {
  return Nothing(rslt);
}

CMPIStatus Tavix_Vireon_SoftwareConcreteJobGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                       const CMPIObjectPath*, const char**) {
  return Nothing(rslt);
}

}  // namespace

// Not in the instance provider's table; answers as CreateInstance does.
TV_ENTRY CMPIStatus Tavix_Vireon_SoftwareConcreteJobSetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                                const CMPIObjectPath*, const CMPIInstance*) {
  return TvNotSupported();
}

namespace {

// The class has no method provider, so no MethodCleanup either.
CMPIStatus Tavix_Vireon_SoftwareConcreteJobCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) {
  CMReturn(CMPI_RC_OK);
}
CMPIStatus Tavix_Vireon_SoftwareConcreteJobCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                          const CMPIObjectPath*, const CMPIInstance*) {
  return TvNotSupported();
}
CMPIStatus Tavix_Vireon_SoftwareConcreteJobExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                     const CMPIObjectPath*, const char*, const char*) {
  return TvNotSupported();
}

}  // namespace

TV_READ_ONLY_OPERATIONS(Tavix_Vireon_SoftwareConcreteJob)

CMInstanceMIStub(Tavix_Vireon_SoftwareConcreteJob, Tavix_Vireon_SoftwareConcreteJob, _broker, CMNoHook)
