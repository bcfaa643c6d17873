// The scaler's application, behind the Scaler at 0x37: it decodes the daemon's
// application messages {Length, 0xFF, CmdID, module, argument} and OSD requests
// {Length, 0xFF, OSD module, 0, MsgID, argument}, checks each Length against the
// message layouts, applies register sets to the monitor's state and answers
// them, answers group requests with the group's report, answers OSD requests
// from a script, keeps the shown patch and the uploaded LUT packets for the
// panel, and sends its own messages: one 60-byte message at a time, each
// announced by one byte written into the interrupt FIFO (ROOT/sys/class/gpio/
// gpio4/value), the next only after the daemon has read the last one, and none
// before the daemon has raised the ready line (ROOT/sys/class/gpio/gpio5/value
// holds "1").
//
// A scaler message on the bus (60 bytes; bytes the message does not fill are 0):
//   0 0x6E, 1 0x80 | n (n: bytes from offset 2 up to the data's end),
//   2..5 frame bytes, 6 0xFF, 7 CmdID, 8 module, 9.. data,
//   n + 2 the checksum 0x50 XOR bytes 0 to n + 1.
// A message whose data reach the last byte (group 12's 51-byte report) has no
// room for its checksum and goes without; data beyond byte 59 (the 55-byte
// preset record, the 57-byte calibration answer) are cut at the buffer's end.
//
// Delays (answer delay, late answers, scripted answers) are in the system's
// milliseconds, divided by MIVAR_TIME_SCALE when MIVAR_ROOT is set, as the
// daemon's clock does.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tesmarpanel/Panel.h"
#include "tesmarsim/MonitorState.h"
#include "tesmarsim/Scaler.h"
#include "tesmarsim/SimLog.h"

namespace tesmarsim {

constexpr size_t kMessageSize = 60;
constexpr int kDefaultAnswerDelayMs = 20;

// One message of the daemon as the scaler decoded it.
struct AppMessage {
  bool osd = false;
  uint8_t length = 0;          // byte 0 as sent
  uint8_t cmdId = 0;           // CmdID; for an OSD request the OSD module
  uint8_t module = 0;          // module byte (OSD: CmdType, 0); CmdID 6: none (0)
  uint8_t msgId = 0;           // OSD message id
  std::vector<uint8_t> arg;    // argument bytes (CmdID 6: the WebCmd and its trailing byte)
  std::vector<uint8_t> bytes;  // every command byte
  uint8_t ack = 0;             // acknowledge byte 6 it was answered with
  bool lengthOk = true;
  bool beforeReady = false;
};

// One message of the scaler, once the daemon has read it (or failed to).
struct SentMessage {
  std::array<uint8_t, kMessageSize> bytes{};
  bool readFailed = false;  // the read was failed by an injected fault; message dropped
};

struct SleepControl {
  int wakes = 0;             // (3, 0)
  int ignoreSleepSends = 0;  // (3, 1, argument)
  int ignoreSleep = -1;      // last argument of (3, 1); -1 none yet
  int sleepPending = 0;      // (4, 0)
};

struct Patch {
  bool shown = false;
  uint8_t r = 0, g = 0, b = 0;
  uint8_t sub = 0;  // 2 (calibration) or 14 (PC calibration software)
};

// Faults of the LUT download, each counting down per table piece sent.
enum class PieceFault { kDrop, kDuplicate, kDelay };

// The scaler's side of a LUT download so far.
struct LutDownloadStats {
  int started = 0;     // (2, 5) requests taken
  int piecesSent = 0;  // table pieces queued (a resend counts again)
  int acks = 0;        // (2, 6, 1)
  int nacks = 0;       // (2, 6, 0): the piece is sent again
  int completed = 0;   // (2, 7) sent
};

// Bytes of table per download piece, so a piece and its record head fit the
// 60-byte message with its checksum: main tables 32 bytes, steep tables 16 words.
constexpr int kDownloadMainPiece = 32;
constexpr int kDownloadSteepPieceWords = 16;

// The scaler's luminance controls (sub-commands 10, 17 to 20).
// The scaler keeps a minimum and a maximum luminance offset, each trimmed by
// its pass of offset steps at its own set point, and interpolates between the
// two for the set points in between (the minimum alone until a maximum pass).
struct LuminanceControl {
  double setPoint = 0;                  // cd/m2 of (2, 10); 0 before any
  double offset = 0;                    // cd/m2 the offsets add at the current set point
  double minOffset = 0, maxOffset = 0;  // moved by the steps (2, 17) since (2, 18)
  double minPoint = 0, maxPoint = 0;    // set points of the two passes; 0 none yet
  bool maxMovedLast = false;            // the last step was one of the maximum pass
  bool adjusting = false;               // (2, 18) seen
  int steps = 0;                        // (2, 17) steps taken
  int nativeMax = -1;                   // (2, 20); -1 none yet
  bool fullDrive = false;               // (2, 19)
};
// One luminance-offset step moves the set point by this much: well clear of
// an instrument's repeatability, which the offset passes' stop rule assumes.
constexpr double kLumStepCdm2 = 1.0;

class TesmarApp : public ApplicationHandler {
 public:
  TesmarApp(std::string root, SimLog& log);
  ~TesmarApp() override;
  TesmarApp(const TesmarApp&) = delete;
  TesmarApp& operator=(const TesmarApp&) = delete;

  // Opens the interrupt FIFO and starts the sender. false when the FIFO cannot
  // be opened (nothing started).
  bool Start();
  void Stop();

  uint8_t OnApplicationMessage(Scaler& scaler, std::span<const uint8_t> command) override;
  bool OnMessageRead(Scaler& scaler, std::span<uint8_t> out) override;

  // --- Scaler-initiated messages (queued; sent one at a time) ---
  void SendMessage(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data = {}, int delayMs = 0);
  // Up to 60 bytes as they stand (nothing framed or checksummed).
  void SendRaw(std::span<const uint8_t> bytes, int delayMs = 0);
  // A change made on the monitor's menu: applied to the state and announced by
  // the status notification (10, 1): group, register, value (16-bit registers
  // little-endian; 52 and 105 with their partner 53 / 106; 86 with the whole IP
  // configuration). false for a register the state does not know.
  bool SetRegisterOnMonitor(int group, int reg, int value);
  void SendStatus(uint8_t status);  // (10, 0)

  // --- Faults (each counts down per affected message) ---
  void SilenceNext(int n);                             // the next n answers are not sent
  void DelayNext(int n, int ms);                       // the next n answers come ms late
  void NackNext(int n, uint8_t status = kAckRefused);  // next n messages refused, not applied
  void BadChecksumNext(int n);                         // next n scaler messages garbled (last data byte, checksum)
  void BadLengthNext(int n);                           // next n scaler messages: length byte past the 60 bytes
  void RefuseSetsNext(int n, uint8_t status);          // next n register sets answered with status
  void FailMessageReadsNext(int n);                    // next n message reads fail; the message is lost
  // The next n answers are held back until ReleaseHeld(), which queues them at
  // once: an answer that must come after a wait has ended, whatever the load.
  // Held answers do not count as pending (WaitIdle does not wait for them).
  void HoldAnswersNext(int n);
  void ReleaseHeld();
  size_t Held() const;  // answers held back now

  // --- Scripts ---
  // Answer OSD (module, id) with (module, 0, id, data...) after delayMs; times 0
  // means every time. The answer's byte 10 on is data (one value byte usually).
  void ScriptOsd(int module, int id, std::vector<uint8_t> data, int delayMs = 0, int times = 0);
  // Answer application message (cmdId, module) with (replyCmd, replyModule,
  // data) instead of the built-in answer.
  void ScriptReply(int cmdId, int module, uint8_t replyCmd, uint8_t replyModule, std::vector<uint8_t> data,
                   int delayMs = 0, int times = 0);
  // Queued after the current script of OSD (module, id): answers with
  // answerId in byte 9 (a mismatched or interim answer), or, with
  // SilenceOsd, takes the OSD and answers nothing. times 0: always.
  void ThenScriptOsd(int module, int id, int answerId, std::vector<uint8_t> data, int delayMs = 0, int times = 1);
  void SilenceOsd(int module, int id, int times = 0);
  // Application message (cmdId, module) is taken and never answered.
  void NeverAnswer(int cmdId, int module, int times = 0);
  void ClearScripts();
  // The next n download pieces are dropped, sent twice or sent ms late.
  void LutPieceFaultNext(PieceFault fault, int n, int ms = 0);
  LutDownloadStats Downloads() const;
  void SetCalibrationMode(uint8_t mode);  // status of the answer to sub-command 1
  // Whether a daemon message before the ready line is logged as a violation
  // (default on). The scaler's own messages always wait for the line.
  void SetReadyLineRule(bool on);
  void SetAnswerDelay(int ms);

  // --- Observation ---
  std::vector<AppMessage> Messages() const;
  // The messages from index `from` on (none when the list is shorter), with
  // the whole list's length and how often the records were cleared: a
  // reader that keeps what it read asks only for what came since.
  std::vector<AppMessage> MessagesFrom(size_t from, size_t* total, uint64_t* clears) const;
  std::vector<SentMessage> Sent() const;
  size_t Pending() const;  // scheduled, queued or raised and not yet read
  // Real-time waits for tests.
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  bool WaitForMessages(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForRaised(std::chrono::milliseconds timeout) const;  // a message is raised, unread
  bool ReadyLine() const;
  int Raised() const;  // edges written so far

  MonitorState State() const;
  std::optional<int32_t> Register(int group, int reg) const;
  std::vector<uint8_t> Record(int group, int preset = 0) const;
  SleepControl Sleep() const;
  Patch CurrentPatch() const;
  LuminanceControl Luminance() const;
  std::vector<uint8_t> IpDetails() const;        // last (12, 0) argument
  std::vector<uint8_t> SelfTestResults() const;  // last (13, 0) argument
  std::vector<std::vector<uint8_t>> LutPackets(int preset) const;
  bool LutLoaded(int preset) const;  // a complete upload was decoded into the pipeline
  std::vector<std::string> LutErrors() const;
  // The XYZ an instrument reads off the shown patch, through the active
  // preset's loaded tables and matrix.
  tesmarpanel::Xyz MeasureCurrentPatch() const;
  tesmarpanel::Xyz Measure(uint8_t r, uint8_t g, uint8_t b) const;
  // Several stimuli in one state of the monitor.
  std::vector<tesmarpanel::Xyz> Measure(const std::vector<std::array<uint8_t, 3>>& stimuli) const;
  // Several stimuli through a preset's loaded tables at a backlight level (as
  // DumpState gives it), whatever the monitor shows now.
  std::vector<tesmarpanel::Xyz> Measure(const std::vector<std::array<uint8_t, 3>>& stimuli, int preset,
                                        double backlight) const;
  // Lines "G group hex", "P preset hex", "F hex" (factory id), then the rest;
  // with light, last the XYZ of the shown patch, in the same state.
  std::string DumpState(bool light = false) const;
  void ClearRecords();

 private:
  struct Outgoing {
    std::array<uint8_t, kMessageSize> bytes{};
  };
  struct Script {
    uint8_t cmd = 0, module = 0;
    std::vector<uint8_t> data;
    int delayMs = 0;
    int times = 0;  // 0: always
    bool silent = false;
    int answerId = -1;  // OSD answers: the id in byte 9 (-1: the OSD's own)
  };

  std::chrono::microseconds Scaled(int ms) const;
  bool ReadyLineLocked() const;
  Outgoing Build(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data, bool badChecksum) const;
  // Build with the message faults counted down.
  Outgoing BuildLocked(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data);
  void QueueLocked(Outgoing msg, int delayMs);
  // An answer to the daemon, subject to the answer faults.
  void EmitLocked(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data, int delayMs);
  // A built-in answer (after the answer delay), unless a script answered.
  void AnswerLocked(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data);
  bool CheckLength(const AppMessage& m, std::string& why) const;
  void HandleLocked(const AppMessage& m);
  void HandleSet(const AppMessage& m);
  void HandleGroupRequest(const AppMessage& m);
  void HandleCalibration(const AppMessage& m);
  void HandleOsd(const AppMessage& m);
  // LUT download (2, 5) and its acknowledges (2, 6).
  void StartDownloadLocked(int preset);
  void AckDownloadLocked(uint8_t received);
  void SendPieceLocked();
  void LuminanceLocked(uint8_t sub, const std::vector<uint8_t>& a);
  void ApplyBacklightLocked();
  void SenderLoop();

  std::string root_;
  SimLog& log_;
  double scale_ = 1.0;
  int fifoFd_ = -1;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stop_ = false;
  std::thread sender_;
  std::multimap<std::chrono::steady_clock::time_point, Outgoing> scheduled_;
  std::deque<Outgoing> outbox_;
  std::optional<Outgoing> raised_;
  int raisedCount_ = 0;

  MonitorState state_;
  SleepControl sleep_;
  Patch patch_;
  std::vector<uint8_t> ipDetails_, selfTest_;
  uint8_t calibrationMode_ = 1;  // USER_MODE
  int answerDelayMs_ = kDefaultAnswerDelayMs;
  bool muteBuiltIn_ = false;
  bool readyRule_ = true;

  int silence_ = 0;
  int delayCount_ = 0, delayMs_ = 0;
  int nack_ = 0;
  uint8_t nackStatus_ = kAckRefused;
  int badChecksum_ = 0;
  int badLength_ = 0;
  int refuseSets_ = 0;
  uint8_t refuseStatus_ = 1;
  int failReads_ = 0;
  int hold_ = 0;
  std::vector<Outgoing> held_;
  std::map<std::pair<int, int>, std::deque<Script>> osdScripts_;
  std::map<std::pair<int, int>, Script> replyScripts_;

  std::vector<AppMessage> messages_;
  uint64_t clears_ = 0;  // ClearRecords calls
  std::vector<SentMessage> sent_;

  // Panel side: the shown patch lit through the active preset's tables.
  mutable tesmarpanel::Panel panel_;
  std::array<tesmarpanel::Pipeline, kPresetCount> pipelines_;
  std::array<bool, kPresetCount> lutLoaded_{};
  std::array<std::vector<std::vector<uint8_t>>, kPresetCount> packets_;
  int uploadPreset_ = -1;
  tesmarpanel::LutPacketDecoder decoder_;
  std::vector<std::string> lutErrors_;
  double backlightSetPoint_ = 1.0;
  LuminanceControl luminance_;

  // LUT download: the pieces of the requested preset's tables, in order.
  std::vector<std::vector<uint8_t>> downloadPieces_;
  size_t downloadNext_ = 0;
  bool downloading_ = false;
  LutDownloadStats downloads_;
  PieceFault pieceFault_ = PieceFault::kDrop;
  int pieceFaults_ = 0, pieceFaultMs_ = 0;
};

}  // namespace tesmarsim
