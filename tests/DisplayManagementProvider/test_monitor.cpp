// Tavix_Vireon_Monitor and the TestPattern association through cmpihost,
// against the databases and a scripted daemon on the real queues.
#include <memory>

#include "Support.h"

using cmpihost::Host;
using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

const char* kMonitorNs = "root/cimv2";

// Every request in these tests is answered by the in-process responder, and
// none waits for a reply that never comes: the scale keeps the 30 s reply
// wait at 3 s so the answer arrives in time on a loaded machine.
constexpr double kMonitorTimeScale = 10.0;

// Googletest builds a new fixture object for each test, so the renamed displays, busy engine
// states and reply scripts of one test do not reach the next. Requests go from the host's provider
// to the responder, which records them; tests then compare the reply and the recorded requests.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillDatabases(root, "Lab_1");
    SetupHost(host);
    responder = std::make_unique<Responder>(root);
  }
  // The responder is destroyed first, while the root it was built on still exists. Misuse recorded
  // by the host becomes a test failure here, so a test can fail even when its own expectations
  // held.
  void TearDown() override {
    responder.reset();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  // Gets the path by enumeration, so its SystemName follows the display name stored at that
  // moment. The enumeration itself sends refresh requests; Clear drops them so that a caller
  // counts just its own. EXPECT is used because ASSERT needs a function returning void, hence the
  // empty path when nothing came back.
  ObjectPath MonitorPath() {
    Reply r = host.EnumInstanceNames(ObjectPath(kMonitorNs, "Tavix_Vireon_Monitor"));
    EXPECT_EQ(r.status.rc, 0) << Msg(r);
    responder->Clear();
    return r.paths.empty() ? ObjectPath() : r.paths[0];
  }
  // Members are destroyed in reverse order, so root has to stay declared before the host and the
  // responder that work on it.
  mivartest::TempRoot root{kMonitorTimeScale};
  Host host;
  std::unique_ptr<Responder> responder;
};

// Listing names is enough to trigger a refresh from the daemon: one request for group 9, then one
// for group 2, in that order.
TEST_F(MonitorTest, EnumerationRefreshesGroupsNineThenTwoAndKeysTheInstance) {
  Reply r = host.EnumInstanceNames(ObjectPath(kMonitorNs, "Tavix_Vireon_Monitor"));
  ASSERT_EQ(r.status.rc, 0) << Msg(r);
  ASSERT_EQ(r.paths.size(), 1u);
  EXPECT_EQ(r.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_Monitor.DeviceID=\"Tavix:Vireon_Monitor\",CreationClassName=\"Tavix_Vireon_"
            "Monitor\",SystemName=\"Lab_1\",SystemCreationClassName=\"Linux_ComputerSystem\"");
  auto reqs = responder->Requests();
  // ASSERT, since the loop below indexes two entries.
  ASSERT_EQ(reqs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Command 8 asks for a refresh and carries no entries, in contrast to command 3, which the set
    // methods send with a count of 1.
    EXPECT_EQ(reqs[i].Cmd(), 8);
    EXPECT_EQ(reqs[i].Source(), 7);
    EXPECT_EQ(reqs[i].Count(), 0);
    // Bytes from 7 on are where a set request holds its entry. With a count of 0 they must still
    // be zero, so leftover memory in the message would show up here.
    for (int b = 7; b < 40; ++b) EXPECT_EQ(reqs[i].text[b], 0) << "byte " << b;
  }
  EXPECT_EQ(reqs[0].Group(), 9);
  EXPECT_EQ(reqs[1].Group(), 2);
}

// The path returned by the enumeration is fed back into GetInstance, which proves that the
// provider accepts its own keys. Both instances then go through the same table, so the two
// operations cannot drift apart in what they fill in.
TEST_F(MonitorTest, EnumInstancesAndGetInstanceCarryEveryProperty) {
  Reply e = host.EnumInstances(ObjectPath(kMonitorNs, "Tavix_Vireon_Monitor"));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  Reply g = host.GetInstance(e.instances[0].path);
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  for (const auto* inst : {&e.instances[0], &g.instances[0]}) {
    // The texts are the values' printed form, so strings carry quotes while numbers and booleans
    // do not. LastCalibration is expected as the low 16 bits of 70000, which is 70000 - 65536 =
    // 4464.
    struct {
      const char* name;
      std::string text;
    } want[] = {
        {"DeviceID", "\"Tavix:Vireon_Monitor\""},
        {"SystemName", "\"Lab_1\""},
        {"SoftPowerState", "false"},
        {"VideoPipelineDelay", "12"},
        {"LastCalibration", std::to_string(70000 & 0xFFFF)},
        {"BacklightHours", "4321"},
        {"InputSource", "2"},
        {"AutoSwitchSource", "true"},
        {"DeploymentLocation", "\"Grading room\""},
        {"DisplayMode", "8"},
        {"VerticalResolution", "2160"},
        {"HorizontalResolution", "3840"},
        {"Caption", "\"Tavix_Vireon_Monitor\""},
        {"ElementName", "\"Tavix_Vireon_Monitor\""},
        {"InstanceID", "\"Tavix:Vireon_Monitor\""},
        {"Name", "\"Lab_1\""},
        {"Description",
         "\"A class derived from FlatPanel that represents the single node container of the Display Management "
         "System.\""},
    };
    for (auto& w : want) {
      const Value* v = inst->Find(w.name);
      // A missing property has to stop the test here, because the next line dereferences the
      // pointer.
      ASSERT_NE(v, nullptr) << w.name;
      EXPECT_EQ(v->ToText(), w.text) << w.name;
    }
    // The date is checked apart from the table because its absolute value depends on the time zone
    // of the machine.
    const Value* date = inst->Find("DeploymentDate");
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->type, CMPI_dateTime);
    EXPECT_FALSE(date->interval);
    // dt counts microseconds since the epoch. A date made from day, month and year has no fraction
    // of a second, so the remainder must be 0.
    EXPECT_EQ(date->dt % 1000000, 0u);
    struct tm tm {};
    time_t t = static_cast<time_t>(date->dt / 1000000);
    // Converted back in local time, so the calendar day is the same in whatever zone the test
    // runs. Months count from 0 and years from 1900: 5, 5 and 115 mean 5 June 2015.
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_mday, 5);
    EXPECT_EQ(tm.tm_mon, 5);
    EXPECT_EQ(tm.tm_year, 115);
  }
}

// Each case spoils one key of a good path and expects the message that belongs to that key.
// SystemName is compared without regard to letter case, so lab_1 finds Lab_1, while DeviceID must
// match exactly and its lower-case form is refused. Status 6 is the CMPI code for not found.
TEST_F(MonitorTest, GetInstanceChecksSystemKeysAndDeviceID) {
  ObjectPath good = MonitorPath();
  struct {
    const char* key;
    const char* value;
    int rc;
    const char* msg;
  } cases[] = {
      {"SystemName", "lab_1", 0, "<none>"},
      {"SystemName", "Lab_2", 6, "This instance does not exist (wrong SystemName)."},
      {"SystemCreationClassName", "Other", 6, "This class name does not exist (wrong SystemCreationClassName)."},
      {"CreationClassName", "Other", 6, "This class name does not exist (wrong CreationClassName)."},
      {"DeviceID", "tavix:vireon_monitor", 6, "This class name does not exist (wrong DeviceID)."},
  };
  for (auto& c : cases) {
    // A copy, so that a key changed by one case is not still wrong in the next.
    ObjectPath p = good;
    p.Key(c.key, c.value);
    Reply r = host.GetInstance(p);
    EXPECT_EQ(r.status.rc, c.rc) << c.key;
    EXPECT_EQ(Msg(r), c.msg) << c.key;
    EXPECT_EQ(r.instances.size(), c.rc == 0 ? 1u : 0u);
  }
  // A path that lacks the key altogether gives the same status as a wrong one but a message of its
  // own.
  ObjectPath noDevice(kMonitorNs, "Tavix_Vireon_Monitor");
  for (auto& k : good.keys)
    if (k.first != "DeviceID") noDevice.keys.push_back(k);
  Reply r = host.GetInstance(noDevice);
  EXPECT_EQ(r.status.rc, 6);
  EXPECT_EQ(Msg(r), "Could not get DeviceID of instance.");
}

// Covers two ways a refresh can fail: the daemon answers with an error, or the engine is busy and
// the daemon is not asked at all.
TEST_F(MonitorTest, RefreshFailuresEndTheOperation) {
  // The script's return value becomes the answer to each request; the provider treats 0xFF as a
  // failure.
  responder->SetScript([](const Request&) { return 0xFF; });
  Reply r = host.EnumInstances(ObjectPath(kMonitorNs, "Tavix_Vireon_Monitor"));
  EXPECT_EQ(r.status.rc, 1);
  EXPECT_EQ(Msg(r), "Failed to read the value from mivar.");
  EXPECT_TRUE(r.instances.empty());
  // A failed enumeration must not signal completion. Method calls differ: they report done once
  // even when they are refused.
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(responder->Requests().size(), 1u);  // group 2 is not asked for

  responder->Clear();
  // Engine state 1 means busy. The provider looks at it before sending, which is why the request
  // list stays empty below.
  SetEngineState(root, 1);
  r = host.EnumInstanceNames(ObjectPath(kMonitorNs, "Tavix_Vireon_Monitor"));
  EXPECT_EQ(r.status.rc, 1);
  EXPECT_EQ(Msg(r), "Device is Busy. Please try after some time..");
  EXPECT_TRUE(responder->Requests().empty());
}

// One row of the method table. rc and msg are the status of the CMPI call, while valrc is the
// return value of the method itself, and the two are checked separately.
struct MethodCase {
  const char* method;
  std::vector<std::pair<std::string, std::string>> args;  // text arguments
  const char* user;
  int rc;
  const char* msg;
  // 0 when the method succeeded, 2 when the user, an argument or its value was refused, 1 when the
  // method is unsupported or unknown.
  int valrc;
  int group, reg, value;  // the set request sent (group -1: nothing sent)
};

// Runs the rows against one instance and one database, so accepted rows leave their values behind
// and the checks after the loop depend on the row order. The administrator test comes before the
// argument test: SetName without arguments gives user1 status 2 but gives Admin status 4.
// SetAutoSwitchSource is open to user1, and SetSoftPowerState answers unsupported without looking
// at the user.
TEST_F(MonitorTest, MethodArgumentAndAdministratorTable) {
  // Rows sit on both sides of a limit: 24 characters of location pass and 25 do not, and 29/02
  // passes in the leap year 2024 but not in 2023. Control characters in a location, such as a
  // newline or an escape, are refused whatever the length. Method names are case-sensitive, so
  // setname is unknown. An unknown name is echoed in the message, and the row with percent signs
  // requires it to come back as plain text, not used as a format.
  const MethodCase cases[] = {
      {"SetAutoSwitchSource", {{"AutoSwitchSource", "TRUE"}}, "user1", 0, "<none>", 0, 1, 26, 1},
      {"SetAutoSwitchSource", {{"AutoSwitchSource", "0"}}, "user1", 0, "<none>", 0, 1, 26, 0},
      {"SetAutoSwitchSource", {{"AutoSwitchSource", "false"}}, "Admin", 0, "<none>", 0, 1, 26, 0},
      {"SetAutoSwitchSource", {{"AutoSwitchSource", "2"}}, "Admin", 4, "Invalid parameter.", 2, -1, 0, 0},
      {"SetAutoSwitchSource", {{"AutoSwitchSource", "yes"}}, "Admin", 4, "Invalid parameter.", 2, -1, 0, 0},
      {"SetAutoSwitchSource",
       {{"AutoSwitchSource", ""}},
       "Admin",
       4,
       "Invalid parameter. Value is missing.",
       2,
       -1,
       0,
       0},
      {"SetAutoSwitchSource", {}, "Admin", 4, "Required argument AutoSwitchSource missing.", 2, -1, 0, 0},
      {"SetName", {}, "user1", 2, "Operation not allowed for non-admin user credentials", 2, -1, 0, 0},
      {"SetName", {{"Name", "Lab_1"}}, "", 1, "Could not get user credentials", 2, -1, 0, 0},
      {"SetName", {{"Name", "Lab_1"}}, "nobody", 1, "User does not exist", 2, -1, 0, 0},
      {"SetName", {}, "Admin", 4, "Required argument Name missing.", 2, -1, 0, 0},
      {"SetName", {{"Name", "Fourteen_chars"}}, "Admin", 4, "Invalid String or String is outof range.", 2, -1, 0, 0},
      {"SetDeploymentDate",
       {{"DeploymentDate", "29/02/2023"}},
       "Admin",
       4,
       "Invalid date. date format is DD/MM/YYYY",
       2,
       -1,
       0,
       0},
      {"SetDeploymentDate", {}, "Admin", 4, "Required argument DeploymentDate missing", 2, -1, 0, 0},
      {"SetDeploymentDate", {{"DeploymentDate", "29/02/2024"}}, "Admin", 0, "<none>", 0, -1, 0, 0},
      {"SetDeploymentLocation", {}, "Admin", 4, "Required argument DeploymentLocation missing.", 2, -1, 0, 0},
      {"SetDeploymentLocation",
       {{"DeploymentLocation", "Suite 4"}},
       "user1",
       2,
       "Operation not allowed for non-admin user credentials",
       2,
       -1,
       0,
       0},
      {"SetDeploymentLocation", {{"DeploymentLocation", "Suite 4"}}, "Admin", 0, "<none>", 0, -1, 0, 0},
      // The record keeps 24 bytes of the location.
      {"SetDeploymentLocation", {{"DeploymentLocation", std::string(24, 'L')}}, "Admin", 0, "<none>", 0, -1, 0, 0},
      {"SetDeploymentLocation",
       {{"DeploymentLocation", std::string(25, 'L')}},
       "Admin",
       4,
       "Invalid String or String is outof range.",
       2,
       -1,
       0,
       0},
      {"SetDeploymentLocation",
       {{"DeploymentLocation", std::string(100000, 'L')}},
       "Admin",
       4,
       "Invalid String or String is outof range.",
       2,
       -1,
       0,
       0},
      {"SetDeploymentLocation",
       {{"DeploymentLocation", "Suite\n4"}},
       "Admin",
       4,
       "Invalid String or String is outof range.",
       2,
       -1,
       0,
       0},
      {"SetDeploymentLocation",
       {{"DeploymentLocation", "\x1b]0;Suite"}},
       "Admin",
       4,
       "Invalid String or String is outof range.",
       2,
       -1,
       0,
       0},
      {"SetSoftPowerState", {}, "user1", 7, "SetSoftPowerState", 1, -1, 0, 0},
      {"SetRecalibrationAlarmDuration",
       {},
       "user1",
       2,
       "Operation not allowed for non-admin user credentials",
       2,
       -1,
       0,
       0},
      {"SetRecalibrationAlarmDuration", {}, "Admin", 7, "SetRecalibrationAlarmDuration", 1, -1, 0, 0},
      {"SetActiveColorSpace",
       {{"ColorSpace", "Tavix:Vireon_ColorSpace:7"}},
       "Admin",
       4,
       "Invalid type of parameter.",
       2,
       -1,
       0,
       0},
      {"SetActiveColorSpace", {}, "Admin", 4, "Required argument ColorSpace missing.", 2, -1, 0, 0},
      {"SetSelectedVideoInput", {}, "Admin", 4, "Required argument VideoInput missing.", 2, -1, 0, 0},
      {"FactoryReset", {}, "user1", 2, "Operation not allowed for non-admin user credentials", 2, -1, 0, 0},
      {"FactoryReset", {}, "Admin", 0, "<none>", 0, 11, 140, 0},
      {"setname", {}, "Admin", 6, "setname", 1, -1, 0, 0},
      {"%s%n%x", {}, "Admin", 6, "%s%n%x", 1, -1, 0, 0},
  };
  ObjectPath p = MonitorPath();
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " as " + c.user);
    // The user is set anew for each row, since the host would otherwise keep the one from the row
    // before.
    host.SetPrincipal(c.user);
    NamedValues in;
    // Arguments are passed as strings throughout. That is why SetActiveColorSpace, which wants a
    // reference, answers here with an invalid type.
    for (auto& a : c.args) in.emplace_back(a.first, Value::String(a.second));
    responder->Clear();
    Reply r = host.InvokeMethod(p, c.method, in);
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    // A refused call still delivers its return value, so one uint32 is expected for failures too.
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].type, CMPI_uint32);
    EXPECT_EQ(r.data[0].u, unsigned(c.valrc));
    EXPECT_EQ(r.done, 1);
    auto reqs = responder->Requests();
    // This branch also takes the accepted deployment rows: their values go to the database and not
    // to the daemon.
    if (c.group < 0) {
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    ASSERT_EQ(reqs.size(), 1u);
    // Command 3 is the set request, here with a single register and value. FactoryReset uses the
    // same form, writing 0 to register 140 of group 11.
    EXPECT_EQ(reqs[0].Cmd(), 3);
    EXPECT_EQ(reqs[0].Source(), 7);
    EXPECT_EQ(reqs[0].Count(), 1);
    EXPECT_EQ(reqs[0].Group(), c.group);
    EXPECT_EQ(reqs[0].Register(0), c.reg);
    EXPECT_EQ(reqs[0].Value(0), c.value);
    EXPECT_EQ(reqs[0].text[4], 0);  // SequenceNo
    EXPECT_EQ(reqs[0].text[7], 0);  // entry Type
    EXPECT_EQ(reqs[0].text[9], 0);  // entry Status
    // The single entry ends before byte 14, so the rest of the message must be zero.
    for (int b = 14; b < 40; ++b) EXPECT_EQ(reqs[0].text[b], 0) << "byte " << b;
  }
  // The row with 24 letters is the last one accepted. The four refused locations after it must
  // leave that text in place.
  EXPECT_EQ(DisplayDetail(root, "location"), std::string(24, 'L')) << "a refused location is not stored";
  // Day, month and year are stored as separate numbers without leading zeros, so 29/02/2024 reads
  // back with month 2.
  EXPECT_EQ(DisplayDetail(root, "deploy_date") + "/" + DisplayDetail(root, "deploy_month") + "/" +
                DisplayDetail(root, "deploy_year"),
            "29/2/2024");
}

// The number at the end of the InstanceID counts from 1 and the daemon's value from 0, so
// ColorSpace:7 is sent as 6 and VideoInput:2 as 1. ColorSpace:8 and VideoInput:4 lie past the end
// and are refused. A reference to the wrong class gets its own message, even if its number would
// be in range.
TEST_F(MonitorTest, ReferenceMethodsTakeTheIndexFromTheInstanceID) {
  struct {
    const char* method;
    const char* arg;
    const char* cls;
    // A null id leaves the InstanceID key out of the reference, to test the missing-key message.
    const char* id;
    int rc;
    const char* msg;
    int group, reg, value;
  } cases[] = {
      {"SetActiveColorSpace", "ColorSpace", "Tavix_Vireon_ColorSpace", "Tavix:Vireon_ColorSpace:7", 0, "<none>", 0, 1,
       6},
      {"SetActiveColorSpace", "ColorSpace", "Tavix_Vireon_ColorSpace", "Tavix:Vireon_ColorSpace:1", 0, "<none>", 0, 1,
       0},
      {"SetActiveColorSpace", "ColorSpace", "Tavix_Vireon_ColorSpace", "Tavix:Vireon_ColorSpace:8", 4,
       "This Input class does not exist (wrong InstanceID).", -1, 0, 0},
      {"SetActiveColorSpace", "ColorSpace", "Tavix_Vireon_VideoInput", "Tavix:Vireon_VideoInput:1", 4,
       "Invalid classname for ColorSpaceInput", -1, 0, 0},
      {"SetActiveColorSpace", "ColorSpace", "Tavix_Vireon_ColorSpace", nullptr, 4, "Could not get key of instance.", -1,
       0, 0},
      {"SetSelectedVideoInput", "VideoInput", "Tavix_Vireon_VideoInput", "Tavix:Vireon_VideoInput:2", 0, "<none>", 1,
       25, 1},
      {"SetSelectedVideoInput", "VideoInput", "Tavix_Vireon_VideoInput", "Tavix:Vireon_VideoInput:4", 4,
       "This Input class does not exist (wrong InstanceID).", -1, 0, 0},
      {"SetSelectedVideoInput", "VideoInput", "Tavix_Vireon_ColorSpace", "Tavix:Vireon_ColorSpace:1", 4,
       "Invalid classname for VideoInput", -1, 0, 0},
  };
  ObjectPath p = MonitorPath();
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.id ? c.id : "no id"));
    ObjectPath ref(kMonitorNs, c.cls);
    if (c.id) ref.Key("InstanceID", c.id);
    responder->Clear();
    // The argument is a real reference value, unlike the strings in the method table, so the call
    // gets past the type check.
    Reply r = host.InvokeMethod(p, c.method, {{c.arg, Value::Ref(ref)}});
    EXPECT_EQ(r.status.rc, c.rc);
    EXPECT_EQ(Msg(r), c.msg);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].u, c.rc == 0 ? 0u : 2u);
    auto reqs = responder->Requests();
    if (c.group < 0) {
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Group(), c.group);
    EXPECT_EQ(reqs[0].Register(0), c.reg);
    EXPECT_EQ(reqs[0].Value(0), c.value);
  }
}

// First the busy engine, where nothing may reach the daemon, then an idle engine whose daemon
// refuses what it is sent. Both end in status 1 but with different messages, so a caller can tell
// them apart.
TEST_F(MonitorTest, BusyEngineAndBusyReply) {
  // The path has to be fetched before the engine is made busy, because enumerating names fails in
  // that state.
  ObjectPath p = MonitorPath();
  SetEngineState(root, 1);
  Reply r = host.InvokeMethod(p, "SetAutoSwitchSource", {{"AutoSwitchSource", Value::String("1")}});
  EXPECT_EQ(r.status.rc, 1);
  EXPECT_EQ(Msg(r), "Device is Busy. Please try after some time.");
  r = host.InvokeMethod(p, "FactoryReset", {});
  EXPECT_EQ(Msg(r), "Device is Busy. Please try after some time.");
  EXPECT_TRUE(responder->Requests().empty());
  // The display details do not go to the daemon.
  r = host.InvokeMethod(p, "SetDeploymentLocation", {{"DeploymentLocation", Value::String("Busy room")}});
  EXPECT_EQ(r.status.rc, 0) << Msg(r);

  // Back to idle, so that the failures below come from the daemon's 0xFF reply and not from the
  // busy test.
  SetEngineState(root, 0);
  responder->SetScript([](const Request&) { return 0xFF; });
  // Each method that writes to the daemon names its own setting in the failure text, so a swapped
  // message would be noticed.
  struct {
    const char* method;
    NamedValues in;
    const char* text;
  } cases[] = {
      {"SetAutoSwitchSource",
       {{"AutoSwitchSource", Value::String("1")}},
       "Failed to set the value to AutoSwitchSource."},
      {"SetActiveColorSpace",
       {{"ColorSpace",
         Value::Ref(ObjectPath(kMonitorNs, "Tavix_Vireon_ColorSpace").Key("InstanceID", "Tavix:Vireon_ColorSpace:2"))}},
       "Failed to set the value to ActiveColorSpace."},
      {"SetSelectedVideoInput",
       {{"VideoInput",
         Value::Ref(ObjectPath(kMonitorNs, "Tavix_Vireon_VideoInput").Key("InstanceID", "Tavix:Vireon_VideoInput:1"))}},
       "Failed to set the value to video input."},
      {"FactoryReset", {}, "Failed to set the value to FactoryReset."},
  };
  for (auto& c : cases) {
    r = host.InvokeMethod(p, c.method, c.in);
    EXPECT_EQ(r.status.rc, 1) << c.method;
    EXPECT_EQ(Msg(r), c.text);
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].u, 2u);
  }
}

// The display name doubles as the SystemName key. After SetName a path obtained earlier no longer
// matches, so clients have to enumerate again.
TEST_F(MonitorTest, NewDisplayNameRenamesTheSystemKeys) {
  ObjectPath old = MonitorPath();
  Reply r = host.InvokeMethod(old, "SetName", {{"Name", Value::String("Lab_4")}});
  ASSERT_EQ(r.status.rc, 0) << Msg(r);
  EXPECT_EQ(DisplayDetail(root, "dispname"), "Lab_4");
  // Method calls check the keys of the path too: the stale Lab_1 is refused before the argument
  // matters.
  r = host.InvokeMethod(old, "SetAutoSwitchSource", {{"AutoSwitchSource", Value::String("1")}});
  EXPECT_EQ(r.status.rc, 6);
  EXPECT_EQ(Msg(r), "This instance does not exist (wrong SystemName).");
  ObjectPath now = MonitorPath();
  EXPECT_EQ(now.FindKey("SystemName")->str, "Lab_4");
  // A class name in other letter case still names the class.
  now.cls = "TAVIX_VIREON_MONITOR";
  r = host.InvokeMethod(now, "SetAutoSwitchSource", {{"AutoSwitchSource", Value::String("true")}});
  EXPECT_EQ(r.status.rc, 0) << Msg(r);
  // Instances cannot be created by a client; status 7 is the CMPI code for not supported.
  Reply c = host.CreateInstance(now, cmpihost::Instance{});
  EXPECT_EQ(c.status.rc, 7);
  EXPECT_EQ(Msg(c), "NOT_SUPPORTED");
}

// The association has one end per class and no data of its own. It is tested by enumeration, by
// walking from either end, and by GetInstance with a reference that leads nowhere.
TEST_F(MonitorTest, TestPatternPairsTheGeneratorWithTheMonitor) {
  cmpihost::Instance gen;
  gen.path = ObjectPath("", "Tavix_Vireon_TestPatternGenerator");
  gen.path.Key("InstanceID", "Tavix:Vireon_TestPatternGenerator");
  gen.props = gen.path.keys;
  // The host serves this generator as a fixed instance, giving the association something to pair
  // with the monitor.
  host.AddStaticInstance(gen);
  Reply e = host.EnumInstances(ObjectPath(kMonitorNs, "Tavix_Vireon_TestPattern"));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  const Value* g = e.instances[0].Find("TestPatternGenerator");
  const Value* m = e.instances[0].Find("Monitor");
  // The checks run left to right, so neither a missing property nor a value that is no reference
  // is dereferenced.
  ASSERT_TRUE(g && m && g->ref && m->ref);
  EXPECT_EQ(g->ref->cls, "Tavix_Vireon_TestPatternGenerator");
  EXPECT_EQ(m->ref->cls, "Tavix_Vireon_Monitor");

  ObjectPath mon = MonitorPath();
  Reply a = host.Associators(mon, nullptr, "Tavix_Vireon_TestPatternGenerator", nullptr, nullptr);
  ASSERT_EQ(a.status.rc, 0) << Msg(a);
  ASSERT_EQ(a.instances.size(), 1u);
  // The fourth argument is the role of the starting object. The monitor takes the Monitor role, so
  // asking for TestPatternGenerator matches nothing, which is an empty success and not an error.
  a = host.Associators(mon, nullptr, nullptr, "TestPatternGenerator", nullptr);
  EXPECT_EQ(a.status.rc, 0);
  EXPECT_TRUE(a.instances.empty());
  // The last argument is the role of the result. It is matched without regard to letter case, so
  // monitor finds the Monitor end.
  a = host.Associators(gen.path, nullptr, nullptr, nullptr, "monitor");
  ASSERT_EQ(a.instances.size(), 1u);
  EXPECT_EQ(a.instances[0].path.cls, "Tavix_Vireon_Monitor");

  ObjectPath bad = e.instances[0].path;
  // The path keeps its form, but its Monitor reference names a system that does not exist.
  // GetInstance has to follow the reference to notice.
  ObjectPath ghost = mon;
  ghost.Key("SystemName", "Nowhere");
  bad.Key("Monitor", Value::Ref(ghost));
  Reply gi = host.GetInstance(bad);
  EXPECT_EQ(gi.status.rc, 1);
  EXPECT_EQ(Msg(gi), "Failed to create Instance.");
  // The unchanged path still works, so the failure above came from the altered reference alone.
  gi = host.GetInstance(e.instances[0].path);
  EXPECT_EQ(gi.status.rc, 0) << Msg(gi);
  EXPECT_EQ(gi.instances.size(), 1u);
}

}  // namespace
