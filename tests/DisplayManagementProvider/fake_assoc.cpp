// Test plug-in built on the provider frame: an association over classes the
// host serves itself, and a class that misuses its result.
#include <cstring>

#include "Tavix_Vireon_Assoc.h"

#ifndef FAKE_ASSOC
#define FAKE_ASSOC Test_Assoc
#endif
#define FAKE_STR2(x) #x
#define FAKE_STR(x) FAKE_STR2(x)
#define FAKE_UNIT(x) TV_ASSOCIATION_UNIT(x)
namespace {
const TvAssocUnit kUnit = {FAKE_STR(FAKE_ASSOC),         "Left", "Right", "Test_Left", "Test_Right",
                           "Failed to create Instance.", nullptr};
}
FAKE_UNIT(FAKE_ASSOC)

#ifdef FAKE_SECOND_LIBRARY
// This library's own pair builder marks every association instance it makes.
namespace {
bool Mark(CMPIInstance* ci, const char*, const char*, const char*, int, CMPIStatus*) {
  CMSetProperty(ci, "Library", "second", CMPI_chars);
  return true;
}
const TvPairHooks kHooks = {nullptr, Mark, nullptr};
}  // namespace
int _assoc_create_refs_1toN(const CMPIBroker* b, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* ref, const char* cn, const char* lc, const char* rc_, const char* lr,
                            const char* rr, int inst, int assoc, CMPIStatus* rc) {
  return TvAssocPairs(b, ctx, rslt, ref, cn, lc, rc_, lr, rr, inst, assoc, rc, &kHooks);
}
#else
// Test_Bad: hands results back after done, closes twice, or returns OK
// without done; keeps a broker string across calls.
static const char* gKept = nullptr;
extern "C" CMPI_EXPORT CMPIStatus Test_BadCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) {
  CMReturn(CMPI_RC_OK);
}
extern "C" CMPI_EXPORT CMPIStatus Test_BadEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                            const CMPIObjectPath* ref) {
  CMReturnDone(rslt);
  CMReturnObjectPath(rslt, ref);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}
extern "C" CMPI_EXPORT CMPIStatus Test_BadEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                        const CMPIObjectPath*, const char**) {
  CMReturn(CMPI_RC_OK);
}
extern "C" CMPI_EXPORT CMPIStatus Test_BadGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                      const CMPIObjectPath* cop, const char**) {
  // First call keeps the class name; the next one reads it again.
  if (gKept) {
    volatile char c = gKept[0];
    (void)c;
  }
  gKept = CMGetCharsPtr(CMGetClassName(cop, nullptr), nullptr);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}
extern "C" CMPI_EXPORT CMPIStatus Test_BadCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                         const CMPIObjectPath*, const CMPIInstance*) {
  return TvNotSupported();
}
extern "C" CMPI_EXPORT CMPIStatus Test_BadModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                         const CMPIObjectPath*, const CMPIInstance*, const char**) {
  return TvNotSupported();
}
extern "C" CMPI_EXPORT CMPIStatus Test_BadDeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                         const CMPIObjectPath*) {
  return TvNotSupported();
}
extern "C" CMPI_EXPORT CMPIStatus Test_BadExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                    const CMPIObjectPath*, const char*, const char*) {
  return TvNotSupported();
}
namespace bad {  // one stub per scope: the table names are fixed by the macro
CMInstanceMIStub(Test_Bad, Test_Bad, _broker, CMNoHook)
}
#endif
