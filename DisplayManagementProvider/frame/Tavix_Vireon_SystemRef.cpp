// System-scoped services of the identity and role libraries: their path,
// and the test that a reference argument names this system (each library
// wraps it with its own wording).
#include <cstdio>
#include <strings.h>

#include "Tavix_Vireon_Frame.h"

// Ties the services of the identity and role libraries to the one system name that
// TvReadSystemName delivers. The check compares a caller's reference with that name, and the two
// builders put it into a service's path and instance. Both builders form the service name through
// the same helper, so the path's Name key and the returned name agree when the suffix is the same.
// An unreadable system name ends each of them with CMPI_RC_ERR_FAILED.
void TvCheckSystemRef(const CMPIBroker* broker, const CMPIObjectPath* path, const char* clsKey, const char* nameKey,
                      const TvSystemRefTexts& texts, CMPIStatus* rc) {
  printf("--- check_base_key_value_pairs() called\n");
  char sysName[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(sysName) != 0) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_FAILED, "Could not get monitor information from database.");
    return;
  }
  const char* v = nullptr;
  const char* fail = nullptr;
  // The first test that fails picks the text, so a wrong system name is reported even when the
  // class key is wrong too. Both comparisons ignore case.
  if (!TvGetKeyText(path, nameKey, &v)) fail = texts.noName;
  else if (strcasecmp(v, sysName) != 0) fail = texts.wrongName;
  else if (!TvGetKeyText(path, clsKey, &v)) fail = texts.noClass;
  else if (strcasecmp(v, "Linux_ComputerSystem") != 0) fail = texts.wrongClass;
  if (fail) {
    CMSetStatusWithChars(broker, rc, CMPI_RC_ERR_NOT_FOUND, fail);
    return;
  }
  CMSetStatus(rc, CMPI_RC_OK);
  printf("--- check_base_key_value_pairs() exited\n");
}

namespace {

const char* const kNoMonitor = "Could not get monitor information from database.";

// The out buffer must hold TV_SERVICE_NAME_SIZE bytes; a longer name is cut there and still
// terminated.
void ServiceName(const char* sysName, const char* suffix, char* out) {
  snprintf(out, TV_SERVICE_NAME_SIZE, "%s%s", sysName, suffix);
}

}  // namespace

CMPIObjectPath* TvMakeServicePath(const CMPIObjectPath* ref, const char* className, const char* nameSuffix,
                                  CMPIStatus* st) {
  CMPIObjectPath* op = TvNewPath(ref, className, st);
  if (!op) return nullptr;
  char sysName[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(sysName) != 0) {
    // The path is returned without its keys here, so a non-null result alone does not mean
    // success; callers must look at st as well.
    TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoMonitor);
    return op;
  }
  char name[TV_SERVICE_NAME_SIZE];
  ServiceName(sysName, nameSuffix, name);
  TvAddKeyChars(op, "SystemCreationClassName", "Linux_ComputerSystem");
  TvAddKeyChars(op, "SystemName", sysName);
  TvAddKeyChars(op, "CreationClassName", className);
  TvAddKeyChars(op, "Name", name);
  return op;
}

CMPIInstance* TvSystemNamedInstance(const CMPIObjectPath* ref,
                                    CMPIObjectPath* (*makePath)(const CMPIObjectPath*, CMPIStatus*),
                                    const char* nameSuffix, TvSystemNames* names, bool* named, CMPIStatus* st) {
  *named = false;
  // The path's status is kept apart from st because makePath can return a usable object together
  // with a failure, which is judged only once the instance exists.
  CMPIStatus pathSt = {CMPI_RC_OK, nullptr};
  CMPIObjectPath* op = makePath(ref, &pathSt);
  if (!op) {
    *st = pathSt;
    return nullptr;
  }
  CMPIInstance* ci = TvNewInstance(op, st);
  if (!ci) return nullptr;
  // After a failed path the system name is not read again. The caller then gets an instance with
  // named still false, and must not use names.
  if (pathSt.rc != CMPI_RC_OK || TvReadSystemName(names->systemName) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, kNoMonitor);
    return ci;
  }
  ServiceName(names->systemName, nameSuffix, names->name);
  *named = true;
  return ci;
}
