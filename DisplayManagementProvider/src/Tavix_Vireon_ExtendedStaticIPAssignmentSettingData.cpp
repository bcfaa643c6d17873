// Tavix_Vireon_ExtendedStaticIPAssignmentSettingData: the static address,
// subnet mask and gateway as the daemon stored them; modifying the instance
// sends a new static configuration to the daemon.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"
#include "Tavix_Vireon_Instance.h"
#include "Tavix_Vireon_SetRequest.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData";
// ApplySetting in the IP configuration service accepts a static setting reference only if its
// InstanceID equals this text exactly, so the two copies must stay the same.
const char* const _InstanceID = "Tavix:Vireon_ExtendedStaticIPAssignmentSettingData";

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_ExtendedStaticIPAssignmentSettingData(const CMPIObjectPath* ref,
                                                                             CMPIStatus* st) {
  return TvInstanceIdPath(ref, _ClassName, _InstanceID, st);
}

// Reads the stored network values first and the system keys second. If either read fails, the
// instance is returned without the properties below; null means that no instance could be created.
CMPIInstance* _makeInst_Tavix_Vireon_ExtendedStaticIPAssignmentSettingData(const CMPIObjectPath* ref, CMPIStatus* st) {
  CMPIInstance* ci = TvInstanceOn(TvInstanceIdPath(ref, _ClassName, _InstanceID, st), st);
  if (!ci) return nullptr;
  RemoteManagementServer rm;
  memset(&rm, 0, sizeof rm);
  if (GetRemoteManagementServerInfo(&rm) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get remote management info.");
    return ci;
  }
  TvSystemKeys keys;
  if (!TvReadSystemKeysOrFail("ExtendedStaticIPAssignmentSettingData", &keys,
                              "Could not get monitor information from database.", st))
    return ci;
  // Room for the 20 characters of "-IPConfigurationMode" and the terminator after a system name of
  // full length.
  char configuration[sizeof keys.systemName + 32];
  snprintf(configuration, sizeof configuration, "%s-IPConfigurationMode", keys.systemName);
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Name", keys.name);
  // This is the four-letter text NULL, not a CMPI null value.
  TvSetChars(ci, "Status", "NULL");
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "Description", " ");
  TvSetChars(ci, "InstanceID", _InstanceID);
  TvSetUint16(ci, "ChangeableType", 2);
  // Each address is published as an array of one element. A failure in these three steps returns
  // the instance as it stands, so AddressOrigin, ProtocolIFType and ConfigurationName are then
  // missing.
  if (!TvSetCharsArray1(ci, "GatewayAddresses", rm.IPv4Gateway, st)) return ci;
  if (!TvSetCharsArray1(ci, "IPAddresses", rm.IPv4Address, st)) return ci;
  if (!TvSetCharsArray1(ci, "SubnetMasks", rm.IPv4Subnet, st)) return ci;
  TvSetUint16(ci, "AddressOrigin", 3);
  TvSetUint16(ci, "ProtocolIFType", 4096);
  TvSetChars(ci, "ConfigurationName", configuration);
  return ci;
}

namespace {

// The first element of a string-array property, or null.
const char* FirstText(const CMPIInstance* ci, const char* name) {
  // A missing property, a wrong type, an empty array and a null element all give null, so the
  // caller needs a single test. The text returned belongs to the CMPI string and must not be
  // freed.
  if (CMIsNullObject(ci)) return nullptr;
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetProperty(ci, name, &rc);
  // The type has to be confirmed before value.array is read, because value is a union and another
  // type would leave a different member in it.
  if (rc.rc != CMPI_RC_OK || CMIsNullValue(d) || d.type != CMPI_stringA || CMIsNullObject(d.value.array))
    return nullptr;
  if (CMGetArrayCount(d.value.array, nullptr) < 1) return nullptr;
  CMPIData e = CMGetArrayElementAt(d.value.array, 0, &rc);
  if (rc.rc != CMPI_RC_OK || CMIsNullValue(e) || e.type != CMPI_string || CMIsNullObject(e.value.string))
    return nullptr;
  return CMGetCharsPtr(e.value.string, nullptr);
}

// Joins an instance property to the register that receives it and to the two error texts: one for
// a property without usable text, one for text that is not an address.
struct AddressProperty {
  const char* name;
  int reg;
  const char* missing;
  const char* invalid;
};
// The row order fixes both the order of the checks and the place in the request: row i becomes
// entry i + 1.
const AddressProperty kAddresses[] = {
    {"IPAddresses", IP_ADDRESS, "Could not get IPAddresses", "Invalid parameter(IPAddresses)."},
    {"SubnetMasks", SUBNET_MASK, "Could not get SubnetMasks", "Invalid parameter(SubnetMasks)."},
    {"GatewayAddresses", GATEWAY, "Could not get GatewayAddresses", "Invalid parameter(GatewayAddresses)."},
};

// Checks the caller, then collects and parses all three addresses before anything is sent, so a
// bad gateway cannot leave a new address applied with the old gateway.
CMPIStatus Modify(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath*, const CMPIInstance* ci) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  if (TvAdminCheck(ctx, &st) != 0) return st;
  RemoteManagementServer rm;
  memset(&rm, 0, sizeof rm);
  // Read as a sign that the store answers; unlike the configuration service's
  // method this does not refuse when remote management is off.
  if (GetRemoteManagementServerInfo(&rm) != 0)
    return TvStatus(CMPI_RC_ERR_FAILED, "Failed to get remote management info.");
  // All three properties are required, even if only one is to change. The first one missing, in
  // table order, decides the message.
  const char* texts[3] = {};
  for (int i = 0; i < 3; ++i) {
    texts[i] = FirstText(ci, kAddresses[i].name);
    if (!texts[i]) return TvStatus(CMPI_RC_ERR_FAILED, kAddresses[i].missing);
  }
  // Entry 0 sets the configuration mode to 1, the static mode, so storing addresses also switches
  // the connection away from DHCP.
  TvRegisterEntry entries[4] = {{IP_CONFIGURATION_MODE, 0, 1, {0, 0, 0, 0}}};
  for (int i = 0; i < 3; ++i) {
    // Entry 0 is taken by the mode, so the address goes to entry 1, the subnet mask to 2 and the
    // gateway to 3.
    entries[i + 1] = {kAddresses[i].reg, 1, 0, {0, 0, 0, 0}};
    // More than four dotted parts cannot be one address.
    if (!TvAddressBytes(texts[i], entries[i + 1].bytes))
      return TvStatus(CMPI_RC_ERR_INVALID_PARAMETER, kAddresses[i].invalid);
  }
  // Only the busy text is specific to this call; the other three are the shared defaults.
  const TvSetterTexts texts4 = {"Device is Busy. Please try after some time", kTvSetterTexts.sendQueue,
                                kTvSetterTexts.send, kTvSetterTexts.recvQueue};
  // The new address may end the connection carrying this call: the reply is
  // not awaited.
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // The mode and the addresses travel in one record of four entries. Separate requests could
  // switch to static mode before the new address is known.
  if (TvSetRequestExchange(TvSetRequestRecord(REMOTE_MGMENT_ID, entries, 4), TV_REPLY_NOT_AWAITED, nullptr, errMsg,
                           texts4) != 0)
    return TvStatus(CMPI_RC_ERR_FAILED, errMsg);
  // Reached only after the exchange succeeded; it closes the result without returning any data.
  CMReturnDone(rslt);
  return st;
}

const TvRowClass kRows =
    TvUnitRows(_ClassName, _InstanceID, _makePath_Tavix_Vireon_ExtendedStaticIPAssignmentSettingData,
               _makeInst_Tavix_Vireon_ExtendedStaticIPAssignmentSettingData);

}  // namespace

TV_INSTANCE_UNIT(Tavix_Vireon_ExtendedStaticIPAssignmentSettingData, Modify, nullptr)
