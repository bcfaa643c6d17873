// The provider libraries loaded into one object manager, also with
// RTLD_GLOBAL: each exports only what is named after its own classes (the
// four newer libraries only their factories and SetInstance entries), and the
// routines they share by name bind to their own copies.
#include <dlfcn.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "IdentityTestSupport.h"

using cmpihost::Host;
using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace identitytest;

namespace {

// Defined dynamic symbols of a library, as nm -D lists them.
std::set<std::string> Exports(const std::string& lib) {
  std::set<std::string> out;
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
    size_t sp = l.rfind(' ');
    if (sp != std::string::npos) out.insert(l.substr(sp + 1));
  }
  pclose(p);
  return out;
}

// The classes each library serves, as the schema names them.
std::map<std::string, std::set<std::string>> ClassesByLibrary() {
  std::map<std::string, std::set<std::string>> out;
  std::ifstream in(SCHEMA_FILE);
  const std::regex line("class (Tavix_Vireon_[A-Za-z]+) .*provider (cmpi[A-Za-z]+).*");
  std::smatch m;
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, line)) out[m[2]].insert(m[1]);
  return out;
}

TEST(Isolation, EachLibraryExportsOnlyEntriesOfItsOwnClasses) {
  const std::regex factory("(Tavix_Vireon_[A-Za-z]+)_Create_(Instance|Method|Association)MI");
  const std::regex setInstance("(Tavix_Vireon_[A-Za-z]+)SetInstance");
  const std::regex operation(
      "(Tavix_Vireon_[A-Za-z]+?)(Association)?(Cleanup|EnumInstanceNames|EnumInstances|"
      "GetInstance|CreateInstance|ModifyInstance|DeleteInstance|ExecQuery|MethodCleanup|"
      "InvokeMethod|Associators|AssociatorNames|References|ReferenceNames|SetInstance)");
  const auto classes = ClassesByLibrary();
  std::map<std::string, std::string> owner;
  const std::pair<const char*, const char*> libs[] = {{"cmpiAccountsProfile", ACCOUNTS_LIB},
                                                      {"cmpiRolesProfile", ROLES_LIB},
                                                      {"cmpiFirmwareInstall", FIRMWARE_LIB},
                                                      {"cmpiProfileRegistry", PROFILES_LIB},
                                                      {"cmpiScreenAdmin", SCREENADMIN_LIB}};
  for (const auto& [name, file] : libs) {
    const auto& own = classes.at(name);
    auto syms = Exports(file);
    EXPECT_FALSE(syms.empty()) << name;
    std::set<std::string> factories;
    for (const auto& s : syms) {
      std::smatch m;
      EXPECT_TRUE(owner.emplace(s, name).second) << s << " exported twice";
      if (std::regex_match(s, m, factory) || std::regex_match(s, m, setInstance)) {
        EXPECT_TRUE(own.count(m[1])) << name << " exports " << s << " of another library's class";
        if (std::regex_search(s, std::regex("_Create_"))) factories.insert(m[1]);
        continue;
      }
      // The display library also exports its classes' operations (nothing
      // else shares their names); every other library only its entries.
      bool ownOperation = std::regex_match(s, m, operation) && own.count(m[1]);
      EXPECT_TRUE(std::string(name) == "cmpiScreenAdmin" && ownOperation) << name << " exports " << s;
    }
    // Every class of the library can be created by the object manager.
    EXPECT_EQ(factories, own) << name;
  }
}

class IsolationTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FreshDatabases();
    SetupHost(host, GetParam());
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  Host host;
};

TEST_P(IsolationTest, EachLibraryBindsItsOwnRoutines) {
  // Loaded in this order, a shared routine would resolve to the role
  // library's copy everywhere.
  std::string err;
  for (const char* lib :
       {"cmpiRolesProfile", "cmpiProfileRegistry", "cmpiFirmwareInstall", "cmpiScreenAdmin", "cmpiAccountsProfile"})
    ASSERT_TRUE(host.LoadProviderLibrary(lib, &err)) << lib << ": " << err;
  if (GetParam()) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "check_base_key_value_pairs"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_broker"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "TvAdminCheck"), nullptr);
    // The engine routines every library carries with bodies of its own.
    for (const char* routine :
         {"_assoc_create_refs_1toN", "_assoc_create_inst_1toN", "_assoc_check_parameter_const", "get_instance_from_key",
          "match_instance", "ValidateRegisterValue", "InvokeGetMethod_Mivar"})
      EXPECT_EQ(dlsym(RTLD_DEFAULT, routine), nullptr) << routine;
    EXPECT_NE(dlsym(RTLD_DEFAULT, "Tavix_Vireon_Role_Create_InstanceMI"), nullptr);
  }
  // The two check_base_key_value_pairs answer with their own wording.
  ObjectPath elsewhere = System("Linux_ComputerSystem", "elsewhere");
  ObjectPath accountService(kNs, "Tavix_Vireon_AccountManagementService");
  accountService.Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", kSystemName)
      .Key("CreationClassName", "Tavix_Vireon_AccountManagementService")
      .Key("Name", std::string(kSystemName) + "-AccountManagementService");
  ObjectPath roleService(kNs, "Tavix_Vireon_RoleBasedAuthorizationService");
  roleService.Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", kSystemName)
      .Key("CreationClassName", "Tavix_Vireon_RoleBasedAuthorizationService")
      .Key("Name", std::string(kSystemName) + "-RoleBasedAuthorizationService");
  for (int round = 0; round < 2; ++round) {
    Reply a = host.InvokeMethod(accountService, "CreateAccount",
                                {{"System", Value::Ref(elsewhere)},
                                 {"Name", Value::String("grader01")},
                                 {"UserPassword", Value::String("Quartz-9")}});
    EXPECT_EQ(Msg(a), "This instance does not exist (wrong System Name).");
    Reply r = host.InvokeMethod(roleService, "ShowRoles",
                                {{"Target", Value::Ref(elsewhere)},
                                 {"Subject", Value::Ref(ObjectPath(kNs, "Tavix_Vireon_Identity")
                                                            .Key("InstanceID", "Tavix:Vireon_Identity-Group-Users"))}});
    EXPECT_EQ(Msg(r), "This instance does not exist (wrong Target Name).");
  }
  // Every library's broker is its own and stays set: all classes answer.
  for (const char* cls : {"Tavix_Vireon_Identity", "Tavix_Vireon_Role", "Tavix_Vireon_Account",
                          "Tavix_Vireon_RoleBasedManagementCapabilities", "Tavix_Vireon_Group"}) {
    Reply e = host.EnumInstanceNames(ObjectPath(kNs, cls));
    EXPECT_EQ(e.status.rc, CMPI_RC_OK) << cls << ": " << Msg(e);
  }
}

INSTANTIATE_TEST_SUITE_P(LocalAndGlobal, IsolationTest, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return caseInfo.param ? "Global" : "Local"; });

}  // namespace
