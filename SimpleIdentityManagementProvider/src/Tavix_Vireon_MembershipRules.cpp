// The fixed membership rules of the identity associations, on key texts
// alone: the account "Admin", the group "Administrators", the role
// "Administrator Role" and privilege 1 form the administrator side; every
// other account, "Users", "User Role" and privilege 2 the user side.
// Membership follows the account name alone, never its privilege.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

const char kAdminIdentity[] = "Tavix:Vireon_Identity-Account-Admin";
const char kAdministratorsIdentity[] = "Tavix:Vireon_Identity-Group-Administrators";
const char kUsersIdentity[] = "Tavix:Vireon_Identity-Group-Users";
const char kAdministrators[] = "Administrators";
const char kUsers[] = "Users";
const char kAdministratorRole[] = "Administrator Role";
const char kUserRole[] = "User Role";
const char kAdministratorPrivilege[] = "Tavix:Vireon_Privilege:1";
const char kUserPrivilege[] = "Tavix:Vireon_Privilege:2";

bool Is(const char* key, const char* text) { return strcmp(key, text) == 0; }

// The name after the account prefix, or null when key has no such prefix.
const char* AccountName(const char* key) {
  size_t n = sizeof kAccountPrefix - 1;
  return strncmp(key, kAccountPrefix, n) == 0 ? key + n : nullptr;
}

void Matched(int* Match, const char* rule) {
  printf("match: %s\n", rule);
  *Match = 1;
}

}  // namespace

int match_instance_assigned_identity(const char* key1, const char* key2, int* Match,
                                     ASSIGNED_IDENTITY_ASSOC_E assoc_type) {
  printf("match_instance_assigned_identity: %s / %s (%d)\n", key1, key2, int(assoc_type));
  switch (assoc_type) {
    case ASSIGNED_LEFT_RIGHT:
      // An account identity stands for whatever carries its name.
      if (const char* name = AccountName(key1)) {
        if (Is(key2, name)) Matched(Match, "account identity");
      } else if (Is(key1, kAdministratorsIdentity) && Is(key2, kAdministrators)) {
        Matched(Match, "Administrators identity");
      } else if (Is(key1, kUsersIdentity) && Is(key2, kUsers)) {
        Matched(Match, "Users identity");
      }
      break;
    case ASSIGNED_ACCOUNT_RIGHT_LEFT:
      if (const char* name = AccountName(key2)) {
        if (Is(key1, name)) Matched(Match, "account");
      }
      break;
    case ASSIGNED_GROUP_RIGHT_LEFT:
      if ((Is(key1, kAdministrators) && Is(key2, kAdministratorsIdentity)) ||
          (Is(key1, kUsers) && Is(key2, kUsersIdentity)))
        Matched(Match, "group");
      break;
  }
  return 0;
}

int match_instance_member_collection(const char* key1, const char* key2, int* Match,
                                     MEMBER_COLLECTION_ASSOC_E assoc_type) {
  printf("match_instance_member_collection: %s / %s (%d)\n", key1, key2, int(assoc_type));
  switch (assoc_type) {
    case ASSIGNED_GROUP_LEFT_RIGHT:
      if (Is(key1, kAdministrators) && Is(key2, kAdminIdentity)) Matched(Match, "Administrators member");
      else if (Is(key1, kUsers) && AccountName(key2) && !Is(key2, kAdminIdentity)) Matched(Match, "Users member");
      break;
    case ASSIGNED_ROLE_LEFT_RIGHT:
      if (Is(key1, kAdministratorRole) && (Is(key2, kAdministratorsIdentity) || Is(key2, kAdministratorPrivilege)))
        Matched(Match, "Administrator Role member");
      else if (Is(key1, kUserRole) && (Is(key2, kUsersIdentity) || Is(key2, kUserPrivilege)))
        Matched(Match, "User Role member");
      break;
    case ASSIGNED_IDENTITY_RIGHT_LEFT:
      // Account identities belong to groups only, group identities to roles only.
      if (Is(key1, kAdminIdentity)) {
        if (Is(key2, kAdministrators)) Matched(Match, "Admin in Administrators");
      } else if (AccountName(key1)) {
        if (Is(key2, kUsers)) Matched(Match, "account in Users");
      } else if (Is(key1, kAdministratorsIdentity)) {
        if (Is(key2, kAdministratorRole)) Matched(Match, "Administrators in Administrator Role");
      } else if (Is(key1, kUsersIdentity)) {
        if (Is(key2, kUserRole)) Matched(Match, "Users in User Role");
      }
      break;
    case ASSIGNED_PRIVILEGE_RIGHT_LEFT:
      if ((Is(key1, kAdministratorPrivilege) && Is(key2, kAdministratorRole)) ||
          (Is(key1, kUserPrivilege) && Is(key2, kUserRole)))
        Matched(Match, "privilege of its role");
      break;
  }
  return 0;
}
