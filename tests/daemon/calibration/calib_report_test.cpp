// The calibration report: golden reports (fixtures written from the report
// format by a separate writer), the writers' failures, the names made of
// checked components, the copy to the stick through the simulated monitor's
// reports, and the upload to a real FTP server (Debian's pyftpdlib, started
// here on a loopback address in a network namespace of its own) with the
// credentials absent from every log.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HostileTree.h"
#include "MIVArCalibCalc.h"
#include "MIVArCalibReport.h"
#include "MIVArCalibrationState.h"
#include "MIVArDBHandler.h"
#include "MIVArErrStatus.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "SimInstrument.h"
#include "TesmarRxHandler.h"

// Drives a calibration report from its name to its delivery: the name is built from the monitor's
// serial number, the writers append their sections to that file, and the result is compared as
// text, copied to a stick or uploaded. ReportFixture answers for the serial number with a hook and
// needs no monitor; ReportSimTest gets it from the simulated monitor, and FtpUploadTest adds a
// server on top. A report starts with CreateCalibReportFileName, which fills the path and empties
// the file. The hooks, Module, Debug and CalibrationDevice are process-wide, so they are put back
// after use.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using simapp::Bytes;

// What ReportSerialHook hands out. The text "<unreadable>" is a marker that makes the hook fail
// with -1 instead of returning a serial number.
std::string gSerial = "MV24A00042";
int ReportSerialHook(char* out, size_t size) {
  if (gSerial == "<unreadable>") return -1;
  snprintf(out, size, "%s", gSerial.c_str());
  return 0;
}

// Fixtures are read from the source tree through MIVAR_SOURCE_DIR, so the working directory of the
// test run does not matter.
std::string Golden(const std::string& name) {
  return mivartest::ReadFile(std::string(MIVAR_SOURCE_DIR) + "/tests/fixtures/calibration/" + name);
}

// The record is cleared first, so fields not given here are zero; a set without xy carries the
// chromaticity 0, 0.
MeasureSet Set(RGB c, XYZ m, xyChromaticity xy = {0, 0}) {
  MeasureSet s;
  std::memset(&s, 0, sizeof s);
  s.Color = c;
  s.Measurement = m;
  s.CalculatedValues = xy;
  return s;
}

// Chromaticities are whole thousandths: 640 stands for x = 0.640.
ColorSpacePresets Preset(XY r, XY g, XY b, XY w, UINT8 lum) {
  ColorSpacePresets p{};
  p.RedXY = r;
  p.GreenXY = g;
  p.BlueXY = b;
  p.WhitePointXY = w;
  p.Luminance = lum;
  return p;
}

// The inputs the golden reports were written from.
struct ReportInputs {
  // The fourth colour is nearly the sum of the first three, as white is on an additive display: Y
  // is 41.5 + 150.25 + 12 = 203.75. The fifth is close to black.
  XYZ basics[BASIC_COLOR_COUNT] = {
      {80.123, 41.5, 2.25}, {55.5, 150.25, 20.125}, {30.0, 12.0, 160.5}, {165.625, 203.75, 182.875}, {0.1, 0.11, 0.16}};
  MeasureSet rgbw[4] = {Set({255, 0, 0}, {50.5, 25.25, 2.125}), Set({0, 255, 0}, {40, 120, 15}),
                        Set({0, 0, 255}, {20, 8, 100}), Set({255, 255, 255}, {110.5, 153.75, 117.125})};
  // The chromaticities agree with the readings beside them: the first set sums to 60 + 128 + 115 =
  // 303, and 60 / 303 = 0.198. Change a reading and its pair has to change too, along with the
  // golden file.
  MeasureSet secondaries[3] = {Set({0, 255, 255}, {60, 128, 115}, {0.198, 0.422}),
                               Set({255, 0, 255}, {70, 33, 102}, {0.341, 0.161}),
                               Set({255, 255, 0}, {90, 145, 17}, {0.357, 0.575})};
  ColorSpacePresets target = Preset({640, 330}, {300, 600}, {150, 60}, {313, 329}, 250);
  // Each coordinate is one thousandth away from the target's, so a report with the two presets
  // swapped no longer matches the golden text.
  ColorSpacePresets calibrated = Preset({641, 331}, {301, 599}, {151, 61}, {312, 330}, 250);
  GreyscaleValidation grey{};
  MeasureSet cc[COLOR_CHECKER_PATCHES];
  MeasureSet own[3] = {Set({10, 20, 30}, {1.25, 2.5, 3.75}), Set({200, 100, 50}, {40.125, 30.0, 10.5}),
                       Set({255, 255, 255}, {150.0, 160.0, 170.0})};
  // Readings are derived from the index, which makes a shifted or swapped row visible: patch 4
  // reads 5, 10, 15 and grey level 4 reads 4, 4.5, 4.25.
  ReportInputs() {
    for (int i = 0; i < COLOR_CHECKER_PATCHES; ++i) {
      cc[i] = CCsRGBInput[i];
      cc[i].Measurement = XYZ{i + 1.0, 2.0 * (i + 1), 3.0 * (i + 1)};
    }
    grey.NumLevels = GREYSCALE_LEVELS;
    for (int i = 0; i < GREYSCALE_LEVELS; ++i) {
      // The levels run 0, 7, 15, 23 and so on, one below each multiple of 8, so that index 32
      // gives 255 and still fits a UINT8. Index 0 is set apart because the formula would give -1.
      grey.Levels[i] = static_cast<UINT8>(i == 0 ? 0 : 8 * i - 1);
      grey.Values[i] = XYZ{double(i), i + 0.5, i + 0.25};
    }
  }
};

// The channel series of a calibration: the ramp and the grey-scale file.
void MeasuredRamp(const XYZ* basics) {
  // Ramp is a global that other tests fill too, so it is cleared; entry 0 then stays as level 0
  // with a zero reading.
  std::memset(&Ramp, 0, sizeof Ramp);
  for (int i = 1; i < 17; ++i) {
    // Steps of 16 up to 240; the last would be 256, which a uint8_t would wrap to 0, so it is 255.
    Ramp.Levels[i] = static_cast<uint8_t>(i == 16 ? 255 : 16 * i);
    Ramp.xyz[i] = XYZ{1.5 * i, 2.0 * i, 2.5 * i};
  }
  Ramp.GsTotal = 17;
  // Written while Ramp still holds its 17 measured levels, before the insertion below. A failed
  // ASSERT here leaves only this helper, not the calling test, but still marks the test failed.
  ASSERT_EQ(WriteGreyScaleMeasurementToFileForThirdParty(basics), 0);
  // The post-LUT calculation then inserts its extra grey levels.
  std::memmove(&Ramp.Levels[10], &Ramp.Levels[9], 8);
  // Source and destination overlap, hence memmove: entries 9 to 16 move to 10 to 17, levels and
  // readings alike, so that pairs stay together.
  std::memmove(&Ramp.xyz[10], &Ramp.xyz[9], 8 * sizeof(XYZ));
  // 131 keeps the levels ascending between 128 at index 8 and 144, now at index 10. Its reading of
  // 99, 99, 99 is no step of the measured series, so it stands out if it turns up in a report.
  Ramp.Levels[9] = 131;
  Ramp.xyz[9] = XYZ{99, 99, 99};
  Ramp.GsTotal = 18;
}

// The writers get the path as the monitor sees it, and root maps it into a temporary folder.
// Reading a report back therefore goes through root.At.
struct ReportFixture : ::testing::Test {
  mivartest::TempRoot root;
  ReportInputs in;
  char path[CALIB_REPORT_PATH_LEN] = {};
  void SetUp() override {
    gSerial = "MV24A00042";
    // Replaces the reader of the monitor's serial number, so a report can be named without a bus
    // or a receiver.
    gReadMonitorSerialNumber = ReportSerialHook;
    CalibrationDevice = I1D3;
    sCalibrationParams.CalibrationType = STANDARD_CALIBRATION;
    std::memset(&sBrevikCalXmlData, 0, sizeof sBrevikCalXmlData);
  }
  void TearDown() override {
    ResetCalibPeerHooks();
    CalibrationDevice = INVALID_DEVICE;
    // The log gates are closed here and not in the test that opens them, so a test that stops at a
    // failed ASSERT cannot leave them open for the next one.
    Module = 0;
    Debug = 0;
  }
  std::string Report() const { return mivartest::ReadFile(root.At(path)); }
};

TEST_F(ReportFixture, GoldenColorCheckerReport) {
  MeasuredRamp(in.basics);
  ASSERT_EQ(CreateCalibReportFileName(path), 0);
  EXPECT_STREQ(path, "/home/divudazorivEdo/MV24A00042.txt");
  // Kept to compare after the write, because the writer receives the caller's array itself and not
  // a copy.
  const XYZ before = in.basics[RED];
  ASSERT_EQ(WriteCalMeasurementsToFile(path, in.basics), 0);
  EXPECT_EQ(in.basics[RED].X, before.X);  // the caller's colours stay as measured
  // The sections stand in the file in the order of these calls, so changing the order changes the
  // golden text.
  ASSERT_EQ(WritePresetNametoFile(path, "sRGB D65"), 0);
  ASSERT_EQ(WriteValidationMeasurements(path, in.cc, COLOR_CHECKER_PATCHES, &in.grey), 0);
  ASSERT_EQ(WritePrimaries(path, in.target, in.calibrated, in.rgbw, in.secondaries), 0);
  EXPECT_EQ(Report(), Golden("report-colorchecker.txt"));
}

TEST_F(ReportFixture, GoldenReportWithTheFilesOwnPatches) {
  CalibrationDevice = KLEIN;
  sCalibrationParams.CalibrationType = USER_CALIBRATION;
  // Together with USER_CALIBRATION this tag says that the calibration file brought its own
  // validation patches.
  sBrevikCalXmlData.sBrevikCalXmlStatus.ValidationPatternTag = 1;
  MeasuredRamp(in.basics);
  ASSERT_EQ(CreateCalibReportFileName(path), 0);
  ASSERT_EQ(WriteCalMeasurementsToFile(path, in.basics), 0);
  // A name that fills its 15 characters without a terminator is cut there.
  const char names[2][PRESET_NAME_LEN] = {{'S', 't', 'u', 'd', 'i', 'o'}, {'B', 'T', '.', '2', '0', '2', '0'}};
  for (const auto& name : names) {
    // The report is not emptied between the rounds, so the golden file holds both sets of sections
    // one after the other.
    ASSERT_EQ(WritePresetNametoFile(path, name), 0);
    ASSERT_EQ(WriteValidationMeasurements(path, in.own, 3, &in.grey), 0);  // no grey scale with own patches
    // Without secondaries the pointer is null, which the writer accepts and still returns 0.
    ASSERT_EQ(WritePrimaries(path, in.target, in.calibrated, in.rgbw, nullptr), 0);
  }
  EXPECT_EQ(Report(), Golden("report-own-patches.txt"));

  ASSERT_EQ(CreateCalibReportFileName(path), 0);  // a new report empties the file
  EXPECT_EQ(Report(), "");
  // Fifteen letters and no terminator: a writer that treated the name as a C string would read on
  // past the array.
  const char full[PRESET_NAME_LEN] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'};
  ASSERT_EQ(WritePresetNametoFile(path, full), 0);
  EXPECT_EQ(Report(), "\n#PRESET NAME\nABCDEFGHIJKLMNO\n");
}

TEST_F(ReportFixture, InstrumentLine) {
  const std::pair<int, std::string> cases[] = {{I1D3, "i1Display3\n"},
                                               {CA310, "Konica/Minolta CA-310\n"},
                                               {KLEIN, "Klein\n"},
                                               {PR_DEVICE, "PhotoResearch Device\n"},
                                               {INVALID_DEVICE, ""}};
  // One ramp serves all the devices, as only the instrument changes between the rounds.
  MeasuredRamp(in.basics);
  for (const auto& [device, line] : cases) {
    CalibrationDevice = device;
    // Empties the report of the previous device, so the text compared below starts at offset 0
    // with this device's line.
    ASSERT_EQ(CreateCalibReportFileName(path), 0);
    ASSERT_EQ(WriteCalMeasurementsToFile(path, in.basics), 0);
    // The 33 is the fixed text around the name: 24 characters up to and including the tab, and 9
    // for "#MEAS_NUM". With INVALID_DEVICE the name and its line end are both absent, so the
    // column heading follows the tab directly.
    EXPECT_EQ(Report().substr(0, 33 + line.size()), "#Calibration Equipment:\t" + line + "#MEAS_NUM") << device;
  }
}

TEST_F(ReportFixture, WritersFailWhenTheFileDoesNotOpen) {
  // Both log gates are opened before the capture, because the messages looked for below are
  // printed through them.
  Module = 1;
  Debug = 1;
  const char* missing = "/home/divudazorivEdo/no-such-folder/report.txt";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(WriteCalMeasurementsToFile(missing, in.basics), FAILURE);
  EXPECT_EQ(WritePresetNametoFile(missing, "x"), FAILURE);
  EXPECT_EQ(WriteValidationMeasurements(missing, in.cc, 24, nullptr), FAILURE);
  EXPECT_EQ(WritePrimaries(missing, in.target, in.calibrated, in.rgbw, nullptr), FAILURE);
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (const char* w :
       {"WriteCalMeasurementsToFile", "WritePresetNametoFile", "WriteValidationMeasurements", "WritePrimaries"})
    EXPECT_NE(out.find(std::string("pFile NULL ") + w), std::string::npos) << w;
  // A missing folder is an error for the writers and is not created on the way.
  EXPECT_FALSE(fs::exists(root.At("/home/divudazorivEdo/no-such-folder")));
}

struct NameCase {
  const char* serial;
  bool ok;
};

// Letters, digits, dash, underscore and inner dots pass. Separators, blanks, control characters,
// other punctuation, a leading dot and an empty name are refused, as is a serial number that
// cannot be read.
TEST_F(ReportFixture, ReportNamesOnlyFromCheckedSerialNumbers) {
  const NameCase cases[] = {
      {"MV24A00042", true}, {"A-1_b.2", true},     {"../../etc/passwd", false}, {"a/b", false},
      {".hidden", false},   {"", false},           {"with space", false},       {"tab\tx", false},
      {"line\nend", false}, {"semi;colon", false}, {"<unreadable>", false},     {"x*", false},
  };
  // Lists the regular files only, sorted, since a directory iterator promises no order.
  auto reports = [&] {
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(root.At("/home/divudazorivEdo")))
      if (e.is_regular_file()) made.push_back(e.path().filename());
    std::sort(made.begin(), made.end());
    return made;
  };
  // Taken before the first call, so files already in the folder count as expected and only new
  // ones show up as a difference.
  std::vector<std::string> want = reports();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.serial);
    gSerial = c.serial;
    EXPECT_EQ(CreateCalibReportFileName(path), c.ok ? 0 : FAILURE);
    if (!c.ok) {
      // A failure also clears the path. The first refused case follows an accepted one, so the
      // array still held "A-1_b.2.txt" at its end and a path left over would be noticed.
      EXPECT_STREQ(path, "");
    }
  }
  // Nothing but the two good reports was created in the folder.
  want.insert(want.end(), {"A-1_b.2.txt", "MV24A00042.txt"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(reports(), want);
  // From the report folder, two levels down, "../../etc/passwd" plus the extension would have
  // landed here.
  EXPECT_FALSE(fs::exists(root.At("/etc/passwd.txt")));
}

// Four is a minimum width and not a fixed one: five digits are kept whole, and "00012" does not
// lose its leading zeros.
TEST(BackLightString, PaddedToFourDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"7", "0007"}, {"420", "0420"}, {"0", "0000"}, {"1234", "1234"}, {"12345", "12345"}, {"00012", "00012"},
  };
  for (auto [in, want] : cases) {
    char buf[16];
    snprintf(buf, sizeof buf, "%s", in);
    EXPECT_EQ(CreateFourDigitBackLightString(buf, sizeof buf), 0) << in;
    EXPECT_STREQ(buf, want);
  }
  // Anything but digits is refused, including a sign, a leading blank, an exponent and the empty
  // string.
  for (const char* bad : {"", "-7", "7a", "../1", " 7", "1e3"}) {
    char buf[16];
    snprintf(buf, sizeof buf, "%s", bad);
    EXPECT_EQ(CreateFourDigitBackLightString(buf, sizeof buf), FAILURE) << bad;
  }
  // Four digits and the terminator need five bytes and there are four. The buffer must come back
  // unchanged, not half padded.
  char small[4] = {'7', 0, 0, 0};
  EXPECT_EQ(CreateFourDigitBackLightString(small, sizeof small), FAILURE);  // "0007" does not fit
  EXPECT_STREQ(small, "7");
}

// ---- Against the simulated monitor ----

class ReportSimTest : public simapp::SimAppTest {
 protected:
  void SetUp() override {
    simapp::SimAppTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked for
    // before going on.
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateWebDB(), 0);
    CreateDB = 0;
    // Has to run before the first request, as the answers arrive through the receiver.
    StartReceiver();
    CalibrationDevice = I1D3;
    // The serial number comes with the revision report (group 10), as at start-up.
    ASSERT_EQ(Request(10), 0);
    char serial[32] = {};
    ASSERT_EQ(ReadMonitorSerialNumber(serial, sizeof serial), 0);
    ASSERT_STREQ(serial, "MV24A00042");
    // Possible only now that the revision report has delivered the serial number the name is made
    // of.
    ASSERT_EQ(CreateCalibReportFileName(path_), 0);
    ASSERT_EQ(WritePresetNametoFile(path_, "sRGB D65"), 0);
    report_ = mivartest::ReadFile(root_->At(path_));
    // An empty reference would also match an empty copy, so the comparisons later on need some
    // text here.
    ASSERT_FALSE(report_.empty());
  }
  void TearDown() override {
    ResetCalibPeerHooks();
    CalibrationDevice = INVALID_DEVICE;
    simapp::SimAppTest::TearDown();
  }
  // A group report asked for and waited for. Its status (2: none came).
  int Request(UINT8 group) {
    // Armed before the command goes out, so an answer that comes back at once is not missed.
    ArmConfirmation(TESMAR_MSG_GROUP_REQUEST, group);
    if (SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, group, nullptr) != 0) return -1;
    // Keeps its value when no answer arrives in time, which is why the result of the wait itself
    // is not looked at.
    UINT8 status = TESMAR_STATUS_NO_ANSWER;
    WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, simapp::kAnsweredWaitS, &status);
    return status;
  }
  std::string Stick(int bus) const { return root_->At("/media/zadozovizad" + std::to_string(bus)); }
  // Paths come back relative to dir and sorted, so they compare directly with a literal list. A
  // folder that does not exist gives an empty list, the same as an empty folder.
  std::vector<std::string> Files(const std::string& dir) const {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir));
    std::sort(out.begin(), out.end());
    return out;
  }
  char path_[CALIB_REPORT_PATH_LEN] = {};
  std::string report_;
};

TEST_F(ReportSimTest, CopiedToTheStickUnderSerialAndHours) {
  fs::create_directories(Stick(3));
  ASSERT_EQ(CopyCalibrationReportFileToUSB(path_, 3), 0);
  // The name is the serial number, a dash and the backlight hours: the simulator starts at 420,
  // padded to 0420. The list is compared whole, so a leftover temporary would fail it.
  EXPECT_EQ(Files(Stick(3)), (std::vector<std::string>{"MV24A00042-0420.txt"}));
  EXPECT_EQ(mivartest::ReadFile(Stick(3) + "/MV24A00042-0420.txt"), report_);
  // The monitor-information report was asked for.
  bool asked = false;
  // For a group request the module field carries the group number, here 9. Messages marked osd are
  // left out of the search.
  for (const tesmarsim::AppMessage& m : app_->Messages())
    asked |= !m.osd && m.cmdId == TESMAR_MSG_GROUP_REQUEST && m.module == 9;
  EXPECT_TRUE(asked);

  // One value below four digits and one above: 7 is padded to 0007, while 12345 keeps its five
  // digits.
  const std::pair<int, const char*> hours[] = {{7, "MV24A00042-0007.txt"}, {12345, "MV24A00042-12345.txt"}};
  for (auto [h, name] : hours) {
    ASSERT_TRUE(app_->SetRegisterOnMonitor(9, INFO_BACKLIGHT_HOURS, h));
    Settle();
    // The stick is emptied each round, otherwise the file of the previous hours would still be in
    // the list.
    fs::remove_all(Stick(3));
    fs::create_directories(Stick(3));
    ASSERT_EQ(CopyCalibrationReportFileToUSB(path_, 3), 0);
    EXPECT_EQ(Files(Stick(3)), (std::vector<std::string>{name}));
  }
}

TEST_F(ReportSimTest, CopyFailuresAreReported) {
  fs::create_directories(Stick(2));
  // No monitor-information report: nothing copied.
  app_->NeverAnswer(TESMAR_MSG_GROUP_REQUEST, 9, 1);
  EXPECT_EQ(CopyCalibrationReportFileToUSB(path_, 2), FAILURE);
  EXPECT_TRUE(Files(Stick(2)).empty());
  Settle();
  // No stick folder where the bus says: the copy fails and says so.
  EXPECT_EQ(CopyCalibrationReportFileToUSB(path_, 4), FAILURE);
  // The copy must not create the mount folder itself, as the file would then sit on the internal
  // disk and not on a stick.
  EXPECT_FALSE(fs::exists(Stick(4)));
  // A serial number unfit for a name.
  gReadMonitorSerialNumber = [](char* out, size_t size) {
    snprintf(out, size, "../../../x");
    return 0;
  };
  EXPECT_EQ(CopyCalibrationReportFileToUSB(path_, 2), FAILURE);
  EXPECT_TRUE(Files(Stick(2)).empty());
  EXPECT_FALSE(fs::exists(root_->At("/x-0420.txt")));
  // A report that is not there.
  gReadMonitorSerialNumber = ReadMonitorSerialNumber;
  // The proper serial reader is back and the folder of bus 2 exists, so the missing source is what
  // makes this call fail.
  EXPECT_EQ(CopyCalibrationReportFileToUSB("/home/divudazorivEdo/none.txt", 2), FAILURE);
}

// A link or a FIFO on the stick in the report's place fails the copy; what
// the link points at is left alone.
TEST_F(ReportSimTest, CopyNeverWritesThroughALink) {
  // For the FIFO, failing matters as much as not writing: a plain open for writing blocks until a
  // reader comes, and none does.
  for (mivartest::Hostile kind : {mivartest::Hostile::kLinkAtFile, mivartest::Hostile::kFifoAtFile}) {
    SCOPED_TRACE(mivartest::Name(kind));
    fs::remove_all(Stick(3));
    const mivartest::Outside outside(root_->At("/outside"));
    // Planted under the exact name the copy will choose, with the simulator's 420 hours; under
    // another name the copy would simply succeed beside it.
    ASSERT_TRUE(mivartest::Plant(kind, Stick(3), "MV24A00042-0420.txt", outside));
    // The snapshot is taken after planting, so it already contains whatever Plant put outside.
    const auto before = mivartest::Tree(outside.folder);
    EXPECT_EQ(CopyCalibrationReportFileToUSB(path_, 3), FAILURE);
    EXPECT_EQ(mivartest::Tree(outside.folder), before);
    // The one entry is the planted one.
    EXPECT_EQ(mivartest::Tree(Stick(3)).size(), 1u) << "no temporary left on the stick";
  }
}

// ---- FTP upload ----

constexpr const char* kFtpUser = "upl0ader";
// Neither credential is an ordinary word, so finding one in a log means it was leaked and not that
// the text happens to contain it.
constexpr const char* kFtpPassword = "Zq7-s3cretPw";
constexpr const char* kFtpAddress = "127.0.10.9";
// Debian's package; the python of PATH may be another one without it.
constexpr const char* kPython = "/usr/bin/python3";
// An upper limit in milliseconds for the interpreter to start and bind; the wait ends as soon as
// the server reports.
constexpr int kFtpReadyMs = 20000;

// With -c, sys.argv[0] is "-c" itself, so the four arguments begin at index 1. "ready" is printed
// after the server object has bound its port, so a client may connect once it is seen; the flush
// is needed because stdout is a pipe.
const char* kFtpServer = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
user, password, home, address = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmw")
FTPHandler.authorizer = authorizer
server = FTPServer((address, 21), FTPHandler)
print("ready", flush=True)
server.serve_forever(timeout=0.2)
)";

// The FTP server on port 21 of a loopback address, in a network namespace
// that only this test's thread (and the server it starts) is in.
class FtpUploadTest : public ReportSimTest {
 protected:
  void SetUp() override {
    ReportSimTest::SetUp();
    if (HasFatalFailure()) return;
    // A skip returns from SetUp but TearDown still runs, with hostNs_ and server_ at -1 so that it
    // has nothing to undo there.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    // Opened before unshare, because afterwards the same path could name the new namespace and the
    // way back would be lost.
    hostNs_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hostNs_, 0);
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
    // Made after unshare, so that its ioctls act on the new namespace's loopback interface.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
    // A new namespace starts with its loopback down, and nothing could connect. The flags are read
    // first so that the others keep their values.
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0);
    close(s);
    home_ = root_->path() + "/ftp-home";
    fs::create_directories(home_ + "/Factory");
    ScriptFtpDetails({127, 0, 10, 9}, kFtpUser, kFtpPassword);
  }
  void TearDown() override {
    // The server goes first, then the thread returns to the host's network, and the simulator is
    // taken down last. Without the return, later tests in this process would run in the empty
    // namespace.
    StopServer();
    if (hostNs_ >= 0) {
      setns(hostNs_, CLONE_NEWNET);
      close(hostNs_);
    }
    ReportSimTest::TearDown();
  }
  void ScriptFtpDetails(std::vector<uint8_t> server, const std::string& user, const std::string& password) {
    // 38 bytes: own address at 0, server address at 4, user at 8 and password at 23, with 15 bytes
    // for each text. The zero fill pads a shorter text, and one of 15 or more fills its field
    // without a terminator.
    Bytes d(38, 0);
    const uint8_t own[4] = {127, 0, 10, 2};
    std::memcpy(d.data(), own, 4);
    std::memcpy(d.data() + 4, server.data(), 4);
    std::memcpy(d.data() + 8, user.data(), std::min<size_t>(15, user.size()));
    std::memcpy(d.data() + 23, password.data(), std::min<size_t>(15, password.size()));
    app_->ScriptReply(TESMAR_MSG_CONFIGURATION, 1, TESMAR_MSG_CONFIGURATION, 1, d);
  }
  // The password is a parameter so that the server can expect another one than the scaler reports.
  void StartServer(const char* password = kFtpPassword) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicate on stdout does not inherit close-on-exec, while both original pipe ends close
    // in the child.
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    const std::string log = root_->path() + "/ftp-server.log";
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The server is killed with the test, however the test ends.
    std::vector<std::string> args = {
        "/usr/bin/setpriv", mivartest::kSetprivPdeathsig, "--", kPython, "-c", kFtpServer, kFtpUser, password, home_,
        kFtpAddress};
    // The pointers refer to the strings in args, so args must stay alive and unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&server_, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With our write end closed, a server that dies early gives end of file: poll returns, read
    // yields 0 and ready is false, without waiting out the full time.
    close(out[1]);
    ASSERT_EQ(rc, 0) << "cannot run " << kPython;
    pollfd p{out[0], POLLIN, 0};
    char buf[16] = {};
    const bool ready = poll(&p, 1, kFtpReadyMs) == 1 && read(out[0], buf, sizeof buf - 1) > 0;
    // Kept open while the server runs: its later writes must not break it.
    serverOut_ = out[0];
    ASSERT_TRUE(ready && std::string(buf).rfind("ready", 0) == 0)
        << "the FTP server did not start (python3-pyftpdlib missing?): " << mivartest::ReadFile(log);
  }
  void StopServer() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      int status = 0;
      // Reaps the child, so no zombie stays behind and the port is free when this returns.
      waitpid(server_, &status, 0);
      server_ = -1;
    }
    if (serverOut_ >= 0) close(serverOut_);
    serverOut_ = -1;
  }
  // Runs the upload with every log gate open; what it printed, on either stream.
  std::string Upload(int* result) {
    // The gates are opened wide because a credential printed only at a high debug level has to be
    // caught too.
    Module = 1;
    Debug = 3;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    *result = CopyFileToFTP(path_);
    std::string out = ::testing::internal::GetCapturedStdout();
    out += ::testing::internal::GetCapturedStderr();
    Module = 0;
    Debug = 0;
    return out;
  }
  // Nothing that carries a credential: our output, the command log, the
  // simulator's own log.
  void ExpectNoCredentials(const std::string& printed) {
    // The user name counts as a credential just like the password.
    for (const char* secret : {kFtpUser, kFtpPassword}) {
      EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
      EXPECT_EQ(root_->CommandLog().find(secret), std::string::npos) << secret;
      for (const std::string& v : sim_->log().Violations()) EXPECT_EQ(v.find(secret), std::string::npos);
    }
  }
  int hostNs_ = -1;
  pid_t server_ = -1;
  int serverOut_ = -1;
  std::string home_;
};

TEST_F(FtpUploadTest, ReportReachesTheFactoryServer) {
  StartServer();
  int result = -1;
  const std::string printed = Upload(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Files(home_), (std::vector<std::string>{"Factory/FAC-0042-7B.txt"})) << printed;
  EXPECT_EQ(mivartest::ReadFile(home_ + "/Factory/FAC-0042-7B.txt"), report_);
  ExpectNoCredentials(printed);
  // The address is logged in full but without the user and password that an FTP URL can carry.
  EXPECT_NE(printed.find("ftp://127.0.10.9/Factory/FAC-0042-7B.txt"), std::string::npos) << printed;
  // The factory id and the FTP details were asked for.
  bool factoryId = false, details = false;
  for (const tesmarsim::AppMessage& m : app_->Messages()) {
    factoryId |= !m.osd && m.cmdId == TESMAR_MSG_GROUP_REQUEST && m.module == 14;
    details |= !m.osd && m.cmdId == TESMAR_MSG_CONFIGURATION && m.module == 1;
  }
  EXPECT_TRUE(factoryId);
  EXPECT_TRUE(details);
}

TEST_F(FtpUploadTest, RefusedLoginUploadsNothingAndPrintsNoCredential) {
  // The scaler still reports the usual password, so the server itself turns the login down.
  StartServer("another-password");
  int result = -1;
  const std::string printed = Upload(&result);
  EXPECT_EQ(result, 0);  // not judged by the factory calibration
  EXPECT_TRUE(Files(home_).empty());
  EXPECT_NE(printed.find("report upload failed"), std::string::npos) << printed;
  ExpectNoCredentials(printed);
}

TEST_F(FtpUploadTest, NothingUploadedWithoutCheckedDetails) {
  StartServer();
  // A factory id that would climb out of the upload folder.
  Bytes id = {'.', '.', '/', '.', '.', '/', 'x', 0, 0, 0, 0};
  app_->ScriptReply(TESMAR_MSG_GROUP_REQUEST, 14, TESMAR_MSG_GROUP_REQUEST, 14, id, 0, 1);
  int result = -1;
  std::string printed = Upload(&result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Files(home_).empty());
  // The whole temporary root is searched and not just the FTP home, since a climbing name could
  // come to rest anywhere below it.
  for (const std::string& f : Files(root_->path())) EXPECT_NE(fs::path(f).filename(), "x.txt") << f;
  ExpectNoCredentials(printed);
  Settle();

  // No FTP details from the scaler: nothing is tried.
  app_->ClearScripts();
  app_->NeverAnswer(TESMAR_MSG_CONFIGURATION, 1, 1);
  printed = Upload(&result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Files(home_).empty());
  EXPECT_NE(printed.find("no FTP details"), std::string::npos);
  Settle();

  // The details answered but the server is elsewhere: a bounded failure.
  ScriptFtpDetails({127, 0, 10, 10}, kFtpUser, kFtpPassword);
  // The server listens on one address only, and this one differs in the last byte, so the
  // connection finds no listener.
  printed = Upload(&result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Files(home_).empty());
  ExpectNoCredentials(printed);
}

}  // namespace
