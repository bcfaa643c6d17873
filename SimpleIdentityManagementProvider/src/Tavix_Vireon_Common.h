// libcmpiAccountsProfile's common unit: the frame, the identity kinds, the
// builders the account service borrows from the identity and account units,
// the system-reference check and the handling of account records, which hold
// passwords and are cleared before their memory is given back.
#pragma once

#include <cstddef>

#include "Tavix_Vireon_Frame.h"

typedef enum INSTANCE_ID { ACCOUNT = 1, GROUP = 2 } INSTANCE_ID_E;

// Identity key prefixes.
inline constexpr char kAccountPrefix[] = "Tavix:Vireon_Identity-Account-";
inline constexpr char kGroupPrefix[] = "Tavix:Vireon_Identity-Group-";
// Longest name an identity key can carry: the user and group name fields.
inline constexpr size_t kIdentityNameMax = sizeof(OstrelUser::User) - 1;
static_assert(sizeof(OstrelUser::User) == sizeof(OstrelUserGroup::GroupName));
// An InstanceID of either kind with the longest name.
inline constexpr size_t kIdentityIdSize = sizeof kAccountPrefix + kIdentityNameMax;

CMPIObjectPath* _makePath_Tavix_Vireon_Identity(const CMPIObjectPath* ref, INSTANCE_ID_E kind, const char* name,
                                                CMPIStatus* rc);
CMPIObjectPath* _makePath_Tavix_Vireon_Account(const CMPIObjectPath* ref, const OstrelUser* user, CMPIStatus* rc);

// Whether path names this system through its keys clsKey and nameKey;
// CMPI_RC_OK in rc when it does.
void check_base_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* path, const char* clsKey,
                                const char* nameKey, CMPIStatus* rc);

// ---- account records

// Overwrites records that held passwords.
void TvClearUsers(OstrelUser* users, size_t n);

// One zeroed record cleared again when it goes out of scope.
struct TvUserRecord {
  OstrelUser u;
  TvUserRecord();
  ~TvUserRecord();
  TvUserRecord(const TvUserRecord&) = delete;
  TvUserRecord& operator=(const TvUserRecord&) = delete;
};

// The user table read for an enumeration: 0, or -1 (count failed), -2 (no
// users), -3 (the rows could not be read). Records are cleared on release.
struct TvUserList {
  OstrelUser* users = nullptr;
  int count = 0;
  size_t allocated = 0;
  int Read();
  ~TvUserList();
};

// A name field of a record as text: at most outSize - 1 bytes of the field,
// which need not be terminated.
void TvFieldText(char* out, size_t outSize, const char* field, size_t fieldSize);

// Group name of a record, bounded by its field.
struct TvGroupName {
  char text[sizeof(OstrelUserGroup::GroupName)];
  explicit TvGroupName(const OstrelUserGroup& g) { TvFieldText(text, sizeof text, g.GroupName, sizeof g.GroupName); }
};

// User name of a record, bounded by its field.
struct TvUserName {
  char text[sizeof(OstrelUser::User)];
  explicit TvUserName(const OstrelUser& u);
};
