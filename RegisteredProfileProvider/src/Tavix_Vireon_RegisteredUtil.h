// The management profiles the monitor implements: one constant table, read
// by the registered-profile class and by the profile associations.
#pragma once

#include <cstddef>

struct RegisteredInfo {
  const char* InstanceId;
  const char* Version;
  const char* RegisteredName;
};

// Rows in the order the operations return them: the vendor's own
// display-management profile first, then the DMTF profiles.
inline constexpr RegisteredInfo RegisteredProfilesInfo[] = {
    {"Tavix:Vireon-DisplayManagement-1.0.0", "1.0.0", "Vireon DisplayManagement"},
    {"CIM:DSP1025-SoftwareUpdate-1.0.0", "1.0.0", "Software Update"},
    {"CIM:DSP1034-SimpleIdentityManagement-1.0.1", "1.0.1", "Simple Identity Management"},
    {"CIM:DSP1039-RoleBasedAuthorization-1.0.0", "1.0.0", "Role Based Authorization"},
    {"CIM:DSP1004-BaseServer-1.0.1", "1.0.1", "Base Server"},
};
inline constexpr int kRegisteredProfileCount =
    static_cast<int>(sizeof RegisteredProfilesInfo / sizeof RegisteredProfilesInfo[0]);

// The one profile whose organisation is the vendor ("Other"), not the DMTF.
inline constexpr const char* kVendorProfileId = "Tavix:Vireon-DisplayManagement-1.0.0";
