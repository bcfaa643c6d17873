// The association classes of libcmpiScreenAdmin through cmpihost with the
// system's schema: the display associations, the system and IP setting
// associations and the endpoint associations, against the fixture settings
// database, a scripted daemon and stand-ins of the interface programs.
#include <dlfcn.h>

#include <cctype>
#include <cstring>

#include "InterfaceStandIns.h"
#include "SettingsFixture.h"

using cmpihost::Instance;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

// Class names used both to build the table and as sources or expected classes in the tests. Being
// plain character pointers, they are wrapped in std::string wherever two of them are compared,
// since == on the pointers would compare addresses.
const char* const kEndpoint = "Tavix_Vireon_IPProtocolEndpoint";
const char* const kConnection = "Tavix_Vireon_IPNetworkConnection";
const char* const kAggregate = "Tavix_Vireon_IPAssignmentSettingData";
const char* const kDhcp = "Tavix_Vireon_DHCPSettingData";
const char* const kStatic = "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData";
// SetUp gives the host this name, and the button test expects it back as the Name of the one
// computer system that the monitor reaches.
const char* const kSystemName = "mivar-lab.example";

struct End {
  const char* cls;
  // Expected under the two interfaces SetUp installs. The enumeration test checks each count
  // against a real enumeration before it builds pairs from it, so a change in the fixture shows up
  // there as a wrong count.
  size_t count;  // instances the end class has
};

// One association: its roles, its ends (the right end in loop order), the
// text of a form-B GetInstance (null: form A) and whether the endpoint rule
// filters its association operations.
struct Row {
  const char* assoc;
  const char* leftRole;
  const char* rightRole;
  End left;
  // The order is part of the expectation: a request from the left end must yield the objects of
  // the first class, then those of the second, and so on.
  std::vector<End> rights;
  const char* formB;
  // When true, association operations yield just the pairs whose endpoint is named "IPv4_eth0".
  // Enumeration and GetInstance ignore the rule, so their expected pairs still take in lo.
  bool endpointRule;
};

// Tests pick rows by position: 6 is Button, 9 ElementSettingData, 10 OrderedComponent, 11
// ProvidesEndpoint and 12 SAPSAPDependency. A row inserted before these shifts them, so append new
// rows or adjust the indexes. Being a static inside the function, the table is built on first use,
// whichever caller comes first, and the references handed out stay valid.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"Tavix_Vireon_PIPFunctionality",
       "PictureInPicture",
       "Monitor",
       {"Tavix_Vireon_PictureInPicture", 1},
       {{"Tavix_Vireon_Monitor", 1}},
       "Failed to create Instance.",
       false},
      {"Tavix_Vireon_OnScreenDisplay",
       "OSDMenuAndMessages",
       "Monitor",
       {"Tavix_Vireon_OSDMenuAndMessages", 1},
       {{"Tavix_Vireon_Monitor", 1}},
       nullptr,
       false},
      {"Tavix_Vireon_Management",
       "DisplayManagement",
       "Monitor",
       {"Tavix_Vireon_DisplayManagement", 1},
       {{"Tavix_Vireon_Monitor", 1}},
       nullptr,
       false},
      {"Tavix_Vireon_InputSource",
       "VideoInput",
       "Monitor",
       {"Tavix_Vireon_VideoInput", 3},
       {{"Tavix_Vireon_Monitor", 1}},
       nullptr,
       false},
      {"Tavix_Vireon_ImageAdjustmentModel",
       "ImageAdjustment",
       "Monitor",
       {"Tavix_Vireon_ImageAdjustment", 1},
       {{"Tavix_Vireon_Monitor", 1}},
       nullptr,
       false},
      {"Tavix_Vireon_ColorModel",
       "ColorSpace",
       "Monitor",
       {"Tavix_Vireon_ColorSpace", 7},
       {{"Tavix_Vireon_Monitor", 1}},
       nullptr,
       false},
      {"Tavix_Vireon_Button",
       "Antecedent",
       "Dependent",
       {"Tavix_Vireon_Monitor", 1},
       {{"Tavix_Vireon_FunctionButton", 4}, {"Tavix_Vireon_BezelButton", 1}},
       nullptr,
       false},
      {"Tavix_Vireon_SystemDevice",
       "GroupComponent",
       "PartComponent",
       {"Linux_ComputerSystem", 1},
       {{"Tavix_Vireon_Monitor", 1}},
       "Couldn't build instance",
       false},
      {"Tavix_Vireon_HostedAccessPoint",
       "Antecedent",
       "Dependent",
       {"Linux_ComputerSystem", 1},
       {{kConnection, 1}},
       nullptr,
       false},
      {"Tavix_Vireon_ElementSettingData",
       "ManagedElement",
       "SettingData",
       {kConnection, 1},
       {{kAggregate, 1}, {kDhcp, 1}, {kStatic, 1}},
       nullptr,
       false},
      {"Tavix_Vireon_OrderedComponent",
       "GroupComponent",
       "PartComponent",
       {kAggregate, 1},
       {{kDhcp, 1}, {kStatic, 1}},
       nullptr,
       false},
      // Two endpoints: lo and eth0.
      {"Tavix_Vireon_ProvidesEndpoint",
       "Dependent",
       "Antecedent",
       {kEndpoint, 2},
       {{"Tavix_Vireon_RemoteManagementService", 1}, {"Tavix_Vireon_WSManagementService", 1}},
       nullptr,
       true},
      {"Tavix_Vireon_SAPSAPDependency", "Antecedent", "Dependent", {kConnection, 1}, {{kEndpoint, 2}}, nullptr, true},
  };
  return rows;
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Null when the key is absent or is no reference, so callers assert before they dereference. The
// result points into the path's own key value and must not outlive p; do not call it on a
// temporary and keep the pointer.
const ObjectPath* RefOf(const ObjectPath& p, const char* role) {
  const Value* v = p.FindKey(role);
  return v && v->type == CMPI_ref ? v->ref.get() : nullptr;
}
// The same lookup among the properties of an instance, with the same null result and the same
// lifetime: the pointer is good while the instance stays alive and unchanged.
const ObjectPath* RefOf(const Instance& i, const char* role) {
  const Value* v = i.Find(role);
  return v && v->type == CMPI_ref ? v->ref.get() : nullptr;
}

// Tests the class as well as the name, because a service or connection also has a Name. The
// comparison is exact in letter case, as the provider's own lookup of endpoint names is expected
// to be.
bool IsEth0(const ObjectPath& p) {
  const Value* n = p.FindKey("Name");
  return p.cls == kEndpoint && n && n->str == "IPv4_eth0";
}

// Fixture shared by all the association tests: on top of the settings database it gives the host a
// fixed system name and replaces the interface programs, so that each test starts with exactly lo
// and eth0. Its helpers fetch real object paths by enumeration, derive paths that name nothing,
// and run the four association operations by number.
class AssociationTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    if (HasFatalFailure()) return;
    host.SetSystemHostName(kSystemName);
    ASSERT_NO_FATAL_FAILURE(standIns.Install(root));
    WithEth0(true);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp. GoogleTest calls TearDown after a fatal failure in
    // SetUp too, so Restore can run without a preceding Install.
    standIns.Restore();
    SettingsTest::TearDown();
  }
  // lo and eth0, or lo and eth1 when there is no eth0.
  void WithEth0(bool eth0) {
    const char* const second = eth0 ? "eth0" : "eth1";
    // The last argument is the text for all interfaces together. eth1 is given a text of its own
    // but is left out of the combined one: with eth0 that text is kLo followed by kEth0, without
    // it kLo alone.
    standIns.Interfaces(root, {{"lo", kLo}, {second, eth0 ? kEth0 : kEth1Down}},
                        std::string(kLo) + (eth0 ? kEth0 : ""));
  }
  std::vector<ObjectPath> NamesOf(const char* cls, const char* ns = kNs) {
    Reply r = host.EnumInstanceNames(ObjectPath(ns, cls));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller may get an empty list; the at(0) calls then
    // throw, which GoogleTest reports as a failure of that test.
    EXPECT_EQ(r.status.rc, 0) << cls << ": " << Msg(r);
    return r.paths;
  }
  ObjectPath Endpoint(const char* name) {
    // Looks the endpoint up afresh on each call, so the answer follows the latest WithEth0. Each
    // endpoint path must carry a Name key, since the lookup dereferences it unchecked.
    for (auto& p : NamesOf(kEndpoint))
      if (p.FindKey("Name")->str == name) return p;
    // Records the failure and hands back an empty path, so the test goes on and may report further
    // failures that stem from this one.
    ADD_FAILURE() << "no endpoint " << name;
    return ObjectPath();
  }
  // A path of the same class as p naming no object.
  static ObjectPath Missing(ObjectPath p) {
    // Replaces the first of these keys that is present and keeps the class and the other keys, so
    // the request still goes to the same end class and fails on the object alone. A path with both
    // a DeviceID and a Name has just the DeviceID changed. A path with none of the three comes
    // back unchanged and would still name its object.
    for (const char* key : {"InstanceID", "DeviceID", "Name"})
      if (p.FindKey(key)) return p.Key(key, "Nowhere");
    return p;
  }
  // The association operation from src addressed to one association class:
  // 0 Associators, 1 AssociatorNames, 2 References, 3 ReferenceNames.
  Reply Op(int op, const Row& row, const ObjectPath& src, const char* assocClass = nullptr,
           const char* resultClass = nullptr, const char* role = nullptr, const char* resultRole = nullptr) {
    // The reference operations take no result class for the other end and no result role, so
    // resultClass and resultRole are dropped for ops 2 and 3. A caller that sets them must not
    // expect them to filter there.
    if (op < 2) return host.AssociatorsOf(row.assoc, src, assocClass, resultClass, role, resultRole, op == 1);
    return host.ReferencesOf(row.assoc, src, assocClass, role, op == 3);
  }
  // Ops 0 and 2 return instances, ops 1 and 3 return paths; counting the wrong list would give 0
  // whatever the provider answered.
  static size_t Count(int op, const Reply& r) { return op == 0 || op == 2 ? r.instances.size() : r.paths.size(); }

  // Every group of the settings store reads as before but this one, whose
  // values fail to read (json() of a text that is no JSON is an error).
  void UnreadableGroup(int group) {
    // The view takes over the table's name, so queries for the settings reach it unchanged. CASE
    // evaluates json() just for rows of the chosen group, which is why the other groups still
    // read. Call it once per test, as the second rename would find the name "stored" taken, and
    // set registers beforehand, as SQLite does not write through a plain view.
    Sql("ALTER TABLE monitorsettings RENAME TO stored");
    Sql("CREATE VIEW monitorsettings AS SELECT RegisterId, CASE WHEN GroupId = " + std::to_string(group) +
        " THEN json('unreadable') ELSE RegisterValue END AS RegisterValue, GroupId, GroupName FROM stored");
  }

  InterfaceStandIns standIns;
};

// What an association operation yields from src, in order: every object of
// the other end, unless the endpoint rule keeps only the pairs of "IPv4_eth0".
std::vector<ObjectPath> Reachable(const Row& row, const ObjectPath& src, const std::vector<ObjectPath>& others) {
  // From an endpoint the rule decides for the source as a whole, giving every object or none; from
  // the other end it filters the candidates one by one. With lo and eth0 present, a request from
  // lo expects nothing, while one from the connection expects the eth0 endpoint alone.
  std::vector<ObjectPath> out;
  for (auto& o : others)
    if (!row.endpointRule || (src.cls == kEndpoint ? IsEth0(src) : IsEth0(o))) out.push_back(o);
  return out;
}

// Objects of one right class reached from a left object that passes the endpoint rule.
size_t Reach(const Row& row, const End& r) { return row.endpointRule && r.cls == std::string(kEndpoint) ? 1 : r.count; }

TEST_F(AssociationTest, EnumerationsPairEveryLeftObjectWithEveryRightObjectInLoopOrder) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.assoc);
    // The left objects are enumerated once and kept, so that their order can be compared with the
    // order in which the association returns them.
    std::vector<ObjectPath> lefts = NamesOf(row.left.cls);
    ASSERT_EQ(lefts.size(), row.left.count) << row.left.cls;
    std::vector<std::pair<const char*, ObjectPath>> pairs;  // (right class, left object) in the expected order
    for (auto& l : lefts)
      for (auto& r : row.rights) {
        ASSERT_EQ(NamesOf(r.cls).size(), r.count) << r.cls;
        for (size_t k = 0; k < r.count; ++k) pairs.emplace_back(r.cls, l);
      }
    // Loop units walk the left objects once per right class.
    if (row.rights.size() > 1) {
      // With endpoints A and B and services R and W the expected order is A-R, B-R, A-W, B-W, not
      // A-R, A-W, B-R, B-W. The difference shows when both sides have more than one entry, as in
      // ProvidesEndpoint. All four pairs are expected, because enumeration does not apply the
      // endpoint rule.
      pairs.clear();
      for (auto& r : row.rights)
        for (auto& l : lefts)
          for (size_t k = 0; k < r.count; ++k) pairs.emplace_back(r.cls, l);
    }
    Reply n = host.EnumInstanceNames(ObjectPath(kNs, row.assoc));
    ASSERT_EQ(n.status.rc, 0) << Msg(n);
    // A complete answer is closed exactly once; a provider that closed the result per right class
    // would give 2 here.
    EXPECT_EQ(n.done, 1);
    ASSERT_EQ(n.paths.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(n.paths[i].ns, kNs);
      EXPECT_EQ(n.paths[i].cls, row.assoc);
      const ObjectPath* l = RefOf(n.paths[i], row.leftRole);
      const ObjectPath* r = RefOf(n.paths[i], row.rightRole);
      ASSERT_TRUE(l && r) << n.paths[i].ToText();
      EXPECT_TRUE(l->SameAs(pairs[i].second)) << l->ToText();
      // Of the right end just the class is compared here. That the right objects themselves come
      // in the order of their enumeration is checked by the test of the four operations.
      EXPECT_EQ(r->cls, pairs[i].first);
    }
    Reply e = host.EnumInstances(ObjectPath(kNs, row.assoc));
    ASSERT_EQ(e.status.rc, 0) << Msg(e);
    EXPECT_EQ(e.done, 1);
    ASSERT_EQ(e.instances.size(), pairs.size());
    // Both enumerations must agree pair by pair, so the order verified for the names above also
    // holds for the instances.
    for (size_t i = 0; i < pairs.size(); ++i) EXPECT_TRUE(e.instances[i].path.SameAs(n.paths[i]));
  }
}

TEST_F(AssociationTest, EachEndReachesTheOtherThroughAllFourOperations) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.assoc);
    std::vector<ObjectPath> rightsAll;
    for (auto& r : row.rights)
      for (auto& p : NamesOf(r.cls)) rightsAll.push_back(p);
    std::vector<ObjectPath> lefts = NamesOf(row.left.cls);
    ASSERT_FALSE(lefts.empty());
    // Sources: every left object, then the first object of each right class.
    std::vector<std::pair<ObjectPath, std::vector<ObjectPath>>> sources;
    for (auto& l : lefts) sources.emplace_back(l, rightsAll);
    // From a right object the other end is the left class, so the expected objects are the left
    // ones, once each, even where the association has several right classes.
    for (auto& r : row.rights) sources.emplace_back(NamesOf(r.cls).at(0), lefts);
    for (auto& [src, others] : sources) {
      SCOPED_TRACE(src.ToText());
      std::vector<ObjectPath> reach = Reachable(row, src, others);
      // Can be 0: the lo endpoint is among the sources, and for it the operations must still
      // succeed and close the answer, with nothing in it.
      const size_t want = reach.size();
      Reply names = Op(1, row, src);
      ASSERT_EQ(names.status.rc, 0) << Msg(names);
      EXPECT_EQ(names.done, 1);
      // Fatal, because the loops below index the results up to want.
      ASSERT_EQ(names.paths.size(), want);
      // In loop order, each class in the order of its enumeration.
      for (size_t i = 0; i < want; ++i) EXPECT_TRUE(names.paths[i].SameAs(reach[i])) << reach[i].ToText();
      Reply objs = Op(0, row, src);
      ASSERT_EQ(objs.status.rc, 0) << Msg(objs);
      ASSERT_EQ(objs.instances.size(), want);
      for (size_t i = 0; i < want; ++i) EXPECT_TRUE(objs.instances[i].path.SameAs(names.paths[i]));

      Reply refs = Op(2, row, src);
      Reply refNames = Op(3, row, src);
      ASSERT_EQ(refs.status.rc, 0) << Msg(refs);
      ASSERT_EQ(refNames.status.rc, 0) << Msg(refNames);
      EXPECT_EQ(refs.done, 1);
      EXPECT_EQ(refNames.done, 1);
      ASSERT_EQ(refs.instances.size(), want);
      ASSERT_EQ(refNames.paths.size(), want);
      // Comparing the class is enough to tell the direction, since no row has the same class at
      // both ends.
      bool fromLeft = src.cls == row.left.cls;
      for (size_t i = 0; i < want; ++i) {
        // The left role names the left-end object, whichever end the request came from.
        const ObjectPath* l = RefOf(refs.instances[i], row.leftRole);
        const ObjectPath* r = RefOf(refs.instances[i], row.rightRole);
        ASSERT_TRUE(l && r);
        // Swapping the two roles when the request comes from the right end would still give two
        // valid references. These two lines catch it by tying each role to the object expected
        // under it.
        EXPECT_TRUE((fromLeft ? l : r)->SameAs(src));
        EXPECT_TRUE((fromLeft ? r : l)->SameAs(names.paths[i]));
        EXPECT_EQ(refNames.paths[i].cls, row.assoc);
        EXPECT_EQ(refNames.paths[i].ns, kNs);
        EXPECT_TRUE(refNames.paths[i].SameAs(refs.instances[i].path)) << refNames.paths[i].ToText();
        // The path found is an instance of the association.
        if (i == 0) {
          Reply g = host.GetInstance(refNames.paths[i]);
          EXPECT_EQ(g.status.rc, 0) << Msg(g);
          EXPECT_EQ(g.instances.size(), 1u);
          EXPECT_EQ(g.done, 1);
        }
      }
    }
  }
}

// One association per test: the table runs every operation through the
// provider, which under a sanitizer takes minutes for all of them.
class AssociationFilterTest : public AssociationTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(AssociationFilterTest, FiltersOfRoleResultRoleResultClassAndAssociationClass) {
  const Row& row = Rows()[GetParam()];
  SCOPED_TRACE(row.assoc);
  // A source that yields the whole other end: the eth0 endpoint for the
  // endpoint associations, else the first left object.
  ObjectPath src = row.left.cls == std::string(kEndpoint) ? Endpoint("IPv4_eth0") : NamesOf(row.left.cls).at(0);
  size_t all = 0;
  // For example 4 + 1 = 5 for Button, 3 for ElementSettingData, 2 for ProvidesEndpoint and 1 for
  // SAPSAPDependency.
  for (auto& r : row.rights) all += Reach(row, r);
  struct Case {
    std::string assocClass, resultClass, role, resultRole;
    size_t count;
  };
  // An empty string means that the filter is not given. The role describes the source and the
  // result role the other end, so with a left source swapping them must yield 0. Class and role
  // names match in any letter case, a base class such as CIM_ManagedElement accepts every end
  // class, and an unknown class yields nothing rather than an error. For Button the last entry,
  // with all four filters set, expects the 4 function buttons out of 5 objects.
  std::vector<Case> cases = {
      {"", "", "", "", all},
      {row.assoc, "", "", "", all},
      {Upper(row.assoc), "", "", "", all},
      {"Tavix_Vireon_TestPattern", "", "", "", 0},
      {"", "", row.leftRole, "", all},
      {"", "", Lower(row.leftRole), "", all},
      {"", "", row.rightRole, "", 0},
      {"", "", "", Upper(row.rightRole), all},
      {"", "", "", row.leftRole, 0},
      {"", "", "Nothing", "", 0},
      {"", "CIM_ManagedElement", "", "", all},
      {"", row.left.cls, "", "", 0},
      {"", "Tavix_Vireon_NoSuchClass", "", "", 0},
      {row.assoc, row.rights[0].cls, row.leftRole, row.rightRole, Reach(row, row.rights[0])},
  };
  // resultClass naming one right class keeps its step alone.
  for (auto& r : row.rights) {
    // For Button this adds 4 for the function buttons and 1 for the bezel button; the lower-case
    // spelling must give the same counts.
    cases.push_back({"", r.cls, "", "", Reach(row, r)});
    cases.push_back({"", Lower(r.cls), "", "", Reach(row, r)});
  }
  // The pointer returned belongs to the string passed in, so the case must outlive the call that
  // uses it, as it does within the loop below.
  auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  for (auto& c : cases) {
    SCOPED_TRACE("assocClass=" + c.assocClass + " resultClass=" + c.resultClass + " role=" + c.role +
                 " resultRole=" + c.resultRole);
    for (int op : {0, 1}) {
      Reply r = Op(op, row, src, opt(c.assocClass), opt(c.resultClass), opt(c.role), opt(c.resultRole));
      EXPECT_EQ(r.status.rc, 0) << Msg(r);
      // A filter that excludes everything is still a success: no status message, and the answer is
      // closed with zero objects.
      EXPECT_FALSE(r.status.hasMsg) << Msg(r);
      EXPECT_EQ(r.done, 1);
      EXPECT_EQ(Count(op, r), c.count);
    }
    // These cases have counts that hold just for the associator operations. Op would drop the
    // filter for references, and a case that names the bezel button with a count of 1 would get
    // all 5.
    if (!c.resultClass.empty() || !c.resultRole.empty()) continue;
    // The reference operations' resultClass names the association class.
    for (int op : {2, 3}) {
      Reply r = Op(op, row, src, opt(c.assocClass), nullptr, opt(c.role));
      EXPECT_EQ(r.status.rc, 0) << Msg(r);
      EXPECT_EQ(r.done, 1);
      EXPECT_EQ(Count(op, r), c.count);
    }
  }
  // A source of a class at neither end concerns no association.
  Reply other =
      Op(0, row,
         ObjectPath(kNs, "Tavix_Vireon_IPVersionSettingData").Key("InstanceID", "Tavix:Vireon_IPVersionSettingData"));
  // Unlike a missing object of an end class, which gives a not-found error, a source of a foreign
  // class gives an empty success.
  EXPECT_EQ(other.status.rc, 0) << Msg(other);
  EXPECT_EQ(other.done, 1);
  EXPECT_TRUE(other.instances.empty());
}

// The range covers every index of the table, so an added row gets its filter test without a change
// here.
INSTANTIATE_TEST_SUITE_P(Associations, AssociationFilterTest, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& caseInfo) {
                           // Names each test after its association, as in Tavix_Vireon_Button
                           // giving Button. GoogleTest requires these names to be unique and free
                           // of characters other than letters, digits and underscores, so every
                           // row needs the common prefix and a distinct class.
                           return std::string(Rows()[caseInfo.param].assoc).substr(std::strlen("Tavix_Vireon_"));
                         });

TEST_F(AssociationTest, AMissingSourceOrReferenceFailsWithoutDone) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.assoc);
    std::vector<ObjectPath> srcs = {Missing(NamesOf(row.left.cls).at(0))};
    for (auto& r : row.rights) srcs.push_back(Missing(NamesOf(r.cls).at(0)));
    for (auto& src : srcs)
      for (int op : {0, 1, 2, 3}) {
        SCOPED_TRACE(src.ToText() + " op " + std::to_string(op));
        Reply r = Op(op, row, src);
        EXPECT_EQ(r.status.rc, CMPI_RC_ERR_NOT_FOUND);
        EXPECT_EQ(Msg(r), "Source object not found.");
        // The failure must come before the answer is closed; a client could otherwise take the
        // result for a complete, empty one.
        EXPECT_EQ(r.done, 0);
        EXPECT_EQ(Count(op, r), 0u);
      }

    Reply n = host.EnumInstanceNames(ObjectPath(kNs, row.assoc));
    ASSERT_FALSE(n.paths.empty());
    ObjectPath onlyLeft(kNs, row.assoc);
    // A valid left reference and no right one. The copy below adds a right reference of the proper
    // class that names nothing, so the two requests differ just in the right key.
    onlyLeft.Key(row.leftRole, *n.paths[0].FindKey(row.leftRole));
    ObjectPath ghostRight = onlyLeft;
    ghostRight.Key(row.rightRole, Value::Ref(Missing(*RefOf(n.paths[0], row.rightRole))));
    Reply g = host.GetInstance(onlyLeft);
    Reply ghost = host.GetInstance(ghostRight);
    EXPECT_TRUE(g.instances.empty());
    EXPECT_TRUE(ghost.instances.empty());
    // Form B reports one fixed text for both faults and closes the answer all the same. Form A
    // tells an absent key from a reference to a missing object by code and text, and leaves the
    // answer open.
    if (row.formB) {
      EXPECT_EQ(g.status.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(Msg(g), row.formB);
      EXPECT_EQ(g.done, 1);
      EXPECT_EQ(ghost.status.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(Msg(ghost), row.formB);
      EXPECT_EQ(ghost.done, 1);
    } else {
      EXPECT_EQ(g.status.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(Msg(g), "CMGetKey( cop, _RefRight, rc)");
      EXPECT_EQ(g.done, 0);
      EXPECT_EQ(ghost.status.rc, CMPI_RC_ERR_NOT_FOUND);
      EXPECT_EQ(Msg(ghost), "Right reference not found.");
      EXPECT_EQ(ghost.done, 0);
    }
  }
}

TEST_F(AssociationTest, ReferenceNamesTakeTheNamespaceOfTheSource) {
  const char* const ns = "root/mivar";
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.assoc);
    ObjectPath src = row.left.cls == std::string(kEndpoint) ? Endpoint("IPv4_eth0") : NamesOf(row.left.cls).at(0);
    // The path was enumerated in the usual namespace and just its namespace is changed. The result
    // paths and the right references inside them must both follow it.
    src.ns = ns;
    Reply r = Op(3, row, src);
    ASSERT_EQ(r.status.rc, 0) << Msg(r);
    // Guards the loop below, which would pass without checking anything on an empty answer. It is
    // also why the endpoint associations start from eth0.
    ASSERT_FALSE(r.paths.empty());
    for (auto& p : r.paths) {
      EXPECT_EQ(p.ns, ns);
      EXPECT_EQ(RefOf(p, row.rightRole)->ns, ns);
    }
  }
}

TEST_F(AssociationTest, TheButtonsComeFunctionButtonsFirstAndTheBezelButtonAlone) {
  const Row& button = Rows()[6];
  ObjectPath monitor = NamesOf("Tavix_Vireon_Monitor").at(0);
  // This goes through the host's general call with the association class as a filter, whereas Op
  // addresses the provider of one association directly.
  Reply a = host.Associators(monitor, "Tavix_Vireon_Button", nullptr, nullptr, nullptr);
  ASSERT_EQ(a.status.rc, 0) << Msg(a);
  ASSERT_EQ(a.instances.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a.instances[i].path.cls, "Tavix_Vireon_FunctionButton");
  EXPECT_EQ(a.instances[4].path.cls, "Tavix_Vireon_BezelButton");
  a = Op(0, button, monitor, nullptr, "Tavix_Vireon_BezelButton");
  ASSERT_EQ(a.instances.size(), 1u);
  EXPECT_EQ(a.instances[0].path.cls, "Tavix_Vireon_BezelButton");
  // From a function button the monitor comes once, not once per step.
  a = Op(0, button, NamesOf("Tavix_Vireon_FunctionButton").at(2));
  ASSERT_EQ(a.instances.size(), 1u);
  EXPECT_EQ(a.instances[0].path.cls, "Tavix_Vireon_Monitor");
  // Over every association of the schema, the monitor reaches the seven
  // colour spaces through ColorModel and the computer system through SystemDevice.
  Reply cs = host.Associators(monitor, "Tavix_Vireon_ColorModel", nullptr, nullptr, nullptr);
  EXPECT_EQ(cs.instances.size(), 7u);
  // No association class is given, so the result class alone selects the answer:
  // Linux_ComputerSystem is accepted as a kind of CIM_ComputerSystem, while the other classes
  // around the monitor are not.
  Reply sys = host.Associators(monitor, nullptr, "CIM_ComputerSystem", nullptr, nullptr);
  ASSERT_EQ(sys.status.rc, 0) << Msg(sys);
  ASSERT_EQ(sys.instances.size(), 1u);
  EXPECT_EQ(sys.instances[0].Find("Name")->str, kSystemName);
  // The path returned by the previous request serves as the next source, which shows that it is
  // complete enough to be followed further.
  Reply hosted = host.Associators(sys.instances[0].path, "Tavix_Vireon_HostedAccessPoint", nullptr, nullptr, nullptr);
  ASSERT_EQ(hosted.instances.size(), 1u);
  EXPECT_EQ(hosted.instances[0].path.cls, kConnection);

  // The bezel button cannot be read: the function buttons already returned
  // stay, and the failure ends the call without done.
  UnreadableGroup(8);
  a = Op(0, button, monitor);
  EXPECT_EQ(a.status.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(Msg(a), "CBEnumInstances( _broker, ctx, op, rc)");
  EXPECT_EQ(a.done, 0);
  ASSERT_EQ(a.instances.size(), 4u);
  for (auto& i : a.instances) EXPECT_EQ(i.path.cls, "Tavix_Vireon_FunctionButton");
}

TEST_F(AssociationTest, IsCurrentFollowsTheIPConfigurationMode) {
  const Row& esd = Rows()[9];
  ObjectPath connection = NamesOf(kConnection).at(0);
  // A value of 1 marks the current setting and 2 one that is not. Mode 0 makes the DHCP setting
  // current, mode 1 the static one, and the other two values neither. The aggregate is 2 in every
  // case. The values stand in the order of the right classes in the row.
  struct {
    const char* mode;
    std::vector<unsigned> isCurrent;  // with the aggregate, DHCP and static setting data
  } cases[] = {
      {"0", {2, 1, 2}},
      {"1", {2, 2, 1}},  // static: the static setting is the current one
      {"2", {2, 2, 2}},
      {"-1", {2, 2, 2}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    // Changed between requests without a restart of the provider, so the operations must read the
    // mode anew each time.
    SetRegister(86, c.mode);
    Reply r = Op(2, esd, connection);
    ASSERT_EQ(r.status.rc, 0) << Msg(r);
    ASSERT_EQ(r.instances.size(), 3u);
    Reply e = host.EnumInstances(ObjectPath(kNs, esd.assoc));
    ASSERT_EQ(e.status.rc, 0) << Msg(e);
    ASSERT_EQ(e.instances.size(), 3u);
    // The same expectations hold for the references from the connection and for the enumeration,
    // so the order of the three pairs is checked for both.
    for (const Reply* got : {&r, &e})
      for (size_t i = 0; i < 3; ++i) {
        const Instance& inst = got->instances[i];
        EXPECT_EQ(RefOf(inst, "SettingData")->cls, esd.rights[i].cls);
        ASSERT_NE(inst.Find("IsCurrent"), nullptr);
        EXPECT_EQ(inst.Find("IsCurrent")->type, CMPI_uint16);
        EXPECT_EQ(inst.Find("IsCurrent")->u, c.isCurrent[i]) << esd.rights[i].cls;
        EXPECT_EQ(inst.Find("IsNext")->type, CMPI_uint16);
        EXPECT_EQ(inst.Find("IsNext")->u, 2u);
      }
    // From the setting data the one pair carries the same values.
    for (size_t i = 0; i < 3; ++i) {
      // Asked from the other end, each setting must report its own state and not that of the first
      // pair: in mode 1 the static setting gives 1 although it is the last in the order.
      Reply one = Op(2, esd, NamesOf(esd.rights[i].cls).at(0));
      ASSERT_EQ(one.instances.size(), 1u);
      EXPECT_EQ(one.instances[0].Find("IsCurrent")->u, c.isCurrent[i]);
      EXPECT_TRUE(RefOf(one.instances[0], "ManagedElement")->SameAs(connection));
    }
  }
  // GetInstance and Associators carry none of the additions.
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, esd.assoc));
  ASSERT_EQ(n.paths.size(), 3u);
  // Index 1 is the DHCP pair, following the order aggregate, DHCP, static.
  Reply g = host.GetInstance(n.paths[1]);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_FALSE(g.instances[0].HasValue("IsCurrent"));
  EXPECT_FALSE(g.instances[0].HasValue("IsNext"));
  Reply a = Op(0, esd, connection);
  ASSERT_EQ(a.instances.size(), 3u);
  for (auto& i : a.instances) EXPECT_FALSE(i.HasValue("IsCurrent"));
}

// The setting-data key matching through a test association whose steps are
// the DHCP, the static and again the DHCP setting data, with the count of
// current settings carried over the steps.
TEST_F(AssociationTest, TheSettingKeyMatchPairsTheCurrentSettingOnce) {
  std::string err;
  ASSERT_TRUE(
      host.LoadSchemaText("class Test_SettingPairs : CIM_Dependency provider cmpiFakeSetting association\n", &err))
      << err;
  host.AddLibraryDir(FAKE_LIB_DIR);
  ASSERT_TRUE(host.LoadProviderLibrary("cmpiFakeSetting", &err)) << err;
  // RTLD_NOLOAD loads nothing and returns a handle just if the library is already in the process.
  // The symbol found is thus the one in the copy the host runs, sharing its state.
  void* lib = dlopen((std::string(FAKE_LIB_DIR) + "/libcmpiFakeSetting.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto restart = reinterpret_cast<void (*)()>(dlsym(lib, "Test_SettingPairsRestart"));
  // This drops the extra reference taken above. The host's own load keeps the library mapped, so
  // the function pointer stays usable.
  dlclose(lib);
  ASSERT_NE(restart, nullptr);
  // The cases hold the addresses of these three paths, and the checks below recognise a request
  // from the connection by address, so they must stay in place for the whole test.
  const ObjectPath connection = NamesOf(kConnection).at(0);
  const ObjectPath dhcp = NamesOf(kDhcp).at(0);
  const ObjectPath fixed = NamesOf(kStatic).at(0);
  struct Pair {
    const char* other;  // class of the other end
    unsigned isCurrent;
  };
  // From the connection in mode 0, the first DHCP step yields the current pair, the static step a
  // pair with 2, and the repeated DHCP step nothing, because the current setting was already
  // paired. In mode 1 both DHCP steps yield a pair. From a DHCP setting both DHCP steps match,
  // current or not, giving two pairs; from the static setting just the middle step matches.
  struct Case {
    const char* what;
    const char* mode;
    const ObjectPath* source;
    std::vector<Pair> pairs;
  } cases[] = {
      {"DHCP current: paired once", "0", &connection, {{kDhcp, 1}, {kStatic, 2}}},
      {"static current: DHCP paired each time", "1", &connection, {{kDhcp, 2}, {kStatic, 1}, {kDhcp, 2}}},
      {"no current setting", "2", &connection, {{kDhcp, 2}, {kStatic, 2}, {kDhcp, 2}}},
      {"from the current DHCP setting", "0", &dhcp, {{kConnection, 1}, {kConnection, 1}}},
      {"from a DHCP setting that is not current", "1", &dhcp, {{kConnection, 2}, {kConnection, 2}}},
      {"from the current static setting", "1", &fixed, {{kConnection, 1}}},
      {"from a static setting that is not current", "0", &fixed, {{kConnection, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRegister(86, c.mode);
    for (int op : {0, 1, 2, 3}) {
      SCOPED_TRACE(op);
      // Called before each operation so that none starts from the count the previous one left in
      // the library.
      restart();
      Reply r = op < 2 ? host.AssociatorsOf("Test_SettingPairs", *c.source, nullptr, nullptr, nullptr, nullptr, op == 1)
                       : host.ReferencesOf("Test_SettingPairs", *c.source, nullptr, nullptr, op == 3);
      ASSERT_EQ(r.status.rc, 0) << Msg(r);
      EXPECT_EQ(r.done, 1);
      ASSERT_EQ(Count(op, r), c.pairs.size());
      for (size_t i = 0; i < c.pairs.size(); ++i) {
        if (op == 1 || op == 3) {
          const ObjectPath& p = r.paths[i];
          // AssociatorNames returns the path of the other end itself; ReferenceNames returns an
          // association path, whose other end has to be read through its role.
          EXPECT_EQ(op == 1 ? p.cls : RefOf(p, c.source == &connection ? "SettingData" : "ManagedElement")->cls,
                    c.pairs[i].other);
          continue;
        }
        const Instance& inst = r.instances[i];
        if (op == 0) {
          EXPECT_EQ(inst.path.cls, c.pairs[i].other);
          // The additions belong to the association instance, so an associated object must not
          // carry them.
          EXPECT_FALSE(inst.HasValue("IsCurrent"));
          continue;
        }
        // Which role is the source's own depends on the end the request came from: ManagedElement
        // for the connection, SettingData for either setting.
        const char* otherRole = c.source == &connection ? "SettingData" : "ManagedElement";
        const char* ownRole = c.source == &connection ? "ManagedElement" : "SettingData";
        EXPECT_EQ(RefOf(inst, otherRole)->cls, c.pairs[i].other);
        EXPECT_TRUE(RefOf(inst, ownRole)->SameAs(*c.source));
        ASSERT_NE(inst.Find("IsCurrent"), nullptr);
        EXPECT_EQ(inst.Find("IsCurrent")->type, CMPI_uint16);
        EXPECT_EQ(inst.Find("IsCurrent")->u, c.pairs[i].isCurrent) << i;
        ASSERT_NE(inst.Find("IsNext"), nullptr);
        EXPECT_EQ(inst.Find("IsNext")->u, 2u);
      }
    }
  }
  // An unreadable remote-management record ends every operation with its failure.
  UnreadableGroup(4);
  for (int op : {0, 1, 2, 3}) {
    restart();
    Reply r = op < 2 ? host.AssociatorsOf("Test_SettingPairs", connection, nullptr, nullptr, nullptr, nullptr, op == 1)
                     : host.ReferencesOf("Test_SettingPairs", connection, nullptr, nullptr, op == 3);
    EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED) << op;
    EXPECT_EQ(Msg(r), "Failed to get remote management info.") << op;
    EXPECT_EQ(r.done, 0) << op;
    EXPECT_EQ(Count(op, r), 0u) << op;
  }
}

TEST_F(AssociationTest, AnUnreadableRemoteManagementRecordFailsTheSettingAssociations) {
  const Row& esd = Rows()[9];
  UnreadableGroup(4);
  // From either end, each of the four operations ends with the failure and
  // is not closed as if the answer were complete.
  for (const char* from : {kConnection, kDhcp}) {
    // Enumerated after the group became unreadable, so the end classes themselves do not depend on
    // it; the failure comes from the association.
    ObjectPath source = NamesOf(from).at(0);
    for (int op : {0, 1, 2, 3}) {
      Reply r = Op(op, esd, source);
      EXPECT_EQ(r.status.rc, CMPI_RC_ERR_FAILED) << from << " op " << op;
      EXPECT_EQ(Msg(r), "Failed to get remote management info.") << from << " op " << op;
      EXPECT_EQ(r.done, 0) << from << " op " << op;
      // Nothing is returned before the failure, in contrast to Button, where the objects of the
      // completed first step stay in the answer.
      EXPECT_EQ(Count(op, r), 0u) << from << " op " << op;
    }
  }
  // An enumeration reports the failure and is not closed as if complete.
  for (bool inst : {false, true}) {
    Reply e =
        inst ? host.EnumInstances(ObjectPath(kNs, esd.assoc)) : host.EnumInstanceNames(ObjectPath(kNs, esd.assoc));
    EXPECT_EQ(e.status.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(Msg(e), "Failed to get remote management info.");
    EXPECT_EQ(e.done, 0);
    EXPECT_TRUE(e.paths.empty() && e.instances.empty());
  }
  // The other setting association does not read the record.
  Reply oc = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_OrderedComponent"));
  EXPECT_EQ(oc.status.rc, 0) << Msg(oc);
  EXPECT_EQ(oc.instances.size(), 2u);
}

TEST_F(AssociationTest, OrderedComponentCarriesAssignedSequenceZero) {
  const Row& oc = Rows()[10];
  Reply e = host.EnumInstances(ObjectPath(kNs, oc.assoc));
  Reply r = Op(2, oc, NamesOf(kAggregate).at(0));
  Reply fromDhcp = Op(2, oc, NamesOf(kDhcp).at(0));
  ASSERT_EQ(e.instances.size(), 2u);
  ASSERT_EQ(r.instances.size(), 2u);
  ASSERT_EQ(fromDhcp.instances.size(), 1u);
  // The enumeration, the references from the aggregate and those from the DHCP setting must all
  // carry the value, and the aggregate must stay in the GroupComponent role even when it is not
  // the source.
  for (const Reply* got : {&e, &r, &fromDhcp})
    for (auto& i : got->instances) {
      ASSERT_NE(i.Find("AssignedSequence"), nullptr);
      EXPECT_EQ(i.Find("AssignedSequence")->type, CMPI_uint64);
      EXPECT_EQ(i.Find("AssignedSequence")->u, 0u);
      EXPECT_EQ(RefOf(i, "GroupComponent")->cls, kAggregate);
    }
  EXPECT_EQ(RefOf(r.instances[0], "PartComponent")->cls, kDhcp);
  EXPECT_EQ(RefOf(r.instances[1], "PartComponent")->cls, kStatic);
  Reply g = host.GetInstance(e.instances[0].path);
  ASSERT_EQ(g.instances.size(), 1u);
  // As with IsCurrent, the addition comes with enumerations and references but not with
  // GetInstance.
  EXPECT_FALSE(g.instances[0].HasValue("AssignedSequence"));
}

TEST_F(AssociationTest, TheEndpointRuleKeepsThePairsOfEth0Only) {
  const Row& pe = Rows()[11];
  const Row& sap = Rows()[12];
  ObjectPath rms = NamesOf("Tavix_Vireon_RemoteManagementService").at(0);
  ObjectPath wsman = NamesOf("Tavix_Vireon_WSManagementService").at(0);
  ObjectPath connection = NamesOf(kConnection).at(0);
  ObjectPath eth0 = Endpoint("IPv4_eth0"), lo = Endpoint("IPv4_lo");
  // The expected order for eth0 as a source is that of the right classes in the table: the remote
  // management service, then the WS-Management service. An empty list means a successful answer
  // with no objects, not an error.
  struct {
    const Row* row;
    ObjectPath src;
    std::vector<std::string> want;  // class and Name of what Associators return
  } cases[] = {
      {&pe, rms, {kEndpoint + std::string(" IPv4_eth0")}},
      {&pe, wsman, {kEndpoint + std::string(" IPv4_eth0")}},
      {&pe,
       eth0,
       {"Tavix_Vireon_RemoteManagementService " + rms.FindKey("Name")->str,
        "Tavix_Vireon_WSManagementService " + wsman.FindKey("Name")->str}},
      {&pe, lo, {}},
      {&sap, connection, {kEndpoint + std::string(" IPv4_eth0")}},
      {&sap, eth0, {kConnection + (" " + connection.FindKey("Name")->str)}},
      {&sap, lo, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.row->assoc) + " from " + c.src.ToText());
    Reply a = Op(0, *c.row, c.src);
    ASSERT_EQ(a.status.rc, 0) << Msg(a);
    EXPECT_EQ(a.done, 1);
    std::vector<std::string> got;
    // Takes the class from the path and the name from the properties, so each returned instance
    // must have a Name property as well.
    for (auto& i : a.instances) got.push_back(i.path.cls + " " + i.Find("Name")->str);
    EXPECT_EQ(got, c.want);
    Reply rn = Op(3, *c.row, c.src);
    Reply r = Op(2, *c.row, c.src);
    ASSERT_EQ(rn.paths.size(), c.want.size());
    ASSERT_EQ(r.instances.size(), c.want.size());
    for (size_t i = 0; i < rn.paths.size(); ++i) EXPECT_TRUE(rn.paths[i].SameAs(r.instances[i].path));
  }
  // A name that differs in letter case names no endpoint.
  ObjectPath upper = eth0;
  // Role and class names are matched in any letter case, but key values are not: this path counts
  // as a missing object and gives an error, where lo gives an empty success.
  upper.Key("Name", "IPV4_ETH0");
  Reply a = Op(0, pe, upper);
  EXPECT_EQ(a.status.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_EQ(Msg(a), "Source object not found.");
  EXPECT_EQ(a.done, 0);
  // GetInstance is not filtered: lo with the WS-Management service.
  ObjectPath loWsman(kNs, pe.assoc);
  loWsman.Key("Dependent", Value::Ref(lo)).Key("Antecedent", Value::Ref(wsman));
  // The pair exists as far as the association class is concerned, and the enumeration lists it
  // too; the rule merely hides it from requests that start at one of its ends.
  Reply g = host.GetInstance(loWsman);
  EXPECT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(g.instances.size(), 1u);
}

TEST_F(AssociationTest, WithoutEth0TheEndpointAssociationsYieldNothingButStillEnumerate) {
  WithEth0(false);
  const Row& pe = Rows()[11];
  const Row& sap = Rows()[12];
  // Collected after the switch of interfaces, since eth1 exists just from then on. All these
  // sources exist, so the empty answers below come from the endpoint rule and not from a failed
  // lookup.
  std::vector<ObjectPath> srcs = {NamesOf("Tavix_Vireon_RemoteManagementService").at(0),
                                  NamesOf("Tavix_Vireon_WSManagementService").at(0), Endpoint("IPv4_lo"),
                                  Endpoint("IPv4_eth1")};
  for (const Row* row : {&pe, &sap}) {
    std::vector<ObjectPath> s = srcs;
    // The two associations share the endpoints but differ at the other end, so the services are
    // replaced by the connection here.
    if (row == &sap) s = {NamesOf(kConnection).at(0), Endpoint("IPv4_lo"), Endpoint("IPv4_eth1")};
    for (auto& src : s)
      for (int op : {0, 1, 2, 3}) {
        SCOPED_TRACE(std::string(row->assoc) + " from " + src.ToText() + " op " + std::to_string(op));
        Reply r = Op(op, *row, src);
        EXPECT_EQ(r.status.rc, 0) << Msg(r);
        EXPECT_EQ(r.done, 1);
        EXPECT_EQ(Count(op, r), 0u);
      }
  }
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, pe.assoc));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  // Two endpoints, lo and eth1, times two services. The connection below pairs with the same two
  // endpoints, which gives 2.
  EXPECT_EQ(n.paths.size(), 4u);
  n = host.EnumInstanceNames(ObjectPath(kNs, sap.assoc));
  EXPECT_EQ(n.paths.size(), 2u);
}

TEST_F(AssociationTest, ProgressLines) {
  // From here to GetCapturedStdout the output of the test process is redirected. No assertion that
  // could leave the test stands in between, since that would leave the capture running.
  testing::internal::CaptureStdout();
  host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_Button"));
  host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_ColorModel"));
  host.ReferenceNames(NamesOf(kDhcp).at(0), "Tavix_Vireon_OrderedComponent", nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("--- Tavix_Vireon_Button CMPI EnumInstances() called\n"), std::string::npos);
  // The lines differ by association: Button prints no closing line for its enumeration, while
  // ColorModel does. The blank before the line end is part of the expected text.
  EXPECT_EQ(out.find("--- Tavix_Vireon_Button CMPI EnumInstances() leave"), std::string::npos);
  EXPECT_NE(out.find("--- Tavix_Vireon_ColorModel CMPI EnumInstances() leave \n"), std::string::npos);
  EXPECT_NE(out.find("--- Tavix_Vireon_OrderedComponent CMPI ReferenceNames() Called\n"), std::string::npos);
  EXPECT_NE(out.find("--- Tavix_Vireon_OrderedComponent CMPI ReferenceNames() Exited \n"), std::string::npos);
}

}  // namespace
