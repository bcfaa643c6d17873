/* CMPI 2.0: convenience macros over the function tables, and the provider stubs. */
#ifndef _CMPIMACS_H_
#define _CMPIMACS_H_

#include "cmpidt.h"
#include "cmpift.h"

/* ---------------------------------------------------------------- status */

#define CMReturn(rc)                \
  {                                 \
    CMPIStatus stat = {(rc), NULL}; \
    return stat;                    \
  }
#define CMReturnWithString(rc, str)  \
  {                                  \
    CMPIStatus stat = {(rc), (str)}; \
    return stat;                     \
  }
#define CMReturnWithChars(b, rc, chars)                 \
  {                                                     \
    CMPIStatus stat = {(rc), NULL};                     \
    stat.msg = (b)->eft->newString((b), (chars), NULL); \
    return stat;                                        \
  }

#define CMSetStatus(st, rcp) \
  do {                       \
    if (st) {                \
      (st)->rc = (rcp);      \
      (st)->msg = NULL;      \
    }                        \
  } while (0)
#define CMSetStatusWithString(st, rcp, string) \
  do {                                         \
    if (st) {                                  \
      (st)->rc = (rcp);                        \
      (st)->msg = (string);                    \
    }                                          \
  } while (0)
#define CMSetStatusWithChars(mb, st, rcp, chars)             \
  do {                                                       \
    if (st) {                                                \
      (st)->rc = (rcp);                                      \
      (st)->msg = (mb)->eft->newString((mb), (chars), NULL); \
    }                                                        \
  } while (0)

#define CMNoHook
#define CMIsNullObject(obj) ((obj) == NULL || *((void **)(obj)) == NULL)
#define CMIsNullValue(val) ((val).state & CMPI_nullValue)
#define CMIsKeyValue(val) ((val).state & CMPI_keyValue)
#define CMIsArray(val) ((val).type & CMPI_ARRAY)

#define CMClone(o, rc) ((o)->ft->clone((o), (rc)))
#define CMRelease(o) ((o)->ft->release((o)))

/* ---------------------------------------------------------------- broker, encapsulated */

#define CMNewInstance(b, c, rc) ((b)->eft->newInstance((b), (c), (rc)))
#define CMNewObjectPath(b, n, c, rc) ((b)->eft->newObjectPath((b), (n), (c), (rc)))
#define CMNewString(b, s, rc) ((b)->eft->newString((b), (s), (rc)))
#define CMNewArgs(b, rc) ((b)->eft->newArgs((b), (rc)))
#define CMNewArray(b, c, t, rc) ((b)->eft->newArray((b), (c), (t), (rc)))
#define CMNewDateTime(b, rc) ((b)->eft->newDateTime((b), (rc)))
#define CMNewDateTimeFromBinary(b, d, i, rc) ((b)->eft->newDateTimeFromBinary((b), (d), (i), (rc)))
#define CMNewDateTimeFromChars(b, d, rc) ((b)->eft->newDateTimeFromChars((b), (d), (rc)))
#define CMNewSelectExp(b, q, l, p, rc) ((b)->eft->newSelectExp((b), (q), (l), (p), (rc)))
#define CMClassPathIsA(b, p, pn, rc) ((b)->eft->classPathIsA((b), (p), (pn), (rc)))
#define CDToString(b, o, rc) ((b)->eft->toString((b), (void *)(o), (rc)))
#define CDIsOfType(b, o, t, rc) ((b)->eft->isOfType((b), (void *)(o), (t), (rc)))
#define CDGetType(b, o, rc) ((b)->eft->getType((b), (void *)(o), (rc)))
#define CMLogMessage(b, severity, id, text, string) ((b)->eft->logMessage((b), (severity), (id), (text), (string)))
#define CMTraceMessage(b, level, component, text, string) ((b)->eft->trace((b), (level), (component), (text), (string)))
#define CMNewCMPIError(b, owner, msgID, msg, sev, pc, cimStatusCode, rc) \
  ((b)->eft->newCMPIError((b), (owner), (msgID), (msg), (sev), (pc), (cimStatusCode), (rc)))

/* ---------------------------------------------------------------- context */

#define CMGetContextEntry(c, n, rc) ((c)->ft->getEntry((c), (n), (rc)))
#define CMGetContextEntryAt(c, p, n, rc) ((c)->ft->getEntryAt((c), (p), (n), (rc)))
#define CMGetContextEntryCount(c, rc) ((c)->ft->getEntryCount((c), (rc)))
#define CMAddContextEntry(c, n, v, t) ((c)->ft->addEntry((c), (n), (CMPIValue *)(v), (t)))

/* ---------------------------------------------------------------- result */

#define CMReturnData(r, v, t) ((r)->ft->returnData((r), (CMPIValue *)(v), (t)))
#define CMReturnInstance(r, i) ((r)->ft->returnInstance((r), (i)))
#define CMReturnObjectPath(r, o) ((r)->ft->returnObjectPath((r), (o)))
#define CMReturnDone(r) ((r)->ft->returnDone((r)))
#define CMReturnError(r, e) ((r)->ft->returnError((r), (e)))

/* ---------------------------------------------------------------- string */

#define CMGetCharPtr(s) ((char *)(s)->hdl)
#define CMGetCharsPtr(st, rc) ((st)->ft->getCharPtr((st), (rc)))

/* ---------------------------------------------------------------- array */

#define CMGetArrayCount(a, rc) ((a)->ft->getSize((a), (rc)))
#define CMGetArrayType(a, rc) ((a)->ft->getSimpleType((a), (rc)))
#define CMGetArrayElementAt(a, n, rc) ((a)->ft->getElementAt((a), (n), (rc)))
#define CMSetArrayElementAt(a, n, v, t) ((a)->ft->setElementAt((a), (n), (CMPIValue *)(v), (t)))

/* ---------------------------------------------------------------- enumeration */

#define CMGetNext(n, rc) ((n)->ft->getNext((n), (rc)))
#define CMHasNext(n, rc) ((n)->ft->hasNext((n), (rc)))
#define CMToArray(n, rc) ((n)->ft->toArray((n), (rc)))

/* ---------------------------------------------------------------- instance */

#define CMGetProperty(i, n, rc) ((i)->ft->getProperty((i), (n), (rc)))
#define CMGetPropertyAt(i, num, s, rc) ((i)->ft->getPropertyAt((i), (num), (s), (rc)))
#define CMSetProperty(i, n, v, t) ((i)->ft->setProperty((i), (n), (CMPIValue *)(v), (t)))
#define CMGetPropertyCount(i, rc) ((i)->ft->getPropertyCount((i), (rc)))
#define CMGetObjectPath(i, rc) ((i)->ft->getObjectPath((i), (rc)))
#define CMSetObjectPath(i, op) ((i)->ft->setObjectPath((i), (op)))
#define CMSetPropertyFilter(i, pl, k) ((i)->ft->setPropertyFilter((i), (pl), (k)))
#define CMSetPropertyWithOrigin(i, n, v, t, o) ((i)->ft->setPropertyWithOrigin((i), (n), (CMPIValue *)(v), (t), (o)))

/* ---------------------------------------------------------------- object path */

#define CMSetHostname(p, n) ((p)->ft->setHostname((p), (n)))
#define CMGetHostname(p, rc) ((p)->ft->getHostname((p), (rc)))
#define CMSetNameSpace(p, n) ((p)->ft->setNameSpace((p), (n)))
#define CMGetNameSpace(p, rc) ((p)->ft->getNameSpace((p), (rc)))
#define CMSetClassName(p, n) ((p)->ft->setClassName((p), (n)))
#define CMGetClassName(p, rc) ((p)->ft->getClassName((p), (rc)))
#define CMAddKey(p, n, v, t) ((p)->ft->addKey((p), (n), (CMPIValue *)(v), (t)))
#define CMGetKey(p, n, rc) ((p)->ft->getKey((p), (n), (rc)))
#define CMGetKeyAt(p, i, n, rc) ((p)->ft->getKeyAt((p), (i), (n), (rc)))
#define CMGetKeyCount(p, rc) ((p)->ft->getKeyCount((p), (rc)))
#define CMSetNameSpaceFromObjectPath(p, s) ((p)->ft->setNameSpaceFromObjectPath((p), (s)))
#define CMSetHostAndNameSpaceFromObjectPath(p, s) ((p)->ft->setHostAndNameSpaceFromObjectPath((p), (s)))
#define CMGetClassQualifier(op, qName, rc) ((op)->ft->getClassQualifier((op), (qName), (rc)))
#define CMGetPropertyQualifier(op, pName, qName, rc) ((op)->ft->getPropertyQualifier((op), (pName), (qName), (rc)))
#define CMGetMethodQualifier(op, methodName, qName, rc) \
  ((op)->ft->getMethodQualifier((op), (methodName), (qName), (rc)))
#define CMGetParameterQualifier(op, mName, pName, qName, rc) \
  ((op)->ft->getParameterQualifier((op), (mName), (pName), (qName), (rc)))
#define CMObjectPathToString(p, rc) ((p)->ft->toString((p), (rc)))

/* ---------------------------------------------------------------- args */

#define CMAddArg(a, n, v, t) ((a)->ft->addArg((a), (n), (CMPIValue *)(v), (t)))
#define CMGetArg(a, n, rc) ((a)->ft->getArg((a), (n), (rc)))
#define CMGetArgAt(a, p, n, rc) ((a)->ft->getArgAt((a), (p), (n), (rc)))
#define CMGetArgCount(a, rc) ((a)->ft->getArgCount((a), (rc)))

/* ---------------------------------------------------------------- date-time */

#define CMGetBinaryFormat(d, rc) ((d)->ft->getBinaryFormat((d), (rc)))
#define CMGetStringFormat(d, rc) ((d)->ft->getStringFormat((d), (rc)))
#define CMIsInterval(d, rc) ((d)->ft->isInterval((d), (rc)))

/* ---------------------------------------------------------------- broker calls */

#define CBGetClassification(b) ((b)->bft->brokerCapabilities)
#define CBBrokerVersion(b) ((b)->bft->brokerVersion)
#define CBBrokerName(b) ((b)->bft->brokerName)
#define CBPrepareAttachThread(b, c) ((b)->bft->prepareAttachThread((b), (c)))
#define CBAttachThread(b, c) ((b)->bft->attachThread((b), (c)))
#define CBDetachThread(b, c) ((b)->bft->detachThread((b), (c)))
#define CBDeliverIndication(b, c, n, i) ((b)->bft->deliverIndication((b), (c), (n), (i)))
#define CBEnumInstanceNames(b, c, p, rc) ((b)->bft->enumerateInstanceNames((b), (c), (p), (rc)))
#define CBEnumInstances(b, c, p, pr, rc) ((b)->bft->enumerateInstances((b), (c), (p), (pr), (rc)))
#define CBGetInstance(b, c, p, pr, rc) ((b)->bft->getInstance((b), (c), (p), (pr), (rc)))
#define CBCreateInstance(b, c, p, i, rc) ((b)->bft->createInstance((b), (c), (p), (i), (rc)))
#define CBModifyInstance(b, c, p, i, pr) ((b)->bft->modifyInstance((b), (c), (p), (i), (pr)))
#define CBDeleteInstance(b, c, p) ((b)->bft->deleteInstance((b), (c), (p)))
#define CBExecQuery(b, c, p, l, q, rc) ((b)->bft->execQuery((b), (c), (p), (l), (q), (rc)))
#define CBAssociators(b, c, p, acl, rcl, r, rr, pr, rc) \
  ((b)->bft->associators((b), (c), (p), (acl), (rcl), (r), (rr), (pr), (rc)))
#define CBAssociatorNames(b, c, p, acl, rcl, r, rr, rc) \
  ((b)->bft->associatorNames((b), (c), (p), (acl), (rcl), (r), (rr), (rc)))
#define CBReferences(b, c, p, acl, r, pr, rc) ((b)->bft->references((b), (c), (p), (acl), (r), (pr), (rc)))
#define CBReferenceNames(b, c, p, acl, r, rc) ((b)->bft->referenceNames((b), (c), (p), (acl), (r), (rc)))
#define CBInvokeMethod(b, c, p, m, ain, aout, rc) ((b)->bft->invokeMethod((b), (c), (p), (m), (ain), (aout), (rc)))
#define CBSetProperty(b, c, p, n, v, t) ((b)->bft->setProperty((b), (c), (p), (n), (CMPIValue *)(v), (t)))
#define CBGetProperty(b, c, p, n, rc) ((b)->bft->getProperty((b), (c), (p), (n), (rc)))

/* ---------------------------------------------------------------- provider stubs */

/* pfx: prefix of the provider's functions; pn: provider (class) name;
   broker: the variable the factory stores the broker in; hook: statement run
   by the factory. */
#define CMInstanceMIStub(pfx, pn, broker, hook)                                                        \
  static CMPIInstanceMIFT instMIFT__ = {                                                               \
      CMPICurrentVersion,     CMPICurrentVersion,  "instance" #pn,   pfx##Cleanup,                     \
      pfx##EnumInstanceNames, pfx##EnumInstances,  pfx##GetInstance, pfx##CreateInstance,              \
      pfx##ModifyInstance,    pfx##DeleteInstance, pfx##ExecQuery,                                     \
  };                                                                                                   \
  CMPI_EXTERN_C CMPIInstanceMI *pn##_Create_InstanceMI(const CMPIBroker *brkr, const CMPIContext *ctx, \
                                                       CMPIStatus *rc) {                               \
    static CMPIInstanceMI mi = {NULL, &instMIFT__};                                                    \
    (void)ctx;                                                                                         \
    (void)rc;                                                                                          \
    broker = brkr;                                                                                     \
    hook;                                                                                              \
    return &mi;                                                                                        \
  }

#define CMAssociationMIStub(pfx, pn, broker, hook)                                                           \
  static CMPIAssociationMIFT assocMIFT__ = {                                                                 \
      CMPICurrentVersion, CMPICurrentVersion,   "association" #pn, pfx##AssociationCleanup,                  \
      pfx##Associators,   pfx##AssociatorNames, pfx##References,   pfx##ReferenceNames,                      \
  };                                                                                                         \
  CMPI_EXTERN_C CMPIAssociationMI *pn##_Create_AssociationMI(const CMPIBroker *brkr, const CMPIContext *ctx, \
                                                             CMPIStatus *rc) {                               \
    static CMPIAssociationMI mi = {NULL, &assocMIFT__};                                                      \
    (void)ctx;                                                                                               \
    (void)rc;                                                                                                \
    broker = brkr;                                                                                           \
    hook;                                                                                                    \
    return &mi;                                                                                              \
  }

#define CMMethodMIStub(pfx, pn, broker, hook)                                                                        \
  static CMPIMethodMIFT methMIFT__ = {                                                                               \
      CMPICurrentVersion, CMPICurrentVersion, "method" #pn, pfx##MethodCleanup, pfx##InvokeMethod,                   \
  };                                                                                                                 \
  CMPI_EXTERN_C CMPIMethodMI *pn##_Create_MethodMI(const CMPIBroker *brkr, const CMPIContext *ctx, CMPIStatus *rc) { \
    static CMPIMethodMI mi = {NULL, &methMIFT__};                                                                    \
    (void)ctx;                                                                                                       \
    (void)rc;                                                                                                        \
    broker = brkr;                                                                                                   \
    hook;                                                                                                            \
    return &mi;                                                                                                      \
  }

#define CMPropertyMIStub(pfx, pn, broker, hook)                                                        \
  static CMPIPropertyMIFT propMIFT__ = {                                                               \
      CMPICurrentVersion, CMPICurrentVersion, "property" #pn, pfx##PropertyCleanup,                    \
      pfx##SetProperty,   pfx##GetProperty,   NULL,                                                    \
  };                                                                                                   \
  CMPI_EXTERN_C CMPIPropertyMI *pn##_Create_PropertyMI(const CMPIBroker *brkr, const CMPIContext *ctx, \
                                                       CMPIStatus *rc) {                               \
    static CMPIPropertyMI mi = {NULL, &propMIFT__};                                                    \
    (void)ctx;                                                                                         \
    (void)rc;                                                                                          \
    broker = brkr;                                                                                     \
    hook;                                                                                              \
    return &mi;                                                                                        \
  }

#endif
