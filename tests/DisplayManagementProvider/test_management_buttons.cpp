// Tavix_Vireon_DisplayManagement and Tavix_Vireon_FunctionButton through
// cmpihost, against the fixture settings database and a scripted daemon.
#include "SettingsFixture.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

// Renders a property for comparison. Strings keep their quotes and arrays come in braces, such as
// {3}, so a value of the wrong type does not compare equal by accident.
std::string ButtonsProp(const cmpihost::Instance& inst, const char* name) {
  const Value* v = inst.Find(name);
  return v ? v->ToText() : "<missing>";
}
// The fixture holds the switches as integers, while the provider publishes them as booleans; this
// gives the text a boolean renders to.
const char* ButtonsBool(int v) { return v ? "true" : "false"; }

const char* const kManagement = "Tavix_Vireon_DisplayManagement";
const char* const kManagementId = "Tavix:Vireon_DisplayManagement";

class DisplayManagementTest : public SettingsTest {};

TEST_F(DisplayManagementTest, TheSwitchesOfGroupFive) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kManagement));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 1u);
  EXPECT_EQ(n.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_DisplayManagement.InstanceID=\"Tavix:Vireon_DisplayManagement\"");
  Reply e = host.EnumInstances(ObjectPath(kNs, kManagement));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  const struct {
    const char* name;
    // An owning string, because std::to_string returns a temporary; a plain pointer to its text
    // would dangle once the table is built.
    std::string text;
  } want[] = {
      {"AutoEDIDUpdateEnabled", ButtonsBool(fx::kEDIDUpdate)},
      {"CalibrationEnabled", ButtonsBool(fx::kCalibration)},
      {"DDCCICommunicationsEnabled", ButtonsBool(fx::kDDCCI)},
      {"HotPlugInitiateEnabled", ButtonsBool(fx::kHotPlug)},
      {"PowerOnRecallEnabled", ButtonsBool(fx::kPowerOnRecall)},
      {"PowerSaverEnabled", ButtonsBool(fx::kPowerSaver)},
      {"DisplayPortHotPlugDetection", std::to_string(fx::kDPHPD)},
      {"Caption", "\"Tavix_Vireon_DisplayManagement\""},
      {"ElementName", "\"Tavix_Vireon_DisplayManagement\""},
      {"InstanceID", "\"Tavix:Vireon_DisplayManagement\""},
      {"Description",
       "\"A class derived from Logical Element that represents the single node container of the Display "
       "Management System.\""},
      {"Name", "\"Room_1.A-DisplayManagement\""},
  };
  // The loop names the property that differs and carries on, so one run shows each mismatch.
  // DisplayPortHotPlugDetection is expected as a number, unlike the six switches above it.
  for (auto& w : want) EXPECT_EQ(ButtonsProp(e.instances[0], w.name), w.text) << w.name;
  // The compatibility mode can be set but is not published.
  EXPECT_EQ(e.instances[0].props.size(), std::size(want));
  Reply g = host.GetInstance(Path(kManagement, kManagementId));
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(g.instances.size(), 1u);
  // One trailing space is enough for the key not to be found, so the whole key is compared and not
  // just its beginning.
  g = host.GetInstance(Path(kManagement, "Tavix:Vireon_DisplayManagement "));
  // 6 is the CMPI code for "not found". The tables below use the plain numbers too: 1 is a general
  // failure, 2 access denied and 4 an invalid parameter.
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  g = host.GetInstance(ObjectPath(kNs, kManagement));
  EXPECT_EQ(Msg(g), "Could not get InstanceID of instance.");
  // Reading the instances sends the daemon nothing; only the setters do.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DisplayManagementTest, MethodTable) {
  // Not each setter asks for an administrator: "operator" may change the EDID switch but is
  // refused for the calibration switch. An empty principal and an unknown user are failures with
  // texts of their own and not access denials.
  const char* const nonAdmin = "Operation not allowed for non-admin user credentials";
  // The text for a value that cannot be read as a switch. The boolean setters take 0, 1 and the
  // words true and false in the letter cases tried below, but neither "2" nor "on". The
  // compatibility setter takes digits only, so "true" gets this text there.
  const char* const bad = "Invalid parameter.";
  // The two DisplayPort setters report a number outside 0 and 1 as a range error, where the
  // boolean setters call "2" an invalid parameter.
  const char* const dot = "Invalid input value range. Valid values are 0 and 1.";
  // A row holds the method, its arguments, the status code, the message, the return value, the
  // requests sent and, optionally, the user. Without a user the call passes the administrator
  // check. The return value is 0 on success, 2 when a known method refuses and 1 when the method
  // is not known. A request such as "set 5: 73=1" means register 73 of group 5 set to 1.
  RunCalls(
      Path(kManagement, kManagementId),
      {
          {"SetAutoEDIDUpdateEnabled",
           {{"AutoEDIDUpdateEnabled", "True"}},
           0,
           "<none>",
           0,
           {"set 5: 73=1"},
           "operator"},
          {"SetAutoEDIDUpdateEnabled", {{"AutoEDIDUpdateEnabled", "2"}}, 4, bad, 2, {}},
          {"SetCalibrationEnabled", {{"CalibrationEnabled", "false"}}, 0, "<none>", 0, {"set 5: 77=0"}},
          // The administrator check comes before the argument.
          {"SetCalibrationEnabled", {}, 2, nonAdmin, 2, {}, "operator"},
          {"SetCalibrationEnabled", {{"CalibrationEnabled", "1"}}, 1, "Could not get user credentials", 2, {}, ""},
          {"SetCalibrationEnabled", {{"CalibrationEnabled", "1"}}, 1, "User does not exist", 2, {}, "nobody"},
          {"SetCalibrationEnabled", {}, 4, "Required argument CalibrationEnabled missing.", 2, {}},
          {"SetDDCCICommunicationsEnabled", {{"DDCCICommunicationsEnabled", "0"}}, 0, "<none>", 0, {"set 5: 72=0"}},
          {"SetHotPlugInitiateEnabled", {{"HotPlugInitiateEnabled", "FALSE"}}, 0, "<none>", 0, {"set 5: 74=0"}},
          {"SetPowerOnRecallEnabled", {{"PowerOnRecallEnabled", "1"}}, 0, "<none>", 0, {"set 5: 71=1"}},
          {"SetPowerSaverEnabled", {{"PowerSaverEnabled", "TRUE"}}, 0, "<none>", 0, {"set 5: 70=1"}},
          {"SetPowerSaverEnabled", {{"PowerSaverEnabled", "on"}}, 4, bad, 2, {}},
          {"SetPowerSaverEnabled", {{"PowerSaverEnabled", ""}}, 4, "Invalid parameter. Value is missing.", 2, {}},
          {"SetDisplayPortHotPlugDetection", {{"DisplayPortHotPlugDetection", "1"}}, 0, "<none>", 0, {"set 5: 78=1"}},
          {"SetDisplayPortHotPlugDetection", {{"DisplayPortHotPlugDetection", "2"}}, 4, dot, 2, {}},
          {"SetDisplayPortHotPlugDetection", {{"DisplayPortHotPlugDetection", "-1"}}, 4, dot, 2, {}},
          {"SetDisplayPortComapatibility", {{"DisplayPortComapatibility", "true"}}, 4, bad, 2, {}},
          {"SetDisplayPortComapatibility", {{"DisplayPortComapatibility", "1"}}, 0, "<none>", 0, {"set 5: 79=1"}},
          {"SetDisplayPortComapatibility", {{"DisplayPortComapatibility", "2"}}, 4, dot, 2, {}},
          {"SetPowerSaver", {}, 6, "SetPowerSaver", 1, {}},
      });

  // The state stays busy until it is reset further down, so both calls are refused and nothing may
  // be sent. The two expected texts differ in the final full stop, and the comparison is exact.
  SetEngineState(root, 1);
  RunCalls(Path(kManagement, kManagementId), {
                                                 {"SetDDCCICommunicationsEnabled",
                                                  {{"DDCCICommunicationsEnabled", "1"}},
                                                  1,
                                                  "Device is Busy. Please try after some time",
                                                  2,
                                                  {}},
                                                 {"SetPowerSaverEnabled",
                                                  {{"PowerSaverEnabled", "1"}},
                                                  1,
                                                  "Device is Busy. Please try after some time.",
                                                  2,
                                                  {}},
                                             });
  // The engine has to be idle again first: a busy engine would refuse the calls below before the
  // daemon could answer them.
  SetEngineState(root, 0);
  // From here on the daemon answers each request with a status other than 0, which the setters
  // must turn into a failure.
  responder->SetScript([](const Request&) { return 0xFF; });
  const struct {
    const char* method;
    const char* arg;
    // Each setter has its own wording, down to "value" or "values", so the texts cannot be built
    // from the method name.
    const char* text;
    // The request is recorded although it is refused, because the refusal is the daemon's answer
    // to it.
    const char* sent;
  } refused[] = {
      {"SetAutoEDIDUpdateEnabled", "AutoEDIDUpdateEnabled", "Failed to set AutoEDIDUpdateState.", "set 5: 73=1"},
      {"SetCalibrationEnabled", "CalibrationEnabled", "Failed to set the value to CalibrationState.", "set 5: 77=1"},
      {"SetDDCCICommunicationsEnabled", "DDCCICommunicationsEnabled",
       "Failed to set the value to DDCCICommunicationsState.", "set 5: 72=1"},
      {"SetHotPlugInitiateEnabled", "HotPlugInitiateEnabled", "Failed to set the values to HotPlugInitiateState.",
       "set 5: 74=1"},
      {"SetPowerOnRecallEnabled", "PowerOnRecallEnabled", "Failed to set the value to PowerOnRecallState.",
       "set 5: 71=1"},
      {"SetPowerSaverEnabled", "PowerSaverEnabled", "Failed to set the value to PowerSaverState.", "set 5: 70=1"},
      {"SetDisplayPortHotPlugDetection", "DisplayPortHotPlugDetection",
       "Failed to set the value to DisplayPortHotPlugDetection.", "set 5: 78=1"},
      {"SetDisplayPortComapatibility", "DisplayPortComapatibility",
       "Failed to set the value to DisplayPortComapatibility.", "set 5: 79=1"},
  };
  // "1" is accepted by the boolean setters and by the two that take digits only, so one form of
  // call serves the whole table.
  for (auto& c : refused)
    RunCalls(Path(kManagement, kManagementId), {{c.method, {{c.arg, "1"}}, 1, c.text, 2, {c.sent}}});
}

const char* const kButton = "Tavix_Vireon_FunctionButton";

class FunctionButtonTest : public SettingsTest {
 protected:
  // The number is not checked, so Button(5) gives a well-formed path to a button that does not
  // exist.
  ObjectPath Button(int n) { return Path(kButton, "Tavix:Vireon_FunctionButton:" + std::to_string(n)); }
};

TEST_F(FunctionButtonTest, FourButtonsWithTheirFunctions) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kButton));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 4u);
  Reply e = host.EnumInstances(ObjectPath(kNs, kButton));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 4u);
  // The names and functions are read without asking the daemon.
  EXPECT_TRUE(Sent().empty());
  // Function 12 has no name in the profile database: the reader leaves the
  // button without its name and function.
  const char* names[] = {"\"Video Level On/Off(F1)\"", "\"Swap Primary and PIP Input(F2)\"", "\"(F3)\"",
                         "\"Next Color Space(F4)\""};
  // Setting is an array with one element, hence the braces. The third entry is the button whose
  // function has no name: it shows 0 here and only "(F3)" as its name.
  const char* settings[] = {"{3}", "{8}", "{0}", "{0}"};
  // The index counts from 0 and the buttons from 1, so i = 2 is InstanceID ...:3 and key F3. Names
  // and instances must come in the same order, as both are compared by position.
  for (int i = 0; i < 4; ++i) {
    const auto& inst = e.instances[i];
    EXPECT_EQ(n.paths[i].ToText(), "root/cimv2:Tavix_Vireon_FunctionButton.InstanceID=\"Tavix:Vireon_FunctionButton:" +
                                       std::to_string(i + 1) + "\"");
    EXPECT_EQ(ButtonsProp(inst, "Name"), names[i]);
    EXPECT_EQ(ButtonsProp(inst, "Setting"), settings[i]);
    EXPECT_EQ(ButtonsProp(inst, "InstanceID"), "\"Tavix:Vireon_FunctionButton:" + std::to_string(i + 1) + "\"");
    EXPECT_EQ(ButtonsProp(inst, "Caption"), "\"Tavix_Vireon_FunctionButton\"");
    EXPECT_EQ(ButtonsProp(inst, "Description"),
              "\"A class derived from Logical Element that represents the single node container of the Display "
              "Managemet System.\"");
    // The five properties compared above do not make up the whole set, so this count also notices
    // a change to the remaining one.
    EXPECT_EQ(inst.props.size(), 6u);
  }
  // Asking for a single button must pick that one, not the first of the list: button 2 has to
  // bring the second name.
  Reply g = host.GetInstance(Button(2));
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(ButtonsProp(g.instances[0], "Name"), names[1]);
  g = host.GetInstance(Button(5));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  g = host.GetInstance(ObjectPath(kNs, kButton));
  EXPECT_EQ(Msg(g), "Could not get InstanceID of instance.");
}

TEST_F(FunctionButtonTest, SetSettingTable) {
  // The limits are tested from both sides: 1 and 17 are sent, 0 and 18 are refused with this text.
  // "5x" is not a number at all and gets the general text instead.
  const char* const range = "Invalid input value range. Valid values are between 1 and 17.";
  // The first row runs as "operator" and succeeds, so setting a button does not need an
  // administrator.
  RunCalls(Button(3), {
                          {"SetSetting", {{"Setting", "5"}}, 0, "<none>", 0, {"set 7: 117=5"}, "operator"},
                          {"SetSetting", {{"Setting", "1"}}, 0, "<none>", 0, {"set 7: 117=1"}},
                          {"SetSetting", {{"Setting", "17"}}, 0, "<none>", 0, {"set 7: 117=17"}},
                          {"SetSetting", {{"Setting", "18"}}, 4, range, 2, {}},
                          {"SetSetting", {{"Setting", "0"}}, 4, range, 2, {}},
                          {"SetSetting", {{"Setting", "5x"}}, 4, "Invalid parameter.", 2, {}},
                          {"SetSetting", {{"Setting", ""}}, 4, "Invalid parameter. Value is missing.", 2, {}},
                          // A missing argument reads as an invalid one.
                          {"SetSetting", {}, 4, "Invalid parameter.", 2, {}},
                          {"SetName", {}, 6, "SetName", 1, {}},
                      });
  // The register follows from the button number as 114 + n: button 1 writes 115, button 3 wrote
  // 117 above and button 4 writes 118.
  RunCalls(Button(1), {{"SetSetting", {{"Setting", "2"}}, 0, "<none>", 0, {"set 7: 115=2"}}});
  RunCalls(Button(4), {{"SetSetting", {{"Setting", "2"}}, 0, "<none>", 0, {"set 7: 118=2"}}});
  // The InstanceID is checked once the method is known, with rc 1.
  RunCalls(Button(5),
           {
               {"SetSetting", {{"Setting", "2"}}, 1, "This class name does not exist (wrong InstanceID).", 2, {}},
               {"SetSetting", {}, 1, "This class name does not exist (wrong InstanceID).", 2, {}},
               {"Other", {}, 6, "Other", 1, {}},
           });
  // A path without a key is turned down with code 6 and return value 1, although the method name
  // is known. A key that matches no button gives code 1 and return value 2 instead.
  RunCalls(ObjectPath(kNs, kButton),
           {{"SetSetting", {{"Setting", "2"}}, 6, "Invalid selector(Could not get InstanceID of instance.)", 1, {}}});
  // The argument has to be a string even though it holds a number. The rows of RunCalls carry
  // text, so the typed value is passed to the host directly.
  Reply r = host.InvokeMethod(Button(1), "SetSetting", {{"Setting", Value::Uint16(3)}});
  EXPECT_EQ(r.status.rc, 4);
  EXPECT_EQ(Msg(r), "Invalid type of parameter.");

  SetEngineState(root, 1);
  RunCalls(Button(1), {{"SetSetting", {{"Setting", "2"}}, 1, "Device is Busy. Please try after some time.", 2, {}}});
  // Idle again, so that the next call gets as far as the daemon and its refusal.
  SetEngineState(root, 0);
  // Another status than the 0xFF used for the switches; it counts as a failure just the same.
  responder->SetScript([](const Request&) { return 3; });
  RunCalls(Button(2),
           {{"SetSetting", {{"Setting", "9"}}, 1, "Failed to set the value to button setting.", 2, {"set 7: 116=9"}}});
}

}  // namespace
