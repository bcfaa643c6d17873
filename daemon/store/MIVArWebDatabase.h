// The daemon's upkeep of the web application's databases: the schema check that
// restores the web database from the profile database, the activity log, the
// factory-reset writers, the certificate rows, the WS-Identify revision and the
// display details read for the USB device link.
#pragma once

#include <cstddef>
#include <ctime>

#define MIVAR_WEB_DB_PATH "/home/divudazorivEdo/tmpfs/Web/tavixweb.db"
#define MIVAR_PROFILE_DB_PATH "/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db"
// The web server's error log, removed after a group 11 set request:
// "/home/ostrelWeb/logs/error_log".
#define MIVAR_WEB_HOME "/home"
#define MIVAR_WEB_LOG_FOLDER "ostrelWeb/logs"
#define MIVAR_WEB_ERROR_LOG "error_log"

// Tables compared at start-up (ValidateDatabaseDetail types).
enum {
  DB_TABLE_RECENT_ACTIVITY = 0,
  DB_TABLE_USERS = 1,
  DB_TABLE_GROUPS = 2,
  DB_TABLE_ACTIVITY_TIME = 3,
  DB_TABLE_WEBSETUP = 4,
  DB_TABLE_CERTIFICATES = 5,
};

// RetrieveCustomAssetTag types.
enum {
  CUSTOMER_ID_ASSET_TAG = 0,
  DEPLOYMENT_DATE = 1,
  DEPLOYMENT_LOCATION = 2,
  DISPLAY_NAME = 3,
};

// CALIB_PROCESS_TYPE: which calibration completed (activity of register 166).
enum {
  FACTORY_CALIBRATION_PROCESS = 0,
  BREVIK_CALIBRATION_PROCESS = 1,
  STANDARD_CALIBRATION_PROCESS = 2,
  LUT_UPLOAD_PROCESS = 3,
  LUT_DOWNLOAD_PROCESS = 4,
  THIRD_PARTY_PROCESS = 5,
};

constexpr int MIVAR_ACTIVITY_ENTRIES = 10;

int ValidateDatabaseDetail(int Type);

int CommitRecentActivity(int RegisterId, int RegisterValue);
int UpdateRecentActivity(const char* text);
int InsertRecentActivity(int number, const char* text, time_t localTime);
int PerformRecentActivityOperation(int unused);
// Fills at most capacity entry numbers in ascending order; 0 or -1.
int RetrieveRegisterId(int* RegisterIds, int capacity);
int RefreshRecentActivityList(int NewRegisterId, int RegisterIdTobeCopied);
int DeleteRecentActivity(int RegisterId);
int DeleteRecentActivityDB(void);

int ResetAdminPassWord(void);
int ResetDateFormat(void);
int ResetSetupPage(void);

int UpdateSerialNumberforCertificate(const char* CertSerialNumber, int RSAKey, const char* CommonName);
int UpdateRevisionforWSMAN(const char* FirmwareRevision);

// Writes the text from the start of the buffer (at most size - 1 characters and
// a terminator); no row or another type leaves it empty. Returns 0.
int RetrieveCustomAssetTag(char* CustomDetails, size_t size, int RegisterType);
