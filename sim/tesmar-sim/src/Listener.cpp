/*
 * Opens, wakes and closes a Unix-domain listening socket paired with a wake pipe. OpenListener
 * fills the Listener only on success. A thread polling both descriptors leaves its wait once
 * WakeListener writes to the pipe, and CloseListener belongs after that thread has finished with
 * them.
 */
#include "tesmarsim/Listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tesmarsim {

bool OpenListener(const std::string& path, int type, int backlog, Listener* out) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  // A socket file left by an earlier run would make bind fail; a file of another kind is left
  // alone.
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int wake[2] = {-1, -1};
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
      pipe2(wake, O_CLOEXEC) != 0) {
    // Saved because close may overwrite the errno the caller wants.
    int e = errno;
    close(fd);
    errno = e;
    return false;
  }
  out->fd = fd;
  out->wake[0] = wake[0];
  out->wake[1] = wake[1];
  return true;
}

void WakeListener(Listener& l) { (void)!write(l.wake[1], "x", 1); }

void CloseListener(Listener& l, const std::string& path) {
  for (int* fd : {&l.fd, &l.wake[0], &l.wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  unlink(path.c_str());
}

}  // namespace tesmarsim
