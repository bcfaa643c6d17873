// The software installation service through cmpihost: its instance, the
// rights table of EnabledState and RequestStateChange, and InstallFromURI
// against the test HTTP server and a scripted daemon.
#include "FirmwareTestSupport.h"

using namespace firmwaretest;
using mivartest::HttpTestServer;
using screenadmintest::Image;
using screenadmintest::SetRequestImage;

namespace {

// The start request: Cmd 2, Source 7, Count 1, GroupId 1, register 0 and
// value 0 in the first entry, every other byte zero.
std::vector<unsigned char> StartRequestImage() {
  std::vector<unsigned char> t(40, 0);
  t[0] = 2;
  t[2] = 7;
  t[5] = 1;
  t[6] = 1;
  return t;
}

class ServiceTest : public FirmwareTest {};

TEST_F(ServiceTest, InstanceKeysAndProperties) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, kService));
  EXPECT_EQ(names.status.rc, CMPI_RC_OK);
  ASSERT_EQ(names.paths.size(), 1u);
  std::vector<std::string> keys;
  for (auto& k : names.paths[0].keys) keys.push_back(k.first + "=" + k.second.ToText());
  EXPECT_EQ(keys, (std::vector<std::string>{"CreationClassName=\"Tavix_Vireon_SoftwareInstallationService\"",
                                            "Name=\"Room_1.A-SoftwareInstallationService\"", "SystemName=\"Room_1.A\"",
                                            "SystemCreationClassName=\"Linux_ComputerSystem\""}));

  Reply all = host.EnumInstances(ObjectPath(kNs, kService));
  ASSERT_EQ(all.instances.size(), 1u);
  // The keys come first, from the path; the other properties follow in their order.
  std::vector<std::string> order;
  for (auto& p : all.instances[0].props) order.push_back(p.first);
  EXPECT_EQ(order, (std::vector<std::string>{"CreationClassName", "Name", "SystemName", "SystemCreationClassName",
                                             "EnabledState", "AvailableRequestedStates", "Caption", "ElementName",
                                             "InstanceID", "Description"}));
  EXPECT_EQ(Prop(all.instances[0], "Name"), "\"Room_1.A-SoftwareInstallationService\"");
  const auto& i = all.instances[0];
  EXPECT_EQ(Prop(i, "EnabledState"), "2");  // the fixture's rights: network only
  EXPECT_EQ(Prop(i, "AvailableRequestedStates"), "{2,3}");
  EXPECT_EQ(Prop(i, "InstanceID"), "\"Tavix_Vireon_SoftwareInstallationService\"");
  EXPECT_EQ(Prop(i, "Description"),
            "\"A class derived from CIM SoftwareInstallationService that represents the single node container of "
            "the Software Update.\"");

  Reply got = host.GetInstance(names.paths[0]);
  EXPECT_EQ(got.status.rc, CMPI_RC_OK);
  EXPECT_EQ(got.instances.size(), 1u);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ServiceTest, EnabledStateFollowsTheRights) {
  const std::pair<int, const char*> cases[] = {{0, "2"}, {1, "3"}, {2, "2"}, {3, "3"}, {7, "<missing>"}};
  for (auto& [rights, state] : cases) {
    SCOPED_TRACE(rights);
    SetRights(rights);
    Reply r = host.GetInstance(ServicePath());
    EXPECT_EQ(r.status.rc, CMPI_RC_OK);
    ASSERT_EQ(r.instances.size(), 1u);
    EXPECT_EQ(Prop(r.instances[0], "EnabledState"), state);
  }
}

TEST_F(ServiceTest, KeyCheck) {
  struct Case {
    const char* key;
    const char* value;  // null: key left out
    int rc;
    const char* msg;
  };
  const Case cases[] = {
      {"Name", nullptr, CMPI_RC_ERR_NOT_FOUND, "Could not get Name of instance."},
      {"SystemName", nullptr, CMPI_RC_ERR_NOT_FOUND, "Could not get systemName of instance."},
      {"Name", "Room_1.A-Other", CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (wrong Name)."},
      {"SystemName", "elsewhere", CMPI_RC_ERR_NOT_FOUND, "This instance does not exist (SystemName)."},
      {"SystemCreationClassName", nullptr, CMPI_RC_ERR_NOT_FOUND, "Could not get CS CreationClassName of instance."},
      {"SystemCreationClassName", "CIM_System", CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong SystemCreationClassName)."},
      {"CreationClassName", nullptr, CMPI_RC_ERR_NOT_FOUND, "Could not get CS CreationClassName of instance."},
      {"CreationClassName", "Tavix_Vireon_Other", CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong CreationClassName)."},
      {"Name", "ROOM_1.a-softwareinstallationservice", CMPI_RC_OK, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "<none>"));
    ObjectPath p = ServicePath();
    NamedValues keys;
    for (auto& k : p.keys)
      if (k.first != c.key) keys.push_back(k);
    if (c.value) keys.emplace_back(c.key, Value::String(c.value));
    p.keys = keys;
    Reply r = host.GetInstance(p);
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    EXPECT_EQ(r.instances.size(), c.rc == CMPI_RC_OK ? 1u : 0u);
    // A method call on the path is checked the same way.
    Reply m = Invoke("RequestStateChange", {{"RequestedState", Value::String("2")}}, p);
    EXPECT_EQ(m.status.rc, c.rc);
    if (c.rc != CMPI_RC_OK) {
      EXPECT_EQ(Msg(m), c.msg);
    }
  }
}

TEST_F(ServiceTest, MethodNames) {
  struct Case {
    const char* method;
    int rc;
    unsigned valrc;
  };
  const Case cases[] = {{"InstallFromByteStream", CMPI_RC_ERR_NOT_SUPPORTED, 1},
                        {"CheckSoftwareIdentity", CMPI_RC_ERR_NOT_SUPPORTED, 1},
                        {"installfromsoftwareidentity", CMPI_RC_ERR_NOT_SUPPORTED, 1},
                        {"StartService", CMPI_RC_ERR_NOT_FOUND, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Reply r = Invoke(c.method, {});
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.method);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].type, CMPI_uint32);
    EXPECT_EQ(r.data[0].u, c.valrc);
    EXPECT_EQ(r.done, 1);
  }
}

// RequestStateChange keeps the stick part of the rights and sets the
// network part; the request is sent also when nothing changes.
TEST_F(ServiceTest, RequestStateChangeRightsTable) {
  const int table[4][2] = {{0, 1}, {0, 1}, {2, 3}, {2, 3}};  // [current][requested 2, requested 3]
  for (int current = 0; current <= 4; ++current) {
    for (int requested = 2; requested <= 3; ++requested) {
      SCOPED_TRACE("rights " + std::to_string(current) + " requested " + std::to_string(requested));
      SetRights(current == 4 ? 9 : current);
      const size_t before = Sent().size();
      Reply r = Invoke("RequestStateChange", {{"RequestedState", Value::String(std::to_string(requested))}});
      EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
      ASSERT_EQ(r.data.size(), 1u);
      EXPECT_EQ(r.data[0].u, 0u);
      auto sent = Sent();
      ASSERT_EQ(sent.size(), before + 1);
      const int expected = current == 4 ? (requested == 2 ? 2 : 3) : table[current][requested - 2];
      unsigned char v = static_cast<unsigned char>(expected);
      EXPECT_EQ(Image(sent.back()), SetRequestImage(5, {{0, 76, {v, 0, 0, 0}}}));
    }
  }
}

TEST_F(ServiceTest, RequestStateChangeRefusals) {
  struct Case {
    const char* what;
    NamedValues args;
    int rc;
    const char* msg;
    const char* user = "Admin";
    int engine = 0;
    int daemonStatus = 0;
    bool sends = false;
  };
  const Case cases[] = {
      {"missing", {}, CMPI_RC_ERR_INVALID_PARAMETER, "Required argument RequestStateChange missing."},
      {"a number", {{"RequestedState", Value::Uint16(2)}}, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of paramater."},
      {"empty",
       {{"RequestedState", Value::String("")}},
       CMPI_RC_ERR_INVALID_PARAMETER,
       "Invalid parameter. Value is missing."},
      {"letters", {{"RequestedState", Value::String("2x")}}, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter."},
      {"out of range",
       {{"RequestedState", Value::String("4")}},
       CMPI_RC_ERR_FAILED,
       "Invalid input value range, Valid values are 2 and 3."},
      {"ordinary user",
       {{"RequestedState", Value::String("2")}},
       CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials",
       "operator"},
      {"unknown user", {{"RequestedState", Value::String("2")}}, CMPI_RC_ERR_FAILED, "User does not exist", "nobody"},
      {"no user", {{"RequestedState", Value::String("2")}}, CMPI_RC_ERR_FAILED, "Could not get user credentials", ""},
      {"busy",
       {{"RequestedState", Value::String("3")}},
       CMPI_RC_ERR_FAILED,
       "Device is Busy. Please try after some time.",
       "Admin",
       1},
      {"refused",
       {{"RequestedState", Value::String("3")}},
       CMPI_RC_ERR_FAILED,
       "Failed to set the value to FirmwareUpdateState.",
       "Admin",
       0,
       255,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.SetPrincipal(c.user);
    SetEngineState(c.engine);
    status = c.daemonStatus;
    const size_t before = Sent().size();
    Reply r = Invoke("RequestStateChange", c.args);
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].u, 2u);
    EXPECT_EQ(Sent().size(), before + (c.sends ? 1 : 0));
  }
}

// ---- InstallFromURI

class InstallTest : public FirmwareTest {
 protected:
  // The call answered with rc, msg and return value 2, nothing downloaded
  // beyond `fetched` requests, no file left and no request to the daemon.
  void ExpectRefused(const Reply& r, int rc, const std::string& msg, size_t fetched = 0) {
    EXPECT_EQ(r.status.rc, rc);
    EXPECT_EQ(Msg(r), msg);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].type, CMPI_uint32);
    EXPECT_EQ(r.data[0].u, 2u);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(server.Requests().size(), fetched);
    EXPECT_TRUE(FolderFiles().empty()) << *FolderFiles().begin();
    EXPECT_TRUE(Sent().empty());
  }
};

TEST_F(InstallTest, PackageArrivesWholeAndTheJobStarts) {
  const std::string bytes = PackageBytes(300 * 1024);
  server.Serve(std::string("/fw/") + kPackage, bytes);
  Reply r = Install(server.Url(std::string("/fw/") + kPackage));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0].u, 0u);
  EXPECT_TRUE(r.out.empty());  // no job reference
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{kPackage}));
  EXPECT_EQ(mivartest::ReadFile(FirmwareFolder() + "/" + kPackage), bytes);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Image(sent[0]), StartRequestImage());
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{std::string("/fw/") + kPackage}));
}

// Whoever may open the install lock may hold it and keep every installation
// out: it is made for the daemon's peers only, whatever the caller's mask.
TEST_F(InstallTest, TheInstallLockIsThePeersOnly) {
  server.Serve(std::string("/fw/") + kPackage, PackageBytes(1000));
  const mode_t mask = umask(0);
  Reply r = Install(server.Url(std::string("/fw/") + kPackage));
  umask(mask);
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  struct stat st {};
  ASSERT_EQ(lstat(identitytest::Root().At("/home/divudazorivEdo/tmpfs/Firmware/WSMAN.install.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(InstallTest, MethodNameIgnoresCase) {
  server.Serve("/Q48v_Firmware_A.tar.gz", "package");
  Reply r = Invoke("installfromuri", {{"URI", Value::String(server.Url("/Q48v_Firmware_A.tar.gz"))}});
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{"Q48v_Firmware_A.tar.gz"}));
}

// A daemon that refuses the start (a job is running) has not taken the
// package: it does not stay behind to block the next installation.
TEST_F(InstallTest, DaemonBusyReplyFails) {
  server.Serve(std::string("/") + kPackage, PackageBytes(1000));
  status = 255;
  Reply r = Install(server.Url(std::string("/") + kPackage));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Failed to processing.");
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0].u, 2u);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Image(Sent()[0]), StartRequestImage());
  EXPECT_TRUE(FolderFiles().empty());
}

TEST_F(InstallTest, RefusedBeforeAnythingIsFetched) {
  server.Serve(std::string("/") + kPackage, PackageBytes(1000));
  const std::string good = server.Url(std::string("/") + kPackage);
  struct Case {
    const char* what;
    NamedValues args;
    int rc;
    const char* msg;
    const char* user = "Admin";
    int rights = 2;
    int engine = 0;
  };
  // The daemon takes names of at most 49 characters.
  const std::string longName = "Q48v_Firmware_" + std::string(29, 'x') + ".tar.gz";
  const std::string veryLong = "Q48v_Firmware_" + std::string(240, 'x') + ".tar.gz";
  const std::vector<Case> cases = {
      {"rights stick only",
       {{"URI", Value::String(good)}},
       CMPI_RC_ERR_NOT_SUPPORTED,
       "Firmware uppdate is not supported via network.",
       "Admin",
       1},
      {"rights none",
       {{"URI", Value::String(good)}},
       CMPI_RC_ERR_NOT_SUPPORTED,
       "Firmware uppdate is not supported via network.",
       "Admin",
       3},
      {"rights no value",
       {{"URI", Value::String(good)}},
       CMPI_RC_ERR_NOT_SUPPORTED,
       "Firmware uppdate is not supported via network.",
       "Admin",
       8},
      {"busy", {{"URI", Value::String(good)}}, CMPI_RC_ERR_FAILED, "Device is Busy.", "Admin", 0, 1},
      {"ordinary user",
       {{"URI", Value::String(good)}},
       CMPI_RC_ERR_ACCESS_DENIED,
       "Operation not allowed for non-admin user credentials",
       "operator"},
      {"no user", {{"URI", Value::String(good)}}, CMPI_RC_ERR_FAILED, "Could not get user credentials", ""},
      {"no URI", {}, CMPI_RC_ERR_INVALID_PARAMETER, "URI parameter is not of type string."},
      {"URI not a string",
       {{"URI", Value::Uint16(5)}},
       CMPI_RC_ERR_INVALID_PARAMETER,
       "URI parameter is not of type string."},
      {"not a package",
       {{"URI", Value::String(server.Url("/firmware.bin"))}},
       CMPI_RC_ERR_FAILED,
       "URI does not name a firmware package."},
      {"suffix without the prefix",
       {{"URI", Value::String(server.Url("/Firmware_Q8V230_WSMAN.tar.gz"))}},
       CMPI_RC_ERR_FAILED,
       "URI does not name a firmware package."},
      {"prefix not at the start",
       {{"URI", Value::String(server.Url("/A_Q48v_Firmware_Q8V230.tar.gz"))}},
       CMPI_RC_ERR_FAILED,
       "URI does not name a firmware package."},
      {"prefix without the suffix",
       {{"URI", Value::String(server.Url("/Q48v_Firmware_Q8V230_WSMAN.tar"))}},
       CMPI_RC_ERR_FAILED,
       "URI does not name a firmware package."},
      {"query behind the name",
       {{"URI", Value::String(good + "?v=2")}},
       CMPI_RC_ERR_FAILED,
       "URI does not name a firmware package."},
      {"ends in a slash",
       {{"URI", Value::String(good + "/")}},
       CMPI_RC_ERR_FAILED,
       "URI does not name a firmware package."},
      {"empty", {{"URI", Value::String("")}}, CMPI_RC_ERR_FAILED, "URI does not name a firmware package."},
      {"name too long",
       {{"URI", Value::String(server.Url("/" + longName))}},
       CMPI_RC_ERR_FAILED,
       "Firmware file name in URI is too long."},
      {"path too long",
       {{"URI", Value::String(server.Url("/" + veryLong))}},
       CMPI_RC_ERR_FAILED,
       "Firmware file name in URI is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.SetPrincipal(c.user);
    SetRights(c.rights);
    SetEngineState(c.engine);
    ExpectRefused(Invoke("InstallFromURI", c.args), c.rc, c.msg);
  }
}

TEST_F(InstallTest, UnreadableRightsRefuse) {
  server.Serve(std::string("/") + kPackage, PackageBytes(1000));
  identitytest::Exec(identitytest::SettingsDb(), "DELETE FROM monitorsettings WHERE RegisterId = 76");
  ExpectRefused(Install(server.Url(std::string("/") + kPackage)), CMPI_RC_ERR_FAILED,
                "Failed to get display management information from database.");
}

// A package already in the folder belongs to a running job: it is neither
// overwritten nor joined by another.
TEST_F(InstallTest, RunningJobsPackageIsKept) {
  server.Serve(std::string("/") + kPackage, PackageBytes(1000));
  server.Serve("/Q48v_Firmware_Other.tar.gz", PackageBytes(1000, 3));
  ASSERT_TRUE(mivartest::WriteFile(FirmwareFolder() + "/q48V_FIRMWARE_running.TAR.GZ", "the job's package"));
  for (const char* name : {kPackage, "Q48v_Firmware_Other.tar.gz"}) {
    SCOPED_TRACE(name);
    Reply r = Install(server.Url(std::string("/") + name));
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(Msg(r), "Device is Busy.");
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{"q48V_FIRMWARE_running.TAR.GZ"}));
  EXPECT_EQ(mivartest::ReadFile(FirmwareFolder() + "/q48V_FIRMWARE_running.TAR.GZ"), "the job's package");
  EXPECT_TRUE(Sent().empty());
}

// While one installation runs (it holds the install lock), another finds
// the service busy.
TEST_F(InstallTest, SecondInstallationMeanwhileIsBusy) {
  server.Serve(std::string("/") + kPackage, PackageBytes(1000));
  const std::string lockPath = identitytest::Root().At("/home/divudazorivEdo/tmpfs/Firmware/WSMAN.install.lock");
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ExpectRefused(Install(server.Url(std::string("/") + kPackage)), CMPI_RC_ERR_FAILED, "Device is Busy.");
  close(fd);
  Reply r = Install(server.Url(std::string("/") + kPackage));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
}

// Every failed transfer leaves no file behind and sends nothing.
TEST_F(InstallTest, FailedTransfersLeaveNothing) {
  const std::string bytes = PackageBytes(64 * 1024);
  const std::string path = std::string("/") + kPackage;
  HttpTestServer::Response moved{302, "moved"};
  moved.location = "/ok/" + std::string(kPackage);
  HttpTestServer::Response slow{200, bytes, HttpTestServer::Mode::kSlow};
  HttpTestServer::Response dropped{200, bytes, HttpTestServer::Mode::kDropped};
  HttpTestServer::Response oversized{200, bytes, HttpTestServer::Mode::kOversized};
  oversized.declaredLength = 150ull * 1024 * 1024 + 1;
  HttpTestServer::Response error{500, "server error page"};
  server.Serve("/ok" + path, bytes);
  server.Serve("/moved" + path, moved);
  server.Serve("/slow" + path, slow);
  server.Serve("/dropped" + path, dropped);
  server.Serve("/oversized" + path, oversized);
  server.Serve("/error" + path, error);
  // A real package on disk, for the file scheme.
  const std::string local = identitytest::Root().At("/tmp/") + kPackage;
  ASSERT_TRUE(mivartest::WriteFile(local, bytes));
  struct Case {
    const char* what;
    std::string uri;
    size_t fetched;
  };
  const std::vector<Case> cases = {
      {"closed port", "http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) + path, 0},
      {"404", server.Url("/missing" + path), 1},
      {"server error", server.Url("/error" + path), 1},
      {"redirect not followed", server.Url("/moved" + path), 1},
      {"stalled", server.Url("/slow" + path), 1},
      {"dropped", server.Url("/dropped" + path), 1},
      {"oversized", server.Url("/oversized" + path), 1},
      {"file scheme", "file://" + local, 0},
      {"scheme not advertised", "gopher://127.0.0.1:" + std::to_string(server.port()) + path, 0},
  };
  size_t fetched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Install(c.uri);
    fetched += c.fetched;
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(Msg(r), "Failed to download firmware tar file.");
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].u, 2u);
    EXPECT_EQ(server.Requests().size(), fetched);
    EXPECT_TRUE(FolderFiles().empty());
    EXPECT_TRUE(Sent().empty());
  }
  // The redirect's target was never asked for.
  for (const std::string& q : server.Requests()) EXPECT_NE(q, "/ok" + path);
}

TEST_F(InstallTest, LongestNameIsTaken) {
  const std::string name = "Q48v_Firmware_" + std::string(28, 'x') + ".tar.gz";
  ASSERT_EQ(name.size(), 49u);
  server.Serve("/" + name, "package");
  Reply r = Install(server.Url("/" + name));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{name}));
}

// The daemon empties the folder but does not make it: a missing folder is
// made; one that cannot be made fails before anything is fetched.
TEST_F(InstallTest, FirmwareFolder) {
  const std::string firmware = identitytest::Root().At("/home/divudazorivEdo/tmpfs/Firmware");
  std::filesystem::remove_all(firmware);
  server.Serve(std::string("/") + kPackage, "package");
  Reply r = Install(server.Url(std::string("/") + kPackage));
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(FolderFiles(), (std::set<std::string>{kPackage}));
  EXPECT_EQ(Sent().size(), 1u);

  std::filesystem::remove_all(firmware);
  ASSERT_TRUE(mivartest::WriteFile(FirmwareFolder(), "a file in the folder's place"));
  r = Install(server.Url(std::string("/") + kPackage));
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(r), "Failed to create new tar file.");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(mivartest::ReadFile(FirmwareFolder()), "a file in the folder's place");
  std::filesystem::remove(FirmwareFolder());
}

TEST_F(InstallTest, UserAndPasswordAreNeverPrinted) {
  const char* const secrets[] = {"fwloader", "Tr0ub", "4dor"};
  testing::internal::CaptureStdout();
  const std::string bytes = PackageBytes(2000);
  server.Serve(std::string("/") + kPackage, bytes);
  const std::string withCredentials =
      "http://fwloader:Tr0ub4dor@127.0.0.1:" + std::to_string(server.port()) + "/" + kPackage;
  Reply r = Install(withCredentials);
  EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  EXPECT_EQ(mivartest::ReadFile(FirmwareFolder() + "/" + kPackage), bytes);
  std::filesystem::remove(FirmwareFolder() + "/" + kPackage);
  Reply missing = Install("http://fwloader:Tr0ub4dor@127.0.0.1:" + std::to_string(server.port()) + "/gone/" + kPackage);
  EXPECT_EQ(Msg(missing), "Failed to download firmware tar file.");
  // No path: the name would be the credentials and the host.
  Reply bare = Install("http://fwloader:Tr0ub4dor@127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(Msg(bare), "URI does not name a firmware package.");
  // A '/' in the password.
  Reply slash = Install("ftp://fwloader:Tr0ub/4dor@127.0.0.1:" + std::to_string(server.port()) + "/" + kPackage);
  EXPECT_EQ(slash.status.rc, CMPI_RC_ERR_FAILED);
  // Printed all the same, without the credentials.
  const std::string out = testing::internal::GetCapturedStdout();
  for (const std::string s : secrets) EXPECT_EQ(out.find(s), std::string::npos) << s;
  EXPECT_NE(out.find("http://127.0.0.1:" + std::to_string(server.port()) + "/" + kPackage), std::string::npos) << out;
}

}  // namespace
