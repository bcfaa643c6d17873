/*
 * Wraps the CMPI broker calls that class units share, and passes register requests to the daemon.
 * Everything that creates a broker object or sets a status text goes through the one _broker
 * pointer, so a factory has to set it first. Builders and argument readers write the caller's
 * status only when they fail, and signal that by null, false or -1. In a method call, the argument
 * readers yield text, the parsers turn it into an int, TvSetRegisters packs such values into one
 * daemon message, and TvMethodEnd delivers the return value and closes the result.
 */
#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_SetRequest.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const CMPIBroker* _broker = nullptr;

void TvSetStatus(CMPIStatus* st, CMPIrc rc, const char* text) { CMSetStatusWithChars(_broker, st, rc, text); }

CMPIStatus TvStatus(CMPIrc rc, const char* text) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  TvSetStatus(&st, rc, text);
  return st;
}

CMPIStatus TvNotSupported() { return TvStatus(CMPI_RC_ERR_NOT_SUPPORTED, "NOT_SUPPORTED"); }

// The text is passed as an argument to "%s", so a percent sign in it is copied as it stands. A
// null text gives an empty string, and anything beyond 249 characters is cut. errMsg must have
// room for TV_ERRMSG_SIZE bytes.
void TvCopyErr(char* errMsg, const char* text) { snprintf(errMsg, TV_ERRMSG_SIZE, "%s", text ? text : ""); }

const char* TvClassName(const CMPIObjectPath* op) {
  if (CMIsNullObject(op)) return nullptr;
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIString* s = CMGetClassName(op, &st);
  if (st.rc != CMPI_RC_OK || CMIsNullObject(s)) return nullptr;
  return CMGetCharsPtr(s, nullptr);
}

const char* TvNameSpace(const CMPIObjectPath* op) {
  if (CMIsNullObject(op)) return nullptr;
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIString* s = CMGetNameSpace(op, &st);
  if (st.rc != CMPI_RC_OK || CMIsNullObject(s)) return nullptr;
  return CMGetCharsPtr(s, nullptr);
}

// st is left alone on success, so a failure that a caller stored there earlier is still present
// afterwards.
CMPIObjectPath* TvNewPath(const CMPIObjectPath* ref, const char* cls, CMPIStatus* st) {
  CMPIObjectPath* op = CMNewObjectPath(_broker, TvNameSpace(ref), cls, nullptr);
  if (CMIsNullObject(op)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
    return nullptr;
  }
  return op;
}

CMPIInstance* TvNewInstance(const CMPIObjectPath* op, CMPIStatus* st) {
  CMPIInstance* ci = CMNewInstance(_broker, op, nullptr);
  if (CMIsNullObject(ci)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Create CMPIInstance failed.");
    return nullptr;
  }
  return ci;
}

void TvAddKeyChars(CMPIObjectPath* op, const char* name, const char* value) { CMAddKey(op, name, value, CMPI_chars); }

void TvSetChars(CMPIInstance* inst, const char* name, const char* value) {
  CMSetProperty(inst, name, value, CMPI_chars);
}

// The cast keeps the low 16 bits: 65537 is published as 1 and -1 as 65535. Callers with a wider
// range must check it beforehand.
void TvSetUint16(CMPIInstance* inst, const char* name, int value) {
  CMPIUint16 v = static_cast<CMPIUint16>(value);
  CMSetProperty(inst, name, &v, CMPI_uint16);
}

void TvSetBool(CMPIInstance* inst, const char* name, int value) {
  CMPIBoolean v = value ? 1 : 0;
  CMSetProperty(inst, name, &v, CMPI_boolean);
}

bool TvSetUint16Array1(CMPIInstance* inst, const char* name, int value, CMPIStatus* st) {
  CMPIArray* arr = TvNewArray(1, CMPI_uint16, st);
  if (!arr) return false;
  CMPIUint16 v = static_cast<CMPIUint16>(value);
  CMSetArrayElementAt(arr, 0, &v, CMPI_uint16);
  // Array properties take the address of the array pointer, whereas CMPI_chars values are passed
  // as the pointer itself.
  CMSetProperty(inst, name, &arr, CMPI_uint16A);
  return true;
}

CMPIArray* TvNewArray(CMPICount n, CMPIType type, CMPIStatus* st) {
  CMPIArray* arr = CMNewArray(_broker, n, type, nullptr);
  if (CMIsNullObject(arr)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Failed to initialize array.");
    return nullptr;
  }
  return arr;
}

CMPIArray* TvStringArray(const char* const* texts, CMPICount n, CMPIStatus* st) {
  CMPIArray* arr = TvNewArray(n, CMPI_string, st);
  if (!arr) return nullptr;
  // The array is declared CMPI_string but its elements are handed over as CMPI_chars, which leaves
  // it to the broker to make the string objects.
  for (CMPICount i = 0; i < n; ++i) CMSetArrayElementAt(arr, i, texts[i], CMPI_chars);
  return arr;
}

CMPIArray* TvUint16Array(const CMPIUint16* values, CMPICount n, CMPIStatus* st) {
  CMPIArray* arr = TvNewArray(n, CMPI_uint16, st);
  if (!arr) return nullptr;
  for (CMPICount i = 0; i < n; ++i) {
    // The broker reads a whole CMPIValue: hand it one, not an element of values.
    CMPIValue v;
    v.uint16 = values[i];
    CMSetArrayElementAt(arr, i, &v, CMPI_uint16);
  }
  return arr;
}

// *n is written even when the count fails, so look at it only after a true result.
bool TvKeyCount(const CMPIObjectPath* op, CMPICount* n) {
  if (CMIsNullObject(op)) return false;
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  *n = CMGetKeyCount(op, &st);
  return st.rc == CMPI_RC_OK;
}

// A key may arrive as a broker string or as plain chars, and both are accepted; a key of another
// type, such as a number, gives false. On false, *text may be unchanged or null, so it must not be
// used.
bool TvGetKeyText(const CMPIObjectPath* op, const char* name, const char** text) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetKey(op, name, &st);
  if (st.rc != CMPI_RC_OK || CMIsNullValue(d)) return false;
  if (d.type == CMPI_string) {
    if (CMIsNullObject(d.value.string)) return false;
    *text = CMGetCharsPtr(d.value.string, nullptr);
    return *text != nullptr;
  }
  if (d.type == CMPI_chars) {
    *text = d.value.chars;
    return *text != nullptr;
  }
  return false;
}

void TvSystemName(const MonitorInfo* info, char* out) {
  if (info->DisplayName[0] != '\0') {
    // The precision limits the read to the size of the field, so a DisplayName that fills its
    // array without a terminating zero is not read past its end. The output is cut to 31
    // characters.
    snprintf(out, TV_SYSTEM_NAME_SIZE, "%.*s", int(sizeof info->DisplayName), info->DisplayName);
    return;
  }
  char ip[MIVAR_IPV4_TEXT_SIZE] = {};
  GetIPAddress(ip);
  snprintf(out, TV_SYSTEM_NAME_SIZE, "%s", ip);
}

int TvReadSystemName(char* out) {
  // Emptied before the read, so that the early return on failure leaves a valid empty string.
  out[0] = '\0';
  MonitorInfo info;
  memset(&info, 0, sizeof info);
  int rc = GetMoinitorInfo(&info);
  if (rc != 0) return rc;
  TvSystemName(&info, out);
  return 0;
}

int TvAdminCheck(const CMPIContext* ctx, CMPIStatus* st, bool traceUser) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetContextEntry(ctx, CMPIPrincipal, &rc);
  const char* user = nullptr;
  // The type is tested before the value is touched, because d.value is a union and its string
  // member means something only for CMPI_string.
  if (rc.rc == CMPI_RC_OK && d.type == CMPI_string && !CMIsNullValue(d) && !CMIsNullObject(d.value.string))
    user = CMGetCharsPtr(d.value.string, nullptr);
  if (!user) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get user credentials");
    return -1;
  }
  if (traceUser) printf("AccountSetInstance: requesting user is %s\n", user);
  // Starts at 0, so a flag that IsAdminUser does not set counts as no administrator. A non-zero
  // return means the check itself failed and gives a general failure; a completed check with the
  // flag at 0 gives access denied.
  unsigned char admin = 0;
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (IsAdminUser(user, &admin, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return -1;
  }
  if (!admin) {
    TvSetStatus(st, CMPI_RC_ERR_ACCESS_DENIED, "Operation not allowed for non-admin user credentials");
    return -1;
  }
  return 0;
}

int TvGetStringArg(const CMPIArgs* in, const char* name, const char* missingText, const char** text, CMPIStatus* st) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  // CMGetArg is not called when there is no argument list. rc then stays OK, which is why the next
  // test looks at in again to report the argument as missing.
  CMPIData d = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, name, &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, missingText);
    return -1;
  }
  if (d.type != CMPI_string) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return -1;
  }
  const char* s =
      (CMIsNullValue(d) || CMIsNullObject(d.value.string)) ? nullptr : CMGetCharsPtr(d.value.string, nullptr);
  // A null value and an empty string are refused alike, so after a 0 result *text has at least one
  // character. *text points into the broker's string and must not be freed by the caller.
  if (!s || s[0] == '\0') {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter. Value is missing.");
    return -1;
  }
  *text = s;
  return 0;
}

int TvGetRefArg(const CMPIArgs* in, const char* name, const char* missingText, CMPIObjectPath** ref, CMPIStatus* st) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMIsNullObject(in) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetArg(in, name, &rc);
  if (CMIsNullObject(in) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, missingText);
    return -1;
  }
  if (d.type != CMPI_ref) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return -1;
  }
  if (CMIsNullValue(d) || CMIsNullObject(d.value.ref)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter.");
    return -1;
  }
  *ref = d.value.ref;
  return 0;
}

// Bytes are read as unsigned because the bytes of UTF-8 letters, such as 0xC3, would be negative
// as signed char and fall below 0x20. A null text counts as having no control characters.
bool TvHasControlCharacter(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

int TvParseFlag(const char* text, int* value) {
  if (strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0) {
    *value = 1;
    return 0;
  }
  if (strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0) {
    *value = 0;
    return 0;
  }
  return -1;
}

int TvParseNumber(const char* text, int* value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  long v = strtol(text, &end, 10);
  // The whole text must be used up: "42" gives 42, while "42x" and "" are refused. The int limits
  // matter where long is wider, since 3000000000 fits a 64-bit long without ERANGE. *value is
  // unchanged on -1.
  if (end == text || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
  *value = static_cast<int>(v);
  return 0;
}

int TvParsePlainNumber(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  // No digits were found, so "abc" and "" both give 0 with success. Unlike in TvParseNumber,
  // trailing text is ignored, and "12abc" gives 12.
  if (end == text) {
    *value = 0;
    return 0;
  }
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
  *value = static_cast<int>(v);
  return 0;
}

// An object can come with a failure already in st, as from a builder that could not read its keys;
// it is still returned and st is passed on unchanged. Without an object, failText replaces the
// text the builder had set.
CMPIStatus TvReturnPathDone(const CMPIResult* rslt, const CMPIObjectPath* op, CMPIStatus st, const char* failText) {
  if (op) CMReturnObjectPath(rslt, op);
  else TvSetStatus(&st, CMPI_RC_ERR_FAILED, failText);
  CMReturnDone(rslt);
  return st;
}

CMPIStatus TvReturnInstDone(const CMPIResult* rslt, const CMPIInstance* ci, CMPIStatus st, const char* failText) {
  if (ci) CMReturnInstance(rslt, ci);
  else TvSetStatus(&st, CMPI_RC_ERR_FAILED, failText);
  CMReturnDone(rslt);
  return st;
}

// valrc is the method's own return value, and st tells whether the call as such worked. The two
// are independent, so a method can report failure in valrc with an OK status.
CMPIStatus TvMethodEnd(const CMPIResult* rslt, CMPIUint32 valrc, CMPIStatus st) {
  CMReturnData(rslt, &valrc, CMPI_uint32);
  CMReturnDone(rslt);
  return st;
}

// ---- requests to the daemon

const TvSetterTexts kTvSetterTexts = {
    "Device is Busy. Please try after some time.",
    "Unable to create a message queue for sending message.",
    "Unable to send value to MIVAr.",
    "Unable to create a message queue for receiving message.",
};

int TvSetRegisters(int group, const int* regs, const int* values, int n, const char* failText, char* errMsg,
                   const TvSetterTexts& texts) {
  // Keeps n within the fixed array below; nothing is sent when it is out of range.
  if (n < 1 || n > MIVAR_MAX_REGISTER_ENTRIES) {
    TvCopyErr(errMsg, failText);
    return -1;
  }
  TvRegisterEntry entries[MIVAR_MAX_REGISTER_ENTRIES] = {};
  // regs and values run in parallel: regs[i] receives values[i].
  for (int i = 0; i < n; ++i) entries[i] = {regs[i], 0, values[i], {0, 0, 0, 0}};
  return TvSetRequestExchange(TvSetRequestRecord(group, entries, n), TV_REPLY_AWAITED, failText, errMsg, texts);
}

int InvokeGetMethod_Mivar(int groupId, char* errMsg) {
  // A busy engine is answered at once, before a message is built or sent.
  if (GetMonitorStatus(MIVAR_STATE) == BUSY) {
    TvCopyErr(errMsg, "Device is Busy. Please try after some time..");
    return -1;
  }
  MivarMessage msg;
  memset(&msg, 0, sizeof msg);
  msg.Type = 1;
  msg.Data.Cmd = static_cast<int16_t>(TV_PROCESS_GET_REQUEST);
  msg.Data.Source = WSMAN;
  msg.Data.Arg.sWebCmd.GroupId = static_cast<uint8_t>(groupId);
  // The single blank marks that no reason was given. If the exchange fails and the blank is still
  // there, the general text is used; otherwise the more exact reason is passed on.
  char queueErr[TV_ERRMSG_SIZE] = " ";
  const int status = TvExchangeRecord(msg, TV_REPLY_AWAITED, queueErr, kTvSetterTexts);
  if (status == 0) return 0;
  TvCopyErr(errMsg, strcmp(queueErr, " ") != 0 ? queueErr : "Failed to read the value from mivar.");
  return -1;
}
