// The floor the link sets under a road, counted from the messages the
// simulated scaler actually took and sent:
//   - bus time: every daemon message as a DDC/CI frame plus its 8-byte
//     acknowledge read, and every 60-byte scaler message read, at 100 kHz I2C
//     (9 clocks a byte); the simulated bus is a socket, far faster, so this is
//     shown apart from the floor;
//   - the link's wait before each acknowledge read;
//   - the scaler's answer time as the simulated scaler gives it: its delay
//     runs from the message's write, so only what outlasts the acknowledge
//     wait (during which the link is held) delays the daemon.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

#include "TesmarGprobeCmd.h"
#include "tesmarsim/TesmarApp.h"

namespace benchfloor {

constexpr double kI2cBytesPerSecond = 100000.0 / 9.0;
constexpr int kFrameOverhead = 6;  // 0x51, length, 0xC2 0 0, checksum around the command bytes
constexpr int kAckReadBytes = 8;
constexpr int kScalerMessageBytes = 60;
constexpr double kAckWaitMs = GPROBE_WAIT_DEFAULT_US / 1000.0;
constexpr double kAnswerDelayMs = tesmarsim::kDefaultAnswerDelayMs;

struct Traffic {
  int daemonMessages = 0;
  long daemonBytes = 0;  // with frames and acknowledge reads
  int scalerMessages = 0;

  double BusMs() const {
    return 1000.0 * (static_cast<double>(daemonBytes) + static_cast<double>(scalerMessages) * kScalerMessageBytes) /
           kI2cBytesPerSecond;
  }
  double AckMs() const { return kAckWaitMs * daemonMessages; }
  // Every scaler message on these roads answers a daemon message.
  double AnswersBeyondAckMs() const { return scalerMessages * std::max(0.0, kAnswerDelayMs - kAckWaitMs); }
  Traffic& operator+=(const Traffic& o) {
    daemonMessages += o.daemonMessages;
    daemonBytes += o.daemonBytes;
    scalerMessages += o.scalerMessages;
    return *this;
  }
};

inline Traffic Count(const std::vector<tesmarsim::AppMessage>& messages,
                     const std::vector<tesmarsim::SentMessage>& sent) {
  Traffic t;
  for (const tesmarsim::AppMessage& m : messages) {
    ++t.daemonMessages;
    t.daemonBytes += static_cast<long>(m.bytes.size()) + kFrameOverhead + kAckReadBytes;
  }
  for (const tesmarsim::SentMessage& s : sent) t.scalerMessages += !s.readFailed;
  return t;
}

inline Traffic Count(const tesmarsim::TesmarApp& app) { return Count(app.Messages(), app.Sent()); }

// The link's lines of a report; pausesMs are the road's own required pauses.
inline void PrintLink(const Traffic& t, double pausesMs) {
  std::printf("  messages          : %d from the daemon (%ld bytes with frames and acknowledges), %d from the scaler\n",
              t.daemonMessages, t.daemonBytes, t.scalerMessages);
  std::printf("  acknowledge waits : %10.1f ms (%.0f ms per daemon message)\n", t.AckMs(), kAckWaitMs);
  std::printf(
      "  scaler's answers  : %10.1f ms beyond the acknowledge waits (%d answers, %.0f ms after each\n"
      "                      message in the simulated scaler, inside the %.0f ms acknowledge wait)\n",
      t.AnswersBeyondAckMs(), t.scalerMessages, kAnswerDelayMs, kAckWaitMs);
  std::printf("  required pauses   : %10.1f ms\n", pausesMs);
  std::printf("  bus time          : %10.1f ms at 100 kHz (shown apart: the simulated bus is a socket)\n", t.BusMs());
}

inline double FloorMs(const Traffic& t, double pausesMs) { return t.AckMs() + t.AnswersBeyondAckMs() + pausesMs; }

}  // namespace benchfloor
