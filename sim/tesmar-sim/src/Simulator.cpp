// The simulated monitor put together, and the control verbs of its link part.
#include "tesmarsim/Simulator.h"

#include "tesmarsim/AppControl.h"
#include "tesmarsim/HexText.h"

#include <cstdio>
#include <cstdlib>

namespace tesmarsim {
namespace {

// "N" (decimal or 0x hex) within [lo, hi]; the fallback when absent.
bool ParseNumber(const std::vector<std::string>& args, size_t i, long lo, long hi, long fallback, long& out) {
  // An absent argument takes the fallback without a range check, so verbs that need the argument
  // must test the count themselves.
  if (i >= args.size()) {
    out = fallback;
    return true;
  }
  char* end = nullptr;
  // Base 0 reads the prefix: 0x10 is 16, and a leading zero means octal, so 010 is 8.
  long v = std::strtol(args[i].c_str(), &end, 0);
  if (end == args[i].c_str() || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Takes two digits per byte, so 0A1F gives 10 and 31. Empty text succeeds with no bytes, and after
// a failure out may hold the bytes read so far.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string two = text.substr(i, 2);
    long v = std::strtol(two.c_str(), &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Keeps counts small enough for the cast from long to int.
constexpr long kMaxCount = 1000000;

}  // namespace

// The handler, the devices and the verbs are all in place before Start runs, so the first transfer
// finds them ready.
Simulator::Simulator(std::string root)
    : bus_(root, log_), scaler_(log_), control_(root), app_(std::make_shared<TesmarApp>(root, log_)) {
  // Messages that come before the ready line are then still marked as such, but no longer logged
  // as violations.
  app_->SetReadyLineRule(false);
  scaler_.SetApplicationHandler(app_);
  bus_.Attach(kScalerAddress, &scaler_);
  bus_.Attach(kMacEepromAddress, &eeprom_);
  AddControlCommands();
}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
  if (!bus_.Start()) return false;
  // A missing FIFO does not stop the start: commands are still handled, and outgoing messages wait
  // in the queue.
  if (!app_->Start())
    std::fprintf(stderr, "tesmar-sim: no interrupt FIFO under the root; scaler messages stay queued\n");
  // The control link comes last, so verbs arrive when the rest is up. If it fails, what was
  // started is stopped in reverse order.
  if (!control_.Start()) {
    app_->Stop();
    bus_.Stop();
    return false;
  }
  return true;
}

// Goes in the reverse order of Start, with control first so that no verb reaches a part already
// stopped. The destructor calls it too, so it has to bear a second run.
void Simulator::Stop() {
  control_.Stop();
  app_->Stop();
  bus_.Stop();
}

void Simulator::AddControlCommands() {
  using Args = std::vector<std::string>;
  // Wraps the verbs that take one count: without an argument the count is 1, and a bad one is
  // rejected before apply runs.
  auto counted = [](auto apply) {
    return [apply](const Args& a) -> std::string {
      long n;
      if (!ParseNumber(a, 0, 0, kMaxCount, 1, n)) return "ERR bad count\n";
      apply(static_cast<int>(n));
      return "OK\n";
    };
  };
  AddApplicationCommands(control_, *app_);
  control_.AddCommand("ping", [](const Args&) { return std::string("OK tesmar-sim\n"); });
  control_.AddCommand("nack", [this](const Args& a) -> std::string {
    long n, status;
    if (!ParseNumber(a, 0, 0, kMaxCount, 1, n) || !ParseNumber(a, 1, 0, 0xFF, kAckRefused, status))
      return "ERR usage: nack [N] [STATUS]\n";
    // The taken status would turn the scripted refusal into an acceptance, so it is turned down
    // here.
    if (status == kAckTaken) return "ERR a refusal cannot send 0x0C\n";
    scaler_.NackNext(static_cast<int>(n), static_cast<uint8_t>(status));
    return "OK\n";
  });
  control_.AddCommand("badack", counted([this](int n) { scaler_.BadAckChecksum(n); }));
  control_.AddCommand("failwrite", counted([this](int n) { bus_.FailNextWrites(n); }));
  control_.AddCommand("failread", counted([this](int n) { bus_.FailNextReads(n); }));
  control_.AddCommand("refuseselect", counted([this](int n) { bus_.RefuseNextSelects(n); }));
  control_.AddCommand("eeprom", [this](const Args& a) -> std::string {
    std::vector<uint8_t> bytes;
    // The length must match exactly, because the bytes are copied into a fixed array next.
    if (a.size() != 1 || !ParseHexBytes(a[0], bytes) || bytes.size() != MacEeprom::kSize)
      return "ERR usage: eeprom HEX16\n";
    std::array<uint8_t, MacEeprom::kSize> content{};
    std::copy(bytes.begin(), bytes.end(), content.begin());
    eeprom_.SetContent(content);
    return "OK\n";
  });
  control_.AddCommand("flashid", [this](const Args& a) -> std::string {
    long id;
    // The count is tested first, or a missing ID would silently become the fallback 0.
    if (a.size() != 1 || !ParseNumber(a, 0, 0, 0xFFFF, 0, id)) return "ERR usage: flashid ID\n";
    scaler_.SetFlashId(static_cast<uint16_t>(id));
    return "OK\n";
  });
  control_.AddCommand("stats", [this](const Args&) {
    // The bus, scaler and log figures are fetched one after another under separate locks, so
    // traffic in between can make them differ slightly.
    BusStats s = bus_.Stats();
    return "OK connections=" + std::to_string(s.connections) + " selects=" + std::to_string(s.selects) +
           " refused=" + std::to_string(s.selectsRefused) + " writes=" + std::to_string(s.writes) +
           " writefails=" + std::to_string(s.writesFailed) + " reads=" + std::to_string(s.reads) +
           " readfails=" + std::to_string(s.readsFailed) + " commands=" + std::to_string(scaler_.Commands().size()) +
           " answers=" + std::to_string(scaler_.AnswerReads()) + " violations=" + std::to_string(log_.Count()) + "\n";
  });
  control_.AddCommand("log", [this](const Args&) {
    std::string out;
    // Works on a copy, so the closing count matches the lines listed even if a violation is added
    // meanwhile.
    auto v = log_.Violations();
    for (const std::string& line : v) out += "V " + line + "\n";
    return out + "OK " + std::to_string(v.size()) + "\n";
  });
  control_.AddCommand("commands", [this](const Args&) {
    std::string out;
    auto cmds = scaler_.Commands();
    for (const ReceivedCommand& c : cmds) {
      char status[8];
      std::snprintf(status, sizeof status, "%02X", c.ackStatus);
      out += std::string("C ") + (c.raw ? "raw " : "framed ") + status + " " + HexPacked(c.bytes) + "\n";
    }
    return out + "OK " + std::to_string(cmds.size()) + "\n";
  });
  // Resets what was recorded. The monitor's settings, the reply scripts and the armed faults of
  // the scaler and application remain.
  control_.AddCommand("clear", [this](const Args&) {
    log_.Clear();
    scaler_.ClearRecords();
    app_->ClearRecords();
    bus_.ResetStats();
    return std::string("OK\n");
  });
}

}  // namespace tesmarsim
