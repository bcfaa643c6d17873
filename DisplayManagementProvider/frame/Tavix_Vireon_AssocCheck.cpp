// The plain parameter check of the association requests. A library with its
// own _assoc_check_parameter_const defines it in its own sources and
// this file is then not linked in.
#include "Tavix_Vireon_Assoc.h"

int _assoc_check_parameter_const(const CMPIBroker* broker, const CMPIObjectPath* cop, const char* refLeft,
                                 const char* refRight, const char* leftClass, const char* rightClass,
                                 const char* resultClass, const char* role, const char* resultRole, CMPIStatus*) {
  return TvAssocFits(broker, cop, refLeft, refRight, leftClass, rightClass, resultClass, role, resultRole);
}
