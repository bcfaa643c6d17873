// libcmpiFirmwareInstall's common unit: the frame, the row-backed classes'
// table, and the key check of the installation service's path.
#pragma once

#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_Instance.h"
#include "Tavix_Vireon_Rows.h"

// The installation service: class, Name suffix.
inline constexpr const char* kTvInstallServiceClass = "Tavix_Vireon_SoftwareInstallationService";
inline constexpr const char* kTvInstallServiceSuffix = "-SoftwareInstallationService";

// The installation service's keys, all compared ignoring case: Name and
// SystemName are both read before either is compared with the system name.
// CMPI_RC_ERR_FAILED when the monitor record cannot be read, else
// CMPI_RC_ERR_NOT_FOUND for a key.
inline constexpr TvKeyCheck kTvInstallServiceKeys = {
    .rules = {{"Name", TvKeyIs::kPresent, "Could not get Name of instance."},
              {"SystemName", TvKeyIs::kPresent, "Could not get systemName of instance."},
              {"Name", TvKeyIs::kSystemName, "Could not get Name of instance.",
               "This instance does not exist (wrong Name).", kTvInstallServiceSuffix},
              {"SystemName", TvKeyIs::kSystem, "Could not get systemName of instance.",
               "This instance does not exist (SystemName)."},
              {"SystemCreationClassName", TvKeyIs::kText, "Could not get CS CreationClassName of instance.",
               "This class name does not exist (wrong SystemCreationClassName).", "Linux_ComputerSystem"},
              {"CreationClassName", TvKeyIs::kClass, "Could not get CS CreationClassName of instance.",
               "This class name does not exist (wrong CreationClassName)."}},
    .systemRead = TvSystemRead::kFirst,
    .noSystemRc = CMPI_RC_ERR_FAILED,
};

// Checks a service path by kTvInstallServiceKeys against className. The
// outcome is rc: CMPI_RC_OK, or the failure with its text.
void Check_SoftwareInstallation_System_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* cop,
                                                       const char* className, CMPIStatus* rc);
