// The scaler's application: decoding and checking the daemon's messages, the
// answers, the monitor's state, and the scaler's own messages over the
// interrupt FIFO, one at a time.
#include "tesmarsim/TesmarApp.h"
#include "tesmarsim/HexText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tesmarsim {
namespace {

using std::chrono::steady_clock;

// Application message layout (command bytes).
constexpr size_t kLengthAt = 0;
constexpr size_t kCmdIdAt = 2;
constexpr size_t kModuleAt = 3;
constexpr size_t kOsdMsgIdAt = 4;
// The Length byte here is 5 for 4 bytes; most layouts claim one more than the command bytes
// present.
constexpr size_t kShortForm = 4;  // {5, 0xFF, CmdID, module}

// Scaler message layout (60 bytes).
constexpr uint8_t kMsgSource = 0x6E;
constexpr uint8_t kMsgLengthFlag = 0x80;
constexpr uint8_t kMsgApplication = 0xFF;
constexpr uint8_t kMsgSeed = 0x50;
constexpr size_t kMsgHeader = 9;  // bytes 0 to 8
// Leaves 51 data bytes. A message that uses them all has no room for a checksum.
constexpr size_t kMsgMaxData = kMessageSize - kMsgHeader;

constexpr size_t kWebCmdSize = 31;
constexpr size_t kWebCmdEntries = 4;
constexpr size_t kWebCmdEntrySize = 7;
// Four entries of 7 bytes from offset 3 end exactly at byte 31. Byte 1 holds the entry count and
// byte 2 the group.
constexpr size_t kWebCmdEntryAt = 3;

constexpr std::chrono::milliseconds kReadyPoll{2};

// CmdIDs and OSD modules.
constexpr uint8_t kCmdFirmware = 1;
constexpr uint8_t kCmdCalibration = 2;
constexpr uint8_t kCmdSleepControl = 3;
constexpr uint8_t kCmdSleepPending = 4;
constexpr uint8_t kCmdSet = 6;
constexpr uint8_t kCmdGroup = 7;
constexpr uint8_t kCmdStatus = 10;
constexpr uint8_t kCmdCertificates = 11;
constexpr uint8_t kCmdConfiguration = 12;
constexpr uint8_t kCmdSelfTest = 13;
constexpr uint8_t kCmdServiceMode = 14;

std::string Hex(std::span<const uint8_t> bytes) { return HexSpaced(bytes, 24); }

bool IsOsdModule(uint8_t m) { return m == kCmdFirmware || m == kCmdCalibration || m == kCmdCertificates; }

// The scale counts only if a root is set as well. Text that is no number, zero and negative values
// fall back to 1, so Scaled can divide by the result.
double ReadTimeScale() {
  const char* root = std::getenv("MIVAR_ROOT");
  const char* scale = std::getenv("MIVAR_TIME_SCALE");
  if (!root || !*root || !scale) return 1.0;
  char* end = nullptr;
  const double v = std::strtod(scale, &end);
  return end != scale && v > 0 ? v : 1.0;
}

// Splits a command by its layout and tests the size before each optional byte, so short messages
// leave the defaults in place. Byte 0 must exist, which the scaler's frame check ensures.
AppMessage Decode(std::span<const uint8_t> c) {
  AppMessage m;
  m.bytes.assign(c.begin(), c.end());
  m.length = c[kLengthAt];
  if (c.size() > kCmdIdAt) m.cmdId = c[kCmdIdAt];
  if (m.cmdId == kCmdSet) {
    // A register set has no module byte: the WebCmd follows the CmdID.
    if (c.size() > kModuleAt) m.arg.assign(c.begin() + kModuleAt, c.end());
    return m;
  }
  if (c.size() > kModuleAt) m.module = c[kModuleAt];
  // These commands have two layouts, and module 0 followed by another byte selects the one with a
  // message id. The bytes {6, 0xFF, 1, 0, 9} give msgId 9 and an empty arg.
  m.osd = IsOsdModule(m.cmdId) && c.size() > kOsdMsgIdAt && m.module == 0;
  if (m.osd) {
    m.msgId = c[kOsdMsgIdAt];
    m.arg.assign(c.begin() + kOsdMsgIdAt + 1, c.end());
  } else if (c.size() > kShortForm) {
    m.arg.assign(c.begin() + kShortForm, c.end());
  }
  return m;
}

}  // namespace

TesmarApp::TesmarApp(std::string root, SimLog& log) : root_(std::move(root)), log_(log), scale_(ReadTimeScale()) {
  // Until its tables are uploaded, a preset shows through the panel's initial pipeline.
  for (tesmarpanel::Pipeline& p : pipelines_) p = panel_.pipeline();
}

TesmarApp::~TesmarApp() { Stop(); }

bool TesmarApp::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  // A second call while the sender runs changes nothing. The new thread first waits for mu_, so it
  // sees the members as set here.
  if (sender_.joinable()) return true;
  // Read-write and non-blocking, as the daemon opens it: never waits for the
  // other end and never blocks a write.
  const std::string fifo = root_ + "/sys/class/gpio/gpio4/value";
  fifoFd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifoFd_ < 0) return false;
  stop_ = false;
  sender_ = std::thread([this] { SenderLoop(); });
  return true;
}

// The flag is set under the mutex, so the sender cannot miss it between its test and its wait. The
// join must happen without the lock, which the loop needs in order to end, and the FIFO is closed
// after that because the sender writes to it.
void TesmarApp::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (sender_.joinable()) sender_.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (fifoFd_ >= 0) ::close(fifoFd_);
  fifoFd_ = -1;
}

// Divides by the time scale: 50 ms at scale 10 is 5000 microseconds. A positive delay stays at
// least 1, because QueueLocked takes 0 to mean send at once.
std::chrono::microseconds TesmarApp::Scaled(int ms) const {
  if (ms <= 0) return std::chrono::microseconds(0);
  const double us = ms * 1000.0 / scale_;
  return std::chrono::microseconds(std::max<int64_t>(1, static_cast<int64_t>(us)));
}

bool TesmarApp::ReadyLineLocked() const {
  std::ifstream in(root_ + "/sys/class/gpio/gpio5/value");
  char c = 0;
  // A missing or empty file counts as not ready.
  return in.get(c) && c == '1';
}

bool TesmarApp::ReadyLine() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ReadyLineLocked();
}

// Lays out one message. With 3 data bytes n is 10, so the length byte is 0x8A, the data sit at 9
// to 11 and the checksum at 12.
TesmarApp::Outgoing TesmarApp::Build(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data,
                                     bool badChecksum) const {
  Outgoing o;
  std::array<uint8_t, kMessageSize>& b = o.bytes;
  // Data beyond 51 bytes are cut off so that the copy stays inside the message.
  const size_t d = std::min(data.size(), kMsgMaxData);
  b[0] = kMsgSource;
  b[2] = 0x02;  // frame bytes 2 to 5, not interpreted by the daemon
  b[6] = kMsgApplication;
  b[7] = cmdId;
  b[8] = module;
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(d), b.begin() + kMsgHeader);
  const size_t n = kMsgHeader - 2 + d;  // bytes from offset 2 to the data's end
  b[1] = static_cast<uint8_t>(kMsgLengthFlag | n);
  // With 50 data bytes the checksum takes the last byte, 59; with 51 it is left out.
  if (n + 2 < kMessageSize) {
    uint8_t sum = kMsgSeed;
    for (size_t i = 0; i < n + 2; ++i) sum ^= b[i];
    b[n + 2] = sum;
    // Garbled on the way: the last data byte changed (bit 0), the checksum
    // still that of the bytes sent.
    if (badChecksum) b[n + 1] ^= 0x01;
  }
  return o;
}

// Faults are used up when a message is built, not when it is sent, so a held answer already
// carries its damage.
TesmarApp::Outgoing TesmarApp::BuildLocked(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data) {
  bool bad = false;
  if (badChecksum_ > 0) {
    --badChecksum_;
    bad = true;
  }
  Outgoing o = Build(cmdId, module, data, bad);
  if (badLength_ > 0) {
    // The length byte claims the most the field can say: far more bytes than
    // the 60 of a message. The checksum stays where the data end.
    --badLength_;
    o.bytes[1] = kMsgLengthFlag | 0x7F;
  }
  return o;
}

// The caller holds mu_. Undelayed messages join the outbox directly; others wait under their due
// time until SenderLoop moves them, so a later undelayed message can overtake them.
void TesmarApp::QueueLocked(Outgoing msg, int delayMs) {
  const std::chrono::microseconds d = Scaled(delayMs);
  if (d.count() == 0) outbox_.push_back(msg);
  else scheduled_.emplace(steady_clock::now() + d, msg);
  cv_.notify_all();
}

// Sends an answer through the armed faults. A silenced answer ends here and uses up no delay, hold
// or damage count. Messages the scaler starts itself go to QueueLocked and skip these steps.
void TesmarApp::EmitLocked(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data, int delayMs) {
  if (silence_ > 0) {
    --silence_;
    return;
  }
  int delay = delayMs;
  if (delayCount_ > 0) {
    --delayCount_;
    delay += delayMs_;
  }
  // A held answer loses its delay, as ReleaseHeld queues it with none.
  if (hold_ > 0) {
    --hold_;
    held_.push_back(BuildLocked(cmdId, module, data));
    return;
  }
  QueueLocked(BuildLocked(cmdId, module, data), delay);
}

void TesmarApp::AnswerLocked(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data) {
  // Set while a scripted reply stands in, so handlers can answer as usual without knowing about
  // scripts.
  if (!muteBuiltIn_) EmitLocked(cmdId, module, data, answerDelayMs_);
}

// The Length each layout carries, against the bytes that came.
bool TesmarApp::CheckLength(const AppMessage& m, std::string& why) const {
  const size_t n = m.bytes.size();
  const unsigned len = m.length;
  // Both numbers must match: the bytes that came and the Length they claim, which is not simply
  // derived from the count.
  auto is = [&](size_t bytes, unsigned length) { return n == bytes && len == length; };
  bool ok = false;
  if (n < kShortForm) {
    why = "message of " + std::to_string(n) + " bytes";
    return false;
  }
  if (n == kShortForm) {
    ok = len == 5;
  } else if (m.osd) {
    if (n == 5) {
      ok = len == 6;
    } else if (m.cmdId == kCmdFirmware) {
      switch (m.msgId) {
        // The build text may have 0 to 3 characters here, yet the Length stays 18 whatever its
        // size.
        case 9: ok = n >= 13 && n <= 16 && len == 18; break;  // FWVersion: 8 bytes and the build text
        case 21:
        case 24:
        case 25: ok = is(11, 12); break;
        case 26: ok = is(15, 16); break;
        default: ok = false;
      }
    }
  } else {
    switch (m.cmdId) {
      // Module 21 claims 12 for 10 bytes, two more than came, where the plain form claims one
      // more.
      case kCmdFirmware: ok = m.module == 21 ? is(10, 12) : is(5, 6); break;
      case kCmdCalibration:
        switch (m.module) {
          case 2:
          case 14: ok = is(7, 8); break;
          case 3:
          case 5:
          case 13:
          case 10:
          case 20: ok = is(6, 7); break;
          // Table packets come in four sizes, and each has its own Length.
          case 4: ok = is(105, 106) || is(111, 112) || is(23, 24) || is(5, 6); break;
          case 11: ok = is(59, 60); break;
          case 12: ok = is(21, 22); break;
          case 17:
          case 18: ok = is(8, 9); break;
          default: ok = is(5, 6);
        }
        break;
      case kCmdSet: ok = is(35, 36); break;
      case kCmdConfiguration: ok = is(14, 16); break;
      case kCmdSelfTest: ok = is(10, 11) && m.module == 0; break;
      case kCmdSleepControl:
      case kCmdSleepPending:
      case kCmdGroup:
      case kCmdServiceMode: ok = is(5, 6); break;
      default: ok = true;  // an id the scaler has no message for: ignored, not checked
    }
  }
  if (!ok) why = "Length " + std::to_string(len) + " for " + std::to_string(n) + " bytes";
  return ok;
}

// Checks, handles and records one message and returns the status for the acknowledge. A wrong
// Length is logged, but the message is still handled. The scaler calls this without its own lock,
// so the two mutexes are not nested from its side.
uint8_t TesmarApp::OnApplicationMessage(Scaler&, std::span<const uint8_t> command) {
  AppMessage m = Decode(command);
  std::lock_guard<std::mutex> lock(mu_);
  m.beforeReady = !ReadyLineLocked();
  if (m.beforeReady && readyRule_) log_.Violation("application message before the ready line: " + Hex(command));
  std::string why;
  m.lengthOk = CheckLength(m, why);
  if (!m.lengthOk) log_.Violation("wrong Length: " + why + ": " + Hex(command));
  if (nack_ > 0) {
    // A refused message is recorded but not handled, so it changes no state and gets no answer.
    --nack_;
    m.ack = nackStatus_;
  } else {
    m.ack = kAckTaken;
    HandleLocked(m);
  }
  // Stored after its ack is known, so waiters woken below see a finished entry.
  messages_.push_back(m);
  cv_.notify_all();
  return m.ack;
}

void TesmarApp::HandleLocked(const AppMessage& m) {
  // The handlers below rely on the module byte being there; a shorter message is just recorded.
  if (m.bytes.size() < kShortForm) return;
  if (m.osd) {
    HandleOsd(m);
    return;
  }
  // A scripted reply stands in for the built-in answer; the message still acts.
  auto script = replyScripts_.find({m.cmdId, m.module});
  muteBuiltIn_ = script != replyScripts_.end();
  if (muteBuiltIn_) {
    // Copied because the entry may be erased on the next line. A positive times counts down and
    // removes the script at zero; other values keep it for good.
    Script sc = script->second;
    if (sc.times > 0 && --script->second.times == 0) replyScripts_.erase(script);
    if (!sc.silent) EmitLocked(sc.cmd, sc.module, sc.data, sc.delayMs);
  }
  switch (m.cmdId) {
    case kCmdCalibration: HandleCalibration(m); break;
    case kCmdSleepControl:
      if (m.module == 0) ++sleep_.wakes;
      if (m.module == 1) {
        ++sleep_.ignoreSleepSends;
        // -1 marks a message that carried no value byte.
        sleep_.ignoreSleep = m.arg.empty() ? -1 : m.arg[0];
      }
      break;
    case kCmdSleepPending:
      if (m.module == 0) ++sleep_.sleepPending;
      break;
    case kCmdSet: HandleSet(m); break;
    case kCmdGroup: HandleGroupRequest(m); break;
    case kCmdConfiguration:
      if (m.module == 0) ipDetails_ = m.arg;
      if (m.module == 1) {
        const auto& ftp = state_.ftpDetails();
        AnswerLocked(kCmdConfiguration, 1, std::span<const uint8_t>(ftp.data(), ftp.size()));
      }
      break;
    case kCmdSelfTest:
      if (m.module == 0) selfTest_ = m.arg;
      break;
    case kCmdServiceMode:
      if (m.module <= 1) {
        const uint8_t ok = 0;
        AnswerLocked(kCmdServiceMode, m.module, std::span<const uint8_t>(&ok, 1));
      }
      break;
    default: break;
  }
  // The flag belongs to this one message, and later answers would be lost if it stayed set.
  muteBuiltIn_ = false;
}

// Applies up to four register entries of one group, then sends the request back as the answer,
// with a status and the resulting value in its first entry. Missing bytes count as zero.
void TesmarApp::HandleSet(const AppMessage& m) {
  std::array<uint8_t, kWebCmdSize> w{};
  std::copy_n(m.arg.begin(), std::min(m.arg.size(), kWebCmdSize), w.begin());
  if (m.arg.size() > kWebCmdSize && m.arg[kWebCmdSize] != 0)
    log_.Violation("register set with a non-zero byte after the WebCmd: " + Hex(m.bytes));
  const size_t count = w[1];
  const int group = w[2];
  uint8_t status = 0;
  // A scripted refusal skips the entries, so no register changes.
  if (refuseSets_ > 0) {
    --refuseSets_;
    status = refuseStatus_;
  } else if (count > kWebCmdEntries) {
    // More than four entries would reach past the WebCmd, so none is applied.
    status = 1;
  } else {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = &w[kWebCmdEntryAt + kWebCmdEntrySize * i];
      // The value is read low byte first, so 70 08 is 0x0870, or 2160. Four-byte registers use the
      // raw bytes in data instead.
      const int16_t value = static_cast<int16_t>(e[3] | e[4] << 8);
      const std::span<const uint8_t, 4> data(e + 3, 4);
      // One refused entry does not stop those after it, and a single status stands for them all.
      if (state_.SetRegister(group, e[1], value, data) == MonitorState::SetResult::kRefused && status == 0) status = 1;
    }
  }
  uint8_t* e0 = &w[kWebCmdEntryAt];
  e0[2] = status;
  // The answer carries the register's value as the monitor now holds it.
  const RegisterField* f = MonitorState::Field(group, e0[1]);
  // Four-byte values go back as they were sent, as do entries that were refused or are not in the
  // field table.
  if (status == 0 && count > 0 && f && f->size <= 2) {
    const int32_t v = state_.Register(group, e0[1]).value_or(0);
    e0[3] = static_cast<uint8_t>(v & 0xFF);
    e0[4] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  // The first WebCmd byte travels as the answer's module byte and the other 30 as its data.
  AnswerLocked(kCmdSet, w[0], std::span<const uint8_t>(w.data() + 1, kWebCmdSize - 1));
}

void TesmarApp::HandleGroupRequest(const AppMessage& m) {
  const int group = m.module;
  int preset = 0;
  if (group == kGroupPresetParameters) {
    // Without the index there is no telling which preset is meant, so the request is logged and
    // left unanswered.
    if (m.arg.empty()) {
      log_.Violation("group 12 request without a preset index: " + Hex(m.bytes));
      return;
    }
    preset = m.arg[0];
  }
  const std::vector<uint8_t> record = state_.Record(group, preset);
  if (record.empty()) return;  // a group without a report (11, 13, unknown) or no such preset
  AnswerLocked(kCmdGroup, static_cast<uint8_t>(group), record);
}

void TesmarApp::HandleCalibration(const AppMessage& m) {
  const uint8_t sub = m.module;
  const std::vector<uint8_t>& a = m.arg;
  // The span points at this local, which is enough because AnswerLocked copies the data into the
  // message before returning.
  const uint8_t ok = 0;
  const std::span<const uint8_t> taken(&ok, 1);
  switch (sub) {
    case 1: AnswerLocked(kCmdCalibration, 1, std::span<const uint8_t>(&calibrationMode_, 1)); break;
    case 2:
    case 14:
      // A request with fewer than three values is acknowledged too, but leaves the current patch
      // alone.
      if (a.size() >= 3) patch_ = Patch{true, a[0], a[1], a[2], sub};
      AnswerLocked(kCmdCalibration, sub, taken);
      break;
    case 3:
    case 12:
      // The tables (3) or a whole preset (12) of this preset follow.
      if (!a.empty() && a[0] < kPresetCount) {
        // Starting an upload drops the preset's earlier packets and any half-decoded tables. The
        // pipeline in use stays until a new set is complete.
        uploadPreset_ = a[0];
        packets_[uploadPreset_].clear();
        decoder_ = tesmarpanel::LutPacketDecoder();
        // The name occupies bytes 2 to 16, so at least 17 bytes are needed before it is read.
        if (sub == 12 && a.size() >= 17)
          state_.SetPresetName(a[0], std::string_view(reinterpret_cast<const char*>(&a[2]),
                                                      strnlen(reinterpret_cast<const char*>(&a[2]), 15)));
      }
      break;
    case 4: {
      // Packets without an announced upload go to the active preset.
      const int p = uploadPreset_ >= 0 ? uploadPreset_ : state_.ActivePreset();
      packets_[p].push_back(a);
      if (!decoder_.Feed(a.data(), a.size())) {
        for (const std::string& e : decoder_.errors()) lutErrors_.push_back(e);
        // A decoder that failed is replaced, so the next packet starts a new set instead of adding
        // to the broken one.
        decoder_ = tesmarpanel::LutPacketDecoder();
      } else if (decoder_.Complete()) {
        // Expands into a copy and stores it on success alone, so a failed upload keeps the tables
        // that were there.
        tesmarpanel::Pipeline pipeline = panel_.pipeline();
        if (decoder_.Expand(&pipeline)) {
          pipelines_[p] = pipeline;
          lutLoaded_[p] = true;
        } else {
          lutErrors_.push_back("tables of preset " + std::to_string(p) + " did not expand");
        }
        decoder_ = tesmarpanel::LutPacketDecoder();
      }
      break;
    }
    case 9:
    case 21: {
      // A missing index and an unknown preset both give status 1.
      const uint8_t status = !a.empty() && state_.SelectPreset(a[0]) ? 0 : 1;
      AnswerLocked(kCmdCalibration, sub, std::span<const uint8_t>(&status, 1));
      break;
    }
    case 10:
    case 17:
    case 18:
    case 19:
    case 20: LuminanceLocked(sub, a); break;
    case 11: state_.StorePresetRecord(a); break;
    case 13:
      if (!a.empty() && a[0] < kPresetCount) AnswerLocked(kCmdCalibration, 13, state_.PresetRecord(a[0]));
      break;
    case 15: {
      if (!a.empty()) {
        const uint8_t v[4] = {a[0], 0, 0, 0};
        // Goes through the register so the group record follows. It is a one-byte register, so v
        // is passed merely to complete the call.
        state_.SetRegister(kGroupTestPattern, 171, a[0], std::span<const uint8_t, 4>(v, 4));
      }
      AnswerLocked(kCmdCalibration, 15, taken);
      break;
    }
    case 16: AnswerLocked(kCmdCalibration, 16, taken); break;
    // After this, table packets go to the active preset again.
    case 22: uploadPreset_ = -1; break;
    case 5:
      if (!a.empty() && a[0] < kPresetCount) StartDownloadLocked(a[0]);
      break;
    case 6:
      if (!a.empty()) AckDownloadLocked(a[0]);
      break;
    default: break;  // 8: recorded only
  }
}

void TesmarApp::HandleOsd(const AppMessage& m) {
  auto it = osdScripts_.find({m.cmdId, m.msgId});
  // These messages have no built-in answer, so without a script the sender waits in vain.
  if (it == osdScripts_.end() || it->second.empty()) return;  // no answer unless a script says so
  Script s = it->second.front();
  // The front script serves until its count runs out, then the next in the queue takes over. With
  // times at 0 or below it stays in front for good.
  if (s.times > 0 && --it->second.front().times == 0) it->second.pop_front();
  if (it->second.empty()) osdScripts_.erase(it);
  if (s.silent) return;
  // The answer's first data byte is its message id; a negative answerId repeats the id of the
  // request.
  std::vector<uint8_t> data{s.answerId >= 0 ? static_cast<uint8_t>(s.answerId) : m.msgId};
  data.insert(data.end(), s.data.begin(), s.data.end());
  EmitLocked(m.cmdId, 0, data, s.delayMs);
}

// Hands over the one raised message and thereby frees the sender for the next.
bool TesmarApp::OnMessageRead(Scaler&, std::span<uint8_t> out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (out.size() != kMessageSize)
    log_.Violation("message read of " + std::to_string(out.size()) + " bytes (messages are 60)");
  // Cleared first, so a read longer than the message, or one with nothing to read, returns zeros.
  std::fill(out.begin(), out.end(), 0);
  if (!raised_) {
    log_.Violation("message read with nothing to read");
    return true;
  }
  SentMessage s;
  s.bytes = raised_->bytes;
  // Dropped even if the read is made to fail below, so that message is lost to the reader and not
  // offered again.
  raised_.reset();
  cv_.notify_all();
  if (failReads_ > 0) {
    --failReads_;
    s.readFailed = true;
    sent_.push_back(s);
    return false;
  }
  std::copy_n(s.bytes.begin(), std::min(out.size(), kMessageSize), out.begin());
  sent_.push_back(s);
  return true;
}

// Keeps at most one message raised: the next goes out after OnMessageRead has taken the last. The
// mutex is held except during the waits, and each wake-up starts again from the top because the
// state may have changed.
void TesmarApp::SenderLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    const auto now = steady_clock::now();
    // Moves what is due in order of due time, behind whatever is already in the outbox.
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
      outbox_.push_back(scheduled_.begin()->second);
      scheduled_.erase(scheduled_.begin());
    }
    if (!raised_ && !outbox_.empty()) {
      if (ReadyLineLocked()) {
        // Set before the edge is written, so the read that the edge provokes finds the message.
        raised_ = outbox_.front();
        outbox_.pop_front();
        const char edge = '1';
        if (::write(fifoFd_, &edge, 1) != 1)
          std::fprintf(stderr, "tesmar-sim: interrupt FIFO write failed: %s\n", std::strerror(errno));
        ++raisedCount_;
        cv_.notify_all();
        continue;
      }
      // The wait gives up the mutex, so messages are still taken in while the ready line is low.
      cv_.wait_for(lock, kReadyPoll);  // the ready line is a file: look again shortly
      continue;
    }
    // Sleeps until the next due time, or without limit if nothing is scheduled. New messages, a
    // finished read and Stop wake it by notifying.
    if (!scheduled_.empty()) cv_.wait_until(lock, scheduled_.begin()->first);
    else cv_.wait(lock);
  }
}

// --- Scaler-initiated messages ---

void TesmarApp::SendMessage(uint8_t cmdId, uint8_t module, std::span<const uint8_t> data, int delayMs) {
  // Checksum and length faults apply here as well, but silence, extra delay and hold do not.
  std::lock_guard<std::mutex> lock(mu_);
  QueueLocked(BuildLocked(cmdId, module, data), delayMs);
}

// Sends the bytes as given, with no header, checksum or armed fault added. Anything past 60 bytes
// is cut off.
void TesmarApp::SendRaw(std::span<const uint8_t> bytes, int delayMs) {
  Outgoing o;
  std::copy_n(bytes.begin(), std::min(bytes.size(), kMessageSize), o.bytes.begin());
  std::lock_guard<std::mutex> lock(mu_);
  QueueLocked(o, delayMs);
}

// Changes a register from the monitor's side and reports it in a status message, in the form that
// suits the register. A refused change sends nothing.
bool TesmarApp::SetRegisterOnMonitor(int group, int reg, int value) {
  std::lock_guard<std::mutex> lock(mu_);
  const RegisterField* f = MonitorState::Field(group, reg);
  // Most significant byte first, the order in which four-byte registers are stored.
  const uint8_t data4[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  const MonitorState::SetResult r = state_.SetRegister(group, reg, value, std::span<const uint8_t, 4>(data4, 4));
  if (r == MonitorState::SetResult::kRefused) return false;
  std::vector<uint8_t> d;
  d.reserve(24);
  d.push_back(static_cast<uint8_t>(group));
  d.push_back(static_cast<uint8_t>(reg));
  auto put16 = [&d](int32_t v) {
    d.push_back(static_cast<uint8_t>(v & 0xFF));
    d.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  if (group == kGroupRemote && reg == 86) {
    // The whole IP configuration: mode, address, mask, gateway.
    const std::vector<uint8_t> rec = state_.Record(kGroupRemote);
    // Offsets 7 to 19 are 13 bytes: one for the mode and four for each of the three addresses.
    d.insert(d.end(), rec.begin() + 7, rec.begin() + 20);
  } else if (f && f->size == 4) {
    d.insert(d.end(), data4, data4 + 4);
  } else if (f && f->size == 2) {
    put16(state_.Register(group, reg).value_or(0));
    if ((group == kGroupPip && reg == 52) || (group == kGroupMenu && reg == 105)) {
      d.push_back(static_cast<uint8_t>(reg + 1));
      put16(state_.Register(group, reg + 1).value_or(0));
    }
  } else {
    // One-byte registers end up here, as do commands, which have no field.
    d.push_back(static_cast<uint8_t>(value));
  }
  QueueLocked(BuildLocked(kCmdStatus, 1, d), 0);
  return true;
}

// SendMessage takes the lock itself, so it must not be held here.
void TesmarApp::SendStatus(uint8_t status) { SendMessage(kCmdStatus, 0, std::span<const uint8_t>(&status, 1)); }

// --- Faults and scripts ---

void TesmarApp::SilenceNext(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  silence_ = n;
}

void TesmarApp::DelayNext(int n, int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  delayCount_ = n;
  delayMs_ = ms;
}

void TesmarApp::NackNext(int n, uint8_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  nack_ = n;
  // The taken status would be no refusal, so it is replaced by the plain one.
  nackStatus_ = status == kAckTaken ? kAckRefused : status;
}

void TesmarApp::BadChecksumNext(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  badChecksum_ = n;
}

void TesmarApp::BadLengthNext(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  badLength_ = n;
}

void TesmarApp::RefuseSetsNext(int n, uint8_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  refuseSets_ = n;
  refuseStatus_ = status;
}

void TesmarApp::FailMessageReadsNext(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  failReads_ = n;
}

void TesmarApp::HoldAnswersNext(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = n;
}

void TesmarApp::ReleaseHeld() {
  std::lock_guard<std::mutex> lock(mu_);
  // Keeps the order in which the answers were held and gives them no further delay.
  for (const Outgoing& o : held_) QueueLocked(o, 0);
  held_.clear();
}

size_t TesmarApp::Held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_.size();
}

void TesmarApp::ScriptOsd(int module, int id, std::vector<uint8_t> data, int delayMs, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the whole queue of scripts for this message id with a single one.
  osdScripts_[{module, id}] = {Script{static_cast<uint8_t>(module), 0, std::move(data), delayMs, times}};
}

void TesmarApp::ScriptReply(int cmdId, int module, uint8_t replyCmd, uint8_t replyModule, std::vector<uint8_t> data,
                            int delayMs, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  // There is one script per command and module, so a new one takes the place of the old.
  replyScripts_[{cmdId, module}] = Script{replyCmd, replyModule, std::move(data), delayMs, times};
}

void TesmarApp::ClearScripts() {
  std::lock_guard<std::mutex> lock(mu_);
  osdScripts_.clear();
  replyScripts_.clear();
}

void TesmarApp::SetCalibrationMode(uint8_t mode) {
  std::lock_guard<std::mutex> lock(mu_);
  calibrationMode_ = mode;
}

void TesmarApp::SetReadyLineRule(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  readyRule_ = on;
}

void TesmarApp::SetAnswerDelay(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // Negative delays count as none. The value applies to built-in answers; scripted ones bring
  // their own.
  answerDelayMs_ = std::max(0, ms);
}

// --- Observation ---

std::vector<AppMessage> TesmarApp::Messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

// Lets a caller fetch just what is new. If ClearRecords ran in between, clears differs from the
// last call and an old from no longer fits the list, so the caller has to start again at 0.
std::vector<AppMessage> TesmarApp::MessagesFrom(size_t from, size_t* total, uint64_t* clears) const {
  std::lock_guard<std::mutex> lock(mu_);
  *total = messages_.size();
  *clears = clears_;
  if (from >= messages_.size()) return {};
  return std::vector<AppMessage>(messages_.begin() + static_cast<std::ptrdiff_t>(from), messages_.end());
}

std::vector<SentMessage> TesmarApp::Sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

size_t TesmarApp::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Held answers are not counted, since nothing sends them until they are released.
  return scheduled_.size() + outbox_.size() + (raised_ ? 1 : 0);
}

bool TesmarApp::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Idle means that the last raised message has been read too. Held answers do not prevent it, and
  // a timeout gives false.
  return cv_.wait_for(lock, timeout, [this] { return scheduled_.empty() && outbox_.empty() && !raised_; });
}

bool TesmarApp::WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts from the last ClearRecords, so messages that came before the call count as well.
  return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool TesmarApp::WaitForRaised(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return raised_.has_value(); });
}

int TesmarApp::Raised() const {
  std::lock_guard<std::mutex> lock(mu_);
  return raisedCount_;
}

MonitorState TesmarApp::State() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

std::optional<int32_t> TesmarApp::Register(int group, int reg) const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.Register(group, reg);
}

std::vector<uint8_t> TesmarApp::Record(int group, int preset) const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.Record(group, preset);
}

SleepControl TesmarApp::Sleep() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleep_;
}

Patch TesmarApp::CurrentPatch() const {
  std::lock_guard<std::mutex> lock(mu_);
  return patch_;
}

std::vector<uint8_t> TesmarApp::IpDetails() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ipDetails_;
}

std::vector<uint8_t> TesmarApp::SelfTestResults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return selfTest_;
}

std::vector<std::vector<uint8_t>> TesmarApp::LutPackets(int preset) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (preset < 0 || preset >= kPresetCount) return {};
  return packets_[preset];
}

bool TesmarApp::LutLoaded(int preset) const {
  std::lock_guard<std::mutex> lock(mu_);
  return preset >= 0 && preset < kPresetCount && lutLoaded_[preset];
}

std::vector<std::string> TesmarApp::LutErrors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lutErrors_;
}

tesmarpanel::Xyz TesmarApp::Measure(uint8_t r, uint8_t g, uint8_t b) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The panel is shared by the measuring methods, so the active preset's pipeline is loaded before
  // each measurement.
  panel_.pipeline() = pipelines_[state_.ActivePreset()];
  return panel_.Show(r, g, b);
}

std::vector<tesmarpanel::Xyz> TesmarApp::Measure(const std::vector<std::array<uint8_t, 3>>& stimuli) const {
  // One lock covers the whole list, so the active preset cannot change between two stimuli.
  std::lock_guard<std::mutex> lock(mu_);
  panel_.pipeline() = pipelines_[state_.ActivePreset()];
  std::vector<tesmarpanel::Xyz> out;
  out.reserve(stimuli.size());
  for (const auto& s : stimuli) out.push_back(panel_.Show(s[0], s[1], s[2]));
  return out;
}

std::vector<tesmarpanel::Xyz> TesmarApp::Measure(const std::vector<std::array<uint8_t, 3>>& stimuli, int preset,
                                                 double backlight) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (preset < 0 || preset >= kPresetCount) return {};
  panel_.pipeline() = pipelines_[preset];
  // The backlight is changed for this measurement alone and put back afterwards. The pipeline
  // needs no such care, as each measurement loads its own.
  const double shown = panel_.spec().backlight;
  panel_.SetBacklight(backlight);
  std::vector<tesmarpanel::Xyz> out;
  out.reserve(stimuli.size());
  for (const auto& s : stimuli) out.push_back(panel_.Show(s[0], s[1], s[2]));
  panel_.SetBacklight(shown);
  return out;
}

tesmarpanel::Xyz TesmarApp::MeasureCurrentPatch() const {
  // The two calls lock one after the other, because holding mu_ across them would block on itself.
  const Patch p = CurrentPatch();
  return Measure(p.r, p.g, p.b);
}

// Writes the state as text lines under one lock, so the lines belong to the same moment.
std::string TesmarApp::DumpState(bool light) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (int g = 0; g < 16; ++g) {
    // These two have lines of their own further down, one per preset and one for the factory id.
    if (g == kGroupPresetParameters || g == kGroupFactoryId) continue;
    const std::vector<uint8_t> r = state_.Record(g);
    if (!r.empty()) out += "G " + std::to_string(g) + " " + HexPacked(r) + "\n";
  }
  for (int p = 0; p < kPresetCount; ++p)
    out += "P " + std::to_string(p) + " " + HexPacked(state_.Record(kGroupPresetParameters, p)) + "\n";
  out += "F " + HexPacked(state_.Record(kGroupFactoryId)) + "\n";
  out += "active " + std::to_string(state_.ActivePreset()) + "\n";
  char lum[128];
  std::snprintf(lum, sizeof lum, "luminance set=%.1f offset=%.1f steps=%d nativemax=%d fulldrive=%d\n",
                luminance_.setPoint, luminance_.offset, luminance_.steps, luminance_.nativeMax,
                luminance_.fullDrive ? 1 : 0);
  out += lum;
  std::snprintf(lum, sizeof lum, "backlight %.9f\n", panel_.spec().backlight);
  out += lum;
  out += "downloads started=" + std::to_string(downloads_.started) +
         " completed=" + std::to_string(downloads_.completed) + "\n";
  out += "patch " + std::string(patch_.shown ? "shown " : "none ") + std::to_string(patch_.r) + " " +
         std::to_string(patch_.g) + " " + std::to_string(patch_.b) + "\n";
  out += "sleep wakes=" + std::to_string(sleep_.wakes) + " ignoresends=" + std::to_string(sleep_.ignoreSleepSends) +
         " ignore=" + std::to_string(sleep_.ignoreSleep) + " pending=" + std::to_string(sleep_.sleepPending) + "\n";
  out += "ipdetails " + HexPacked(ipDetails_) + "\n";
  out += "selftest " + HexPacked(selfTest_) + "\n";
  for (int p = 0; p < kPresetCount; ++p)
    out += "lut " + std::to_string(p) + " packets=" + std::to_string(packets_[p].size()) +
           " loaded=" + (lutLoaded_[p] ? "1" : "0") + "\n";
  // Optional, because it loads the active pipeline into the panel and computes the light of the
  // current patch.
  if (light) {
    panel_.pipeline() = pipelines_[state_.ActivePreset()];
    const tesmarpanel::Xyz xyz = panel_.Show(patch_.r, patch_.g, patch_.b);
    char line[96];
    std::snprintf(line, sizeof line, "light %.4f %.4f %.4f\n", xyz.X, xyz.Y, xyz.Z);
    out += line;
  }
  return out;
}

void TesmarApp::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  messages_.clear();
  // Tells users of MessagesFrom that their position is void. Monitor state, table packets, scripts
  // and queued messages are kept.
  ++clears_;
  sent_.clear();
  lutErrors_.clear();
}

}  // namespace tesmarsim
