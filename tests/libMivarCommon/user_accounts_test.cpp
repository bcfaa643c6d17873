// User accounts on the web database and privilege groups on the profile
// database made from the fixture SQL: the lifecycle of an account, the
// administrator check (names are bound values, so an injected quote matches
// nothing), the length rules, capacities, and passwords never printed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CommonTestSupport.h"
#include "libMivarCommon/src/MIVArCommon.h"

using commontest::CommonTest;
using commontest::QueryInt;
using commontest::QueryText;
using commontest::WebDb;

namespace {

// The name always ends in a zero byte, because one byte less than the field is copied into a
// cleared record. The password may fill its whole field and then has no terminator, so it must be
// read with a length limit.
OstrelUser UserRecord(const char* name, const char* password) {
  OstrelUser u;
  std::memset(&u, 0, sizeof(u));
  std::strncpy(u.User, name, sizeof(u.User) - 1);
  std::memcpy(u.Password, password, strnlen(password, sizeof(u.Password)));
  return u;
}

// Stops at the first zero byte or at the end of the field, whichever comes first. Treating
// Password as an ordinary C string would read past it when all its bytes are used.
std::string PasswordOf(const OstrelUser& u) { return std::string(u.Password, strnlen(u.Password, sizeof(u.Password))); }

// The fixture brings three accounts, so the counts expected in the tests are 3 plus the accounts
// added.
int UserRows() { return QueryInt(WebDb(), "SELECT COUNT(*) FROM tbl_users"); }

}  // namespace

class UserAccounts : public CommonTest {
 protected:
  // These tests work on the web and profile databases only, so the settings database is not asked
  // for.
  bool UsesSettingsDatabase() const override { return false; }
};

TEST_F(UserAccounts, LifecycleAddDuplicateChangeDelete) {
  // Capturing starts before the first call that takes a password, so the search at the end covers
  // the output of every step, the refused ones included.
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, AddUserAccount("newuser1", "pass1234"));
  EXPECT_EQ(-1, AddUserAccount("newuser1", "other99")) << "a name that exists";
  EXPECT_EQ(4, UserRows());

  // 9 is neither answer, so an unwritten flag would show. The return value only says that the
  // lookup worked: an unknown name gives 0 as well, with the answer in exist.
  unsigned char exist = 9;
  ASSERT_EQ(0, CheckExistingUser("newuser1", &exist));
  EXPECT_EQ(1, exist);
  ASSERT_EQ(0, CheckExistingUser("NEWUSER1", &exist));
  EXPECT_EQ(0, exist) << "names are compared exactly";

  OstrelUser u;
  std::memset(&u, 0, sizeof(u));
  char err[MIVAR_ERR_MSG_SIZE] = "";
  ASSERT_EQ(0, GetUserDetails("newuser1", &u, err));
  EXPECT_STREQ("newuser1", u.User);
  EXPECT_EQ(2, u.GroupId) << "new accounts are ordinary users";
  EXPECT_EQ("pass1234", PasswordOf(u));
  EXPECT_EQ("pass1234", QueryText(WebDb(), "SELECT password FROM tbl_users WHERE username = 'newuser1'"))
      << "stored as the web application reads it";
  EXPECT_NE("<null>", QueryText(WebDb(), "SELECT createdat FROM tbl_users WHERE username = 'newuser1'"));

  unsigned char admin = 9;
  ASSERT_EQ(0, IsAdminUser("newuser1", &admin, err));
  EXPECT_EQ(0, admin);

  // The same password changes nothing; a change of letter case is a change.
  OstrelUser oldUser = UserRecord("newuser1", "pass1234");
  OstrelUser same = UserRecord("ignored", "pass1234");
  EXPECT_EQ(-1, EditUserAccount(&oldUser, &same));
  EXPECT_EQ("pass1234", QueryText(WebDb(), "SELECT password FROM tbl_users WHERE username = 'newuser1'"));
  OstrelUser otherCase = UserRecord("ignored", "PASS1234");
  ASSERT_EQ(0, EditUserAccount(&oldUser, &otherCase));
  EXPECT_EQ("PASS1234", QueryText(WebDb(), "SELECT password FROM tbl_users WHERE username = 'newuser1'"));

  // Set far back because two writes within the same second could carry equal times. The check
  // below then proves that a password change renews createdat.
  commontest::ExecSql(WebDb(), "UPDATE tbl_users SET createdat = '2000-01-01 00:00:00' WHERE username = 'newuser1'");
  OstrelUser changed = UserRecord("ignored", "newpass");
  ASSERT_EQ(0, EditUserAccount(&oldUser, &changed));
  EXPECT_EQ("newpass", QueryText(WebDb(), "SELECT password FROM tbl_users WHERE username = 'newuser1'"));
  EXPECT_NE("2000-01-01 00:00:00", QueryText(WebDb(), "SELECT createdat FROM tbl_users WHERE username = 'newuser1'"));

  OstrelUser ghost = UserRecord("ghost", "a");
  EXPECT_EQ(-1, EditUserAccount(&ghost, &changed)) << "no such user";

  ASSERT_EQ(0, DeleteUserAccount("newuser1"));
  EXPECT_EQ(-1, DeleteUserAccount("newuser1"));
  ASSERT_EQ(0, CheckExistingUser("newuser1", &exist));
  EXPECT_EQ(0, exist);
  EXPECT_EQ(3, UserRows());
  const std::string printed = testing::internal::GetCapturedStdout();
  // Includes "other99", which belonged to the refused duplicate: error messages must not show a
  // password either.
  for (const char* secret : {"pass1234", "PASS1234", "newpass", "other99"}) {
    EXPECT_EQ(std::string::npos, printed.find(secret)) << "a password was printed";
  }
}

// Letter case counts, and a quote is just a character: "O'Brien" is found, while the texts that
// look like SQL match no account. An empty name is handled as an unknown user.
TEST_F(UserAccounts, AdministratorCheckMatchesOnlyTheExactName) {
  const struct {
    const char* name;
    int result;
    int admin;
    const char* err;
  } cases[] = {
      {"Admin", 0, 1, ""},
      {"operator", 0, 0, ""},
      {"O'Brien", 0, 0, ""},
      {"admin", -1, -1, "User does not exist"},
      {"x' OR '1'='1", -1, -1, "User does not exist"},
      {"Admin' --", -1, -1, "User does not exist"},
      {"' OR privilegeid = 1 OR '", -1, -1, "User does not exist"},
      {"", -1, -1, "User does not exist"},
  };
  for (const auto& c : cases) {
    unsigned char admin = 0xEE;
    char err[MIVAR_ERR_MSG_SIZE] = "";
    EXPECT_EQ(c.result, IsAdminUser(c.name, &admin, err)) << c.name;
    // An admin value of -1 in the table means that the call fails and must leave the caller's flag
    // alone, so 0xEE has to be there still.
    if (c.admin >= 0) EXPECT_EQ(c.admin, admin) << c.name;
    else EXPECT_EQ(0xEE, admin) << c.name;
    EXPECT_STREQ(c.err, err) << c.name;
  }
  char err[MIVAR_ERR_MSG_SIZE] = "";
  OstrelUser u{};
  EXPECT_EQ(-1, GetUserDetails("x' OR '1'='1", &u, err));
  // The text starts in lower case here and with a capital in IsAdminUser, so a caller that
  // compares messages must keep the two apart.
  EXPECT_STREQ("user does not exist", err);
  EXPECT_EQ(-1, DeleteUserAccount("x' OR '1'='1"));
  EXPECT_EQ(3, UserRows());
}

TEST_F(UserAccounts, InjectedTextIsStoredLiterally) {
  ASSERT_EQ(0, AddUserAccount("it's me", "a'b\"c;--"));
  unsigned char exist = 0;
  ASSERT_EQ(0, CheckExistingUser("it's me", &exist));
  EXPECT_EQ(1, exist);
  // The doubled quote is this query's own SQL spelling of the name it's me; the stored name has a
  // single one.
  EXPECT_EQ("a'b\"c;--", QueryText(WebDb(), "SELECT password FROM tbl_users WHERE username = 'it''s me'"));
  ASSERT_EQ(0, AddUserAccount("'); DROP TABLE tbl_users; --", "pass1234"));
  // Three fixture accounts and the two added. The count also shows that the table is still there
  // after a name containing DROP TABLE.
  EXPECT_EQ(5, UserRows());
}

TEST_F(UserAccounts, TenCharacterPasswordsAreKeptAndComparedWhole) {
  ASSERT_EQ(0, AddUserAccount("tenchars", "0123456789"));
  OstrelUser u;
  std::memset(&u, 0x5A, sizeof(u));
  char err[MIVAR_ERR_MSG_SIZE];
  ASSERT_EQ(0, GetUserDetails("tenchars", &u, err));
  // Compared as ten raw bytes, since a password of this length leaves no room for a terminator and
  // the filler after it is not zero.
  EXPECT_EQ(0, std::memcmp(u.Password, "0123456789", 10)) << "all ten, without a terminator";

  OstrelUser same = UserRecord("x", "0123456789");
  EXPECT_EQ(-1, EditUserAccount(&u, &same));
  // Differs from the stored password in the tenth character only. A comparison of nine characters
  // would call them equal and refuse the change with -1.
  OstrelUser lastDiffers = UserRecord("x", "0123456780");
  ASSERT_EQ(0, EditUserAccount(&u, &lastDiffers));
  EXPECT_EQ("0123456780", QueryText(WebDb(), "SELECT password FROM tbl_users WHERE username = 'tenchars'"));

  // A longer stored password is cut to the field.
  commontest::ExecSql(WebDb(), "UPDATE tbl_users SET password = '0123456789ABC' WHERE username = 'tenchars'");
  ASSERT_EQ(0, GetUserDetails("tenchars", &u, err));
  EXPECT_EQ("0123456789", PasswordOf(u));
}

// The lengths sit on both sides of each limit: 11 and 18 are fine for a name but too long for a
// password. The message is written on refusal only, so an accepted text leaves err empty.
TEST_F(UserAccounts, LengthRules) {
  const struct {
    size_t length;
    int user;
    int password;
  } cases[] = {{0, -1, -1}, {3, -1, -1}, {4, 0, 0}, {10, 0, 0}, {11, 0, -1}, {18, 0, -1}, {19, -1, -1}, {200, -1, -1}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'k');
    char err[MIVAR_ERR_MSG_SIZE] = "";
    EXPECT_EQ(c.user, CheckUsernameValidity(text.c_str(), err)) << c.length;
    EXPECT_STREQ(c.user ? "username should be of length between 4 and 18" : "", err) << c.length;
    char perr[MIVAR_ERR_MSG_SIZE] = "";
    EXPECT_EQ(c.password, CheckPasswordValidity(text.c_str(), perr)) << c.length;
    EXPECT_STREQ(c.password ? "password should be of length between 4 and 10" : "", perr) << c.length;
  }
  char err[MIVAR_ERR_MSG_SIZE];
  EXPECT_EQ(-1, CheckUsernameValidity(nullptr, err));
  EXPECT_EQ(-1, CheckPasswordValidity(nullptr, err));
}

TEST_F(UserAccounts, ListingsStayWithinTheCallersCapacity) {
  int count = 0;
  ASSERT_EQ(0, GetUsersCount(&count));
  EXPECT_EQ(3, count);

  OstrelUser users[4];
  std::memset(users, 0, sizeof(users));
  // Marks the first element beyond the capacity of 2. Three accounts exist, and the call still
  // returns 0, so a short array is filled without a warning.
  users[2].UserId = -77;
  ASSERT_EQ(0, GetUsersInfo(users, 2));
  EXPECT_EQ(1, users[0].UserId);
  EXPECT_STREQ("Admin", users[0].User);
  EXPECT_EQ(1, users[0].GroupId);
  EXPECT_EQ("Velmorisca", PasswordOf(users[0]));
  EXPECT_STREQ("operator", users[1].User);
  EXPECT_EQ(-77, users[2].UserId) << "nothing written past the capacity";
  ASSERT_EQ(0, GetUsersInfo(users, 4));
  EXPECT_STREQ("O'Brien", users[2].User);
  // With room for four and three accounts stored, the last element stays as the caller cleared it;
  // the reader does not mark the end of the list.
  EXPECT_EQ(0, users[3].UserId);

  OstrelUserGroup groups[3];
  std::memset(groups, 0, sizeof(groups));
  groups[1].GroupId = -77;
  ASSERT_EQ(0, GetUserGroupsInfo(groups, 1));
  EXPECT_EQ(1, groups[0].GroupId);
  EXPECT_STREQ("Administrators", groups[0].GroupName);
  EXPECT_EQ(-77, groups[1].GroupId);
  ASSERT_EQ(0, GetUserGroupsInfo(groups, 3));
  EXPECT_EQ(2, groups[1].GroupId);
  EXPECT_STREQ("Users", groups[1].GroupName);
  EXPECT_EQ(0, groups[2].GroupId);

  OstrelUserGroup g;
  std::memset(&g, 0, sizeof(g));
  ASSERT_EQ(0, GetGroupDetails("Users", &g));
  EXPECT_EQ(2, g.GroupId);
  EXPECT_STREQ("Views the monitor's settings and status.", g.Description);
  EXPECT_EQ(-1, GetGroupDetails("users", &g));
  EXPECT_EQ(-1, GetGroupDetails("x' OR '1'='1", &g));

  // Long texts are cut to their fields.
  commontest::ExecSql(commontest::ProfileDb(), "UPDATE tbl_privileges SET privilegename = '" + std::string(40, 'g') +
                                                   "', description = '" + std::string(300, 'd') +
                                                   "' WHERE privilegeid = 2");
  // One byte of each field goes to the terminator: 40 characters become 24 and 300 become 249.
  ASSERT_EQ(0, GetUserGroupsInfo(groups, 3));
  EXPECT_EQ(std::string(24, 'g'), groups[1].GroupName);
  EXPECT_EQ(std::string(249, 'd'), groups[1].Description);
  commontest::ExecSql(WebDb(), "UPDATE tbl_users SET username = '" + std::string(30, 'u') + "' WHERE userid = 3");
  ASSERT_EQ(0, GetUsersInfo(users, 4));
  EXPECT_EQ(std::string(24, 'u'), users[2].User);
}

TEST_F(UserAccounts, MissingDatabasesFailWithTheirTextsAndAreNotCreated) {
  commontest::RemoveDb(WebDb());
  commontest::RemoveDb(commontest::ProfileDb());
  char err[MIVAR_ERR_MSG_SIZE] = "";
  // The flag and the count start with values that no successful call would give, so the checks
  // below show that a failure does not write to them.
  unsigned char flag = 5;
  int count = -3;
  OstrelUser u{};
  OstrelUserGroup groups[2]{};
  EXPECT_EQ(-1, IsAdminUser("Admin", &flag, err));
  EXPECT_STREQ("Could not get details from DB", err);
  EXPECT_EQ(-1, GetUserDetails("Admin", &u, err));
  EXPECT_STREQ("Could not get User details from DB", err);
  EXPECT_EQ(-1, GetUsersCount(&count));
  EXPECT_EQ(-3, count);
  EXPECT_EQ(-1, CheckExistingUser("Admin", &flag));
  EXPECT_EQ(5, flag);
  EXPECT_EQ(-1, AddUserAccount("someone", "pass1234"));
  EXPECT_EQ(-1, DeleteUserAccount("Admin"));
  EXPECT_NE(0, GetUserGroupsInfo(groups, 2));
  // This function passes on SQLite's own error code when the database cannot be opened, so callers
  // must test for non-zero and not for -1.
  EXPECT_NE(-1, GetUserGroupsInfo(groups, 2)) << "an open failure gives SQLite's code";
  EXPECT_FALSE(commontest::FileExists(WebDb()));
  EXPECT_FALSE(commontest::FileExists(commontest::ProfileDb()));
}

// The database opens but the query cannot be prepared. IsAdminUser then gives the text that
// GetUserDetails uses for a missing database, so the text alone does not tell which failure
// happened.
TEST_F(UserAccounts, AStatementThatCannotBePreparedHasItsOwnText) {
  commontest::ExecSql(WebDb(), "DROP TABLE tbl_users");
  char err[MIVAR_ERR_MSG_SIZE] = "";
  unsigned char admin = 0;
  EXPECT_EQ(-1, IsAdminUser("Admin", &admin, err));
  EXPECT_STREQ("Could not get User details from DB", err);
}
