// Tavix_Vireon_OSDMenuAndMessages through cmpihost, against the fixture
// settings database and a scripted daemon: the 8-bit return value, the
// opacity in hundredths and the menu language codes.
#include "SettingsFixture.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

// Gives a marker text for an absent property, so the comparison fails with a readable message and
// no null pointer is followed.
std::string OsdProp(const cmpihost::Instance& inst, const char* name) {
  const Value* v = inst.Find(name);
  return v ? v->ToText() : "<missing>";
}
// Spells a stored number the way a boolean value prints; a value other than 0 counts as true.
const char* OsdBool(int v) { return v ? "true" : "false"; }

const char* const kOsdClass = "Tavix_Vireon_OSDMenuAndMessages";
const char* const kOsdId = "Tavix:Vireon_OSDMenuAndMessages";

// Ties the shared settings fixture to this one class. The tables go through Run, which fills in
// the instance path and the 8-bit return type; a call on another path has to use RunCalls
// directly.
class OSDMenuTest : public SettingsTest {
 protected:
  ObjectPath Self() { return Path(kOsdClass, kOsdId); }
  void Run(const std::vector<Call>& calls) { RunCalls(Self(), calls, CMPI_uint8); }
};

// Reading this class must not wake the daemon, in contrast to the monitor class, whose enumeration
// sends two refresh requests. The test therefore looks at the sent list after the enumerations and
// again at the end.
TEST_F(OSDMenuTest, EnumerationReadsTheDatabaseOnly) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kOsdClass));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 1u);
  EXPECT_EQ(n.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_OSDMenuAndMessages.InstanceID=\"Tavix:Vireon_OSDMenuAndMessages\"");
  Reply e = host.EnumInstances(ObjectPath(kNs, kOsdClass));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  EXPECT_TRUE(Sent().empty());
  // Expected texts are derived from the fixture constants. OSDPositionX is cast to 16 unsigned
  // bits, matching how the property reports it, and Opacity is divided by 100 because the database
  // holds hundredths. Language and DisplayRotation print in braces because they are arrays.
  const struct {
    const char* name;
    std::string text;
  } want[] = {
      {"MenuAndMessageTimeOut", std::to_string(fx::kMenuTimeOut)},
      {"NotifyWhenReCalibrationIsDue", OsdBool(fx::kCalibDue)},
      {"OSDPositionX", std::to_string(uint16_t(fx::kOSDX))},
      {"OSDPositionY", std::to_string(fx::kOSDY)},
      {"Opacity", std::to_string(fx::kOpacity / 100.0)},
      {"ShowInfoWhenColorSpaceChanges", OsdBool(fx::kShowColorSpace)},
      {"ShowInfoWhenInputSourceChanges", OsdBool(fx::kShowSource)},
      {"ShowInfoWhenPoweredOn", OsdBool(fx::kShowPowerOn)},
      // The daemon stores the index of the scaler's language code.
      {"Language", "{" + std::to_string(fx::kStoredLanguage) + "}"},
      {"DisplayRotation", "{" + std::to_string(fx::kRotation) + "}"},
      {"Caption", "\"Tavix_Vireon_OSDMenuAndMessages\""},
      {"ElementName", "\"Tavix_Vireon_OSDMenuAndMessages\""},
      {"InstanceID", "\"Tavix:Vireon_OSDMenuAndMessages\""},
      {"Description",
       "\"A class derived from Logical Element that represents the single node container of the Display "
       "Management System.\""},
      {"Name", "\"Room_1.A-OSDMenuAndMessages\""},
  };
  for (auto& w : want) EXPECT_EQ(OsdProp(e.instances[0], w.name), w.text) << w.name;
  // Comparing the count as well makes an added property fail the test until it has a row in the
  // table.
  EXPECT_EQ(e.instances[0].props.size(), std::size(want));
  EXPECT_EQ(e.instances[0].Find("Opacity")->type, CMPI_real32);

  // Changes the stored opacity between two reads, so GetInstance has to fetch it again: 6875
  // hundredths must come back as 68.75.
  SetRegister(108, "6875");
  Reply g = host.GetInstance(Self());
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_FLOAT_EQ(g.instances[0].Find("Opacity")->r, 68.75f);
  // The real ID with a suffix is refused, so the provider must compare the whole text and not just
  // its beginning.
  g = host.GetInstance(Path(kOsdClass, "Tavix:Vireon_OSDMenuAndMessages:1"));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  g = host.GetInstance(ObjectPath(kNs, kOsdClass));
  EXPECT_EQ(Msg(g), "Could not get InstanceID of instance.");
  EXPECT_TRUE(Sent().empty());
}

// Each row gives the method, its text arguments, the status, the message, the return value and the
// requests expected at the daemon; a user may follow. In a text such as "set 6: 107=5", 6 is the
// group, 107 the register and 5 the value. An empty list means that nothing may be sent.
TEST_F(OSDMenuTest, MethodTable) {
  const char* const timeout = "Invalid input value range. Valid values are between 5 and 30.";
  const char* const language = "Invalid input value range.Valid values are between 0 and 9.";
  const char* const rotation = "Invalid input value range. Valid values are 0 or 1.";
  // Limits are tested from both sides: 5 and 30 pass as timeout, 4 and 31 do not. Language indexes
  // are translated before sending, for example 0 to 1, 1 to 4, 3 to 0 and 4 to 3, while 7 and 9
  // stay as they are. SetOSDPosition puts both coordinates into one request, and if either is
  // missing or out of range neither is sent. Two bad coordinates give one message that names both.
  Run({
      {"SetMenuAndMessageTimeOut", {{"MenuAndMessageTimeOut", "5"}}, 0, "<none>", 0, {"set 6: 107=5"}, "operator"},
      {"SetMenuAndMessageTimeOut", {{"MenuAndMessageTimeOut", "30"}}, 0, "<none>", 0, {"set 6: 107=30"}},
      {"SetMenuAndMessageTimeOut", {{"MenuAndMessageTimeOut", "4"}}, 4, timeout, 2, {}},
      {"SetMenuAndMessageTimeOut", {{"MenuAndMessageTimeOut", "31"}}, 4, timeout, 2, {}},
      {"SetMenuAndMessageTimeOut", {}, 4, "Required argument MenuAndMessageTimeOut missing.", 2, {}},
      // The index goes out as the scaler's code.
      {"SetLanguage", {{"Language", "0"}}, 0, "<none>", 0, {"set 6: 109=1"}},
      {"SetLanguage", {{"Language", "1"}}, 0, "<none>", 0, {"set 6: 109=4"}},
      {"SetLanguage", {{"Language", "3"}}, 0, "<none>", 0, {"set 6: 109=0"}},
      {"SetLanguage", {{"Language", "4"}}, 0, "<none>", 0, {"set 6: 109=3"}},
      {"SetLanguage", {{"Language", "7"}}, 0, "<none>", 0, {"set 6: 109=7"}},
      {"SetLanguage", {{"Language", "9"}}, 0, "<none>", 0, {"set 6: 109=9"}},
      {"SetLanguage", {{"Language", "10"}}, 4, language, 2, {}},
      {"SetLanguage", {{"Language", "-1"}}, 4, language, 2, {}},
      {"SetNotifyWhenRecalibrationIsDue", {{"NotifyWhenReCalibrationIsDue", "TRUE"}}, 0, "<none>", 0, {"set 6: 104=1"}},
      {"SetNotifyWhenRecalibrationIsDue", {{"NotifyWhenReCalibrationIsDue", "2"}}, 4, "Invalid parameter.", 2, {}},
      {"SetShowInfoWhenColorSpaceChanges", {{"ShowInfoWhenColorSpaceChanges", "1"}}, 0, "<none>", 0, {"set 6: 102=1"}},
      {"SetShowInfoWhenInputSourceChanges",
       {{"ShowInfoWhenInputSourceChanges", "false"}},
       0,
       "<none>",
       0,
       {"set 6: 101=0"}},
      {"SetShowInfoWhenPoweredOn", {{"ShowInfoWhenPoweredOn", "0"}}, 0, "<none>", 0, {"set 6: 100=0"}},
      {"SetDisplayRotation", {{"DisplayRotation", "1"}}, 0, "<none>", 0, {"set 6: 110=1"}},
      {"SetDisplayRotation", {{"DisplayRotation", "2"}}, 4, rotation, 2, {}},
      // A number, not a flag.
      {"SetDisplayRotation", {{"DisplayRotation", "true"}}, 4, "Invalid parameter.", 2, {}},
      {"SetOSDPosition", {{"OSDPositionX", "0"}, {"OSDPositionY", "0"}}, 0, "<none>", 0, {"set 6: 105=0 106=0"}},
      {"SetOSDPosition",
       {{"OSDPositionX", "2560"}, {"OSDPositionY", "1440"}},
       0,
       "<none>",
       0,
       {"set 6: 105=2560 106=1440"}},
      {"SetOSDPosition",
       {{"OSDPositionX", "2561"}, {"OSDPositionY", "1440"}},
       4,
       "Invalid input value range, Valid values of OSDpositionX between 0 and 2560.",
       2,
       {}},
      {"SetOSDPosition",
       {{"OSDPositionX", "-1"}, {"OSDPositionY", "1441"}},
       4,
       "Invalid input value range. Valid Values of OSDpositionX are between 0 and 2560 , Valid values of OSDpositionY "
       "are between 0 and 1440.",
       2,
       {}},
      {"SetOSDPosition",
       {{"OSDPositionX", "0"}, {"OSDPositionY", "-1"}},
       4,
       "Invalid input value range. Valid values of OSDpositionY between  0 and 1440.",
       2,
       {}},
      {"SetOSDPosition", {{"OSDPositionX", "0"}}, 4, "Required argument OSDPositionY missing.", 2, {}},
      {"SetOSDPosition", {{"OSDPositionY", "0"}}, 4, "Required argument OSDPositionX missing.", 2, {}},
      {"setlanguage", {{"Language", "1"}}, 6, "setlanguage", 1, {}},
  });
  // This ID is a beginning of the real one and must still be refused. The wrong instance returns
  // 2, whereas an unknown method on the right instance returns 1.
  RunCalls(Path(kOsdClass, "Tavix:Vireon_OSDMenu"),
           {{"SetLanguage", {{"Language", "1"}}, 6, "This class name does not exist (wrong InstanceID).", 2, {}}},
           CMPI_uint8);
}

// Valid opacities lie 6.25 apart from 25 to 100 and are sent in hundredths, so 31.25 goes out as
// 3125. A value outside the range gives status 4, one between two steps status 1. 100.5 gets the
// step message while 24.9 and 101 get the range message, so a fraction above 100 is left to the
// step test.
TEST_F(OSDMenuTest, OpacityStepsAndRealsThatAreNoNumbers) {
  const char* const range = "Invalid input value range. Valid values are between 25 and 100.";
  const char* const step =
      "Invalid Opacity Value. valid opacity values are 25, 31.25, 37.50, 43.75, 50, 56.25, 62.50, 68.75, 81.25, "
      "87.50, 93.75, 100";
  // Wraps one text as the argument list. An empty text is a present argument without a value,
  // which gets a different message from the row that has no argument at all.
  auto op = [](const char* v) { return std::vector<std::pair<std::string, std::string>>{{"Opacity", v}}; };
  // Exponents are accepted, so 6.25e1 is 62.5 and goes out as 6250. Infinities, NaN, hexadecimal,
  // trailing characters and a lone point are rejected as no number. 1e300 joins them, being too
  // large for a 32-bit real. 4294967321 is 2^32 + 25, so cutting it to 32 bits would turn it into
  // a valid 25.
  Run({
      {"SetOpacity", op("31.25"), 0, "<none>", 0, {"set 6: 108=3125"}},
      {"SetOpacity", op("25"), 0, "<none>", 0, {"set 6: 108=2500"}},
      {"SetOpacity", op("75"), 0, "<none>", 0, {"set 6: 108=7500"}},
      {"SetOpacity", op("100"), 0, "<none>", 0, {"set 6: 108=10000"}},
      {"SetOpacity", op("6.25e1"), 0, "<none>", 0, {"set 6: 108=6250"}},
      {"SetOpacity", op("30"), 1, step, 2, {}},
      {"SetOpacity", op("100.5"), 1, step, 2, {}},
      {"SetOpacity", op("24.9"), 4, range, 2, {}},
      {"SetOpacity", op("101"), 4, range, 2, {}},
      {"SetOpacity", op("-50"), 4, range, 2, {}},
      // Far outside: refused as out of range, never wrapped into it on the
      // way to a 16-bit number (65561 would wrap to 25).
      {"SetOpacity", op("65561"), 4, range, 2, {}},
      {"SetOpacity", op("4294967321"), 4, range, 2, {}},
      {"SetOpacity", op("1e300"), 4, "Invalid parameter.", 2, {}},
      {"SetOpacity", op("inf"), 4, "Invalid parameter.", 2, {}},
      {"SetOpacity", op("-Infinity"), 4, "Invalid parameter.", 2, {}},
      {"SetOpacity", op("nan"), 4, "Invalid parameter.", 2, {}},
      {"SetOpacity", op("0x19"), 4, "Invalid parameter.", 2, {}},
      {"SetOpacity", op("50%"), 4, "Invalid parameter.", 2, {}},
      {"SetOpacity", op("."), 4, "Invalid parameter.", 2, {}},
      {"SetOpacity", op(""), 4, "Invalid parameter. Value is missing.", 2, {}},
      {"SetOpacity", {}, 4, "Required argument Opacity missing.", 2, {}},
  });
  // The table passes its arguments as text, so a typed value needs a direct call. 50 would be a
  // valid opacity, which shows that the type alone causes the refusal.
  Reply r = host.InvokeMethod(Self(), "SetOpacity", {{"Opacity", Value::Uint16(50)}});
  EXPECT_EQ(r.status.rc, 4);
  EXPECT_EQ(Msg(r), "Invalid type of parameter.");
}

// Goes through three sources of failure in turn: a busy engine, a daemon that refuses, and a
// settings table that is gone.
TEST_F(OSDMenuTest, BusyEngineAndRefusedRequests) {
  // While the engine is busy nothing may be sent, hence the empty request lists. The messages are
  // compared letter for letter and are not the same for each method.
  SetEngineState(root, 1);
  Run({
      // The busy test comes before the step test.
      {"SetOpacity", {{"Opacity", "30"}}, 1, "Device is Busy. Please try after some time.", 2, {}},
      {"SetShowInfoWhenPoweredOn",
       {{"ShowInfoWhenPoweredOn", "1"}},
       1,
       "Device is Busy. Please try aftrer some time.",
       2,
       {}},
      {"SetLanguage", {{"Language", "1"}}, 1, "Device is Busy. Please try after some time.", 2, {}},
  });
  // The engine must be idle again, or the calls below would stop at the busy test and never reach
  // the daemon.
  SetEngineState(root, 0);
  responder->SetScript([](const Request&) { return 0xFF; });
  const struct {
    const char* method;
    std::vector<std::pair<std::string, std::string>> args;
    const char* text;
    // The request is expected even though the call fails, because the refusal comes from the
    // daemon after the value was sent.
    const char* sent;
  } refused[] = {
      {"SetMenuAndMessageTimeOut",
       {{"MenuAndMessageTimeOut", "10"}},
       "Failed to set the value to MenuAndMessageTimeOut.",
       "set 6: 107=10"},
      {"SetLanguage", {{"Language", "2"}}, "Failed to set the value to Language.", "set 6: 109=2"},
      {"SetNotifyWhenRecalibrationIsDue",
       {{"NotifyWhenReCalibrationIsDue", "1"}},
       "Failed to set the value to RecalibrationIsDueState.",
       "set 6: 104=1"},
      {"SetOSDPosition",
       {{"OSDPositionX", "1"}, {"OSDPositionY", "2"}},
       "Failed to set the value to OSDPositions.",
       "set 6: 105=1 106=2"},
      {"SetOpacity", {{"Opacity", "50"}}, "Failed to set the value to Opacity.", "set 6: 108=5000"},
      {"SetShowInfoWhenColorSpaceChanges",
       {{"ShowInfoWhenColorSpaceChanges", "1"}},
       "Failed to to set the value to ShowInfoWhenColorSpaceChangeState.",
       "set 6: 102=1"},
      {"SetShowInfoWhenInputSourceChanges",
       {{"ShowInfoWhenInputSourceChanges", "1"}},
       "Failed to set the value to ShowInfoWhenInputSourceChangeState.",
       "set 6: 101=1"},
      {"SetShowInfoWhenPoweredOn",
       {{"ShowInfoWhenPoweredOn", "1"}},
       "Failed to set the value to ShowInfoWhenPoweredOnState.",
       "set 6: 100=1"},
      {"SetDisplayRotation", {{"DisplayRotation", "0"}}, "Failed to set value to display rotation.", "set 6: 110=0"},
  };
  // Run once per row, turning the short rows into full ones: status 1 and return value 2 are the
  // same for each refused setting.
  for (auto& c : refused) Run({{c.method, c.args, 1, c.text, 2, {c.sent}}});

  // Kept for the end, since later reads of the settings in this test would fail too. A table that
  // cannot be read must end the enumeration with an error and not yield an instance with empty
  // properties.
  Sql("DROP TABLE monitorsettings");
  Reply e = host.EnumInstances(ObjectPath(kNs, kOsdClass));
  EXPECT_EQ(e.status.rc, 1);
  EXPECT_EQ(Msg(e), "Couldn't build instance");
}

}  // namespace
