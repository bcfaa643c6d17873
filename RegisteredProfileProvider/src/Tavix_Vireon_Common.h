// libcmpiProfileRegistry's common unit: the frame, the profile table and
// the association engine, whose pair builder pairs a source only with the
// objects whose keys match it.
#pragma once

#include "Tavix_Vireon_Assoc.h"
#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_Rows.h"
#include "Tavix_Vireon_RegisteredUtil.h"

// The row of the table whose InstanceId equals id exactly (case counts), or -1.
int TvRegisteredProfileRow(const char* id);

// ---- associations

// The association mode of a key match.
typedef enum PROFILE_ASSOC_TYPE {
  ELEMENT_CONFIRM_LEFT_RIGHT = 1,  // ElementConformsToProfile from a profile
  ELEMENT_CONFIRM_RIGHT_LEFT = 2,  // ElementConformsToProfile from an element
  REFERENCED_PROFILE = 3,          // ReferencedProfile
} PROFILE_ASSOC_TYPE_E;

// The key buffers of the match: longer keys match nothing.
inline constexpr size_t kProfileKeySize = 100;

// Sets *Match to 1 when the two keys are a profile and the CreationClassName
// of its central class (in either order), or are equal; never clears it.
int match_instance(const char* key1, const char* key2, int* Match, PROFILE_ASSOC_TYPE_E mode);
// Reads the source path's key and the candidate's (its instance when given,
// else its path) by the mode of className and matches them: 0, or -1 with rc set.
int get_instance_from_key(const CMPIObjectPath* SourceOp, const CMPIInstance* Instance, const CMPIObjectPath* TargetOp,
                          const CMPIBroker* _broker, CMPIStatus* rc, int* Match, const char* _ClassName);
