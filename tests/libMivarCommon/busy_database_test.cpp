// Every database operation while another process-side connection holds the
// database locked (as the daemon or the web application does while it
// writes): each gives its own busy result, quickly, and leaves the caller's
// record and the tables as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "CommonTestSupport.h"
#include "libMivarCommon/src/MIVArCommon.h"

using commontest::CommonTest;
using commontest::DbLock;

namespace {

// Runs the library's database calls on the settings, web and profile databases while a lock is
// held on the one under test. Each test builds a table of labelled calls with the result expected
// of each, and a shared loop takes the lock, runs the rows in order and checks result and elapsed
// time. The lock ends when that loop returns, so later checks can query the tables. Calls in one
// table share the test's local buffers, so their order decides what such a buffer holds at the
// end.
struct BusyCase {
  const char* name;
  // The lambdas may capture the test's locals by reference because they run before
  // ExpectBusyResults returns.
  std::function<int()> call;
  int busyResult;
};

void ExpectBusyResults(const std::string& db, const std::vector<BusyCase>& cases) {
  DbLock lock(db);
  for (const BusyCase& c : cases) {
    // The clock restarts for each case, so a slow call is reported under its own name and cannot
    // use up the time of the next.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.busyResult, c.call()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, commontest::kFastBound) << c.name;
  }
}

}  // namespace

class BusyDatabase : public CommonTest {};

TEST_F(BusyDatabase, SettingsReadersGiveTheirBusyResults) {
  ImageAdjustment ia;
  // A non-zero fill makes a write show even when a reader only clears the record before it fails.
  std::memset(&ia, 0x11, sizeof(ia));
  const ImageAdjustment iaBefore = ia;
  ManagementInfo mg{};
  OstrelPIPSettings pip{};
  RemoteManagementServer rm{};
  OSDMenuAndMessageInfo osd{};
  BezelButtonInfo bz{};
  TestPatternInfo tp{};
  VideoSourceInfo vs{};
  MonitorInfo mi{};
  ColorSpaceInfo cs{};
  ColorSpaceInfo all[7]{};
  FunctionButtonInfo fb{};
  char value[MIVAR_REGISTER_VALUE_SIZE] = "kept";
  char name[MIVAR_FUNCTION_NAME_SIZE];
  // The busy result is not uniform: some readers give 5, the number of SQLITE_BUSY, and others -1.
  // Related calls can differ, as GetColorSpaceInfo gives 5 and GetColorSpacesInfo -1, so a caller
  // cannot test for one value.
  ExpectBusyResults(
      commontest::SettingsDb(),
      {
          {"GetImageAdjustmentInfo", [&] { return GetImageAdjustmentInfo(&ia); }, 5},
          {"GetDisplayManagementInfo", [&] { return GetDisplayManagementInfo(&mg); }, 5},
          {"GetPIPSettingsInfo", [&] { return GetPIPSettingsInfo(&pip); }, -1},
          {"GetRemoteManagementServerInfo", [&] { return GetRemoteManagementServerInfo(&rm); }, -1},
          {"GetOSDMenuAndMessagesInfo", [&] { return GetOSDMenuAndMessagesInfo(&osd); }, -1},
          {"GetBezelButtonInfo", [&] { return GetBezelButtonInfo(&bz); }, -1},
          {"GetTestPatternInfo", [&] { return GetTestPatternInfo(&tp); }, -1},
          {"GetVideoInputInfo", [&] { return GetVideoInputInfo(&vs); }, -1},
          {"GetMoinitorInfo", [&] { return GetMoinitorInfo(&mi); }, -1},
          {"GetColorSpaceInfoById", [&] { return GetColorSpaceInfoById(&cs, 1); }, 5},
          {"GetColorSpaceInfo", [&] { return GetColorSpaceInfo(&cs); }, 5},
          {"GetColorSpacesInfo", [&] { return GetColorSpacesInfo(all, 7); }, -1},
          {"GetFunctionButtonInfoById", [&] { return GetFunctionButtonInfoById(&fb, 0); }, 5},
          {"GetFunctionButtonNameByRegisterId", [&] { return GetFunctionButtonNameByRegisterId(115, value, name); }, 5},
          {"GetRegisterValue", [&] { return GetRegisterValue(FW_STATUS, MANAGEMENT_ID, value); }, 5},
          {"CheckFirmwareUpdateSupport", [] { return CheckFirmwareUpdateSupport(); }, -1},
          {"GetMonitorStatus", [] { return GetMonitorStatus(MIVAR_STATE); }, -1},
          {"GetWSManSetupState", [] { return GetWSManSetupState(); }, -1},
          {"GetWSIdentifyState", [] { return GetWSIdentifyState(); }, -1},
      });
  EXPECT_EQ(0, std::memcmp(&iaBefore, &ia, sizeof(ia))) << "a busy read left a partial record";
  EXPECT_STREQ("kept", value);
}

TEST_F(BusyDatabase, AccountOperationsAndWritersOnABusyWebDatabase) {
  // -5 differs from both the -1 failure result and the real count of 3, so a write of either would
  // show.
  int count = -5;
  OstrelUser users[4]{};
  OstrelUser details{};
  unsigned char flag = 7;
  char err[MIVAR_ERR_MSG_SIZE] = "";
  OstrelUser oldUser{};
  std::strcpy(oldUser.User, "operator");
  // Nine characters without a terminator; the zeroed record supplies the rest. This is the
  // password stored for operator, so the edit fails because of the lock and not because of a wrong
  // old password.
  std::memcpy(oldUser.Password, "op-secret", 9);
  OstrelUser newUser{};
  std::memcpy(newUser.Password, "fresh-one", 9);
  MonitorInfo mi{};
  ExpectBusyResults(commontest::WebDb(),
                    {
                        {"GetUsersCount", [&] { return GetUsersCount(&count); }, -1},
                        {"GetUsersInfo", [&] { return GetUsersInfo(users, 4); }, -1},
                        {"GetUserDetails", [&] { return GetUserDetails("Admin", &details, err); }, -1},
                        {"CheckExistingUser", [&] { return CheckExistingUser("Admin", &flag); }, -1},
                        {"AddUserAccount", [] { return AddUserAccount("newcomer", "pass1234"); }, -1},
                        {"EditUserAccount", [&] { return EditUserAccount(&oldUser, &newUser); }, -1},
                        {"DeleteUserAccount", [] { return DeleteUserAccount("operator"); }, -1},
                        {"IsAdminUser", [&] { return IsAdminUser("Admin", &flag, err); }, -1},
                        {"UpdateDisplayName", [] { return UpdateDisplayName("Busy"); }, -1},
                        {"UpdateDeploymentDate", [] { return UpdateDeploymentDate("1/1/2020"); }, -1},
                        {"UpdateDeploymentLocation", [] { return UpdateDeploymentLocation("Nowhere"); }, -1},
                        {"GetMoinitorInfo", [&] { return GetMoinitorInfo(&mi); }, -1},
                    });
  EXPECT_EQ(-5, count);
  EXPECT_EQ(7, flag) << "a busy look-up left the flag alone";
  // GetUserDetails and IsAdminUser share err, and IsAdminUser runs later, so this is its text,
  // with a capital U.
  EXPECT_STREQ("User does not exist", err);
  // Nothing changed.
  const std::string web = commontest::WebDb();
  // An add and a delete that both went through would still leave three rows; the next query, which
  // needs operator's row, rules that out.
  EXPECT_EQ(3, commontest::QueryInt(web, "SELECT COUNT(*) FROM tbl_users"));
  EXPECT_EQ("op-secret", commontest::QueryText(web, "SELECT password FROM tbl_users WHERE username = 'operator'"));
  EXPECT_EQ("Room_1.A", commontest::QueryText(web, "SELECT dispname FROM tbl_displaydetails WHERE dispid = 1"));
  // A date of 1/1/2020 that got through would have left 1 here.
  EXPECT_EQ("15", commontest::QueryText(web, "SELECT deploy_date FROM tbl_displaydetails WHERE dispid = 1"));
}

TEST_F(BusyDatabase, GetUserDetailsBusyTextIsTheMissingUsersText) {
  char err[MIVAR_ERR_MSG_SIZE] = "";
  OstrelUser u{};
  // Taken directly instead of through ExpectBusyResults, so that err is read right after this one
  // call, before another can overwrite it.
  DbLock lock(commontest::WebDb());
  EXPECT_EQ(-1, GetUserDetails("Admin", &u, err));
  EXPECT_STREQ("user does not exist", err);
}

TEST_F(BusyDatabase, ProfileDatabaseReaders) {
  OstrelUserGroup groups[2]{};
  OstrelUserGroup group{};
  char vendor[MIVAR_WSIDENTIFY_TEXT_SIZE];
  char version[MIVAR_WSIDENTIFY_TEXT_SIZE];
  char name[MIVAR_FUNCTION_NAME_SIZE];
  ExpectBusyResults(commontest::ProfileDb(),
                    {
                        {"GetUserGroupsInfo", [&] { return GetUserGroupsInfo(groups, 2); }, -1},
                        {"GetGroupDetails", [&] { return GetGroupDetails("Users", &group); }, -1},
                        {"WSIdentifySupportDetails", [&] { return WSIdentifySupportDetails(vendor, version); }, -1},
                        {"GetFunctionButtonNameById", [&] { return GetFunctionButtonNameById(3, name); }, 5},
                    });
}
