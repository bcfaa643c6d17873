// Tavix_Vireon_ImageAdjustment through cmpihost, against the fixture settings
// database and a scripted daemon: the properties, the plain methods and the
// 4K conditions and ranges.
#include <deque>

#include "SettingsFixture.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

using S = std::vector<std::string>;

// A missing property gives a text that no expected value equals, so the table loop reports it
// under its name and goes on to the next one.
std::string AdjustmentProp(const cmpihost::Instance& inst, const char* name) {
  const Value* v = inst.Find(name);
  return v ? v->ToText() : "<missing>";
}
// Turns a numeric fixture setting into the text of a CIM boolean: 0 is "false" and any other
// number is "true".
const char* AdjustmentBool(int v) { return v ? "true" : "false"; }

const char* const kAdjustmentClass = "Tavix_Vireon_ImageAdjustment";
// The ID has a colon where the class name has its first underscore. The tests below show that it
// must match exactly, including case and length.
const char* const kAdjustmentId = "Tavix:Vireon_ImageAdjustment";

// SQL that sets the aspect ratio (30), the image region (31) and the source
// resolution (42 horizontal, 41 vertical).
std::string Source(int aspect, int region, int h, int v) {
  // Makes one UPDATE that ends in a semicolon, so that several can be joined. The value is stored
  // as text, and a register without a row would stay without one.
  auto set = [](int reg, int value) {
    return "UPDATE monitorsettings SET RegisterValue = '" + std::to_string(value) +
           "' WHERE RegisterId = " + std::to_string(reg) + ";";
  };
  // Source(4, 0, 3840, 2160) stores 4 in register 30, 0 in 31, 3840 in 42 and 2160 in 41. The
  // width goes to the higher register number, so don't swap the last two.
  return set(30, aspect) + set(31, region) + set(42, h) + set(41, v);
}

// Adds the path of the one adjustment instance and a store for SQL built at run time. The rows of
// a call table hold plain pointers to that SQL, so the strings must live until RunCalls has
// finished.
class ImageAdjustmentTest : public SettingsTest {
 protected:
  ObjectPath Self() { return Path(kAdjustmentClass, kAdjustmentId); }
  // Keeps the SQL texts of the cases alive for the table.
  const char* Keep(const std::string& sql) { return kept_.emplace_back(sql).c_str(); }

 private:
  // A deque doesn't move its elements when more are added at the end, so pointers handed out by
  // Keep stay valid. A vector could move short strings as it grows and leave earlier rows with
  // dangling pointers.
  std::deque<std::string> kept_;
};

// Follows one instance through both enumerations and GetInstance. Each successful read asks the
// daemon for group 2 once, even when only names are wanted, and a wrong InstanceID is turned down
// before anything is sent.
TEST_F(ImageAdjustmentTest, EnumerationRefreshesGroupTwoAndShowsEverySetting) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kAdjustmentClass));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 1u);
  EXPECT_EQ(n.paths[0].ToText(), "root/cimv2:Tavix_Vireon_ImageAdjustment.InstanceID=\"Tavix:Vireon_ImageAdjustment\"");
  EXPECT_EQ(Sent(), S{"get 2"});
  // Forgets the earlier request, so that the next check sees only what the following call sent.
  // Without this the list would hold "get 2" twice.
  responder->Clear();
  Reply e = host.EnumInstances(ObjectPath(kNs, kAdjustmentClass));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  EXPECT_EQ(Sent(), S{"get 2"});
  // Holds std::string and not const char*, because most texts are built here from fixture numbers.
  // The three list settings are arrays with one element and so are shown in braces. As an example
  // of the 16-bit cut, 65546 would be published as 10.
  const struct {
    const char* name;
    std::string text;
  } want[] = {
      // Numbers are published truncated to 16 bits.
      {"Region4KPositionX", std::to_string(uint16_t(fx::kScroll4KX))},
      {"Region4KPositionY", std::to_string(fx::kScroll4KY)},
      {"CroppedRegionOpacity", std::to_string(fx::kCroppedOpacity)},
      {"OverscanFrame", AdjustmentBool(fx::kOverscan)},
      {"ShowBlueChannel", AdjustmentBool(fx::kBlueChannel)},
      {"ShowCroppedRegion", AdjustmentBool(fx::kShowCropped)},
      {"UseVideoLevels", AdjustmentBool(fx::kVideoLevels)},
      {"OverdriveEnabled", AdjustmentBool(fx::kOverdrive)},
      {"DeinterlacerEnabled", AdjustmentBool(fx::kDeinterlacer)},
      {"CadenceDetectionEnabled", AdjustmentBool(fx::kCadence)},
      {"DisplayAspectRatio", "{" + std::to_string(fx::kAspectRatio) + "}"},
      {"DCIImageRegion", "{" + std::to_string(fx::kDCIOptions) + "}"},
      {"SourceScaling4K", "{" + std::to_string(fx::kDCIOptions4K) + "}"},
      {"Caption", "\"Tavix_Vireon_ImageAdjustment\""},
      {"ElementName", "\"Tavix_Vireon_ImageAdjustment\""},
      {"InstanceID", "\"Tavix:Vireon_ImageAdjustment\""},
      {"Description",
       "\"A class derived from Logical Element that represents the single node container of the Display "
       "Management System.\""},
      {"Name", "\"Room_1.A-ImageAdjustment\""},
  };
  for (auto& w : want) EXPECT_EQ(AdjustmentProp(e.instances[0], w.name), w.text) << w.name;
  // The loop above would miss a property that isn't in the table. Comparing the counts means that
  // a new property has to be added here as well.
  EXPECT_EQ(e.instances[0].props.size(), std::size(want));

  responder->Clear();
  Reply g = host.GetInstance(Self());
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(Sent(), S{"get 2"});
  responder->Clear();
  // Differs from the real ID only in the small i of imageAdjustment. It gives 6, the CMPI code for
  // not found, and causes no refresh.
  g = host.GetInstance(Path(kAdjustmentClass, "Tavix:Vireon_imageAdjustment"));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  EXPECT_TRUE(Sent().empty());

  // Must stay the last step, because no later read of the settings could succeed. The ID is right
  // this time, so the failure comes from building the instance.
  Sql("DROP TABLE monitorsettings");
  g = host.GetInstance(Self());
  EXPECT_EQ(g.status.rc, 1);
  EXPECT_EQ(Msg(g), "Couldn't build instance");
}

// Covers the setters that need no 4K source. A row gives the method, its arguments, the CMPI
// status, the message, a result number (0 for success, 2 for a refused call, 1 for an unknown
// method) and the requests sent. A user name and SQL may follow.
TEST_F(ImageAdjustmentTest, PlainMethodTable) {
  const char* const opacity = "Invalid input value range. Valid values are between 25 and 100.";
  const char* const region = "Invalid input value range. Valid values are between 0 and 2.";
  // This text has a comma where the two above have a full stop. Messages are compared as they are,
  // so the difference has to be kept.
  const char* const aspect = "Invalid input value range, Valid values are between 0 and 4.";
  // Expected for the user "operator". One such row also leaves out its argument and still gets
  // this text, so the user is checked before the arguments.
  const char* const nonAdmin = "Operation not allowed for non-admin user credentials";
  // "set 2: 34=25" means register 34 of group 2 set to 25. For opacity both ends are tried: 25 and
  // 100 are sent, 24 and 101 are not. Booleans are accepted as 0, 1, true or False, but not as 2.
  // Set4KDisplayMode is known but unsupported and gives 7, while SetOverScanFrame, with its
  // capital S, is unknown and gives 6.
  RunCalls(Self(),
           {
               {"SetCroppedRegionOpacity", {{"CroppedRegionOpacity", "25"}}, 0, "<none>", 0, {"set 2: 34=25"}},
               {"SetCroppedRegionOpacity", {{"CroppedRegionOpacity", "100"}}, 0, "<none>", 0, {"set 2: 34=100"}},
               {"SetCroppedRegionOpacity", {{"CroppedRegionOpacity", "24"}}, 4, opacity, 2, {}},
               {"SetCroppedRegionOpacity", {{"CroppedRegionOpacity", "101"}}, 4, opacity, 2, {}},
               {"SetCroppedRegionOpacity", {{"CroppedRegionOpacity", "50%"}}, 4, "Invalid parameter.", 2, {}},
               {"SetCroppedRegionOpacity", {}, 4, "Required argument CroppedRegionOpacity missing.", 2, {}},
               {"SetDCIImageRegion", {{"DCIImageRegion", "2"}}, 0, "<none>", 0, {"set 2: 31=2"}},
               {"SetDCIImageRegion", {{"DCIImageRegion", "3"}}, 4, region, 2, {}},
               {"SetDCIImageRegion", {{"DCIImageRegion", "-1"}}, 4, region, 2, {}},
               {"SetDisplayAspectRatio", {{"DisplayAspectRatio", "4"}}, 0, "<none>", 0, {"set 2: 30=4"}},
               {"SetDisplayAspectRatio", {{"DisplayAspectRatio", "0"}}, 0, "<none>", 0, {"set 2: 30=0"}},
               {"SetDisplayAspectRatio", {{"DisplayAspectRatio", "5"}}, 4, aspect, 2, {}},
               {"SetOverscanFrame", {{"OverscanFrame", "2"}}, 4, "Invalid parameter.", 2, {}},
               {"SetOverscanFrame", {{"OverscanFrame", "true"}}, 0, "<none>", 0, {"set 2: 36=1"}},
               {"SetShowBlueChannel", {{"ShowBlueChannel", "0"}}, 0, "<none>", 0, {"set 2: 37=0"}},
               {"SetShowCroppedRegion", {{"ShowCroppedRegion", "1"}}, 0, "<none>", 0, {"set 2: 33=1"}},
               {"SetUseVideoLevels", {{"UseVideoLevels", "False"}}, 0, "<none>", 0, {"set 2: 35=0"}},
               {"SetOverdriveEnabled", {{"OverdriveEnabled", "1"}}, 0, "<none>", 0, {"set 2: 38=1"}},
               {"SetDeinterlacerEnabled", {}, 2, nonAdmin, 2, {}, "operator"},
               {"SetDeinterlacerEnabled", {{"DeinterlacerEnabled", "1"}}, 0, "<none>", 0, {"set 2: 39=1"}},
               {"SetCadenceDetectionEnabled", {{"CadenceDetectionEnabled", "1"}}, 2, nonAdmin, 2, {}, "operator"},
               {"SetCadenceDetectionEnabled", {{"CadenceDetectionEnabled", "0"}}, 0, "<none>", 0, {"set 2: 40=0"}},
               {"Set4KDisplayMode", {{"DisplayMode4K", "1"}}, 7, "Set4KDisplayMode", 2, {}},
               {"SetShow4KPositionOverlay", {}, 7, "SetShow4KPositionOverlay", 2, {}},
               {"SetOverScanFrame", {}, 6, "SetOverScanFrame", 1, {}},
           });
  // The argument is valid and only the ID has a suffix. It must match as a whole, not just at its
  // start, and nothing is sent.
  RunCalls(
      Path(kAdjustmentClass, "Tavix:Vireon_ImageAdjustment:1"),
      {{"SetOverscanFrame", {{"OverscanFrame", "1"}}, 6, "This class name does not exist (wrong InstanceID).", 2, {}}});
}

// The two position methods refresh group 2, then test pixel for pixel, then the resolution. Only
// then are X and Y read. That is why calls without arguments can fail with the pixel message, and
// why refused rows still list "get 2".
TEST_F(ImageAdjustmentTest, FourKConditionsAndRanges) {
  const char* const pixel = "4k not supported. (Pixel-for-Pixel should be enabled)";
  const char* const resolution = "4k not supported.(Unsupported Resolution)";
  using Args = std::vector<std::pair<std::string, std::string>>;
  // X is 50, the lowest value allowed for image region 1 at a width of 4096, and Y is 720, the
  // highest. Later rows use the same pair where the call must fail before the range matters.
  const Args xy50 = {{"Position4KRegionX", "50"}, {"Position4KRegionY", "720"}};
  // SQL in a row stays in force for the rows after it, so their order matters: a row without SQL
  // uses the last source set. With image region 0 the highest X is the width less 2560: 3840 gives
  // 1280, 4096 gives 1536 and 4095 gives 1535. Region 1 narrows X to 50 to 1486 at 4096 and to 49
  // to 1485 at 4095, and region 2 narrows Y to 222 to 498. A height of 2159 or a width of 1920 is
  // already too small.
  RunCalls(Self(),
           {
               // The fixture shows a 3840 x 2160 source filled, not pixel for pixel.
               {"SetDisplayed4KCorner", {}, 7, pixel, 2, {"get 2"}},
               {"Set4KRegionPosition", {}, 7, pixel, 2, {"get 2"}},
               {"SetDisplayed4KCorner",
                {},
                0,
                "<none>",
                0,
                {"get 2", "set 13: 156=0"},
                "Admin",
                Keep(Source(4, 0, 3840, 2160))},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "1280"}, {"Position4KRegionY", "720"}},
                0,
                "<none>",
                0,
                {"get 2", "set 2: 44=1280 45=720"}},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "1281"}, {"Position4KRegionY", "0"}},
                4,
                "Invalid Position4KRegionX value 0 and 1280",
                2,
                {"get 2"}},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "0"}, {"Position4KRegionY", "721"}},
                4,
                "Invalid Position4KRegionY value. Valid values are between 0 and 720",
                2,
                {"get 2"}},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionY", "0"}},
                4,
                "Required argument Position4KRegionX missing.",
                2,
                {"get 2"}},
               // Y is looked at only once X has passed its range.
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "0"}},
                4,
                "Required argument Position4KRegionY missing.",
                2,
                {"get 2"}},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "9999"}},
                4,
                "Invalid Position4KRegionX value 0 and 1280",
                2,
                {"get 2"}},
               {"Set4KRegionPosition",
                xy50,
                0,
                "<none>",
                0,
                {"get 2", "set 2: 44=50 45=720"},
                "Admin",
                Keep(Source(4, 1, 4096, 2160))},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "49"}, {"Position4KRegionY", "0"}},
                4,
                "Invalid Position4KRegionX value 50 and 1486",
                2,
                {"get 2"}},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "49"}, {"Position4KRegionY", "0"}},
                0,
                "<none>",
                0,
                {"get 2", "set 2: 44=49 45=0"},
                "Admin",
                Keep(Source(4, 1, 4095, 2160))},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "1486"}, {"Position4KRegionY", "0"}},
                4,
                "Invalid Position4KRegionX value 49 and 1485",
                2,
                {"get 2"}},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "1536"}, {"Position4KRegionY", "0"}},
                4,
                "Invalid Position4KRegionX value 0 and 1535",
                2,
                {"get 2"},
                "Admin",
                Keep(Source(4, 0, 4095, 2160))},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "0"}, {"Position4KRegionY", "221"}},
                4,
                "Invalid Position4KRegionY value. Valid values are between 222 and 498",
                2,
                {"get 2"},
                "Admin",
                Keep(Source(4, 2, 4096, 2160))},
               {"Set4KRegionPosition",
                Args{{"Position4KRegionX", "1536"}, {"Position4KRegionY", "498"}},
                0,
                "<none>",
                0,
                {"get 2", "set 2: 44=1536 45=498"}},
               // An image region the table has no row for gives no range to use.
               {"Set4KRegionPosition",
                xy50,
                1,
                "Could not get info from DB",
                2,
                {"get 2"},
                "Admin",
                Keep(Source(4, fx::kDCIOptions, 4096, 2160))},
               {"SetDisplayed4KCorner", {}, 7, resolution, 2, {"get 2"}, "Admin", Keep(Source(4, 0, 4096, 2159))},
               {"Set4KRegionPosition", xy50, 7, resolution, 2, {"get 2"}, "Admin", Keep(Source(4, 0, 1920, 2160))},
           });
}

// Unlike the position methods, this one works on a filled picture. The order of its tests also
// differs: argument present and numeric, refresh, resolution, and the range last.
TEST_F(ImageAdjustmentTest, SourceScalingNeedsOnlyTheResolution) {
  // The last row expects this text although its value 9 is also out of range, which shows that the
  // resolution is tested first.
  const char* const unsupported = "SourceScaling4K cannot be modified.(Unsupported Resolution)";
  const char* const range = "Invalid input value range. Valid values are between 0 and 3";
  // A text such as "one" fails before the refresh and sends nothing, while 4 and -1 are numbers
  // and are refused only after "get 2". The last row's SQL is a literal that lives for the whole
  // program, so it doesn't need Keep.
  RunCalls(Self(), {
                       // The argument is tested before the refresh.
                       {"Set4KSourceScaling", {}, 4, "Required argument SourceScaling4K missing.", 2, {}},
                       {"Set4KSourceScaling", {{"SourceScaling4K", "one"}}, 4, "Invalid parameter.", 2, {}},
                       // Filled, not pixel for pixel, at 3840 x 2160: allowed.
                       {"Set4KSourceScaling", {{"SourceScaling4K", "3"}}, 0, "<none>", 0, {"get 2", "set 2: 32=3"}},
                       {"Set4KSourceScaling", {{"SourceScaling4K", "4"}}, 4, range, 2, {"get 2"}},
                       {"Set4KSourceScaling", {{"SourceScaling4K", "-1"}}, 4, range, 2, {"get 2"}},
                       {"Set4KSourceScaling",
                        {{"SourceScaling4K", "9"}},
                        7,
                        unsupported,
                        2,
                        {"get 2"},
                        "Admin",
                        "UPDATE monitorsettings SET RegisterValue = '1920' WHERE RegisterId = 42;"
                        "UPDATE monitorsettings SET RegisterValue = '1080' WHERE RegisterId = 41"},
                   });
}

// Two kinds of failure: the engine is busy, so nothing is sent at all, or the daemon refuses a set
// request after it was sent. The list of requests tells them apart.
TEST_F(ImageAdjustmentTest, BusyEngineRefreshFailureAndRefusedRequests) {
  // Stays in force until it is set back to 0 below, so it covers the three calls and the
  // enumeration.
  SetEngineState(root, 1);
  // The busy texts differ only at the end: no full stop, one, or two. The third method would
  // normally refresh first, but here even "get 2" must not go out.
  RunCalls(
      Self(),
      {
          {"SetCroppedRegionOpacity",
           {{"CroppedRegionOpacity", "30"}},
           1,
           "Device is Busy. Please try after some time",
           2,
           {}},
          {"SetDCIImageRegion", {{"DCIImageRegion", "1"}}, 1, "Device is Busy. Please try after some time.", 2, {}},
          {"SetDisplayed4KCorner", {}, 1, "Device is Busy. Please try after some time..", 2, {}},
      });
  // Reading is blocked as well: the enumeration fails with the same text as the 4K method, with
  // two full stops.
  Reply e = host.EnumInstances(ObjectPath(kNs, kAdjustmentClass));
  EXPECT_EQ(e.status.rc, 1);
  EXPECT_EQ(Msg(e), "Device is Busy. Please try after some time..");
  // Has to come before the refused calls, which would otherwise stop at the busy message and never
  // reach the daemon.
  SetEngineState(root, 0);

  // Pixel for pixel at 4096 x 2160 meets the 4K conditions. Without it the position methods at the
  // end would stop with "4k not supported" before sending their set request.
  Sql(Source(4, 0, 4096, 2160));
  // Answers command 3 with 0xFF and the others with 0. The set requests are refused in this way,
  // while "get 2" still succeeds, so the 4K methods get past their refresh.
  responder->SetScript([](const Request& r) { return r.Cmd() == 3 ? 0xFF : 0; });
  // The values are all within range, so the daemon's answer is the only reason to fail. The
  // wording isn't uniform: some texts say "to", some "of ... property", and UseVideoLevels is
  // called "video level".
  const struct {
    const char* method;
    const char* arg;
    const char* value;
    const char* text;
    const char* sent;
  } refused[] = {
      {"SetCroppedRegionOpacity", "CroppedRegionOpacity", "30", "Failed to set the value to CroppedRegionOpacity.",
       "set 2: 34=30"},
      {"SetDCIImageRegion", "DCIImageRegion", "1", "Failed to set the value to DCIImageRegion.", "set 2: 31=1"},
      {"SetDisplayAspectRatio", "DisplayAspectRatio", "1", "Failed to set the value to DisplayAspectRatio.",
       "set 2: 30=1"},
      {"SetOverscanFrame", "OverscanFrame", "1", "Failed to set the value to OverscanFrame.", "set 2: 36=1"},
      {"SetShowBlueChannel", "ShowBlueChannel", "1", "Failed to set the value to ShowBlueChannel.", "set 2: 37=1"},
      {"SetShowCroppedRegion", "ShowCroppedRegion", "1", "Failed to set the value to ShowCroppedRegion.",
       "set 2: 33=1"},
      {"SetUseVideoLevels", "UseVideoLevels", "1", "Failed to set the value to video level.", "set 2: 35=1"},
      {"SetOverdriveEnabled", "OverdriveEnabled", "1", "Failed to set the value of OverdriveEnabled property.",
       "set 2: 38=1"},
      {"SetDeinterlacerEnabled", "DeinterlacerEnabled", "1", "Failed to set the value of DeinterlacerEnabled property.",
       "set 2: 39=1"},
      {"SetCadenceDetectionEnabled", "CadenceDetectionEnabled", "1",
       "Failed to set the value of CadenceDetectionEnabled property.", "set 2: 40=1"},
  };
  // Each entry becomes a table with one row, run as the default user. The request must be listed
  // although it was refused, and the call must give status 1 with the method's own text.
  for (auto& c : refused) RunCalls(Self(), {{c.method, {{c.arg, c.value}}, 1, c.text, 2, {c.sent}}});
  // These are kept apart from the loop because they send two requests, and one of them takes two
  // arguments. Position 0, 0 is in range, since image region 0 at a width of 4096 allows X from 0
  // to 1536.
  RunCalls(Self(), {
                       {"SetDisplayed4KCorner",
                        {},
                        1,
                        "Failed to set the value to Displayed4KCorner.",
                        2,
                        {"get 2", "set 13: 156=0"}},
                       {"Set4KRegionPosition",
                        {{"Position4KRegionX", "0"}, {"Position4KRegionY", "0"}},
                        1,
                        "Failed to set the 4k Region Position.",
                        2,
                        {"get 2", "set 2: 44=0 45=0"}},
                       {"Set4KSourceScaling",
                        {{"SourceScaling4K", "1"}},
                        1,
                        "Failed to set the value to Source Scaling.",
                        2,
                        {"get 2", "set 2: 32=1"}},
                   });
}

}  // namespace
