// libcmpiFirmwareInstall's common unit: the frame, the key check of the
// installation service's path, and the answers of this library's
// single-instance operations.
#pragma once

#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_Instance.h"

// The installation service: class, Name suffix.
inline constexpr const char* kTvInstallServiceClass = "Tavix_Vireon_SoftwareInstallationService";
inline constexpr const char* kTvInstallServiceSuffix = "-SoftwareInstallationService";

// Checks the four keys of a service path against the system name and the
// class name (all ignoring case). The outcome is rc: CMPI_RC_OK, or the
// failure with its text (CMPI_RC_ERR_FAILED when the monitor record cannot
// be read, CMPI_RC_ERR_NOT_FOUND for a key).
void Check_SoftwareInstallation_System_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* cop,
                                                       const char* className, CMPIStatus* rc);

// Hands a built object to the result and closes it, answering the builder's
// status; when none was built, answers CMPI_RC_ERR_FAILED failText and
// leaves the result open (a failure hands nothing back).
CMPIStatus TvAnswerPath(const CMPIResult* rslt, const CMPIObjectPath* op, CMPIStatus st, const char* failText);
CMPIStatus TvAnswerInst(const CMPIResult* rslt, const CMPIInstance* ci, CMPIStatus st, const char* failText);

// Reads the InstanceID key of a path of a class keyed by it and compares it
// exactly (case counts) with instanceId. CMPI_RC_OK, or CMPI_RC_ERR_NOT_FOUND
// with "Could not get InstanceID of instance." or "This class name does not
// exist (wrong InstanceID).".
CMPIStatus TvCheckInstanceId(const CMPIObjectPath* cop, const char* instanceId);
