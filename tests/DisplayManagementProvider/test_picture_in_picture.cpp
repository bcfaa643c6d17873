// Tavix_Vireon_PictureInPicture through cmpihost, against the fixture
// settings database and a scripted daemon: the mode tests after the refresh,
// the position ranges by window size and the digital-cinema resolution test.
#include <deque>

#include "SettingsFixture.h"

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;
using namespace screenadmintest;

namespace {

using S = std::vector<std::string>;
using A = std::vector<std::pair<std::string, std::string>>;

// A property that is absent comes back as the text "<missing>", so a test reports it as an
// ordinary mismatch under its name and no null pointer is dereferenced.
std::string PipProp(const cmpihost::Instance& inst, const char* name) {
  const Value* v = inst.Find(name);
  return v ? v->ToText() : "<missing>";
}
// Gives the text that ToText is expected to show for a boolean property. Any nonzero register
// value counts as true.
const char* PipBool(int v) { return v ? "true" : "false"; }

const char* const kPipClass = "Tavix_Vireon_PictureInPicture";
const char* const kPipId = "Tavix:Vireon_PictureInPicture";

// Each statement ends in a semicolon, so the results can be joined with + and run as one script.
// The value is stored as quoted text, which lets a test write something that is no number, as
// Set(50, "on") does. It is not escaped and must hold no single quote. An UPDATE changes an
// existing row only: once a test has deleted a register, Set cannot bring it back.
std::string Set(int reg, const std::string& value) {
  return "UPDATE monitorsettings SET RegisterValue = '" + value + "' WHERE RegisterId = " + std::to_string(reg) + ";";
}
std::string Mode(int m) { return Set(50, std::to_string(m)); }
std::string Size(int s) { return Set(54, std::to_string(s)); }
// The horizontal size goes to register 65 and the vertical size to 64, so Window(2048, 1080)
// writes 65=2048 and then 64=1080.
std::string Window(int h, int v) { return Set(65, std::to_string(h)) + Set(64, std::to_string(v)); }

class PictureInPictureTest : public SettingsTest {
 protected:
  ObjectPath Self() { return Path(kPipClass, kPipId); }
  // Stores the SQL in the fixture and returns a pointer to the stored copy, because the call
  // tables take plain C strings. The pointer stays valid for as long as the fixture object lives,
  // which outlasts any RunCalls that reads it.
  const char* Keep(const std::string& sql) { return kept_.emplace_back(sql).c_str(); }

 private:
  // A deque, since emplace_back on it leaves references to earlier elements valid. A vector would
  // move its strings when it grows, and pointers handed out by Keep for earlier rows of the same
  // table could dangle.
  std::deque<std::string> kept_;
};

// Checks that each successful read, whether of names, instances or one instance, costs exactly one
// refresh of group 3, and that a read with a bad key costs none.
TEST_F(PictureInPictureTest, EnumerationRefreshesGroupThreeAndShowsTheWindow) {
  Reply n = host.EnumInstanceNames(ObjectPath(kNs, kPipClass));
  ASSERT_EQ(n.status.rc, 0) << Msg(n);
  ASSERT_EQ(n.paths.size(), 1u);
  EXPECT_EQ(n.paths[0].ToText(),
            "root/cimv2:Tavix_Vireon_PictureInPicture.InstanceID=\"Tavix:Vireon_PictureInPicture\"");
  EXPECT_EQ(Sent(), S{"get 3"});
  // Without this the first "get 3" would still be in the record, and the next comparison would see
  // two requests.
  responder->Clear();
  Reply e = host.EnumInstances(ObjectPath(kNs, kPipClass));
  ASSERT_EQ(e.status.rc, 0) << Msg(e);
  ASSERT_EQ(e.instances.size(), 1u);
  EXPECT_EQ(Sent(), S{"get 3"});
  // Expected values are written as ToText prints them: strings carry their quotes, and the three
  // array properties appear in braces, here with a single element. PIPPositionX is compared after
  // conversion to uint16_t, so a fixture value outside 0 to 65535 is expected modulo 65536.
  const struct {
    const char* name;
    std::string text;
  } want[] = {
      {"PIPOverscanEnabled", PipBool(fx::kPipOverScan)},
      {"PIPSize", std::to_string(fx::kPipSize)},
      {"PIPPositionX", std::to_string(uint16_t(fx::kPipX))},
      {"PIPPositionY", std::to_string(fx::kPipY)},
      {"PIPMode", "{" + std::to_string(fx::kPipMode) + "}"},
      {"UseVideoLevels", PipBool(fx::kPipVideoLevel)},
      {"ShowDCICroppedRegion", PipBool(fx::kPipShowCropped)},
      {"DigitalCinemaOption", "{" + std::to_string(fx::kPipImageRegion) + "}"},
      {"PIPInputSource", "{" + std::to_string(fx::kPipSource) + "}"},
      {"Caption", "\"Tavix_Vireon_PictureInPicture\""},
      {"ElementName", "\"Tavix_Vireon_PictureInPicture\""},
      {"InstanceID", "\"Tavix:Vireon_PictureInPicture\""},
      {"Description",
       "\"A class derived from Logical Element that represents the single node container of the Display "
       "Management System.\""},
      {"Name", "\"Room_1.A-PictureInPicture\""},
  };
  for (auto& w : want) EXPECT_EQ(PipProp(e.instances[0], w.name), w.text) << w.name;
  // The loop above finds missing or wrong properties but not additional ones. Comparing the count
  // with the table's length catches those, so a new property needs a row here too.
  EXPECT_EQ(e.instances[0].props.size(), std::size(want));

  responder->Clear();
  Reply g = host.GetInstance(Self());
  ASSERT_EQ(g.status.rc, 0) << Msg(g);
  EXPECT_EQ(Sent(), S{"get 3"});
  responder->Clear();
  // An unknown InstanceID gives status 6, not found. The keyless path below has a message of its
  // own. The record was cleared before both calls, so the empty list at the end shows that keys
  // are checked before the daemon is asked for anything.
  g = host.GetInstance(Path(kPipClass, "Tavix:Vireon_PIP"));
  EXPECT_EQ(g.status.rc, 6);
  EXPECT_EQ(Msg(g), "This class name does not exist (wrong InstanceID).");
  g = host.GetInstance(ObjectPath(kNs, kPipClass));
  EXPECT_EQ(Msg(g), "Could not get InstanceID of instance.");
  EXPECT_TRUE(Sent().empty());
}

// Pins the order of the checks in a method: argument parsing, refresh, mode test, range test, set
// request. The list of sent requests shows how far a call got: empty for a bad argument, "get 3"
// alone for a mode or range failure, and both requests on success.
TEST_F(PictureInPictureTest, ModeTestsAfterTheRefresh) {
  // The same text is expected in mode 2 and in mode 0, because choosing an input needs picture in
  // picture, mode 1. Swapping and overscan are refused in mode 0 but pass in mode 2.
  const char* const inputOff = "PIP mode is off. Unable to set the value for PIPInput source";
  const char* const sizeOff = "PIP mode or picture beside picture is off. Unable to set the value for pip size";
  const char* const posOff = "PIP mode or picture in picture is off. Unable to set the value for pip positions";
  const char* const swapOff = "PIP mode is off. Unable to set the value for Swap input source";
  const char* const scanOff = "PIP mode is off. Unable to set the value for OverScan";
  const char* const sizeRange = "Invalid input value range. Valid values are between 0 and 2.";
  // Both coordinates lie within the ranges of window sizes 0, 1 and 2, so the refusal in mode 2
  // can be put down to the mode alone.
  const A pos = {{"PIPPositionX", "160"}, {"PIPPositionY", "200"}};
  // A row gives the method, its arguments, the CMPI status, the message, the method's return value
  // and the requests sent, then optionally the user and SQL to run before the call. The SQL's
  // effect lasts: the rows after Keep(Mode(0)) still run with the mode off, so rows cannot be
  // reordered freely. Input source 9 in that block yields status 7, not 4, since the mode is
  // tested before the range. The row that deletes register 50 must follow every row that needs a
  // mode, as Mode() only updates an existing row.
  RunCalls(
      Self(),
      {
          // The fixture's mode is 2, picture beside picture.
          {"SetPIPOverscanEnabled", {{"PIPOverscanEnabled", "true"}}, 0, "<none>", 0, {"get 3", "set 3: 60=1"}},
          {"SwapPrimaryPIPInputs", {}, 0, "<none>", 0, {"get 3", "set 3: 58=0"}},
          {"SetPIPInputSource", {{"PIPInputSource", "1"}}, 7, inputOff, 2, {"get 3"}},
          {"SetPIPPosition", pos, 7, posOff, 2, {"get 3"}},
          {"SetPIPSize", {{"PIPSize", "1"}}, 7, sizeOff, 2, {"get 3"}},
          {"SetDigitalCinemaOption",
           {{"DigitalCinemaOption", "1"}},
           7,
           "PIP active resolution does not support DCI. Unable to set the value",
           2,
           {"get 3"}},
          // Mode off.
          {"SetPIPSize", {{"PIPSize", "1"}}, 7, sizeOff, 2, {"get 3"}, "Admin", Keep(Mode(0))},
          {"SetPIPInputSource", {{"PIPInputSource", "9"}}, 7, inputOff, 2, {"get 3"}},
          {"SwapPrimaryPIPInputs", {}, 7, swapOff, 2, {"get 3"}},
          {"SetPIPOverscanEnabled", {{"PIPOverscanEnabled", "0"}}, 7, scanOff, 2, {"get 3"}},
          {"SetDigitalCinemaOption",
           {{"DigitalCinemaOption", "1"}},
           7,
           "PIP mode is off. Unable to set the value",
           2,
           {"get 3"}},
          // No refresh and no mode test.
          {"SetPIPMode", {{"PIPMode", "0"}}, 0, "<none>", 0, {"set 3: 50=0"}},
          {"SetPIPMode", {{"PIPMode", "2"}}, 0, "<none>", 0, {"set 3: 50=2"}},
          {"SetPIPMode", {{"PIPMode", "3"}}, 4, "Invalid input value range, Valid values are between 0 and 2.", 2, {}},
          {"SetPIPMode", {{"PIPMode", "-1"}}, 4, "Invalid input value range, Valid values are between 0 and 2.", 2, {}},
          {"SetUseVideoLevels", {{"UseVideoLevels", "1"}}, 0, "<none>", 0, {"set 3: 59=1"}},
          {"SetUseVideoLevels", {{"UseVideoLevels", "yes"}}, 4, "Invalid parameter.", 2, {}},
          // Picture in picture.
          {"SetPIPSize", {{"PIPSize", "1"}}, 0, "<none>", 0, {"get 3", "set 3: 54=1"}, "Admin", Keep(Mode(1))},
          {"SetPIPSize", {{"PIPSize", "3"}}, 4, sizeRange, 2, {"get 3"}},
          {"SetPIPSize", {{"PIPSize", "-1"}}, 4, sizeRange, 2, {"get 3"}},
          {"SetPIPInputSource", {{"PIPInputSource", "2"}}, 0, "<none>", 0, {"get 3", "set 3: 57=2"}},
          {"SetPIPInputSource",
           {{"PIPInputSource", "3"}},
           4,
           "Invalid input value range, Enter valid values 0 to 2.",
           2,
           {"get 3"}},
          // Argument failures come before the refresh.
          {"SetPIPInputSource", {}, 4, "Required argument PIPInputSource missing.", 2, {}},
          {"SetPIPPosition", A{{"PIPPositionX", "160"}}, 4, "Required argument PIPPositionY missing.", 2, {}},
          {"SetPIPPosition", A{{"PIPPositionX", "x"}, {"PIPPositionY", "200"}}, 4, "Invalid parameter.", 2, {}},
          {"SetPIPOverscanEnabled", {{"PIPOverscanEnabled", "yes"}}, 4, "Invalid Parameter.", 2, {}},
          {"SwapPrimaryPIPInputs",
           {{"Anything", "1"}},
           4,
           "Argument not Required for SwapPrimaryPIPInputs method",
           2,
           {}},
          // A mode that cannot be read gives no mode to test against.
          {"SetPIPSize",
           {{"PIPSize", "1"}},
           1,
           "Could not get info from DB",
           2,
           {"get 3"},
           "Admin",
           Keep(Set(50, "on"))},
          {"SwapPrimaryPIPInputs",
           {},
           1,
           "Could not get info from DB",
           2,
           {"get 3"},
           "Admin",
           "DELETE FROM monitorsettings WHERE RegisterId = 50"},
          {"SetPIPModes", {}, 6, "SetPIPModes", 1, {}},
      });
}

// Steps over each limit by one to show that the ranges are inclusive. With size 0, X may be 160 to
// 480 and Y 160 to 200: (480, 160) is accepted, (481, 200) fails on X and (480, 201) on Y. The
// size set by one row holds until a later row changes it, and mode 1 from the first row holds
// throughout.
TEST_F(PictureInPictureTest, PositionRangesFollowTheWindowSize) {
  // There is one text for both coordinates being out of range and one for each alone. (500, 300)
  // breaks both limits and gets the first; (480, 150) breaks only the Y limit and gets the second.
  const char* const maxBoth =
      "Invalid values, PIP Size is maximum. Valid Values of PIPPositionX are between 160 and 480 and Valid values of "
      "PIPPositionY are between 160 and 200.";
  const char* const maxY = "Invalid values, PIP Size is maximum. Valid values of PIPPositionY are between 160 and 200.";
  const char* const maxX = "Invalid values, PIP Size is maximum. Valid Values of PIPPositionX are between 160 and 480.";
  // Method arguments travel as strings, so the numbers are converted here and the rows can show
  // plain coordinates.
  auto xy = [](int x, int y) { return A{{"PIPPositionX", std::to_string(x)}, {"PIPPositionY", std::to_string(y)}}; };
  // An accepted position is sent as a single request with three registers: 51 is 4 in every
  // accepted row, 52 carries X and 53 carries Y. The last row reuses (160, 200), which fits all
  // three tested sizes, so its failure comes from the size and not from the coordinates.
  RunCalls(Self(),
           {
               {"SetPIPPosition", xy(500, 300), 4, maxBoth, 2, {"get 3"}, "Admin", Keep(Mode(1) + Size(0))},
               {"SetPIPPosition", xy(480, 150), 4, maxY, 2, {"get 3"}},
               {"SetPIPPosition", xy(159, 160), 4, maxX, 2, {"get 3"}},
               {"SetPIPPosition", xy(160, 200), 0, "<none>", 0, {"get 3", "set 3: 51=4 52=160 53=200"}},
               {"SetPIPPosition", xy(480, 160), 0, "<none>", 0, {"get 3", "set 3: 51=4 52=480 53=160"}},
               {"SetPIPPosition", xy(481, 200), 4, maxX, 2, {"get 3"}},
               {"SetPIPPosition", xy(480, 201), 4, maxY, 2, {"get 3"}},
               {"SetPIPPosition",
                xy(2116, 1120),
                0,
                "<none>",
                0,
                {"get 3", "set 3: 51=4 52=2116 53=1120"},
                "Admin",
                Keep(Size(1))},
               {"SetPIPPosition",
                xy(2117, 1120),
                4,
                "Invalid values, PIP Size is minimum. Valid Values of PIPPositionX are between 160 and 2116.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(2117, 1121),
                4,
                "Invalid values, PIP Size is minimum. Valid Values of PIPPositionX are between 160 and 2116 and Valid "
                "values of PIPPositionY are between 160 and 1120.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(160, 159),
                4,
                "Invalid values, PIP Size is minimum. Valid values of PIPPositionY are between 160 and 1120.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(2116, 1121),
                4,
                "Invalid values, PIP Size is minimum. Valid values of PIPPositionY are between 160 and 1120.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(159, 1120),
                4,
                "Invalid values, PIP Size is minimum. Valid Values of PIPPositionX are between 160 and 2116.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(1688, 880),
                0,
                "<none>",
                0,
                {"get 3", "set 3: 51=4 52=1688 53=880"},
                "Admin",
                Keep(Size(2))},
               {"SetPIPPosition",
                xy(1689, 881),
                4,
                "Invalid values, PIP Size is default. Valid Values of PIPPositionX are between 160 and 1688 and Valid "
                "values of PIPPositionY are between 160 and 880.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(1689, 880),
                4,
                "Invalid values, PIP Size is default. Valid Values of PIPPositionX are between 160 and 1688.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(1688, 881),
                4,
                "Invalid values, PIP Size is default. Valid values of PIPPositionY are between 160 and 880.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(160, 159),
                4,
                "Invalid values, PIP Size is default. Valid values of PIPPositionY are between 160 and 880.",
                2,
                {"get 3"}},
               {"SetPIPPosition",
                xy(159, 160),
                4,
                "Invalid values, PIP Size is default. Valid Values of PIPPositionX are between 160 and 1688.",
                2,
                {"get 3"}},
               // The fixture's size 4 has no ranges: refused rather than guessed.
               {"SetPIPPosition",
                xy(160, 200),
                1,
                "Could not get info from DB",
                2,
                {"get 3"},
                "Admin",
                Keep(Size(fx::kPipSize))},
           });
}

// Width and height are judged as a pair. 2048 by 1080, 4096 by 2160 and 4095 by 2160 are accepted,
// while 4096 by 1080 is refused although each number occurs in an accepted size. Mode 1 is set
// first, because with the mode off the method would stop before it looks at the resolution.
TEST_F(PictureInPictureTest, DigitalCinemaNeedsADciWindow) {
  const char* const notDci = "PIP active resolution does not support DCI. Unable to set the value";
  auto dci = [](const char* v) { return A{{"DigitalCinemaOption", v}}; };
  // Option 3 is sent while the window is still 2048 by 1080 from the row before, so only the range
  // can refuse it. The last row runs with register 65 deleted and still reports the missing
  // argument with nothing sent: the argument is checked before the window size is needed.
  RunCalls(
      Self(),
      {
          {"SetDigitalCinemaOption", dci("1"), 7, notDci, 2, {"get 3"}, "Admin", Keep(Mode(1) + Window(1920, 1080))},
          {"SetDigitalCinemaOption",
           dci("2"),
           0,
           "<none>",
           0,
           {"get 3", "set 3: 61=2"},
           "Admin",
           Keep(Window(2048, 1080))},
          {"SetDigitalCinemaOption",
           dci("3"),
           4,
           "Invalid input value range. Valid values are between 0 and 2.",
           2,
           {"get 3"}},
          {"SetDigitalCinemaOption",
           dci("0"),
           0,
           "<none>",
           0,
           {"get 3", "set 3: 61=0"},
           "Admin",
           Keep(Window(4096, 2160))},
          {"SetDigitalCinemaOption",
           dci("0"),
           0,
           "<none>",
           0,
           {"get 3", "set 3: 61=0"},
           "Admin",
           Keep(Window(4095, 2160))},
          {"SetDigitalCinemaOption", dci("0"), 7, notDci, 2, {"get 3"}, "Admin", Keep(Window(4096, 1080))},
          {"SetDigitalCinemaOption",
           dci("0"),
           1,
           "Could not get info from DB",
           2,
           {"get 3"},
           "Admin",
           "DELETE FROM monitorsettings WHERE RegisterId = 65"},
          {"SetDigitalCinemaOption", {}, 4, "Required argument DigitalCinemaOption missing.", 2, {}},
      });
}

// Covers three ways in which the engine or the daemon stops an otherwise valid call: engine busy,
// set request refused, refresh refused. The CMPI status is 1 and the return value 2 in all of
// them; the message and the requests sent tell them apart.
TEST_F(PictureInPictureTest, BusyEngineAndRefusedRequests) {
  // Mode 1, size 2 and a 2048 by 1080 window let every method below pass its own tests, so the
  // failures can only come from the engine state or from the daemon's answers.
  Sql(Mode(1) + Size(2) + Window(2048, 1080));
  // While the engine is busy even the refresh is held back, so nothing is sent. The three texts
  // differ slightly and are compared to the character.
  SetEngineState(root, 1);
  RunCalls(
      Self(),
      {
          {"SetPIPMode", {{"PIPMode", "1"}}, 1, "Device is Busy. Plese try after some time.", 2, {}},
          {"SetUseVideoLevels", {{"UseVideoLevels", "1"}}, 1, "Device is Busy. Please try after some time.", 2, {}},
          {"SetPIPSize", {{"PIPSize", "1"}}, 1, "Device is Busy. Please try after some time..", 2, {}},
      });
  // Must be reset before the next table, or each call would end with the busy text and never reach
  // the daemon.
  SetEngineState(root, 0);
  // The mode tests pass; the daemon answers the set request busy.
  responder->SetScript([](const Request& r) { return r.Cmd() == 3 ? 0xFF : 0; });
  // The set request is still listed for each method, because it was sent and then refused. The
  // arguments have to be valid for the state stored above: (200, 300), for example, lies within
  // size 2's limits of 160 to 1688 and 160 to 880.
  const struct {
    const char* method;
    A args;
    const char* text;
    S sent;
  } refused[] = {
      {"SetPIPInputSource",
       {{"PIPInputSource", "1"}},
       "Failed to set the value to InputSource.",
       {"get 3", "set 3: 57=1"}},
      {"SwapPrimaryPIPInputs", {}, "Failed to set the value to SwapInputSource.", {"get 3", "set 3: 58=0"}},
      {"SetPIPPosition",
       {{"PIPPositionX", "200"}, {"PIPPositionY", "300"}},
       "Failed to set the value to PIPPositions.",
       {"get 3", "set 3: 51=4 52=200 53=300"}},
      {"SetPIPSize", {{"PIPSize", "0"}}, "Failed to set the value to PIP Size.", {"get 3", "set 3: 54=0"}},
      {"SetPIPMode", {{"PIPMode", "2"}}, "Failed to set the value to PIPMode.", {"set 3: 50=2"}},
      {"SetPIPOverscanEnabled",
       {{"PIPOverscanEnabled", "1"}},
       "Failed to set the value to OverScan.",
       {"get 3", "set 3: 60=1"}},
      {"SetUseVideoLevels", {{"UseVideoLevels", "0"}}, "Failed to set the value to video level.", {"set 3: 59=0"}},
      {"SetDigitalCinemaOption",
       {{"DigitalCinemaOption", "1"}},
       "Failed to set the value to DigitalCinemaOption.",
       {"get 3", "set 3: 61=1"}},
  };
  // Status 1 and return value 2 are the same for every refusal, so the table leaves them out and
  // they are filled in here.
  for (auto& c : refused) RunCalls(Self(), {{c.method, c.args, 1, c.text, 2, c.sent}});
  // A refused refresh ends the method before its mode test.
  responder->SetScript([](const Request&) { return 2; });
  // The stored mode is still 1 and size 1 is valid, so without the refused refresh this call would
  // go on to send "set 3: 54=1".
  RunCalls(Self(), {{"SetPIPSize", {{"PIPSize", "1"}}, 1, "Failed to read the value from mivar.", 2, {"get 3"}}});
}

}  // namespace
