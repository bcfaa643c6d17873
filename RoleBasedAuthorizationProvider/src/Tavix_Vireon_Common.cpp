// The role library's shared routines.
#include "Tavix_Vireon_Common.h"

void check_base_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* path, const char* clsKey,
                                const char* nameKey, CMPIStatus* rc) {
  static const TvSystemRefTexts kTexts = {
      "Could not get Name of instance.",
      "This instance does not exist (wrong Target Name).",
      "Could not get CreationClassName of Target.",
      "This class name does not exist (wrong Target CreationClassName).",
  };
  TvCheckSystemRef(broker, path, clsKey, nameKey, kTexts, rc);
}

CMPIStatus TvEnumIndexed(const CMPIResult* rslt, const CMPIObjectPath* ref, int inst, TvIndexPath makePath,
                         TvIndexInst makeInst) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (inst) {
      CMPIInstance* ci = makeInst(ref, i, &st);
      if (!ci) {
        TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Couldn't build instance");
        break;
      }
      CMReturnInstance(rslt, ci);
    } else {
      CMPIObjectPath* op = makePath(ref, i, &st);
      if (!op) {
        TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Couldn't build object path");
        break;
      }
      CMReturnObjectPath(rslt, op);
    }
  }
  CMReturnDone(rslt);
  return st;
}

const TvAssocTraces kRoleAssocTraces = {
    {"--- %s CMPI EnumInstanceNames() called\n", "--- %s CMPI EnumInstanceNames() exit\n"},
    {"--- %s CMPI EnumInstances() called\n", "--- %s CMPI EnumInstances() leave \n"},
    {"--- %s CMPI GetInstance() called\n", "--- %s CMPI GetInstance() exit \n"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
};
