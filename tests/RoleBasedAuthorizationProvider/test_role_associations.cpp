// The role associations through cmpihost with every provider library loaded:
// the computer system owns the roles and then the groups, and each role is
// limited to the computer system.
#include "IdentityTestSupport.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using namespace identitytest;

namespace {

using Strings = std::vector<std::string>;

const char* const kOwning = "Tavix_Vireon_OwningCollectionElement";
const char* const kLimited = "Tavix_Vireon_RoleLimitedToTarget";

// The keys are Name and CreationClassName, with no system keys. A name such as "Guest Role" gives
// a well-formed path to a role that does not exist.
ObjectPath RolePath(const std::string& name) {
  return ObjectPath(kNs, "Tavix_Vireon_Role").Key("Name", name).Key("CreationClassName", "Tavix_Vireon_Role");
}
ObjectPath Group(const std::string& name) {
  return ObjectPath(kNs, "Tavix_Vireon_Group").Key("CreationClassName", "Tavix_Vireon_Group").Key("Name", name);
}

class RoleAssociationTest : public AllProvidersTest {
 protected:
  // The association is passed twice, as the class that is asked and as the association filter.
  // Status and done are checked on each call, so a filter that matches nothing must still be a
  // completed, successful answer; requests expected to fail have to call the host directly.
  Reply Assoc(const char* assoc, const ObjectPath& from, bool names, const char* resultClass = nullptr,
              const char* role = nullptr) {
    Reply r = host.AssociatorsOf(assoc, from, assoc, resultClass, role, nullptr, names);
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Label(from) << ": " << Msg(r);
    EXPECT_EQ(r.done, 1);
    return r;
  }
};

// Compared as a vector, so the order counts: both roles first, then both groups. Each label is the
// class and the name joined by a slash.
const Strings kOwned = {"Tavix_Vireon_Role/Administrator Role", "Tavix_Vireon_Role/User Role",
                        "Tavix_Vireon_Group/Administrators", "Tavix_Vireon_Group/Users"};

TEST_P(RoleAssociationTest, OwningCollectionElementRolesThenGroups) {
  ObjectPath system = TheSystem();
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kOwning));
  ASSERT_EQ(n.status.rc, CMPI_RC_OK) << Msg(n);
  Strings owned;
  for (auto& p : n.paths) {
    EXPECT_EQ(RefLabel(p.FindKey("OwningElement")), Label(system));
    owned.push_back(RefLabel(p.FindKey("OwnedElement")));
  }
  EXPECT_EQ(owned, kOwned);
  EXPECT_EQ(host.EnumInstances(ObjectPath(kNs, kOwning)).instances.size(), 4u);

  EXPECT_EQ(Labels(Assoc(kOwning, system, false)), kOwned);
  EXPECT_EQ(Labels(Assoc(kOwning, system, true)), kOwned);
  // The result class filter drops the roles and keeps the order of the groups.
  EXPECT_EQ(Labels(Assoc(kOwning, system, false, "Tavix_Vireon_Group")),
            (Strings{"Tavix_Vireon_Group/Administrators", "Tavix_Vireon_Group/Users"}));
  // The role names the end at which the source stands. The system is the OwningElement, so asking
  // for it as OwnedElement finds nothing, without an error.
  EXPECT_TRUE(Assoc(kOwning, system, false, nullptr, "OwnedElement").instances.empty());

  // Starting from an owned element gives exactly one reference, since the computer system is the
  // single owner.
  Reply r = host.ReferencesOf(kOwning, RolePath("User Role"), nullptr, nullptr, false);
  ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
  ASSERT_EQ(r.instances.size(), 1u);
  EXPECT_EQ(RefLabel(r.instances[0].Find("OwningElement")), Label(system));
  EXPECT_EQ(RefLabel(r.instances[0].Find("OwnedElement")), "Tavix_Vireon_Role/User Role");
  EXPECT_EQ(Labels(Assoc(kOwning, Group("Administrators"), true)), Strings{Label(system)});
  // A round trip: the path returned for a reference must carry its namespace and be usable as it
  // stands in GetInstance, which has to resolve both ends again.
  Reply rn = host.ReferencesOf(kOwning, Group("Users"), nullptr, nullptr, true);
  ASSERT_EQ(rn.paths.size(), 1u);
  EXPECT_EQ(rn.paths[0].ns, kNs);
  Reply g = host.GetInstance(rn.paths[0]);
  ASSERT_EQ(g.status.rc, CMPI_RC_OK) << Msg(g);
  EXPECT_EQ(RefLabel(g.instances.at(0).Find("OwnedElement")), "Tavix_Vireon_Group/Users");
}

TEST_P(RoleAssociationTest, RoleLimitedToTarget) {
  ObjectPath system = TheSystem();
  // Each role leads to the system, and the system leads back to both roles, Administrator first.
  for (const char* role : {"Administrator Role", "User Role"})
    EXPECT_EQ(Labels(Assoc(kLimited, RolePath(role), false)), Strings{Label(system)});
  EXPECT_EQ(Labels(Assoc(kLimited, system, true)),
            (Strings{"Tavix_Vireon_Role/Administrator Role", "Tavix_Vireon_Role/User Role"}));
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kLimited));
  ASSERT_EQ(n.status.rc, CMPI_RC_OK) << Msg(n);
  ASSERT_EQ(n.paths.size(), 2u);
  // One end is checked on each path, which covers the order of the roles and the presence of the
  // system as target.
  EXPECT_EQ(RefLabel(n.paths[0].FindKey("DefiningRole")), "Tavix_Vireon_Role/Administrator Role");
  EXPECT_EQ(RefLabel(n.paths[1].FindKey("TargetElement")), Label(system));

  // A reference that names no role: no instance and no done.
  ObjectPath bad(kNs, kLimited);
  // Only the role is wrong; the system end is valid. The error text calls DefiningRole the left
  // reference.
  bad.Key("DefiningRole", cmpihost::Value::Ref(RolePath("Guest Role")))
      .Key("TargetElement", cmpihost::Value::Ref(system));
  Reply g = host.GetInstance(bad);
  EXPECT_EQ(g.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(g), "Left reference not found.");
  EXPECT_TRUE(g.instances.empty());
  EXPECT_EQ(g.done, 0);
}

// Separates two outcomes. A request that does not involve the association is answered empty with
// OK and done, while a source of the right class that does not exist is an error without done.
TEST_P(RoleAssociationTest, RequestsThatDoNotConcernThem) {
  // A privilege stands at neither end of the two associations.
  ObjectPath privilege = ObjectPath(kNs, "Tavix_Vireon_Privilege").Key("InstanceID", "Tavix:Vireon_Privilege:1");
  for (const char* assoc : {kOwning, kLimited}) {
    Reply r = host.ReferencesOf(assoc, privilege, nullptr, nullptr, false);
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << assoc;
    EXPECT_TRUE(r.instances.empty());
    EXPECT_EQ(r.done, 1);
    // The source does take part here, but the filter names a different association, so the
    // provider must stay silent instead of answering for it.
    Reply other = host.AssociatorsOf(assoc, RolePath("User Role"), "Tavix_Vireon_AssignedIdentity", nullptr, nullptr,
                                     nullptr, false);
    EXPECT_EQ(other.status.rc, CMPI_RC_OK);
    EXPECT_TRUE(other.instances.empty());
  }
  // The class fits, so the provider takes the request on and then fails to find the role.
  Reply missing = host.AssociatorsOf(kLimited, RolePath("Guest Role"), nullptr, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(missing.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(missing), "Source object not found.");
  EXPECT_EQ(missing.done, 0);
}

// The whole suite runs twice, once for each value of the parameter, so the answers must not depend
// on how the libraries are loaded.
INSTANTIATE_TEST_SUITE_P(LocalAndGlobal, RoleAssociationTest, ::testing::Bool(), LocalOrGlobal);

}  // namespace
