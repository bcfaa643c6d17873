/*
 * Answers association requests by pairing a source instance with candidates of the class at the
 * opposite end and handing instances or paths to the broker's result. TvAssocOp filters by
 * association class and step, then gives the source to a pair builder; TvAssocEnum gets there
 * through TvAssocEnumSources, which uses the instances of one end as sources. TvAssocPairs is the
 * builder that lets hooks decide on candidates. TvAssocGetInstance runs no builder and assembles
 * one instance from the two keys of the path. Failures travel in rc beside the int results, and
 * CMReturnDone is left to the outermost functions, after their steps.
 */
#include "Tavix_Vireon_Assoc.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

void Fail(const CMPIBroker* b, CMPIStatus* rc, CMPIrc code, const char* text) {
  CMSetStatusWithChars(b, rc, code, text);
}

const char* Ns(const CMPIObjectPath* op) { return TvNameSpace(op); }

// A null path or class counts as no match, so callers may pass the result of CMNewObjectPath
// without checking it first.
bool IsA(const CMPIBroker* b, const CMPIObjectPath* op, const char* cls) {
  if (CMIsNullObject(op) || !cls) return false;
  return CMClassPathIsA(b, op, cls, nullptr) == 1;
}

// CBGetInstance failed: give the broker's code the engine's own wording.
void GetInstanceFailed(const CMPIBroker* b, CMPIStatus* rc, const CMPIStatus& st, const char* failed,
                       const char* notFound, const char* invalidKey = nullptr) {
  // The broker's code is kept in each branch and only the text changes. A code without wording
  // here, or an invalid key when no text was given for it, is passed on as it came.
  if (st.rc == CMPI_RC_ERR_FAILED) Fail(b, rc, CMPI_RC_ERR_FAILED, failed);
  else if (st.rc == CMPI_RC_ERR_NOT_FOUND) Fail(b, rc, CMPI_RC_ERR_NOT_FOUND, notFound);
  else if (st.rc == CMPI_RC_ERR_INVALID_PARAMETER && invalidKey) Fail(b, rc, CMPI_RC_ERR_INVALID_PARAMETER, invalidKey);
  else if (rc) *rc = st;
}

}  // namespace

const char* _assoc_targetClass_Name(const CMPIBroker* broker, const CMPIObjectPath* ref, const char* leftClass,
                                    const char* rightClass, CMPIStatus* rc) {
  const char* cls = TvClassName(ref);
  if (!cls) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "Could not get classname of source object path.");
    return nullptr;
  }
  // Exact names are compared for both ends before any inheritance test. If the right class derives
  // from the left one, a source named exactly as the right class must give the left class; testing
  // IsA on the left first would give the right class instead.
  if (strcmp(cls, leftClass) == 0) return rightClass;
  if (strcmp(cls, rightClass) == 0) return leftClass;
  // A source of a subclass matches neither name, so the broker's class tree decides; the left end
  // is asked first and wins if both apply.
  if (IsA(broker, ref, leftClass)) return rightClass;
  if (IsA(broker, ref, rightClass)) return leftClass;
  Fail(broker, rc, CMPI_RC_ERR_FAILED, "referenced Class is not covered by this Association.");
  return nullptr;
}

CMPIObjectPath* _assoc_targetClass_OP(const CMPIBroker* broker, const CMPIObjectPath* ref, const char* leftClass,
                                      const char* rightClass, CMPIStatus* rc) {
  const char* target = _assoc_targetClass_Name(broker, ref, leftClass, rightClass, rc);
  if (!target) return nullptr;
  // The path carries a namespace and a class but no keys, which is what the enumeration calls in
  // TvAssocPairs take to list the candidates.
  CMPIObjectPath* op = CMNewObjectPath(broker, Ns(ref), target, nullptr);
  if (CMIsNullObject(op)) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
    return nullptr;
  }
  return op;
}

int TvAssocFits(const CMPIBroker* broker, const CMPIObjectPath* cop, const char* refLeft, const char* refRight,
                const char* leftClass, const char* rightClass, const char* resultClass, const char* role,
                const char* resultRole) {
  const char* cls = TvClassName(cop);
  if (!cls) return 0;
  // A bare class path in the request's namespace is enough for the inheritance tests below; the
  // keys of the source play no part in them.
  CMPIObjectPath* scop = CMNewObjectPath(broker, Ns(cop), cls, nullptr);
  if (CMIsNullObject(scop)) return 0;
  bool fitsLeft = strcasecmp(cls, leftClass) == 0 || IsA(broker, scop, leftClass);
  bool fitsRight = strcasecmp(cls, rightClass) == 0 || IsA(broker, scop, rightClass);
  if (!fitsLeft && !fitsRight) return 0;
  bool left = fitsLeft;  // the left end wins when both fit
  if (!resultClass && !role && !resultRole) return 1;
  const char* other = left ? rightClass : leftClass;
  if (resultClass) {
    // The requested result class passes in either direction: as a parent of the opposite class,
    // since each candidate is then one too, or as a subclass of it, since some candidates may be.
    // An unrelated class ends with 0.
    CMPIObjectPath* op = CMNewObjectPath(broker, Ns(cop), other, nullptr);
    CMPIObjectPath* rcop = CMNewObjectPath(broker, Ns(cop), resultClass, nullptr);
    bool pass = IsA(broker, op, resultClass) || IsA(broker, rcop, other);
    // With a source that fits both ends, other is the right class because left won, so the left
    // class is still a possible result and gets its own test.
    if (!pass && fitsLeft && fitsRight) pass = IsA(broker, rcop, leftClass);
    if (!pass) return 0;
  }
  // role names the property that holds the source, resultRole the one that holds the result. For a
  // source at the left end, role must equal refLeft and resultRole refRight; at the right end the
  // two are swapped. Case is ignored, and a null filter accepts everything.
  if (role && strcasecmp(role, left ? refLeft : refRight) != 0) return 0;
  if (resultRole) return strcasecmp(resultRole, left ? refRight : refLeft) == 0 ? 1 : 0;
  return 1;
}

// Succeeds when both ends named in the path can be fetched from the broker. The pair builders and
// their hooks are not consulted.
CMPIInstance* _assoc_get_inst(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIObjectPath* cop,
                              const char* className, const char* refLeft, const char* refRight, CMPIStatus* rc) {
  // Index 0 is the left end and 1 the right. The loop fills ref, and the two CMSetProperty calls
  // at the end rely on that order.
  struct End {
    const char* role;
    const char* keyText;
    const char* failed;
    const char* notFound;
    CMPIObjectPath* ref;
  } ends[2] = {
      {refLeft, "CMGetKey( cop, _RefLeft, rc)", "GetInstance of left reference failed.", "Left reference not found.",
       nullptr},
      {refRight, "CMGetKey( cop, _RefRight, rc)", "GetInstance of right reference failed.",
       "Right reference not found.", nullptr},
  };
  // The left end is handled completely before the right, so when both are bad the caller sees the
  // left end's failure.
  for (auto& e : ends) {
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIData d = CMGetKey(cop, e.role, &st);
    // A missing key, a key of another type and a null reference all end with the same status. The
    // type must be tested before value.ref is read, because value is a union.
    if (st.rc != CMPI_RC_OK || d.type != CMPI_ref || CMIsNullValue(d) || CMIsNullObject(d.value.ref)) {
      Fail(broker, rc, CMPI_RC_ERR_FAILED, e.keyText);
      return nullptr;
    }
    e.ref = d.value.ref;
    // Both ends are looked up in the namespace of the request, whatever namespace the reference
    // carried.
    CMSetNameSpace(e.ref, Ns(cop));
    CMPIStatus gst = {CMPI_RC_OK, nullptr};
    // The fetched instance only proves that the end exists; the association stores the path, not
    // the instance.
    CMPIInstance* got = CBGetInstance(broker, ctx, e.ref, nullptr, &gst);
    if (CMIsNullObject(got)) {
      GetInstanceFailed(broker, rc, gst, e.failed, e.notFound);
      return nullptr;
    }
  }
  CMPIObjectPath* op = CMNewObjectPath(broker, Ns(cop), className, nullptr);
  if (CMIsNullObject(op)) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
    return nullptr;
  }
  CMPIInstance* ci = CMNewInstance(broker, op, nullptr);
  if (CMIsNullObject(ci)) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "Create CMPIInstance failed.");
    return nullptr;
  }
  // For CMPI_ref the value argument is the address of the path pointer, not the pointer itself.
  CMSetProperty(ci, refLeft, &ends[0].ref, CMPI_ref);
  CMSetProperty(ci, refRight, &ends[1].ref, CMPI_ref);
  return ci;
}

int TvAssocPairs(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                 const char* className, const char* leftClass, const char* rightClass, const char* leftRole,
                 const char* rightRole, int inst, int associators, CMPIStatus* rc, const TvPairHooks* hooks) {
  printf("--- _assoc_create_refs_1toN() called \n---");
  // Stays -1 unless prepare sets it. It is then handed unchanged to extras and matchOn for each
  // candidate; match does not receive it.
  int ipMode = -1;
  // A pass that cannot read what it needs fails: an empty answer closed as
  // complete would pass for "no associations".
  if (hooks && hooks->prepare && !hooks->prepare(className, &ipMode, rc)) return -1;

  // Fetched to prove that the source exists before any candidate is listed; the instance is not
  // used after the check.
  CMPIInstance* source = CBGetInstance(broker, ctx, ref, nullptr, rc);
  if (CMIsNullObject(source)) {
    // The status is copied first because GetInstanceFailed reads it while writing to rc. Without
    // an rc the cause is unknown, so a general failure stands in.
    CMPIStatus st = rc ? *rc : CMPIStatus{CMPI_RC_ERR_FAILED, nullptr};
    GetInstanceFailed(broker, rc, st, "GetInstance of source object failed.", "Source object not found.",
                      hooks ? hooks->sourceInvalidKeyText : nullptr);
    return -1;
  }
  CMPIObjectPath* op = _assoc_targetClass_OP(broker, ref, leftClass, rightClass, rc);
  if (!op) {
    printf("--- _assoc_create_refs_1toN() leave \n---");
    return 0;
  }
  // Names the association class itself, as opposed to op, which names the class of the candidates.
  // New reference instances are created from it.
  CMPIObjectPath* rop = CMNewObjectPath(broker, Ns(ref), className, nullptr);
  if (CMIsNullObject(rop)) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
    return -1;
  }
  // Asks the hooks about one candidate. A nonzero return means the decision itself failed; the
  // decision is in m. Without a match hook m stays 1, so every candidate belongs to the source;
  // with one, m starts at 0 and the hook has to set it.
  auto matches = [&](const CMPIInstance* ci, const CMPIObjectPath* cp, int* m, CMPIInstance* assoc) -> int {
    *m = 1;
    if (hooks && hooks->matchOn) {
      *m = 0;
      return hooks->matchOn(hooks->state, ref, ci, cp, className, ipMode, assoc, m, rc);
    }
    if (!hooks || !hooks->match) return 0;
    *m = 0;
    return hooks->match(ref, ci, cp, className, m, rc);
  };

  // Associators with instances needs the candidates' full instances, so they are enumerated as
  // such and the hook gets an instance and no path. The other three modes work from paths in the
  // loop further down.
  if (associators && inst) {
    CMPIEnumeration* en = CBEnumInstances(broker, ctx, op, nullptr, rc);
    if (CMIsNullObject(en)) {
      Fail(broker, rc, CMPI_RC_ERR_FAILED, "CBEnumInstances( _broker, ctx, op, rc)");
      return -1;
    }
    while (CMHasNext(en, nullptr)) {
      CMPIData d = CMGetNext(en, nullptr);
      if (CMIsNullValue(d) || CMIsNullObject(d.value.inst)) {
        Fail(broker, rc, CMPI_RC_ERR_FAILED, "CMGetNext( en, rc)");
        return -1;
      }
      int m = 0;
      if (matches(d.value.inst, nullptr, &m, nullptr) != 0) return -1;
      // Goes to the result at once, so candidates returned before a later failure are not taken
      // back.
      if (m) CMReturnInstance(rslt, d.value.inst);
    }
    printf("--- _assoc_create_refs_1toN() leave \n---");
    return 0;
  }

  CMPIEnumeration* en = CBEnumInstanceNames(broker, ctx, op, rc);
  if (CMIsNullObject(en)) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "CBEnumInstanceNames( _broker, ctx, op, rc)");
    return -1;
  }
  while (CMHasNext(en, nullptr)) {
    CMPIData d = CMGetNext(en, nullptr);
    if (CMIsNullValue(d) || CMIsNullObject(d.value.ref)) {
      Fail(broker, rc, CMPI_RC_ERR_FAILED, "CMGetNext( en, rc)");
      return -1;
    }
    CMPIObjectPath* target = d.value.ref;
    int m = 0;
    // For associator names the candidate's own path is the answer, so no association instance is
    // built and the hook gets a null one.
    if (associators) {
      if (matches(nullptr, target, &m, nullptr) != 0) return -1;
      if (m) CMReturnObjectPath(rslt, target);
      continue;
    }
    // Built before the match is known, because matchOn may set properties on it. If the candidate
    // turns out not to belong, the instance is simply not returned.
    CMPIInstance* ci = CMNewInstance(broker, rop, nullptr);
    if (CMIsNullObject(ci)) {
      Fail(broker, rc, CMPI_RC_ERR_FAILED, "Create CMPIInstance failed.");
      return -1;
    }
    const char* targetName = _assoc_targetClass_Name(broker, ref, leftClass, rightClass, rc);
    if (!targetName) return -1;
    printf("targetName is %s\n", targetName);
    const CMPIObjectPath* leftRef = ref;
    const CMPIObjectPath* rightRef = target;
    // The target being the right class means that the source is the left end, which the defaults
    // above already say. Otherwise the two are swapped, so leftRole holds the left end whichever
    // side the request started from.
    if (strcmp(targetName, rightClass) != 0) {
      leftRef = target;
      rightRef = ref;
    }
    CMSetProperty(ci, leftRole, &leftRef, CMPI_ref);
    CMSetProperty(ci, rightRole, &rightRef, CMPI_ref);
    // Runs before the match, so a property that matchOn sets replaces the value extras gave it.
    if (hooks && hooks->extras && !hooks->extras(ci, className, leftClass, rightClass, ipMode, rc)) return -1;
    if (matches(nullptr, target, &m, ci) != 0) {
      // Skipping is limited to names. If the second of three candidates fails, a names request
      // with the flag set goes on to the third, while an instance request stops here with -1. The
      // status must be cleared on a skip, since TvAssocEnum treats a leftover error in rc as a
      // failed pass.
      if (inst || !hooks || !hooks->namesSkipFailedMatch) return -1;
      // Passed over: its failure is not the answer's.
      if (rc) *rc = CMPIStatus{CMPI_RC_OK, nullptr};
      m = 0;
    }
    if (!m) continue;
    if (inst) {
      CMReturnInstance(rslt, ci);
      continue;
    }
    // The name is taken from the finished instance, so both reference properties must have been
    // set by now.
    CMPIObjectPath* cp = CMGetObjectPath(ci, nullptr);
    if (CMIsNullObject(cp)) {
      Fail(broker, rc, CMPI_RC_ERR_FAILED, "CMGetObjectPath(ci,rc)");
      return -1;
    }
    // Puts the returned name in the namespace of the source path.
    CMSetNameSpace(cp, Ns(ref));
    CMReturnObjectPath(rslt, cp);
  }
  printf("--- _assoc_create_refs_1toN() leave \n---");
  return 0;
}

bool TvCandidateKey(const CMPIInstance* inst, const CMPIObjectPath* path, const char* name, const char** text) {
  // The path is read only when there is no instance; with neither, the answer is false.
  if (!inst) return path && TvGetKeyText(path, name, text);
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetProperty(inst, name, &st);
  if (st.rc != CMPI_RC_OK || CMIsNullValue(d)) return false;
  // Two text forms are accepted, and a numeric property gives false. No copy is made here: text
  // points at characters held by the CMPI data and must not be freed or kept beyond its lifetime.
  if (d.type == CMPI_string && !CMIsNullObject(d.value.string)) *text = CMGetCharsPtr(d.value.string, nullptr);
  else if (d.type == CMPI_chars) *text = d.value.chars;
  else return false;
  return *text != nullptr;
}

int TvAssocEnumSources(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                       const CMPIObjectPath* cop, const char* className, const char* leftClass, const char* rightClass,
                       const char* refLeft, const char* refRight, int left, int inst, CMPIStatus* rc,
                       TvPairBuilder pairs) {
  printf("--- _assoc_create_inst_1toN() called\n---");
  // left chooses which end supplies the sources; each source is then paired with the opposite
  // class by the builder, which is called with associators 0 and so yields references.
  CMPIObjectPath* op = CMNewObjectPath(broker, Ns(cop), left ? leftClass : rightClass, nullptr);
  if (CMIsNullObject(op)) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
    return -1;
  }
  CMPIEnumeration* en = CBEnumInstanceNames(broker, ctx, op, rc);
  if (CMIsNullObject(en)) {
    Fail(broker, rc, CMPI_RC_ERR_FAILED, "CBEnumInstanceNames( _broker, ctx, op, rc)");
    return -1;
  }
  // Holds the value of the last source only: -1 followed by 0 returns 0, and 0 followed by -1
  // returns -1. With no sources it stays 0. Callers therefore have to look at rc as well.
  int result = 0;
  while (CMHasNext(en, nullptr)) {
    CMPIData d = CMGetNext(en, nullptr);
    if (CMIsNullValue(d) || CMIsNullObject(d.value.ref)) {
      Fail(broker, rc, CMPI_RC_ERR_FAILED, "CMGetNext( en, rc)");
      return -1;
    }
    // One failing source does not stop the walk.
    result = pairs(broker, ctx, rslt, d.value.ref, className, leftClass, rightClass, refLeft, refRight, inst, 0, rc);
  }
  printf("--- _assoc_create_inst_1toN() Leave \n---");
  return result;
}

int _assoc_create_inst_1toN(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* cop, const char* className, const char* leftClass,
                            const char* rightClass, const char* refLeft, const char* refRight, int left, int inst,
                            CMPIStatus* rc) {
  return TvAssocEnumSources(broker, ctx, rslt, cop, className, leftClass, rightClass, refLeft, refRight, left, inst, rc,
                            _assoc_create_refs_1toN);
}

// ---- the association provider unit

namespace {

// The pairs are positional and must follow the field order of TvAssocTraces; the second one is
// enumInstances.
const TvAssocTraces kPlainTraces = {
    {nullptr, nullptr}, {"--- %s CMPI EnumInstances() called\n", "--- %s CMPI EnumInstances() leave \n"},
    {nullptr, nullptr}, {nullptr, nullptr},
    {nullptr, nullptr}, {nullptr, nullptr},
    {nullptr, nullptr},
};

// The line is itself the printf format, with the class name as its single argument, so it may hold
// one %s and no other conversion.
void Trace(const char* line, const char* className) {
  if (line) printf(line, className);
}

// k must be below count, and a list that is given needs count entries. With two left classes and a
// null right list, steps 0 and 1 pair each left class with the unit's own right class.
const char* LeftOf(const TvAssocSteps& s, int k) { return s.leftClasses ? s.leftClasses[k] : s.unit.RefLeftClass; }
const char* RightOf(const TvAssocSteps& s, int k) { return s.rightClasses ? s.rightClasses[k] : s.unit.RefRightClass; }
const TvAssocTraces& TracesOf(const TvAssocSteps& s) { return s.traces ? *s.traces : kPlainTraces; }

// Wraps a plain unit as a single step with null lists, so step 0 falls back to the unit's own
// classes and both kinds of unit share one implementation.
TvAssocSteps OneStep(const TvAssocUnit& u) { return TvAssocSteps{u, nullptr, nullptr, 1, nullptr}; }

}  // namespace

CMPIStatus TvAssocEnum(const TvAssocSteps& s, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                       int inst) {
  const TvAssocUnit& u = s.unit;
  const TvAssocTrace& t = inst ? TracesOf(s).enumInstances : TracesOf(s).enumNames;
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  Trace(t.entry, u.ClassName);
  for (int k = 0; k < s.count; ++k) {
    // Sources are taken from the left end alone, given by the 1. With two left and three right
    // instances that all match, this yields six references; walking the right end too would list
    // each pair twice.
    int r = TvAssocEnumSources(_broker, ctx, rslt, ref, u.ClassName, LeftOf(s, k), RightOf(s, k), u.RefLeft, u.RefRight,
                               1, inst, &rc, u.enumPairs ? u.enumPairs : _assoc_create_refs_1toN);
    // A pass that failed but returned 0 (the last source of the walk) is a
    // failure too: no done after it, so it cannot pass for a complete answer.
    if (r != 0 || rc.rc != CMPI_RC_OK) return rc;
  }
  CMReturnDone(rslt);
  Trace(t.exit, u.ClassName);
  return rc;
}

CMPIStatus TvAssocEnum(const TvAssocUnit& u, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                       int inst) {
  return TvAssocEnum(OneStep(u), ctx, rslt, ref, inst);
}

CMPIStatus TvAssocGetInstance(const TvAssocSteps& s, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* cop) {
  const TvAssocUnit& u = s.unit;
  const TvAssocTrace& t = TracesOf(s).getInstance;
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  Trace(t.entry, u.ClassName);
  CMPIInstance* ci = _assoc_get_inst(_broker, ctx, cop, u.ClassName, u.RefLeft, u.RefRight, &rc);
  // With a failure text, done is sent on failure as well as on success, and the detailed status
  // from _assoc_get_inst is overwritten.
  if (u.getInstanceFailText) {
    if (ci) CMReturnInstance(rslt, ci);
    else TvSetStatus(&rc, CMPI_RC_ERR_FAILED, u.getInstanceFailText);
    CMReturnDone(rslt);
    Trace(t.exit, u.ClassName);
    return rc;
  }
  // Without a failure text, a failure returns the detailed status and sends neither done nor the
  // exit line.
  if (ci) {
    CMReturnInstance(rslt, ci);
    CMReturnDone(rslt);
    Trace(t.exit, u.ClassName);
  }
  return rc;
}

CMPIStatus TvAssocGetInstance(const TvAssocUnit& u, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* cop) {
  return TvAssocGetInstance(OneStep(u), ctx, rslt, cop);
}

CMPIStatus TvAssocOp(const TvAssocSteps& s, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* cop,
                     const char* assocClass, const char* resultClass, const char* role, const char* resultRole,
                     int inst, int associators) {
  const TvAssocUnit& u = s.unit;
  const TvAssocTraces& all = TracesOf(s);
  const TvAssocTrace& t =
      associators ? (inst ? all.associators : all.associatorNames) : (inst ? all.references : all.referenceNames);
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  Trace(t.entry, u.ClassName);
  // Stays true when no association class is asked for. When it becomes false no step runs, and the
  // request ends as a complete, empty answer instead of an error.
  bool concerns = true;
  if (assocClass) {
    CMPIObjectPath* op = CMNewObjectPath(_broker, TvNameSpace(cop), u.ClassName, nullptr);
    if (CMIsNullObject(op)) return TvStatus(CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed.");
    // The unit's class is tested against the requested one, so asking for a parent class of the
    // association includes it, while asking for a subclass does not.
    concerns = CMClassPathIsA(_broker, op, assocClass, nullptr) == 1;
  }
  auto pairs = u.pairs ? u.pairs : _assoc_create_refs_1toN;
  for (int k = 0; concerns && k < s.count; ++k) {
    const char* left = LeftOf(s, k);
    const char* right = RightOf(s, k);
    // A step whose classes, roles or result class do not fit the request is passed over and the
    // next one is tried. Pairing starts only after this check, because the builder reports a
    // source that belongs to neither end as a failure.
    if (_assoc_check_parameter_const(_broker, cop, u.RefLeft, u.RefRight, left, right, resultClass, role, resultRole,
                                     &rc) != 1)
      continue;
    if (pairs(_broker, ctx, rslt, cop, u.ClassName, left, right, u.RefLeft, u.RefRight, inst, associators, &rc) != 0)
      return rc;
  }
  CMReturnDone(rslt);
  Trace(t.exit, u.ClassName);
  CMReturn(CMPI_RC_OK);
}

CMPIStatus TvAssocOp(const TvAssocUnit& u, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* cop,
                     const char* assocClass, const char* resultClass, const char* role, const char* resultRole,
                     int inst, int associators) {
  return TvAssocOp(OneStep(u), ctx, rslt, cop, assocClass, resultClass, role, resultRole, inst, associators);
}
