// Tavix_Vireon_TestPatternGenerator and Tavix_Vireon_BezelButton through
// cmpihost, against the fixture settings database and a scripted daemon.
#include "SettingsFixture.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

using S = std::vector<std::string>;

// Gives the property as text that also shows its kind, as the tables below expect it: a string in
// quotes, a boolean or number bare, an array in braces. A property the instance lacks yields
// "<missing>" instead of a null dereference, so the comparison fails under that property's name
// and the loop goes on.
std::string PatternProp(const cmpihost::Instance& inst, const char* name) {
  const Value* v = inst.Find(name);
  return v ? v->ToText() : "<missing>";
}

const char* const kGenerator = "Tavix_Vireon_TestPatternGenerator";
// The key value has a colon after the vendor prefix where the class name has an underscore, so
// neither constant can stand in for the other.
const char* const kGeneratorId = "Tavix:Vireon_TestPatternGenerator";

class TestPatternGeneratorTest : public SettingsTest {};

// Checks both enumerations, each of which must ask the daemon for group 15 exactly once, then the
// full property set, then how Name is put together when the display has no name.
TEST_F(TestPatternGeneratorTest, EnumerationRefreshesGroup15AndShowsThePattern) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kGenerator));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 1u);
  EXPECT_EQ(n.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_TestPatternGenerator.InstanceID=\"Tavix:Vireon_TestPatternGenerator\"");
  EXPECT_EQ(Sent(), S{"get 15"});
  // Forgets the request of the name enumeration, so that the next comparison with a single "get
  // 15" speaks for EnumInstances alone.
  responder->Clear();
  Reply e = host.EnumInstances(ObjectPath(kNs, kGenerator));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  EXPECT_EQ(Sent(), S{"get 15"});
  // The colour values are expected as strings holding decimal numbers, hence the added quotes,
  // while Enabled is a bare boolean and TestPattern an array of one element.
  const struct {
    const char* name;
    std::string text;
  } want[] = {
      {"Caption", "\"Tavix_Vireon_TestPatternGenerator\""},
      {"ElementName", "\"Tavix_Vireon_TestPatternGenerator\""},
      {"InstanceID", "\"Tavix:Vireon_TestPatternGenerator\""},
      {"Description",
       "\"A class derived from Logical Element that represents the single node container of the Display "
       "Management System.\""},
      {"Name", "\"Room_1.A-TestPatternGenerator\""},
      {"Enabled", fx::kTestPatternEnabled ? "true" : "false"},
      {"RValue", "\"" + std::to_string(fx::kTestRed) + "\""},
      {"GValue", "\"" + std::to_string(fx::kTestGreen) + "\""},
      {"BValue", "\"" + std::to_string(fx::kTestBlue) + "\""},
      {"TestPattern", "{" + std::to_string(fx::kTestPattern) + "}"},
  };
  for (auto& w : want) EXPECT_EQ(PatternProp(e.instances[0], w.name), w.text) << w.name;
  // The loop proves that the listed properties are there; the equal count proves that the instance
  // carries no further one. A new property therefore needs a new row above.
  EXPECT_EQ(e.instances[0].props.size(), std::size(want));
  // The text form shows braces and digits but not the element width, so the type is checked on its
  // own.
  EXPECT_EQ(e.instances[0].Find("TestPattern")->type, CMPI_uint16A);

  // Without a display name the system name is eth0's address (none here).
  ExecFile(root.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db"), "UPDATE tbl_displaydetails SET dispname = ''");
  e = host.EnumInstances(ObjectPath(kNs, kGenerator));
  ASSERT_EQ(e.instances.size(), 1u);
  std::string name = e.instances[0].Find("Name")->str;
  const std::string suffix = "-TestPatternGenerator";
  // Must stop the test here: with a shorter name the unsigned subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(name.size(), suffix.size());
  EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
  EXPECT_EQ(name.find_first_not_of("0123456789."), name.size() - suffix.size()) << name;
}

// The key is checked before anything is sent: a good key costs one refresh, a wrong or absent one
// ends in "not found" without a request.
TEST_F(TestPatternGeneratorTest, GetInstanceKeyThenRefresh) {
  Reply g = host.GetInstance(Path(kGenerator, kGeneratorId));
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(Sent(), S{"get 15"});
  responder->Clear();
  // A valid InstanceID with ":1" appended must be refused, so a match on the leading part is not
  // enough.
  g = host.GetInstance(Path(kGenerator, "Tavix:Vireon_TestPatternGenerator:1"));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  g = host.GetInstance(ObjectPath(kNs, kGenerator));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "Could not get InstanceID.");
  // Covers both refused lookups above, as the record was cleared before them.
  EXPECT_TRUE(Sent().empty());
  // From here the key is valid, so the failure can come only from the busy state; the status is 1,
  // not the 6 of a wrong key.
  SetEngineState(root, 1);
  g = host.GetInstance(Path(kGenerator, kGeneratorId));
  EXPECT_EQ(g.status.rc, 1);
  EXPECT_EQ(Msg(g), "Device is Busy. Please try after some time..");
  EXPECT_TRUE(g.instances.empty());
}

// Each row gives the method, its arguments, the expected status code, message and return value,
// and the requests the daemon must have seen. "set 15: 171=1" reads as group 15, register 171,
// value 1; an empty list means the call was refused before sending.
TEST_F(TestPatternGeneratorTest, MethodTable) {
  const char* const range8 = "Invalid input value range. Valid values are between 0 and 8.";
  const char* const range255 = "Invalid input value range. Valid values are between 0 and 255.";
  using Args = std::vector<std::pair<std::string, std::string>>;
  // Method names match in any case here. A pattern number is read up to its first non-digit, so
  // "7x" sends 7 and "x" sends 0, while 4294967300, which is 2^32 + 4 and would wrap to 4, is
  // refused. The colour arguments are handled in turn: with GValue 256 and no BValue the range
  // text comes, not the one for a missing argument. Only when the three have passed does one
  // request carry them together.
  RunCalls(Path(kGenerator, kGeneratorId),
           {
               {"SetEnabled", {{"Enabled", "TRUE"}}, 0, "<none>", 0, {"set 15: 171=1"}},
               {"setenabled", {{"Enabled", "0"}}, 0, "<none>", 0, {"set 15: 171=0"}},
               {"SetEnabled", {{"Enabled", "yes"}}, 4, "Invalid parameter.", 2, {}},
               {"SetEnabled", {{"Enabled", "2"}}, 4, "Invalid parameter.", 2, {}},
               {"SetEnabled", {{"Enabled", ""}}, 4, "Invalid parameter. Value is missing.", 2, {}},
               {"SetEnabled", {}, 4, "Required argument Enabled missing.", 2, {}},
               {"SetTestPattern", {{"TestPattern", "8"}}, 0, "<none>", 0, {"set 15: 170=8"}},
               {"SetTestPattern", {{"TestPattern", "7x"}}, 0, "<none>", 0, {"set 15: 170=7"}},
               {"SetTestPattern", {{"TestPattern", "x"}}, 0, "<none>", 0, {"set 15: 170=0"}},
               {"SetTestPattern", {{"TestPattern", "9"}}, 4, range8, 2, {}},
               {"SetTestPattern", {{"TestPattern", "-1"}}, 4, range8, 2, {}},
               // atoi would wrap this into the range; it is refused instead.
               {"SetTestPattern", {{"TestPattern", "4294967300"}}, 4, "Invalid parameter.", 2, {}},
               {"SetTestPattern", {}, 4, "Required argument TestPattern missing.", 2, {}},
               {"SETRGBVALUE",
                Args{{"RValue", "0"}, {"GValue", "128"}, {"BValue", "255"}},
                0,
                "<none>",
                0,
                {"set 15: 172=0 173=128 174=255"}},
               {"SetRGBValue", Args{{"RValue", "10"}, {"GValue", "256"}}, 4, range255, 2, {}},
               {"SetRGBValue", Args{{"RValue", "-1"}, {"GValue", "1"}, {"BValue", "1"}}, 4, range255, 2, {}},
               {"SetRGBValue", Args{{"RValue", "10"}, {"GValue", "20"}}, 4, "Required argument BValue missing.", 2, {}},
               {"SetRGBValue", Args{{"GValue", "20"}, {"BValue", "20"}}, 4, "Required argument RValue missing.", 2, {}},
               // An unknown method is a failure.
               {"Reset", {}, 7, "Reset", 1, {}},
           });
  RunCalls(Path("Tavix_Vireon_TestPatternGenerator", "Tavix:Vireon_TestPatternGenerator:2"),
           {{"SetEnabled", {{"Enabled", "1"}}, 6, "This class name does not exist (wrong InstanceID).", 2, {}}});
  // A path without a key has its own text for methods, different from the one GetInstance gives.
  RunCalls(ObjectPath(kNs, kGenerator),
           {{"SetEnabled", {{"Enabled", "1"}}, 6, "Invalid selector(Could not get InstanceID of instance.)", 2, {}}});

  SetEngineState(root, 1);
  RunCalls(Path(kGenerator, kGeneratorId),
           {{"SetEnabled", {{"Enabled", "1"}}, 1, "Device is Busy. Please try after some time.", 2, {}}});
  // The engine must be idle again, or the busy check would answer first and the daemon's refusal
  // below would never be reached.
  SetEngineState(root, 0);
  responder->SetScript([](const Request&) { return 0xFF; });
  // Unlike in the busy case, the request does go out, so each row expects it along with the
  // failure. The status is 1, the return value 2, and each setter names its own setting in the
  // message.
  RunCalls(
      Path(kGenerator, kGeneratorId),
      {
          {"SetEnabled", {{"Enabled", "1"}}, 1, "Failed to set the value to TestPatternEnabled.", 2, {"set 15: 171=1"}},
          {"SetTestPattern",
           {{"TestPattern", "1"}},
           1,
           "Failed to set the value to TestPattern.",
           2,
           {"set 15: 170=1"}},
          {"SetRGBValue",
           Args{{"RValue", "1"}, {"GValue", "2"}, {"BValue", "3"}},
           1,
           "Failed to set the value to TestPatternRGBValue.",
           2,
           {"set 15: 172=1 173=2 174=3"}},
      });
}

const char* const kBezel = "Tavix_Vireon_BezelButton";
const char* const kBezelId = "Tavix:Vireon_BezelButton";

class BezelButtonTest : public SettingsTest {};

// Reads of this class are answered without a request to the daemon, unlike those of the pattern
// generator, which refresh their group first.
TEST_F(BezelButtonTest, EnumerationWithoutRefresh) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kBezel));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 1u);
  EXPECT_EQ(n.paths[0].ToText(), "root/cimv2:Tavix_Vireon_BezelButton.InstanceID=\"Tavix:Vireon_BezelButton\"");
  Reply e = host.EnumInstances(ObjectPath(kNs, kBezel));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  EXPECT_TRUE(Sent().empty());
  // Brightness is a plain number, while colour, mode and auto-fade are arrays of one element and
  // so stand in braces.
  const struct {
    const char* name;
    std::string text;
  } want[] = {
      {"ButtonBrightness", std::to_string(fx::kBezelBrightness)},
      {"ButtonColor", "{" + std::to_string(fx::kBezelColor) + "}"},
      {"ButtonMode", "{" + std::to_string(fx::kFunctionMode) + "}"},
      {"ButtonAutoFadeMode", "{" + std::to_string(fx::kBezelAutoFade) + "}"},
      {"Caption", "\"Tavix_Vireon_BezelButton\""},
      {"ElementName", "\"Tavix_Vireon_BezelButton\""},
      {"InstanceID", "\"Tavix:Vireon_BezelButton\""},
      {"Description",
       "\"A class derived from Logical Element that represents the single node container of the Display "
       "Managemet System.\""},
      {"Name", "\"Room_1.A-BezelButton\""},
  };
  for (auto& w : want) EXPECT_EQ(PatternProp(e.instances[0], w.name), w.text) << w.name;
  EXPECT_EQ(e.instances[0].props.size(), std::size(want));

  Reply g = host.GetInstance(Path(kBezel, kBezelId));
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(g.instances.size(), 1u);
  g = host.GetInstance(Path(kBezel, "Tavix:Vireon_BezelButton:1"));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  g = host.GetInstance(ObjectPath(kNs, kBezel));
  EXPECT_EQ(Msg(g), "Could not get InstanceID of instance.");
  // Nothing has been cleared since the start of the test, so this holds for the enumerations and
  // the three lookups alike.
  EXPECT_TRUE(Sent().empty());

  // The function-button mode comes from group 7: without it, no instance.
  Sql("DELETE FROM monitorsettings WHERE RegisterId = 119");
  // Register 119 is the one SetButtonMode writes. With its row gone the whole enumeration fails,
  // rather than returning an instance that lacks ButtonMode.
  e = host.EnumInstances(ObjectPath(kNs, kBezel));
  EXPECT_EQ(e.status.rc, 1);
  EXPECT_EQ(Msg(e), "Couldn't build instance");
}

TEST_F(BezelButtonTest, MethodTable) {
  const char* const zeroOne = "Invalid input value range. Valid values are 0 and 1.";
  // Used for odd values inside the range only. The range is checked first: 19 gets this text, but
  // 21, odd as well, gets the range text below.
  const char* const even = "Invalid Button Brightness Value. Valid values are between 0,2,4,6,8,10,12,14 upto 20.";
  const char* const to20 = "Invalid input value range. Valid values are between 0 and 20.";
  const char* const to2 = "Invalid Input Value Range. valid values are between 0 and 2.";
  // Numbers are read strictly here: "8.0" and "true" are refused, where the generator takes "7x"
  // as 7. Method names must match in case too, so "setbuttoncolor" counts as unknown, with status
  // 6 where the generator's unknown method gives 7. The mode is sent to group 7, the other three
  // settings to group 8.
  RunCalls(Path(kBezel, kBezelId),
           {
               {"SetButtonAutoFadeMode", {{"ButtonAutoFadeMode", "1"}}, 0, "<none>", 0, {"set 8: 122=1"}},
               {"SetButtonAutoFadeMode", {{"ButtonAutoFadeMode", "0"}}, 0, "<none>", 0, {"set 8: 122=0"}},
               {"SetButtonAutoFadeMode", {{"ButtonAutoFadeMode", "2"}}, 4, zeroOne, 2, {}},
               {"SetButtonAutoFadeMode", {{"ButtonAutoFadeMode", "-1"}}, 4, zeroOne, 2, {}},
               {"SetButtonAutoFadeMode", {{"ButtonAutoFadeMode", "true"}}, 4, "Invalid parameter.", 2, {}},
               {"SetButtonAutoFadeMode", {}, 4, "Required argument ButtonAutoFadeMode missing.", 2, {}},
               {"SetButtonBrightness", {{"ButtonBrightness", "8"}}, 0, "<none>", 0, {"set 8: 121=8"}},
               {"SetButtonBrightness", {{"ButtonBrightness", "0"}}, 0, "<none>", 0, {"set 8: 121=0"}},
               {"SetButtonBrightness", {{"ButtonBrightness", "20"}}, 0, "<none>", 0, {"set 8: 121=20"}},
               {"SetButtonBrightness", {{"ButtonBrightness", "7"}}, 4, even, 2, {}},
               {"SetButtonBrightness", {{"ButtonBrightness", "1"}}, 4, even, 2, {}},
               {"SetButtonBrightness", {{"ButtonBrightness", "19"}}, 4, even, 2, {}},
               {"SetButtonBrightness", {{"ButtonBrightness", "22"}}, 4, to20, 2, {}},
               {"SetButtonBrightness", {{"ButtonBrightness", "21"}}, 4, to20, 2, {}},
               {"SetButtonBrightness", {{"ButtonBrightness", "-2"}}, 4, to20, 2, {}},
               {"SetButtonBrightness", {{"ButtonBrightness", "8.0"}}, 4, "Invalid parameter.", 2, {}},
               {"SetButtonColor", {{"ButtonColor", "2"}}, 0, "<none>", 0, {"set 8: 120=2"}},
               {"SetButtonColor", {{"ButtonColor", "3"}}, 4, to2, 2, {}},
               {"SetButtonColor", {{"ButtonColor", "-1"}}, 4, to2, 2, {}},
               {"SetButtonColor", {{"ButtonColor", ""}}, 4, "Invalid parameter. Value is missing.", 2, {}},
               {"SetButtonMode", {{"ButtonMode", "1"}}, 0, "<none>", 0, {"set 7: 119=1"}},
               {"SetButtonMode", {{"ButtonMode", "2"}}, 4, zeroOne, 2, {}},
               {"setbuttoncolor", {{"ButtonColor", "1"}}, 6, "setbuttoncolor", 1, {}},
           });
  // The InstanceID differs from the valid one only in the case of one letter, which shows that
  // keys are compared with case.
  RunCalls(Path("Tavix_Vireon_BezelButton", "Tavix:Vireon_Bezelbutton"),
           {{"SetButtonMode", {{"ButtonMode", "1"}}, 6, "This class name does not exist (wrong InstanceID).", 2, {}}});
  SetEngineState(root, 1);
  RunCalls(Path(kBezel, kBezelId),
           {{"SetButtonColor", {{"ButtonColor", "1"}}, 1, "Device is Busy. Please try after some time.", 2, {}}});
  SetEngineState(root, 0);
  responder->SetScript([](const Request&) { return 0xFF; });
  // The arguments are valid ones, such as the even brightness 2, so that each call gets past its
  // own checks and fails only on the daemon's answer.
  RunCalls(
      Path(kBezel, kBezelId),
      {
          {"SetButtonAutoFadeMode",
           {{"ButtonAutoFadeMode", "1"}},
           1,
           "Failed to set the value to Button AutoFadeMode.",
           2,
           {"set 8: 122=1"}},
          {"SetButtonBrightness",
           {{"ButtonBrightness", "2"}},
           1,
           "Failed to set the value to ButtonBrightness.",
           2,
           {"set 8: 121=2"}},
          {"SetButtonColor", {{"ButtonColor", "1"}}, 1, "Failed to set the Button color.", 2, {"set 8: 120=1"}},
          {"SetButtonMode", {{"ButtonMode", "0"}}, 1, "Failed to set the value to ButtonMode.", 2, {"set 7: 119=0"}},
      });
}

}  // namespace
