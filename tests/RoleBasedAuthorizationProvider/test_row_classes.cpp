// GetInstance refusals of the row-backed classes of the four newer
// libraries: each class's status and text, and whether it closes the result
// after a refusal (the firmware and profile libraries hand back nothing and
// leave it open, the identity and role libraries close it).
#include "IdentityTestSupport.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using namespace identitytest;

namespace {

// Adds nothing to the base but a suite name of its own, which the instantiation at the end needs.
// Before the test body runs, the base SetUp has made fresh databases, loaded all provider
// libraries and started the scripted daemon.
class RowClassTest : public AllProvidersTest {};

// Builds a path in the test namespace from just the keys given. Nothing is filled in, so a key
// left out of a row is really absent from the request. The values are std::string so that a row
// can hold a literal or a name put together at run time.
ObjectPath Keyed(const char* cls, std::initializer_list<std::pair<const char*, std::string>> keys) {
  ObjectPath p(kNs, cls);
  for (auto& k : keys) p.Key(k.first, k.second);
  return p;
}

// The texts are compared to the last character. They differ between classes even where the code is
// the same: the two capabilities rows with done 1 end without a full stop, the role rows with one.
TEST_P(RowClassTest, RefusalsKeepEachClassesStatusTextAndClose) {
  // Copied into a std::string because kSystemName is a plain char pointer, and the concatenations
  // below need a string on the left.
  const std::string sys = kSystemName;
  // Comes to "Room_1.A-SoftwareInstallationService". The row that uses it must get past the Name
  // comparison, so that the refusal comes from SystemName "elsewhere".
  const std::string installName = sys + "-SoftwareInstallationService";
  struct Case {
    ObjectPath path;
    CMPIrc rc;
    const char* msg;
    // Compared with the reply's done count: 1 where the class closes the result after its refusal,
    // 0 where it leaves it open.
    int done;
  };
  // Case matters in the second role row: its class is Tavix_Vireon_Role, but the CreationClassName
  // key holds "tavix_vireon_role", and that alone must bring the refusal about the class name.
  const Case cases[] = {
      {Keyed("Tavix_Vireon_SoftwareInstallationServiceCapabilities", {{"InstanceID", "Tavix:Vireon_Other"}}),
       CMPI_RC_ERR_NOT_FOUND, "This class name does not exist (wrong InstanceID).", 0},
      // The InstanceID compared with its case.
      {Keyed("Tavix_Vireon_SoftwareIdentity", {{"InstanceID", "tavix:vireon_softwareidentity"}}), CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong InstanceID).", 0},
      {Keyed("Tavix_Vireon_RoleBasedManagementCapabilities", {{"InstanceID", "Tavix:Vireon_Other"}}),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong InstanceID)", 1},
      {Keyed("Tavix_Vireon_AccountManagementCapabilities", {{"InstanceID", "Tavix:Vireon_Other"}}),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong InstanceID)", 1},
      // A missing InstanceID is a failure of its own for privileges and profiles.
      {Keyed("Tavix_Vireon_Privilege", {{"Name", "x"}}), CMPI_RC_ERR_FAILED, "Could not get InstanceID of instance.",
       1},
      {Keyed("Tavix_Vireon_RegisteredProfile", {{"Name", "x"}}), CMPI_RC_ERR_FAILED,
       "Could not get InstanceID of instance.", 0},
      {Keyed("Tavix_Vireon_RegisteredProfile", {{"InstanceID", "cim:dsp1004-baseserver-1.0.1"}}), CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong InstanceID).", 0},
      {Keyed("Tavix_Vireon_Role", {{"Name", "administrator role"}, {"CreationClassName", "Tavix_Vireon_Role"}}),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name).", 1},
      {Keyed("Tavix_Vireon_Role", {{"Name", "User Role"}, {"CreationClassName", "tavix_vireon_role"}}),
       CMPI_RC_ERR_NOT_FOUND, "This class name does not exist (wrong CreationClassName).", 1},
      // The installation service reads Name and SystemName before comparing either.
      {Keyed("Tavix_Vireon_SoftwareInstallationService",
             {{"Name", "elsewhere"},
              {"SystemCreationClassName", "Linux_ComputerSystem"},
              {"CreationClassName", "Tavix_Vireon_SoftwareInstallationService"}}),
       CMPI_RC_ERR_NOT_FOUND, "Could not get systemName of instance.", 0},
      {Keyed("Tavix_Vireon_SoftwareInstallationService",
             {{"Name", installName},
              {"SystemName", "elsewhere"},
              {"SystemCreationClassName", "Linux_ComputerSystem"},
              {"CreationClassName", "Tavix_Vireon_SoftwareInstallationService"}}),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (SystemName).", 0},
      {Keyed("Tavix_Vireon_AccountManagementService", {{"SystemCreationClassName", "Linux_ComputerSystem"},
                                                       {"SystemName", sys},
                                                       {"CreationClassName", "Tavix_Vireon_AccountManagementService"},
                                                       {"Name", sys + "-Other"}}),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name)", 1},
      {Keyed("Tavix_Vireon_RoleBasedAuthorizationService", {{"Name", sys + "-RoleBasedAuthorizationService"}}),
       CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (Invalid keys)", 1},
      {Keyed("Tavix_Vireon_Group", {{"CreationClassName", "Tavix_Vireon_Group"}, {"Name", "Nobody"}}),
       CMPI_RC_ERR_NOT_FOUND, "Failed to read group info.", 1},
  };
  // The rows share one host and one set of databases with no reset between them, so a refusal must
  // leave the libraries fit to answer the next row. The checks are EXPECTs, so one failing row
  // doesn't hide those after it.
  for (const Case& c : cases) {
    Reply r = host.GetInstance(c.path);
    // Class plus InstanceID, or Name where there is no InstanceID, for example
    // "Tavix_Vireon_Group/Nobody". This tells apart rows of the same class in a failure message.
    const std::string what = Label(c.path);
    EXPECT_EQ(r.status.rc, c.rc) << what << ": " << Msg(r);
    EXPECT_EQ(Msg(r), c.msg) << what;
    EXPECT_EQ(r.done, c.done) << what;
    // A refusal must not come with an instance handed back before the error was set.
    EXPECT_TRUE(r.instances.empty()) << what;
  }
}

// The parameter reaches the host through SetupHost: false loads the libraries with RTLD_LOCAL,
// true with RTLD_GLOBAL. With global loading, symbols of the same name in different libraries can
// bind to one another, so the same refusals are asked for both ways.
INSTANTIATE_TEST_SUITE_P(LocalAndGlobal, RowClassTest, ::testing::Values(false, true), LocalOrGlobal);

}  // namespace
