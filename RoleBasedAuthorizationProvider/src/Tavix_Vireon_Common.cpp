// The role library's shared routines.
#include "Tavix_Vireon_Common.h"

// Gives the shared system-reference check this library's own message texts, and supplies the trace
// lines of the role associations. The result comes back through rc alone.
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

// Each pair holds the entry line, then the exit line; every line given is a format with a single
// %s.
const TvAssocTraces kRoleAssocTraces = {
    {"--- %s CMPI EnumInstanceNames() called\n", "--- %s CMPI EnumInstanceNames() exit\n"},
    {"--- %s CMPI EnumInstances() called\n", "--- %s CMPI EnumInstances() leave \n"},
    {"--- %s CMPI GetInstance() called\n", "--- %s CMPI GetInstance() exit \n"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
};
