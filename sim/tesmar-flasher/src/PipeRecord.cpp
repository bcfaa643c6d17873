// Decoding and checks of the hand-off record.
#include "tesmarflasher/PipeRecord.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>

namespace tesmarflasher {
namespace {

// Reads a fixed-size record from a FIFO, decodes it at fixed byte offsets and lists the rules it
// breaks. ReadRecord gathers the bytes, Decode fills the PipeRecord, and CheckImage and Describe
// work on that result. Problems are appended to the caller's list and decoding goes on, so one run
// reports several; only a wrong size stops Decode.
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// A zero-terminated text in a zero-filled field.
std::string Terminated(const uint8_t* p, size_t len, const char* field, std::vector<std::string>* v) {
  size_t n = 0;
  while (n < len && p[n] != 0) ++n;
  if (n == len) v->push_back(std::string(field) + ": no terminator");
  // Starts at the terminator itself. Without one, n equals len and the loop does not run, so that
  // field gets a single complaint.
  for (size_t i = n; i < len; ++i) {
    if (p[i] != 0) {
      v->push_back(std::string(field) + ": not zero-filled after the text");
      break;
    }
  }
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A version takes 12 bytes: two 32-bit numbers and a 4-byte build, which leaves room for three
// characters and the terminator.
Version DecodeVersion(const uint8_t* p, const char* name, std::vector<std::string>* v) {
  Version out;
  out.major = Le32(p);
  out.minor = Le32(p + 4);
  out.build = Terminated(p + 8, 4, (std::string(name) + ".build").c_str(), v);
  if (out.major < 0 || out.major > 9) v->push_back(std::string(name) + ".major not a digit");
  if (out.minor < 0 || out.minor > 9) v->push_back(std::string(name) + ".minor not a digit");
  if (out.build.size() != 3) v->push_back(std::string(name) + ".build not 3 characters");
  // Adds one violation per bad character. The cast matters because isalnum is undefined for
  // negative char values.
  for (char c : out.build)
    if (!std::isalnum(static_cast<unsigned char>(c))) v->push_back(std::string(name) + ".build not alphanumeric");
  return out;
}

bool Digits(const std::string& s, size_t from, size_t n) {
  // Running past the end of the text counts as a missing digit, so callers need not check the
  // length first.
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

bool Decode(const std::vector<uint8_t>& bytes, PipeRecord* out, std::vector<std::string>* v) {
  if (bytes.size() != kRecordSize) {
    v->push_back("record of " + std::to_string(bytes.size()) + " bytes (329 expected)");
    return false;
  }
  const uint8_t* p = bytes.data();
  out->source = Le32(p);
  if (out->source != 1 && out->source != 2 && out->source != 13)
    v->push_back("Source " + std::to_string(out->source) + " is no update kind (1, 2, 13)");
  out->path = Terminated(p + 4, 256, "Path", v);
  // The slash makes the whole file name match, not just the end of a longer name.
  const std::string tail = std::string("/") + kImageName;
  // The size test must come first, or the subtraction would wrap for a short path.
  if (out->path.size() < tail.size() || out->path.compare(out->path.size() - tail.size(), tail.size(), tail) != 0)
    v->push_back("Path does not end in " + tail);
  out->bank = p[260];
  if (out->bank != 0 && out->bank != 1 && out->bank != 0xFF)
    v->push_back("MivarBank " + std::to_string(out->bank) + " names no bank");
  // Four versions of 12 bytes follow each other from 261, so the version text starts at 309.
  out->package = DecodeVersion(p + 261, "Package", v);
  out->tesmar = DecodeVersion(p + 273, "Tesmar", v);
  out->mivar = DecodeVersion(p + 285, "Mivar", v);
  out->limit = DecodeVersion(p + 297, "Limit", v);
  // The explicit length keeps zero bytes, which the comparison below needs to see.
  out->versionText.assign(reinterpret_cast<const char*>(p + 309), 6);
  out->dateText.assign(reinterpret_cast<const char*>(p + 315), 10);
  out->hardware = Le32(p + 325);
  if (out->hardware < 0 || out->hardware > 9) v->push_back("HardwareVersion not one digit");
  // The version text is the package build, the hardware digit, major and minor.
  std::string expected = out->package.build + std::to_string(out->hardware) +
                         static_cast<char>('0' + out->package.major) + static_cast<char>('0' + out->package.minor);
  // Build "A12", hardware 3 and version 1.4 give "A12314". A shorter build is padded with zero
  // bytes and a longer result is cut, so six bytes are compared with six.
  expected.resize(6, '\0');
  if (out->versionText != expected)
    v->push_back("Version text \"" + out->versionText + "\" expected \"" + expected + "\"");
  const std::string& d = out->dateText;
  // The text has 10 bytes by construction, so d[4] and d[7] exist. Checking digits first also
  // means std::stoi below cannot throw.
  if (!(Digits(d, 0, 4) && d[4] == '/' && Digits(d, 5, 2) && d[7] == '/' && Digits(d, 8, 2))) {
    v->push_back("Date text \"" + d + "\" is not yyyy/mm/dd");
  } else {
    int month = std::stoi(d.substr(5, 2)), day = std::stoi(d.substr(8, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) v->push_back("Date text \"" + d + "\" names no day");
  }
  // True only says the size was right; whether the record is valid shows in the violations list.
  return true;
}

void CheckImage(const PipeRecord& rec, const std::string& root, std::vector<std::string>* v) {
  struct stat st;
  // A directory of that name also counts as not found. The mode is read only after stat succeeded
  // and filled st.
  if (stat((root + rec.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    v->push_back("image " + rec.path + " not found");
}

bool ReadRecord(const std::string& fifoPath, int timeoutMs, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // O_NONBLOCK lets the open return without a writer; a blocking open would wait outside the
  // timeout.
  int fd = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // One deadline covers the whole record, so bytes arriving slowly do not extend the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[kRecordSize];
  while (bytes->size() < kRecordSize) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes back to the top, where the time left decides.
    if (r <= 0) continue;
    // Asks only for the missing bytes: after 200 it requests 129, so a following record stays in
    // the FIFO. A failed read adds nothing and is retried until the deadline.
    ssize_t n = read(fd, buf, kRecordSize - bytes->size());
    if (n > 0) {
      bytes->insert(bytes->end(), buf, buf + n);
    } else if (n == 0) {
      // No writer holds the FIFO open: wait for one within the bound.
      usleep(1000);
    }
  }
  close(fd);
  // On false, a partial record may remain in bytes.
  return bytes->size() == kRecordSize;
}

std::string Describe(const PipeRecord& r) {
  std::ostringstream o;
  auto version = [&](const char* name, const Version& v) {
    o << name << '=' << v.major << '.' << v.minor << '.' << v.build << '\n';
  };
  // Without the int conversion the bank would be printed as a character; 0xFF shows as 255.
  o << "Source=" << r.source << '\n' << "Path=" << r.path << '\n' << "MivarBank=" << int(r.bank) << '\n';
  version("Package", r.package);
  version("Tesmar", r.tesmar);
  version("Mivar", r.mivar);
  version("Limit", r.limit);
  o << "Version=" << r.versionText << '\n' << "Date=" << r.dateText << '\n' << "HardwareVersion=" << r.hardware << '\n';
  return o.str();
}

}  // namespace tesmarflasher
