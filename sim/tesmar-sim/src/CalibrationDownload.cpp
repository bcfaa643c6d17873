// The scaler's side of a LUT download and the calibration scripts. The tables
// of a preset are the packets of its last upload, cut again into pieces that
// fit a 60-byte message: the daemon counts a section by TotalSize and the
// PacketSize of each piece, so the cut changes nothing but the number of
// pieces. One piece is in flight at a time; the daemon's acknowledge (2, 6, 1)
// brings the next, (2, 6, 0) the same one again; after the last, (2, 7).
#include <algorithm>
#include <cstring>

#include "tesmarsim/TesmarApp.h"

namespace tesmarsim {

namespace {

constexpr uint8_t kCalibration = 2;
constexpr uint8_t kSubPacket = 5;
constexpr uint8_t kSubDone = 7;
constexpr size_t kMainRecord = 101, kSteepRecord = 107, kMatrixRecord = 19;
constexpr size_t kMainHead = 5, kSteepHead = 11;
constexpr uint8_t kMore = 0x08;
constexpr uint16_t kMainTotal = 1024;
// The daemon's upload packets count steep words; the scaler's download
// packets count bytes: a whole steep table is 256.
constexpr uint16_t kSteepTotalBytes = 256;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Cuts the uploaded packets of one preset into download pieces.
std::vector<std::vector<uint8_t>> CutPieces(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<std::vector<uint8_t>> pieces;
  // Piece numbers run per section (kind, colour, steep kind).
  std::map<int, int> numbers;
  for (const std::vector<uint8_t>& p : packets) {
    if (p.empty()) continue;
    const uint8_t h = p[0];
    const int kind = h >> 6;
    if (kind == 3 && p.size() >= kMatrixRecord) {
      pieces.emplace_back(p.begin(), p.begin() + kMatrixRecord);
      continue;
    }
    const bool lastOfTable = (h & kMore) == 0;
    if (kind <= 1 && p.size() >= kMainRecord) {
      const int n = std::min<int>(p[4], 96);
      int& num = numbers[h & 0xF0];
      for (int at = 0; at < n; at += kDownloadMainPiece) {
        const int size = std::min(kDownloadMainPiece, n - at);
        const bool last = lastOfTable && at + size >= n;
        std::vector<uint8_t> piece{static_cast<uint8_t>((h & 0xF0) | (last ? 0 : kMore))};
        Put16(piece, kMainTotal);
        piece.push_back(static_cast<uint8_t>(++num));
        piece.push_back(static_cast<uint8_t>(size));
        piece.insert(piece.end(), p.begin() + kMainHead + at, p.begin() + kMainHead + at + size);
        pieces.push_back(std::move(piece));
      }
    } else if (kind == 2 && p.size() >= kSteepRecord) {
      const int words = std::min<int>(p[10], 48);
      int& num = numbers[0x100 | (h & 0xF4)];
      for (int at = 0; at < words; at += kDownloadSteepPieceWords) {
        const int w = std::min(kDownloadSteepPieceWords, words - at);
        const bool last = lastOfTable && at + w >= words;
        std::vector<uint8_t> piece{static_cast<uint8_t>((h & ~kMore) | (last ? 0 : kMore))};
        Put16(piece, U16(&p[1]));  // window start, end and the colour's final value as received
        Put16(piece, U16(&p[3]));
        Put16(piece, U16(&p[5]));
        Put16(piece, kSteepTotalBytes);
        piece.push_back(static_cast<uint8_t>(++num));
        piece.push_back(static_cast<uint8_t>(2 * w));
        piece.insert(piece.end(), p.begin() + kSteepHead + 2 * at, p.begin() + kSteepHead + 2 * (at + w));
        pieces.push_back(std::move(piece));
      }
    }
  }
  return pieces;
}

}  // namespace

void TesmarApp::StartDownloadLocked(int preset) {
  ++downloads_.started;
  downloadPieces_ = CutPieces(packets_[preset]);
  downloadNext_ = 0;
  downloading_ = true;
  if (downloadPieces_.empty()) {
    // No tables of that preset were uploaded: nothing to send but the end.
    downloading_ = false;
    ++downloads_.completed;
    EmitLocked(kCalibration, kSubDone, {}, answerDelayMs_);
    return;
  }
  SendPieceLocked();
}

void TesmarApp::AckDownloadLocked(uint8_t received) {
  if (!downloading_) return;
  if (received == 1) {
    ++downloads_.acks;
    ++downloadNext_;
  } else {
    ++downloads_.nacks;
  }
  if (downloadNext_ >= downloadPieces_.size()) {
    downloading_ = false;
    ++downloads_.completed;
    EmitLocked(kCalibration, kSubDone, {}, answerDelayMs_);
    return;
  }
  SendPieceLocked();
}

void TesmarApp::SendPieceLocked() {
  const std::vector<uint8_t>& piece = downloadPieces_[downloadNext_];
  int copies = 1, delay = answerDelayMs_;
  if (pieceFaults_ > 0) {
    --pieceFaults_;
    switch (pieceFault_) {
      case PieceFault::kDrop: copies = 0; break;
      case PieceFault::kDuplicate: copies = 2; break;
      case PieceFault::kDelay: delay += pieceFaultMs_; break;
    }
  }
  for (int i = 0; i < copies; ++i) {
    ++downloads_.piecesSent;
    EmitLocked(kCalibration, kSubPacket, piece, delay);
  }
}

// Luminance: the set point (10) and the offset steps (17) set the backlight;
// full drive (19) holds it at its maximum. In the minimum pass (a step aimed
// at 48 cd/m2) code 1 raises and 2 lowers; in the maximum pass (250) 2 raises
// and 1 lowers; 0 is on target.
void TesmarApp::LuminanceLocked(uint8_t sub, const std::vector<uint8_t>& a) {
  LuminanceControl& l = luminance_;
  switch (sub) {
    case 10:
      if (a.size() < 2) return;
      l.setPoint = static_cast<int16_t>(U16(a.data()));
      state_.SetLuminance(static_cast<int>(l.setPoint));
      break;
    case 17: {
      if (a.size() < 4 || !l.adjusting) return;
      const int aim = static_cast<int16_t>(U16(a.data()));
      const int code = static_cast<int16_t>(U16(a.data() + 2));
      const bool minimumPass = aim < 150;
      if (minimumPass && l.minPoint <= 0) l.minPoint = l.setPoint;
      if (!minimumPass && l.maxPoint <= 0) {
        // The maximum offset starts where the minimum one stands.
        l.maxPoint = l.setPoint;
        l.maxOffset = l.minOffset;
      }
      double& offset = minimumPass ? l.minOffset : l.maxOffset;
      l.maxMovedLast = !minimumPass;
      if (code == 1) offset += minimumPass ? kLumStepCdm2 : -kLumStepCdm2;
      if (code == 2) offset += minimumPass ? -kLumStepCdm2 : kLumStepCdm2;
      ++l.steps;
      break;
    }
    case 18:
      l.adjusting = true;
      l.offset = l.minOffset = l.maxOffset = 0;
      l.minPoint = l.maxPoint = 0;
      l.maxMovedLast = false;
      l.steps = 0;
      break;
    case 19:
      if (a.empty()) return;
      l.fullDrive = a[0] == 1;
      break;
    case 20:
      if (a.size() >= 2) l.nativeMax = static_cast<int16_t>(U16(a.data()));
      break;
    default: return;
  }
  ApplyBacklightLocked();
}

void TesmarApp::ApplyBacklightLocked() {
  LuminanceControl& l = luminance_;
  l.offset = l.minOffset;
  if (l.maxPoint > 0 && l.maxPoint != l.minPoint) {
    const double t = std::clamp((l.setPoint - l.minPoint) / (l.maxPoint - l.minPoint), 0.0, 1.0);
    l.offset = l.minOffset + t * (l.maxOffset - l.minOffset);
  } else if (l.maxPoint > 0 && l.maxMovedLast) {
    // Both passes at one set point: the one that moved last holds.
    l.offset = l.maxOffset;
  }
  if (l.setPoint > 0)
    backlightSetPoint_ = std::clamp((l.setPoint + l.offset) / panel_.spec().whiteLuminance, 0.02, 1.0);
  panel_.SetBacklight(l.fullDrive ? 1.0 : backlightSetPoint_);
}

LuminanceControl TesmarApp::Luminance() const {
  std::lock_guard<std::mutex> lock(mu_);
  return luminance_;
}

void TesmarApp::LutPieceFaultNext(PieceFault fault, int n, int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  pieceFault_ = fault;
  pieceFaults_ = n;
  pieceFaultMs_ = ms;
}

LutDownloadStats TesmarApp::Downloads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return downloads_;
}

void TesmarApp::ThenScriptOsd(int module, int id, int answerId, std::vector<uint8_t> data, int delayMs, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  Script s{static_cast<uint8_t>(module), 0, std::move(data), delayMs, times};
  s.answerId = answerId;
  osdScripts_[{module, id}].push_back(std::move(s));
}

void TesmarApp::SilenceOsd(int module, int id, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  Script s{static_cast<uint8_t>(module), 0, {}, 0, times};
  s.silent = true;
  osdScripts_[{module, id}].push_back(std::move(s));
}

void TesmarApp::NeverAnswer(int cmdId, int module, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  Script s{static_cast<uint8_t>(cmdId), static_cast<uint8_t>(module), {}, 0, times};
  s.silent = true;
  replyScripts_[{cmdId, module}] = std::move(s);
}

}  // namespace tesmarsim
