// The plain pair builder, for libraries whose associations add nothing to the
// generic rule. A library with its own _assoc_create_refs_1toN defines it in
// its own sources and this file is then not linked in.
#include "Tavix_Vireon_Assoc.h"

int _assoc_create_refs_1toN(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* ref, const char* className, const char* leftClass,
                            const char* rightClass, const char* leftRole, const char* rightRole, int inst,
                            int associators, CMPIStatus* rc) {
  return TvAssocPairs(broker, ctx, rslt, ref, className, leftClass, rightClass, leftRole, rightRole, inst, associators,
                      rc, nullptr);
}
