// bench_calibration: a standard calibration (Adobe RGB, no stick) at the
// system's own timing (time scale 1), run in process against the simulated
// monitor over the socket bus with the receiver thread, the instrument reading
// the simulated panel at once. Beside it, the floor of that road: the link's
// acknowledge waits and the scaler's answers (BenchFloor.h), and the pauses the
// sequences must make, counted from the messages the scaler received:
//   - 1 s after each luminance set point (2, 10), 100 ms more after each one
//     of a trim;
//   - 1 s after full drive on (2, 19, 1), 100 ms after it goes off;
//   - 1 s after the offset adjustment begins (2, 18), 100 ms after the
//     native maximum (2, 20);
//   - 100 ms after each of the channel series' 21 patches, twice;
//   - 200 ms after the preset's tables are announced (2, 3), the pacing of
//     each LUT packet (2, 4).
// Bus time at 100 kHz is shown apart. Nothing is asserted.
//   build/bench/bench_calibration            (time scale 1, a few minutes)
//   MIVAR_TIME_SCALE=10 build/bench/bench_calibration   (a quick look)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "MIVArCalibMessages.h"
#include "MIVArCalibPeers.h"
#include "MIVArCalibProcedures.h"
#include "MIVArCalibration.h"
#include "MIVArCalibrationState.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArColorimeterHandler.h"
#include "MIVArDBHandler.h"
#include "MIVArEngineRecords.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "TesmarAppMsg.h"
#include "TesmarComm.h"
#include "TesmarGprobeCmd.h"
#include "TesmarRxHandler.h"
#include "platform/clock.h"
#include "BenchFloor.h"
#include "platform/paths.h"
#include "tesmarsim/Simulator.h"
#include "tesmarsim/TesmarApp.h"
#include "TempRoot.h"

namespace {

using WallClock = std::chrono::steady_clock;

constexpr double kLuminancePauseMs = CALIB_LUMINANCE_PAUSE_MS;
constexpr double kTrimPauseMs = 100;
constexpr double kFullDriveOnPauseMs = 1000, kShortPauseMs = 100, kOffsetStartPauseMs = 1000;
constexpr double kChannelPatchPauseMs = 100;
constexpr int kChannelPatches = 21;
constexpr double kLutPacketPacingMs = 10;

tesmarsim::TesmarApp* gApp = nullptr;

int Measure(UINT8 R, UINT8 G, UINT8 B, XYZ* out, int) {
  if (DisplayPatch(R, G, B) != 0) return -1;
  const tesmarpanel::Xyz v = gApp->MeasureCurrentPatch();
  *out = XYZ{v.X, v.Y, v.Z};
  return 0;
}
int Opened() { return 0; }
int Serial(char* out, size_t size) {
  std::snprintf(out, size, "%s", "MV24A00042");
  return 0;
}
int NoStick() { return -1; }

double Ms(WallClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  // The test suite's fresh root; MIVAR_TIME_SCALE is honoured, 1 by default.
  const char* scaleText = std::getenv("MIVAR_TIME_SCALE");
  const mivartest::TempRoot tempRoot(scaleText ? std::atof(scaleText) : 1.0);
  const std::string& root = tempRoot.path();
  std::printf("Standard calibration of Adobe RGB, time scale %g%s\n\n", platform::TimeScale(),
              platform::TimeScale() == 1.0 ? "" : " (waits shrink, the sum of pauses does not: compare at scale 1)");

  int rc = 0;
  {
    tesmarsim::Simulator sim(root);
    if (!sim.Start()) return 1;
    tesmarsim::TesmarApp& app = sim.app();
    gApp = &app;
    if (TesmarCommInit() != SUCCESS || SignalGPIOtoTesmar() != 0 || TesmarRxCommInit() != 0) return 1;
    CreateWebDB();
    CreateStatusDB();
    CreateColorSpaceParamDB();
    CreateDB = 0;
    std::jthread receiver([](std::stop_token stop) { pTesmarRxrHandler(stop); });
    ReadManagementDatafromTesmar();
    ReadColorSpaceParam();
    app.WaitIdle(std::chrono::seconds(10));
    gDisplayAndMeasure = Measure;
    gInitCalibrationDevice = Opened;
    gReadMonitorSerialNumber = Serial;
    gStickBusNumber = NoStick;
    InActiveBus = -1;
    CalibrationDevice = I1D3;

    ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
    std::memset(&p, 0, sizeof p);
    p.PresetNum = 2;
    p.GamutType = ADOBERGB;
    p.WhitePointType = D65;
    p.GammaValue = 22;
    p.Luminance = 160;
    sCalibrationParams.CalibrationType = STANDARD_CALIBRATION;
    sCalibrationParams.UserResponse = USER_RESPONSE_CALIBRATING;

    app.ClearRecords();
    const auto t0 = WallClock::now();
    const int status = PerformStandardCalibrationAndValidation();
    const auto t1 = WallClock::now();
    app.WaitIdle(std::chrono::seconds(10));
    rc = status != 0;

    int setPoints = 0, trims = 0, patches = 0, lutPackets = 0;
    double pausesMs = 0;
    bool afterPatch = false;
    for (const tesmarsim::AppMessage& m : app.Messages()) {
      if (m.osd || m.cmdId != TESMAR_MSG_CALIBRATION) continue;
      switch (m.module) {
        case CALIB_SUB_LUMINANCE:
          ++setPoints;
          pausesMs += kLuminancePauseMs;
          // A set point right after a reading belongs to a trim.
          if (afterPatch) {
            ++trims;
            pausesMs += kTrimPauseMs;
          }
          break;
        case CALIB_SUB_FULL_DRIVE:
          pausesMs += !m.arg.empty() && m.arg[0] == 1 ? kFullDriveOnPauseMs : kShortPauseMs;
          break;
        case CALIB_SUB_LUM_OFFSETS: pausesMs += kOffsetStartPauseMs; break;
        case CALIB_SUB_NATIVE_MAX_LUM: pausesMs += kShortPauseMs; break;
        case CALIB_SUB_PRESET_TABLES: pausesMs += CALIB_LUT_PAUSE_MS; break;
        case CALIB_SUB_LUT_PACKET:
          ++lutPackets;
          pausesMs += kLutPacketPacingMs;
          break;
        case CALIB_SUB_PATCH: ++patches; break;
        default: break;
      }
      afterPatch = m.module == CALIB_SUB_PATCH;
    }
    pausesMs += 2 * kChannelPatches * kChannelPatchPauseMs;
    const benchfloor::Traffic traffic = benchfloor::Count(app);
    const double measuredMs = Ms(t1 - t0);
    const double floorMs = benchfloor::FloorMs(traffic, pausesMs);

    std::printf("status %d\n", status);
    std::printf("  measured          : %10.1f ms\n", measuredMs);
    benchfloor::PrintLink(traffic, pausesMs);
    std::printf("                      (%d set points, %d of them trims; %d LUT packets; %d patches shown)\n",
                setPoints, trims, lutPackets, patches);
    std::printf("  floor             : %10.1f ms = acknowledge waits + answers + pauses\n", floorMs);
    std::printf("  measured / floor  : %10.3f\n", measuredMs / floorMs);

    receiver.request_stop();
    receiver.join();
    TesmarCommExit();
  }
  return rc;
}
