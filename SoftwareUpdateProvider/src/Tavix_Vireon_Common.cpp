// The firmware library's shared routines.
#include "Tavix_Vireon_Common.h"

// Runs the path through the installation service's rule table and passes the outcome on in rc,
// with a message text only when the check failed.
void Check_SoftwareInstallation_System_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* cop,
                                                       const char* className, CMPIStatus* rc) {
  const TvKeyOutcome outcome = TvCheckKeys(kTvInstallServiceKeys, className, cop);
  if (outcome.rc != CMPI_RC_OK) {
    CMSetStatusWithChars(broker, rc, outcome.rc, outcome.text);
    return;
  }
  CMSetStatus(rc, CMPI_RC_OK);
}
