// The association engine: every association is one-to-many in both
// directions, computed at each request from the instances of its two ends,
// which are reached only through the broker. Each library carries its own
// copy; _assoc_create_inst_1toN calls the library's own _assoc_create_refs_1toN.
#pragma once

#include "Tavix_Vireon_Frame.h"

const char* _assoc_targetClass_Name(const CMPIBroker* _broker, const CMPIObjectPath* ref, const char* _RefLeftClass,
                                    const char* _RefRightClass, CMPIStatus* rc);
CMPIObjectPath* _assoc_targetClass_OP(const CMPIBroker* _broker, const CMPIObjectPath* ref, const char* _RefLeftClass,
                                      const char* _RefRightClass, CMPIStatus* rc);
// Defined by each library (the frame's copy, which decides by TvAssocFits, is used when it has none).
int _assoc_check_parameter_const(const CMPIBroker* _broker, const CMPIObjectPath* cop, const char* _RefLeft,
                                 const char* _RefRight, const char* _RefLeftClass, const char* _RefRightClass,
                                 const char* resultClass, const char* role, const char* resultRole, CMPIStatus* rc);
// Whether an association request fits the association: 1 or 0.
int TvAssocFits(const CMPIBroker* broker, const CMPIObjectPath* cop, const char* refLeft, const char* refRight,
                const char* leftClass, const char* rightClass, const char* resultClass, const char* role,
                const char* resultRole);
CMPIInstance* _assoc_get_inst(const CMPIBroker* _broker, const CMPIContext* ctx, const CMPIObjectPath* cop,
                              const char* _ClassName, const char* _RefLeft, const char* _RefRight, CMPIStatus* rc);
int _assoc_create_inst_1toN(const CMPIBroker* _broker, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* cop, const char* _ClassName, const char* _RefLeftClass,
                            const char* _RefRightClass, const char* _RefLeft, const char* _RefRight, int left, int inst,
                            CMPIStatus* rc);
// Defined by each library (the frame's plain copy is used when it has none).
int _assoc_create_refs_1toN(const CMPIBroker* _broker, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* ref, const char* _ClassName, const char* _RefLeftClass,
                            const char* _RefRightClass, const char* _RefLeft, const char* _RefRight, int inst,
                            int associators, CMPIStatus* rc);

// The pair builder the library copies are made from. prepare runs first for
// each source (false ends the call with -1, its status set); extras adds a
// class's own properties to each association instance (false ends the call
// with -1, its status set); match decides whether a candidate belongs to the
// source (it gets the candidate instance or path) and returns -1 on a failure
// of its own.
struct TvPairHooks {
  bool (*prepare)(const char* className, int* ipMode, CMPIStatus* rc);
  bool (*extras)(CMPIInstance* ci, const char* className, const char* leftClass, const char* rightClass, int ipMode,
                 CMPIStatus* rc);
  int (*match)(const CMPIObjectPath* source, const CMPIInstance* candInst, const CMPIObjectPath* candPath,
               const char* className, int* matched, CMPIStatus* rc);
  // Reference names (and the enumeration of names) pass over a candidate
  // whose match fails instead of ending the call.
  bool namesSkipFailedMatch = false;
  // The text for a source that the broker refuses with an invalid key; null
  // keeps the broker's status.
  const char* sourceInvalidKeyText = nullptr;
  // A match that carries state across the candidates of one call and may set
  // properties of the association instance from what it decided (ci is null
  // for associators); used instead of match when given.
  int (*matchOn)(void* state, const CMPIObjectPath* source, const CMPIInstance* candInst,
                 const CMPIObjectPath* candPath, const char* className, int ipMode, CMPIInstance* ci, int* matched,
                 CMPIStatus* rc) = nullptr;
  void* state = nullptr;
};
int TvAssocPairs(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                 const char* className, const char* leftClass, const char* rightClass, const char* leftRole,
                 const char* rightRole, int inst, int associators, CMPIStatus* rc, const TvPairHooks* hooks);

// The text of a candidate's key: the property name of an instance when one is
// given, else the key name of the path. False when it cannot be read.
bool TvCandidateKey(const CMPIInstance* inst, const CMPIObjectPath* path, const char* name, const char** text);

// _assoc_create_inst_1toN with the pair builder given.
using TvPairBuilder = int (*)(const CMPIBroker*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                              const char*, const char*, const char*, const char*, const char*, int, int, CMPIStatus*);
int TvAssocEnumSources(const CMPIBroker* broker, const CMPIContext* ctx, const CMPIResult* rslt,
                       const CMPIObjectPath* cop, const char* className, const char* leftClass, const char* rightClass,
                       const char* refLeft, const char* refRight, int left, int inst, CMPIStatus* rc,
                       TvPairBuilder pairs);

// ---- the association provider unit

struct TvAssocUnit {
  const char* ClassName;
  const char* RefLeft;
  const char* RefRight;
  const char* RefLeftClass;
  const char* RefRightClass;
  // GetInstance form B: this text replaces every failure; null for form A.
  const char* getInstanceFailText;
  // The pair builder of the four association operations; null for the library's _assoc_create_refs_1toN.
  TvPairBuilder pairs;
  // The pair builder of the enumerations; null for the library's _assoc_create_refs_1toN.
  TvPairBuilder enumPairs = nullptr;
};

// Progress lines of one operation, printed with the class name: entry before
// the work, exit after done; null prints nothing.
struct TvAssocTrace {
  const char* entry;
  const char* exit;
};
struct TvAssocTraces {
  TvAssocTrace enumNames, enumInstances, getInstance, associators, associatorNames, references, referenceNames;
};

// A unit with several classes at one end, or with progress lines of its own:
// every operation but GetInstance runs once per step, step k pairing
// leftClasses[k] with rightClasses[k]. A null list stands for the unit's own
// class of that end in every step.
struct TvAssocSteps {
  TvAssocUnit unit;
  const char* const* leftClasses;
  const char* const* rightClasses;
  int count;
  const TvAssocTraces* traces;  // null: the EnumInstances lines of a plain unit
};

// A failing step ends the operation with its status and without done; what
// the earlier steps returned stays returned.
CMPIStatus TvAssocEnum(const TvAssocUnit& u, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                       int inst);
CMPIStatus TvAssocEnum(const TvAssocSteps& s, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                       int inst);
CMPIStatus TvAssocGetInstance(const TvAssocUnit& u, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* cop);
CMPIStatus TvAssocGetInstance(const TvAssocSteps& s, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* cop);
// associators 1: Associators / AssociatorNames; 0: References / ReferenceNames
// (assocClass then carries the reference operations' resultClass).
CMPIStatus TvAssocOp(const TvAssocUnit& u, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* cop,
                     const char* assocClass, const char* resultClass, const char* role, const char* resultRole,
                     int inst, int associators);
CMPIStatus TvAssocOp(const TvAssocSteps& s, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* cop,
                     const char* assocClass, const char* resultClass, const char* role, const char* resultRole,
                     int inst, int associators);

// Defines the thirteen operations and the two factories of an association
// class Tavix_Vireon_<Short> from a TvAssocUnit or TvAssocSteps named kUnit.
#define TV_ASSOCIATION_UNIT(Cls) TV_ASSOCIATION_UNIT_AS(Cls, TV_ENTRY)
// The same with the operations kept inside the library (Linkage static): only
// the factories are entry points.
#define TV_ASSOCIATION_UNIT_AS(Cls, Linkage)                                                                          \
  Linkage CMPIStatus Cls##Cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) { CMReturn(CMPI_RC_OK); }         \
  Linkage CMPIStatus Cls##EnumInstanceNames(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,          \
                                            const CMPIObjectPath* ref) {                                              \
    return TvAssocEnum(kUnit, ctx, rslt, ref, 0);                                                                     \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##EnumInstances(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,              \
                                        const CMPIObjectPath* ref, const char**) {                                    \
    return TvAssocEnum(kUnit, ctx, rslt, ref, 1);                                                                     \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##GetInstance(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,                \
                                      const CMPIObjectPath* cop, const char**) {                                      \
    return TvAssocGetInstance(kUnit, ctx, rslt, cop);                                                                 \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##CreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                      \
                                         const CMPIObjectPath*, const CMPIInstance*) {                                \
    return TvNotSupported();                                                                                          \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##ModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                      \
                                         const CMPIObjectPath*, const CMPIInstance*, const char**) {                  \
    return TvNotSupported();                                                                                          \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##DeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,                      \
                                         const CMPIObjectPath*) {                                                     \
    return TvNotSupported();                                                                                          \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##ExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,    \
                                    const char*, const char*) {                                                       \
    return TvNotSupported();                                                                                          \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##AssociationCleanup(CMPIAssociationMI*, const CMPIContext*, CMPIBoolean) {                   \
    CMReturn(CMPI_RC_OK);                                                                                             \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##Associators(CMPIAssociationMI*, const CMPIContext* ctx, const CMPIResult* rslt,             \
                                      const CMPIObjectPath* cop, const char* assocClass, const char* resultClass,     \
                                      const char* role, const char* resultRole, const char**) {                       \
    return TvAssocOp(kUnit, ctx, rslt, cop, assocClass, resultClass, role, resultRole, 1, 1);                         \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##AssociatorNames(CMPIAssociationMI*, const CMPIContext* ctx, const CMPIResult* rslt,         \
                                          const CMPIObjectPath* cop, const char* assocClass, const char* resultClass, \
                                          const char* role, const char* resultRole) {                                 \
    return TvAssocOp(kUnit, ctx, rslt, cop, assocClass, resultClass, role, resultRole, 0, 1);                         \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##References(CMPIAssociationMI*, const CMPIContext* ctx, const CMPIResult* rslt,              \
                                     const CMPIObjectPath* cop, const char* resultClass, const char* role,            \
                                     const char**) {                                                                  \
    return TvAssocOp(kUnit, ctx, rslt, cop, resultClass, nullptr, role, nullptr, 1, 0);                               \
  }                                                                                                                   \
  Linkage CMPIStatus Cls##ReferenceNames(CMPIAssociationMI*, const CMPIContext* ctx, const CMPIResult* rslt,          \
                                         const CMPIObjectPath* cop, const char* resultClass, const char* role) {      \
    return TvAssocOp(kUnit, ctx, rslt, cop, resultClass, nullptr, role, nullptr, 0, 0);                               \
  }                                                                                                                   \
  CMInstanceMIStub(Cls, Cls, _broker, CMNoHook) CMAssociationMIStub(Cls, Cls, _broker, CMNoHook)

// The SetInstance some units export beside their tables; nothing refers to it.
#define TV_ASSOCIATION_SET_INSTANCE(Cls)                                                                              \
  TV_ENTRY CMPIStatus Cls##SetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, \
                                       const CMPIInstance*) {                                                         \
    return TvNotSupported();                                                                                          \
  }
