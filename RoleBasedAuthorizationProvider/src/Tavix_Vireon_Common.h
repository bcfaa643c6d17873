// libcmpiRolesProfile's common unit: the frame, the role and privilege
// names the authorization service answers with, this library's check that a
// reference names this system (with texts of its own), the association
// engine with the plain pair builder, and a key check of software-installation
// paths (the range table of the display-setting registers is the frame's).
#pragma once

#include "Tavix_Vireon_Assoc.h"
#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_Rows.h"
#include "Tavix_Vireon_SetRequest.h"

// Index 0 the administrator's, 1 the user's.
inline constexpr const char* kRoleNames[2] = {"Administrator Role", "User Role"};
inline constexpr const char* kPrivilegeNames[2] = {"Administrator Privilege", "User Privilege"};

// Whether path names this system through its keys clsKey and nameKey;
// CMPI_RC_OK in rc when it does.
void check_base_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* path, const char* clsKey,
                                const char* nameKey, CMPIStatus* rc);

// The trace lines of the role library's row-backed classes.
inline constexpr TvRowTraces kRoleTraces = {
    nullptr,
    "--- Enter %s : CMPI EnumInstances()\n",
    "--- %s CMPI GetInstance() called\n",
};

// Progress lines of the two role associations.
extern const TvAssocTraces kRoleAssocTraces;

// Keys of a software-installation service path: Name or SystemName the host
// name, the system class Linux_ComputerSystem, the class the expected one
// (ignoring case). rc is left untouched when the path passes.
void Check_SoftwareInstallation_System_key_value_pairs(const CMPIBroker* _broker, const CMPIObjectPath* cop,
                                                       const char* className, CMPIStatus* rc);
