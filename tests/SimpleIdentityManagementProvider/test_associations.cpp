// The associations of libcmpiAccountsProfile traversed end to end through
// cmpihost with all five provider libraries loaded: the identity associations
// by their membership rules, and the system-wide service associations whose
// ends live in every library.
#include "IdentityTestSupport.h"

using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using namespace identitytest;

namespace {

using Strings = std::vector<std::string>;

const char* const kAssigned = "Tavix_Vireon_AssignedIdentity";
const char* const kMember = "Tavix_Vireon_MemberOfCollection";
// Identity keys name their kind and then their owner, "-Account-" with a user or "-Group-" with a
// group. The user name stands at the very end, which matters when it contains a hyphen or equals a
// group's name.
const char* const kAdminId = "Tavix:Vireon_Identity-Account-Admin";
const char* const kAdminsId = "Tavix:Vireon_Identity-Group-Administrators";
const char* const kUsersId = "Tavix:Vireon_Identity-Group-Users";

ObjectPath IdentityPath(const std::string& id) {
  return ObjectPath(kNs, "Tavix_Vireon_Identity").Key("InstanceID", id);
}
ObjectPath GroupPath(const std::string& name) {
  return ObjectPath(kNs, "Tavix_Vireon_Group").Key("CreationClassName", "Tavix_Vireon_Group").Key("Name", name);
}
ObjectPath Role(const std::string& name) {
  return ObjectPath(kNs, "Tavix_Vireon_Role").Key("Name", name).Key("CreationClassName", "Tavix_Vireon_Role");
}
ObjectPath Privilege(int n) {
  return ObjectPath(kNs, "Tavix_Vireon_Privilege").Key("InstanceID", "Tavix:Vireon_Privilege:" + std::to_string(n));
}
// SystemName is fixed to the fixture's display name, so these paths hold only while a test leaves
// that name alone.
ObjectPath AccountPath(const std::string& name) {
  return ObjectPath(kNs, "Tavix_Vireon_Account")
      .Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", kSystemName)
      .Key("CreationClassName", "Tavix_Vireon_Account")
      .Key("Name", name);
}

// Gives the form that Labels produces, class, slash and key, for example
// "Tavix_Vireon_Identity/Tavix:Vireon_Identity-Account-Admin", so expected lists can be compared
// as plain strings.
std::string IdentityOf(const std::string& id) { return "Tavix_Vireon_Identity/" + id; }

class IdentityAssociationTest : public AllProvidersTest {
 protected:
  // The association is passed twice: first to say whose provider is asked, then as the filter on
  // the association class. Status and completion are checked here, so a caller may go straight to
  // the objects; an empty answer passes these checks, as it is no error.
  Reply Associators(const char* assoc, const ObjectPath& from, const char* resultClass = nullptr,
                    const char* role = nullptr, const char* resultRole = nullptr) {
    Reply r = host.AssociatorsOf(assoc, from, assoc, resultClass, role, resultRole, false);
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Label(from) << ": " << Msg(r);
    EXPECT_EQ(r.done, 1);
    return r;
  }
  // Associators, AssociatorNames, References and ReferenceNames agree: the
  // same objects, and the reference names are the paths of the references.
  Strings Traverse(const char* assoc, const ObjectPath& from) {
    // Runs the four traversals from the same source and compares their answers. The labels
    // returned come from the associators, so a caller's expected list also covers the names, and
    // through the counts the references. For a source that is no end of the association, the four
    // must be empty and still succeed.
    Reply a = Associators(assoc, from);
    Reply an = host.AssociatorsOf(assoc, from, assoc, nullptr, nullptr, nullptr, true);
    Reply r = host.ReferencesOf(assoc, from, nullptr, nullptr, false);
    Reply rn = host.ReferencesOf(assoc, from, nullptr, nullptr, true);
    EXPECT_EQ(Labels(an), Labels(a)) << Label(from);
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
    EXPECT_EQ(rn.status.rc, CMPI_RC_OK) << Msg(rn);
    EXPECT_EQ(r.instances.size(), a.instances.size()) << Label(from);
    EXPECT_EQ(rn.paths.size(), r.instances.size()) << Label(from);
    // The size checks above don't stop the test, so the loop is bounded by the shorter list; a
    // mismatch is then reported without reading past the end.
    for (size_t i = 0; i < r.instances.size() && i < rn.paths.size(); ++i) {
      EXPECT_TRUE(rn.paths[i].SameAs(r.instances[i].path)) << rn.paths[i].ToText();
      EXPECT_EQ(rn.paths[i].ns, kNs);
    }
    return Labels(a);
  }
};

// Covers the one-to-one ties in both directions. The administrator's identity has an account under
// one association and a group under the other, which shows that the two apply separate rules to
// the same source.
TEST_P(IdentityAssociationTest, TheAdministratorIdentityToItsAccountAndGroup) {
  ObjectPath admin = IdentityPath(kAdminId);
  EXPECT_EQ(Traverse(kAssigned, admin), Strings{"Tavix_Vireon_Account/Admin"});
  EXPECT_EQ(Traverse(kMember, admin), Strings{"Tavix_Vireon_Group/Administrators"});
  // References keep the left end under IdentityInfo whichever end starts.
  Reply r = host.ReferencesOf(kAssigned, AccountPath("Admin"), nullptr, nullptr, false);
  // Fatal, since the instance is read directly below.
  ASSERT_EQ(r.instances.size(), 1u) << Msg(r);
  EXPECT_EQ(RefLabel(r.instances[0].Find("IdentityInfo")), IdentityOf(kAdminId));
  EXPECT_EQ(RefLabel(r.instances[0].Find("ManagedElement")), "Tavix_Vireon_Account/Admin");
  // Two properties, the two ends, and nothing else.
  EXPECT_EQ(r.instances[0].props.size(), 2u);
  // From the account and from the group, back to the one identity.
  EXPECT_EQ(Traverse(kAssigned, AccountPath("Admin")), Strings{IdentityOf(kAdminId)});
  EXPECT_EQ(Traverse(kAssigned, GroupPath("Administrators")), Strings{IdentityOf(kAdminsId)});
  EXPECT_EQ(Traverse(kAssigned, IdentityPath(kAdminsId)), Strings{"Tavix_Vireon_Group/Administrators"});
}

// The expected lists are ordered as the users table is, operator before O'Brien.
TEST_P(IdentityAssociationTest, TheGroupsAndTheirMembers) {
  EXPECT_EQ(Traverse(kMember, GroupPath("Users")), (Strings{IdentityOf("Tavix:Vireon_Identity-Account-operator"),
                                                            IdentityOf("Tavix:Vireon_Identity-Account-O'Brien")}));
  EXPECT_EQ(Traverse(kMember, GroupPath("Administrators")), Strings{IdentityOf(kAdminId)});
  // Membership follows the name: an administrator account of another name is a user.
  Exec(WebDb(), "INSERT INTO tbl_users (privilegeid, username, password) VALUES (1, 'chief', 'Basalt7')");
  EXPECT_EQ(Traverse(kMember, IdentityPath("Tavix:Vireon_Identity-Account-chief")),
            Strings{"Tavix_Vireon_Group/Users"});
  // Without an account named Admin the administrators have no member.
  Exec(WebDb(), "DELETE FROM tbl_users WHERE username = 'Admin'");
  // The group is still there as a source, so the answer is an empty success. Traverse checks this
  // in its four forms; an unknown source would give an error instead.
  EXPECT_EQ(Traverse(kMember, GroupPath("Administrators")), Strings{});
  EXPECT_EQ(Traverse(kAssigned, IdentityPath(kUsersId)), Strings{"Tavix_Vireon_Group/Users"});
}

TEST_P(IdentityAssociationTest, ARoleToItsGroupIdentityAndPrivilege) {
  // A role has two kinds of members, listed in a fixed order: first the identity of its group,
  // then its privilege.
  EXPECT_EQ(Traverse(kMember, Role("Administrator Role")),
            (Strings{IdentityOf(kAdminsId), "Tavix_Vireon_Privilege/Tavix:Vireon_Privilege:1"}));
  EXPECT_EQ(Traverse(kMember, Role("User Role")),
            (Strings{IdentityOf(kUsersId), "Tavix_Vireon_Privilege/Tavix:Vireon_Privilege:2"}));
  // GroupPath identities belong to roles only.
  EXPECT_EQ(Traverse(kMember, IdentityPath(kUsersId)), Strings{"Tavix_Vireon_Role/User Role"});
  // A result class keeps one step.
  Reply p = Associators(kMember, Role("User Role"), "Tavix_Vireon_Privilege");
  EXPECT_EQ(Labels(p), Strings{"Tavix_Vireon_Privilege/Tavix:Vireon_Privilege:2"});
}

TEST_P(IdentityAssociationTest, APrivilegeToItsRole) {
  EXPECT_EQ(Traverse(kMember, Privilege(1)), Strings{"Tavix_Vireon_Role/Administrator Role"});
  // The role stays under Collection and the privilege under Member although the traversal starts
  // at the member, so the ends keep their places whichever side is the source.
  Reply r = host.ReferencesOf(kMember, Privilege(2), nullptr, nullptr, false);
  ASSERT_EQ(r.instances.size(), 1u) << Msg(r);
  EXPECT_EQ(RefLabel(r.instances[0].Find("Collection")), "Tavix_Vireon_Role/User Role");
  EXPECT_EQ(RefLabel(r.instances[0].Find("Member")), "Tavix_Vireon_Privilege/Tavix:Vireon_Privilege:2");
  // A privilege is no end of the identity association.
  EXPECT_EQ(Traverse(kAssigned, Privilege(1)), Strings{});
}

// A user named like a group makes two identity keys with the same ending, one for the account and
// one for the group. From either identity both elements are returned, the account first, while the
// account itself leads back to its own identity alone.
TEST_P(IdentityAssociationTest, TheAccountNamedLikeAGroup) {
  Exec(WebDb(), "INSERT INTO tbl_users (privilegeid, username, password) VALUES (2, 'Users', 'Basalt7')");
  const std::string accountId = "Tavix:Vireon_Identity-Account-Users";
  EXPECT_EQ(Traverse(kAssigned, IdentityPath(accountId)),
            (Strings{"Tavix_Vireon_Account/Users", "Tavix_Vireon_Group/Users"}));
  EXPECT_EQ(Traverse(kAssigned, IdentityPath(kUsersId)),
            (Strings{"Tavix_Vireon_Account/Users", "Tavix_Vireon_Group/Users"}));
  EXPECT_EQ(Traverse(kAssigned, AccountPath("Users")), Strings{IdentityOf(accountId)});
  // In the groups it is a member like any other account.
  EXPECT_EQ(Traverse(kMember, IdentityPath(accountId)), Strings{"Tavix_Vireon_Group/Users"});
}

// The user name contains the character that separates the parts of the key. Cutting the key at its
// last hyphen would look for an account "01"; this test requires the whole "grader-01" in both
// directions.
TEST_P(IdentityAssociationTest, AHyphenatedNameInBothDirections) {
  Exec(WebDb(), "INSERT INTO tbl_users (privilegeid, username, password) VALUES (2, 'grader-01', 'Basalt7')");
  const std::string id = "Tavix:Vireon_Identity-Account-grader-01";
  EXPECT_EQ(Traverse(kAssigned, IdentityPath(id)), Strings{"Tavix_Vireon_Account/grader-01"});
  EXPECT_EQ(Traverse(kAssigned, AccountPath("grader-01")), Strings{IdentityOf(id)});
}

TEST_P(IdentityAssociationTest, RefusalsAndRequestsThatDoNotConcernTheAssociation) {
  for (const char* assoc : {kAssigned, kMember}) {
    Reply missing = host.AssociatorsOf(assoc, IdentityPath("Tavix:Vireon_Identity-Account-nobody"), nullptr, nullptr,
                                       nullptr, nullptr, false);
    EXPECT_EQ(missing.status.rc, CMPI_RC_ERR_NOT_FOUND) << assoc;
    EXPECT_EQ(Msg(missing), "Source object not found.");
    // A source that does not exist yields an error and no completion, whereas the role that fits
    // nothing yields an empty answer completed once.
    EXPECT_EQ(missing.done, 0);
    // The source's own role fits; any other role yields nothing.
    Reply other = host.ReferencesOf(assoc, IdentityPath(kAdminId), nullptr, "NoSuchRole", false);
    EXPECT_EQ(other.status.rc, CMPI_RC_OK);
    EXPECT_TRUE(other.instances.empty());
    EXPECT_EQ(other.done, 1);
  }
  // Role names are matched ignoring case. Labels is used here for the number of references.
  EXPECT_EQ(Labels(host.ReferencesOf(kAssigned, IdentityPath(kAdminId), nullptr, "identityinfo", false)).size(), 1u);
  // The identity stands at the IdentityInfo end, so asking for it in the role of ManagedElement
  // matches nothing, although the reference has a property of that name.
  EXPECT_TRUE(host.ReferencesOf(kAssigned, IdentityPath(kAdminId), nullptr, "ManagedElement", false).instances.empty());
  // Another association class named: nothing.
  Reply a = host.AssociatorsOf(kAssigned, IdentityPath(kAdminId), kMember, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(a.status.rc, CMPI_RC_OK);
  EXPECT_TRUE(a.instances.empty());
}

TEST_P(IdentityAssociationTest, EnumerationsListThePairsTheRulesTie) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kAssigned));
  ASSERT_EQ(n.status.rc, CMPI_RC_OK) << Msg(n);
  // A pair is turned into one line of text, so the comparison covers which identity goes with
  // which element as well as the order: accounts in table order, then the groups.
  Strings pairs;
  for (auto& p : n.paths)
    pairs.push_back(RefLabel(p.FindKey("IdentityInfo")) + " = " + RefLabel(p.FindKey("ManagedElement")));
  EXPECT_EQ(pairs, (Strings{IdentityOf(kAdminId) + " = Tavix_Vireon_Account/Admin",
                            IdentityOf("Tavix:Vireon_Identity-Account-operator") + " = Tavix_Vireon_Account/operator",
                            IdentityOf("Tavix:Vireon_Identity-Account-O'Brien") + " = Tavix_Vireon_Account/O'Brien",
                            IdentityOf(kAdminsId) + " = Tavix_Vireon_Group/Administrators",
                            IdentityOf(kUsersId) + " = Tavix_Vireon_Group/Users"}));
  Reply m = host.EnumInstances(ObjectPath(kNs, kMember));
  ASSERT_EQ(m.status.rc, CMPI_RC_OK) << Msg(m);
  // Three accounts in their groups, two group identities in their roles, two privileges.
  EXPECT_EQ(m.instances.size(), 7u);
  // GetInstance of an enumerated path gives its two references back.
  Reply g = host.GetInstance(n.paths[1]);
  ASSERT_EQ(g.status.rc, CMPI_RC_OK) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(RefLabel(g.instances[0].Find("ManagedElement")), "Tavix_Vireon_Account/operator");
}

// Bool() supplies false and true, so the tests above run twice; LocalOrGlobal names the two runs.
INSTANTIATE_TEST_SUITE_P(LocalAndGlobal, IdentityAssociationTest, ::testing::Bool(), LocalOrGlobal);

// ---- the system-wide service associations

class ServiceAssociationTest : public IdentityAssociationTest {};

// The order is that of the answers and is compared as such. Tavix_Vireon_IPConfigurationService is
// not among them, although ServiceAffectsElement leads to it from the network connection.
const Strings kServices = {"Tavix_Vireon_AccountManagementService", "Tavix_Vireon_RoleBasedAuthorizationService",
                           "Tavix_Vireon_SoftwareInstallationService", "Tavix_Vireon_RemoteManagementService",
                           "Tavix_Vireon_WSManagementService"};

// Reads both lists, so it serves replies with paths as well as replies with instances.
Strings Classes(const Reply& r) {
  Strings out;
  for (auto& p : r.paths) out.push_back(p.cls);
  for (auto& i : r.instances) out.push_back(i.path.cls);
  return out;
}

TEST_P(ServiceAssociationTest, AccountOnSystem) {
  ObjectPath system = TheSystem();
  EXPECT_EQ(Traverse("Tavix_Vireon_AccountOnSystem", system),
            (Strings{"Tavix_Vireon_Account/Admin", "Tavix_Vireon_Account/operator", "Tavix_Vireon_Account/O'Brien"}));
  EXPECT_EQ(Traverse("Tavix_Vireon_AccountOnSystem", AccountPath("operator")), Strings{Label(system)});
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_AccountOnSystem"));
  ASSERT_EQ(n.status.rc, CMPI_RC_OK) << Msg(n);
  ASSERT_EQ(n.paths.size(), 3u);
  for (auto& p : n.paths) EXPECT_EQ(RefLabel(p.FindKey("GroupComponent")), Label(system));
  // The third path is O'Brien's, as the pairs follow the order of the users table.
  EXPECT_EQ(RefLabel(n.paths[2].FindKey("PartComponent")), "Tavix_Vireon_Account/O'Brien");
  // An account created meanwhile shows in the next answer.
  Exec(WebDb(), "INSERT INTO tbl_users (privilegeid, username, password) VALUES (2, 'grader01', 'Basalt7')");
  // The three users of the fixture and the new one. The libraries have already answered the same
  // request above, so a list kept from then would still show 3.
  EXPECT_EQ(host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_AccountOnSystem")).paths.size(), 4u);
}

TEST_P(ServiceAssociationTest, HostedServiceFromTheSystemAndBack) {
  ObjectPath system = TheSystem();
  Reply a = Associators("Tavix_Vireon_HostedService", system);
  EXPECT_EQ(Classes(a), kServices);
  // Called for the checks inside Traverse; the list it returns repeats what the classes above have
  // shown.
  Traverse("Tavix_Vireon_HostedService", system);
  for (const auto& cls : kServices)
    EXPECT_EQ(Traverse("Tavix_Vireon_HostedService", One(cls)), Strings{Label(system)}) << cls;
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_HostedService"));
  ASSERT_EQ(n.status.rc, CMPI_RC_OK) << Msg(n);
  Strings dependents;
  // The Dependent end is the service. Comparing its class suffices, since the services are told
  // apart by class in this list.
  for (auto& p : n.paths) dependents.push_back(p.FindKey("Dependent")->ref->cls);
  EXPECT_EQ(dependents, kServices);
  // An account is no end of it.
  EXPECT_EQ(Traverse("Tavix_Vireon_HostedService", AccountPath("Admin")), Strings{});
}

TEST_P(ServiceAssociationTest, ServiceAffectsElementWithItsEffects) {
  const char* sae = "Tavix_Vireon_ServiceAffectsElement";
  ObjectPath roles = One("Tavix_Vireon_RoleBasedAuthorizationService");
  // Two roles and then two privileges hang on the same service, so a traversal joins the results
  // of two kinds of pairs.
  EXPECT_EQ(Traverse(sae, roles), (Strings{"Tavix_Vireon_Role/Administrator Role", "Tavix_Vireon_Role/User Role",
                                           "Tavix_Vireon_Privilege/Tavix:Vireon_Privilege:1",
                                           "Tavix_Vireon_Privilege/Tavix:Vireon_Privilege:2"}));
  Reply r = host.ReferencesOf(sae, roles, nullptr, nullptr, false);
  ASSERT_EQ(r.instances.size(), 4u) << Msg(r);
  for (auto& ci : r.instances) {
    // ElementEffects belongs to the association itself and not to either end, so it can be checked
    // on the references but not on the associators.
    EXPECT_EQ(Prop(ci, "ElementEffects"), "{5}");
    EXPECT_EQ(RefLabel(ci.Find("AffectingElement")), Label(roles));
  }
  Reply privileges = Associators(sae, roles, "Tavix_Vireon_Privilege");
  EXPECT_EQ(Classes(privileges), (Strings{"Tavix_Vireon_Privilege", "Tavix_Vireon_Privilege"}));
  // Each element to the service of its pair.
  struct Case {
    ObjectPath element;
    const char* service;
  } cases[] = {{IdentityPath(kAdminId), "Tavix_Vireon_AccountManagementService"},
               {Role("User Role"), "Tavix_Vireon_RoleBasedAuthorizationService"},
               {Privilege(1), "Tavix_Vireon_RoleBasedAuthorizationService"},
               {One("Tavix_Vireon_SoftwareIdentity"), "Tavix_Vireon_SoftwareInstallationService"},
               {One("Tavix_Vireon_IPNetworkConnection"), "Tavix_Vireon_IPConfigurationService"}};
  // Associators has already checked the status and the completion, so the list compares just the
  // class: exactly one service for each element, even for kinds that share a service.
  for (auto& c : cases) EXPECT_EQ(Classes(Associators(sae, c.element)), Strings{c.service}) << Label(c.element);
  Reply ir = host.ReferencesOf(sae, IdentityPath(kAdminId), nullptr, nullptr, false);
  ASSERT_EQ(ir.instances.size(), 1u);
  EXPECT_EQ(Prop(ir.instances[0], "ElementEffects"), "{5}");
  // GetInstance builds from the two references alone.
  Reply g = host.GetInstance(ir.instances[0].path);
  ASSERT_EQ(g.status.rc, CMPI_RC_OK) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  // A traversal and an enumeration fill in ElementEffects, GetInstance does not: its instance has
  // the two ends that the path supplies.
  EXPECT_FALSE(g.instances[0].HasValue("ElementEffects"));
  // The enumeration, pair by pair: accounts and two groups, two roles, one
  // software identity, one connection, two privileges.
  Reply e = host.EnumInstances(ObjectPath(kNs, sae));
  ASSERT_EQ(e.status.rc, CMPI_RC_OK) << Msg(e);
  // 3 accounts + 2 groups + 2 roles + 1 software identity + 1 connection + 2 privileges = 11. The
  // positions follow: identities at 0 to 4, roles at 5 and 6, the software identity at 7, the
  // connection at 8 and the privileges at 9 and 10.
  ASSERT_EQ(e.instances.size(), 11u);
  for (auto& ci : e.instances) EXPECT_EQ(Prop(ci, "ElementEffects"), "{5}");
  EXPECT_EQ(e.instances[5].Find("AffectedElement")->ref->cls, "Tavix_Vireon_Role");
  EXPECT_EQ(e.instances[7].Find("AffectedElement")->ref->cls, "Tavix_Vireon_SoftwareIdentity");
  EXPECT_EQ(e.instances[10].Find("AffectedElement")->ref->cls, "Tavix_Vireon_Privilege");
}

TEST_P(ServiceAssociationTest, ElementCapabilitiesPerService) {
  const char* ec = "Tavix_Vireon_ElementCapabilities";
  struct Pair {
    const char* service;
    // The order of the rows is used a second time at the end, where the enumeration must list the
    // capabilities in the same sequence.
    const char* capabilities;
  } pairs[] = {{"Tavix_Vireon_AccountManagementService", "Tavix_Vireon_AccountManagementCapabilities"},
               {"Tavix_Vireon_SoftwareInstallationService", "Tavix_Vireon_SoftwareInstallationServiceCapabilities"},
               {"Tavix_Vireon_RoleBasedAuthorizationService", "Tavix_Vireon_RoleBasedManagementCapabilities"}};
  for (auto& p : pairs) {
    ObjectPath service = One(p.service), caps = One(p.capabilities);
    EXPECT_EQ(Traverse(ec, service), Strings{Label(caps)}) << p.service;
    EXPECT_EQ(Traverse(ec, caps), Strings{Label(service)}) << p.capabilities;
  }
  Reply none =
      Associators(ec, One("Tavix_Vireon_SoftwareInstallationService"), "Tavix_Vireon_RoleBasedManagementCapabilities");
  EXPECT_TRUE(none.instances.empty());
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, ec));
  ASSERT_EQ(n.status.rc, CMPI_RC_OK) << Msg(n);
  ASSERT_EQ(n.paths.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(n.paths[i].FindKey("Capabilities")->ref->cls, pairs[i].capabilities);
}

// The fixture inherits the helpers of IdentityAssociationTest, not its tests. A parameterized
// suite also needs an instantiation of its own, otherwise its tests would not run.
INSTANTIATE_TEST_SUITE_P(LocalAndGlobal, ServiceAssociationTest, ::testing::Bool(), LocalOrGlobal);

}  // namespace
