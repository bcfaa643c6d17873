// The registered profiles through cmpihost: five constant instances.
#include <cstdio>
#include <regex>
#include <set>

#include "IdentityTestSupport.h"

using cmpihost::Host;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using identitytest::kNs;
using identitytest::Msg;
using identitytest::Prop;

namespace {

const char* const kClass = "Tavix_Vireon_RegisteredProfile";

struct Profile {
  const char* id;
  const char* name;
  const char* version;
  int organization;
};
// Kept in the order in which the provider must deliver the profiles, since results are compared by
// index. Only the first profile has organization 1.
const Profile kProfiles[] = {
    {"Tavix:Vireon-DisplayManagement-1.0.0", "Vireon DisplayManagement", "1.0.0", 1},
    {"CIM:DSP1025-SoftwareUpdate-1.0.0", "Software Update", "1.0.0", 2},
    {"CIM:DSP1034-SimpleIdentityManagement-1.0.1", "Simple Identity Management", "1.0.1", 2},
    {"CIM:DSP1039-RoleBasedAuthorization-1.0.0", "Role Based Authorization", "1.0.0", 2},
    {"CIM:DSP1004-BaseServer-1.0.1", "Base Server", "1.0.1", 2},
};

// Adds the quotes that string values have in the text returned by Prop and Key.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

// Compares the property names as an ordered list first, so a missing, extra or moved property
// fails even if the values are right.
void ExpectProfile(const cmpihost::Instance& i, const Profile& p) {
  std::vector<std::string> order;
  for (auto& prop : i.props) order.push_back(prop.first);
  EXPECT_EQ(order, (std::vector<std::string>{"InstanceID", "RegisteredOrganization", "OtherRegisteredOrganization",
                                             "RegisteredName", "RegisteredVersion", "AdvertiseTypes"}));
  EXPECT_EQ(Prop(i, "InstanceID"), Q(p.id));
  EXPECT_EQ(Prop(i, "RegisteredOrganization"), std::to_string(p.organization));
  // The text "1" would look the same for any integer width, so the type is checked separately.
  EXPECT_EQ(i.Find("RegisteredOrganization")->type, CMPI_uint16);
  // The same text is expected for all five profiles, including the four whose organization is 2.
  EXPECT_EQ(Prop(i, "OtherRegisteredOrganization"), Q("Corvale-Trevisk Company"));
  EXPECT_EQ(Prop(i, "RegisteredName"), Q(p.name));
  EXPECT_EQ(Prop(i, "RegisteredVersion"), Q(p.version));
  // The braces are the text form of an array, here with one element. The next check makes sure
  // that it is an array of uint16.
  EXPECT_EQ(Prop(i, "AdvertiseTypes"), "{3}");
  EXPECT_EQ(i.Find("AdvertiseTypes")->type, CMPI_uint16A);
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(host.LoadSchemaFile(SCHEMA_FILE, &err)) << err;
    host.AddLibraryDir(PROFILE_LIB_DIR);
    // Keeps what the libraries print out of the test log. Googletest allows one stdout capture at
    // a time, so TearDown must end this one before the next test starts its own.
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    // Turns each recorded misuse into a failure, so a test can fail here although all its own
    // checks passed.
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  Host host;
};

TEST_F(ProfileTest, EnumeratesTheFiveProfilesInOrder) {
  Reply names = host.EnumInstanceNames(ObjectPath(kNs, kClass));
  EXPECT_EQ(names.status.rc, CMPI_RC_OK);
  EXPECT_EQ(names.done, 1);
  ASSERT_EQ(names.paths.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(names.paths[i].cls, kClass);
    EXPECT_EQ(names.paths[i].ns, kNs);
    // InstanceID has to be the only key, since an additional one would make a different object
    // path.
    ASSERT_EQ(names.paths[i].keys.size(), 1u);
    EXPECT_EQ(identitytest::Key(names.paths[i], "InstanceID"), Q(kProfiles[i].id));
  }
  Reply all = host.EnumInstances(ObjectPath(kNs, kClass));
  EXPECT_EQ(all.status.rc, CMPI_RC_OK);
  EXPECT_EQ(all.done, 1);
  ASSERT_EQ(all.instances.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(kProfiles[i].id);
    ExpectProfile(all.instances[i], kProfiles[i]);
    // An instance must carry the path that the name enumeration gave for it, so that a client can
    // use either.
    EXPECT_TRUE(all.instances[i].path.SameAs(names.paths[i]));
  }
}

TEST_F(ProfileTest, GetInstance) {
  for (const Profile& p : kProfiles) {
    SCOPED_TRACE(p.id);
    Reply r = host.GetInstance(ObjectPath(kNs, kClass).Key("InstanceID", p.id));
    EXPECT_EQ(r.status.rc, CMPI_RC_OK);
    EXPECT_EQ(r.done, 1);
    ASSERT_EQ(r.instances.size(), 1u);
    ExpectProfile(r.instances[0], p);
  }
  struct Case {
    const char* what;
    ObjectPath path;
    int rc;
    const char* msg;
  };
  // The first id differs only in the case of "cim" and the second only by a space at the end, so
  // the key must match exactly. A path without InstanceID is a general failure rather than
  // NOT_FOUND, although it names an existing profile by another property.
  const Case cases[] = {
      {"other case", ObjectPath(kNs, kClass).Key("InstanceID", "cim:DSP1025-SoftwareUpdate-1.0.0"),
       CMPI_RC_ERR_NOT_FOUND, "This class name does not exist (wrong InstanceID)."},
      {"longer", ObjectPath(kNs, kClass).Key("InstanceID", "CIM:DSP1004-BaseServer-1.0.1 "), CMPI_RC_ERR_NOT_FOUND,
       "This class name does not exist (wrong InstanceID)."},
      {"no key", ObjectPath(kNs, kClass).Key("Name", "Base Server"), CMPI_RC_ERR_FAILED,
       "Could not get InstanceID of instance."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = host.GetInstance(c.path);
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    EXPECT_TRUE(r.instances.empty());
  }
}

TEST_F(ProfileTest, NoMethodsAndNoChanges) {
  ObjectPath p = ObjectPath(kNs, kClass).Key("InstanceID", kProfiles[1].id);
  for (const char* m : {"RequestStateChange", "Anything"}) {
    // The refusal returns the method name as its message, whatever name was asked for, and hands
    // back no data.
    Reply r = host.InvokeMethod(p, m, {});
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Msg(r), m);
    EXPECT_TRUE(r.data.empty());
  }
  cmpihost::Instance inst;
  inst.path = p;
  // The list is built before the loop starts, so all three calls have been made, from left to
  // right, by the time the first reply is checked.
  for (const Reply& r : {host.CreateInstance(p, inst), host.ModifyInstance(p, inst), host.DeleteInstance(p)}) {
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Msg(r), "NOT_SUPPORTED");
  }
}

// Defined dynamic symbols of a library, as nm -D lists them.
std::set<std::string> Exports(const std::string& lib) {
  std::set<std::string> out;
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE* p = popen(cmd.c_str(), "r");
  // An empty set cannot pass unnoticed, because the test requires one particular factory to be
  // present.
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
    // A line has the form address, type letter, name. The text after the last space is the name,
    // so the other two fall away.
    size_t sp = l.rfind(' ');
    if (sp != std::string::npos) out.insert(l.substr(sp + 1));
  }
  pclose(p);
  return out;
}

TEST(ProfileRegistryLibrary, ExportsOnlyFactories) {
  // regex_match has to cover the whole symbol, so a factory name with anything before or after it
  // is rejected. Any helper function the library lets out fails the test as well.
  const std::regex factory("Tavix_Vireon_[A-Za-z]+_Create_(Instance|Method|Association)MI");
  auto syms = Exports(PROFILE_LIB);
  // Needed beside the loop, which would pass without a single check if no symbols were found.
  EXPECT_TRUE(syms.count("Tavix_Vireon_RegisteredProfile_Create_InstanceMI"));
  for (const auto& s : syms) EXPECT_TRUE(std::regex_match(s, factory)) << s;
}

}  // namespace
