// Serial instruments on pty pairs: the CA-310, the PhotoResearch and the Klein
// K-10, each answering its command set on the master side while the system
// under test opens the slave through a link at the rooted tty path. Each reads
// the light of a simulated panel (a function the test hands in, normally the
// simulated monitor's shown patch) with seeded noise, checks the line settings
// the driver set through the master (a request on a wrongly set line is not
// understood and goes unanswered), and plays a script of faults.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tesmarpanel/Panel.h"

namespace instrumentsim {

using Light = std::function<tesmarpanel::Xyz()>;

// The line an instrument listens on; -1 in rtscts: either. A pty keeps the
// speed, the stop bits and the flow control a driver sets, but always carries
// eight data bits without parity, so those two cannot be checked here.
struct LineSettings {
  speed_t speed;
  int stopBits;
  int rtscts;
};

constexpr LineSettings kCa310Line = {B38400, 2, 1};           // 7 data bits, even parity
constexpr LineSettings kPhotoResearchLine = {B115200, 1, 1};  // 8 data bits, no parity
constexpr LineSettings kKleinLine = {B9600, 1, -1};

struct Fault {
  enum Kind {
    kFailedReading,  // the instrument's own failure answer
    kAnswer,         // this text in place of the answer
    kSilence,        // no answer at all
    kSplit,          // the answer in two pieces with a pause between
    kUnplug          // the adapter goes away instead of answering
  };
  Kind kind;
  std::string on;  // the request it applies to ("" the instrument's reading command)
  std::string text;
  int times = 1;  // requests it applies to; -1 all
};

class PtyInstrument {
 public:
  PtyInstrument(std::string linkPath, LineSettings line, Light light, uint32_t seed, double noise);
  virtual ~PtyInstrument();
  PtyInstrument(const PtyInstrument&) = delete;
  PtyInstrument& operator=(const PtyInstrument&) = delete;

  // Opens the pair, links the slave at the path and starts answering.
  bool Start();
  // Stops answering; every derived instrument calls it from its destructor,
  // before its own part is gone.
  void Stop();
  void AddFault(const Fault& f);
  // Hangs the line up and removes the link, as pulling the adapter does.
  void Unplug();
  // Requests received (without their terminators), in order.
  std::vector<std::string> Requests() const;
  // Requests that came on a line set otherwise than the instrument's.
  int LineMismatches() const { return mismatches_; }
  // Readings made, each noise-free (what the panel showed).
  std::vector<tesmarpanel::Xyz> Truth() const;
  void SetSplitPause(std::chrono::milliseconds p) { splitPause_ = p; }
  // Listens on another line than the instrument's own (before Start).
  void ExpectLine(const LineSettings& line) { line_ = line; }
  // Called (on the instrument's thread) when it is unplugged.
  std::function<void()> onUnplug;

 protected:
  // The answer to a whole request; "" for none.
  virtual std::string Answer(const std::string& request) = 0;
  virtual std::string ReadingCommand() const = 0;
  virtual std::string FailedReading() const = 0;
  // Takes a whole request off the front of the pending bytes.
  virtual bool TakeRequest(std::string& pending, std::string* request);
  // One reading of the panel with the instrument's noise.
  tesmarpanel::Xyz Read();

 private:
  void Run();
  bool LineMatches();
  void Send(const std::string& text, bool split);
  void HangUp();

  std::string link_;
  LineSettings line_;
  Light light_;
  std::mt19937 rng_;
  double noise_;
  int master_ = -1, slave_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<Fault> faults_;
  std::vector<std::string> requests_;
  std::vector<tesmarpanel::Xyz> truth_;
  std::atomic<int> mismatches_{0};
  std::atomic<bool> unplugged_{false};
  std::chrono::milliseconds splitPause_{20};
};

// "COM,1"/"COM,0" remote on/off, "MDS,7" the XYZ mode, "MES" one reading
// ("OK00,P1,X;Y;Z"); every answer ends in "\r"; a failed reading is "ER10".
class Ca310 : public PtyInstrument {
 public:
  Ca310(const std::string& linkPath, Light light, uint32_t seed = 1, double noise = 0.002)
      : PtyInstrument(linkPath, kCa310Line, std::move(light), seed, noise) {}

  ~Ca310() override { Stop(); }

 protected:
  std::string Answer(const std::string& request) override;
  std::string ReadingCommand() const override { return "MES"; }
  std::string FailedReading() const override { return "ER10\r"; }

 private:
  bool remote_ = false;
  int mode_ = 0;
};

// The letters "PHOTO" (no terminator) enter remote mode, "M2" measures
// ("00000,0,X,Y,Z" with values like 9.512e+01, "\r\n" after it), "Q" quits.
// A failed reading answers a negative status.
class PhotoResearch : public PtyInstrument {
 public:
  PhotoResearch(const std::string& linkPath, Light light, uint32_t seed = 2, double noise = 0.002)
      : PtyInstrument(linkPath, kPhotoResearchLine, std::move(light), seed, noise) {}

  ~PhotoResearch() override { Stop(); }

 protected:
  std::string Answer(const std::string& request) override;
  std::string ReadingCommand() const override { return "M2"; }
  std::string FailedReading() const override { return "-0001\r\n"; }
  bool TakeRequest(std::string& pending, std::string* request) override;

 private:
  bool remote_ = false;
  bool remoteAnswerPassed_ = false;  // the driver had gone on when the letters were read
};

// The line protocol of our KClmtr: "M" model, "N" serial number, "C<id>"
// calibration file, "G" one reading ("X,Y,Z" or "E<code>").
class Klein : public PtyInstrument {
 public:
  Klein(const std::string& linkPath, Light light, std::string model = "K-10-A", uint32_t seed = 3, double noise = 0.002)
      : PtyInstrument(linkPath, kKleinLine, std::move(light), seed, noise), model_(std::move(model)) {}

  ~Klein() override { Stop(); }

 protected:
  std::string Answer(const std::string& request) override;
  std::string ReadingCommand() const override { return "G"; }
  std::string FailedReading() const override { return "E5\r\n"; }

 private:
  std::string model_;
  int calFile_ = 0;
};

}  // namespace instrumentsim
