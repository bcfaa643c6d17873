/*
 * libMivarCommon's database operations: the settings and status readers over
 * the daemon's settings database, the user accounts of the web database and
 * the privilege groups of the profile database, and the display-details
 * writers. Each call opens its database (never creating the file), sets a
 * busy time-out of 5 ms, binds every value as a statement parameter, and
 * finalizes and closes on every path. Records and sizes: MIVArCommon.h.
 */
#ifndef MIVAR_COMMON_MIVARDBMANAGEMENT_H
#define MIVAR_COMMON_MIVARDBMANAGEMENT_H

#include "MIVArCommon.h"

/* Fixed paths (put under MIVAR_ROOT by the platform when it is set). */
#define MIVAR_SETTINGS_DB_PATH "/home/divudazorivEdo/tmpfs/mivarsettings.db"
#define MIVAR_WEB_DB_PATH "/home/divudazorivEdo/tmpfs/Web/tavixweb.db"
#define MIVAR_PROFILE_DB_PATH "/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db"

/* The busy time-out of every connection, in milliseconds. */
#define MIVAR_DB_BUSY_TIMEOUT_MS 5

MIVAR_COMMON_BEGIN_DECLS

/* ---- Single values of the settings database ---- */

/* The RegisterValue text of (RegisterId, GroupId), at most 22 characters, into
 * a buffer of MIVAR_REGISTER_VALUE_SIZE bytes. 0, or the SQLite code (101 no
 * such row, 5 busy) with the buffer untouched. */
MIVAR_COMMON_API int GetRegisterValue(int RegisterId, int GroupId, char* RegisterValue);

/* Register 76 of group 5 (FWU_RIGHTS); -1 when it cannot be read as a number. */
MIVAR_COMMON_API int CheckFirmwareUpdateSupport(void);

/* Status of StatusTable row registerId (MIVAR_STATE, FWU_STATUS); -1 when it
 * cannot be read or the row is missing. */
MIVAR_COMMON_API int GetMonitorStatus(int registerId);

/* The first row of RegisterId (any group) into RegisterValue (at most 22
 * characters), then the name of that function id from the profile database
 * into FunctionButtonName (MIVAR_FUNCTION_NAME_SIZE bytes). 0; the SQLite code
 * of a failing open, prepare or step (101 no register row); -1 when the
 * function id has no name. */
MIVAR_COMMON_API int GetFunctionButtonNameByRegisterId(int RegisterId, char* RegisterValue, char* FunctionButtonName);

/* The name of a function id (MIVAR_FUNCTION_NAME_SIZE bytes). 0; the SQLite
 * code of a failing open or prepare; -1 when there is no such function. */
MIVAR_COMMON_API int GetFunctionButtonNameById(int functionId, char* FunctionButtonName);

/* Register 91 / 92 as a number; -1 when it cannot be read. */
MIVAR_COMMON_API int GetWSManSetupState(void);
MIVAR_COMMON_API int GetWSIdentifyState(void);

/* ProductVendor and ProductVersion of the first WS-Identify row of the
 * profile database (MIVAR_WSIDENTIFY_TEXT_SIZE bytes each). 0 or -1. */
MIVAR_COMMON_API int WSIdentifySupportDetails(char* ProductVendor, char* ProductVersion);

/* ---- Group records ----
 *
 * Each fills the caller's record from its group's rows, by position; fields
 * of rows not listed keep what the caller put there. 0 when the rows were
 * read; an SQLite code when the database cannot be opened, a statement cannot
 * be prepared or a step fails; the busy result when SQLite stays busy (5 after
 * printing "status == SQLITE_BUSY!!" for image adjustment and management, -1
 * for the others). On any failure the record is left as it was. */
MIVAR_COMMON_API int GetImageAdjustmentInfo(ImageAdjustment* psImageAdjustment);
MIVAR_COMMON_API int GetPIPSettingsInfo(OstrelPIPSettings* psPIPSettings);
MIVAR_COMMON_API int GetRemoteManagementServerInfo(RemoteManagementServer* psRemoteManagement);
MIVAR_COMMON_API int GetDisplayManagementInfo(ManagementInfo* psManagementInfo);
MIVAR_COMMON_API int GetOSDMenuAndMessagesInfo(OSDMenuAndMessageInfo* psOSDInfo);
MIVAR_COMMON_API int GetBezelButtonInfo(BezelButtonInfo* psBezelButton);
MIVAR_COMMON_API int GetTestPatternInfo(TestPatternInfo* psTestPattern);
/* Picture-in-picture states, then group 1: the selected input and its name. */
MIVAR_COMMON_API int GetVideoInputInfo(VideoSourceInfo* psVideoSource);
/* Group 9, the display details of the web database and the video input. */
MIVAR_COMMON_API int GetMoinitorInfo(MonitorInfo* psMonitorInfo);
/* One preset; ActiveColorSpace is set to presetNumber first (also when the
 * preset is missing: 101). */
MIVAR_COMMON_API int GetColorSpaceInfoById(ColorSpaceInfo* psColorSpace, int presetNumber);
/* The active preset (register 1 of group 0), ColorSpaceName left alone. */
MIVAR_COMMON_API int GetColorSpaceInfo(ColorSpaceInfo* psColorSpace);
/* Every preset in PresetNumber order, at most capacity of them. 0; -1 busy. */
MIVAR_COMMON_API int GetColorSpacesInfo(ColorSpaceInfo* psColorSpaces, int capacity);
/* Button 0 to 3: its function id and name followed by "(F1)" to "(F4)";
 * then, for any button, the mode (register 119). The mode read's result. */
MIVAR_COMMON_API int GetFunctionButtonInfoById(FunctionButtonInfo* psFunctionButton, int buttonSetting);

/* ---- User accounts (web database) and groups (profile database) ----
 *
 * Passwords are stored as plain text because the web application checks its
 * logins against the same table; they are never printed. errMsg buffers hold
 * MIVAR_ERR_MSG_SIZE bytes. */

MIVAR_COMMON_API int GetUsersCount(int* count);
/* Rows in userid order, at most capacity. 0 or -1. */
MIVAR_COMMON_API int GetUsersInfo(OstrelUser* psUsers, int capacity);
MIVAR_COMMON_API int GetUserDetails(const char* user_name, OstrelUser* psUser, char* errMsg);
MIVAR_COMMON_API int CheckExistingUser(const char* user_name, unsigned char* exist);
/* A new ordinary user (privilegeid 2); -1 when the name exists. */
MIVAR_COMMON_API int AddUserAccount(const char* user_name, const char* user_password);
/* Sets the password of oldUser->User to newUser->Password; -1 when the user is
 * missing or the two passwords are equal (exactly: a change of letter case is a change). */
MIVAR_COMMON_API int EditUserAccount(const OstrelUser* oldUser, const OstrelUser* newUser);
MIVAR_COMMON_API int DeleteUserAccount(const char* user_name);
MIVAR_COMMON_API int IsAdminUser(const char* user_name, unsigned char* admin, char* errMsg);
MIVAR_COMMON_API int CheckUsernameValidity(const char* user_name, char* errMsg);
MIVAR_COMMON_API int CheckPasswordValidity(const char* password, char* errMsg);
/* Rows of tbl_privileges in table order, at most capacity. 0; -1 busy; the
 * SQLite code when the database cannot be opened or the statement prepared. */
MIVAR_COMMON_API int GetUserGroupsInfo(OstrelUserGroup* psGroups, int capacity);
MIVAR_COMMON_API int GetGroupDetails(const char* group_name, OstrelUserGroup* psGroup);

/* ---- Display details (row dispid 1 of the web database) ----
 * 0 when the update or insert completed, -1 on any failure (row unchanged). */
MIVAR_COMMON_API int UpdateDisplayName(const char* displayname);
/* "day/month/year"; stores the three numbers as decimal texts. */
MIVAR_COMMON_API int UpdateDeploymentDate(const char* deployment_date);
MIVAR_COMMON_API int UpdateDeploymentLocation(const char* deploymentlocation);

MIVAR_COMMON_END_DECLS

#endif /* MIVAR_COMMON_MIVARDBMANAGEMENT_H */
