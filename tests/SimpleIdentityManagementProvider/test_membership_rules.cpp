// The membership rules of the identity associations as tables: each row a
// source key, a target key and whether the rule of that direction ties them.
#include <gtest/gtest.h>

#include "Tavix_Vireon_Common.h"

namespace {

const char* const kRulesAdminId = "Tavix:Vireon_Identity-Account-Admin";
const char* const kRulesAdminsId = "Tavix:Vireon_Identity-Group-Administrators";
const char* const kRulesUsersId = "Tavix:Vireon_Identity-Group-Users";

// direction says how to read the other two fields: with ASSIGNED_LEFT_RIGHT the source is the
// identity's InstanceID and the target a name, with the two RIGHT_LEFT values it is the other way
// round.
struct AssignedRow {
  ASSIGNED_IDENTITY_ASSOC_E direction;
  const char* source;
  const char* target;
  bool match;
};

// What follows the prefix is compared whole and with case, so Admin matches neither admin nor
// Admin2. An account identity with an empty name even matches an empty target. Group identities
// are held to the two known groups, so Operators fails although both sides agree. In the opposite
// directions the kind of the source counts: account Users matches the id Account-Users but not
// Group-Users, and for group Users it is the reverse.
const AssignedRow kAssignedRows[] = {
    // From an identity: an account identity to whatever carries its name.
    {ASSIGNED_LEFT_RIGHT, kRulesAdminId, "Admin", true},
    {ASSIGNED_LEFT_RIGHT, kRulesAdminId, "admin", false},
    {ASSIGNED_LEFT_RIGHT, kRulesAdminId, "Admin2", false},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Account-grader-01", "grader-01", true},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Account-Users", "Users", true},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Account-", "", true},
    {ASSIGNED_LEFT_RIGHT, kRulesAdminsId, "Administrators", true},
    {ASSIGNED_LEFT_RIGHT, kRulesAdminsId, "Users", false},
    {ASSIGNED_LEFT_RIGHT, kRulesUsersId, "Users", true},
    {ASSIGNED_LEFT_RIGHT, kRulesUsersId, "Administrators", false},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-Group-Operators", "Operators", false},
    {ASSIGNED_LEFT_RIGHT, "Tavix:Vireon_Identity-account-Admin", "Admin", false},
    // From an account: its own identity only.
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "Admin", kRulesAdminId, true},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "operator", "Tavix:Vireon_Identity-Account-operator", true},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "operator", "Tavix:Vireon_Identity-Account-Operator", false},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "Users", kRulesUsersId, false},
    {ASSIGNED_ACCOUNT_RIGHT_LEFT, "Users", "Tavix:Vireon_Identity-Account-Users", true},
    // From a group: its group identity only.
    {ASSIGNED_GROUP_RIGHT_LEFT, "Administrators", kRulesAdminsId, true},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Administrators", kRulesUsersId, false},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Users", kRulesUsersId, true},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Users", "Tavix:Vireon_Identity-Account-Users", false},
    {ASSIGNED_GROUP_RIGHT_LEFT, "Operators", "Tavix:Vireon_Identity-Group-Operators", false},
};

// Same shape as AssignedRow but over its own enum, because match_instance_member_collection takes
// a different direction type. These values also begin with ASSIGNED_, so the two sets are easy to
// mix up.
struct MemberRow {
  MEMBER_COLLECTION_ASSOC_E direction;
  const char* source;
  const char* target;
  bool match;
};

// The account Admin belongs to Administrators and other account names to Users, so the near miss
// Admin2 goes to Users. Membership is one level deep: an account identity leads to its group but
// not to the role, and a group identity leads to the role but not to the group of its own name.
// Privilege 1 pairs with Administrator Role and 2 with User Role. As a source, a privilege id
// matches only under its own direction.
const MemberRow kMemberRows[] = {
    // A group and its member account identities: by the account name alone.
    {ASSIGNED_GROUP_LEFT_RIGHT, "Administrators", kRulesAdminId, true},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Administrators", "Tavix:Vireon_Identity-Account-operator", false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Administrators", kRulesAdminsId, false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", "Tavix:Vireon_Identity-Account-operator", true},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", "Tavix:Vireon_Identity-Account-Admin2", true},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", kRulesAdminId, false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Users", kRulesUsersId, false},
    {ASSIGNED_GROUP_LEFT_RIGHT, "Operators", "Tavix:Vireon_Identity-Account-operator", false},
    // A role and its group identity and privilege.
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", kRulesAdminsId, true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", "Tavix:Vireon_Privilege:1", true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", "Tavix:Vireon_Privilege:2", false},
    {ASSIGNED_ROLE_LEFT_RIGHT, "Administrator Role", kRulesAdminId, false},
    {ASSIGNED_ROLE_LEFT_RIGHT, "User Role", kRulesUsersId, true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "User Role", "Tavix:Vireon_Privilege:2", true},
    {ASSIGNED_ROLE_LEFT_RIGHT, "User Role", kRulesAdminsId, false},
    {ASSIGNED_ROLE_LEFT_RIGHT, "user role", kRulesUsersId, false},
    // An identity and the collections it belongs to.
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kRulesAdminId, "Administrators", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kRulesAdminId, "Users", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kRulesAdminId, "Administrator Role", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Identity-Account-operator", "Users", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Identity-Account-operator", "Administrators", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Identity-Account-operator", "User Role", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kRulesAdminsId, "Administrator Role", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kRulesAdminsId, "Administrators", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kRulesUsersId, "User Role", true},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, kRulesUsersId, "Users", false},
    {ASSIGNED_IDENTITY_RIGHT_LEFT, "Tavix:Vireon_Privilege:1", "Administrator Role", false},
    // A privilege and its role.
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:1", "Administrator Role", true},
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:1", "User Role", false},
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:2", "User Role", true},
    {ASSIGNED_PRIVILEGE_RIGHT_LEFT, "Tavix:Vireon_Privilege:3", "User Role", false},
};

TEST(MembershipRules, AssignedIdentity) {
  // Collects what is printed to stdout during the loop. The capture has to be ended below, since
  // GoogleTest allows one stdout capture at a time.
  testing::internal::CaptureStdout();
  for (const auto& r : kAssignedRows) {
    // match starts at 0 for each row, because a 1 left from the row before would hide a rule that
    // fails to match.
    int match = 0;
    // The return value is 0 for matching and non-matching rows alike; the answer comes back only
    // through match.
    EXPECT_EQ(match_instance_assigned_identity(r.source, r.target, &match, r.direction), 0);
    EXPECT_EQ(match, r.match ? 1 : 0) << r.direction << " " << r.source << " / " << r.target;
    // A match already found is never cleared.
    match = 1;
    // The rows that do not match matter here: for the Admin identity against admin, match goes in
    // as 1 and has to come out as 1. A caller can then keep one match over a series of calls and
    // read it at the end.
    match_instance_assigned_identity(r.source, r.target, &match, r.direction);
    EXPECT_EQ(match, 1);
  }
  testing::internal::GetCapturedStdout();
}

TEST(MembershipRules, MemberOfCollection) {
  testing::internal::CaptureStdout();
  for (const auto& r : kMemberRows) {
    int match = 0;
    EXPECT_EQ(match_instance_member_collection(r.source, r.target, &match, r.direction), 0);
    EXPECT_EQ(match, r.match ? 1 : 0) << r.direction << " " << r.source << " / " << r.target;
    // Same rule as for the assigned identities: Administrators against the operator identity
    // leaves a 0 at 0, but also leaves a 1 in place.
    match = 1;
    match_instance_member_collection(r.source, r.target, &match, r.direction);
    EXPECT_EQ(match, 1);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
