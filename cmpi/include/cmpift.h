/* CMPI 2.0: encapsulated types and function tables (broker side and provider side). */
#ifndef _CMPIFT_H_
#define _CMPIFT_H_

#include "cmpidt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- broker */

struct _CMPIBrokerFT {
  /* Broker and providers compile in the offset of each member, so inserting, removing or
     reordering one would make separately built modules call the wrong function. The capability
     word and version sit at the front and can be read before any function pointer is used. */
  unsigned int brokerCapabilities;
  unsigned int brokerVersion;
  const char *brokerName;
  /* Bringing a new thread to the broker takes three steps: the existing thread calls
     prepareAttachThread to get a context for it, the new thread passes that context to
     attachThread before its other broker calls, and detachThread closes the pairing before the
     thread ends. */
  CMPIContext *(*prepareAttachThread)(const CMPIBroker *mb, const CMPIContext *ctx);
  CMPIStatus (*attachThread)(const CMPIBroker *mb, const CMPIContext *ctx);
  CMPIStatus (*detachThread)(const CMPIBroker *mb, const CMPIContext *ctx);
  CMPIStatus (*deliverIndication)(const CMPIBroker *mb, const CMPIContext *ctx, const char *ns,
                                  const CMPIInstance *ind);
  /* Entries that produce a value return it and report their status through rc; entries with
     nothing else to return hand back the CMPIStatus itself. Look at rc before using the
     enumeration, since the pointer alone does not say why a call failed. */
  CMPIEnumeration *(*enumerateInstanceNames)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                             CMPIStatus *rc);
  /* The property list has no count beside it, so its end is marked by a NULL entry, as in {
     "Name", "Status", NULL }. Without that last entry the list would be read past its end. */
  CMPIInstance *(*getInstance)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                               const char **properties, CMPIStatus *rc);
  /* The result is the path of the new instance, not the instance. A caller that wants the stored
     property values has to pass this path to getInstance. */
  CMPIObjectPath *(*createInstance)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                    const CMPIInstance *inst, CMPIStatus *rc);
  CMPIStatus (*modifyInstance)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                               const CMPIInstance *inst, const char **properties);
  CMPIStatus (*deleteInstance)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op);
  CMPIEnumeration *(*execQuery)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                const char *query, const char *lang, CMPIStatus *rc);
  CMPIEnumeration *(*enumerateInstances)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                         const char **properties, CMPIStatus *rc);
  /* The four filters share one type, so swapping two of them compiles silently. The role filter
     concerns the end of the association held by op, and resultRole the end held by the objects
     returned. */
  CMPIEnumeration *(*associators)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                  const char *assocClass, const char *resultClass, const char *role,
                                  const char *resultRole, const char **properties, CMPIStatus *rc);
  CMPIEnumeration *(*associatorNames)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                      const char *assocClass, const char *resultClass, const char *role,
                                      const char *resultRole, CMPIStatus *rc);
  /* This returns the association instances that point at op rather than the objects at their far
     end. That is why resultClass filters the association class here and there is no resultRole. */
  CMPIEnumeration *(*references)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                 const char *resultClass, const char *role, const char **properties, CMPIStatus *rc);
  CMPIEnumeration *(*referenceNames)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                                     const char *resultClass, const char *role, CMPIStatus *rc);
  /* Three results come back separately: the method's own return value as CMPIData, its output
     parameters in out, and the status of the call in rc. A method that ran and returned 4 to
     signal its own failure can still leave a good rc, so callers check both. */
  CMPIData (*invokeMethod)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op, const char *method,
                           const CMPIArgs *in, CMPIArgs *out, CMPIStatus *rc);
  /* CMPIValue is a union and does not record which member was filled, so type must name that
     member. A mismatched pair makes the receiver read the bytes as something else. */
  CMPIStatus (*setProperty)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op, const char *name,
                            const CMPIValue *value, CMPIType type);
  CMPIData (*getProperty)(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op, const char *name,
                          CMPIStatus *rc);
};

struct _CMPIBrokerEncFT {
  int ftVersion;
  CMPIInstance *(*newInstance)(const CMPIBroker *mb, const CMPIObjectPath *op, CMPIStatus *rc);
  CMPIObjectPath *(*newObjectPath)(const CMPIBroker *mb, const char *ns, const char *cn, CMPIStatus *rc);
  CMPIArgs *(*newArgs)(const CMPIBroker *mb, CMPIStatus *rc);
  CMPIString *(*newString)(const CMPIBroker *mb, const char *data, CMPIStatus *rc);
  /* Both the capacity and the element type are settled here, because the array table has no entry
     to resize or retype. With max 3, the valid indexes are 0 to 2. */
  CMPIArray *(*newArray)(const CMPIBroker *mb, CMPICount max, CMPIType type, CMPIStatus *rc);
  CMPIDateTime *(*newDateTime)(const CMPIBroker *mb, CMPIStatus *rc);
  /* The interval flag decides how binTime is read: as microseconds since the epoch when false, or
     as a length of time in microseconds when true. An interval of 90 seconds is therefore passed
     as 90000000. */
  CMPIDateTime *(*newDateTimeFromBinary)(const CMPIBroker *mb, CMPIUint64 binTime, CMPIBoolean interval,
                                         CMPIStatus *rc);
  CMPIDateTime *(*newDateTimeFromChars)(const CMPIBroker *mb, const char *utcTime, CMPIStatus *rc);
  /* There are two results: the parsed expression is returned, and the list of selected properties
     is written through projection. The status parameter is named st here but serves like rc
     elsewhere. */
  CMPISelectExp *(*newSelectExp)(const CMPIBroker *mb, const char *query, const char *lang, CMPIArray **projection,
                                 CMPIStatus *st);
  CMPIBoolean (*classPathIsA)(const CMPIBroker *mb, const CMPIObjectPath *op, const char *type, CMPIStatus *rc);
  /* The object is untyped, here and in isOfType and getType, so the compiler accepts any pointer.
     It must be one of the encapsulated objects, whose shared start of hdl then ft is what makes
     such generic handling possible. */
  CMPIString *(*toString)(const CMPIBroker *mb, const void *object, CMPIStatus *rc);
  CMPIBoolean (*isOfType)(const CMPIBroker *mb, const void *object, const char *type, CMPIStatus *rc);
  CMPIString *(*getType)(const CMPIBroker *mb, const void *object, CMPIStatus *rc);
  /* The compiler cannot check the variable arguments, and count is the callee's only measure of
     how many follow. A count larger than what was passed makes it read arguments that do not
     exist. */
  CMPIString *(*getMessage)(const CMPIBroker *mb, const char *msgId, const char *defMsg, CMPIStatus *rc,
                            CMPICount count, ...);
  /* The message can be given as plain characters in text or as an encapsulated string in the last
     parameter. The trace entry offers the same two forms. */
  CMPIStatus (*logMessage)(const CMPIBroker *mb, int severity, const char *id, const char *text,
                           const CMPIString *string);
  CMPIStatus (*trace)(const CMPIBroker *mb, int level, const char *component, const char *text,
                      const CMPIString *string);
  CMPIError *(*newCMPIError)(const CMPIBroker *mb, const char *owner, const char *msgID, const char *msg,
                             const CMPIErrorSeverity sev, const CMPIErrorProbableCause pc, const CMPIrc cimStatusCode,
                             CMPIStatus *rc);
  /* The handle is written through the last parameter, then passed by value to getMessage2 for
     lookups and finally to closeMessageFile. Lookups through it must finish before the close. */
  CMPIStatus (*openMessageFile)(const CMPIBroker *mb, const char *msgFile, CMPIMsgFileHandle *msgFileHandle);
  CMPIStatus (*closeMessageFile)(const CMPIBroker *mb, const CMPIMsgFileHandle msgFileHandle);
  CMPIString *(*getMessage2)(const CMPIBroker *mb, const char *msgId, const CMPIMsgFileHandle msgFileHandle,
                             const char *defMsg, CMPIStatus *rc, CMPICount count, ...);
};

struct _CMPIBrokerExtFT {
  int ftVersion;
  /* Entries in this table take no broker pointer, unlike those in the other three broker tables,
     so code that holds only the table can call them. */
  char *(*resolveFileName)(const char *filename);
  /* After macro expansion the first parameter reads void *(*start)(void *), a function that takes
     and returns an untyped pointer. The parm value is what start receives, so whatever it points
     to must outlive the new thread's use of it, which rules out a local of a caller that may
     return first. */
  int (*newThread)(CMPI_THREAD_RETURN(CMPI_THREAD_CDECL *start)(void *), void *parm, int detached);
  int (*joinThread)(CMPI_THREAD_TYPE thread, CMPI_THREAD_RETURN *retval);
  int (*exitThread)(CMPI_THREAD_RETURN return_code);
  int (*cancelThread)(CMPI_THREAD_TYPE thread);
  /* The unit is milliseconds, so 1500 asks for a pause of one and a half seconds. */
  int (*threadSleep)(CMPIUint32 msec);
  /* The flag behind once is what ties the callers together: they must all pass the address of the
     same int, since separate flags would each let init run. */
  int (*threadOnce)(int *once, void (*init)(void));
  /* The key is written through the pointer, and the get, set and destroy entries then take it by
     value, so creation has to come first. One key serves all threads while each thread stores its
     own value under it. */
  int (*createThreadKey)(CMPI_THREAD_KEY_TYPE *key, void (*cleanup)(void *));
  int (*destroyThreadKey)(CMPI_THREAD_KEY_TYPE key);
  void *(*getThreadSpecific)(CMPI_THREAD_KEY_TYPE key);
  int (*setThreadSpecific)(CMPI_THREAD_KEY_TYPE key, void *value);
  CMPI_MUTEX_TYPE (*newMutex)(int opt);
  void (*destroyMutex)(CMPI_MUTEX_TYPE);
  /* Neither lock nor unlock returns a status, so a failure is invisible to the caller. */
  void (*lockMutex)(CMPI_MUTEX_TYPE);
  void (*unlockMutex)(CMPI_MUTEX_TYPE);
  CMPI_COND_TYPE (*newCondition)(int opt);
  void (*destroyCondition)(CMPI_COND_TYPE);
  /* The caller must hold the mutex; it is given up during the wait and held again on return. Test
     the awaited condition in a loop around this call, because a wakeup does not prove that it
     holds. */
  int (*condWait)(CMPI_COND_TYPE cond, CMPI_MUTEX_TYPE mutex);
  int (*timedCondWait)(CMPI_COND_TYPE cond, CMPI_MUTEX_TYPE mutex, struct timespec *wait);
  /* The table can signal but has no broadcast entry, so releasing several waiters takes several
     signals or a waiter that passes the signal on. */
  int (*signalCondition)(CMPI_COND_TYPE cond);
};

struct _CMPIBrokerMemFT {
  /* The const here means that the version can be set only by an initialiser, and that one table
     cannot be assigned to another as a whole. */
  const int ftVersion;
  /* mark and release bracket a stretch of work: objects obtained from the broker after the mark
     are freed by the release that receives its CMPIGcStat. Long loops can use this to keep memory
     level, but a pointer kept from inside the bracket dangles afterwards. */
  CMPIGcStat *(*mark)(const CMPIBroker *mb, CMPIStatus *rc);
  CMPIStatus (*release)(const CMPIBroker *mb, const CMPIGcStat *gc);
  void *(*cmpiMalloc)(const CMPIBroker *mb, size_t size);
  void *(*cmpiCalloc)(const CMPIBroker *mb, size_t nElems, size_t sizeElem);
  /* Keep the old pointer until the result has been checked; overwriting it directly would lose the
     block if the call returns NULL. */
  void *(*cmpiRealloc)(const CMPIBroker *mb, void *ptr, size_t size);
  char *(*cmpiStrDup)(const CMPIBroker *mb, const char *str);
  /* Memory from the cmpi allocators goes back through this entry, not through the C library's
     free, which need not share the same heap. */
  void (*cmpiFree)(const CMPIBroker *mb, void *ptr);
  void (*freeInstance)(const CMPIBroker *mb, CMPIInstance *inst);
  void (*freeObjectPath)(const CMPIBroker *mb, CMPIObjectPath *obj);
  void (*freeArgs)(const CMPIBroker *mb, CMPIArgs *args);
  void (*freeString)(const CMPIBroker *mb, CMPIString *str);
  void (*freeArray)(const CMPIBroker *mb, CMPIArray *array);
  void (*freeDateTime)(const CMPIBroker *mb, CMPIDateTime *date);
  void (*freeSelectExp)(const CMPIBroker *mb, CMPISelectExp *se);
};

struct _CMPIBroker {
  /* The handle is the broker's private data and is not for providers to interpret. Calls go
     through a table and pass the broker again, as in mb->bft->deleteInstance(mb, ctx, op), because
     C supplies no implicit object. */
  void *hdl;
  const CMPIBrokerFT *bft;
  const CMPIBrokerEncFT *eft;
  const CMPIBrokerExtFT *xft;
  const CMPIBrokerMemFT *mft;
};

/* ---------------------------------------------------------------- context */

struct _CMPIContext {
  void *hdl;
  const CMPIContextFT *ft;
};

struct _CMPIContextFT {
  int ftVersion;
  /* clone makes a separate object that the caller owns and must hand to release, here and in the
     other object tables. It is the way to keep an object beyond the request that supplied it. */
  CMPIStatus (*release)(CMPIContext *ctx);
  CMPIContext *(*clone)(const CMPIContext *ctx, CMPIStatus *rc);
  CMPIData (*getEntry)(const CMPIContext *ctx, const char *name, CMPIStatus *rc);
  /* Indexes start at 0, so a full walk runs while index is below getEntryCount. The entry's name
     comes back through the name parameter, and its value is the return. */
  CMPIData (*getEntryAt)(const CMPIContext *ctx, CMPICount index, CMPIString **name, CMPIStatus *rc);
  CMPICount (*getEntryCount)(const CMPIContext *ctx, CMPIStatus *rc);
  /* The context is const although an entry is added: const covers only the hdl and ft pointers,
     not the data behind hdl. It is therefore no promise that the object stays unchanged. */
  CMPIStatus (*addEntry)(const CMPIContext *ctx, const char *name, const CMPIValue *value, const CMPIType type);
};

/* ---------------------------------------------------------------- result */

struct _CMPIResult {
  void *hdl;
  const CMPIResultFT *ft;
};

struct _CMPIResultFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIResult *rslt);
  CMPIResult *(*clone)(const CMPIResult *rslt, CMPIStatus *rc);
  /* A provider calls the return entries once for each item it delivers, then returnDone once to
     close the sequence. An empty result is just returnDone with no item before it. */
  CMPIStatus (*returnData)(const CMPIResult *rslt, const CMPIValue *value, const CMPIType type);
  CMPIStatus (*returnInstance)(const CMPIResult *rslt, const CMPIInstance *inst);
  CMPIStatus (*returnObjectPath)(const CMPIResult *rslt, const CMPIObjectPath *ref);
  CMPIStatus (*returnDone)(const CMPIResult *rslt);
  CMPIStatus (*returnError)(const CMPIResult *rslt, const CMPIError *er);
};

/* ---------------------------------------------------------------- error */

struct _CMPIError {
  void *hdl;
  const CMPIErrorFT *ft;
};

struct _CMPIErrorFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIError *er);
  CMPIError *(*clone)(const CMPIError *er, CMPIStatus *rc);
  CMPIErrorType (*getErrorType)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getOtherErrorType)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getOwningEntity)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getMessageID)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getMessage)(const CMPIError *er, CMPIStatus *rc);
  CMPIErrorSeverity (*getPerceivedSeverity)(const CMPIError *er, CMPIStatus *rc);
  CMPIErrorProbableCause (*getProbableCause)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getProbableCauseDescription)(const CMPIError *er, CMPIStatus *rc);
  CMPIArray *(*getRecommendedActions)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getErrorSource)(const CMPIError *er, CMPIStatus *rc);
  CMPIErrorSrcFormat (*getErrorSourceFormat)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getOtherErrorSourceFormat)(const CMPIError *er, CMPIStatus *rc);
  CMPIrc (*getCIMStatusCode)(const CMPIError *er, CMPIStatus *rc);
  CMPIString *(*getCIMStatusCodeDescription)(const CMPIError *er, CMPIStatus *rc);
  CMPIArray *(*getMessageArguments)(const CMPIError *er, CMPIStatus *rc);
  /* The setters cover only part of an error. Owner, message ID, message text, severity, probable
     cause and CIM status code have getters but no setters, so they must be right when newCMPIError
     is called. */
  CMPIStatus (*setErrorType)(CMPIError *er, const CMPIErrorType et);
  CMPIStatus (*setOtherErrorType)(CMPIError *er, const char *ot);
  CMPIStatus (*setProbableCauseDescription)(CMPIError *er, const char *pcd);
  CMPIStatus (*setRecommendedActions)(CMPIError *er, const CMPIArray *ra);
  CMPIStatus (*setErrorSource)(CMPIError *er, const char *es);
  CMPIStatus (*setErrorSourceFormat)(CMPIError *er, const CMPIErrorSrcFormat esf);
  CMPIStatus (*setOtherErrorSourceFormat)(CMPIError *er, const char *oef);
  CMPIStatus (*setCIMStatusCodeDescription)(CMPIError *er, const char *scd);
  CMPIStatus (*setMessageArguments)(CMPIError *er, CMPIArray *values);
};

/* ---------------------------------------------------------------- instance */

struct _CMPIInstance {
  void *hdl;
  const CMPIInstanceFT *ft;
};

struct _CMPIInstanceFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIInstance *inst);
  CMPIInstance *(*clone)(const CMPIInstance *inst, CMPIStatus *rc);
  CMPIData (*getProperty)(const CMPIInstance *inst, const char *name, CMPIStatus *rc);
  CMPIData (*getPropertyAt)(const CMPIInstance *inst, CMPICount index, CMPIString **name, CMPIStatus *rc);
  CMPICount (*getPropertyCount)(const CMPIInstance *inst, CMPIStatus *rc);
  CMPIStatus (*setProperty)(const CMPIInstance *inst, const char *name, const CMPIValue *value, CMPIType type);
  CMPIObjectPath *(*getObjectPath)(const CMPIInstance *inst, CMPIStatus *rc);
  /* The filter limits which properties the instance carries, and the keys list names those that
     identify it. Both are arrays without a count and end with a NULL entry. */
  CMPIStatus (*setPropertyFilter)(CMPIInstance *inst, const char **propertyList, const char **keys);
  CMPIStatus (*setObjectPath)(CMPIInstance *inst, const CMPIObjectPath *op);
  CMPIStatus (*setPropertyWithOrigin)(const CMPIInstance *inst, const char *name, const CMPIValue *value, CMPIType type,
                                      const char *origin);
};

/* ---------------------------------------------------------------- object path */

struct _CMPIObjectPath {
  void *hdl;
  const CMPIObjectPathFT *ft;
};

struct _CMPIObjectPathFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIObjectPath *op);
  CMPIObjectPath *(*clone)(const CMPIObjectPath *op, CMPIStatus *rc);
  CMPIStatus (*setNameSpace)(CMPIObjectPath *op, const char *ns);
  CMPIString *(*getNameSpace)(const CMPIObjectPath *op, CMPIStatus *rc);
  CMPIStatus (*setHostname)(CMPIObjectPath *op, const char *hn);
  CMPIString *(*getHostname)(const CMPIObjectPath *op, CMPIStatus *rc);
  CMPIStatus (*setClassName)(CMPIObjectPath *op, const char *cn);
  CMPIString *(*getClassName)(const CMPIObjectPath *op, CMPIStatus *rc);
  CMPIStatus (*addKey)(CMPIObjectPath *op, const char *name, const CMPIValue *value, const CMPIType type);
  CMPIData (*getKey)(const CMPIObjectPath *op, const char *name, CMPIStatus *rc);
  CMPIData (*getKeyAt)(const CMPIObjectPath *op, CMPICount index, CMPIString **name, CMPIStatus *rc);
  CMPICount (*getKeyCount)(const CMPIObjectPath *op, CMPIStatus *rc);
  /* This copies the namespace alone, while the next entry copies the host too. Choose the second
     when op must point to the same system as src. */
  CMPIStatus (*setNameSpaceFromObjectPath)(CMPIObjectPath *op, const CMPIObjectPath *src);
  CMPIStatus (*setHostAndNameSpaceFromObjectPath)(CMPIObjectPath *op, const CMPIObjectPath *src);
  CMPIData (*getClassQualifier)(const CMPIObjectPath *op, const char *qName, CMPIStatus *rc);
  CMPIData (*getPropertyQualifier)(const CMPIObjectPath *op, const char *pName, const char *qName, CMPIStatus *rc);
  CMPIData (*getMethodQualifier)(const CMPIObjectPath *op, const char *methodName, const char *qName, CMPIStatus *rc);
  /* Three names lead to one value: the method, then its parameter, then the qualifier on that
     parameter. They share a type, so their order is not checked by the compiler. */
  CMPIData (*getParameterQualifier)(const CMPIObjectPath *op, const char *mName, const char *pName, const char *qName,
                                    CMPIStatus *rc);
  CMPIString *(*toString)(const CMPIObjectPath *op, CMPIStatus *rc);
};

/* ---------------------------------------------------------------- select expressions */

struct _CMPISelectExp {
  void *hdl;
  const CMPISelectExpFT *ft;
};

struct _CMPISelectExpFT {
  int ftVersion;
  CMPIStatus (*release)(CMPISelectExp *se);
  CMPISelectExp *(*clone)(const CMPISelectExp *se, CMPIStatus *rc);
  CMPIBoolean (*evaluate)(const CMPISelectExp *se, const CMPIInstance *inst, CMPIStatus *rc);
  CMPIString *(*getString)(const CMPISelectExp *se, CMPIStatus *rc);
  /* getDOC and getCOD return the same type for differently arranged forms of the condition, so
     using one where the other is meant compiles without complaint. */
  CMPISelectCond *(*getDOC)(const CMPISelectExp *se, CMPIStatus *rc);
  CMPISelectCond *(*getCOD)(const CMPISelectExp *se, CMPIStatus *rc);
  /* Property values come from the accessor callback rather than from an instance, so a condition
     can be tested before an instance is built. The parm pointer carries the caller's own data to
     the callback. */
  CMPIBoolean (*evaluateUsingAccessor)(const CMPISelectExp *se, CMPIAccessor *accessor, void *parm, CMPIStatus *rc);
};

/* ---------------------------------------------------------------- args */

struct _CMPIArgs {
  void *hdl;
  const CMPIArgsFT *ft;
};

struct _CMPIArgsFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIArgs *as);
  CMPIArgs *(*clone)(const CMPIArgs *as, CMPIStatus *rc);
  CMPIStatus (*addArg)(const CMPIArgs *as, const char *name, const CMPIValue *value, const CMPIType type);
  CMPIData (*getArg)(const CMPIArgs *as, const char *name, CMPIStatus *rc);
  CMPIData (*getArgAt)(const CMPIArgs *as, CMPICount index, CMPIString **name, CMPIStatus *rc);
  CMPICount (*getArgCount)(const CMPIArgs *as, CMPIStatus *rc);
};

/* ---------------------------------------------------------------- string */

struct _CMPIString {
  void *hdl;
  const CMPIStringFT *ft;
};

struct _CMPIStringFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIString *st);
  CMPIString *(*clone)(const CMPIString *st, CMPIStatus *rc);
  /* The characters belong to the string object: do not free them, and copy them if they are needed
     after the string is released. */
  const char *(*getCharPtr)(const CMPIString *st, CMPIStatus *rc);
};

/* ---------------------------------------------------------------- array */

struct _CMPIArray {
  void *hdl;
  const CMPIArrayFT *ft;
};

struct _CMPIArrayFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIArray *ar);
  CMPIArray *(*clone)(const CMPIArray *ar, CMPIStatus *rc);
  CMPICount (*getSize)(const CMPIArray *ar, CMPIStatus *rc);
  CMPIType (*getSimpleType)(const CMPIArray *ar, CMPIStatus *rc);
  CMPIData (*getElementAt)(const CMPIArray *ar, CMPICount index, CMPIStatus *rc);
  CMPIStatus (*setElementAt)(CMPIArray *ar, CMPICount index, const CMPIValue *value, CMPIType type);
};

/* ---------------------------------------------------------------- enumeration */

struct _CMPIEnumeration {
  void *hdl;
  const CMPIEnumerationFT *ft;
};

struct _CMPIEnumerationFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIEnumeration *en);
  CMPIEnumeration *(*clone)(const CMPIEnumeration *en, CMPIStatus *rc);
  /* Reading moves the enumeration forward even though en is const, and the table has no rewind.
     Ask hasNext before each call, which also handles an empty enumeration. */
  CMPIData (*getNext)(const CMPIEnumeration *en, CMPIStatus *rc);
  CMPIBoolean (*hasNext)(const CMPIEnumeration *en, CMPIStatus *rc);
  CMPIArray *(*toArray)(const CMPIEnumeration *en, CMPIStatus *rc);
};

/* ---------------------------------------------------------------- date-time */

struct _CMPIDateTime {
  void *hdl;
  const CMPIDateTimeFT *ft;
};

struct _CMPIDateTimeFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIDateTime *dt);
  CMPIDateTime *(*clone)(const CMPIDateTime *dt, CMPIStatus *rc);
  /* The number means a point in time or a duration depending on isInterval, so read the two
     together. */
  CMPIUint64 (*getBinaryFormat)(const CMPIDateTime *dt, CMPIStatus *rc);
  CMPIString *(*getStringFormat)(const CMPIDateTime *dt, CMPIStatus *rc);
  CMPIBoolean (*isInterval)(const CMPIDateTime *dt, CMPIStatus *rc);
};

/* ================================================================ providers */

typedef struct _CMPIInstanceMIFT CMPIInstanceMIFT;
typedef struct _CMPIInstanceMI {
  void *hdl;
  /* The table's functions take a pointer to this struct, and this struct points to the table. The
     typedef ahead of both breaks that circle. */
  const CMPIInstanceMIFT *ft;
} CMPIInstanceMI;

struct _CMPIInstanceMIFT {
  /* ftVersion describes the layout of this table, whereas miVersion is the provider's own version.
     Raising the second does not change which entries exist. */
  int ftVersion;
  int miVersion;
  const char *miName;
  /* The provider releases what it keeps behind hdl here, while ctx is still usable. The
     terminating flag distinguishes a broker shutdown from an unload while the broker keeps
     running. */
  CMPIStatus (*cleanup)(CMPIInstanceMI *mi, const CMPIContext *ctx, CMPIBoolean terminating);
  CMPIStatus (*enumerateInstanceNames)(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                                       const CMPIObjectPath *op);
  /* Instances are pushed one at a time through rslt, and the return value is only a status. The
     broker entry of the same name instead returns an enumeration to its caller. */
  CMPIStatus (*enumerateInstances)(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                                   const CMPIObjectPath *op, const char **properties);
  CMPIStatus (*getInstance)(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                            const CMPIObjectPath *op, const char **properties);
  /* The new path travels through rslt by returnObjectPath, matching the CMPIObjectPath that the
     broker-side createInstance returns. */
  CMPIStatus (*createInstance)(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                               const CMPIObjectPath *op, const CMPIInstance *inst);
  CMPIStatus (*modifyInstance)(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                               const CMPIObjectPath *op, const CMPIInstance *inst, const char **properties);
  CMPIStatus (*deleteInstance)(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                               const CMPIObjectPath *op);
  CMPIStatus (*execQuery)(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt, const CMPIObjectPath *op,
                          const char *query, const char *lang);
};

typedef struct _CMPIAssociationMIFT CMPIAssociationMIFT;
typedef struct _CMPIAssociationMI {
  void *hdl;
  const CMPIAssociationMIFT *ft;
} CMPIAssociationMI;

struct _CMPIAssociationMIFT {
  int ftVersion;
  int miVersion;
  const char *miName;
  CMPIStatus (*cleanup)(CMPIAssociationMI *mi, const CMPIContext *ctx, CMPIBoolean terminating);
  CMPIStatus (*associators)(CMPIAssociationMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                            const CMPIObjectPath *op, const char *asscClass, const char *resultClass, const char *role,
                            const char *resultRole, const char **properties);
  CMPIStatus (*associatorNames)(CMPIAssociationMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                                const CMPIObjectPath *op, const char *assocClass, const char *resultClass,
                                const char *role, const char *resultRole);
  CMPIStatus (*references)(CMPIAssociationMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                           const CMPIObjectPath *op, const char *resultClass, const char *role,
                           const char **properties);
  CMPIStatus (*referenceNames)(CMPIAssociationMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                               const CMPIObjectPath *op, const char *resultClass, const char *role);
};

typedef struct _CMPIMethodMIFT CMPIMethodMIFT;
typedef struct _CMPIMethodMI {
  void *hdl;
  const CMPIMethodMIFT *ft;
} CMPIMethodMI;

struct _CMPIMethodMIFT {
  int ftVersion;
  int miVersion;
  const char *miName;
  CMPIStatus (*cleanup)(CMPIMethodMI *mi, const CMPIContext *ctx, CMPIBoolean terminating);
  /* The method's return value goes through rslt with returnData, and output parameters are added
     to out. The in arguments are for reading only. */
  CMPIStatus (*invokeMethod)(CMPIMethodMI *mi, const CMPIContext *ctx, const CMPIResult *rslt, const CMPIObjectPath *op,
                             const char *method, const CMPIArgs *in, CMPIArgs *out);
};

typedef struct _CMPIPropertyMIFT CMPIPropertyMIFT;
typedef struct _CMPIPropertyMI {
  void *hdl;
  const CMPIPropertyMIFT *ft;
} CMPIPropertyMI;

struct _CMPIPropertyMIFT {
  int ftVersion;
  int miVersion;
  const char *miName;
  CMPIStatus (*cleanup)(CMPIPropertyMI *mi, const CMPIContext *ctx, CMPIBoolean terminating);
  /* Here value and type arrive together in one CMPIData, unlike the broker's setProperty, which
     takes them as two parameters. */
  CMPIStatus (*setProperty)(CMPIPropertyMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                            const CMPIObjectPath *op, const char *name, const CMPIData data);
  CMPIStatus (*getProperty)(CMPIPropertyMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                            const CMPIObjectPath *op, const char *name);
  CMPIStatus (*setPropertyWithOrigin)(CMPIPropertyMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                                      const CMPIObjectPath *op, const char *name, const CMPIData data,
                                      const char *origin);
};

#ifdef __cplusplus
}
#endif

#endif
