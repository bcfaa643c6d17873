// User accounts: the web application's tbl_users in the web database and its
// privilege groups in the profile database. Names and passwords reach SQLite
// only as bound parameters. Passwords stay plain text because the web
// application checks its logins against the same column; nothing here prints
// or logs them (nor anything else). A look-up and the change it guards run in
// one immediate transaction, so a failed operation leaves the table as it was
// and a name added by the web application in between cannot be added twice.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string.h>
#include <initializer_list>
#include <utility>
#include <vector>

#include "MIVArCommon.h"
#include "MIVArCommonInternal.h"

using mivarcommon::Connection;
using mivarcommon::CopyField;
using mivarcommon::CopyText;
using mivarcommon::Database;
using mivarcommon::Statement;
using mivarcommon::Transaction;

namespace {

constexpr char kCountSql[] = "SELECT COUNT(*) FROM tbl_users";
constexpr char kAllUsersSql[] = "SELECT userid, privilegeid, username, password FROM tbl_users ORDER BY userid";
constexpr char kUserSql[] =
    "SELECT userid, privilegeid, username, password FROM tbl_users WHERE username = ? "
    "ORDER BY userid LIMIT 1";
constexpr char kUserExistsSql[] = "SELECT 1 FROM tbl_users WHERE username = ? LIMIT 1";
constexpr char kInsertUserSql[] =
    "INSERT INTO tbl_users (privilegeid, createdat, username, password) "
    "VALUES (?, CURRENT_TIMESTAMP, ?, ?)";
constexpr char kUpdatePasswordSql[] =
    "UPDATE tbl_users SET password = ?, createdat = CURRENT_TIMESTAMP WHERE username = ?";
constexpr char kDeleteUserSql[] = "DELETE FROM tbl_users WHERE username = ?";
constexpr char kPrivilegeSql[] = "SELECT privilegeid FROM tbl_users WHERE username = ? ORDER BY userid LIMIT 1";
constexpr char kAllGroupsSql[] = "SELECT privilegeid, privilegename, description FROM tbl_privileges ORDER BY rowid";
constexpr char kGroupSql[] =
    "SELECT privilegeid, privilegename, description FROM tbl_privileges WHERE privilegename = ? "
    "ORDER BY rowid LIMIT 1";

constexpr int kAdministratorPrivilege = 1;
constexpr int kOrdinaryPrivilege = 2;
constexpr size_t kUserNameMin = 4;
constexpr size_t kUserNameMax = 18;
constexpr size_t kPasswordMin = 4;
constexpr size_t kPasswordMax = 10;
constexpr size_t kPasswordField = sizeof(OstrelUser::Password);
constexpr size_t kUserField = sizeof(OstrelUser::User);

void SetError(char* errMsg, const char* text) { CopyText(errMsg, MIVAR_ERR_MSG_SIZE, text); }

// A user row (userid, privilegeid, username, password) into a record. The
// password fills all 10 bytes when it has 10 characters, without a zero.
void AssignUser(Statement& st, OstrelUser* user) {
  user->UserId = st.Number(0);
  user->GroupId = st.Number(1);
  CopyField(user->User, st.Text(2));
  const char* password = st.Text(3);
  const size_t n = strnlen(password, kPasswordField);
  std::memset(user->Password, 0, kPasswordField);
  std::memcpy(user->Password, password, n);
}

void AssignGroup(Statement& st, OstrelUserGroup* group) {
  group->GroupId = st.Number(0);
  CopyField(group->GroupName, st.Text(1));
  CopyField(group->Description, st.Text(2));
}

// Looks a user name up on an open connection: SQLITE_ROW (found),
// SQLITE_DONE (no such user) or the failing code.
int LookUpUser(const Connection& db, const char* name, size_t nameLen) {
  Statement st;
  int rc = st.Prepare(db, kUserExistsSql);
  if (rc != SQLITE_OK) return rc;
  st.BindText(1, name, nameLen);
  return st.Step();
}

// Runs one change statement with bound texts; SQLITE_DONE when it completed.
int RunChange(const Connection& db, const char* sql, std::initializer_list<std::pair<const char*, size_t>> texts) {
  Statement st;
  int rc = st.Prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  int index = 1;
  for (const auto& t : texts) st.BindText(index++, t.first, t.second);
  return st.Step();
}

// Overwrites records that held passwords before their memory is given back.
void ClearUsers(OstrelUser* users, size_t n) {
  if (users && n) explicit_bzero(users, n * sizeof(*users));
}

// Exact: a password that differs in letter case alone is a new password.
bool SamePassword(const char* a, const char* b) {
  const size_t na = strnlen(a, kPasswordField);
  const size_t nb = strnlen(b, kPasswordField);
  return na == nb && std::memcmp(a, b, na) == 0;
}

}  // namespace

extern "C" {

int GetUsersCount(int* count) {
  if (!count) return -1;
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) return -1;
  Statement st;
  if (st.Prepare(db, kCountSql) != SQLITE_OK) return -1;
  if (st.Step() != SQLITE_ROW) return -1;
  *count = st.Number(0);
  return 0;
}

int GetUsersInfo(OstrelUser* psUsers, int capacity) {
  if (!psUsers || capacity < 0) return -1;
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) return -1;
  Statement st;
  if (st.Prepare(db, kAllUsersSql) != SQLITE_OK) return -1;
  std::vector<OstrelUser> users(psUsers, psUsers + capacity);
  // The working copy holds passwords: cleared on every way out.
  struct Clear {
    std::vector<OstrelUser>& v;
    ~Clear() { ClearUsers(v.data(), v.size()); }
  } clear{users};
  for (int n = 0; n < capacity; ++n) {
    const int rc = st.Step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return -1;
    AssignUser(st, &users[n]);
  }
  std::copy(users.begin(), users.end(), psUsers);
  return 0;
}

int GetUserDetails(const char* user_name, OstrelUser* psUser, char* errMsg) {
  if (!user_name || !psUser) {
    SetError(errMsg, "user does not exist");
    return -1;
  }
  Connection db;
  Statement st;
  int rc = db.Open(Database::Web);
  if (rc == SQLITE_OK) rc = st.Prepare(db, kUserSql);
  if (rc == SQLITE_BUSY) {  // the schema could not be read for the lock
    SetError(errMsg, "user does not exist");
    return -1;
  }
  if (rc != SQLITE_OK) {
    SetError(errMsg, "Could not get User details from DB");
    return -1;
  }
  st.BindText(1, user_name, strlen(user_name));
  rc = st.Step();
  if (rc == SQLITE_ROW) {
    OstrelUser local = *psUser;
    AssignUser(st, &local);
    *psUser = local;
    ClearUsers(&local, 1);
    return 0;
  }
  SetError(errMsg,
           rc == SQLITE_DONE || rc == SQLITE_BUSY ? "user does not exist" : "Could not get User details from DB");
  return -1;
}

int CheckExistingUser(const char* user_name, unsigned char* exist) {
  if (!user_name || !exist) return -1;
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) return -1;
  const int rc = LookUpUser(db, user_name, strlen(user_name));
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return -1;
  *exist = rc == SQLITE_ROW ? 1 : 0;
  return 0;
}

int AddUserAccount(const char* user_name, const char* user_password) {
  if (!user_name || !user_password) return -1;
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) return -1;
  Transaction tx(db);
  if (tx.Begin() != SQLITE_OK) return -1;
  if (LookUpUser(db, user_name, strlen(user_name)) != SQLITE_DONE) return -1;  // exists, busy or failed
  Statement st;
  if (st.Prepare(db, kInsertUserSql) != SQLITE_OK) return -1;
  st.BindInt(1, kOrdinaryPrivilege);
  st.BindText(2, user_name, strlen(user_name));
  st.BindText(3, user_password, strlen(user_password));
  if (st.Step() != SQLITE_DONE) return -1;
  return tx.Commit() == SQLITE_OK ? 0 : -1;
}

int EditUserAccount(const OstrelUser* oldUser, const OstrelUser* newUser) {
  if (!oldUser || !newUser) return -1;
  const size_t nameLen = strnlen(oldUser->User, kUserField);
  const size_t passwordLen = strnlen(newUser->Password, kPasswordField);
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) return -1;
  Transaction tx(db);
  if (tx.Begin() != SQLITE_OK) return -1;
  if (LookUpUser(db, oldUser->User, nameLen) != SQLITE_ROW) return -1;
  if (SamePassword(oldUser->Password, newUser->Password)) return -1;
  if (RunChange(db, kUpdatePasswordSql, {{newUser->Password, passwordLen}, {oldUser->User, nameLen}}) != SQLITE_DONE) {
    return -1;
  }
  return tx.Commit() == SQLITE_OK ? 0 : -1;
}

int DeleteUserAccount(const char* user_name) {
  if (!user_name) return -1;
  const size_t nameLen = strlen(user_name);
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) return -1;
  Transaction tx(db);
  if (tx.Begin() != SQLITE_OK) return -1;
  if (LookUpUser(db, user_name, nameLen) != SQLITE_ROW) return -1;
  if (RunChange(db, kDeleteUserSql, {{user_name, nameLen}}) != SQLITE_DONE) return -1;
  return tx.Commit() == SQLITE_OK ? 0 : -1;
}

int IsAdminUser(const char* user_name, unsigned char* admin, char* errMsg) {
  if (!user_name || !admin) {
    SetError(errMsg, "User does not exist");
    return -1;
  }
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) {
    SetError(errMsg, "Could not get details from DB");
    return -1;
  }
  Statement st;
  const int rc = st.Prepare(db, kPrivilegeSql);
  if (rc != SQLITE_OK) {
    // A busy database reads as no such user, as a busy step does.
    SetError(errMsg, rc == SQLITE_BUSY ? "User does not exist" : "Could not get User details from DB");
    return -1;
  }
  st.BindText(1, user_name, strlen(user_name));
  if (st.Step() != SQLITE_ROW) {
    SetError(errMsg, "User does not exist");
    return -1;
  }
  int privilege = 0;
  *admin = st.StrictNumber(0, &privilege) && privilege == kAdministratorPrivilege ? 1 : 0;
  return 0;
}

int CheckUsernameValidity(const char* user_name, char* errMsg) {
  const size_t n = user_name ? strnlen(user_name, kUserNameMax + 1) : 0;
  if (n >= kUserNameMin && n <= kUserNameMax) return 0;
  SetError(errMsg, "username should be of length between 4 and 18");
  return -1;
}

int CheckPasswordValidity(const char* password, char* errMsg) {
  const size_t n = password ? strnlen(password, kPasswordMax + 1) : 0;
  if (n >= kPasswordMin && n <= kPasswordMax) return 0;
  SetError(errMsg, "password should be of length between 4 and 10");
  return -1;
}

int GetUserGroupsInfo(OstrelUserGroup* psGroups, int capacity) {
  if (!psGroups || capacity < 0) return -1;
  Connection db;
  int rc = db.Open(Database::Profile);
  if (rc != SQLITE_OK) return rc;
  Statement st;
  rc = st.Prepare(db, kAllGroupsSql);
  if (rc == SQLITE_BUSY) return -1;
  if (rc != SQLITE_OK) return rc;
  std::vector<OstrelUserGroup> groups(psGroups, psGroups + capacity);
  for (int n = 0; n < capacity; ++n) {
    rc = st.Step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return -1;
    AssignGroup(st, &groups[n]);
  }
  std::copy(groups.begin(), groups.end(), psGroups);
  return 0;
}

int GetGroupDetails(const char* group_name, OstrelUserGroup* psGroup) {
  if (!group_name || !psGroup) return -1;
  Connection db;
  if (db.Open(Database::Profile) != SQLITE_OK) return -1;
  Statement st;
  if (st.Prepare(db, kGroupSql) != SQLITE_OK) return -1;
  st.BindText(1, group_name, strlen(group_name));
  if (st.Step() != SQLITE_ROW) return -1;
  OstrelUserGroup local = *psGroup;
  AssignGroup(st, &local);
  *psGroup = local;
  return 0;
}

}  // extern "C"
