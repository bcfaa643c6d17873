// Tavix_Vireon_VideoInput and Tavix_Vireon_ColorSpace through cmpihost,
// against the fixture settings database and a scripted daemon.
#include "SettingsFixture.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

using S = std::vector<std::string>;

// Expected by both classes' tests. The text carries its own quotation marks because string
// properties are compared in the quoted form that ColorspaceProp returns.
const char* const kColorspaceDescription =
    "\"A class derived from Logical Element that represents the single node container of the Display Management "
    "System.\"";

// Turns a property into the text used by the checks of both classes. Strings come back inside
// quotes, as in "HDMI" with its marks, while booleans and numbers come back bare, as in true or 7.
// An absent property gives <missing>, which matches no expected value, so the check fails with a
// readable message instead of following a null pointer.
std::string ColorspaceProp(const cmpihost::Instance& inst, const char* name) {
  const Value* v = inst.Find(name);
  return v ? v->ToText() : "<missing>";
}

class VideoInputTest : public SettingsTest {};

// Names and full instances are enumerated separately because each must cause one refresh of its
// own, even though names alone show no current values.
TEST_F(VideoInputTest, EnumerationRefreshesGroupOneAndShowsTheThreeInputs) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_VideoInput"));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  // An ASSERT, since the loop indexes three paths and must not run on a shorter list.
  ASSERT_EQ(n.paths.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(n.paths[i].ToText(), "root/cimv2:Tavix_Vireon_VideoInput.InstanceID=\"Tavix:Vireon_VideoInput:" +
                                       std::to_string(i + 1) + "\"");
  // One request for the whole enumeration, not one for each of the three inputs.
  EXPECT_EQ(Sent(), S{"get 1"});

  // Empties the record of requests, so that the check after the second enumeration counts that
  // call alone.
  responder->Clear();
  Reply e = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_VideoInput"));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 3u);
  EXPECT_EQ(Sent(), S{"get 1"});
  const char* names[] = {"\"Display Port1\"", "\"Display Port2\"", "\"HDMI\""};
  // Same order as names, so index 0 is Display Port1, 1 is Display Port2 and 2 is HDMI. The states
  // are integers, and a nonzero one must show as true.
  const int active[] = {fx::kDP1State, fx::kDP2State, fx::kHDMIState};
  for (int i = 0; i < 3; ++i) {
    const auto& inst = e.instances[i];
    // kVideoSource counts from 0 while InstanceIDs count from 1. A fixture value of 2, for
    // example, would make the input ending in :3 the selected one.
    EXPECT_EQ(ColorspaceProp(inst, "Selected"), i == fx::kVideoSource ? "true" : "false") << i;
    EXPECT_EQ(ColorspaceProp(inst, "Name"), names[i]);
    EXPECT_EQ(ColorspaceProp(inst, "Active"), active[i] ? "true" : "false") << i;
    EXPECT_EQ(ColorspaceProp(inst, "Caption"), "\"Tavix_Vireon_VideoInput\"");
    EXPECT_EQ(ColorspaceProp(inst, "ElementName"), "\"Tavix_Vireon_VideoInput\"");
    EXPECT_EQ(ColorspaceProp(inst, "InstanceID"), "\"Tavix:Vireon_VideoInput:" + std::to_string(i + 1) + "\"");
    EXPECT_EQ(ColorspaceProp(inst, "Description"), kColorspaceDescription);
    // Seven is the number of properties compared above, so one that is added to the provider
    // without a check here makes the test fail.
    EXPECT_EQ(inst.props.size(), 7u);
    // The instance names itself, so a client can address it.
    EXPECT_EQ(inst.path.ToText(), n.paths[i].ToText());
  }
}

// The order shows in the requests: a good key leads to one refresh, while a wrong key is refused
// with nothing sent.
TEST_F(VideoInputTest, GetInstanceChecksTheKeyBeforeRefreshing) {
  Reply g = host.GetInstance(Path("Tavix_Vireon_VideoInput", "Tavix:Vireon_VideoInput:1"));
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(ColorspaceProp(g.instances[0], "Name"), "\"Display Port1\"");
  EXPECT_EQ(Sent(), S{"get 1"});

  // 4 lies one past the last input and 0 one before the first. The lower-case id names a real
  // input but for its letters, so it shows that the key is compared with regard to case.
  for (const char* id : {"Tavix:Vireon_VideoInput:4", "tavix:vireon_videoinput:1", "Tavix:Vireon_VideoInput:0"}) {
    responder->Clear();
    g = host.GetInstance(Path("Tavix_Vireon_VideoInput", id));
    EXPECT_EQ(g.status.rc, 6) << id;
    EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
    EXPECT_TRUE(Sent().empty());
  }
  // A path with no key at all gives the same code as a wrong key but a different message, so the
  // two cases can be told apart only by the text.
  g = host.GetInstance(ObjectPath(kNs, "Tavix_Vireon_VideoInput"));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "Could not get InstanceID of instance.");
}

TEST_F(VideoInputTest, RefreshAndReadFailuresReturnNothing) {
  // Answers every request with the nonzero code 2, so the refresh fails before any input is built.
  responder->SetScript([](const Request&) { return 2; });
  Reply e = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_VideoInput"));
  EXPECT_EQ(e.status.rc, 1);
  EXPECT_EQ(Msg(e), "Failed to read the value from mivar.");
  EXPECT_TRUE(e.instances.empty());
  // A failed enumeration must not mark its result as done. Handing over an empty list and
  // finishing normally would look like a system without inputs.
  EXPECT_EQ(e.done, 0);

  // Removes the failing script so that the refresh works again. The error that follows then comes
  // from the database, as its different message confirms.
  responder->SetScript(nullptr);
  // With this row gone, not even the first input is delivered, and asking for input 2 alone fails
  // in the same way.
  Sql("DELETE FROM monitorsettings WHERE RegisterId = 25");
  e = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_VideoInput"));
  EXPECT_EQ(e.status.rc, 1);
  EXPECT_EQ(Msg(e), "Couldn't build instance");
  EXPECT_TRUE(e.instances.empty());
  Reply g = host.GetInstance(Path("Tavix_Vireon_VideoInput", "Tavix:Vireon_VideoInput:2"));
  EXPECT_EQ(g.status.rc, 1);
  EXPECT_EQ(Msg(g), "Couldn't build instance");
}

// SetSelected gets the same answer as the invented name Anything: code 6, with the method's own
// name as the message and no request sent. Giving it a valid argument makes no difference.
TEST_F(VideoInputTest, EveryMethodNamesItselfAndFails) {
  RunCalls(Path("Tavix_Vireon_VideoInput", "Tavix:Vireon_VideoInput:1"),
           {
               {"SetSelected", {{"Selected", "1"}}, 6, "SetSelected", 1, {}},
               {"Anything", {}, 6, "Anything", 1, {}},
           });
  Reply c = host.CreateInstance(ObjectPath(kNs, "Tavix_Vireon_VideoInput"), cmpihost::Instance{});
  EXPECT_EQ(c.status.rc, 7);
  EXPECT_EQ(Msg(c), "NOT_SUPPORTED");
}

class ColorSpaceTest : public SettingsTest {
 protected:
  // Takes the number as it stands in the InstanceID, counted from 1. Fixture indexes count from 0,
  // so callers add 1 to kActivePreset before passing it.
  ObjectPath Preset(int n) { return Path("Tavix_Vireon_ColorSpace", "Tavix:Vireon_ColorSpace:" + std::to_string(n)); }
};

// Unlike the video inputs, presets are read from the database without a refresh. The request list
// is checked after both enumerations, so neither of them may contact the daemon.
TEST_F(ColorSpaceTest, SevenPresetsWithoutAskingTheDaemon) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, "Tavix_Vireon_ColorSpace"));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 7u);
  EXPECT_EQ(n.paths[6].ToText(), "root/cimv2:Tavix_Vireon_ColorSpace.InstanceID=\"Tavix:Vireon_ColorSpace:7\"");
  Reply e = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_ColorSpace"));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 7u);
  EXPECT_TRUE(Sent().empty());
  for (int i = 0; i < 7; ++i) {
    const auto& inst = e.instances[i];
    // The loop index is compared with kActivePreset directly, without the added 1, because both
    // count from 0. ColorSpaceNumber is the index plus 1.
    EXPECT_EQ(ColorspaceProp(inst, "Active"), i == fx::kActivePreset ? "true" : "false") << i;
    EXPECT_EQ(ColorspaceProp(inst, "ColorSpaceNumber"), std::to_string(i + 1));
    EXPECT_EQ(ColorspaceProp(inst, "DisplayLuminance"), std::to_string(fx::kPresets[i].luminance));
    EXPECT_EQ(ColorspaceProp(inst, "InstanceID"), "\"Tavix:Vireon_ColorSpace:" + std::to_string(i + 1) + "\"");
    EXPECT_EQ(ColorspaceProp(inst, "Description"), kColorspaceDescription);
    // The 5 properties checked in this loop and the 21 in the table below make up the 26, so each
    // property of BT.709 is compared.
    EXPECT_EQ(inst.props.size(), 26u);
  }
  // Index 3 is preset 4. It is checked in full, while a few telling values stand for the other
  // presets.
  const auto& bt709 = e.instances[3];
  // Coordinates are strings with at most three decimals and no trailing zeros, so 0.3 and not
  // 0.300. The U and V texts agree with the CIE 1976 formulas u' = 4x / (-2x + 12y + 3) and v' =
  // 9y / (-2x + 12y + 3). For red, x = 0.64 and y = 0.33 give the divisor 5.68, so u' = 2.56 /
  // 5.68 = 0.451 and v' = 2.97 / 5.68 = 0.523.
  const struct {
    const char* name;
    const char* text;
  } want[] = {
      {"ColorSpaceName", "\"BT.709\""},
      {"Name", "\"Tavix_Vireon_ColorSpace-BT.709\""},
      {"RedPrimaryX", "\"0.64\""},
      {"RedPrimaryY", "\"0.33\""},
      {"RedPrimaryU", "\"0.451\""},
      {"RedPrimaryV", "\"0.523\""},
      {"GreenPrimaryX", "\"0.3\""},
      {"GreenPrimaryY", "\"0.6\""},
      {"GreenPrimaryU", "\"0.125\""},
      {"GreenPrimaryV", "\"0.563\""},
      {"BluePrimaryX", "\"0.15\""},
      {"BluePrimaryY", "\"0.06\""},
      {"BluePrimaryU", "\"0.175\""},
      {"BluePrimaryV", "\"0.158\""},
      {"WhitePointX", "\"0.313\""},
      {"WhitePointY", "\"0.329\""},
      {"WhitePointU", "\"0.198\""},
      {"WhitePointV", "\"0.468\""},
      {"Gamma", "\"2.4\""},
      {"Caption", "\"Tavix_Vireon_ColorSpace\""},
      {"ElementName", "\"Tavix_Vireon_ColorSpace\""},
  };
  for (auto& w : want) EXPECT_EQ(ColorspaceProp(bt709, w.name), w.text) << w.name;
  // sRGB presets follow the sRGB curve whatever their gamma text.
  EXPECT_EQ(ColorspaceProp(e.instances[0], "Gamma"), "\"sRGB\"");
  EXPECT_EQ(ColorspaceProp(e.instances[1], "Gamma"), "\"sRGB\"");
  // The counterpart to the two sRGB presets: here the number must come through as the gamma text.
  EXPECT_EQ(ColorspaceProp(e.instances[2], "Gamma"), "\"2.2\"");
  EXPECT_EQ(ColorspaceProp(e.instances[5], "ColorSpaceName"), "\"DCI-P3 Theatre\"");
  // A primary may lie slightly below zero, so the sign has to survive the conversion to text.
  EXPECT_EQ(ColorspaceProp(e.instances[6], "BluePrimaryX"), "\"-0.001\"");
}

TEST_F(ColorSpaceTest, GetInstanceAndWrongKeys) {
  Reply g = host.GetInstance(Preset(1));
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(ColorspaceProp(g.instances[0], "ColorSpaceNumber"), "1");
  EXPECT_EQ(ColorspaceProp(g.instances[0], "ColorSpaceName"), "\"sRGB D65\"");
  // Past the last preset, no number at all, and a valid id followed by a space. The last one shows
  // that the whole string must match, not just its beginning.
  for (const char* id : {"Tavix:Vireon_ColorSpace:8", "Tavix:Vireon_ColorSpace:", "Tavix:Vireon_ColorSpace:1 "}) {
    g = host.GetInstance(Path("Tavix_Vireon_ColorSpace", id));
    EXPECT_EQ(g.status.rc, 6) << id;
    EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  }
  g = host.GetInstance(ObjectPath(kNs, "Tavix_Vireon_ColorSpace"));
  EXPECT_EQ(Msg(g), "Could not get InstanceID of instance.");
  // A missing preset row leaves the enumeration after the presets before it.
  Sql("DELETE FROM colorspacedetails WHERE PresetNumber = 4");
  Reply e = host.EnumInstances(ObjectPath(kNs, "Tavix_Vireon_ColorSpace"));
  EXPECT_EQ(e.status.rc, 1);
  EXPECT_EQ(Msg(e), "Couldn't build instance");
  // PresetNumber counts from 0, so the deleted row 4 belongs to preset 5. Presets 1 to 4 are
  // handed over before the build fails, and the caller gets both these four instances and an
  // error.
  EXPECT_EQ(e.instances.size(), 4u);
  EXPECT_EQ(e.done, 0);
}

// The two tables together fix the order of the checks. A missing argument is reported first, even
// for an inactive preset. Next comes whether the preset is active, and only then the value: empty,
// malformed, out of range. Changing that order changes which message a client sees.
TEST_F(ColorSpaceTest, SetDisplayLuminanceTable) {
  const char* const notActive = "Luminance value changing allowed to active colorspace only.";
  const char* const range = "Invalid input value range. Valid values are between 48 and 250.";
  // Both limits are inclusive: 48 and 250 are accepted, 47 and 251 refused. A leading space is
  // skipped but anything after the digits is an error. The value 4294967416 is 2^32 + 120, which
  // would become an acceptable 120 if it were cut to 32 bits. The last column lists the requests
  // sent, and it is empty for each refusal.
  RunCalls(Preset(fx::kActivePreset + 1),
           {
               {"SetDisplayLuminance", {{"Luminance", "120"}}, 0, "<none>", 0, {"set 0: 0=120"}},
               {"SetDisplayLuminance", {{"Luminance", "48"}}, 0, "<none>", 0, {"set 0: 0=48"}},
               {"SetDisplayLuminance", {{"Luminance", "250"}}, 0, "<none>", 0, {"set 0: 0=250"}},
               {"SetDisplayLuminance", {{"Luminance", " 90"}}, 0, "<none>", 0, {"set 0: 0=90"}},
               {"SetDisplayLuminance", {{"Luminance", "47"}}, 4, range, 2, {}},
               {"SetDisplayLuminance", {{"Luminance", "251"}}, 4, range, 2, {}},
               {"SetDisplayLuminance", {{"Luminance", "120cd"}}, 4, "Invalid parameter.", 2, {}},
               {"SetDisplayLuminance", {{"Luminance", "120 "}}, 4, "Invalid parameter.", 2, {}},
               // Beyond int: refused, not wrapped into the range.
               {"SetDisplayLuminance", {{"Luminance", "4294967416"}}, 4, "Invalid parameter.", 2, {}},
               {"SetDisplayLuminance", {{"Luminance", ""}}, 4, "Invalid parameter. Value is missing.", 2, {}},
               {"SetDisplayLuminance", {}, 4, "Required argument Luminance missing.", 2, {}},
               {"setdisplayluminance", {{"Luminance", "120"}}, 6, "setdisplayluminance", 1, {}},
           });
  // The values 120, empty and 47 all get the same answer, so the content is not judged for an
  // inactive preset.
  RunCalls(Preset(1), {
                          {"SetDisplayLuminance", {{"Luminance", "120"}}, 7, notActive, 2, {}},
                          {"SetDisplayLuminance", {{"Luminance", ""}}, 7, notActive, 2, {}},
                          {"SetDisplayLuminance", {{"Luminance", "47"}}, 7, notActive, 2, {}},
                          {"SetDisplayLuminance", {}, 4, "Required argument Luminance missing.", 2, {}},
                      });
  // A number passed as a CIM integer is the wrong kind of argument.
  Reply r = host.InvokeMethod(Preset(4), "SetDisplayLuminance", {{"Luminance", Value::Uint16(120)}});
  // 120 would be in range, so only its type can be the reason: the method takes the luminance as a
  // string.
  EXPECT_EQ(r.status.rc, 4);
  EXPECT_EQ(Msg(r), "Invalid type of parameter.");
  // After this change, the call that the first table accepted fails with code 1 and sends nothing,
  // so the stored colour space is read before the daemon is asked to set a value.
  SetRegister(1, "");
  RunCalls(Preset(4), {{"SetDisplayLuminance",
                        {{"Luminance", "120"}},
                        1,
                        "Failed to get ColorSpace information from database.",
                        2,
                        {}}});
}

// Both resets refresh with "get 0" before they judge the stored state. The last calibration needs
// register 20 at 1 and is open to the operator. The factory calibration needs register 19 at 1 and
// checks the user first, so a refused user causes no request.
TEST_F(ColorSpaceTest, ResetsAndTheAdministratorForTheFactoryCalibration) {
  const ObjectPath active = Preset(fx::kActivePreset + 1);
  const char* const userAdjusted = "Operation not allowed.Current store have user-adjusted luminance";
  // The optional last two columns are the user and an SQL statement that prepares the row. Rows
  // share one database, so their order matters: after the second row puts register 20 at 1, the
  // operator's row succeeds without a statement of its own. The last row leaves register 19 at 0,
  // which is why the table for preset 1 has to put it back to 1.
  RunCalls(active, {
                       {"ResetToLastCalibration", {}, 7, userAdjusted, 2, {"get 0"}},
                       {"ResetToLastCalibration",
                        {},
                        0,
                        "<none>",
                        0,
                        {"get 0", "set 11: 20=0"},
                        "Admin",
                        "UPDATE monitorsettings SET RegisterValue = '1' WHERE RegisterId = 20"},
                       {"ResetToLastCalibration", {}, 0, "<none>", 0, {"get 0", "set 11: 20=0"}, "operator"},
                       {"ResetToFactoryCalibration",
                        {},
                        2,
                        "Operation not allowed for non-admin user credentials",
                        2,
                        {},
                        "operator"},
                       {"ResetToFactoryCalibration", {}, 1, "Could not get user credentials", 2, {}, ""},
                       {"ResetToFactoryCalibration", {}, 0, "<none>", 0, {"get 0", "set 11: 19=0"}},
                       {"ResetToFactoryCalibration",
                        {},
                        7,
                        "Operation not allowed.Current store is same as factory store",
                        2,
                        {"get 0"},
                        "Admin",
                        "UPDATE monitorsettings SET RegisterValue = '0' WHERE RegisterId = 19"},
                   });
  // The last calibration belongs to the active preset; the factory one to any.
  RunCalls(
      Preset(1),
      {
          {"ResetToLastCalibration", {}, 7, "ResetToLastCalibration allowed for active colorspace only.", 2, {"get 0"}},
          {"ResetToFactoryCalibration",
           {},
           0,
           "<none>",
           0,
           {"get 0", "set 11: 19=0"},
           "Admin",
           "UPDATE monitorsettings SET RegisterValue = '1' WHERE RegisterId = 19"},
      });
  // The refresh still succeeds without this row, so "get 0" is recorded and the failure comes from
  // reading the database afterwards.
  Sql("DELETE FROM monitorsettings WHERE RegisterId = 20");
  RunCalls(active,
           {{"ResetToLastCalibration", {}, 1, "Failed to get ColorSpace information from database.", 2, {"get 0"}}});
}

TEST_F(ColorSpaceTest, TargetsBusyEngineAndRefusals) {
  // A malformed InstanceID is an invalid parameter for a method.
  RunCalls(Path("Tavix_Vireon_ColorSpace", "Tavix:Vireon_ColorSpace:0"),
           {{"SetDisplayLuminance",
             {{"Luminance", "120"}},
             4,
             "This class name does not exist (wrong InstanceID).",
             2,
             {}}});
  // With no key, the call is refused before its arguments are looked at: the missing Luminance is
  // not mentioned. The code is 6, whereas the malformed id above gives 4.
  RunCalls(ObjectPath(kNs, "Tavix_Vireon_ColorSpace"),
           {{"SetDisplayLuminance", {}, 6, "Invalid selector(Could not get InstanceID of instance.)", 1, {}}});
  // Class names are matched without regard to case, unlike InstanceIDs and method names.
  ObjectPath otherCase = Preset(4);
  otherCase.cls = "tavix_vireon_colorspace";
  RunCalls(otherCase, {{"SetDisplayLuminance", {{"Luminance", "100"}}, 0, "<none>", 0, {"set 0: 0=100"}}});

  // While the engine is busy both methods are refused before any request, even the refresh. The
  // two messages differ only in the number of full stops at the end, and the comparison is exact.
  SetEngineState(root, 1);
  RunCalls(Preset(4),
           {
               {"SetDisplayLuminance", {{"Luminance", "100"}}, 1, "Device is Busy. Please try after some time.", 2, {}},
               {"ResetToFactoryCalibration", {}, 1, "Device is Busy. Please try after some time..", 2, {}},
           });
  // Ends the busy state, as otherwise the calls below would be refused before they reached the
  // script.
  SetEngineState(root, 0);
  // Only command 3 fails. The refresh therefore succeeds and the failure falls on the set request,
  // which still appears in the list because it was sent.
  responder->SetScript([](const Request& r) { return r.Cmd() == 3 ? 0xFF : 0; });
  RunCalls(Preset(4), {
                          {"SetDisplayLuminance",
                           {{"Luminance", "100"}},
                           1,
                           "Failed to set the value to DisplayLuminance.",
                           2,
                           {"set 0: 0=100"}},
                          {"ResetToFactoryCalibration",
                           {},
                           1,
                           "Failed to set the value to ResetToFactoryCalibration.",
                           2,
                           {"get 0", "set 11: 19=0"}},
                      });
  // Without this the reset would stop at the user-adjusted refusal and never send the set request
  // whose failure is tested.
  Sql("UPDATE monitorsettings SET RegisterValue = '1' WHERE RegisterId = 20");
  // A different nonzero answer from the 0xFF above, with the same result code 1.
  responder->SetScript([](const Request& r) { return r.Cmd() == 3 ? 2 : 0; });
  RunCalls(Preset(4), {{"ResetToLastCalibration",
                        {},
                        1,
                        "Failed to set the value to ResetToLastCalibration.",
                        2,
                        {"get 0", "set 11: 20=0"}}});
}

}  // namespace
