// Control verbs of the scaler application. Numbers are decimal or 0x-hex; byte
// strings are packed hex ("0A1B"), "-" for none.
#include "tesmarsim/AppControl.h"
#include "tesmarsim/HexText.h"

#include <cstdio>
#include <cstdlib>

namespace tesmarsim {
namespace {

using Args = std::vector<std::string>;

// Reads an optional number: an index past the end yields fallback with no range check, while text
// that is present must parse whole and lie in lo to hi. Base 0 lets strtol pick the radix from the
// prefix, so "0x10" is 16 and "010" is octal 8. On false, out is left as it was.
bool Number(const Args& a, size_t i, long lo, long hi, long fallback, long& out) {
  if (i >= a.size()) {
    out = fallback;
    return true;
  }
  char* end = nullptr;
  const long v = std::strtol(a[i].c_str(), &end, 0);
  // The end pointer catches text with no digits (end has not moved) and trailing junk such as
  // "12x". A value too big for a 64-bit long comes back clamped to its limit and then fails the
  // range check.
  if (end == a[i].c_str() || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The index test comes first, so the fallback of 0 passed to Number is never used: a missing
// argument is an error here.
bool Required(const Args& a, size_t i, long lo, long hi, long& out) {
  return i < a.size() && Number(a, i, lo, hi, 0, out);
}

// Both "-" and an empty text give no bytes. When a later pair is bad, out still holds the bytes
// before it, so a caller must not use out after false.
bool HexBytes(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::string two = text.substr(i, 2);
    char* end = nullptr;
    const long v = std::strtol(two.c_str(), &end, 16);
    // Each pair must be used up completely: "0G" stops at the G and is refused, as is "0x", where
    // only the 0 counts as a digit.
    if (*end != '\0' || end == two.c_str()) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// No bytes become "-", the form HexBytes reads back, so a reply line keeps its last field even
// when there is nothing to show.
std::string Hex(std::span<const uint8_t> bytes) { return bytes.empty() ? "-" : HexPacked(bytes); }

// Both limits fit an int, so the casts after the range checks lose nothing; the delay limit is one
// hour.
constexpr long kMaxCount = 1000000;
constexpr long kMaxDelayMs = 3600000;

}  // namespace

// The handlers keep a reference to app, so app must outlive every call control makes to them. Each
// handler that takes arguments checks them before it touches app, so a usage error changes nothing
// there.
void AddApplicationCommands(ControlServer& control, TesmarApp& app) {
  control.AddCommand("setreg", [&app](const Args& a) -> std::string {
    long g, r, v;
    // The bounds keep the value within an int for the cast below. The || chain stops at the first
    // failure, so g, r and v are all set once it has passed.
    if (!Required(a, 0, 0, 15, g) || !Required(a, 1, 0, 255, r) || !Required(a, 2, -2147483647L, 2147483647L, v))
      return "ERR usage: setreg GROUP REGISTER VALUE\n";
    if (!app.SetRegisterOnMonitor(static_cast<int>(g), static_cast<int>(r), static_cast<int>(v)))
      return "ERR register refused\n";
    return "OK\n";
  });
  control.AddCommand("status", [&app](const Args& a) -> std::string {
    long v;
    if (!Required(a, 0, 0, 255, v)) return "ERR usage: status VALUE\n";
    app.SendStatus(static_cast<uint8_t>(v));
    return "OK\n";
  });
  control.AddCommand("send", [&app](const Args& a) -> std::string {
    long cmd, module, delay;
    std::vector<uint8_t> data;
    // Arguments go by position, so a delay without data needs "-" in the HEX place: "send 10 0 -
    // 500".
    if (!Required(a, 0, 0, 255, cmd) || !Required(a, 1, 0, 255, module) || (a.size() > 2 && !HexBytes(a[2], data)) ||
        !Number(a, 3, 0, kMaxDelayMs, 0, delay))
      return "ERR usage: send CMDID MODULE [HEX] [DELAYMS]\n";
    // OK means the message was handed over for sending, not that the daemon has read it; "pending"
    // and "sent" tell that.
    app.SendMessage(static_cast<uint8_t>(cmd), static_cast<uint8_t>(module), data, static_cast<int>(delay));
    return "OK\n";
  });
  control.AddCommand("raw", [&app](const Args& a) -> std::string {
    std::vector<uint8_t> data;
    long delay;
    // The test for an empty list must precede a[0]. The 60-byte limit counts decoded bytes, thus
    // 120 hex digits, and "-" passes as a message of no bytes.
    if (a.empty() || !HexBytes(a[0], data) || data.size() > kMessageSize || !Number(a, 1, 0, kMaxDelayMs, 0, delay))
      return "ERR usage: raw HEX(at most 60 bytes) [DELAYMS]\n";
    app.SendRaw(data, static_cast<int>(delay));
    return "OK\n";
  });
  // Builds the handler for a verb whose one argument is an optional count. The handler holds its
  // own copy of apply, so it stays usable after this function returns. "silence" alone passes 1,
  // "silence 3" passes 3.
  auto counted = [](auto apply) {
    return [apply](const Args& a) -> std::string {
      long n;
      if (!Number(a, 0, 0, kMaxCount, 1, n)) return "ERR bad count\n";
      apply(static_cast<int>(n));
      return "OK\n";
    };
  };
  control.AddCommand("silence", counted([&app](int n) { app.SilenceNext(n); }));
  control.AddCommand("badmsg", counted([&app](int n) { app.BadChecksumNext(n); }));
  control.AddCommand("badlen", counted([&app](int n) { app.BadLengthNext(n); }));
  control.AddCommand("failmsgread", counted([&app](int n) { app.FailMessageReadsNext(n); }));
  control.AddCommand("late", [&app](const Args& a) -> std::string {
    long ms, n;
    if (!Required(a, 0, 0, kMaxDelayMs, ms) || !Number(a, 1, 0, kMaxCount, 1, n)) return "ERR usage: late MS [N]\n";
    // The verb takes the time first and the call takes the count first: "late 500 2" makes the
    // next 2 answers 500 ms late.
    app.DelayNext(static_cast<int>(n), static_cast<int>(ms));
    return "OK\n";
  });
  control.AddCommand("appnack", [&app](const Args& a) -> std::string {
    long n, status;
    // The status for "taken" is excluded because a message refused with it would look accepted to
    // the daemon although it was not applied.
    if (!Number(a, 0, 0, kMaxCount, 1, n) || !Number(a, 1, 0, 0xFF, kAckRefused, status) || status == kAckTaken)
      return "ERR usage: appnack [N] [STATUS other than 0x0C]\n";
    app.NackNext(static_cast<int>(n), static_cast<uint8_t>(status));
    return "OK\n";
  });
  control.AddCommand("refuse", [&app](const Args& a) -> std::string {
    long status, n;
    // The status is required and starts at 1. As with "late", the order turns round in the call:
    // "refuse 2 3" answers the next 3 register sets with status 2.
    if (!Required(a, 0, 1, 0xFF, status) || !Number(a, 1, 0, kMaxCount, 1, n)) return "ERR usage: refuse STATUS [N]\n";
    app.RefuseSetsNext(static_cast<int>(n), static_cast<uint8_t>(status));
    return "OK\n";
  });
  control.AddCommand("osd", [&app](const Args& a) -> std::string {
    long module, id, value, delay, times;
    // TIMES left out is 0, which ScriptOsd takes as every time, so "osd 1 4 1" stays in force
    // while "osd 1 4 1 0 2" serves two requests.
    if (!Required(a, 0, 0, 255, module) || !Required(a, 1, 0, 255, id) || !Required(a, 2, 0, 255, value) ||
        !Number(a, 3, 0, kMaxDelayMs, 0, delay) || !Number(a, 4, 0, kMaxCount, 0, times))
      return "ERR usage: osd MODULE ID VALUE [DELAYMS] [TIMES]\n";
    app.ScriptOsd(static_cast<int>(module), static_cast<int>(id), {static_cast<uint8_t>(value)},
                  static_cast<int>(delay), static_cast<int>(times));
    return "OK\n";
  });
  control.AddCommand("osddata", [&app](const Args& a) -> std::string {
    long module, id, delay, times;
    std::vector<uint8_t> data;
    // The size test guards a[2]. HEX cannot be left out as in "send", but "-" scripts an answer
    // without data bytes.
    if (!Required(a, 0, 0, 255, module) || !Required(a, 1, 0, 255, id) || a.size() < 3 || !HexBytes(a[2], data) ||
        !Number(a, 3, 0, kMaxDelayMs, 0, delay) || !Number(a, 4, 0, kMaxCount, 0, times))
      return "ERR usage: osddata MODULE ID HEX [DELAYMS] [TIMES]\n";
    app.ScriptOsd(static_cast<int>(module), static_cast<int>(id), data, static_cast<int>(delay),
                  static_cast<int>(times));
    return "OK\n";
  });
  control.AddCommand("reply", [&app](const Args& a) -> std::string {
    long cmd, module, rcmd, rmodule, delay, times;
    std::vector<uint8_t> data;
    // The first two numbers select the daemon's message to match, the next two are the ids the
    // reply carries.
    if (!Required(a, 0, 0, 255, cmd) || !Required(a, 1, 0, 255, module) || !Required(a, 2, 0, 255, rcmd) ||
        !Required(a, 3, 0, 255, rmodule) || a.size() < 5 || !HexBytes(a[4], data) ||
        !Number(a, 5, 0, kMaxDelayMs, 0, delay) || !Number(a, 6, 0, kMaxCount, 0, times))
      return "ERR usage: reply CMDID MODULE RCMDID RMODULE HEX [DELAYMS] [TIMES]\n";
    app.ScriptReply(static_cast<int>(cmd), static_cast<int>(module), static_cast<uint8_t>(rcmd),
                    static_cast<uint8_t>(rmodule), data, static_cast<int>(delay), static_cast<int>(times));
    return "OK\n";
  });
  control.AddCommand("osdthen", [&app](const Args& a) -> std::string {
    long module, id, answerId, delay, times;
    std::vector<uint8_t> data;
    // TIMES defaults to 1 here, unlike "osd": "osdthen 3 7 9 01" queues a single answer to OSD (3,
    // 7) that carries id 9.
    if (!Required(a, 0, 0, 255, module) || !Required(a, 1, 0, 255, id) || !Required(a, 2, 0, 255, answerId) ||
        a.size() < 4 || !HexBytes(a[3], data) || !Number(a, 4, 0, kMaxDelayMs, 0, delay) ||
        !Number(a, 5, 0, kMaxCount, 1, times))
      return "ERR usage: osdthen MODULE ID ANSWERID HEX [DELAYMS] [TIMES]\n";
    app.ThenScriptOsd(static_cast<int>(module), static_cast<int>(id), static_cast<int>(answerId), data,
                      static_cast<int>(delay), static_cast<int>(times));
    return "OK\n";
  });
  control.AddCommand("osdsilent", [&app](const Args& a) -> std::string {
    long module, id, times;
    if (!Required(a, 0, 0, 255, module) || !Required(a, 1, 0, 255, id) || !Number(a, 2, 0, kMaxCount, 0, times))
      return "ERR usage: osdsilent MODULE ID [TIMES]\n";
    app.SilenceOsd(static_cast<int>(module), static_cast<int>(id), static_cast<int>(times));
    return "OK\n";
  });
  control.AddCommand("never", [&app](const Args& a) -> std::string {
    long cmd, module, times;
    if (!Required(a, 0, 0, 255, cmd) || !Required(a, 1, 0, 255, module) || !Number(a, 2, 0, kMaxCount, 0, times))
      return "ERR usage: never CMDID MODULE [TIMES]\n";
    app.NeverAnswer(static_cast<int>(cmd), static_cast<int>(module), static_cast<int>(times));
    return "OK\n";
  });
  control.AddCommand("lutfault", [&app](const Args& a) -> std::string {
    long n, ms;
    PieceFault f;
    if (a.empty()) return "ERR usage: lutfault drop|dup|delay [N] [MS]\n";
    if (a[0] == "drop") f = PieceFault::kDrop;
    else if (a[0] == "dup") f = PieceFault::kDuplicate;
    else if (a[0] == "delay") f = PieceFault::kDelay;
    else return "ERR usage: lutfault drop|dup|delay [N] [MS]\n";
    // MS matters for "delay" alone and defaults to 0, so a real delay needs both numbers:
    // "lutfault delay 2 500" makes two pieces 500 ms late.
    if (!Number(a, 1, 0, kMaxCount, 1, n) || !Number(a, 2, 0, kMaxDelayMs, 0, ms))
      return "ERR usage: lutfault drop|dup|delay [N] [MS]\n";
    app.LutPieceFaultNext(f, static_cast<int>(n), static_cast<int>(ms));
    return "OK\n";
  });
  control.AddCommand("downloads", [&app](const Args&) {
    // One copy feeds the whole line, so the counts belong to the same call.
    const LutDownloadStats d = app.Downloads();
    return "OK started=" + std::to_string(d.started) + " pieces=" + std::to_string(d.piecesSent) +
           " acks=" + std::to_string(d.acks) + " nacks=" + std::to_string(d.nacks) +
           " completed=" + std::to_string(d.completed) + "\n";
  });
  control.AddCommand("noscripts", [&app](const Args&) {
    app.ClearScripts();
    return std::string("OK\n");
  });
  control.AddCommand("calmode", [&app](const Args& a) -> std::string {
    long mode;
    if (!Required(a, 0, 0, 255, mode)) return "ERR usage: calmode MODE\n";
    app.SetCalibrationMode(static_cast<uint8_t>(mode));
    return "OK\n";
  });
  control.AddCommand("answerdelay", [&app](const Args& a) -> std::string {
    long ms;
    if (!Required(a, 0, 0, kMaxDelayMs, ms)) return "ERR usage: answerdelay MS\n";
    app.SetAnswerDelay(static_cast<int>(ms));
    return "OK\n";
  });
  control.AddCommand("readyrule", [&app](const Args& a) -> std::string {
    if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return "ERR usage: readyrule on|off\n";
    app.SetReadyLineRule(a[0] == "on");
    return "OK\n";
  });
  control.AddCommand("register", [&app](const Args& a) -> std::string {
    long g, r;
    if (!Required(a, 0, 0, 15, g) || !Required(a, 1, 0, 255, r)) return "ERR usage: register GROUP REGISTER\n";
    // An unknown register gets its own error, which lets a caller tell it from a malformed
    // command; the value is printed as signed decimal.
    std::optional<int32_t> v = app.Register(static_cast<int>(g), static_cast<int>(r));
    if (!v) return "ERR unknown register\n";
    return "OK " + std::to_string(*v) + "\n";
  });
  // "state light": the light of the shown patch as well, in the same state
  // (an instrument stand-in's reading).
  control.AddCommand("state", [&app](const Args& a) -> std::string {
    // Only "light" gets past this test, which is why the next line can take any argument at all as
    // a request for the light.
    if (a.size() > 1 || (a.size() == 1 && a[0] != "light")) return "ERR usage: state [light]\n";
    return app.DumpState(!a.empty()) + "OK\n";
  });
  // "messages": every message and "OK <count>"; "messages FROM": those from
  // index FROM on and "OK <count> <clears>", so that a poll costs what came
  // since (a calibration's LUT uploads make thousands).
  control.AddCommand("messages", [&app](const Args& a) -> std::string {
    long from = 0;
    if (!a.empty() && !Required(a, 0, 0, 2147483647L, from)) return "ERR usage: messages [FROM]\n";
    size_t total = 0;
    uint64_t clears = 0;
    // List, length and clear count come from one call and so agree. After "OK 120 0" a reader asks
    // "messages 120"; three new messages give three lines and "OK 123 0". An answer of "OK 5 1"
    // means the records were cleared, index 120 is stale and the reader must start again at 0.
    const std::vector<AppMessage> m = app.MessagesFrom(static_cast<size_t>(from), &total, &clears);
    std::string out;
    for (const AppMessage& x : m) {
      char head[64];
      // The longest head is 24 characters, well within the buffer; the bytes, whose length varies,
      // are appended outside it.
      std::snprintf(head, sizeof head, "M %s ack=%02X length=%s ", x.osd ? "osd" : "app", x.ack,
                    x.lengthOk ? "ok" : "bad");
      out += head + Hex(x.bytes) + "\n";
    }
    // The count is the length of the whole list, not the number of lines above it, so it serves
    // directly as the next FROM.
    out += "OK " + std::to_string(total);
    if (!a.empty()) out += " " + std::to_string(clears);
    return out + "\n";
  });
  control.AddCommand("sent", [&app](const Args&) {
    std::string out;
    const std::vector<SentMessage> s = app.Sent();
    for (const SentMessage& x : s) out += std::string(x.readFailed ? "S failed " : "S read ") + Hex(x.bytes) + "\n";
    return out + "OK " + std::to_string(s.size()) + "\n";
  });
  control.AddCommand("pending", [&app](const Args&) {
    // raised is the running number of edges written to the FIFO, not whether a message is waiting
    // now. The values come from separate calls, so a message may move on between them.
    return "OK pending=" + std::to_string(app.Pending()) + " raised=" + std::to_string(app.Raised()) +
           " ready=" + (app.ReadyLine() ? "1" : "0") + "\n";
  });
  control.AddCommand("patch", [&app](const Args&) {
    const Patch p = app.CurrentPatch();
    // The word decides, not the numbers: "shown 0 0 0" is a black patch, "none 0 0 0" is no patch.
    return "OK " + std::string(p.shown ? "shown " : "none ") + std::to_string(p.r) + " " + std::to_string(p.g) + " " +
           std::to_string(p.b) + "\n";
  });
  // "measure": the shown patch; "measure R G B": that stimulus through the
  // active preset; more triples: one line each ("X Y Z"), then "OK <count>",
  // all in one state of the monitor. "measure at PRESET BACKLIGHT R G B...":
  // through that preset at that backlight level (as "state" gives it), one
  // line each, whatever the monitor shows now.
  control.AddCommand("measure", [&app](const Args& args) -> std::string {
    char line[96];
    if (args.empty()) {
      const tesmarpanel::Xyz xyz = app.MeasureCurrentPatch();
      std::snprintf(line, sizeof line, "OK %.4f %.4f %.4f\n", xyz.X, xyz.Y, xyz.Z);
      return std::string(line);
    }
    const bool at = args[0] == "at";
    long preset = -1;
    double backlight = 1.0;
    if (at) {
      const std::string usage = "ERR usage: measure at PRESET BACKLIGHT R G B...\n";
      // Six words are the least: "at", the preset, the backlight and one triple.
      if (args.size() < 6 || !Required(args, 1, 0, kPresetCount - 1, preset)) return usage;
      char* end = nullptr;
      backlight = std::strtod(args[2].c_str(), &end);
      // Written as a negated test so that NaN, which strtod accepts, is refused too; 0 is out and
      // 1 is in.
      if (end == args[2].c_str() || *end != '\0' || !(backlight > 0 && backlight <= 1)) return usage;
    }
    // Drops the three leading words of the "at" form so that both forms share the triple parsing:
    // "at 2 0.5 255 0 0" leaves "255 0 0". The list cannot be empty here.
    const Args a(args.begin() + (at ? 3 : 0), args.end());
    if (a.size() % 3 != 0) return "ERR usage: measure [R G B]...\n";
    std::vector<std::array<uint8_t, 3>> stimuli;
    for (size_t i = 0; i < a.size(); i += 3) {
      long r, g, b;
      if (!Required(a, i, 0, 255, r) || !Required(a, i + 1, 0, 255, g) || !Required(a, i + 2, 0, 255, b))
        return "ERR usage: measure [R G B]...\n";
      stimuli.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    }
    // All stimuli go in one call; a call for each could straddle a change of preset or backlight
    // and mix two states.
    const std::vector<tesmarpanel::Xyz> xyz =
        at ? app.Measure(stimuli, static_cast<int>(preset), backlight) : app.Measure(stimuli);
    // A single result goes on the OK line, in the same shape as the reply for the shown patch, and
    // this holds for "at" with one triple as well.
    if (xyz.size() == 1) {
      std::snprintf(line, sizeof line, "OK %.4f %.4f %.4f\n", xyz[0].X, xyz[0].Y, xyz[0].Z);
      return std::string(line);
    }
    std::string out;
    for (const tesmarpanel::Xyz& v : xyz) {
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", v.X, v.Y, v.Z);
      out += line;
    }
    return out + "OK " + std::to_string(xyz.size()) + "\n";
  });
  control.AddCommand("appclear", [&app](const Args&) {
    // This also raises the clear count that "messages FROM" reports, which tells a polling reader
    // that its index no longer holds.
    app.ClearRecords();
    return std::string("OK\n");
  });
}

}  // namespace tesmarsim
