// Tavix_Vireon_IPNetworkConnection: the monitor's one IPv4 network
// connection; read-only, without methods.
#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_IPNetworkConnection";
const char* const kShortName = "IPNetworkConnection";
const char* const kMonitorFail = "Could not get monitor information from database.";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_IPNetworkConnection(const CMPIObjectPath* ref, CMPIStatus* st) {
  return TvSystemScopedPath(ref, _ClassName, kShortName, kMonitorFail, st);
}

CMPIInstance* _makeInst_Tavix_Vireon_IPNetworkConnection(const CMPIObjectPath* ref, CMPIStatus* st) {
  TvSystemKeys keys;
  CMPIInstance* ci = TvSystemScopedInstance(ref, _ClassName, kShortName, kMonitorFail, &keys, st);
  if (!ci || st->rc != CMPI_RC_OK) return ci;
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "InstanceID", "Tavix:Vireon_IPNetworkConnection");
  TvSetChars(ci, "Name", keys.name);
  TvSetChars(ci, "Status", "OK");
  TvSetChars(ci, "SystemName", keys.systemName);
  TvSetChars(ci, "Description",
             "A class derived from CIM IPNetworkConnectiom that represents the single node container of the Display "
             "management.");
  return ci;
}

namespace {
const TvRowClass kRows = TvUnitRows(_ClassName, nullptr, _makePath_Tavix_Vireon_IPNetworkConnection,
                                    _makeInst_Tavix_Vireon_IPNetworkConnection);
}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_IPNetworkConnection, nullptr, nullptr)
