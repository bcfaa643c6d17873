// Tavix_Vireon_Monitor: the display itself, keyed like a device of the
// system's Linux_ComputerSystem.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_Common.h"

namespace {

const char* const _ClassName = "Tavix_Vireon_Monitor";
const char* const kDeviceID = "Tavix:Vireon_Monitor";
const char* const kBusy = "Device is Busy. Please try after some time.";

// Runs the two get requests in order and stops at the first failure, leaving the reason in errMsg
// for the caller's status. The enumerations and GetInstance call it before they build anything;
// the two builders below do not call it themselves, so code that uses them directly has to decide
// whether a refresh is needed.
int Refresh(char* errMsg) {
  if (InvokeGetMethod_Mivar(OSTREL_INFO_ID, errMsg) != 0) return -1;
  return InvokeGetMethod_Mivar(IMAGE_ADJ_SETTINGS_ID, errMsg);
}

// Writes the four keys that identify the monitor. Path and instance builders share it so that both
// name the same object. The system name is derived from the monitor record, so info must be filled
// before the call.
void AddKeys(CMPIObjectPath* op, const MonitorInfo* info) {
  char sysName[TV_SYSTEM_NAME_SIZE];
  TvSystemName(info, sysName);
  TvAddKeyChars(op, "DeviceID", kDeviceID);
  TvAddKeyChars(op, "CreationClassName", _ClassName);
  TvAddKeyChars(op, "SystemName", sysName);
  TvAddKeyChars(op, "SystemCreationClassName", "Linux_ComputerSystem");
}

// ---- setters

const TvSetterTexts kMonitorTexts = {kBusy, kTvSetterTexts.sendQueue, kTvSetterTexts.send, kTvSetterTexts.recvQueue};

// Writes a single register by handing TvSetRegisters the addresses of the two parameters as arrays
// of length one. failText is the message for this particular setting, while the monitor's own
// texts, including its busy message, cover the other failures.
int SetOne(int group, int reg, int value, const char* failText, char* errMsg) {
  return TvSetRegisters(group, &reg, &value, 1, failText, errMsg, kMonitorTexts);
}
int setAutoSwitchSource(int newval, char* errMsg) {
  return SetOne(VIDEO_INPUT_ID, AUTO_SWITCH_STATUS, newval, "Failed to set the value to AutoSwitchSource.", errMsg);
}
// Takes the zero-based index from ReadIndexRef, not the number at the end of the InstanceID;
// SetSelectedVideoInput does the same.
int SetActiveColorSpace(int newval, char* errMsg) {
  return SetOne(COLOR_SPACE_ID, ACTIVE_COLORSPACE, newval, "Failed to set the value to ActiveColorSpace.", errMsg);
}
int SetSelectedVideoInput(int newval, char* errMsg) {
  return SetOne(VIDEO_INPUT_ID, VIDEO_INPUT, newval, "Failed to set the value to video input.", errMsg);
}
// The reset is started by a register write like the other settings, with 0 as its value.
int FactoryReset(char* errMsg) {
  return SetOne(RESET_GROUP_ID, FACTORY_RESET_START, 0, "Failed to set the value to FactoryReset.", errMsg);
}

// Turns any nonzero result of an update call into -1 with one common text, so the three text
// setters below report failure in the same way as the register setters.
int Written(int result, char* errMsg) {
  if (result == 0) return 0;
  TvCopyErr(errMsg, "Failed to update.");
  return -1;
}
int setDisplayName(const char* newval, char* errMsg) { return Written(UpdateDisplayName(newval), errMsg); }
int setDeploymentDate(const char* newval, char* errMsg) { return Written(UpdateDeploymentDate(newval), errMsg); }
int setDeploymentLocation(const char* newval, char* errMsg) {
  return Written(UpdateDeploymentLocation(newval), errMsg);
}

// A reference to one of a class's numbered instances: its index, or -1 with st filled.
struct RefArg {
  // Argument name to look up in the method call.
  const char* name;
  // Text reported when the argument is absent.
  const char* missing;
  const char* noClass;
  const char* wrongClass;
  // Class the reference must name, compared exactly and with case.
  const char* cls;
  // Start of the InstanceID; the instance number, counted from 1, follows it directly.
  const char* idPrefix;
  // Number of instances, so accepted numbers run from 1 to count.
  int count;
  // Whether the class and id received are printed to standard output.
  bool print;
};
// Resolves a reference argument in steps: fetch it, check its class, read its InstanceID, then
// compare that id with each name the class can have. Each failing step leaves its own status in st
// and returns -1, so a caller tests only for a negative result and passes st on.
int ReadIndexRef(const CMPIArgs* in, const RefArg& a, CMPIStatus* st) {
  CMPIObjectPath* ref = nullptr;
  if (TvGetRefArg(in, a.name, a.missing, &ref, st) != 0) return -1;
  const char* cls = TvClassName(ref);
  if (!cls) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, a.noClass);
    return -1;
  }
  if (strcmp(cls, a.cls) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, a.wrongClass);
    return -1;
  }
  const char* id = nullptr;
  if (!TvGetKeyText(ref, "InstanceID", &id)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Could not get key of instance.");
    return -1;
  }
  if (a.print) {
    printf("inputClass is %s\n", cls);
    printf("ColorSpaceInput is:%s\n", id);
  }
  // Builds each valid id and compares the whole text instead of parsing the number.
  // "Tavix:Vireon_ColorSpace:7" is met at i = 6 and returns 6, while endings such as ":0", ":8" or
  // ":07" match nothing and fall through to the error. Both prefixes are 24 characters long, so
  // the 64 byte buffer has ample room.
  for (int i = 0; i < a.count; ++i) {
    char want[64];
    snprintf(want, sizeof want, "%s%d", a.idPrefix, i + 1);
    if (strcmp(id, want) == 0) return i;
  }
  TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "This Input class does not exist (wrong InstanceID).");
  return -1;
}

// Seven color spaces, giving register values 0 to 6.
const RefArg kColorSpaceArg = {"ColorSpace",
                               "Required argument ColorSpace missing.",
                               "Could not get classname of ColorSpaceInput",
                               "Invalid classname for ColorSpaceInput",
                               "Tavix_Vireon_ColorSpace",
                               "Tavix:Vireon_ColorSpace:",
                               7,
                               true};
// Three video inputs, giving register values 0 to 2.
const RefArg kVideoInputArg = {"VideoInput",
                               "Required argument VideoInput missing.",
                               "Could not get classname of VideoInput",
                               "Invalid classname for VideoInput",
                               "Tavix_Vireon_VideoInput",
                               "Tavix:Vireon_VideoInput:",
                               3,
                               false};

}  // namespace

// Builds the object path alone. It needs only the monitor record, for the system name, and returns
// null with st filled if that cannot be read.
CMPIObjectPath* _makePath_Tavix_Vireon_Monitor(const CMPIObjectPath* ref, CMPIStatus* st) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, st);
  if (!op) return nullptr;
  MonitorInfo info;
  memset(&info, 0, sizeof info);
  if (GetMoinitorInfo(&info) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get monitor information from database.");
    return nullptr;
  }
  AddKeys(op, &info);
  return op;
}

// Builds the full instance from two records, the monitor's and the image adjustment's. Both are
// read before the instance is created, so a failure of either returns null and no half-filled
// instance gets out.
CMPIInstance* _makeInst_Tavix_Vireon_Monitor(const CMPIObjectPath* ref, CMPIStatus* st) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, st);
  if (!op) return nullptr;
  MonitorInfo info;
  ImageAdjustment image;
  memset(&info, 0, sizeof info);
  memset(&image, 0, sizeof image);
  if (GetMoinitorInfo(&info) != 0 || GetImageAdjustmentInfo(&image) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to get monitor information from database.");
    return nullptr;
  }
  AddKeys(op, &info);
  // The keys go into the path first, because the instance is created from that path.
  CMPIInstance* ci = TvNewInstance(op, st);
  if (!ci) return nullptr;
  char sysName[TV_SYSTEM_NAME_SIZE];
  TvSystemName(&info, sysName);
  // The stored field may fill all its bytes without a terminator. The precision stops the read at
  // the field's size, and the extra byte here leaves room for the terminating zero.
  char location[sizeof info.DeploymentLocation + 1];
  snprintf(location, sizeof location, "%.*s", int(sizeof info.DeploymentLocation), info.DeploymentLocation);

  TvSetBool(ci, "SoftPowerState", info.SoftPowerState);
  TvSetUint16(ci, "VideoPipelineDelay", info.VideoPipelineDelay);
  TvSetUint16(ci, "LastCalibration", info.LastCalibration);
  TvSetUint16(ci, "BacklightHours", info.BacklightHours);
  TvSetUint16(ci, "InputSource", info.ActiveVideoInput);
  TvSetBool(ci, "AutoSwitchSource", info.AutoSwitchSource);
  // Seconds since 1970 as a point in time, in microseconds.
  CMPIUint64 us =
      static_cast<CMPIUint64>(static_cast<int64_t>(info.Deployment_Date) < 0 ? 0 : info.Deployment_Date) * 1000000ULL;
  // A negative date counts as 0, the start of 1970, since the unsigned conversion would otherwise
  // turn it into a huge one. The value is widened to 64 bits before the multiplication: one day,
  // 86400 seconds, becomes 86400000000 microseconds, which no longer fits in 32 bits. The 0
  // argument asks for a point in time and not an interval.
  CMPIDateTime* dt = CMNewDateTimeFromBinary(_broker, us, 0, nullptr);
  // If no date object could be made, the instance is still returned, just without DeploymentDate.
  // CMPI expects the address of the pointer for object-valued properties.
  if (!CMIsNullObject(dt)) CMSetProperty(ci, "DeploymentDate", &dt, CMPI_dateTime);
  TvSetChars(ci, "DeploymentLocation", location);
  TvSetUint16(ci, "DisplayMode", 8);
  TvSetUint16(ci, "VerticalResolution", image.VerticalResolution);
  TvSetUint16(ci, "HorizontalResolution", image.HorizontalResolution);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "ElementName", _ClassName);
  // The same text as the DeviceID key, so clients can find the monitor under either property.
  TvSetChars(ci, "InstanceID", kDeviceID);
  TvSetChars(ci, "Name", sysName);
  TvSetChars(ci, "Description",
             "A class derived from FlatPanel that represents the single node container of the Display Management "
             "System.");
  return ci;
}

TV_ENTRY CMPIStatus Tavix_Vireon_MonitorCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) {
  CMReturn(CMPI_RC_OK);
}

// There is one monitor, so the enumeration delivers a single path. The refresh comes first, and if
// it fails nothing is returned but its message. A failure in the path builder is reported with the
// general text here, not with the builder's own status.
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                          const CMPIObjectPath* ref) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (Refresh(errMsg) != 0) return TvStatus(CMPI_RC_ERR_FAILED, errMsg);
  CMPIObjectPath* op = _makePath_Tavix_Vireon_Monitor(ref, &st);
  if (!op) return TvStatus(CMPI_RC_ERR_FAILED, "Couldn't build objectpath");
  CMReturnObjectPath(rslt, op);
  CMReturnDone(rslt);
  return st;
}

// Same sequence as the name enumeration but with the full instance. The property list is ignored,
// so the builder's complete set of properties is returned.
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                      const CMPIObjectPath* ref, const char**) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (Refresh(errMsg) != 0) return TvStatus(CMPI_RC_ERR_FAILED, errMsg);
  CMPIInstance* ci = _makeInst_Tavix_Vireon_Monitor(ref, &st);
  if (!ci) return TvStatus(CMPI_RC_ERR_FAILED, "Couldn't build instance");
  CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return st;
}

// Checks the keys of the requested path before it refreshes, so a wrong path is refused without a
// request being sent. The instance is then built afresh from the records; the client's path is
// passed on only as the reference for the new one.
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                    const CMPIObjectPath* cop, const char**) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // The system keys are checked by the shared helper, which leaves the status to return; DeviceID
  // is this class's own key and is checked below.
  if (Check_System_key_value_pairs(_broker, cop, _ClassName, &st) != 0) return st;
  const char* id = nullptr;
  if (!TvGetKeyText(cop, "DeviceID", &id))
    return TvStatus(CMPI_RC_ERR_NOT_FOUND, "Could not get DeviceID of instance.");
  if (strcmp(id, kDeviceID) != 0)
    return TvStatus(CMPI_RC_ERR_NOT_FOUND, "This class name does not exist (wrong DeviceID).");
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (Refresh(errMsg) != 0) return TvStatus(CMPI_RC_ERR_FAILED, errMsg);
  CMPIInstance* ci = _makeInst_Tavix_Vireon_Monitor(cop, &st);
  if (!ci) return TvStatus(CMPI_RC_ERR_FAILED, "Couldn't build instance");
  CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return st;
}

TV_ENTRY CMPIStatus Tavix_Vireon_MonitorCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                       const CMPIObjectPath*, const CMPIInstance*) {
  return TvNotSupported();
}
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                       const CMPIObjectPath*, const CMPIInstance*, const char**) {
  return TvNotSupported();
}
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorDeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                       const CMPIObjectPath*) {
  return TvNotSupported();
}
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                  const CMPIObjectPath*, const char*, const char*) {
  return TvNotSupported();
}
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorMethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) {
  CMReturn(CMPI_RC_OK);
}

// Runs one method by name. Each path ends in TvMethodEnd, which receives both the return value and
// the CMPI status, so an early exit must go through it too. Arguments are checked before a setter
// is called, and setters put their failure text in errMsg, which becomes the status message.
TV_ENTRY CMPIStatus Tavix_Vireon_MonitorInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx, const CMPIResult* rslt,
                                                     const CMPIObjectPath* ref, const char* methodName,
                                                     const CMPIArgs* in, CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // Starts as 2, the value returned for bad targets, refused callers, bad arguments and failed
  // writes. Success sets 0; unsupported or unknown methods set 1.
  CMPIUint32 valrc = 2;
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // A null name becomes an empty text so that strcmp is never given a null pointer; it then ends
  // in the branch for unknown methods.
  const char* method = methodName ? methodName : "";
  auto m = [&](const char* name) { return strcmp(method, name) == 0; };

  const char* cls = TvClassName(ref);
  // The class name is compared without regard to case, as CIM class names are case-insensitive.
  if (!cls || strcasecmp(cls, _ClassName) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Invalid class name");
    return TvMethodEnd(rslt, valrc, st);
  }
  if (Check_System_key_value_pairs(_broker, ref, _ClassName, &st) != 0) return TvMethodEnd(rslt, valrc, st);

  if (m("SetAutoSwitchSource")) {
    const char* text = nullptr;
    int value = 0;
    if (TvGetStringArg(in, "AutoSwitchSource", "Required argument AutoSwitchSource missing.", &text, &st) != 0)
      return TvMethodEnd(rslt, valrc, st);
    if (TvParseFlag(text, &value) != 0) {
      TvSetStatus(&st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.");
    } else if (setAutoSwitchSource(value, errMsg) != 0) {
      TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
    } else {
      valrc = 0;
    }
  } else if (m("SetName") || m("SetDeploymentLocation") || m("SetDeploymentDate")) {
    // The administrator check covers all three text setters and comes before the argument is read,
    // so a refused caller learns nothing about the validity of its input.
    if (TvAdminCheck(ctx, &st) != 0) return TvMethodEnd(rslt, valrc, st);
    const char* text = nullptr;
    if (m("SetName")) {
      if (TvGetStringArg(in, "Name", "Required argument Name missing.", &text, &st) != 0)
        return TvMethodEnd(rslt, valrc, st);
      // Validation and the write report different codes: a bad text is an invalid parameter, a
      // failed update a general failure. valrc leaves 2 only when both have passed.
      if (ValidateDisplayName(text) != 0)
        TvSetStatus(&st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid String or String is outof range.");
      else if (setDisplayName(text, errMsg) != 0) TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
      else valrc = 0;
    } else if (m("SetDeploymentLocation")) {
      if (TvGetStringArg(in, "DeploymentLocation", "Required argument DeploymentLocation missing.", &text, &st) != 0)
        return TvMethodEnd(rslt, valrc, st);
      // The monitor record keeps 24 bytes of the location: a longer text
      // would be stored whole and shown cut.
      if (strlen(text) > sizeof(MonitorInfo::DeploymentLocation) - 1 || TvHasControlCharacter(text))
        TvSetStatus(&st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid String or String is outof range.");
      else if (setDeploymentLocation(text, errMsg) != 0) TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
      else valrc = 0;
    } else {
      if (TvGetStringArg(in, "DeploymentDate", "Required argument DeploymentDate missing", &text, &st) != 0)
        return TvMethodEnd(rslt, valrc, st);
      if (ValidateDeploymentDate(text) != 0)
        TvSetStatus(&st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid date. date format is DD/MM/YYYY");
      else if (setDeploymentDate(text, errMsg) != 0) TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
      else valrc = 0;
    }
  } else if (m("SetSoftPowerState")) {
    // Recognised but not carried out: the status is "not supported" with the method's name as its
    // message, and no argument is read.
    valrc = 1;
    TvSetStatus(&st, CMPI_RC_ERR_NOT_SUPPORTED, "SetSoftPowerState");
  } else if (m("SetRecalibrationAlarmDuration")) {
    if (TvAdminCheck(ctx, &st) != 0) return TvMethodEnd(rslt, valrc, st);
    valrc = 1;
    TvSetStatus(&st, CMPI_RC_ERR_NOT_SUPPORTED, "SetRecalibrationAlarmDuration");
  } else if (m("SetActiveColorSpace") || m("SetSelectedVideoInput")) {
    bool cs = m("SetActiveColorSpace");
    // One branch serves both methods, as they differ only in the description of the reference and
    // in the register written. ReadIndexRef has already filled st when the index is negative.
    int index = ReadIndexRef(in, cs ? kColorSpaceArg : kVideoInputArg, &st);
    if (index < 0) return TvMethodEnd(rslt, valrc, st);
    if ((cs ? SetActiveColorSpace(index, errMsg) : SetSelectedVideoInput(index, errMsg)) != 0)
      TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
    else valrc = 0;
  } else if (m("FactoryReset")) {
    // A factory reset removes every account but the administrator's: it is
    // an administrator's operation like the other changing methods.
    if (TvAdminCheck(ctx, &st) != 0) return TvMethodEnd(rslt, valrc, st);
    if (FactoryReset(errMsg) != 0) TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
    else valrc = 0;
  } else {
    // The unknown name itself is the status message.
    valrc = 1;
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, method);
  }
  return TvMethodEnd(rslt, valrc, st);
}

// These macros build the instance and method function tables by joining this name with the fixed
// suffixes, such as EnumInstances or InvokeMethod, so the entry points above must keep their exact
// names. CMNoHook means that no extra initialisation runs when a table is created.
CMInstanceMIStub(Tavix_Vireon_Monitor, Tavix_Vireon_Monitor, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_Monitor, Tavix_Vireon_Monitor, _broker, CMNoHook)
