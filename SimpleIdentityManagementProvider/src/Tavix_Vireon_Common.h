// libcmpiAccountsProfile's common unit: the frame, the identity kinds, the
// builders the account service borrows from the identity and account units,
// the system-reference check, the handling of account records, which hold
// passwords and are cleared before their memory is given back, and the
// association engine with this library's parameter check, pair builder and
// membership rules.
#pragma once

#include <cstddef>

#include "Tavix_Vireon_Assoc.h"
#include "Tavix_Vireon_Frame.h"
#include "Tavix_Vireon_Rows.h"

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

// ---- associations

// The two rule-bound association classes.
typedef enum ASSOC_TYPE { ASSIGNED_IDENTITY = 1, MEMBER_COLLECTION = 2 } ASSOC_TYPE_E;
typedef ASSOC_TYPE_E IDENTITY_ASSOC_TYPE;
// Direction of an AssignedIdentity request, by the source's class.
typedef enum ASSIGNED_IDENTITY_ASSOC {
  ASSIGNED_LEFT_RIGHT = 1,          // an identity
  ASSIGNED_ACCOUNT_RIGHT_LEFT = 2,  // an account
  ASSIGNED_GROUP_RIGHT_LEFT = 3,    // a group
} ASSIGNED_IDENTITY_ASSOC_E;
// Direction of a MemberOfCollection request, by the source's class.
typedef enum MEMBER_COLLECTION_ASSOC {
  ASSIGNED_GROUP_LEFT_RIGHT = 1,      // a group
  ASSIGNED_ROLE_LEFT_RIGHT = 2,       // a role
  ASSIGNED_IDENTITY_RIGHT_LEFT = 3,   // an identity
  ASSIGNED_PRIVILEGE_RIGHT_LEFT = 4,  // a privilege
} MEMBER_COLLECTION_ASSOC_E;

// Progress lines of the association units.
extern const TvAssocTraces kNoTraces;
extern const TvAssocTraces kHostedServiceTraces;
extern const TvAssocTraces kElementCapabilitiesTraces;

// The key fields the rules compare: longer keys match nothing.
inline constexpr size_t kRuleKeySize = 100;

// The membership rules on key texts: set *Match to 1 when the source key and
// the target key are tied in the direction given, never clear it; return 0.
int match_instance_assigned_identity(const char* key1, const char* key2, int* Match,
                                     ASSIGNED_IDENTITY_ASSOC_E assoc_type);
int match_instance_member_collection(const char* key1, const char* key2, int* Match,
                                     MEMBER_COLLECTION_ASSOC_E assoc_type);
// Reads the keys of the source path and of the target (its instance when
// given, else its path) and applies the rule of className: 0, or -1 with rc set.
int get_instance_from_key(const CMPIObjectPath* SourceOp, const CMPIInstance* Instance, const CMPIObjectPath* TargetOp,
                          const CMPIBroker* _broker, CMPIStatus* rc, int* Match, const char* _ClassName);
// The rule-filtered pair builder of AssignedIdentity and MemberOfCollection.
int _assoc_create_refs_1toN_Assigned_Or_Member(const CMPIBroker* _broker, const CMPIContext* ctx,
                                               const CMPIResult* rslt, const CMPIObjectPath* ref,
                                               const char* _ClassName, const char* _RefLeftClass,
                                               const char* _RefRightClass, const char* _RefLeft, const char* _RefRight,
                                               int inst, int associators, CMPIStatus* rc);
