// A factory calibration started from the web, end to end with each of the
// four instruments: the real MIVArApp finds the instrument plugged into the
// simulated monitor (the i1Display3 on emulated usbfs, the CA-310, the Klein
// and the PhotoResearch on pty pairs behind their USB adapters), the web
// application asks for a job while the scaler is in factory mode, the user
// agrees on the OSD, and the daemon calibrates the seven presets by measuring
// the simulated panel through the instrument.
//
// Each instrument reads the light of the patch the simulated monitor shows,
// asked of tesmar-sim at every reading together with the monitor's state, in
// one request. When the white of a preset's primaries is read (the preset
// active, its luminance set, before the next preset takes the panel), that
// state is kept: once the job is over, each of the seven is judged by the
// independent judge against its own copy of the preset's target, with the
// light through the preset at the backlight of that reading, within what the
// simulated panel allows (its gamut, and the white its luminance steps reach);
// the target the simulator stored for the preset is checked against that copy
// too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ColorJudge.h"
#include "I1d3Light.h"
#include "MIVArCalibProcedures.h"
#include "MIVArCalibration.h"
#include "MIVArColorimeterHandler.h"
#include "SerialInstruments.h"
#include "SimPanelFigures.h"
#include "UsbRig.h"
#include "UsbfsInstrument.h"

namespace e2e {
namespace {

using colorjudge::Rgb;
using colorjudge::Xyz;

enum class Kind { kI1Display3, kCa310, kKlein, kPhotoResearch };

struct Case {
  const char* name;
  Kind kind;
  bool noise;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What the simulated monitor shows at a reading.
struct View {
  int active = -1;
  bool fullDrive = false;
  Rgb patch;
  colorjudge::Preset stored{};  // the active preset as the scaler stores it
  double backlight = 0;         // as the simulator gives it
  Xyz light;                    // of the patch (noise-free)
  bool lit = false;
};

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

int16_t Short(const std::vector<uint8_t>& r, size_t at) { return static_cast<int16_t>(r[at] | (r[at + 1] << 8)); }

// The time scale of a run. A reading waits for one request to the simulator
// (its state and the light; the presets are judged after the job), which
// takes some tens of milliseconds on a loaded machine and up to some
// hundreds once in a while; the daemon, the simulator and the instrument's
// thread must each be given a core in between. The CA-310 gives an answer
// 2.1 s of polls and the Klein (1 s for an answer) its second: at the rig's
// scale (420 ms and 200 ms) a machine loaded eight times over its cores ended
// calibrations early, at 700 ms and 500 ms none there. A PhotoResearch reading
// waits 5 s and then polls for two minutes, and a factory calibration takes
// some hundreds of readings: its runs go faster (its remote-mode answer, 1 s
// after the last letter, asks nothing of the simulator).
// At 700 ms and 500 ms they still ended early twice: under a sanitizer on two
// cores running sixteen tests (every one of them), and in the normal build on
// a machine loaded some ten times over its cores (one or two of four). So they
// run at the instruments' own bounds, in every build.

class CalibrationAccuracy : public UsbRig, public ::testing::WithParamInterface<Case> {
 protected:
  static double ScaleFor(Kind kind) {
    switch (kind) {
      case Kind::kCa310:
      case Kind::kKlein: return 1.0;
      case Kind::kPhotoResearch: return 20.0;
      default: return kScale;
    }
  }
  CalibrationAccuracy() : UsbRig(ScaleFor(GetParam().kind)) {}
  void TearDown() override {
    // The instruments go before the rig: their threads ask the simulator.
    serial_.reset();
    usbfs_.reset();
    UsbRig::TearDown();
  }

  // The simulated monitor's state: the active preset, its stored target
  // (group 0 holds the active preset's luminance, number, coordinates x1000
  // and gamma x10), full drive, the backlight, the patch shown and its light.
  bool Look(View* v) {
    std::vector<std::string> lines;
    if (!Control("state light", &lines)) return false;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string word;
      in >> word;
      if (word == "G") {
        int group;
        std::string hex;
        in >> group >> hex;
        if (group != 0) continue;
        const std::vector<uint8_t> g0 = FromHex(hex);
        if (g0.size() < 21) return false;
        for (int c = 0; c < 4; ++c) {
          v->stored.xy[c][0] = Short(g0, 4 + 4 * c);
          v->stored.xy[c][1] = Short(g0, 6 + 4 * c);
        }
        v->stored.gamma10 = g0[20];
        v->stored.luminance = g0[0];
      } else if (word == "active") {
        in >> v->active;
      } else if (word == "backlight") {
        in >> v->backlight;
      } else if (word == "light") {
        v->lit = static_cast<bool>(in >> v->light.X >> v->light.Y >> v->light.Z);
      } else if (word == "luminance") {
        v->fullDrive = line.find("fulldrive=1") != std::string::npos;
      } else if (word == "patch") {
        std::string shown;
        int r, g, b;
        in >> shown >> r >> g >> b;
        v->patch = Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
      }
    }
    return v->active >= 0 && v->lit && v->backlight > 0;
  }

  // The light of stimuli through a preset at a backlight level, in one
  // request.
  std::vector<Xyz> Light(int preset, double backlight, const std::vector<Rgb>& stimuli) {
    char at[64];
    std::snprintf(at, sizeof at, "measure at %d %.9f", preset, backlight);
    std::string line = at;
    for (Rgb c : stimuli) line += " " + std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
    std::vector<std::string> out;
    std::vector<Xyz> light;
    if (!Control(line, &out)) {
      failedLooks_++;
      return light;
    }
    for (const std::string& l : out) {
      Xyz v;
      if (std::sscanf(l.c_str(), "%lf %lf %lf", &v.X, &v.Y, &v.Z) == 3) light.push_back(v);
    }
    return light;
  }

  // Called at every reading of the instrument (on its own thread): the
  // instrument's answer waits for it.
  Xyz Reading() {
    std::lock_guard<std::mutex> lock(watch_);
    View v;
    if (!Look(&v)) {
      failedLooks_++;
      return Xyz{};
    }
    const bool whiteAfterBlue =
        v.patch.r == 255 && v.patch.g == 255 && v.patch.b == 255 && last_.r == 0 && last_.g == 0 && last_.b == 255;
    last_ = v.patch;
    ++readings_;
    const bool judged = judgeOnly_ < 0 ? v.active >= 0 && v.active < 7 : v.active == judgeOnly_;
    if (whiteAfterBlue && !v.fullDrive && judged) judged_[v.active] = v;
    return v.light;
  }

  // The presets whose primaries' white was read, judged once the job is over
  // (the tables a preset was shown with stay in the simulator).
  void JudgeThePresets() {
    std::lock_guard<std::mutex> lock(watch_);
    for (const auto& [preset, v] : judged_) {
      stored_[preset] = v.stored;
      const int p = preset;
      const double backlight = v.backlight;
      verdicts_[p] = colorjudge::Judge(colorjudge::TargetOf(*want_[p]),
                                       [&](const std::vector<Rgb>& c) { return Light(p, backlight, c); });
    }
  }

  double Noise() const { return GetParam().noise ? colorjudge::kNoise : 0.0; }

  // The instrument, answering from the simulated panel; plugged in.
  void PlugInstrument() {
    const Case& c = GetParam();
    auto light = [this] {
      const Xyz v = Reading();
      return tesmarpanel::Xyz{v.X, v.Y, v.Z};
    };
    switch (c.kind) {
      case Kind::kI1Display3: {
        const std::string folder = root_.At(I1D3_SUPPORT_FOLDER);
        ASSERT_TRUE(mivartest::WriteFile(folder + "placeholder", ""));
        ASSERT_TRUE(i1d3light::WriteSupportFiles(folder, I1D3_GENERIC_DISPLAY_TYPE));
        usbfs_ = std::make_unique<probetest::UsbfsInstrument>(testbed_, 1, 5);
        usbfs_->With([this](i1d3sim::Instrument& m) {
          i1d3light::LoadEEPROMs(m);
          m.light = [this](double hz[3]) {
            Xyz v = Reading();
            const double k = Noise();
            if (k > 0) {
              std::normal_distribution<double> n(0.0, k);
              v = Xyz{v.X * (1 + n(rng_)), v.Y * (1 + n(rng_)), v.Z * (1 + n(rng_))};
            }
            mix_.SensorRates(v.X, v.Y, v.Z, hz);
          };
          return 0;
        });
        return;
      }
      case Kind::kCa310:
        serial_ = std::make_unique<instrumentsim::Ca310>(root_.At("/dev/ttyUSB0"), light, 11, Noise());
        break;
      case Kind::kKlein:
        serial_ = std::make_unique<instrumentsim::Klein>(root_.At("/dev/ttyUSB0"), light, "K-10-A", 12, Noise());
        break;
      case Kind::kPhotoResearch:
        serial_ = std::make_unique<instrumentsim::PhotoResearch>(root_.At("/dev/ttyACM0"), light, 13, Noise());
        break;
    }
    ASSERT_TRUE(serial_->Start());
    if (c.kind == Kind::kPhotoResearch) Plug(1, 4, "180b", "0524", 10);
    else Plug(1, 4, "0403", "6001", 255);
  }

  // How many of the messages the scaler received are any of these (one
  // listing of the simulator's messages: it is polled through a calibration).
  size_t Count(std::initializer_list<std::string_view> any) {
    size_t n = 0;
    for (const std::string& m : SimMessages())
      for (std::string_view hex : any) n += m == hex;
    return n;
  }
  size_t Count(std::string_view hex) { return Count({hex}); }
  // The calibration OSDs the scaler was asked for, in order (for a failure's
  // message).
  std::string CalibrationOsds() {
    std::string out;
    for (const std::string& m : SimMessages())
      if (m.rfind("06FF02", 0) == 0) out += m.substr(6) + " ";
    return out;
  }

  std::mutex watch_;
  Rgb last_{1, 2, 3};
  // The target each preset should have: the factory's, unless a test
  // calibrates a user preset.
  const colorjudge::Preset* want_[7] = {&colorjudge::kFactoryPresets[0], &colorjudge::kFactoryPresets[1],
                                        &colorjudge::kFactoryPresets[2], &colorjudge::kFactoryPresets[3],
                                        &colorjudge::kFactoryPresets[4], &colorjudge::kFactoryPresets[5],
                                        &colorjudge::kFactoryPresets[6]};
  // The one preset a test calibrates; -1: every preset (the factory's seven).
  int judgeOnly_ = -1;
  std::map<int, View> judged_;
  std::map<int, colorjudge::Verdict> verdicts_;
  std::map<int, colorjudge::Preset> stored_;  // as the scaler stored it when judged
  int readings_ = 0;
  std::atomic<int> failedLooks_{0};
  std::unique_ptr<instrumentsim::PtyInstrument> serial_;
  std::unique_ptr<probetest::UsbfsInstrument> usbfs_;
  i1d3light::PrimaryMix mix_;
  std::mt19937 rng_{20};
};

TEST_P(CalibrationAccuracy, FactoryCalibrationFromTheWeb) {
  const Case& c = GetParam();
  // Factory mode. The job the instrument's plugging starts is declined at
  // the prompt; the web's job is agreed to. A failure is not retried.
  ASSERT_TRUE(Control("calmode 0"));
  ASSERT_TRUE(Control("osdthen 2 0 0 01 0 1"));
  ASSERT_TRUE(Control("osdthen 2 0 0 00 0 1"));
  ASSERT_TRUE(Control("osdthen 2 22 22 01 0 1"));
  PlugInstrument();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForSimMessageCount("06FF020000", 1)) << "the factory prompt of the plugged instrument";
  ExpectIdle();
  EXPECT_EQ(readings_, 0) << "nothing measured before the user agreed";

  Record job = Command(5);
  job.entry[0].reg = 11;
  // The instrument's own handling may hold the engine a moment longer than
  // the declined job: a web job answered busy is sent again.
  bool prompted = false;
  for (int attempt = 0; attempt < 10 && !prompted; ++attempt) {
    Post(job);
    Record reply;
    bool answered = false;
    ASSERT_TRUE(Eventually(
        [&] {
          answered = ReplyOn(1, &reply, 0ms);
          return answered || Count("06FF020000") >= 2;
        },
        60s))
        << "the factory prompt of the web's job";
    prompted = !answered;
    if (answered) {
      ASSERT_EQ(reply.cmd, 0) << "the web's job refused with status " << int(reply.Status());
    }
  }
  ASSERT_TRUE(prompted) << "the web's job was answered busy ten times";
  // Done, or a failure's OSD.
  ASSERT_TRUE(Eventually([&] { return Count({"06FF020006", "06FF020016", "06FF020022", "06FF020014"}) > 0; }, 300s));
  EXPECT_EQ(Count("06FF020006"), 1u) << "OSD (2, 6): the factory calibration done; calibration OSDs: "
                                     << CalibrationOsds();
  EXPECT_EQ(Count("06FF020022"), 0u) << "OSD (2, 34): outside the factory's limits";
  ExpectIdle();
  EXPECT_EQ(failedLooks_.load(), 0);
  EXPECT_GT(readings_, 100);

  JudgeThePresets();
  std::lock_guard<std::mutex> lock(watch_);
  const colorjudge::Limits limits = c.noise ? colorjudge::kNoisy : colorjudge::kQuiet;
  // Every preset: its stored target against the judge's table and its light
  // against that target, within what the simulated panel allows.
  // Those limits are the panel's own, derived from its figures: BT.2020's red
  // and blue lie outside its native gamut (each patch may differ by what the
  // gamut leaves of it), and sRGB D50's white gains 0.885 cd/m2 per luminance
  // step on it, so 25 readings of the maximum pass fall short of its aim, as
  // they do for the native preset, which aims at the panel's full white.
  static const char* const kNames[7] = {"sRGB D65", "sRGB D50", "Adobe RGB", "BT.709", "BT.2020", "DCI-P3", "Native"};
  for (int preset = 0; preset < 7; ++preset) {
    const std::string label = std::string(c.name) + " " + kNames[preset];
    ASSERT_TRUE(verdicts_.count(preset)) << label << ": never judged";
    colorjudge::ExpectStored(stored_[preset], colorjudge::kFactoryPresets[preset], label.c_str());
    const colorjudge::PresetLimits on =
        colorjudge::LimitsOnPanel(colorjudge::kFactoryPresets[preset], limits, colorjudge::SimPanelFigures(),
                                  colorjudge::kSimLumStepCdm2, preset == DISPLAY_NATIVE_GAMUT_PRESET);
    colorjudge::ExpectWithin(verdicts_[preset], on, label.c_str());
  }
  EXPECT_EQ(SimViolations(), std::vector<std::string>{});
}

// A standard calibration started by plugging the instrument in: the user
// answers the prompt with an Adobe RGB preset at 160 cd/m2, which the daemon
// calibrates; the dialogue then stays open for the next preset until the
// user ends it on the menu.
class StandardAccuracy : public CalibrationAccuracy {
 protected:
  // The prompt's answer as the scaler sends it: the calibration record from
  // its first byte, as much as the message holds behind the OSD's number.
  static std::string AnswerHex(const CalibrationParams& p) {
    constexpr size_t kAnswerBytes = 49;
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    std::string hex;
    char two[3];
    for (size_t i = 0; i < kAnswerBytes; ++i) {
      std::snprintf(two, sizeof two, "%02X", b[i]);
      hex += two;
    }
    return hex;
  }
  // The scaler is warm (the warm-up check answered at once), the user answers
  // the prompt with an Adobe RGB preset at 160 cd/m2, and a failure is not
  // retried.
  void ScriptAdobeRgbAnswer() {
    ASSERT_TRUE(Control("reply 2 16 2 16 01"));
    CalibrationParams answer{};
    answer.UserResponse = USER_RESPONSE_AGREED;
    answer.CalibrationType = STANDARD_CALIBRATION;
    ColorSpacePresets& p = answer.sColorSpacePresets;
    p.PresetNum = 2;
    p.GamutType = ADOBERGB;
    p.WhitePointType = D65;
    p.GammaValue = 22;
    p.Luminance = 160;
    std::snprintf(p.PresetName, sizeof p.PresetName, "%s", "User");
    ASSERT_TRUE(Control("osdthen 2 2 2 " + AnswerHex(answer) + " 0 1"));
    ASSERT_TRUE(Control("osdthen 2 26 26 01 0 1"));
  }
};

TEST_P(StandardAccuracy, StandardCalibrationOfAPluggedInstrument) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetCalibrationEnabled(1));
  ASSERT_NO_FATAL_FAILURE(ScriptAdobeRgbAnswer());
  {
    std::lock_guard<std::mutex> lock(watch_);
    want_[2] = &colorjudge::kUserAdobe160;
    judgeOnly_ = 2;  // not the native panel the calibration measures first
  }
  PlugInstrument();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return Count({"06FF020008", "06FF02001A", "06FF020014"}) > 0; }, 300s));
  EXPECT_EQ(Count("06FF020008"), 1u) << "OSD (2, 8): the standard calibration done";
  ASSERT_TRUE(Control("send 2 0 020102"));  // no next preset
  ExpectIdle();
  EXPECT_EQ(Count("06FF020002"), 1u) << "one prompt";
  EXPECT_EQ(failedLooks_.load(), 0);

  JudgeThePresets();
  std::lock_guard<std::mutex> lock(watch_);
  ASSERT_TRUE(verdicts_.count(2)) << "never judged";
  EXPECT_EQ(verdicts_.size(), 1u);
  colorjudge::ExpectStored(stored_[2], colorjudge::kUserAdobe160, c.name);
  colorjudge::ExpectWithin(verdicts_[2], colorjudge::kQuiet, colorjudge::kUserAdobe160.luminance,
                           (std::string(c.name) + " standard Adobe RGB").c_str());
  EXPECT_EQ(SimViolations(), std::vector<std::string>{});
}

// A web calibration job, then a standard calibration started by plugging the
// instrument in, and no stick anywhere: neither job leaves a stick behind, so
// the calibration neither validates for a report nor asks for a stick, and no
// report is copied anywhere.
class NoStick : public StandardAccuracy {};

TEST_P(NoStick, CalibrationsWithoutAStickAskForNone) {
  ASSERT_NO_FATAL_FAILURE(SetCalibrationEnabled(1));
  Record job = Command(5);
  job.entry[0].reg = 11;  // a LUT upload from the web, with nothing to upload
  Record reply;
  ASSERT_TRUE(Request(job, &reply, 120s));
  EXPECT_EQ(reply.Status(), 0xFF);
  ExpectIdle();

  ASSERT_NO_FATAL_FAILURE(ScriptAdobeRgbAnswer());
  ASSERT_TRUE(Control("osdthen 2 27 27 01 0 1"));  // should a stick be asked for: none comes
  PlugInstrument();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return Count({"06FF020008", "06FF020027", "06FF02001A", "06FF020014"}) > 0; }, 300s));
  EXPECT_EQ(Count("06FF020008"), 1u) << "OSD (2, 8): done, without a stick";
  EXPECT_EQ(Count("06FF020027"), 0u) << "OSD (2, 39): done with a stick";
  EXPECT_EQ(Count("06FF02001B"), 0u) << "OSD (2, 27): a stick asked for";
  ASSERT_TRUE(Control("send 2 0 020102"));  // no next preset
  ExpectIdle();
  std::error_code ec;
  std::vector<std::string> onSticks;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_.At("/media"), ec))
    if (e.is_regular_file()) onSticks.push_back(e.path().string());
  EXPECT_EQ(onSticks, std::vector<std::string>{}) << "a report copied to a stick's folder";
  EXPECT_EQ(SimViolations(), std::vector<std::string>{});
}

const Case kCases[] = {
    {"I1Display3", Kind::kI1Display3, false},
    {"I1Display3WithNoise", Kind::kI1Display3, true},
    {"Ca310", Kind::kCa310, false},
    {"Ca310WithNoise", Kind::kCa310, true},
    {"Klein", Kind::kKlein, false},
    {"KleinWithNoise", Kind::kKlein, true},
    {"PhotoResearch", Kind::kPhotoResearch, false},
    {"PhotoResearchWithNoise", Kind::kPhotoResearch, true},
};

INSTANTIATE_TEST_SUITE_P(Instruments, CalibrationAccuracy, ::testing::ValuesIn(kCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

const Case kQuietCases[] = {
    {"I1Display3", Kind::kI1Display3, false},
    {"Ca310", Kind::kCa310, false},
    {"Klein", Kind::kKlein, false},
    {"PhotoResearch", Kind::kPhotoResearch, false},
};

INSTANTIATE_TEST_SUITE_P(Instruments, StandardAccuracy, ::testing::ValuesIn(kQuietCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

const Case kOneInstrument[] = {{"I1Display3", Kind::kI1Display3, false}};

INSTANTIATE_TEST_SUITE_P(Instruments, NoStick, ::testing::ValuesIn(kOneInstrument),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace e2e
