// The provider frame every class unit of every provider library is built from:
// the broker pointer, status and property helpers, the argument kinds, the
// administrator check, the set-request exchange with the daemon, the get
// request that refreshes a register group, the system name and the key check
// of system-scoped paths. The frame is compiled into each plug-in with hidden
// visibility, so each library's units bind to that library's own copies.
#pragma once

#include <cmpidt.h>
#include <cmpift.h>
#include <cmpimacs.h>

#include <cstddef>

#include "libMivarCommon/src/MIVArCommon.h"

// The object manager's broker; every factory overwrites it.
extern const CMPIBroker* _broker;

// Operations named after the class are entry points of the plug-in.
#define TV_ENTRY CMPI_EXTERN_C

// Failure texts of methods and setters.
constexpr size_t TV_ERRMSG_SIZE = 250;

// Engine commands of provider requests.
constexpr int TV_PROCESS_SET_REQUEST = 3;
constexpr int TV_PROCESS_GET_REQUEST = 8;

// ---- status

// rc with a broker string made from a fixed text (never a format).
void TvSetStatus(CMPIStatus* st, CMPIrc rc, const char* text);
CMPIStatus TvStatus(CMPIrc rc, const char* text);
// CreateInstance, ModifyInstance, DeleteInstance, ExecQuery.
CMPIStatus TvNotSupported();
// Bounded copy into a TV_ERRMSG_SIZE buffer.
void TvCopyErr(char* errMsg, const char* text);

// ---- paths, instances, properties

// A new path of cls in the namespace of ref; rc 1 "Create CMPIObjectPath failed." and null on failure.
CMPIObjectPath* TvNewPath(const CMPIObjectPath* ref, const char* cls, CMPIStatus* st);
// A new instance on op; rc 1 "Create CMPIInstance failed." and null on failure.
CMPIInstance* TvNewInstance(const CMPIObjectPath* op, CMPIStatus* st);
void TvAddKeyChars(CMPIObjectPath* op, const char* name, const char* value);
void TvSetChars(CMPIInstance* inst, const char* name, const char* value);
void TvSetUint16(CMPIInstance* inst, const char* name, int value);  // truncated to 16 bits
void TvSetBool(CMPIInstance* inst, const char* name, int value);
// An enumerated setting published as a one-element uint16 array; false when the array cannot be made.
bool TvSetUint16Array1(CMPIInstance* inst, const char* name, int value, CMPIStatus* st);
// An array of n elements; rc 1 "Failed to initialize array." and null on failure.
CMPIArray* TvNewArray(CMPICount n, CMPIType type, CMPIStatus* st);
// Arrays filled from texts or uint16 values (null as TvNewArray).
CMPIArray* TvStringArray(const char* const* texts, CMPICount n, CMPIStatus* st);
CMPIArray* TvUint16Array(const CMPIUint16* values, CMPICount n, CMPIStatus* st);
// Number of keys of a path; false when it cannot be read.
bool TvKeyCount(const CMPIObjectPath* op, CMPICount* n);
// Text of a string key; false when it cannot be read or has no value.
bool TvGetKeyText(const CMPIObjectPath* op, const char* name, const char** text);
// Class name of a path; null when it cannot be read.
const char* TvClassName(const CMPIObjectPath* op);
const char* TvNameSpace(const CMPIObjectPath* op);

// ---- system name

// DisplayName of the record when not empty, else eth0's dotted address.
// out holds at least TV_SYSTEM_NAME_SIZE bytes.
constexpr size_t TV_SYSTEM_NAME_SIZE = 32;
void TvSystemName(const MonitorInfo* info, char* out);
// Reads the monitor record and computes the system name: 0, or the reader's
// failure (out is then empty).
int TvReadSystemName(char* out);

// ---- methods

// Administrator check on "CMPIPrincipal": 0 when the caller is an
// administrator, else -1 with st filled (rc 1 or rc 2 and the frame's texts).
// traceUser prints the account classes' trace line with the caller's name.
int TvAdminCheck(const CMPIContext* ctx, CMPIStatus* st, bool traceUser = false);
// A string argument, steps missing / type / empty: 0 with *text set, or -1
// with st filled (rc 4). missingText is the class's text for a missing argument.
int TvGetStringArg(const CMPIArgs* in, const char* name, const char* missingText, const char** text, CMPIStatus* st);
// A reference argument: 0 with *ref set, or -1 (rc 4 missing text, "Invalid
// type of parameter.", "Invalid parameter." for a null reference).
int TvGetRefArg(const CMPIArgs* in, const char* name, const char* missingText, CMPIObjectPath** ref, CMPIStatus* st);
// Whether a text holds a control character (below 0x20, or 0x7F): free text
// that lands where the web pages, identity keys and logs show it is refused
// with such characters (a newline, a terminal escape).
bool TvHasControlCharacter(const char* text);
// Argument kinds; each returns 0 with *value, or -1 ("Invalid parameter.").
// flag: "true"/"false" in any case, "0", "1".
int TvParseFlag(const char* text, int* value);
// number: decimal, the whole text (leading blanks and a sign allowed), within int.
int TvParseNumber(const char* text, int* value);
// plain number: leading decimal digits as atoi reads them; a text without
// them gives 0; a value beyond int is refused instead of overflowing.
int TvParsePlainNumber(const char* text, int* value);
// Hands the object to the result, or sets failText (rc 1) when none came
// back, and closes the result either way; answers st.
CMPIStatus TvReturnPathDone(const CMPIResult* rslt, const CMPIObjectPath* op, CMPIStatus st, const char* failText);
CMPIStatus TvReturnInstDone(const CMPIResult* rslt, const CMPIInstance* ci, CMPIStatus st, const char* failText);
// Returns valrc through the result and closes it (every InvokeMethod end).
CMPIStatus TvMethodEnd(const CMPIResult* rslt, CMPIUint32 valrc, CMPIStatus st);

// ---- requests to the daemon

struct TvSetterTexts {
  const char* busy;       // the engine is busy
  const char* sendQueue;  // the daemon's queue cannot be opened
  const char* send;       // the request cannot be sent
  const char* recvQueue;  // the reply queue cannot be opened
};
extern const TvSetterTexts kTvSetterTexts;  // the frame's wording

// Set request of n (1 to 4) registers of one group, reply awaited. 0, or -1
// with the reason in errMsg (failText for any non-zero reply status).
int TvSetRegisters(int group, const int* regs, const int* values, int n, const char* failText, char* errMsg,
                   const TvSetterTexts& texts = kTvSetterTexts);

// Whether a reference names this system: its name key equal to the system
// name and its class-name key "Linux_ComputerSystem" (both ignoring case).
// CMPI_RC_OK in rc, or the failure with the library's wording.
struct TvSystemRefTexts {
  const char* noName;      // name key unreadable
  const char* wrongName;   // not the system name
  const char* noClass;     // class-name key unreadable
  const char* wrongClass;  // not Linux_ComputerSystem
};
void TvCheckSystemRef(const CMPIBroker* broker, const CMPIObjectPath* path, const char* clsKey, const char* nameKey,
                      const TvSystemRefTexts& texts, CMPIStatus* rc);
// Services of the identity and role libraries, keyed by the system:
// SystemCreationClassName, SystemName, CreationClassName and Name (the
// system name followed by nameSuffix).
constexpr size_t TV_SERVICE_NAME_SIZE = TV_SYSTEM_NAME_SIZE + 48;
// The path in the namespace of ref; without keys and rc 1 "Could not get
// monitor information from database." when the record cannot be read; null
// when the path cannot be made.
CMPIObjectPath* TvMakeServicePath(const CMPIObjectPath* ref, const char* className, const char* nameSuffix,
                                  CMPIStatus* st);
// Their key check is TvServiceKeyCheck (Tavix_Vireon_Rows.h).
// The names a singleton of those libraries (a service or its capabilities)
// carries: the system name, and the Name, the system name followed by the
// class's suffix.
struct TvSystemNames {
  char systemName[TV_SYSTEM_NAME_SIZE];
  char name[TV_SERVICE_NAME_SIZE];
};
// The start of such a singleton's instance builder: the instance on the path
// makePath gives, *named true and the names in *names. Null (st says why) when
// no path or instance can be made. When the path came back with a failure or
// the monitor record cannot be read: the instance without properties, *named
// false and rc 1 "Could not get monitor information from database." in st.
CMPIInstance* TvSystemNamedInstance(const CMPIObjectPath* ref,
                                    CMPIObjectPath* (*makePath)(const CMPIObjectPath*, CMPIStatus*),
                                    const char* nameSuffix, TvSystemNames* names, bool* named, CMPIStatus* st);
// Refreshes a register group from the scaler through the daemon. 0 or -1.
int InvokeGetMethod_Mivar(int groupId, char* errMsg);
// Checks the system keys of cop for className. 0 when all fit; else non-zero with rc filled.
int Check_System_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* cop, const char* className,
                                 CMPIStatus* rc);
// The picture-in-picture window's active width and height (registers 65 and 64 of group 3). 0 or -1.
int GetResolution(int* horizontal, int* vertical);

// ---- fixed operations of instance and method provider units

// Cleanup, MethodCleanup, CreateInstance and ExecQuery of a unit whose
// operations stay inside the library (only the factories are entry points).
#define TV_FIXED_OPERATIONS(Cls)                                                                                       \
  static CMPIStatus Cls##Cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) { CMReturn(CMPI_RC_OK); }           \
  static CMPIStatus Cls##MethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) { CMReturn(CMPI_RC_OK); }       \
  static CMPIStatus Cls##CreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, \
                                        const CMPIInstance*) {                                                         \
    return TvNotSupported();                                                                                           \
  }                                                                                                                    \
  static CMPIStatus Cls##ExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,      \
                                   const char*, const char*) {                                                         \
    return TvNotSupported();                                                                                           \
  }
// ModifyInstance and DeleteInstance of a read-only class.
#define TV_READ_ONLY_OPERATIONS(Cls)                                                                                   \
  static CMPIStatus Cls##ModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, \
                                        const CMPIInstance*, const char**) {                                           \
    return TvNotSupported();                                                                                           \
  }                                                                                                                    \
  static CMPIStatus Cls##DeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                        \
                                        const CMPIObjectPath*) {                                                       \
    return TvNotSupported();                                                                                           \
  }
// InvokeMethod of a class without methods: the method name, nothing returned.
#define TV_NO_METHODS(Cls)                                                                                         \
  static CMPIStatus Cls##InvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, \
                                      const char* methodName, const CMPIArgs*, CMPIArgs*) {                        \
    return TvStatus(CMPI_RC_ERR_NOT_SUPPORTED, methodName ? methodName : "");                                      \
  }
// Cleanup, CreateInstance, DeleteInstance, ExecQuery and MethodCleanup as
// entry points of the plug-in.
#define TV_ENTRY_FIXED_OPERATIONS(Cls)                                                                              \
  TV_ENTRY CMPIStatus Cls##Cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) { CMReturn(CMPI_RC_OK); }      \
  TV_ENTRY CMPIStatus Cls##CreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                   \
                                          const CMPIObjectPath*, const CMPIInstance*) {                             \
    return TvNotSupported();                                                                                        \
  }                                                                                                                 \
  TV_ENTRY CMPIStatus Cls##DeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                   \
                                          const CMPIObjectPath*) {                                                  \
    return TvNotSupported();                                                                                        \
  }                                                                                                                 \
  TV_ENTRY CMPIStatus Cls##ExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, \
                                     const char*, const char*) {                                                    \
    return TvNotSupported();                                                                                        \
  }                                                                                                                 \
  TV_ENTRY CMPIStatus Cls##MethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) { CMReturn(CMPI_RC_OK); }
