// cmpihost as strict as a CIM object manager, over small fake plug-ins: the
// instances it hands out carry every property their class declares, and it
// refuses an answer with a key left without value, a class whose library does
// not export a provider it is registered for, and turns a GetInstance answered
// without an instance into "not found".
#include <dlfcn.h>

#include <string>

#include "Support.h"

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;

namespace {

const char* kStrictNs = "root/strict";

// Test_Keyed inherits its key and a property, and declares two of its own.
const char* kKeyedSchema =
    "class Test_Base\n"
    "  key string Name\n"
    "  property uint16 Level\n"
    "class Test_Keyed : Test_Base provider cmpiFakeStrict instance\n"
    "  property string Note\n"
    "  property uint32 Created\n";

class StrictHostTest : public ::testing::Test {
 protected:
  void Load(const char* schema) {
    std::string err;
    ASSERT_TRUE(host.LoadSchemaText(schema, &err)) << err;
    host.AddLibraryDir(FAKE_LIB_DIR);
  }
  // The plug-in's switch, in the copy the host loaded.
  void DropKey(int drop) {
    std::string err;
    ASSERT_TRUE(host.LoadProviderLibrary("cmpiFakeStrict", &err)) << err;
    void* lib = dlopen((std::string(FAKE_LIB_DIR) + "/libcmpiFakeStrict.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto set = reinterpret_cast<void (*)(int)>(dlsym(lib, "Test_StrictDropKey"));
    ASSERT_NE(set, nullptr);
    set(drop);
    dlclose(lib);
  }
  void TearDown() override { DropKey(0); }
  Host host;
};

TEST_F(StrictHostTest, AnInstanceCarriesEveryPropertyItsClassDeclares) {
  Load(kKeyedSchema);
  Reply r = host.EnumInstances(ObjectPath(kStrictNs, "Test_Keyed"));
  ASSERT_EQ(r.status.rc, CMPI_RC_OK);
  ASSERT_EQ(r.instances.size(), 1u);
  const Instance& inst = r.instances[0];
  // The broker's new instance already had the four, before the plug-in set any.
  ASSERT_NE(inst.Find("Created"), nullptr);
  EXPECT_EQ(inst.Find("Created")->u, 4u);
  // The inherited property the plug-in did not set is there, null, of its type.
  ASSERT_NE(inst.Find("Level"), nullptr);
  EXPECT_TRUE(inst.Find("Level")->null);
  EXPECT_EQ(inst.Find("Level")->type, CMPI_uint16);
  EXPECT_EQ(inst.Find("Note")->str, "set");
  // Its path is made of the declared key, taken from the property.
  ASSERT_EQ(inst.path.keys.size(), 1u);
  EXPECT_EQ(inst.path.keys[0].first, "Name");
  EXPECT_EQ(inst.path.keys[0].second.str, "k1");
  EXPECT_TRUE(host.Violations().empty());
}

TEST_F(StrictHostTest, AKeyWithoutValueRefusesTheAnswer) {
  Load(kKeyedSchema);
  DropKey(1);
  for (int names = 0; names < 2; ++names) {
    SCOPED_TRACE(names ? "EnumInstanceNames" : "EnumInstances");
    Reply r = names ? host.EnumInstanceNames(ObjectPath(kStrictNs, "Test_Keyed"))
                    : host.EnumInstances(ObjectPath(kStrictNs, "Test_Keyed"));
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_NE(r.status.msg.find("has no value for its key property Name"), std::string::npos) << r.status.msg;
    EXPECT_TRUE(r.paths.empty());
    EXPECT_TRUE(r.instances.empty());
  }
  EXPECT_EQ(host.Violations().size(), 2u);
}

// An association whose instances carry the references its own roles name,
// under a class that inherits CIM_Dependency's reference keys: those stay
// without value, and the object manager answers no request of the class.
// Declared with its own two references as keys, it is served.
TEST_F(StrictHostTest, AnAssociationInheritingKeysItDoesNotSetIsRefused) {
  const char* ends =
      "class Test_Left\n"
      "class Test_Right\n";
  for (const Instance& end : {Instance{ObjectPath("", "Test_Left").Key("Name", "L1"), {}},
                              Instance{ObjectPath("", "Test_Right").Key("Name", "R1"), {}},
                              Instance{ObjectPath("", "Test_Right").Key("Name", "R2"), {}}}) {
    Instance i = end;
    i.props = i.path.keys;
    host.AddStaticInstance(i);
  }
  const ObjectPath left = ObjectPath(kStrictNs, "Test_Left").Key("Name", "L1");
  std::string err;
  ASSERT_TRUE(host.LoadSchemaText(std::string(ends) +
                                      "class CIM_Dependency\n"
                                      "  key ref Antecedent\n"
                                      "  key ref Dependent\n"
                                      "class Test_Assoc : CIM_Dependency provider cmpiFakeAssoc association\n",
                                  &err))
      << err;
  host.AddLibraryDir(FAKE_LIB_DIR);
  Reply n = host.EnumInstanceNames(ObjectPath(kStrictNs, "Test_Assoc"));
  EXPECT_EQ(n.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_NE(n.status.msg.find("key property Antecedent"), std::string::npos) << n.status.msg;
  EXPECT_TRUE(n.paths.empty());
  Reply r = host.References(left, nullptr, nullptr);
  EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_TRUE(r.instances.empty());
  host.ClearViolations();

  ASSERT_TRUE(
      host.LoadSchemaText("class Test_Assoc provider cmpiFakeAssoc association\n"
                          "  key ref Left\n"
                          "  key ref Right\n",
                          &err))
      << err;
  n = host.EnumInstanceNames(ObjectPath(kStrictNs, "Test_Assoc"));
  EXPECT_EQ(n.status.rc, CMPI_RC_OK);
  ASSERT_EQ(n.paths.size(), 2u);
  EXPECT_EQ(n.paths[0].keys.size(), 2u);
  r = host.References(left, nullptr, nullptr);
  EXPECT_EQ(r.status.rc, CMPI_RC_OK);
  ASSERT_EQ(r.instances.size(), 2u);
  EXPECT_EQ(r.instances[1].path.FindKey("Right")->ref->FindKey("Name")->str, "R2");
  EXPECT_TRUE(host.Violations().empty());
}

// Registered for a method provider its library does not export: the class is
// refused whole, and the start-up check names it. Registered for what the
// library has, the class is served, and an operation of a type it is not
// registered for is not supported.
TEST_F(StrictHostTest, AProviderTypeTheLibraryDoesNotExportRefusesTheClass) {
  Load("class Test_Unexported provider cmpiFakeStrict instance method\n");
  Reply n = host.EnumInstanceNames(ObjectPath(kStrictNs, "Test_Unexported"));
  EXPECT_EQ(n.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_NE(n.status.msg.find("Test_Unexported_Create_MethodMI"), std::string::npos) << n.status.msg;
  EXPECT_TRUE(n.paths.empty());
  EXPECT_EQ(host.InvokeMethod(ObjectPath(kStrictNs, "Test_Unexported"), "Any", {}).status.rc, CMPI_RC_ERR_FAILED);
  std::string err;
  EXPECT_FALSE(host.LoadAllProviderLibraries(&err));
  EXPECT_NE(err.find("Test_Unexported_Create_MethodMI"), std::string::npos) << err;

  Load("class Test_Unexported provider cmpiFakeStrict instance\n");
  n = host.EnumInstanceNames(ObjectPath(kStrictNs, "Test_Unexported"));
  EXPECT_EQ(n.status.rc, CMPI_RC_OK) << n.status.msg;
  EXPECT_EQ(n.paths.size(), 1u);
  EXPECT_EQ(host.InvokeMethod(ObjectPath(kStrictNs, "Test_Unexported"), "Any", {}).status.rc,
            CMPI_RC_ERR_NOT_SUPPORTED);
  err.clear();
  EXPECT_TRUE(host.LoadAllProviderLibraries(&err)) << err;
}

TEST_F(StrictHostTest, AGetInstanceAnsweredWithoutAnInstanceIsNotFound) {
  Load(kKeyedSchema);
  Reply g = host.GetInstance(ObjectPath(kStrictNs, "Test_Keyed").Key("Name", "k1"));
  EXPECT_EQ(g.status.rc, 6);  // CIM_ERR_NOT_FOUND
  EXPECT_EQ(g.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_TRUE(g.instances.empty());
  EXPECT_TRUE(host.Violations().empty());
}

}  // namespace
