// libcmpiScreenAdmin's common unit: the frame and the association engine, with
// this library's own pair builders.
#pragma once

#include "Tavix_Vireon_Assoc.h"
#include "Tavix_Vireon_Frame.h"

// Direction of a candidate pair in the endpoint key matching.
typedef enum ASSOC_TYPE { ASSOC_RIGHT_LEFT = 1, ASSOC_LEFT_RIGHT = 2 } ASSOC_TYPE_E;

int _assoc_create_refs_1toN_ProvideEndpoint(const CMPIBroker* _broker, const CMPIContext* ctx, const CMPIResult* rslt,
                                            const CMPIObjectPath* ref, const char* _ClassName,
                                            const char* _RefLeftClass, const char* _RefRightClass, const char* _RefLeft,
                                            const char* _RefRight, int inst, int associators, CMPIStatus* rc);
// For ElementSettingData: the IP configuration mode of the remote-management
// record (false, with the status set, when it cannot be read); -1 otherwise.
bool TvReadIpMode(const char* className, int* ipMode, CMPIStatus* rc);
// Like _assoc_create_refs_1toN_ProvideEndpoint; for ElementSettingData it
// reads the IP configuration mode first and sets IsNext and IsCurrent on the
// association instances. IPConfig_Count counts the current settings paired so
// far (the caller's, so that it carries over several right classes).
int _assoc_create_refs_1toN_ElementSetting(const CMPIBroker* _broker, const CMPIContext* ctx, const CMPIResult* rslt,
                                           const CMPIObjectPath* ref, const char* _ClassName, const char* _RefLeftClass,
                                           const char* _RefRightClass, const char* _RefLeft, const char* _RefRight,
                                           int inst, int associators, CMPIStatus* rc, int* IPConfig_Count);
// Whether a candidate belongs to the source. IPConfig_Count and IsCurrent are
// used by ElementSettingData only and may be null for the other classes.
int get_instance_from_key(const CMPIObjectPath* SourceOp, const CMPIInstance* Instance, const CMPIObjectPath* TargetOp,
                          const CMPIBroker* _broker, CMPIStatus* rc, int* Match, const char* _ClassName,
                          int* IPConfig_Count, int IP_Mode, int* IsCurrent);
int match_instance(const char* key1, const char* key2, int* Match, ASSOC_TYPE_E assoc_type);
int match_instance_elementsetting(const char* key1, const char* key2, int* Match, ASSOC_TYPE_E assoc_type,
                                  int* IPConfig_Count, int IP_Mode);

// Progress lines shared by several association units of this library.
extern const TvAssocTraces kEnumEntryTraces;  // EnumInstances: the entry line only
extern const TvAssocTraces kServiceTraces;    // the two enumerations and GetInstance
extern const TvAssocTraces kSettingTraces;    // every operation of the setting-data associations
