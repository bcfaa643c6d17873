// The association engine over small fake classes, the host's checks, the
// plug-ins' exports and the frame's argument kinds.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>

#include "Support.h"
#include "Tavix_Vireon_Frame.h"

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

// Tests the association engine over small static classes, the host's misuse checks and its
// built-in computer system, the symbols the plug-in exports, and the frame's text parsers. The
// engine tests share a fixture with two left and three right instances, so their expected counts
// come from 2 x 3 = 6 pairs. Their requests go through the host to the fake association plug-in,
// and the host records any misuse of the result on the way. The export and command line tests
// start child processes instead and judge them by their piped output and exit status.
const char* kAssocNs = "root/test";

// The key is copied into the properties as well, because Names reads an instance's Name from its
// properties and not from its path. The namespace stays empty here, while requests are made in
// kAssocNs.
Instance Make(const char* cls, const char* name) {
  Instance i;
  i.path = ObjectPath("", cls);
  i.path.Key("Name", name);
  i.props = i.path.keys;
  return i;
}

// Each test gets a fresh host, so one that clears instances or loads more libraries does not
// disturb the others. Tests that provoke misuse on purpose stay outside this fixture, since its
// teardown turns every recorded violation into a failure.
class AssocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetupHost(host);
    host.AddStaticInstance(Make("Test_Left", "L1"));
    host.AddStaticInstance(Make("Test_Left", "L2"));
    host.AddStaticInstance(Make("Test_Right", "R1"));
    host.AddStaticInstance(Make("Test_Right", "R2"));
    host.AddStaticInstance(Make("Test_Right", "R3"));
    // S1 is an instance of a subclass of the right end. It stays out of the six enumerated pairs
    // but can still be the source of a request.
    host.AddStaticInstance(Make("Test_RightSub", "S1"));
    host.AddStaticInstance(Make("Test_Other", "O1"));
  }
  void TearDown() override {
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  static ObjectPath P(const char* cls, const char* name) { return ObjectPath(kAssocNs, cls).Key("Name", name); }
  // Lists paths first, then instances, in reply order, so comparisons also check the order. Each
  // path must have a Name key; an instance without a Name property is listed by its whole path.
  static std::vector<std::string> Names(const Reply& r) {
    std::vector<std::string> out;
    for (auto& p : r.paths) out.push_back(p.FindKey("Name")->str);
    for (auto& i : r.instances) out.push_back(i.Find("Name") ? i.Find("Name")->str : i.path.ToText());
    return out;
  }
  Host host;
};

using Strings = std::vector<std::string>;

// The left instance is the outer loop and the right one the inner, so index i stands for left i /
// 3 and right i % 3.
TEST_F(AssocTest, EnumerationIsTheCrossProductGroupedByLeftInstance) {
  Reply n = host.EnumInstanceNames(ObjectPath(kAssocNs, "Test_Assoc"));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 6u);
  const char* order[][2] = {{"L1", "R1"}, {"L1", "R2"}, {"L1", "R3"}, {"L2", "R1"}, {"L2", "R2"}, {"L2", "R3"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(n.paths[i].ns, kAssocNs);
    EXPECT_EQ(n.paths[i].FindKey("Left")->ref->FindKey("Name")->str, order[i][0]);
    EXPECT_EQ(n.paths[i].FindKey("Right")->ref->FindKey("Name")->str, order[i][1]);
  }
  Reply e = host.EnumInstances(ObjectPath(kAssocNs, "Test_Assoc"));
  ASSERT_EQ(e.instances.size(), 6u);
  // Index 4 is the pair L2, R2. A path from the enumeration must be usable as it is to get the
  // instance.
  Reply g = host.GetInstance(n.paths[4]);
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(g.instances[0].Find("Right")->ref->FindKey("Name")->str, "R2");

  // With one end empty there are no pairs, which is a success with no paths and a single done, not
  // an error.
  host.ClearStaticInstances("Test_Left");
  n = host.EnumInstanceNames(ObjectPath(kAssocNs, "Test_Assoc"));
  EXPECT_EQ(n.status.rc, 0);
  EXPECT_TRUE(n.paths.empty());
  EXPECT_EQ(n.done, 1);
}

// The last argument picks the form of the answer: false gives instances, true gives paths. The
// results must be the same ends in either form.
TEST_F(AssocTest, AllFourOperationsFromEachEnd) {
  // From the left end: the right instances; from the right end: the left ones.
  Reply a = host.AssociatorsOf("Test_Assoc", P("Test_Left", "L1"), nullptr, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(Names(a), (Strings{"R1", "R2", "R3"}));
  a = host.AssociatorsOf("Test_Assoc", P("Test_Right", "R2"), nullptr, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(Names(a), (Strings{"L1", "L2"}));
  for (bool names : {false, true}) {
    Reply r = host.ReferencesOf("Test_Assoc", P("Test_Right", "R2"), nullptr, nullptr, names);
    ASSERT_EQ(r.status.rc, 0) << Msg(r);
    std::vector<ObjectPath> refs;
    if (names) refs = r.paths;
    else
      for (auto& i : r.instances) refs.push_back(i.path);
    // One reference per left instance, L1 and L2, as the source fixes the right end.
    ASSERT_EQ(refs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // The left role always names the left-end object.
      EXPECT_EQ(refs[i].FindKey("Left")->ref->cls, "Test_Left");
      EXPECT_EQ(refs[i].FindKey("Right")->ref->FindKey("Name")->str, "R2");
      EXPECT_EQ(refs[i].ns, kAssocNs);
    }
  }
  // From the left end the source is fixed at L2 and the right end runs through R1, R2, R3, so
  // index 2 is the pair with R3.
  Reply r = host.ReferencesOf("Test_Assoc", P("Test_Left", "L2"), nullptr, nullptr, false);
  ASSERT_EQ(r.instances.size(), 3u);
  EXPECT_EQ(r.instances[2].Find("Right")->ref->FindKey("Name")->str, "R3");
  EXPECT_EQ(r.instances[2].Find("Left")->ref->FindKey("Name")->str, "L2");
}

// A role must name the end the source is on, and a result role the opposite end; both compare
// without regard to case. A request that passes gives the full count, 3 from a left source and 2
// from a right one. One that does not fit gives nothing, yet still ends with OK, no message and
// one done.
TEST_F(AssocTest, FiltersDecideWhetherTheRequestFits) {
  ObjectPath l1 = P("Test_Left", "L1"), r1 = P("Test_Right", "R1");
  struct {
    ObjectPath src;
    const char *assocClass, *resultClass, *role, *resultRole;
    size_t count;
  } cases[] = {
      {l1, "Test_Assoc", nullptr, nullptr, nullptr, 3},
      {l1, "CIM_Dependency", nullptr, nullptr, nullptr, 3},
      {l1, "Test_OtherAssoc", nullptr, nullptr, nullptr, 0},
      {l1, nullptr, "Test_Right", nullptr, nullptr, 3},
      {l1, nullptr, "Test_Base", nullptr, nullptr, 3},      // the other end is-a the result class
      {l1, nullptr, "Test_RightSub", nullptr, nullptr, 3},  // the result class is-a the other end
      {l1, nullptr, "Test_Other", nullptr, nullptr, 0},
      {l1, nullptr, "Test_Left", nullptr, nullptr, 0},
      {l1, nullptr, nullptr, "left", nullptr, 3},
      {l1, nullptr, nullptr, "Right", nullptr, 0},
      {l1, nullptr, nullptr, nullptr, "RIGHT", 3},
      {l1, nullptr, nullptr, nullptr, "Left", 0},
      {r1, nullptr, "Test_Left", "Right", "Left", 2},
      {r1, nullptr, nullptr, "Left", nullptr, 0},
      {P("Test_RightSub", "S1"), nullptr, nullptr, "Right", nullptr, 2},  // a subclass of an end
      {P("Test_Other", "O1"), nullptr, nullptr, nullptr, nullptr, 0},
  };
  // Each row runs in both forms, so a filter applied only to instances or only to paths would show
  // up.
  for (auto& c : cases) {
    SCOPED_TRACE(c.src.ToText() + " " + (c.assocClass ? c.assocClass : "-") + " " +
                 (c.resultClass ? c.resultClass : "-") + " " + (c.role ? c.role : "-") + " " +
                 (c.resultRole ? c.resultRole : "-"));
    for (bool names : {false, true}) {
      Reply a = host.AssociatorsOf("Test_Assoc", c.src, c.assocClass, c.resultClass, c.role, c.resultRole, names);
      EXPECT_EQ(a.status.rc, 0) << Msg(a);
      EXPECT_FALSE(a.status.hasMsg);
      EXPECT_EQ(a.done, 1);
      EXPECT_EQ(names ? a.paths.size() : a.instances.size(), c.count);
    }
    // Rows with a result class or result role are left out, as a reference request has no such
    // filters. For the others the count carries over, because each associated object is reached
    // through exactly one reference.
    if (!c.resultRole && !c.resultClass) {
      // The reference operations' resultClass names the association class.
      Reply r = host.ReferencesOf("Test_Assoc", c.src, c.assocClass, c.role, true);
      EXPECT_EQ(r.status.rc, 0) << Msg(r);
      EXPECT_EQ(r.paths.size(), c.count);
    }
  }
}

// A source of the right class that does not exist is an error, code 6 (not found), unlike a source
// that merely fails the filters. It is found before any result is given, hence no done.
TEST_F(AssocTest, MissingSourceAndMissingReferences) {
  for (bool names : {false, true}) {
    Reply a = host.AssociatorsOf("Test_Assoc", P("Test_Left", "L9"), nullptr, nullptr, nullptr, nullptr, names);
    EXPECT_EQ(a.status.rc, 6);
    EXPECT_EQ(Msg(a), "Source object not found.");
    EXPECT_EQ(a.done, 0);
    Reply r = host.ReferencesOf("Test_Assoc", P("Test_Right", "R9"), nullptr, nullptr, names);
    EXPECT_EQ(r.status.rc, 6);
    EXPECT_EQ(Msg(r), "Source object not found.");
    EXPECT_EQ(r.done, 0);
  }
  // The same path is used twice: first with the left key only, then with the right key added.
  ObjectPath assoc(kAssocNs, "Test_Assoc");
  assoc.Key("Left", Value::Ref(P("Test_Left", "L1")));
  Reply g = host.GetInstance(assoc);  // no right key
  // The code is 1 (general failure) and the text is the one in the plug-in's own unit table. Here
  // done has been called although the request failed, in contrast to the missing source above.
  EXPECT_EQ(g.status.rc, 1);
  EXPECT_EQ(Msg(g), "Failed to create Instance.");
  EXPECT_EQ(g.done, 1);
  // Two existing objects of other classes still make an association instance.
  assoc.Key("Right", Value::Ref(P("Test_Other", "O1")));
  g = host.GetInstance(assoc);
  EXPECT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(g.instances.size(), 1u);
}

// Both fake libraries use a pair builder of the same name. With global loading, a builder exported
// by one library could be taken by another, and the Library property shows which builder made an
// instance.
TEST_F(AssocTest, EachLibraryUsesItsOwnPairBuilderUnderGlobalLoading) {
  std::string err;
  ASSERT_TRUE(
      host.LoadSchemaText("class Test_Assoc2 : CIM_Dependency provider cmpiFakeAssoc2 association\n"
                          "class Tavix_Vireon_TestPatternGenerator\n",
                          &err));
  // Has to be set before the libraries are loaded below, since it decides how they are opened.
  host.SetLoadGlobal(true);
  host.AddStaticInstance(Make("Tavix_Vireon_TestPatternGenerator", "G1"));
  // The second library first, so that a leaked symbol of it would capture the others.
  ASSERT_TRUE(host.LoadProviderLibrary("cmpiFakeAssoc2", &err)) << err;
  ASSERT_TRUE(host.LoadProviderLibrary("cmpiFakeAssoc", &err)) << err;
  ASSERT_TRUE(host.LoadProviderLibrary("cmpiScreenAdmin", &err)) << err;
  Reply two = host.EnumInstances(ObjectPath(kAssocNs, "Test_Assoc2"));
  ASSERT_EQ(two.instances.size(), 6u);
  // The second library's hook sets this property on each instance it builds; its absence below
  // shows that the first library kept its own builder.
  for (auto& i : two.instances) EXPECT_NE(i.Find("Library"), nullptr);
  Reply one = host.EnumInstances(ObjectPath(kAssocNs, "Test_Assoc"));
  ASSERT_EQ(one.instances.size(), 6u);
  for (auto& i : one.instances) EXPECT_EQ(i.Find("Library"), nullptr);
}

// Lists the library's dynamic symbols with nm. A helper that becomes visible by accident fails the
// prefix check, and a lost entry point fails the list of wanted names.
TEST(ProviderExports, OnlyEntryPointsAreExported) {
  for (const char* lib : {"/libcmpiScreenAdmin.so"}) {
    std::string path = std::string(SCREENADMIN_LIB_DIR) + lib;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      // execlp returns only on failure; the exit code 127 then makes the status check below fail
      // instead of letting the child go on running tests.
      execlp("nm", "nm", "-D", "--defined-only", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see the end
    // of the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    // The output is drained before waitpid: a child that fills the pipe would block, and waiting
    // for it first would hang both processes.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nm failed";
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // The symbol name is the last field of a line such as "0000 T name". A line without a space
      // gives npos, and npos + 1 wraps to 0, so the whole line is kept.
      std::string name = line.substr(line.rfind(' ') + 1);
      if (name.empty()) continue;
      names.insert(name);
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(name.rfind("Tavix_Vireon_", 0), 0u) << "exported: " << name;
    }
    for (const char* want :
         {"Tavix_Vireon_Monitor_Create_InstanceMI", "Tavix_Vireon_Monitor_Create_MethodMI",
          "Tavix_Vireon_MonitorInvokeMethod", "Tavix_Vireon_TestPattern_Create_InstanceMI",
          "Tavix_Vireon_TestPattern_Create_AssociationMI", "Tavix_Vireon_TestPatternReferenceNames",
          "Tavix_Vireon_Button_Create_AssociationMI", "Tavix_Vireon_ColorModelSetInstance",
          "Tavix_Vireon_SAPSAPDependency_Create_InstanceMI", "Tavix_Vireon_ElementSettingDataReferences"})
      EXPECT_EQ(names.count(want), 1u) << want;
    // Only the display associations carry a SetInstance beside their tables.
    size_t setInstance = 0;
    // "SetInstance" has 11 characters, so this compares the tail of each name that is longer than
    // that.
    for (auto& n : names) setInstance += n.size() > 11 && n.compare(n.size() - 11, 11, "SetInstance") == 0;
    EXPECT_EQ(setInstance, 7u);
    EXPECT_EQ(names.count("Tavix_Vireon_SystemDeviceSetInstance"), 0u);
  }
}

// Uses its own host, because the violations are the expected result. Test_Bad calls done, then
// returns a path, then calls done again, which gives two reports in that order.
TEST(CmpiHostChecks, MisusedResultsAreReported) {
  Host host;
  SetupHost(host);
  host.EnumInstanceNames(ObjectPath(kAssocNs, "Test_Bad"));
  ASSERT_EQ(host.Violations().size(), 2u);
  EXPECT_NE(host.Violations()[0].find("returnObjectPath after done"), std::string::npos);
  EXPECT_NE(host.Violations()[1].find("returnDone twice"), std::string::npos);
  // Violations pile up over calls, so they are cleared to leave the next count to EnumInstances
  // alone.
  host.ClearViolations();
  host.EnumInstances(ObjectPath(kAssocNs, "Test_Bad"));
  ASSERT_EQ(host.Violations().size(), 1u);
  EXPECT_NE(host.Violations()[0].find("returned OK without done"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
// The first GetInstance stores a pointer to a broker string and the second reads through it, after
// the host has released the first call's strings. Built only with the address sanitizer, which
// turns that read into an abort. The death test runs its block in a child process, so the stored
// pointer does not reach other tests.
TEST(CmpiHostChecks, APointerKeptAcrossCallsIsCaught) {
  EXPECT_DEATH(
      {
        Host host;
        SetupHost(host);
        host.GetInstance(ObjectPath(kAssocNs, "Test_Bad"));
        host.GetInstance(ObjectPath(kAssocNs, "Test_Bad"));
      },
      "use-after-free");
}
#endif

TEST(CmpiHostComputerSystem, ServedByItsTwoKeysUnderTheConfiguredName) {
  Host host;
  SetupHost(host);
  host.SetSystemHostName("lab-7.example");
  EXPECT_EQ(host.SystemHostName(), "lab-7.example");
  Reply n = host.EnumInstanceNames(ObjectPath(kAssocNs, "Linux_ComputerSystem"));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 1u);  // the name replaces the instance, it adds none
  EXPECT_EQ(n.paths[0].ToText(),
            std::string(kAssocNs) +
                ":Linux_ComputerSystem.CreationClassName=\"Linux_ComputerSystem\",Name=\"lab-7.example\"");
  Reply e = host.EnumInstances(ObjectPath(kAssocNs, "Linux_ComputerSystem"));
  ASSERT_EQ(e.instances.size(), 1u);
  EXPECT_EQ(e.instances[0].Find("NameFormat")->str, "IP");
  EXPECT_EQ(e.instances[0].Find("ElementName")->str, "lab-7.example");
  EXPECT_EQ(e.instances[0].Find("EnabledState")->u, 2u);

  // A null argument leaves that key out of the path, which is different from giving it an empty
  // value.
  auto path = [](const char* ccn, const char* name) {
    ObjectPath p(kAssocNs, "Linux_ComputerSystem");
    if (ccn) p.Key("CreationClassName", ccn);
    if (name) p.Key("Name", name);
    return p;
  };
  struct {
    ObjectPath path;
    int rc;
  } cases[] = {
      {path("Linux_ComputerSystem", "lab-7.example"), 0},
      {path("linux_computersystem", "LAB-7.Example"), 0},  // case-free, as host names are
      {path("Linux_ComputerSystem", "lab-7"), 6},
      {path("Linux_ComputerSystem", nullptr), 6},
      {path(nullptr, "lab-7.example"), 6},
      {path("CIM_ComputerSystem", "lab-7.example"), 6},
  };
  // Both keys are needed and both must match in full: the short name "lab-7", a missing key and
  // the base class name all give code 6.
  for (auto& c : cases) {
    Reply g = host.GetInstance(c.path);
    EXPECT_EQ(g.status.rc, c.rc) << c.path.ToText();
    EXPECT_EQ(g.instances.size(), c.rc == 0 ? 1u : 0u) << c.path.ToText();
    if (c.rc == 0) {
      EXPECT_EQ(g.instances[0].path.ns, kAssocNs);
      // The answer has the configured spelling even where the request wrote "LAB-7.Example".
      EXPECT_EQ(g.instances[0].Find("Name")->str, "lab-7.example");
    }
  }
  EXPECT_TRUE(host.Violations().empty());
}

// Runs the cmpihost command line; its standard output, and its exit status in *code.
std::string RunCmpiHost(const std::vector<std::string>& args, const char* systemNameEnv, int* code) {
  // If the pipe cannot be made, *code keeps the caller's value, so the caller should start it at a
  // value that means failure, such as -1.
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    // The variable is set or removed explicitly, so a value in the environment the tests run in
    // cannot affect the result. This happens in the child and leaves the test process as it was.
    if (systemNameEnv) setenv("CMPIHOST_SYSTEM_NAME", systemNameEnv, 1);
    else unsetenv("CMPIHOST_SYSTEM_NAME");
    std::vector<char*> argv{const_cast<char*>(CMPIHOST_BIN)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs the null pointer to find the end of the list. The other pointers refer to
    // strings in args, which live until the call.
    argv.push_back(nullptr);
    execv(CMPIHOST_BIN, argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Read to the end before waiting, for the same reason as with nm above: a full pipe would block
  // the child.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The system name is tried from three sources: neither option nor variable, the option alone, the
// variable alone, and then both together with different values.
TEST(CmpiHostCommandLine, ServesLinuxComputerSystem) {
  int code = -1;
  std::string out = RunCmpiHost({"ei", "Linux_ComputerSystem"}, nullptr, &code);
  EXPECT_EQ(code, 0) << out;
  // The text stops after Name= because the default name is not fixed by this test.
  EXPECT_NE(out.find("root/cimv2:Linux_ComputerSystem.CreationClassName=\"Linux_ComputerSystem\",Name="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos);

  const std::string lab9 = "Linux_ComputerSystem.CreationClassName=\"Linux_ComputerSystem\",Name=\"LAB-9\"";
  out = RunCmpiHost({"--system-name", "lab-9", "gi", lab9}, nullptr, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("  Name = \"lab-9\""), std::string::npos) << out;
  out = RunCmpiHost({"gi", lab9}, "lab-9", &code);
  EXPECT_EQ(code, 0) << out;
  // The option makes the system lab-8, so the path for LAB-9 is not found although the variable
  // says lab-9: exit status 1 and rc=6.
  out = RunCmpiHost({"--system-name", "lab-8", "gi", lab9}, "lab-9", &code);  // the option wins
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("rc=6"), std::string::npos) << out;
}

// Both parsers skip leading blanks and refuse values outside int. TvParseNumber also wants the
// digits to reach the end of the text, while TvParsePlainNumber stops at the first other
// character: "12abc" is refused by the first and gives 12 in the second, and "abc" gives 0 there.
TEST(ProviderFrame, ArgumentKindsRefuseOverflowAndJunk) {
  struct {
    const char* text;
    // As INT_MIN marks a refusal, it cannot itself be used as an expected value in this table.
    int number;  // INT_MIN: refused
    int plain;   // INT_MIN: refused
  } cases[] = {
      {"42", 42, 42},
      {" 7", 7, 7},
      {"-3", -3, -3},
      {"7 ", INT_MIN, 7},
      {"12abc", INT_MIN, 12},
      {"abc", INT_MIN, 0},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", INT_MIN, INT_MIN},
      {"-99999999999999999999", INT_MIN, INT_MIN},
  };
  for (auto& c : cases) {
    int v = -1;
    int rc = TvParseNumber(c.text, &v);
    EXPECT_EQ(rc, c.number == INT_MIN ? -1 : 0) << c.text;
    if (rc == 0) {
      EXPECT_EQ(v, c.number) << c.text;
    }
    // Reset so that a value left by the first parser cannot pass for a result of the second.
    v = -1;
    rc = TvParsePlainNumber(c.text, &v);
    EXPECT_EQ(rc, c.plain == INT_MIN ? -1 : 0) << c.text;
    if (rc == 0) {
      EXPECT_EQ(v, c.plain) << c.text;
    }
  }
  struct {
    const char* text;
    int value;  // -1 refused
  } flags[] = {{"true", 1}, {"TRUE", 1}, {"False", 0}, {"0", 0}, {"1", 1}, {"2", -1}, {"yes", -1}, {" 1", -1}};
  // Words match in any case, but of the digits only "0" and "1" are taken, and unlike the number
  // parsers this one does not skip a leading blank.
  for (auto& f : flags) {
    int v = -1;
    EXPECT_EQ(TvParseFlag(f.text, &v), f.value < 0 ? -1 : 0) << f.text;
    if (f.value >= 0) {
      EXPECT_EQ(v, f.value);
    }
  }
}

}  // namespace
