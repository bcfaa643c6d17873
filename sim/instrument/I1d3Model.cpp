// The i1Display3 firmware model.
#include "I1d3Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace i1d3sim {
namespace {

// These go into reply byte 0. Replies start zeroed, so a command that succeeds leaves 0 there.
constexpr uint8_t kStatusBadAddress = 96;
constexpr uint8_t kStatusInvalidCommand = 128;
constexpr uint8_t kStatusWrongDiffuser = 129;

}  // namespace

// Both EEPROMs start as erased, not as the zeros their initializers give.
Instrument::Instrument() {
  internalEE.fill(0xFF);
  externalEE.fill(0xFF);
}

// Counts requests whose write failed too, since Write logs before it looks at the faults.
size_t Instrument::CountOpcode(uint8_t opcode) const {
  return std::count_if(requests_.begin(), requests_.end(), [&](const Logged& l) { return l.bytes[0] == opcode; });
}

// Uses the first fault in the order added that fits kind, opcode and byte 1. A positive times
// counts down and the fault is erased at zero; other values are never used up. The value is copied
// out first because erasing invalidates the iterator.
bool Instrument::TakeFault(const uint8_t* req, Fault::Kind kind, int* value) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != kind) continue;
    if (it->opcode >= 0 && it->opcode != req[0]) continue;
    if (it->sub >= 0 && it->sub != req[1]) continue;
    if (value) *value = it->value;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return true;
  }
  return false;
}

// A short request is padded with zeros and a long one is cut at 64 bytes. The outcome is left in
// pending_ for Read to collect. When a write, silence, read or status fault applies, Handle is not
// called, so the EEPROMs and the LED mode keep their values.
bool Instrument::Write(const uint8_t* request, size_t length) {
  Logged l;
  l.bytes.fill(0);
  std::memcpy(l.bytes.data(), request, std::min(length, kReport));
  l.at = std::chrono::steady_clock::now();
  requests_.push_back(l);
  const uint8_t* req = l.bytes.data();
  if (TakeFault(req, Fault::kWriteFail)) {
    pending_ = ReadOutcome::kFail;
    return false;
  }
  // Tested before the silence and read faults, so this opcode does not use those up.
  if (req[0] == 0xEE) {  // boot loader: the instrument leaves without a reply
    inBootLoader = true;
    pending_ = ReadOutcome::kNoReply;
    return true;
  }
  if (TakeFault(req, Fault::kNoReply)) {
    pending_ = ReadOutcome::kNoReply;
    return true;
  }
  if (TakeFault(req, Fault::kReadFail)) {
    pending_ = ReadOutcome::kFail;
    return true;
  }
  reply_.fill(0);
  int status = 0;
  if (TakeFault(req, Fault::kStatus, &status)) {
    reply_[0] = static_cast<uint8_t>(status);
    reply_[1] = req[0];
  } else {
    Handle(req, reply_.data());
  }
  // Done after the reply is built, so it also spoils a forced status reply. The XOR changes both
  // bytes whatever they hold: an echo of 0x08 becomes 0x52.
  if (TakeFault(req, Fault::kBadEcho)) {
    reply_[1] ^= 0x5A;
    reply_[2] ^= 0x5A;
  }
  pending_ = ReadOutcome::kReply;
  return true;
}

// Reading consumes the outcome, so a second Read without a new Write gives kNoReply. The caller's
// buffer is written only for kReply.
ReadOutcome Instrument::Read(uint8_t reply[kReport]) {
  ReadOutcome out = pending_;
  if (out == ReadOutcome::kReply) std::memcpy(reply, reply_.data(), kReport);
  pending_ = ReadOutcome::kNoReply;  // one reply per request
  return out;
}

// The revision chooses the byte order. Bytes 10 27 (hex) read as 0x2710 with a non-zero revision
// and as 0x1027 with revision 0.
uint32_t Instrument::GetValue(const uint8_t* at, int bytes) const {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    int idx = firmwareRevision != 0 ? bytes - 1 - i : i;
    v = (v << 8) | at[idx];
  }
  return v;
}

// With a non-zero revision the counts are little-endian and packed at bytes 2, 6 and 10. With
// revision 0 they are big-endian at bytes 4, 12 and 20.
void Instrument::PutCount(uint8_t* reply, int channel, uint32_t count) const {
  if (firmwareRevision != 0) {
    for (int i = 0; i < 4; ++i) reply[2 + 4 * channel + i] = static_cast<uint8_t>(count >> (8 * i));
  } else {
    for (int i = 0; i < 4; ++i) reply[4 + 8 * channel + i] = static_cast<uint8_t>(count >> (8 * (3 - i)));
  }
}

void Instrument::Measure(const uint8_t* req, uint8_t* reply, bool period) {
  if (diffuserPosition != 0) {
    reply[0] = kStatusWrongDiffuser;
    return;
  }
  reply[1] = req[0];
  // The callback writes into sensorHz itself, so its rates remain after the measurement.
  if (light) light(sensorHz);
  if (!period) {
    double clocks = GetValue(req + 1, 4);
    // At 1000 Hz, 12,000,000 clocks are one second and give 2000 edges.
    for (int c = 0; c < 3; ++c) {
      // Edges counted (two per sensor period) during the integration clocks.
      PutCount(reply, c, static_cast<uint32_t>(std::lround(2.0 * sensorHz[c] * clocks / kClockHz)));
    }
  } else {
    uint8_t mask = req[7];
    for (int c = 0; c < 3; ++c) {
      // A channel left out of the mask keeps the zero count of the cleared reply.
      if (!(mask & (1u << c))) continue;
      double edges = GetValue(req + 1 + 2 * c, 2);
      // The reverse of the count above: 200 edges at 1000 Hz take 200 * 12,000,000 / 2000 =
      // 1,200,000 clocks. A dark sensor would divide by zero, so it reports 0.
      double clocks = sensorHz[c] > 0 ? edges * kClockHz / (2.0 * sensorHz[c]) : 0.0;
      PutCount(reply, c, static_cast<uint32_t>(std::lround(clocks)));
    }
  }
}

void Instrument::Handle(const uint8_t* req, uint8_t* reply) {
  auto text = [&](const std::string& s) {
    reply[1] = req[0];
    if (TakeFault(req, Fault::kLongText)) {
      std::memset(reply + 2, 'T', kReport - 2);
      return;
    }
    // Stops one byte short of the end, so the text always has a terminating zero; the long-text
    // fault above fills that byte as well.
    std::memcpy(reply + 2, s.data(), std::min(s.size(), kReport - 3));
  };
  switch (req[0]) {
    case 0x00:
      switch (req[1]) {
        case 0x00: text(versionText); return;
        case 0x10: text(productName); return;
        case 0x12: text(firmwareVersion); return;
        case 0x13: text(firmwareDate); return;
        case 0x11:
          reply[1] = req[0];
          reply[3] = static_cast<uint8_t>(productType);
          reply[4] = static_cast<uint8_t>(productType >> 8);
          return;
        case 0x01:
          reply[1] = req[0];
          reply[2] = revisionUnavailable ? 1 : 0;
          reply[3] = static_cast<uint8_t>(firmwareRevision);
          reply[4] = static_cast<uint8_t>(firmwareRevision >> 8);
          return;
        default: reply[0] = kStatusInvalidCommand; return;
      }
    case 0x01: Measure(req, reply, false); return;
    case 0x02: Measure(req, reply, true); return;
    case 0x07:
    case 0x08: {
      unsigned address = req[1], length = req[2];
      std::memcpy(reply + 1, req, 3);
      // A range past the end is refused whole, with nothing copied: address 200 takes 56 bytes but
      // not 57. The limit of 60 is what fits after the 4 bytes that lead a read reply.
      if (length > 60 || address + length > kInternalSize) {
        reply[0] = kStatusBadAddress;
        return;
      }
      if (req[0] == 0x08) std::memcpy(reply + 4, &internalEE[address], length);
      else std::memcpy(&internalEE[address], req + 3, length);
      return;
    }
    case 0x12:
    case 0x13: {
      unsigned address = (req[1] << 8) | req[2], length = req[3];
      reply[1] = req[0];
      // Read data starts at reply byte 5 and write data at request byte 4, which leaves 59 and 60
      // bytes of the report.
      unsigned limit = req[0] == 0x12 ? 59 : 60;
      if (address >= kExternalSize) {
        reply[0] = kStatusBadAddress;
        return;
      }
      // Unlike the internal EEPROM, a range that is too long is shortened: 59 bytes asked for at
      // 8190 give 2.
      unsigned n = std::min({length, limit, static_cast<unsigned>(kExternalSize - address)});
      if (req[0] == 0x12) std::memcpy(reply + 5, &externalEE[address], n);
      else std::memcpy(&externalEE[address], req + 4, n);
      // Only the reported count is forced; the n bytes have already been copied.
      int forced = 0;
      reply[4] = static_cast<uint8_t>(TakeFault(req, Fault::kCount, &forced) ? forced : n);
      return;
    }
    case 0x20:
      reply[1] = req[0];
      // The pattern wraps at a byte, so a start of 250 runs up to 255 and goes on from 0.
      for (size_t i = 0; i < 60; ++i) reply[2 + i] = static_cast<uint8_t>(req[1] + i);
      return;
    case 0x21: ledMode = req[1]; return;
    case 0x33: return;
    case 0x93: {
      uint8_t page = req[1];
      // Page 0xFF asks how many samples there are, capped at 255 to fit the byte. Other pages hold
      // 31 big-endian samples, so page 1 starts at sample 31, and places past the end read 0.
      if (page == 0xFF) {
        reply[2] = static_cast<uint8_t>(std::min<size_t>(analogSamples.size(), 255));
        return;
      }
      for (size_t i = 0; i < 31; ++i) {
        size_t k = page * 31u + i;
        uint16_t v = k < analogSamples.size() ? analogSamples[k] : 0;
        reply[2 + 2 * i] = static_cast<uint8_t>(v >> 8);
        reply[3 + 2 * i] = static_cast<uint8_t>(v);
      }
      return;
    }
    // The position sits in byte 1, where many other replies echo the opcode.
    case 0x94: reply[1] = diffuserPosition; return;
    default: reply[0] = kStatusInvalidCommand; return;
  }
}

}  // namespace i1d3sim
