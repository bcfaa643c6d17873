// The profile associations through cmpihost with all five provider libraries
// loaded: each registered profile and the central object that conforms to it
// (the monitor, three services of the other libraries, the object manager's
// computer system), and each profile referencing itself.
#include "IdentityTestSupport.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace identitytest;

namespace {

using Strings = std::vector<std::string>;

const char* const kConforms = "Tavix_Vireon_ElementConformsToProfile";
const char* const kReferenced = "Tavix_Vireon_ReferencedProfile";

// A profile is named by its InstanceID and an element only by its class, since the element's own
// keys are found at run time.
struct Conformance {
  const char* profile;
  const char* element;
};
// The order counts: the enumeration tests compare results with these rows position by position.
// The tests also spell out the number 5, so a new row needs those counts changed too.
const Conformance kConformance[] = {
    {"Tavix:Vireon-DisplayManagement-1.0.0", "Tavix_Vireon_Monitor"},
    {"CIM:DSP1025-SoftwareUpdate-1.0.0", "Tavix_Vireon_SoftwareInstallationService"},
    {"CIM:DSP1034-SimpleIdentityManagement-1.0.1", "Tavix_Vireon_AccountManagementService"},
    {"CIM:DSP1039-RoleBasedAuthorization-1.0.0", "Tavix_Vireon_RoleBasedAuthorizationService"},
    {"CIM:DSP1004-BaseServer-1.0.1", "Linux_ComputerSystem"},
};

ObjectPath ProfilePath(const std::string& id) {
  return ObjectPath(kNs, "Tavix_Vireon_RegisteredProfile").Key("InstanceID", id);
}
// Must produce the same form as Labels and RefLabel, class name, slash, InstanceID, because the
// results are compared as text.
std::string ProfileLabel(const std::string& id) { return "Tavix_Vireon_RegisteredProfile/" + id; }

class ProfileAssociationTest : public AllProvidersTest {
 protected:
  // Asks for the associated objects, as paths when names is true and as full instances otherwise.
  // A null role puts no limit on the end the source stands at. Success and a finished result are
  // checked here, so sources that are expected to fail have to call the host directly.
  Reply Assoc(const char* assoc, const ObjectPath& from, bool names, const char* role = nullptr) {
    Reply r = host.AssociatorsOf(assoc, from, assoc, nullptr, role, nullptr, names);
    EXPECT_EQ(r.status.rc, CMPI_RC_OK) << Label(from) << ": " << Msg(r);
    EXPECT_EQ(r.done, 1);
    return r;
  }
};

// Each pair is followed in both directions and in both forms. The exact one-element lists also
// show that no profile leads to a second element and no element to a second profile.
TEST_P(ProfileAssociationTest, EachProfileToItsCentralObjectAndBack) {
  for (const auto& c : kConformance) {
    ObjectPath element = One(c.element);
    EXPECT_EQ(Labels(Assoc(kConforms, ProfilePath(c.profile), false)), Strings{Label(element)}) << c.profile;
    EXPECT_EQ(Labels(Assoc(kConforms, ProfilePath(c.profile), true)), Strings{Label(element)}) << c.profile;
    EXPECT_EQ(Labels(Assoc(kConforms, element, false)), Strings{ProfileLabel(c.profile)}) << c.element;
    EXPECT_EQ(Labels(Assoc(kConforms, element, true)), Strings{ProfileLabel(c.profile)}) << c.element;
    // The references carry the profile and the element whichever end starts.
    for (const ObjectPath& from : {ProfilePath(c.profile), element}) {
      Reply r = host.ReferencesOf(kConforms, from, nullptr, nullptr, false);
      ASSERT_EQ(r.status.rc, CMPI_RC_OK) << Msg(r);
      // Stops here if the count is wrong, since the lines below read element 0.
      ASSERT_EQ(r.instances.size(), 1u) << Label(from);
      EXPECT_EQ(RefLabel(r.instances[0].Find("ConformantStandard")), ProfileLabel(c.profile));
      EXPECT_EQ(RefLabel(r.instances[0].Find("ManagedElement")), Label(element));
      Reply rn = host.ReferencesOf(kConforms, from, nullptr, nullptr, true);
      ASSERT_EQ(rn.paths.size(), 1u) << Label(from);
      // The name form and the instance form must identify the same association object.
      EXPECT_TRUE(rn.paths[0].SameAs(r.instances[0].path));
      EXPECT_EQ(rn.paths[0].ns, kNs);
    }
  }
}

TEST_P(ProfileAssociationTest, EnumerationsPairEachProfileWithItsElement) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kConforms));
  ASSERT_EQ(n.status.rc, CMPI_RC_OK) << Msg(n);
  Reply e = host.EnumInstances(ObjectPath(kNs, kConforms));
  ASSERT_EQ(e.status.rc, CMPI_RC_OK) << Msg(e);
  ASSERT_EQ(n.paths.size(), 5u);
  ASSERT_EQ(e.instances.size(), 5u);
  Strings pairs;
  for (size_t i = 0; i < 5; ++i) {
    const auto& p = n.paths[i];
    // Each entry reads like "CIM:DSP1004-BaseServer-1.0.1 = Linux_ComputerSystem", so a failing
    // comparison shows at once which profile got the wrong class.
    pairs.push_back(p.FindKey("ConformantStandard")->ref->FindKey("InstanceID")->str + " = " +
                    p.FindKey("ManagedElement")->ref->cls);
    // Names and instances must come in the same order, not merely hold the same set.
    EXPECT_TRUE(e.instances[i].path.SameAs(p));
  }
  Strings want;
  // Step by step: the right classes in their order.
  for (const auto& c : kConformance) want.push_back(std::string(c.profile) + " = " + c.element);
  EXPECT_EQ(pairs, want);

  // For the self-association both keys of entry i must name profile i, in the same order as the
  // other enumeration.
  Reply self = host.EnumInstanceNames(ObjectPath(kNs, kReferenced));
  ASSERT_EQ(self.status.rc, CMPI_RC_OK) << Msg(self);
  ASSERT_EQ(self.paths.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(RefLabel(self.paths[i].FindKey("Antecedent")), ProfileLabel(kConformance[i].profile));
    EXPECT_EQ(RefLabel(self.paths[i].FindKey("Dependent")), ProfileLabel(kConformance[i].profile));
  }
}

TEST_P(ProfileAssociationTest, ReferencedProfileIsEachProfileItself) {
  for (const auto& c : kConformance) {
    EXPECT_EQ(Labels(Assoc(kReferenced, ProfilePath(c.profile), false)), Strings{ProfileLabel(c.profile)});
    // The source counts as the Antecedent: the other role yields nothing.
    EXPECT_TRUE(Assoc(kReferenced, ProfilePath(c.profile), false, "Dependent").instances.empty());
    // The profile stands at both ends, yet one reference is expected, not one for each end.
    Reply rn = host.ReferencesOf(kReferenced, ProfilePath(c.profile), nullptr, nullptr, true);
    ASSERT_EQ(rn.status.rc, CMPI_RC_OK) << Msg(rn);
    ASSERT_EQ(rn.paths.size(), 1u);
    EXPECT_EQ(rn.paths[0].ns, kNs);
    EXPECT_EQ(RefLabel(rn.paths[0].FindKey("Antecedent")), ProfileLabel(c.profile));
    EXPECT_EQ(RefLabel(rn.paths[0].FindKey("Dependent")), ProfileLabel(c.profile));
  }
}

TEST_P(ProfileAssociationTest, GetInstanceAndMissingSources) {
  // GetInstance takes any two existing objects: no key match.
  ObjectPath odd(kNs, kConforms);
  // The software update profile with the monitor is not a pair from the table, and enumeration
  // does not list it. GetInstance still answers, because it only needs both references to lead to
  // existing objects.
  odd.Key("ConformantStandard", Value::Ref(ProfilePath("CIM:DSP1025-SoftwareUpdate-1.0.0")))
      .Key("ManagedElement", Value::Ref(One("Tavix_Vireon_Monitor")));
  Reply g = host.GetInstance(odd);
  ASSERT_EQ(g.status.rc, CMPI_RC_OK) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(RefLabel(g.instances[0].Find("ManagedElement")), Label(One("Tavix_Vireon_Monitor")));
  // Form B: a reference to no object fails with the class's own text, and is done.
  ObjectPath none(kNs, kConforms);
  none.Key("ConformantStandard", Value::Ref(ProfilePath("CIM:DSP9999-Nothing-1.0.0")))
      .Key("ManagedElement", Value::Ref(TheSystem()));
  // The profile does not exist while the system does. The class reports a general failure and
  // still finishes the result, so done is 1.
  Reply b = host.GetInstance(none);
  EXPECT_EQ(b.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(b), "Couldn't build instance");
  EXPECT_EQ(b.done, 1);
  // Form A of the self-association passes the engine's failure on.
  ObjectPath selfNone(kNs, kReferenced);
  selfNone.Key("Antecedent", Value::Ref(ProfilePath("CIM:DSP1004-BaseServer-1.0.1")))
      .Key("Dependent", Value::Ref(ProfilePath("CIM:DSP9999-Nothing-1.0.0")));
  // Here only the Dependent end is missing, and the message speaks of the right reference. In
  // contrast to the case above, the code is NOT_FOUND and the result stays unfinished.
  Reply a = host.GetInstance(selfNone);
  EXPECT_EQ(a.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(a), "Right reference not found.");
  EXPECT_EQ(a.done, 0);

  for (const char* assoc : {kConforms, kReferenced}) {
    // An unknown source is an error for both associations, not an empty answer. Assoc cannot be
    // used because it expects success.
    Reply m =
        host.AssociatorsOf(assoc, ProfilePath("CIM:DSP9999-Nothing-1.0.0"), nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(m.status.rc, CMPI_RC_ERR_NOT_FOUND) << assoc;
    EXPECT_EQ(Msg(m), "Source object not found.");
    EXPECT_EQ(m.done, 0);
  }
  // An object of neither end: nothing, done.
  Reply other = Assoc(kConforms, One("Tavix_Vireon_AccountManagementCapabilities"), false);
  // Assoc has already checked for success and a finished result, so the emptiness is all that is
  // left to check.
  EXPECT_TRUE(other.instances.empty());
}

// Bool() supplies false and true, so each test above runs twice. LocalOrGlobal makes the part of
// the test name that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(LocalAndGlobal, ProfileAssociationTest, ::testing::Bool(), LocalOrGlobal);

}  // namespace
