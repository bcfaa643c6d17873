// Classes whose instances are rows: a few constant rows (a singleton has
// one), or the records of a store the class reads for each call. A class
// describes itself in a TvRowClass named kRows: its builders, the rules its
// paths' keys follow, its failure texts and trace lines. TV_ROW_OPERATIONS
// makes its EnumInstanceNames, EnumInstances and GetInstance from that table;
// a store-backed class adds the reader of its records (a TvRowStore).
#pragma once

#include "Tavix_Vireon_Frame.h"

// ---- key rules

// What a key of a path must hold.
enum class TvKeyIs {
  kPresent,     // anything: the key only has to be readable
  kText,        // the rule's text
  kClass,       // the class's name
  kSystem,      // the system name
  kSystemName,  // the system name followed by the rule's text
  kRowName,     // the name of the record the path was looked up by
  kRow,         // the key of a constant row (TvRowClass::findRow): it selects the row
};

struct TvKeyRule {
  const char* key = nullptr;  // null ends a rule list
  TvKeyIs is = TvKeyIs::kPresent;
  const char* missing = nullptr;  // the key cannot be read
  const char* wrong = nullptr;    // it holds something else
  const char* text = nullptr;     // kText: the value; kSystemName: what follows the system name
  bool exact = false;             // case counts; else the comparison ignores it
  CMPIrc missingRc = CMPI_RC_ERR_NOT_FOUND;
};

// When the system name is read from the monitor record: before anything
// else, before reading the first key that is compared with it, or when that
// key is compared. It is read once.
enum class TvSystemRead { kFirst, kBeforeKey, kAtCompare };

// The key check of a class's paths: the number of keys a path must have,
// then the rules in order; the first that fails gives its text. Every
// failure is CMPI_RC_ERR_NOT_FOUND but a missing key's (its missingRc) and
// an unreadable monitor record's (noSystemRc).
constexpr int TV_MAX_KEY_RULES = 6;
struct TvKeyCheck {
  CMPICount count = 0;  // 0: not counted
  const char* wrongCount = nullptr;
  TvKeyRule rules[TV_MAX_KEY_RULES] = {};
  TvSystemRead systemRead = TvSystemRead::kAtCompare;
  CMPIrc noSystemRc = CMPI_RC_ERR_NOT_FOUND;
};

// The rules several classes share.
inline constexpr TvKeyRule kTvSystemClassRule = {
    "SystemCreationClassName", TvKeyIs::kText, "Could not get SystemCreationClassName of instance.",
    "This instance does not exist (wrong SystemCreationClassName)", "Linux_ComputerSystem"};
inline constexpr TvKeyRule kTvCreationClassRule = {"CreationClassName", TvKeyIs::kClass,
                                                   "Could not get CreationClassName of instance.",
                                                   "This instance does not exist (wrong CreationClassName)"};
inline constexpr TvKeyRule kTvSystemNameRule = {"SystemName", TvKeyIs::kSystem, "Could not get SystemName of instance.",
                                                "This instance does not exist (wrong SystemName)"};
// An InstanceID compared exactly, as the InstanceID-keyed singletons do.
inline constexpr TvKeyCheck TvExactInstanceId(const char* instanceId) {
  return {0,
          nullptr,
          {{"InstanceID", TvKeyIs::kText, "Could not get InstanceID of instance.",
            "This class name does not exist (wrong InstanceID).", instanceId, true}}};
}
// An InstanceID of the one key a path has, ignoring case.
inline constexpr TvKeyCheck TvOnlyInstanceId(const char* instanceId, const char* wrongCount) {
  return {1,
          wrongCount,
          {{"InstanceID", TvKeyIs::kText, "Could not get InstanceID of instance.",
            "This instance does not exist (wrong InstanceID)", instanceId}}};
}
// A system-scoped service of the identity and role libraries: its four
// keys, its Name the system name followed by nameSuffix.
inline constexpr TvKeyCheck TvServiceKeyCheck(const char* nameSuffix, const char* wrongCount) {
  return {4,
          wrongCount,
          {kTvSystemClassRule,
           kTvCreationClassRule,
           {"Name", TvKeyIs::kSystemName, "Could not get Name of instance.",
            "This instance does not exist (wrong Name)", nameSuffix},
           kTvSystemNameRule},
          TvSystemRead::kBeforeKey};
}

// The outcome of a key check: rc CMPI_RC_OK with the row a kRow rule
// selected (0 without one), or the failure and its text.
struct TvKeyOutcome {
  CMPIrc rc = CMPI_RC_OK;
  const char* text = nullptr;
  int row = 0;
};
// rowName: the text kRowName rules compare with; findRow: the row a key
// names, or -1 (kRow rules).
TvKeyOutcome TvCheckKeys(const TvKeyCheck& check, const char* className, const CMPIObjectPath* cop,
                         const char* rowName = nullptr, int (*findRow)(const char* key) = nullptr);
// A key routine's answer: 0, or -1 with the failure text in errMsg (TV_ERRMSG_SIZE bytes).
int TvKeyOutcomeToErr(const TvKeyOutcome& outcome, char* errMsg);

// ---- the class table

using TvRowPath = CMPIObjectPath* (*)(const CMPIObjectPath* ref, int row, CMPIStatus* st);
using TvRowInst = CMPIInstance* (*)(const CMPIObjectPath* ref, int row, CMPIStatus* st);
using TvOnePath = CMPIObjectPath* (*)(const CMPIObjectPath* ref, CMPIStatus* st);
using TvOneInst = CMPIInstance* (*)(const CMPIObjectPath* ref, CMPIStatus* st);

// Trace lines printed when an operation begins, each with the class name
// for a %s; null prints none.
struct TvRowTraces {
  const char* enumNames = nullptr;
  const char* enumInstances = nullptr;
  const char* getInstance = nullptr;
  // Printed when EnumInstanceNames has built its rows (also when one failed)
  // and when GetInstance has handed its instance on.
  const char* enumNamesEnd = nullptr;
  const char* getInstanceEnd = nullptr;
};

struct TvRowClass {
  const char* className;
  // Constant rows: how many, built by rowPath and rowInst from their
  // number; a singleton is built by onePath and oneInst instead. 0 when a
  // store holds the rows (its TvRowStore builds them).
  int rows = 0;
  TvRowPath rowPath = nullptr;
  TvRowInst rowInst = nullptr;
  TvOnePath onePath = nullptr;
  TvOneInst oneInst = nullptr;
  // GetInstance's check of the path.
  TvKeyCheck keys = {};
  // GetInstance checks the path with Check_System_key_value_pairs instead.
  bool systemKeys = false;
  // The row a kRow key names, or -1.
  int (*findRow)(const char* key) = nullptr;
  // rc 1 texts when a builder returns nothing.
  const char* pathFail = "Couldn't build object path";
  const char* instFail = "Couldn't build instance";
  // Whether the result is closed after a failure too, in the enumerations
  // and in GetInstance (else a failure hands back nothing and leaves it open).
  bool closeEnumOnFailure = true;
  bool closeGetOnFailure = true;
  TvRowTraces traces = {};
  // Asked before the rows are built (GetInstance: after the key check);
  // its failure is answered at once, the result left open.
  CMPIStatus (*refresh)() = nullptr;
};

// The rows of a class a store holds, read for one call.
class TvRowStore {
 public:
  // The rows of an enumeration (inst: of instances): their number, or -1
  // with st set.
  virtual int Read(bool inst, CMPIStatus* st) = 0;
  // Reads the record a GetInstance path names as row 0: 0 with *name the
  // text kRowName rules compare with, or -1 with st set.
  virtual int Find(const CMPIObjectPath* cop, const char** name, CMPIStatus* st) = 0;
  virtual CMPIObjectPath* Path(const CMPIObjectPath* ref, int row, CMPIStatus* st) = 0;
  virtual CMPIInstance* Instance(const CMPIObjectPath* ref, int row, CMPIStatus* st) = 0;

 protected:
  ~TvRowStore() = default;
};

// The operations; store null for constant rows.
CMPIStatus TvRowsEnumerate(const TvRowClass& c, TvRowStore* store, const CMPIResult* rslt, const CMPIObjectPath* ref,
                           bool inst);
CMPIStatus TvRowsGetInstance(const TvRowClass& c, TvRowStore* store, const CMPIResult* rslt, const CMPIObjectPath* cop);

// EnumInstanceNames, EnumInstances and GetInstance of class Cls from kRows,
// inside the library; a store-backed class names its TvRowStore type.
#define TV_ROW_OPERATIONS_WITH(Cls, ROWS, STORE)                                                        \
  static CMPIStatus Cls##EnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt, \
                                           const CMPIObjectPath* ref) {                                 \
    ROWS;                                                                                               \
    return TvRowsEnumerate(kRows, STORE, rslt, ref, false);                                             \
  }                                                                                                     \
  static CMPIStatus Cls##EnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,     \
                                       const CMPIObjectPath* ref, const char**) {                       \
    ROWS;                                                                                               \
    return TvRowsEnumerate(kRows, STORE, rslt, ref, true);                                              \
  }                                                                                                     \
  static CMPIStatus Cls##GetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,       \
                                     const CMPIObjectPath* cop, const char**) {                         \
    ROWS;                                                                                               \
    return TvRowsGetInstance(kRows, STORE, rslt, cop);                                                  \
  }
#define TV_ROW_OPERATIONS(Cls) TV_ROW_OPERATIONS_WITH(Cls, (void)0, nullptr)
#define TV_STORE_ROW_OPERATIONS(Cls, Store) TV_ROW_OPERATIONS_WITH(Cls, Store rows, &rows)
