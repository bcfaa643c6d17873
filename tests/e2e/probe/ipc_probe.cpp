// ipc-probe: what the calling account may do with the daemon's queues and
// files, for tests that run it as another account (setpriv).
//
//   ipc-probe [FILE ...]
//
// For each of the four queues (key files under MIVAR_ROOT) one line
// "queue N send=R recv=R", where R is "ok" or the errno name (ENOMSG: allowed,
// nothing queued); the message sent carries Cmd 0, which the daemon ignores.
// For each FILE one line "file FILE read=R write=R" (opened, never changed).
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace {

const char* const kKeyFiles[] = {"/home/divudazorivEdo/Msg_MIVArApp.txt", "/home/divudazorivEdo/Msg_MIVArWeb.txt",
                                 "/home/divudazorivEdo/Msg_MIVArHost.txt", "/home/divudazorivEdo/Msg_MIVArWsman.txt"};

struct QueueMessage {
  long mtype;
  unsigned char text[40];
};

const char* Outcome(int rc) {
  if (rc >= 0) return "ok";
  const char* name = strerrorname_np(errno);
  return name ? name : "error";
}

int OpenFile(const char* path, int flags) {
  const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  for (int q = 0; q < 4; ++q) {
    const key_t key = ftok(platform::RootedPath(kKeyFiles[q]).c_str(), 42);
    const int id = key == -1 ? -1 : msgget(key, 0);
    if (id == -1) {
      std::printf("queue %d open=%s\n", q, Outcome(-1));
      continue;
    }
    QueueMessage m;
    std::memset(&m, 0, sizeof(m));
    m.mtype = 1;
    const char* sent = Outcome(msgsnd(id, &m, sizeof(m.text), IPC_NOWAIT));
    const char* received = Outcome(static_cast<int>(msgrcv(id, &m, sizeof(m.text), 0, IPC_NOWAIT | MSG_NOERROR)));
    std::printf("queue %d send=%s recv=%s\n", q, sent, received);
  }
  for (int i = 1; i < argc; ++i) {
    const char* read = Outcome(OpenFile(argv[i], O_RDONLY));
    const char* write = Outcome(OpenFile(argv[i], O_WRONLY));
    std::printf("file %s read=%s write=%s\n", argv[i], read, write);
  }
  return 0;
}
