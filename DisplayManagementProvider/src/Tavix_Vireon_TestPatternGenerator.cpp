// Tavix_Vireon_TestPatternGenerator: the scaler's test pattern, switched on
// and off, its number and its red, green and blue values (register group 15).
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Tavix_Vireon_SettingClass.h"

namespace {

// Serves the monitor's test-pattern settings as one CMPI instance and turns three method calls
// into register writes. Reads go through the builder, which combines monitor information with the
// test-pattern record. Writes go through InvokeMethod, which checks the target, then the
// arguments, and then hands the values to a small setter for register group TEST_PATTERN_ID. The
// setters do no range checks of their own, so the checks in InvokeMethod must come first.
CMPIInstance* _makeInst_Tavix_Vireon_TestPatternGenerator(const CMPIObjectPath* ref, int index, CMPIStatus* st);

const char* const _InstanceID = "Tavix:Vireon_TestPatternGenerator";

// The builder is declared ahead of this table because the table points to it while its body reads
// the table.
const TvSettingUnit kUnit = {
    "Tavix_Vireon_TestPatternGenerator",         _InstanceID, 1, TEST_PATTERN_ID, "Could not get InstanceID.",
    _makeInst_Tavix_Vireon_TestPatternGenerator,
};

CMPIInstance* _makeInst_Tavix_Vireon_TestPatternGenerator(const CMPIObjectPath* ref, int index, CMPIStatus* st) {
  CMPIInstance* ci = TvSettingInstance(kUnit, ref, index, st);
  if (!ci) return nullptr;
  MonitorInfo info;
  TestPatternInfo tp;
  memset(&info, 0, sizeof info);
  memset(&tp, 0, sizeof tp);
  // Both records must be read before any property is set. If either read fails there is no
  // instance, and st stays as TvSettingInstance left it.
  if (GetMoinitorInfo(&info) != 0 || GetTestPatternInfo(&tp) != 0) return nullptr;
  // Each buffer is one byte longer than its field, and the precision in the format stops the copy
  // at the field's end. A field filled to its last byte, with no terminator, is therefore still
  // copied whole and terminated.
  char r[sizeof tp.RValue + 1], g[sizeof tp.GValue + 1], b[sizeof tp.BValue + 1];
  snprintf(r, sizeof r, "%.*s", int(sizeof tp.RValue), tp.RValue);
  snprintf(g, sizeof g, "%.*s", int(sizeof tp.GValue), tp.GValue);
  snprintf(b, sizeof b, "%.*s", int(sizeof tp.BValue), tp.BValue);

  TvSetIdentity(ci, kUnit, index, kTvSettingDescription);
  TvSetSingletonName(ci, kUnit, &info);
  TvSetBool(ci, "Enabled", tp.Enabled);
  TvSetChars(ci, "RValue", r);
  TvSetChars(ci, "GValue", g);
  TvSetChars(ci, "BValue", b);
  if (!TvSetUint16Array1(ci, "TestPattern", tp.TestPatternGenerator, st)) return nullptr;
  return ci;
}

// ---- setters

int SetTestPatternEnable(int newval, char* errMsg) {
  return TvSetRegister(TEST_PATTERN_ID, TEST_PATTERN_DISABLE, newval, "Failed to set the value to TestPatternEnabled.",
                       errMsg);
}
int SetTestPattern(int newval, char* errMsg) {
  return TvSetRegister(TEST_PATTERN_ID, TEST_PATTERN_WEB, newval, "Failed to set the value to TestPattern.", errMsg);
}
int SetRGBValue(int rVal, int gVal, int bVal, char* errMsg) {
  // Registers and values are paired by position, so both arrays must keep the order red, green,
  // blue, and the count passed below must match their length.
  const int regs[] = {TEST_PATTERN_RED, TEST_PATTERN_GREEN, TEST_PATTERN_BLUE};
  const int values[] = {rVal, gVal, bVal};
  return TvSetRegisters(TEST_PATTERN_ID, regs, values, 3, "Failed to set the value to TestPatternRGBValue.", errMsg);
}

const char* const kColourRange = "Invalid input value range. Valid values are between 0 and 255.";

}  // namespace

TV_SETTING_CLASS(Tavix_Vireon_TestPatternGenerator)

TV_ENTRY CMPIStatus Tavix_Vireon_TestPatternGeneratorInvokeMethod(CMPIMethodMI*, const CMPIContext*,
                                                                  const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                                  const char* methodName, const CMPIArgs* in,
                                                                  CMPIArgs*) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  // The return value stays 2 for a refused target, a bad argument or a failed write. It becomes 0
  // when the setter reports success, and an unknown method answers 1.
  CMPIUint32 valrc = 2;
  const char* method = methodName ? methodName : "";
  // The target is checked before the method name, so a wrong target with an unknown method gets
  // the target's error.
  if (TvMethodTarget(kUnit, ref, CMPI_RC_ERR_NOT_FOUND, &st) < 0) return TvMethodEnd(rslt, valrc, st);

  char errMsg[TV_ERRMSG_SIZE] = " ";
  int result = 0;
  if (strcasecmp(method, "SetEnabled") == 0) {
    int value = 0;
    if (TvReadArg(in, "Enabled", TV_ARG_FLAG, &value, &st) != 0) return TvMethodEnd(rslt, valrc, st);
    result = SetTestPatternEnable(value, errMsg);
  } else if (strcasecmp(method, "SetTestPattern") == 0) {
    int value = 0;
    // The range test runs once the argument has been read. Both ends are allowed: 8 goes on to the
    // setter, while 9 returns here with nothing written.
    if (TvReadArg(in, "TestPattern", TV_ARG_PLAIN, &value, &st) != 0 ||
        TvCheckRange(value, 0, 8, "Invalid input value range. Valid values are between 0 and 8.", &st) != 0)
      return TvMethodEnd(rslt, valrc, st);
    result = SetTestPattern(value, errMsg);
  } else if (strcasecmp(method, "SetRGBValue") == 0) {
    // Each value is tested before the next is looked at.
    const char* const names[] = {"RValue", "GValue", "BValue"};
    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      if (TvReadArg(in, names[i], TV_ARG_PLAIN, &values[i], &st) != 0 ||
          TvCheckRange(values[i], 0, 255, kColourRange, &st) != 0)
        return TvMethodEnd(rslt, valrc, st);
    // Reached when all three values have passed, so 255, 0, 256 fails on the third and leaves red
    // and green unwritten as well.
    result = SetRGBValue(values[0], values[1], values[2], errMsg);
  } else {
    // An unknown method is a failure, never a success.
    TvSetStatus(&st, CMPI_RC_ERR_NOT_SUPPORTED, method);
    return TvMethodEnd(rslt, 1, st);
  }
  if (result != 0) TvSetStatus(&st, CMPI_RC_ERR_FAILED, errMsg);
  else valrc = 0;
  return TvMethodEnd(rslt, valrc, st);
}
