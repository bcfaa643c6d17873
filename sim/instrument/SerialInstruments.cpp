// The serial instruments' stand-ins: one thread per instrument reads the pty
// master, cuts requests, checks the line, applies the fault script and answers.
#include "SerialInstruments.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace instrumentsim {

namespace {

// Bounds how long Run waits before it looks at stop_ and the descriptor again.
constexpr int kPollMs = 5;
constexpr size_t kMaxPending = 256;  // a request never gets near this

// All three values are always passed; a format that uses fewer ignores the rest.
std::string Format(const char* fmt, double a, double b, double c) {
  char text[128];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  return text;
}

}  // namespace

PtyInstrument::PtyInstrument(std::string linkPath, LineSettings line, Light light, uint32_t seed, double noise)
    : link_(std::move(linkPath)), line_(line), light_(std::move(light)), rng_(seed), noise_(noise) {}

// The thread is joined before the descriptors are closed, so it cannot use them afterwards.
// Derived destructors have already called Stop, because Run calls virtual methods that need the
// derived part; the second call finds nothing to join.
PtyInstrument::~PtyInstrument() {
  Stop();
  HangUp();
  if (slave_ >= 0) close(slave_);
}

void PtyInstrument::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool PtyInstrument::Start() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
  // A link left at the path would make symlink fail.
  unlink(link_.c_str());
  if (symlink(ttyname(slave_), link_.c_str()) != 0) return false;
  // Started last, because Run ends at once if it finds no master descriptor.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyInstrument::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> lock(lock_);
  faults_.push_back(f);
}

void PtyInstrument::Unplug() {
  std::lock_guard<std::mutex> lock(lock_);
  HangUp();
}

// The exchange lets only the first call do the work. Unplug and the unplug fault call this with
// lock_ held, the destructor after the thread is joined. A master_ of -1 then tells Run to end and
// Send to do nothing.
void PtyInstrument::HangUp() {
  if (unplugged_.exchange(true)) return;
  unlink(link_.c_str());
  // The slave this side holds open would keep the line up.
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
  if (master_ >= 0) close(master_);
  master_ = -1;
}

std::vector<std::string> PtyInstrument::Requests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

std::vector<tesmarpanel::Xyz> PtyInstrument::Truth() const {
  std::lock_guard<std::mutex> lock(lock_);
  return truth_;
}

// With "MES\rCO" pending it yields "MES" and leaves "CO" for the next read. Without a terminator
// the pending bytes stay as they are.
bool PtyInstrument::TakeRequest(std::string& pending, std::string* request) {
  const size_t end = pending.find('\r');
  if (end == std::string::npos) return false;
  *request = pending.substr(0, end);
  pending.erase(0, end + 1);
  return true;
}

// Run calls Answer with lock_ held, which covers truth_ here; locking again would deadlock, as the
// mutex is not recursive. The noise is relative and drawn separately for X, Y and Z: a draw of
// 0.001 turns 100 into 100.1.
tesmarpanel::Xyz PtyInstrument::Read() {
  const tesmarpanel::Xyz t = light_ ? light_() : tesmarpanel::Xyz{};
  truth_.push_back(t);
  std::normal_distribution<double> n(0.0, noise_);
  return {t.X * (1 + n(rng_)), t.Y * (1 + n(rng_)), t.Z * (1 + n(rng_))};
}

// The pty master shares the slave's terminal settings, so what the driver set
// on its side shows here.
bool PtyInstrument::LineMatches() {
  termios t;
  // A line whose settings cannot be read counts as a mismatch.
  if (tcgetattr(master_, &t) != 0) return false;
  if (cfgetispeed(&t) != line_.speed || cfgetospeed(&t) != line_.speed) return false;
  if (!(t.c_cflag & CREAD)) return false;
  if (((t.c_cflag & CSTOPB) ? 2 : 1) != line_.stopBits) return false;
  if (line_.rtscts >= 0 && ((t.c_cflag & CRTSCTS) != 0) != (line_.rtscts == 1)) return false;
  return true;
}

// Run releases lock_ before calling this, so the pause between the halves does not hold up
// Requests or AddFault. A split "ER10\r" goes out as 2 bytes, then 3.
void PtyInstrument::Send(const std::string& text, bool split) {
  if (master_ < 0 || text.empty()) return;
  if (!split || text.size() < 2) {
    if (write(master_, text.data(), text.size()) < 0) return;
    return;
  }
  const size_t half = text.size() / 2;
  if (write(master_, text.data(), half) < 0) return;
  std::this_thread::sleep_for(splitPause_);
  if (write(master_, text.data() + half, text.size() - half) < 0) return;
}

// Each pass waits briefly for bytes, adds them to pending and answers every whole request found
// there. A partial request stays in pending across passes.
void PtyInstrument::Run() {
  std::string pending;
  while (!stop_) {
    int fd;
    {
      // Copied under the lock because Unplug may set it to -1 from another thread.
      std::lock_guard<std::mutex> lock(lock_);
      fd = master_;
    }
    if (fd < 0) return;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN)) continue;
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) continue;
    pending.append(buffer, static_cast<size_t>(n));
    // Drops everything gathered so far, so input that never forms a request cannot grow without
    // end.
    if (pending.size() > kMaxPending) pending.clear();
    std::string request;
    while (TakeRequest(pending, &request)) {
      std::unique_lock<std::mutex> lock(lock_);
      requests_.push_back(request);
      // Such a request is already in the log, but it uses up no fault.
      if (!LineMatches()) {
        ++mismatches_;  // garbled on a wrongly set line: not understood
        continue;
      }
      const std::string& target = request;
      Fault* fault = nullptr;
      // The first fault with uses left wins. Spent ones stay in the list with times at 0. The
      // pointer holds only while the lock is held, since AddFault may move the elements.
      for (Fault& f : faults_) {
        const std::string& on = f.on.empty() ? ReadingCommand() : f.on;
        if (f.times != 0 && on == target) {
          fault = &f;
          if (f.times > 0) --f.times;
          break;
        }
      }
      if (fault == nullptr) {
        const std::string answer = Answer(request);
        lock.unlock();
        Send(answer, false);
        continue;
      }
      switch (fault->kind) {
        // Silence, a failed reading and a fixed answer all skip Answer, so the instrument's state
        // and Truth stay unchanged: a silenced "COM,1" does not enter remote mode.
        case Fault::kSilence: break;
        case Fault::kFailedReading: {
          const std::string answer = FailedReading();
          lock.unlock();
          Send(answer, false);
          break;
        }
        case Fault::kAnswer: {
          // Copied before unlocking, while the fault is sure to be in place.
          const std::string answer = fault->text;
          lock.unlock();
          Send(answer, false);
          break;
        }
        case Fault::kSplit: {
          const std::string answer = Answer(request);
          lock.unlock();
          Send(answer, true);
          break;
        }
        case Fault::kUnplug: {
          // Calls HangUp directly because Unplug would take the lock already held here. The
          // callback is copied and runs unlocked, so it may call Requests or AddFault, but not
          // Stop, which would make this thread join itself.
          HangUp();
          auto callback = onUnplug;
          lock.unlock();
          if (callback) callback();
          return;
        }
      }
    }
  }
}

// A reading needs "COM,1", then "MDS,7", then "MES"; out of that order the answer is "ER00".
// "COM,0" leaves the mode set, so after a new "COM,1" a reading works without "MDS,7".
std::string Ca310::Answer(const std::string& request) {
  if (request == "COM,1") {
    remote_ = true;
    return "OK00\r";
  }
  if (request == "COM,0") {
    remote_ = false;
    return "OK00\r";
  }
  if (request == "MDS,7" && remote_) {
    mode_ = 7;
    return "OK00\r";
  }
  if (request == "MES" && remote_ && mode_ == 7) {
    const tesmarpanel::Xyz v = Read();
    return "OK00,P1," + Format("%.4f;%.4f;%.4f", v.X, v.Y, v.Z) + "\r";
  }
  return "ER00\r";
}

bool PhotoResearch::TakeRequest(std::string& pending, std::string* request) {
  // The remote-mode letters come one by one with no terminator. Read late,
  // they arrive together with what the driver sent after reading and flushing
  // the answer: an instrument answers at once, so its answer would be gone.
  static const std::string kRemote = "PHOTO";
  if (pending.compare(0, kRemote.size(), kRemote) == 0) {
    *request = kRemote;
    pending.erase(0, kRemote.size());
    // With "PHOTOM2\r" pending, "M2\r" is left over, so Answer enters remote mode but sends no
    // greeting.
    remoteAnswerPassed_ = !pending.empty();
    return true;
  }
  // A beginning such as "PHO" waits for the rest of the letters.
  if (!pending.empty() && kRemote.rfind(pending, 0) == 0) return false;
  return PtyInstrument::TakeRequest(pending, request);
}

std::string PhotoResearch::Answer(const std::string& request) {
  if (request == "PHOTO") {
    remote_ = true;
    if (remoteAnswerPassed_) return "";
    return "REMOTE MODE\n";  // twelve bytes, as many as the driver reads
  }
  if (!remote_) return "";
  if (request == "M2") {
    const tesmarpanel::Xyz v = Read();
    // Each value in at most nine characters, a sign included.
    auto value = [](double d) { return Format(d < 0 ? "%.2e" : "%.3e", d, 0, 0); };
    // 95.12 becomes 9.512e+01 and -95.12 becomes -9.51e+01, nine characters each; the negative
    // form gives up a digit for its sign.
    return "00000,0," + value(v.X) + "," + value(v.Y) + "," + value(v.Z) + "\r\n";
  }
  // From here on, everything but "PHOTO" goes unanswered.
  if (request == "Q") {
    remote_ = false;
    return "";
  }
  return "-0100\r\n";
}

std::string Klein::Answer(const std::string& request) {
  if (request == "M") return model_ + "\r\n";
  if (request == "N") return "K10-0042\r\n";
  // A lone "C" falls through to "ERR". An id that is not a number is stored as 0 and still
  // answered "OK".
  if (request.size() > 1 && request[0] == 'C') {
    calFile_ = std::atoi(request.c_str() + 1);
    return "OK\r\n";
  }
  if (request == "G") {
    const tesmarpanel::Xyz v = Read();
    return Format("%.5f,%.5f,%.5f", v.X, v.Y, v.Z) + "\r\n";
  }
  return "ERR\r\n";
}

}  // namespace instrumentsim
