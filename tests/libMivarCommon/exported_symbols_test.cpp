// libMivarCommon.so exports exactly the providers' interface: nothing of the
// platform seam, SQLite helpers or C++ library instantiations leaks out.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "CommonTestSupport.h"

// Compares the names that the built shared library offers to the dynamic linker with a fixed list.
// It runs nm on the library file, takes one symbol from each output line and compares the two
// sets, so an extra name fails just as a missing one does. An intended change to the exports has
// to be made in the list as well.
TEST(ExportedSymbols, AreExactlyTheNamedFunctions) {
  const std::set<std::string> expected = {
      // settings and status readers
      "GetRegisterValue",
      "CheckFirmwareUpdateSupport",
      "GetMonitorStatus",
      "GetFunctionButtonNameByRegisterId",
      "GetFunctionButtonNameById",
      "GetWSManSetupState",
      "GetWSIdentifyState",
      "WSIdentifySupportDetails",
      "GetImageAdjustmentInfo",
      "GetPIPSettingsInfo",
      "GetRemoteManagementServerInfo",
      "GetDisplayManagementInfo",
      "GetOSDMenuAndMessagesInfo",
      "GetBezelButtonInfo",
      "GetTestPatternInfo",
      "GetVideoInputInfo",
      "GetMoinitorInfo",
      "GetColorSpaceInfoById",
      "GetColorSpaceInfo",
      "GetColorSpacesInfo",
      "GetFunctionButtonInfoById",
      // user accounts
      "GetUsersCount",
      "GetUsersInfo",
      "GetUserDetails",
      "CheckExistingUser",
      "AddUserAccount",
      "EditUserAccount",
      "DeleteUserAccount",
      "IsAdminUser",
      "CheckUsernameValidity",
      "CheckPasswordValidity",
      "GetUserGroupsInfo",
      "GetGroupDetails",
      // queue client, display-details writers, checks
      "MivarEngineMessageQueueCreate",
      "SendStatusMessagetoSource",
      "RecvMessageFromSource",
      "UpdateDisplayName",
      "UpdateDeploymentDate",
      "UpdateDeploymentLocation",
      "ValidateInputArgs",
      "ValidateDisplayName",
      "ValidateDeploymentDate",
      "ParseIPV4Address",
      "GetIPAddress",
  };
  // Without --defined-only, symbols the library merely imports would be listed too. A failed run
  // stops the test here, since its output could not be compared.
  std::string out;
  ASSERT_EQ(0, commontest::Run({"nm", "-D", "--defined-only", MIVAR_COMMON_LIBRARY}, &out));
  std::set<std::string> exported;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    // nm marks a global function T, while weak symbols such as template instantiations show as W.
    // The name is inserted either way, so an unlisted one also fails the set comparison.
    EXPECT_EQ("T", type) << name << " is exported but is no function";
    exported.insert(name);
  }
  EXPECT_EQ(expected, exported);
}
