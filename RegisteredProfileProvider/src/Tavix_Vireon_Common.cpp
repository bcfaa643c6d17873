// The profile registry's shared routines.
#include "Tavix_Vireon_Common.h"

#include <cstring>

// Scans the profile table for an exact id; null gives -1, like an unknown id.
int TvRegisteredProfileRow(const char* id) {
  if (!id) return -1;
  for (int i = 0; i < kRegisteredProfileCount; ++i)
    if (strcmp(id, RegisteredProfilesInfo[i].InstanceId) == 0) return i;
  return -1;
}
