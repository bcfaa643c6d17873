// mivar-client: sends one request to MIVArApp's inbox queue the way the web
// application (Source 1) or the CIM providers (7) do, and prints the reply
// that comes back on that requester's queue. A record naming the USB device
// link (4) is refused there: the link hands its requests to the engine inside
// the daemon, so such a request gets no reply.
//
//   mivar-client [-s SOURCE] [-q SEQ] [-w SECONDS] [-n] CMD [GROUP [REG=VALUE ...]]
//
// VALUE is a decimal 16-bit number, or a dotted IPv4 address whose four bytes
// travel in network order. -n sends without waiting for a reply. Exit status:
// 0 a reply was printed (or -n), 1 bad usage or a queue error, 2 no reply in time.
//
// The record is encoded here on its own, byte by byte, as the web application
// does: this tool must not share the daemon's code.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr size_t kTextLen = 40;  // ProcessData (36 bytes) and 4 unused bytes
constexpr int kProjectId = 42;
constexpr int kMaxEntries = 4;

struct QueueMessage {
  long mtype;
  unsigned char text[kTextLen];
};

const char* KeyFileForQueue(int queue) {
  switch (queue) {
    case 0: return "/home/divudazorivEdo/Msg_MIVArApp.txt";
    case 1: return "/home/divudazorivEdo/Msg_MIVArWeb.txt";
    case 2: return "/home/divudazorivEdo/Msg_MIVArHost.txt";
    case 3: return "/home/divudazorivEdo/Msg_MIVArWsman.txt";
    default: return nullptr;
  }
}

int ReplyQueueForSource(int source) {
  switch (source) {
    case 1: return 1;
    case 4: return 2;
    case 7: return 3;
    default: return -1;
  }
}

int OpenQueue(int queue) {
  std::string path = platform::RootedPath(KeyFileForQueue(queue));
  key_t key = ftok(path.c_str(), kProjectId);
  if (key == -1) {
    std::fprintf(stderr, "mivar-client: no key file %s\n", path.c_str());
    return -1;
  }
  int id = msgget(key, IPC_CREAT | 0666);
  if (id == -1) std::perror("mivar-client: msgget");
  return id;
}

bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseEntry(const std::string& arg, unsigned char* entry) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  long reg;
  if (!ParseInt(arg.substr(0, eq).c_str(), 0, 255, &reg)) return false;
  std::string value = arg.substr(eq + 1);
  entry[0] = 0;  // a number
  entry[1] = static_cast<unsigned char>(reg);
  entry[2] = 0;
  if (value.find('.') != std::string::npos) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(value.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
      return false;
    entry[3] = static_cast<unsigned char>(a);
    entry[4] = static_cast<unsigned char>(b);
    entry[5] = static_cast<unsigned char>(c);
    entry[6] = static_cast<unsigned char>(d);
    return true;
  }
  long v;
  if (!ParseInt(value.c_str(), -32768, 65535, &v)) return false;
  auto u = static_cast<unsigned>(v) & 0xFFFFu;
  entry[3] = static_cast<unsigned char>(u & 0xFF);
  entry[4] = static_cast<unsigned char>(u >> 8);
  return true;
}

void PrintReply(const QueueMessage& m) {
  const unsigned char* t = m.text;
  int cmd = static_cast<int16_t>(t[0] | (t[1] << 8));
  int source = static_cast<int16_t>(t[2] | (t[3] << 8));
  std::printf("reply: type=%ld cmd=%d source=%d seq=%u count=%u group=%u status=%u\n", m.mtype, cmd, source, t[4], t[5],
              t[6], t[9]);
  for (int i = 0; i < kMaxEntries; ++i) {
    const unsigned char* e = t + 7 + 7 * i;
    int value = static_cast<int16_t>(e[3] | (e[4] << 8));
    std::printf("  entry %d: type=%u register=%u status=%u value=%d bytes=%u.%u.%u.%u\n", i, e[0], e[1], e[2], value,
                e[3], e[4], e[5], e[6]);
  }
  std::printf("  raw:");
  for (size_t i = 0; i < kTextLen; ++i) std::printf(" %02x", t[i]);
  std::printf("\n");
}

int Usage() {
  std::fprintf(stderr,
               "usage: mivar-client [-s SOURCE] [-q SEQ] [-w SECONDS] [-n] CMD [GROUP [REG=VALUE ...]]\n"
               "  SOURCE 1 web (default), 4 USB device link, 7 WS-Management\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long source = 1, seq = 0, waitSeconds = 10;
  bool noReply = false;
  int opt;
  while ((opt = getopt(argc, argv, "s:q:w:n")) != -1) {
    switch (opt) {
      case 's':
        if (!ParseInt(optarg, 0, 32767, &source)) return Usage();
        break;
      case 'q':
        if (!ParseInt(optarg, 0, 255, &seq)) return Usage();
        break;
      case 'w':
        if (!ParseInt(optarg, 0, 3600, &waitSeconds)) return Usage();
        break;
      case 'n': noReply = true; break;
      default: return Usage();
    }
  }
  if (optind >= argc) return Usage();
  long cmd, group = 0;
  if (!ParseInt(argv[optind++], -32768, 32767, &cmd)) return Usage();
  if (optind < argc && !ParseInt(argv[optind++], 0, 255, &group)) return Usage();
  std::vector<std::string> entries(argv + optind, argv + argc);
  if (entries.size() > static_cast<size_t>(kMaxEntries)) return Usage();

  QueueMessage m;
  std::memset(&m, 0, sizeof(m));
  m.mtype = 1;
  m.text[0] = static_cast<unsigned char>(cmd & 0xFF);
  m.text[1] = static_cast<unsigned char>((cmd >> 8) & 0xFF);
  m.text[2] = static_cast<unsigned char>(source & 0xFF);
  m.text[3] = static_cast<unsigned char>((source >> 8) & 0xFF);
  m.text[4] = static_cast<unsigned char>(seq);
  m.text[5] = static_cast<unsigned char>(entries.size());
  m.text[6] = static_cast<unsigned char>(group);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!ParseEntry(entries[i], m.text + 7 + 7 * i)) {
      std::fprintf(stderr, "mivar-client: bad entry %s\n", entries[i].c_str());
      return 1;
    }
  }

  int replyQueue = ReplyQueueForSource(static_cast<int>(source));
  int replyId = -1;
  if (!noReply && replyQueue >= 0) {
    replyId = OpenQueue(replyQueue);
    if (replyId == -1) return 1;
    // Replies left from an earlier run would answer this request: drop them.
    QueueMessage stale;
    while (msgrcv(replyId, &stale, kTextLen, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {}
  }
  int inbox = OpenQueue(0);
  if (inbox == -1) return 1;
  if (msgsnd(inbox, &m, kTextLen, IPC_NOWAIT) != 0) {
    std::perror("mivar-client: msgsnd");
    return 1;
  }
  if (noReply || replyQueue < 0) return 0;

  auto deadline = platform::DeadlineAfter(std::chrono::seconds(waitSeconds));
  for (;;) {
    QueueMessage reply;
    if (msgrcv(replyId, &reply, kTextLen, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
      PrintReply(reply);
      return 0;
    }
    if (errno != ENOMSG && errno != EINTR) {
      std::perror("mivar-client: msgrcv");
      return 1;
    }
    if (platform::Clock::now() >= deadline) {
      std::fprintf(stderr, "mivar-client: no reply within %ld s\n", waitSeconds);
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
