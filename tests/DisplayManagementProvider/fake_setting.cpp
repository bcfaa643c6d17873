// Test plug-in: an association over the network connection and its DHCP and
// static setting data whose pair builder is the setting-data key matching,
// with the count of current settings carried over all its steps (the DHCP
// setting data comes twice) until the test restarts it.
#include "Tavix_Vireon_Common.h"

namespace {

int gCount = 0;

int SettingPairs(const CMPIBroker* b, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                 const char*, const char* lc, const char* rc_, const char* lr, const char* rr, int inst, int assoc,
                 CMPIStatus* rc) {
  return _assoc_create_refs_1toN_ElementSetting(b, ctx, rslt, ref, "Tavix_Vireon_ElementSettingData", lc, rc_, lr, rr,
                                                inst, assoc, rc, &gCount);
}

const char* const kRightClasses[] = {"Tavix_Vireon_DHCPSettingData",
                                     "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData",
                                     "Tavix_Vireon_DHCPSettingData"};
const TvAssocSteps kUnit = {
    {"Test_SettingPairs", "ManagedElement", "SettingData", "Tavix_Vireon_IPNetworkConnection",
     "Tavix_Vireon_DHCPSettingData", nullptr, SettingPairs},
    nullptr,
    kRightClasses,
    3,
    nullptr,
};

}  // namespace

TV_ASSOCIATION_UNIT(Test_SettingPairs)

extern "C" CMPI_EXPORT void Test_SettingPairsRestart() { gCount = 0; }
