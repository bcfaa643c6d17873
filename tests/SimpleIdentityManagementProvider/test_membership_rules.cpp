// The membership rules of the identity associations as tables: each row a
// source key, a target key and whether the rule of that direction ties them.
#include <gtest/gtest.h>

#include "Tavix_Vireon_Common.h"

namespace {

const char* const kAdminId = "Tavix:Vireon_Identity-Account-Admin";
const char* const kAdminsId = "Tavix:Vireon_Identity-Group-Administrators";
const char* const kUsersId = "Tavix:Vireon_Identity-Group-Users";

struct AssignedRow {
  ASSIGNED_IDENTITY_ASSOC_E direction;
  const char* source;
  const char* target;
  bool match;
};

const AssignedRow kAssigned[] = {
    // From an identity: an account identity to whatever carries its name.
    {ASSIGNED_LEFT_RIGHT, kAdminId, "Admin", true},
    {ASSIGNED_LEFT_RIGHT, kAdminId, "admin", false},
    {ASSIGNED_LEFT_RIGHT, kAdminId, "Admin2", false},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Account-grader-01", "grader-01", true},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Account-Users", "Users", true},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Account-", "", true},
    {ASSIGNED_LEFT_RIGHT, kAdminsId, "Administrators", true},
    {ASSIGNED_LEFT_RIGHT, kAdminsId, "Users", false},
    {ASSIGNED_LEFT_RIGHT, kUsersId, "Users", true},
    {ASSIGNED_LEFT_RIGHT, kUsersId, "Administrators", false},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Group-Operators", "Operators", false},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-account-Admin", "Admin", false},
    // From an account: its own identity only.
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "Admin", kAdminId, true},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "operator", "Tavix:Vireon_Identity-Account-operator", true},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "operator", "Tavix:Vireon_Identity-Account-Operator", false},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "Users", kUsersId, false},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "Users", "Tavix:Vireon_Identity-Account-Users", true},
    // From a group: its group identity only.
    {ASSIGNED_GROUP_RIGHT_LEFT, "Administrators", kAdminsId, true},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Administrators", kUsersId, false},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Users", kUsersId, true},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Users", "Tavix:Vireon_Identity-Account-Users", false},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Operators", "Tavix:Vireon_Identity-Group-Operators", false},
};

struct MemberRow {
  MEMBER_COLLECTION_ASSOC_E direction;
  const char* source;
  const char* target;
  bool match;
};

const MemberRow kMember[] = {
    // A group and its member account identities: by the account name alone.
    {ASSIGNED_GROUP_LEFT_RIGHT, "Administrators", kAdminId, true},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Administrators", "Tavix:Vireon_Identity-Account-operator", false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Administrators", kAdminsId, false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", "Tavix:Vireon_Identity-Account-operator", true},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", "Tavix:Vireon_Identity-Account-Admin2", true},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", kAdminId, false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", kUsersId, false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Operators", "Tavix:Vireon_Identity-Account-operator", false},
    // A role and its group identity and privilege.
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", kAdminsId, true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", "Tavix:Vireon_Privilege:1", true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", "Tavix:Vireon_Privilege:2", false},
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", kAdminId, false},
    {ASSIGNED_ROLE_LEFT_RIGHT, "User Role", kUsersId, true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "User Role", "Tavix:Vireon_Privilege:2", true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "User Role", kAdminsId, false},
    {ASSIGNED_ROLE_LEFT_RIGHT, "user role", kUsersId, false},
    // An identity and the collections it belongs to.
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kAdminId, "Administrators", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kAdminId, "Users", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kAdminId, "Administrator Role", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Identity-Account-operator", "Users", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Identity-Account-operator", "Administrators", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Identity-Account-operator", "User Role", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kAdminsId, "Administrator Role", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kAdminsId, "Administrators", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kUsersId, "User Role", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kUsersId, "Users", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Privilege:1", "Administrator Role", false},
    // A privilege and its role.
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:1", "Administrator Role", true},
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:1", "User Role", false},
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:2", "User Role", true},
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:3", "User Role", false},
};

TEST(MembershipRules, AssignedIdentity) {
  testing::internal::CaptureStdout();
  for (const auto& r : kAssigned) {
    int match = 0;
    EXPECT_EQ(match_instance_assigned_identity(r.source, r.target, &match, r.direction), 0);
    EXPECT_EQ(match, r.match ? 1 : 0) << r.direction << " " << r.source << " / " << r.target;
    // A match already found is never cleared.
    match = 1;
    match_instance_assigned_identity(r.source, r.target, &match, r.direction);
    EXPECT_EQ(match, 1);
  }
  testing::internal::GetCapturedStdout();
}

TEST(MembershipRules, MemberOfCollection) {
  testing::internal::CaptureStdout();
  for (const auto& r : kMember) {
    int match = 0;
    EXPECT_EQ(match_instance_member_collection(r.source, r.target, &match, r.direction), 0);
    EXPECT_EQ(match, r.match ? 1 : 0) << r.direction << " " << r.source << " / " << r.target;
    match = 1;
    match_instance_member_collection(r.source, r.target, &match, r.direction);
    EXPECT_EQ(match, 1);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
