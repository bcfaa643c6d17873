// bench_lut_transfer: a LUT upload from the web folder and its download to the
// USB device link's tables at the system's own timing (time scale 1), run in
// process against the simulated monitor over the socket bus with the receiver
// thread, beside the floor the design sets:
//   - bus time: every daemon message as a DDC/CI frame plus its 8-byte
//     acknowledge read, and every 60-byte scaler message read, at 100 kHz I2C
//     (9 clocks a byte);
//   - the link's wait before each acknowledge read;
//   - the pauses the jobs must make (10 ms after each upload packet, 1 s after
//     the preset record, 1 ms steps; 100 ms after each received packet).
// The scaler's own answer delays are shown apart. Nothing is asserted.
//   build/bench/bench_lut_transfer            (time scale 1, about a minute)
//   MIVAR_TIME_SCALE=10 build/bench/bench_lut_transfer   (a quick look)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchFloor.h"
#include "MIVArBrevikCal.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "MIVArEngineRecords.h"
#include "MIVArLUTDownload.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTJobs.h"
#include "MIVArLUTUpload.h"
#include "MIVArRegisterModel.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "TesmarComm.h"
#include "TesmarGprobeCmd.h"
#include "TesmarRxHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tesmarsim/Simulator.h"
#include "tesmarsim/TesmarApp.h"
#include "TempRoot.h"

namespace {

using WallClock = std::chrono::steady_clock;

using benchfloor::kAckReadBytes;
using benchfloor::kAckWaitMs;
using benchfloor::kFrameOverhead;
using benchfloor::kI2cBytesPerSecond;
using benchfloor::kScalerMessageBytes;
constexpr double kUploadPacketPauseMs = 10.0;
constexpr double kReceivePauseMs = 100.0;
constexpr int kAnswerDelayMs = tesmarsim::kDefaultAnswerDelayMs;

double Ms(WallClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  int daemonMessages = 0;
  long daemonBytes = 0;
  int scalerMessages = 0;
  int lutPackets = 0;
  int acks = 0;
};

Figures Count(const tesmarsim::TesmarApp& app) {
  Figures f;
  for (const tesmarsim::AppMessage& m : app.Messages()) {
    ++f.daemonMessages;
    f.daemonBytes += static_cast<long>(m.bytes.size()) + kFrameOverhead + kAckReadBytes;
    if (!m.osd && m.cmdId == TESMAR_MSG_CALIBRATION && m.module == CALIB_SUB_LUT_PACKET) ++f.lutPackets;
    if (!m.osd && m.cmdId == TESMAR_MSG_CALIBRATION && m.module == CALIB_SUB_PACKET_ACK) ++f.acks;
  }
  for (const tesmarsim::SentMessage& s : app.Sent()) f.scalerMessages += !s.readFailed;
  return f;
}

void Report(const char* what, double measuredMs, const Figures& f, double pausesMs, int answers) {
  const double busMs =
      1000.0 * (f.daemonBytes + static_cast<double>(f.scalerMessages) * kScalerMessageBytes) / kI2cBytesPerSecond;
  const double ackMs = kAckWaitMs * f.daemonMessages;
  const double floorMs = busMs + ackMs + pausesMs;
  std::printf("%s\n", what);
  std::printf("  measured          : %9.1f ms\n", measuredMs);
  std::printf("  messages          : %d from the daemon (%ld bytes with frames and acknowledges), %d from the scaler\n",
              f.daemonMessages, f.daemonBytes, f.scalerMessages);
  std::printf("  bus time          : %9.1f ms at 100 kHz\n", busMs);
  std::printf("  acknowledge waits : %9.1f ms (%.0f ms per daemon message)\n", ackMs, kAckWaitMs);
  std::printf("  required pauses   : %9.1f ms\n", pausesMs);
  std::printf("  floor             : %9.1f ms = bus + acknowledge waits + pauses\n", floorMs);
  std::printf("  scaler's answers  : %9.1f ms (%d answers, %d ms each, the simulated scaler's)\n",
              static_cast<double>(answers) * kAnswerDelayMs, answers, kAnswerDelayMs);
  std::printf(
      "  measured / floor  : %9.2f (the simulated bus is a socket, far faster than 100 kHz;\n"
      "                      without the bus time the floor is %.1f ms: %.2f)\n\n",
      measuredMs / floorMs, ackMs + pausesMs, measuredMs / (ackMs + pausesMs));
}

uint16_t Clamp14(double v) { return static_cast<uint16_t>(std::min(16383.0, std::max(0.0, std::round(v)))); }

}  // namespace

int main() {
  // The test suite's fresh root; MIVAR_TIME_SCALE is honoured, 1 by default.
  const char* scaleText = std::getenv("MIVAR_TIME_SCALE");
  const mivartest::TempRoot tempRoot(scaleText ? std::atof(scaleText) : 1.0);
  const std::string& root = tempRoot.path();
  std::printf("LUT upload and download, time scale %g%s\n\n", platform::TimeScale(),
              platform::TimeScale() == 1.0 ? "" : " (waits shrink, the floor does not: compare at scale 1)");

  int rc = 0;
  {
    tesmarsim::Simulator sim(root);
    if (!sim.Start()) return 1;
    tesmarsim::TesmarApp& app = sim.app();
    if (TesmarCommInit() != SUCCESS || SignalGPIOtoTesmar() != 0 || TesmarRxCommInit() != 0) return 1;
    CreateWebDB();
    CreateStatusDB();
    CreateColorSpaceParamDB();
    CreateDB = 0;
    std::jthread receiver([](std::stop_token stop) { pTesmarRxrHandler(stop); });
    ReadManagementDatafromTesmar();
    ReadColorSpaceParam();
    app.WaitIdle(std::chrono::seconds(10));

    // A calibrated set: gamma 2.2 pre-LUTs, post-LUTs with a steep start.
    static uint16_t pre[3][1024], post[3][1024];
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 1024; ++i) {
        pre[c][i] = Clamp14(16383.0 * std::pow(i / 1023.0, 2.2));
        post[c][i] = Clamp14(16383.0 * std::pow(i / 1023.0, 1 / 2.2) * (1.0 - 0.03 * c));
      }
    const int16_t matrix[9] = {1003, 14, 7, 9, 1011, 4, 3, 18, 1002};
    const int preset = ReadActivePreset();
    const std::string up = platform::RootedPath(MIVAR_UPLOAD_DIR);
    std::filesystem::create_directories(up);
    const std::string base = up + "Bench-" + std::to_string(preset) + "-";
    WriteLutFile((base + "PreLUT.txt").c_str(), pre[0], pre[1], pre[2], "Bench", LUT_FILE_PRE);
    WriteLutFile((base + "PostLUT.txt").c_str(), post[0], post[1], post[2], "Bench", LUT_FILE_POST);
    WriteMatrixFile((base + "3x3.txt").c_str(), matrix, "Bench");

    app.ClearRecords();
    sMivarState.Source = WEB;
    auto t0 = WallClock::now();
    int status = InitiateLUTUploadProcess();
    if (status == 0) status = GetRawLutAndProcessLutUpload();
    auto t1 = WallClock::now();
    app.WaitIdle(std::chrono::seconds(10));
    Figures up1 = Count(app);
    std::printf("upload status %d, %d LUT packets\n", status, up1.lutPackets);
    rc |= status != 0;
    Report("Upload (web folder, one preset)", Ms(t1 - t0), up1,
           kUploadPacketPauseMs * up1.lutPackets + LUT_UPLOAD_STORE_PAUSE_MS + LUT_JOB_STEP_PAUSE_MS, 1);

    app.ClearRecords();
    sMivarState.Source = USB_HOST;
    t0 = WallClock::now();
    status = InitiateLUTDownloadProcess();
    if (status == 0) status = ProcessLUTDownload();
    t1 = WallClock::now();
    app.WaitIdle(std::chrono::seconds(10));
    const Figures down = Count(app);
    const LutDownloadCounters n = GetLutDownloadCounters();
    std::printf("download status %d, %d packets stored, %d acknowledges 1, %d acknowledges 0\n", status, n.stored,
                n.acks, n.nacks);
    rc |= status != 0;
    // Every piece and the end message are answers of the scaler, as is the
    // preset-details answer.
    Report("Download (to the USB device link's tables, one preset)", Ms(t1 - t0), down,
           kReceivePauseMs * n.stored + 2 * LUT_JOB_STEP_PAUSE_MS, down.scalerMessages);

    receiver.request_stop();
    receiver.join();
    TesmarCommExit();
  }
  return rc;
}
