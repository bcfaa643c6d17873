// The settings and status readers over a settings database the daemon's own
// writers filled from known reports: every row lands in its field, skipped
// rows land nowhere, the out-of-order rows of group 6 land right, texts are
// cut to their fields, and non-numbers, overflows and NULLs read as 0 or "".
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "CommonTestSupport.h"
#include "libMivarCommon/src/MIVArCommon.h"
#include "libMivarCommon/src/MIVArDBManagement.h"
#include "settings_fixture.h"

namespace f = settingsfixture;
using commontest::CommonTest;
using commontest::ExecSql;
using commontest::SettingsDb;

namespace {

// Marks an int as not written. Zero could not do this job, because the readers store 0 for NULL
// and for text that is no number.
constexpr int kSentinel = -4242;

// Writes the value over the record as if it were an array of ints, so it suits records made of int
// members only. The division rounds down: bytes left after the last whole int are not set.
template <class T>
T Filled(int value) {
  T t;
  int* p = reinterpret_cast<int*>(&t);
  for (size_t i = 0; i < sizeof(T) / sizeof(int); ++i) p[i] = value;
  return t;
}

// The value goes into the statement as it stands, so the caller brings the SQL quotes: "'0'"
// stores a text, a bare NULL stores a real NULL. As an UPDATE it changes rows that exist and adds
// none; an id without a row is passed over silently.
void SetRegister(int registerId, const std::string& sqlValue) {
  ExecSql(SettingsDb(), "UPDATE monitorsettings SET RegisterValue = " + sqlValue +
                            " WHERE RegisterId = " + std::to_string(registerId));
}

}  // namespace

class SettingsReaders : public CommonTest {};

// The readers find many values by row position, so one row more or less in the fill would shift
// the fields after it. When this test fails together with others here, look at the fill first. The
// 7 presets are also the capacity the preset tests pass.
TEST_F(SettingsReaders, TheDaemonsFirstFillHasTheRowsTheReadersIndex) {
  EXPECT_EQ(108, commontest::QueryInt(SettingsDb(), "SELECT COUNT(*) FROM monitorsettings"));
  EXPECT_EQ(7, commontest::QueryInt(SettingsDb(), "SELECT COUNT(*) FROM colorspacedetails"));
}

// Each field is compared with its own fixture constant, so a shift by one row shows up as wrong
// values from that row on. The sentinel fill also proves which fields the reader leaves alone.
TEST_F(SettingsReaders, ImageAdjustmentTakesEachRowByPositionAndSkipsRow13) {
  ImageAdjustment a = Filled<ImageAdjustment>(kSentinel);
  ASSERT_EQ(0, GetImageAdjustmentInfo(&a));
  const struct {
    const char* field;
    int got, want;
  } rows[] = {
      {"DisplayAspectRatio", a.DisplayAspectRatio, f::kAspectRatio},
      {"CurrentDCIOptions", a.CurrentDCIOptions, f::kDCIOptions},
      {"CurrentDCIOptions4K", a.CurrentDCIOptions4K, f::kDCIOptions4K},
      {"ShowCroppedRegion", a.ShowCroppedRegion, f::kShowCropped},
      {"CroppedRegionOpacity", a.CroppedRegionOpacity, f::kCroppedOpacity},
      {"UseVideoLevels", a.UseVideoLevels, f::kVideoLevels},
      {"Overscan", a.Overscan, f::kOverscan},
      {"ShowBlueChannel", a.ShowBlueChannel, f::kBlueChannel},
      {"Overdrive", a.Overdrive, f::kOverdrive},
      {"Deinterlacer", a.Deinterlacer, f::kDeinterlacer},
      {"Cadence", a.Cadence, f::kCadence},
      {"VerticalResolution", a.VerticalResolution, f::kVactive},
      {"HorizontalResolution", a.HorizontalResolution, f::kHactive},
      {"Region4KPositionX", a.Region4KPositionX, f::kScroll4KX},
      {"Region4KPositionY", a.Region4KPositionY, f::kScroll4KY},
      // No row feeds these: they keep what the caller put there.
      {"DisplayMode4K", a.DisplayMode4K, kSentinel},
      {"Displayed4KCorner", a.Displayed4KCorner, kSentinel},
      {"Show4KPositionOverlay", a.Show4KPositionOverlay, kSentinel},
      {"SourceScaling4K", a.SourceScaling4K, kSentinel},
  };
  // All comparisons share this one line, so the field name in the message is what tells the
  // failures apart.
  for (const auto& r : rows) EXPECT_EQ(r.want, r.got) << r.field;
}

// Rows such as height, width and swap have no member in the record. The reader must still step
// over them, or the input source and what follows would take a neighbour's value.
TEST_F(SettingsReaders, PipSettingsSkipTheRowsWithoutAField) {
  OstrelPIPSettings p = Filled<OstrelPIPSettings>(kSentinel);
  ASSERT_EQ(0, GetPIPSettingsInfo(&p));
  const struct {
    const char* field;
    int got, want;
  } rows[] = {
      {"PipMode", p.PipMode, f::kPipMode},
      {"PipPosition", p.PipPosition, f::kPipPosition},
      {"PipPositionX", p.PipPositionX, f::kPipX},
      {"PipPositionY", p.PipPositionY, f::kPipY},
      {"PipSize", p.PipSize, f::kPipSize},
      {"PipInputSource", p.PipInputSource, f::kPipSource},  // row 7, after height and width
      {"VideoLevel", p.VideoLevel, f::kPipVideoLevel},      // row 9, after the swap row
      {"OverScan", p.OverScan, f::kPipOverScan},
      {"ImageRegion", p.ImageRegion, f::kPipImageRegion},
      {"ShowCroppedRegion", p.ShowCroppedRegion, f::kPipShowCropped},
      {"DP1State", p.DP1State, f::kDP1State},  // row 16, after three skipped rows
      {"DP2State", p.DP2State, f::kDP2State},
      {"HDMIState", p.HDMIState, f::kHDMIState},
  };
  for (const auto& r : rows) EXPECT_EQ(r.want, r.got) << r.field;
}

TEST_F(SettingsReaders, ManagementOsdAndBezelGroups) {
  ManagementInfo m = Filled<ManagementInfo>(kSentinel);
  ASSERT_EQ(0, GetDisplayManagementInfo(&m));
  const int management[][2] = {
      {m.PowerSaverEnabled, f::kPowerSaver},      {m.PowerOnRecallEnabled, f::kPowerOnRecall},
      {m.DDCCICommunicationEnabled, f::kDDCCI},   {m.EDIDUpdateEnabled, f::kEDIDUpdate},
      {m.HotPlugInitiateEnabled, f::kHotPlug},    {m.ManageInternalProcessor, f::kInternalProcessor},
      {m.FWUpdateEnabled, f::kFWURights},         {m.CalibrationSupportEnabled, f::kCalibration},
      {m.DisplayPortHotPlugDetection, f::kDPHPD}, {m.DisplayPortComapatibility, f::kDPCompatibility},
  };
  // The number printed is the place in the table above, counted from 0, not a register id: "row 4"
  // is HotPlugInitiateEnabled.
  for (size_t i = 0; i < std::size(management); ++i) EXPECT_EQ(management[i][1], management[i][0]) << "row " << i;

  OSDMenuAndMessageInfo o = Filled<OSDMenuAndMessageInfo>(kSentinel);
  ASSERT_EQ(0, GetOSDMenuAndMessagesInfo(&o));
  EXPECT_EQ(f::kShowPowerOn, o.PowerStatus);
  EXPECT_EQ(f::kShowSource, o.InputSourceStatus);
  EXPECT_EQ(f::kShowColorSpace, o.MenuColorspaces);
  EXPECT_EQ(f::kWarmUp, o.MenuWarmupTime);
  EXPECT_EQ(f::kCalibDue, o.MenuCalibration);
  EXPECT_EQ(f::kOSDX, o.OSDPositionX);
  EXPECT_EQ(f::kOSDY, o.OSDPositionY);
  EXPECT_EQ(f::kMenuTimeOut, o.MenuMessageTimeOut);
  EXPECT_EQ(f::kOpacity, o.Opacity);
  // The daemon stores register 110 before 109.
  EXPECT_EQ(f::kRotation, o.DisplayRotation);
  EXPECT_EQ(f::kStoredLanguage, o.Language);

  BezelButtonInfo b = Filled<BezelButtonInfo>(kSentinel);
  ASSERT_EQ(0, GetBezelButtonInfo(&b));
  EXPECT_EQ(f::kBezelColor, b.ButtonColor);
  EXPECT_EQ(f::kBezelBrightness, b.ButtonBrightness);
  EXPECT_EQ(f::kBezelAutoFade, b.ButtonAutoFade);
}

TEST_F(SettingsReaders, RemoteManagementTextsAtFullLengthAndTheHardwareAddressFitted) {
  RemoteManagementServer r;
  // Non-zero bytes everywhere mean that a text the reader failed to terminate would run on into
  // the filler and fail the comparison. A zeroed record would hide that.
  std::memset(&r, 0x5A, sizeof(r));
  ASSERT_EQ(0, GetRemoteManagementServerInfo(&r));
  EXPECT_EQ(f::kWebServer, r.RemoteManagementEnabled);
  EXPECT_EQ(f::kIPMode, r.IPConfigurationMode);
  EXPECT_STREQ(f::kIPAddress, r.IPv4Address);
  EXPECT_STREQ(f::kSubnetMask, r.IPv4Subnet);
  EXPECT_STREQ(f::kGateway, r.IPv4Gateway);
  EXPECT_EQ(f::kWSStatus, r.WSManagementStatus);
  EXPECT_EQ(f::kIdentifyStatus, r.WSIdentifySupport);
  // The expected address is worked out from the stored row, because its form depends on whether it
  // fits the field. An address of 17 characters with five colons needs 18 bytes; in a smaller
  // field the 12 digits without the colons are expected.
  const std::string stored =
      commontest::QueryText(SettingsDb(), "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = 90");
  std::string digits;
  for (char c : stored) {
    if (c != ':') digits.push_back(c);
  }
  // The comparison is strict because the terminator needs a byte too: a text exactly as long as
  // the field does not fit and loses its colons.
  EXPECT_STREQ(stored.size() < sizeof(r.MACAddress) ? stored.c_str() : digits.c_str(), r.MACAddress);
}

TEST_F(SettingsReaders, TestPatternAndTextsThatDoNotFitAreCut) {
  TestPatternInfo t;
  std::memset(&t, 0x5A, sizeof(t));
  ASSERT_EQ(0, GetTestPatternInfo(&t));
  EXPECT_EQ(f::kTestPattern, t.TestPatternGenerator);
  EXPECT_EQ(f::kTestPatternEnabled, t.Enabled);
  // The colour values are kept as text in the record while the fixture holds numbers, hence the
  // conversion to decimal before comparing.
  EXPECT_STREQ(std::to_string(f::kTestRed).c_str(), t.RValue);
  EXPECT_STREQ(std::to_string(f::kTestGreen).c_str(), t.GValue);
  EXPECT_STREQ(std::to_string(f::kTestBlue).c_str(), t.BValue);
  EXPECT_EQ(f::kTestPatternStatus, t.Status);

  // Sixteen characters go in and nine come back. The record is not refilled before the second
  // read, so GValue still holds the earlier green value; finding it empty proves that NULL
  // overwrites the field and does not merely skip it.
  SetRegister(TEST_PATTERN_RED, "'0123456789ABCDEF'");
  SetRegister(TEST_PATTERN_GREEN, "NULL");
  ASSERT_EQ(0, GetTestPatternInfo(&t));
  EXPECT_STREQ("012345678", t.RValue) << "cut to the field less one";
  EXPECT_STREQ("", t.GValue) << "NULL reads as the empty text";
}

// Leading blanks are passed over and digits are taken up to the first other character, so ' 12xyz'
// gives 12 and '2.5' gives 2. A value outside the int range gives 0 and is not clamped: 2147483647
// is kept, 2147483648 becomes 0.
TEST_F(SettingsReaders, NumbersThatAreNoNumbersReadAsZero) {
  const struct {
    int registerId;
    const char* sqlValue;
    int want;
  } cases[] = {
      {DISPLAY_FILL_STATUS, "'abc'", 0},
      {DCI_IMAGE_REGION, "NULL", 0},
      {SOURCE_SCALING_4K, "'99999999999'", 0},
      {SHOW_CROPPED_REGION, "' 12xyz'", 12},
      {OPACITY_CROPPED_REGION, "'-7'", -7},
      {VIDEO_LEVEL_STATUS, "''", 0},
      {OVERSCAN_STATUS, "'2147483647'", 2147483647},
      {BLUE_CHANNELS_STATUS, "'-2147483648'", -2147483647 - 1},
      {OVER_DRIVE, "'2147483648'", 0},
      {DEINTERLACING_STATUS, "'2.5'", 2},
  };
  // Each case has a register of its own, so all ten bad values can be stored first and checked
  // with a single read.
  for (const auto& c : cases) SetRegister(c.registerId, c.sqlValue);
  ImageAdjustment a = Filled<ImageAdjustment>(kSentinel);
  ASSERT_EQ(0, GetImageAdjustmentInfo(&a));
  // Must list the fields in the same order as the registers in cases, with the same count, because
  // the loop below pairs the two by index.
  const int got[] = {
      a.DisplayAspectRatio, a.CurrentDCIOptions, a.CurrentDCIOptions4K, a.ShowCroppedRegion, a.CroppedRegionOpacity,
      a.UseVideoLevels,     a.Overscan,          a.ShowBlueChannel,     a.Overdrive,         a.Deinterlacer};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].want, got[i]) << "value " << cases[i].sqlValue;
}

TEST_F(SettingsReaders, SingleRegistersAndStates) {
  // The 8 bytes beyond the documented size are a guard area. They are filled with 'Z' and checked
  // after the long text to show that the reader stays within its size.
  char value[MIVAR_REGISTER_VALUE_SIZE + 8];
  std::memset(value, 'Z', sizeof(value));
  ASSERT_EQ(0, GetRegisterValue(INFO_DISPLAY_MODE, OSTREL_INFO_ID, value));
  EXPECT_STREQ(f::kStoredDisplayMode, value);

  // A longer text than the daemon writes is still cut to 22 characters.
  SetRegister(INFO_DISPLAY_MODE, "'" + std::string(40, 'm') + "'");
  std::memset(value, 'Z', sizeof(value));
  ASSERT_EQ(0, GetRegisterValue(INFO_DISPLAY_MODE, OSTREL_INFO_ID, value));
  EXPECT_EQ(std::string(22, 'm'), value);
  for (size_t i = MIVAR_REGISTER_VALUE_SIZE; i < sizeof(value); ++i) EXPECT_EQ('Z', value[i]) << i;

  // A register without a row, or in the wrong group: 101, buffer untouched.
  std::strcpy(value, "keep");
  // 101 is SQLite's SQLITE_DONE: the statement ran but gave no row. The second call uses a
  // register that exists in another group, so the group is part of the lookup and not just a hint.
  EXPECT_EQ(101, GetRegisterValue(COLORSPACE_RESET, QUICK_ACTION_ID, value));
  EXPECT_EQ(101, GetRegisterValue(VIDEO_INPUT, OSTREL_INFO_ID, value));
  EXPECT_STREQ("keep", value);

  EXPECT_EQ(f::kFWURights, CheckFirmwareUpdateSupport());
  EXPECT_EQ(f::kWSStatus, GetWSManSetupState());
  EXPECT_EQ(f::kIdentifyStatus, GetWSIdentifyState());
  SetRegister(FW_STATUS, "'none'");
  // These single-value functions return the value itself, so they report unreadable text as -1.
  // The record readers differ: they store 0 for such text and still succeed.
  EXPECT_EQ(-1, CheckFirmwareUpdateSupport()) << "rights that are no number cannot be read";
  SetRegister(WS_MANAGEMENT_STATUS, "NULL");
  EXPECT_EQ(-1, GetWSManSetupState());

  // 0 is a real state here, which is why failure has to be -1. Callers should not treat 0 as an
  // error.
  EXPECT_EQ(0, GetMonitorStatus(MIVAR_STATE));
  ExecSql(SettingsDb(), "UPDATE StatusTable SET Status = 3 WHERE RegisterId = 1");
  EXPECT_EQ(3, GetMonitorStatus(FWU_STATUS)) << "the firmware-update state";
  EXPECT_EQ(-1, GetMonitorStatus(2));
}

TEST_F(SettingsReaders, MissingSettingsDatabaseIsReportedAndNeverCreated) {
  // The database has to go before the first call, since every reader below is expected to fail on
  // opening it.
  commontest::RemoveDb(SettingsDb());
  ImageAdjustment a{};
  ManagementInfo m{};
  MonitorInfo mi{};
  ColorSpaceInfo cs[7]{};
  char value[MIVAR_REGISTER_VALUE_SIZE];
  EXPECT_EQ(-1, CheckFirmwareUpdateSupport());
  EXPECT_EQ(-1, GetMonitorStatus(MIVAR_STATE));
  // The record readers promise only a non-zero code on failure, whereas the two state functions
  // above give exactly -1. Callers should therefore test these against 0.
  EXPECT_NE(0, GetImageAdjustmentInfo(&a));
  EXPECT_NE(0, GetDisplayManagementInfo(&m));
  EXPECT_NE(0, GetMoinitorInfo(&mi));
  EXPECT_NE(0, GetColorSpacesInfo(cs, 7));
  EXPECT_NE(0, GetRegisterValue(FW_STATUS, MANAGEMENT_ID, value));
  // SQLite's plain open call creates a file that is not there. This check catches a reader opened
  // that way, which would leave an empty database behind.
  EXPECT_FALSE(commontest::FileExists(SettingsDb())) << "a reader created the settings database";
}

// Name and Active depend on the selected code, while Selected and AutoSwitchStatus are filled
// whatever the code is. Code 7 matches no input, so the name and state put in beforehand must
// survive although the call succeeds.
TEST_F(SettingsReaders, VideoInputNamesTheSelectedInput) {
  const struct {
    int code;
    const char* name;
    int active;
  } cases[] = {
      {0, "Display Port1", f::kDP1State},
      {1, "Display Port2", f::kDP2State},
      {2, "HDMI", f::kHDMIState},
      {7, "unchanged", kSentinel},
  };
  for (const auto& c : cases) {
    SetRegister(VIDEO_INPUT, "'" + std::to_string(c.code) + "'");
    VideoSourceInfo v;
    std::memset(&v, 0, sizeof(v));
    std::strcpy(v.Name, "unchanged");
    v.Active = kSentinel;
    ASSERT_EQ(0, GetVideoInputInfo(&v));
    EXPECT_STREQ(c.name, v.Name) << c.code;
    EXPECT_EQ(c.active, v.Active) << c.code;
    EXPECT_EQ(c.code, v.Selected);
    EXPECT_EQ(f::kAutoSwitch, v.AutoSwitchStatus);
  }
}

// The record is put together from two databases, settings and web. The steps below change one
// source at a time and check which members follow it.
TEST_F(SettingsReaders, MonitorInfoJoinsGroup9TheDisplayDetailsAndTheVideoInput) {
  MonitorInfo m;
  std::memset(&m, 0x5A, sizeof(m));
  // No source feeds these two members. Distinct values show that the reader neither clears them
  // nor swaps one for the other.
  m.SoftPowerState = 77;
  m.RecalibrationAlarmDuration = 88;
  ASSERT_EQ(0, GetMoinitorInfo(&m));
  EXPECT_STREQ(f::kStoredDisplayMode, m.DisplayMode);
  EXPECT_EQ(f::kInfoColorSpace, m.ActiveColorSpace);
  EXPECT_EQ(f::kPipelineDelay, m.VideoPipelineDelay);
  EXPECT_EQ(f::kCalibrationHours, m.LastCalibration);
  EXPECT_EQ(f::kBacklightHours, m.BacklightHours);
  EXPECT_STREQ(f::kSerialNum, m.SerialNumber);
  EXPECT_STREQ(f::kFirmwareRevision, m.OstrelVersion);
  EXPECT_STREQ("Room_1.A", m.DisplayName);
  EXPECT_STREQ("Grading Suite 2", m.DeploymentLocation);
  // tm counts years from 1900 and months from 0, so 5 is June. With tm_isdst at -1, mktime works
  // out daylight saving itself; a fixed 0 could move the result by an hour in zones that have it.
  struct tm day {};
  day.tm_year = 2015 - 1900;
  day.tm_mon = 5;
  day.tm_mday = 15;
  day.tm_isdst = -1;
  EXPECT_EQ(mktime(&day), m.Deployment_Date) << "15 June 2015, 00:00:00 local time";
  EXPECT_EQ(f::kVideoSource, m.ActiveVideoInput);
  EXPECT_EQ(f::kAutoSwitch, m.AutoSwitchSource);
  EXPECT_EQ(77, m.SoftPowerState);
  EXPECT_EQ(88, m.RecalibrationAlarmDuration);

  // The auto-switch state is its own register, whatever the selected input's
  // state (both are 1 in the daemon's first fill).
  SetRegister(AUTO_SWITCH_STATUS, "'0'");
  SetRegister(VIDEO_INPUT, "'1'");  // Display Port2, whose state is 0
  ASSERT_EQ(0, GetMoinitorInfo(&m));
  EXPECT_EQ(0, m.AutoSwitchSource);
  EXPECT_EQ(1, m.ActiveVideoInput);
  // Display Port2 stays selected with its state at 0, so reading 1 here can only come from the
  // auto-switch register.
  SetRegister(AUTO_SWITCH_STATUS, "'1'");
  ASSERT_EQ(0, GetMoinitorInfo(&m));
  EXPECT_EQ(1, m.AutoSwitchSource);
  EXPECT_EQ(1, m.ActiveVideoInput);

  // Without a display details row the three texts are emptied, the date kept.
  ExecSql(commontest::WebDb(), "DELETE FROM tbl_displaydetails");
  // A date that no row could have supplied shows whether the reader touches the member. The return
  // value stays 0: a missing details row is not an error, and the settings part is still filled.
  m.Deployment_Date = 12345;
  std::strcpy(m.DisplayName, "old");
  ASSERT_EQ(0, GetMoinitorInfo(&m));
  EXPECT_STREQ("", m.DisplayName);
  EXPECT_STREQ("", m.DeploymentLocation);
  EXPECT_EQ(12345, m.Deployment_Date);
  EXPECT_STREQ(f::kStoredDisplayMode, m.DisplayMode);

  // A missing web database is a failure and the record is left alone.
  commontest::RemoveDb(commontest::WebDb());
  std::strcpy(m.DisplayName, "kept");
  EXPECT_NE(0, GetMoinitorInfo(&m));
  EXPECT_STREQ("kept", m.DisplayName);
  EXPECT_FALSE(commontest::FileExists(commontest::WebDb()));
}

// The expected texts have no trailing zeros because SQLite drops them when it turns a number into
// text: a stored 0.000 arrives as "0". Code that compares or shows these fields cannot count on
// three decimals.
TEST_F(SettingsReaders, ColorSpacePresetsAsSQLiteRendersThem) {
  ColorSpaceInfo c;
  std::memset(&c, 0, sizeof(c));
  ASSERT_EQ(0, GetColorSpaceInfoById(&c, 3));
  EXPECT_EQ(3, c.ActiveColorSpace);
  EXPECT_EQ(100, c.DisplayLuminance);
  EXPECT_STREQ("BT.709", c.ColorSpaceName);
  EXPECT_STREQ("0.64", c.RedPrimaryX);
  EXPECT_STREQ("0.33", c.RedPrimaryY);
  EXPECT_STREQ("0.451", c.RedPrimaryU);
  EXPECT_STREQ("0.523", c.RedPrimaryV);
  EXPECT_STREQ("0.3", c.GreenPrimaryX);
  EXPECT_STREQ("0.15", c.BluePrimaryX);
  EXPECT_STREQ("0.06", c.BluePrimaryY);
  EXPECT_STREQ("0.313", c.WhitePointX);
  EXPECT_STREQ("0.329", c.WhitePointY);
  EXPECT_STREQ("0.198", c.WhitePointU);
  EXPECT_STREQ("0.468", c.WhitePointV);
  EXPECT_STREQ("2.4", c.Gamma);

  ASSERT_EQ(0, GetColorSpaceInfoById(&c, 6));
  EXPECT_STREQ("-0.001", c.BluePrimaryX);
  EXPECT_STREQ("0", c.BluePrimaryU) << "a stored 0.000";
  ASSERT_EQ(0, GetColorSpaceInfoById(&c, 5));
  EXPECT_STREQ("DCI-P3 Theatre", c.ColorSpaceName) << "a 15-character name is cut to the field";

  // For a number without a row the reader still writes that number into ActiveColorSpace and
  // leaves the rest alone. The record alone therefore looks as if the preset had been found; only
  // the result 101 tells.
  std::strcpy(c.ColorSpaceName, "untouched");
  EXPECT_EQ(101, GetColorSpaceInfoById(&c, 9));
  EXPECT_EQ(9, c.ActiveColorSpace);
  EXPECT_STREQ("untouched", c.ColorSpaceName);

  // The active preset (register 1 = 3), without its name.
  std::memset(&c, 0, sizeof(c));
  std::strcpy(c.ColorSpaceName, "mine");
  ASSERT_EQ(0, GetColorSpaceInfo(&c));
  EXPECT_EQ(f::kActivePreset, c.ActiveColorSpace);
  EXPECT_STREQ("0.64", c.RedPrimaryX);
  EXPECT_STREQ("mine", c.ColorSpaceName);
}

// Renumbering preset 0 to 10 moves the row named "sRGB D65" from first to last. It also separates
// numeric from text order: compared as text, 10 would come before 2.
TEST_F(SettingsReaders, AllPresetsInNumberOrderWithinTheCallersCapacity) {
  // Stored out of order: the reader orders them.
  ExecSql(SettingsDb(), "UPDATE colorspacedetails SET PresetNumber = 10 WHERE PresetNumber = 0");
  ColorSpaceInfo all[8];
  std::memset(all, 0, sizeof(all));
  // The array has one element more than the capacity passed, and this mark in it shows any write
  // beyond the seventh.
  all[7].ActiveColorSpace = kSentinel;
  ASSERT_EQ(0, GetColorSpacesInfo(all, 7));
  const int order[] = {1, 2, 3, 4, 5, 6, 10};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(order[i], all[i].ActiveColorSpace) << i;
  EXPECT_STREQ("sRGB D65", all[6].ColorSpaceName);
  EXPECT_EQ(kSentinel, all[7].ActiveColorSpace);

  ColorSpaceInfo three[4];
  std::memset(three, 0, sizeof(three));
  three[3].ActiveColorSpace = kSentinel;
  // Seven presets exist and room is given for three: the call succeeds with the first three in
  // order. A short array is not reported, so the caller must know how many presets there are.
  ASSERT_EQ(0, GetColorSpacesInfo(three, 3));
  EXPECT_EQ(3, three[2].ActiveColorSpace);
  EXPECT_EQ(kSentinel, three[3].ActiveColorSpace) << "nothing written past the capacity";
}

// The name is made of the function's name and a suffix with the button number plus one, so button
// 0 ends in "(F1)". The 60-character name is first cut to 45; with the 4 characters of "(F2)" that
// makes 49, so Name needs 50 bytes.
TEST_F(SettingsReaders, FunctionButtonsWithNamesMissingNamesAndLongNames) {
  // Function 8 gets a name longer than the 45 characters a name may have.
  const std::string longName(60, 'n');
  ExecSql(commontest::ProfileDb(),
          "UPDATE tbl_functionbutton SET functionname = '" + longName + "' WHERE functionid = 8");

  const struct {
    int button;
    int setting;
    std::string name;
  } cases[] = {
      {0, 3, "Video Level On/Off(F1)"},
      {1, 8, std::string(45, 'n') + "(F2)"},
      {2, kSentinel, "(F3)"},  // function 12 has no name row
      {3, 0, "Next Color Space(F4)"},
  };
  for (const auto& c : cases) {
    FunctionButtonInfo b;
    std::memset(&b, 0, sizeof(b));
    // Button 2 must leave this value in place: its function has no name row, so only the suffix is
    // written. The call still returns 0.
    b.Setting = kSentinel;
    ASSERT_EQ(0, GetFunctionButtonInfoById(&b, c.button)) << c.button;
    EXPECT_EQ(c.setting, b.Setting) << c.button;
    EXPECT_EQ(c.name, b.Name) << c.button;
    EXPECT_EQ(f::kFunctionMode, b.ButtonMode) << "the mode is read for every button";
  }

  char value[MIVAR_REGISTER_VALUE_SIZE];
  char name[MIVAR_FUNCTION_NAME_SIZE];
  // This lookup gives the plain name without the "(F1)" suffix, and the register's value as text.
  EXPECT_EQ(0, GetFunctionButtonNameByRegisterId(FUNCTION_BUTTON_F1, value, name));
  EXPECT_STREQ("3", value);
  EXPECT_STREQ("Video Level On/Off", name);
  // The register is found but its function has no name, so the value is written although the call
  // fails. With no register row at all the result is 101 instead of -1.
  EXPECT_EQ(-1, GetFunctionButtonNameByRegisterId(FUNCTION_BUTTON_F3, value, name));
  EXPECT_STREQ("12", value);
  EXPECT_EQ(101, GetFunctionButtonNameByRegisterId(COLORSPACE_RESET, value, name));
  EXPECT_EQ(0, GetFunctionButtonNameById(9, name));
  EXPECT_STREQ("Next PIP Corner", name);
  EXPECT_EQ(-1, GetFunctionButtonNameById(99, name));

  // A button outside 0 to 3 only reads the mode.
  FunctionButtonInfo b;
  std::memset(&b, 0, sizeof(b));
  std::strcpy(b.Name, "kept");
  ASSERT_EQ(0, GetFunctionButtonInfoById(&b, 4));
  EXPECT_STREQ("kept", b.Name);
  EXPECT_EQ(f::kFunctionMode, b.ButtonMode);
}

// Both texts depend on the row in tbl_wsidentify. Once it is deleted the call fails and offers no
// default texts.
TEST_F(SettingsReaders, WSIdentifyDetailsCarryTheRevisionTheDaemonRecorded) {
  char vendor[MIVAR_WSIDENTIFY_TEXT_SIZE];
  char version[MIVAR_WSIDENTIFY_TEXT_SIZE];
  ASSERT_EQ(0, WSIdentifySupportDetails(vendor, version));
  EXPECT_STREQ("Ostrel", vendor);
  EXPECT_STREQ(f::kFirmwareRevision, version);
  ExecSql(commontest::ProfileDb(), "DELETE FROM tbl_wsidentify");
  EXPECT_EQ(-1, WSIdentifySupportDetails(vendor, version));
}

// The deployment date of the last accepted year reads back as that day's
// local midnight, whatever the clock says (the emulated run past 2038 moves
// it to 15 March 2040, tools/cross-test.sh), never as 1970.
using SettingsReadersPast2038 = SettingsReaders;

// The alias gives this test a suite name of its own over the same fixture, so a test filter can
// pick it out for the run with the moved clock.
TEST_F(SettingsReadersPast2038, DeploymentDate2040RoundTrip) {
  ASSERT_EQ(0, UpdateDeploymentDate("31/12/2040"));
  MonitorInfo m;
  std::memset(&m, 0, sizeof(m));
  ASSERT_EQ(0, GetMoinitorInfo(&m));
  // Larger than 2147483647, so the date cannot pass through a signed 32-bit number of seconds
  // unharmed.
  constexpr int64_t kUtcMidnight = 2240524800;  // 2040-12-31 00:00:00 UTC
  struct tm day {};
  day.tm_year = 2040 - 1900;
  day.tm_mon = 11;
  day.tm_mday = 31;
  day.tm_isdst = -1;
  const time_t local = mktime(&day);
  // mktime gives -1 for a time it cannot represent. Stopping here keeps that from being compared
  // as if it were a date.
  ASSERT_NE(local, static_cast<time_t>(-1));
  // Checks mktime itself against a constant before its result is used as the expected value.
  // tm_gmtoff is the number of seconds east of UTC: one hour east, local midnight comes 3600
  // seconds earlier, at 2240521200.
  EXPECT_EQ(static_cast<int64_t>(local), kUtcMidnight - day.tm_gmtoff) << "31 December 2040, 00:00:00 local time";
  EXPECT_EQ(static_cast<int64_t>(local), static_cast<int64_t>(m.Deployment_Date));
}
