// The role library's key check of software-installation service paths, in a
// test plug-in through cmpihost: Name or SystemName against the host name,
// then the two class names, each failure with its code and text.
#include "IdentityTestSupport.h"
#include "libMivarCommon/src/MIVArCommon.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using namespace identitytest;

namespace {

class SoftwareInstallationKeysTest : public ProviderTest {
 protected:
  void SetUp() override {
    // The base comes first: it makes the databases, loads the main schema and starts capturing
    // standard output. The probe's class is then added on top.
    ProviderTest::SetUp();
    std::string err;
    // Ties a class that exists just for this test to the probe plug-in, so a GetInstance on it
    // reaches the key check.
    ASSERT_TRUE(host.LoadSchemaText("class Test_SoftwareInstallationKeys provider cmpiKeyCheckProbe\n", &err)) << err;
    host.AddLibraryDir(PROBE_LIB_DIR);
  }
  // The path's own class is the test class, which routes the request to the probe. The service's
  // class name travels as the value of the CreationClassName key, and that value is what the check
  // compares.
  Reply Check(const std::vector<std::pair<const char*, const char*>>& keys) {
    ObjectPath p(kNs, "Test_SoftwareInstallationKeys");
    for (auto& k : keys) p.Key(k.first, k.second);
    return host.GetInstance(p);
  }
};

const char* const kCls = "Tavix_Vireon_SoftwareInstallationService";

// An absent key gives CMPI_RC_ERR_FAILED, a wrong value CMPI_RC_ERR_NOT_FOUND. Both names must be
// present although one match is enough: with Name right and SystemName left out, the path is still
// refused. A missing SystemCreationClassName and a missing CreationClassName share one text, so
// the text alone doesn't say which was absent.
TEST_F(SoftwareInstallationKeysTest, EachKeyInItsTurn) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> keys;
    int rc;
    const char* msg;
  } cases[] = {
      {{{"Name", kSystemName},
        {"SystemName", kSystemName},
        {"SystemCreationClassName", "Linux_ComputerSystem"},
        {"CreationClassName", kCls}},
       CMPI_RC_OK,
       nullptr},
      // Name is the bare host name, compared without case; either of the two names is enough.
      {{{"Name", "elsewhere"},
        {"SystemName", "ROOM_1.a"},
        {"SystemCreationClassName", "linux_computersystem"},
        {"CreationClassName", "tavix_vireon_softwareinstallationservice"}},
       CMPI_RC_OK,
       nullptr},
      {{{"Name", "room_1.A"},
        {"SystemName", "elsewhere"},
        {"SystemCreationClassName", "Linux_ComputerSystem"},
        {"CreationClassName", kCls}},
       CMPI_RC_OK,
       nullptr},
      {{{"Name", "Room_1.A-SoftwareInstallationService"},
        {"SystemName", "elsewhere"},
        {"SystemCreationClassName", "Linux_ComputerSystem"},
        {"CreationClassName", kCls}},
       CMPI_RC_ERR_NOT_FOUND,
       "This instance does not exist (wrong Name/SystemName)."},
      {{{"SystemName", kSystemName}, {"SystemCreationClassName", "Linux_ComputerSystem"}, {"CreationClassName", kCls}},
       CMPI_RC_ERR_FAILED,
       "Could not get Name of instance."},
      {{{"Name", kSystemName}, {"SystemCreationClassName", "Linux_ComputerSystem"}, {"CreationClassName", kCls}},
       CMPI_RC_ERR_FAILED,
       "Could not get systemName of instance."},
      {{{"Name", kSystemName}, {"SystemName", kSystemName}, {"CreationClassName", kCls}},
       CMPI_RC_ERR_FAILED,
       "Could not get CS CreationClassName of instance."},
      {{{"Name", kSystemName},
        {"SystemName", kSystemName},
        {"SystemCreationClassName", "CIM_ComputerSystem"},
        {"CreationClassName", kCls}},
       CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong SystemCreationClassName)."},
      {{{"Name", kSystemName}, {"SystemName", kSystemName}, {"SystemCreationClassName", "Linux_ComputerSystem"}},
       CMPI_RC_ERR_FAILED,
       "Could not get CS CreationClassName of instance."},
      {{{"Name", kSystemName},
        {"SystemName", kSystemName},
        {"SystemCreationClassName", "Linux_ComputerSystem"},
        {"CreationClassName", "Tavix_Vireon_SoftwareIdentity"}},
       CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong CreationClassName)."},
  };
  for (auto& c : cases) {
    Reply r = Check(c.keys);
    EXPECT_EQ(r.status.rc, c.rc) << Msg(r);
    EXPECT_EQ(Msg(r), c.msg ? c.msg : "<none>");
  }
}

// With no display name to go by, the key check takes the IP address as the host name.
TEST_F(SoftwareInstallationKeysTest, AnEmptyDisplayNameLeavesTheAddress) {
  // Done before the first request, so the probe finds the emptied name when it looks up the host
  // name.
  Exec(WebDb(), "UPDATE tbl_displaydetails SET dispname = ''");
  char address[MIVAR_IPV4_TEXT_SIZE] = "";
  // Asked at run time, since the address depends on the machine the test runs on.
  GetIPAddress(address);
  // SystemName "-" can't match, so the address in Name has to carry the check by itself.
  Reply r = Check({{"Name", address},
                   {"SystemName", "-"},
                   {"SystemCreationClassName", "Linux_ComputerSystem"},
                   {"CreationClassName", kCls}});
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << address << ": " << Msg(r);
  // The fixture's display name in both keys, with the class names right, must now be refused: the
  // address replaces the name and is not accepted beside it.
  r = Check({{"Name", kSystemName},
             {"SystemName", kSystemName},
             {"SystemCreationClassName", "Linux_ComputerSystem"},
             {"CreationClassName", kCls}});
  EXPECT_EQ(Msg(r), "This instance does not exist (wrong Name/SystemName).");
}

// The dropped table doesn't reach other tests, because SetUp builds the databases anew.
TEST_F(SoftwareInstallationKeysTest, AnUnreadableMonitorRecordFailsFirst) {
  Exec(WebDb(), "DROP TABLE tbl_displaydetails");
  // No keys at all, which would otherwise end in "Could not get Name of instance." with the same
  // code. The text checked below therefore proves that the monitor record is read before the keys.
  Reply r = Check({});
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Could not get monitor information from database.");
}

}  // namespace
