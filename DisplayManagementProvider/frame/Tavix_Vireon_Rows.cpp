// The operations of row-backed classes and the key check by rules.
#include "Tavix_Vireon_Rows.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const char* const kNoMonitor = "Could not get monitor information from database.";

// The system name, read from the monitor record once.
class SystemName {
 public:
  // A failed read is remembered too: later calls repeat the first answer without going back to the
  // monitor record.
  bool Read() {
    if (!read_) known_ = TvReadSystemName(name_) == 0;
    read_ = true;
    return known_;
  }
  // Holds the system name only once Read has returned true.
  const char* Text() const { return name_; }

 private:
  char name_[TV_SYSTEM_NAME_SIZE] = "";
  bool read_ = false;
  bool known_ = false;
};

bool NeedsSystem(TvKeyIs is) { return is == TvKeyIs::kSystem || is == TvKeyIs::kSystemName; }

// The row is 0 here as well, so a caller has to look at rc before using row.
TvKeyOutcome Failed(CMPIrc rc, const char* text) { return {rc, text, 0}; }

}  // namespace

TvKeyOutcome TvCheckKeys(const TvKeyCheck& check, const char* className, const CMPIObjectPath* cop, const char* rowName,
                         int (*findRow)(const char* key)) {
  SystemName system;
  if (check.systemRead == TvSystemRead::kFirst && !system.Read()) return Failed(check.noSystemRc, kNoMonitor);
  CMPICount n = 0;
  // A key count that cannot be obtained is answered like a wrong one. With TvOnlyInstanceId, a
  // path of two keys is refused here even if its InstanceID is right.
  if (check.count != 0 && (!TvKeyCount(cop, &n) || n != check.count))
    return Failed(CMPI_RC_ERR_NOT_FOUND, check.wrongCount);
  TvKeyOutcome outcome;
  for (const TvKeyRule& rule : check.rules) {
    // Unfilled rules keep a null key: TvServiceKeyCheck sets four of the six, so the loop ends at
    // the fifth.
    if (!rule.key) break;
    // Reading ahead of the key makes an unreadable monitor record win over a missing key; with
    // kAtCompare the missing key is reported first.
    if (NeedsSystem(rule.is) && check.systemRead == TvSystemRead::kBeforeKey && !system.Read())
      return Failed(check.noSystemRc, kNoMonitor);
    const char* value = nullptr;
    if (!TvGetKeyText(cop, rule.key, &value)) return Failed(rule.missingRc, rule.missing);
    if (rule.is == TvKeyIs::kPresent) continue;
    if (rule.is == TvKeyIs::kRow) {
      // A kRow rule without a findRow refuses every path.
      outcome.row = findRow ? findRow(value) : -1;
      if (outcome.row < 0) return Failed(CMPI_RC_ERR_NOT_FOUND, rule.wrong);
      continue;
    }
    // Only a kAtCompare check really reads here; for the other two settings this repeats the
    // earlier success.
    if (NeedsSystem(rule.is) && !system.Read()) return Failed(check.noSystemRc, kNoMonitor);
    const char* expected = "";
    // Declared outside the switch because expected may point into it until the comparison below.
    char serviceName[TV_SERVICE_NAME_SIZE];
    switch (rule.is) {
      case TvKeyIs::kText: expected = rule.text; break;
      case TvKeyIs::kClass: expected = className; break;
      case TvKeyIs::kSystem: expected = system.Text(); break;
      case TvKeyIs::kSystemName:
        snprintf(serviceName, sizeof serviceName, "%s%s", system.Text(), rule.text);
        expected = serviceName;
        break;
      // Without a rowName only an empty key value matches.
      case TvKeyIs::kRowName: expected = rowName ? rowName : ""; break;
      // Both kinds have already gone on to the next rule above.
      case TvKeyIs::kPresent:
      case TvKeyIs::kRow: break;
    }
    if ((rule.exact ? strcmp(value, expected) : strcasecmp(value, expected)) != 0)
      return Failed(CMPI_RC_ERR_NOT_FOUND, rule.wrong);
  }
  return outcome;
}

// On success errMsg is left as it was.
int TvKeyOutcomeToErr(const TvKeyOutcome& outcome, char* errMsg) {
  if (outcome.rc == CMPI_RC_OK) return 0;
  TvCopyErr(errMsg, outcome.text);
  return -1;
}

namespace {

// The format comes from the class table and gets a single argument, so it may hold one %s at most.
void Trace(const char* format, const char* className) {
  if (format) printf(format, className);
}

// A failure's answer: the result closed or left open, as the class does.
CMPIStatus Refused(bool close, const CMPIResult* rslt, CMPIStatus st) {
  if (close) CMReturnDone(rslt);
  return st;
}

// Builds row i and hands it to the result; false when nothing was built.
bool ReturnRow(const TvRowClass& c, TvRowStore* store, const CMPIResult* rslt, const CMPIObjectPath* ref, int i,
               bool inst, CMPIStatus* st) {
  if (inst) {
    // The store goes first, then the singleton's builder, which takes no row number. A class with
    // neither must have rowInst set, as it is called without a check.
    CMPIInstance* ci = store ? store->Instance(ref, i, st) : c.oneInst ? c.oneInst(ref, st) : c.rowInst(ref, i, st);
    if (ci) CMReturnInstance(rslt, ci);
    return ci != nullptr;
  }
  CMPIObjectPath* op = store ? store->Path(ref, i, st) : c.onePath ? c.onePath(ref, st) : c.rowPath(ref, i, st);
  if (op) CMReturnObjectPath(rslt, op);
  return op != nullptr;
}

}  // namespace

CMPIStatus TvRowsEnumerate(const TvRowClass& c, TvRowStore* store, const CMPIResult* rslt, const CMPIObjectPath* ref,
                           bool inst) {
  Trace(inst ? c.traces.enumInstances : c.traces.enumNames, c.className);
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  if (c.refresh) {
    st = c.refresh();
    if (st.rc != CMPI_RC_OK) return st;
  }
  // Read comes after refresh, so a store sees what the refresh left behind. A count of 0 is no
  // failure: the loop is skipped and the result closed empty.
  const int rows = store ? store->Read(inst, &st) : c.rows;
  if (rows < 0) return Refused(c.closeEnumOnFailure, rslt, st);
  for (int i = 0; i < rows; ++i) {
    // An object that comes back with its builder's failure is handed on too.
    if (ReturnRow(c, store, rslt, ref, i, inst, &st)) continue;
    const char* text = inst ? c.instFail : c.pathFail;
    // Rows built before the failure have already been handed on: if row 1 of 3 fails, row 0 is in
    // the result and row 2 is not tried. This way out returns a new status, not the one the
    // builder filled.
    if (!c.closeEnumOnFailure) {
      if (!inst) Trace(c.traces.enumNamesEnd, c.className);
      return TvStatus(CMPI_RC_ERR_FAILED, text);
    }
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, text);
    // Leaves the loop rather than the function, so that the result is closed and the end trace
    // printed as after a full run.
    break;
  }
  CMReturnDone(rslt);
  if (!inst) Trace(c.traces.enumNamesEnd, c.className);
  return st;
}

CMPIStatus TvRowsGetInstance(const TvRowClass& c, TvRowStore* store, const CMPIResult* rslt,
                             const CMPIObjectPath* cop) {
  Trace(c.traces.getInstance, c.className);
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  const char* name = nullptr;
  // Find has to run before the key check, which needs the name for kRowName rules, and it loads
  // the record that is built below as row 0.
  if (store && store->Find(cop, &name, &st) != 0) return Refused(c.closeGetOnFailure, rslt, st);
  if (c.systemKeys && Check_System_key_value_pairs(_broker, cop, c.className, &st) != 0)
    return Refused(c.closeGetOnFailure, rslt, st);
  // With systemKeys the path has already passed, and the default outcome stands for success with
  // row 0.
  const TvKeyOutcome keys = c.systemKeys ? TvKeyOutcome{} : TvCheckKeys(c.keys, c.className, cop, name, c.findRow);
  if (keys.rc != CMPI_RC_OK) {
    TvSetStatus(&st, keys.rc, keys.text);
    return Refused(c.closeGetOnFailure, rslt, st);
  }
  if (c.refresh) {
    st = c.refresh();
    if (st.rc != CMPI_RC_OK) return st;
  }
  // For a store, keys.row is 0 unless a kRow rule chose another, which matches the row Find fills.
  if (ReturnRow(c, store, rslt, cop, keys.row, true, &st)) {
    CMReturnDone(rslt);
    Trace(c.traces.getInstanceEnd, c.className);
    return st;
  }
  if (!c.closeGetOnFailure) return TvStatus(CMPI_RC_ERR_FAILED, c.instFail);
  TvSetStatus(&st, CMPI_RC_ERR_FAILED, c.instFail);
  CMReturnDone(rslt);
  return st;
}
