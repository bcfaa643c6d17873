#include "TempRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/paths.h"

namespace mivartest {

namespace {
// Every test process keeps its System V queues in an IPC namespace of its own
// (as root; otherwise, or where the kernel refuses, in the machine's). A
// queue's key is ftok() of its key file, which keeps only 16 bits of the
// inode: two tests running at once can get one key, and a queue left behind
// by a killed run stays in the machine's namespace, with its messages and its
// rights, for the next key file whose inode ends in the same bits. Made before
// main(), while the process has one thread, so that every thread shares it.
struct OwnIpcNamespace {
  OwnIpcNamespace() {
    if (geteuid() != 0) return;
    starting = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
    if (unshare(CLONE_NEWIPC) != 0 && starting >= 0) {
      close(starting);
      starting = -1;
    }
  }
  int starting = -1;  // the namespace the process was started in
} gOwnIpcNamespace;

// tools/mkroot.sh starts some twenty processes, about a second of processor
// per root, and nearly every test makes one. So the script lays out one root
// per build and input (the script, the SQL it loads, the host's zone files it
// copies, its one variable, the account and the umask), kept in the build
// folder, and each test gets a copy: the folders and files with their modes,
// the FIFO made anew, sparse files as sparse. The copy is as fresh as a root
// the script made: new inodes and times.
std::uint64_t Fnv1a(std::uint64_t h, const std::string& bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return (h ^ 0xff) * 1099511628211ull;  // one separator between the inputs
}

std::string RootTemplate() {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const mode_t mask = umask(0);
  umask(mask);
  const char* bank = std::getenv("MKROOT_BANK_KIB");
  std::uint64_t h = 14695981039346656037ull;
  h = Fnv1a(h, ReadFile(MIVAR_SOURCE_DIR "/tools/mkroot.sh"));
  h = Fnv1a(h, ReadFile(MIVAR_SOURCE_DIR "/tests/fixtures/sql/tavixprofile.sql"));
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Tokyo"})
    h = Fnv1a(h, ReadFile(std::string("/usr/share/zoneinfo/") + zone));
  h = Fnv1a(h, std::string(bank ? bank : "-") + " " + std::to_string(geteuid()) + " " + std::to_string(mask));
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  const std::string folder = MIVAR_BINARY_DIR "/tests/root-layouts";
  const std::string done = folder + "/" + name;
  struct stat st;
  if (lstat(done.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return done;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string making = folder + "/making-XXXXXX";
  if (!mkdtemp(making.data())) return "";
  const std::string cmd = std::string("bash '") + MIVAR_SOURCE_DIR + "/tools/mkroot.sh' '" + making + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::filesystem::remove_all(making, ec);
    return "";
  }
  // Whole or not at all under its name; another test process may have won.
  if (rename(making.c_str(), done.c_str()) != 0) std::filesystem::remove_all(making, ec);
  return lstat(done.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? done : "";
}

bool Fail(std::string* error, const std::string& what) {
  *error = what + ": " + std::strerror(errno);
  return false;
}

// Copies a regular file's data extents only, so that the sparse /dev/mem
// stays a few blocks.
bool CopyFile(const std::string& from, const std::string& to, const struct stat& st, std::string* error) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Fail(error, from);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    close(in);
    return Fail(error, to);
  }
  bool ok = ftruncate(out, st.st_size) == 0;
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0; ok && at < st.st_size;) {
    const off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    const off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) ok = false;
    for (at = data; ok && at < hole;) {
      const ssize_t n = pread(in, buffer.data(), std::min<off_t>(buffer.size(), hole - at), at);
      ok = n > 0 && pwrite(out, buffer.data(), n, at) == n;
      at += n;
    }
  }
  ok = ok && fchmod(out, st.st_mode & 07777) == 0;
  if (!ok) Fail(error, to);
  close(in);
  close(out);
  return ok;
}

// The entries of from, made again under to (which exists).
bool CopyTree(const std::string& from, const std::string& to, std::string* error) {
  DIR* d = opendir(from.c_str());
  if (!d) return Fail(error, from);
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) ok = Fail(error, from);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string src = from + "/" + name, dst = to + "/" + name;
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) {
      ok = Fail(error, src);
    } else if (S_ISDIR(st.st_mode)) {
      ok = (mkdir(dst.c_str(), 0700) == 0 || Fail(error, dst)) && CopyTree(src, dst, error) &&
           (chmod(dst.c_str(), st.st_mode & 07777) == 0 || Fail(error, dst));
    } else if (S_ISREG(st.st_mode)) {
      ok = CopyFile(src, dst, st, error);
    } else if (S_ISFIFO(st.st_mode)) {
      ok = (mkfifo(dst.c_str(), 0600) == 0 && chmod(dst.c_str(), st.st_mode & 07777) == 0) || Fail(error, dst);
    } else {
      errno = EINVAL;
      ok = Fail(error, src + " (not a folder, file or FIFO)");
    }
  }
  closedir(d);
  return ok;
}

const char* const kQueueKeyFiles[] = {"/home/divudazorivEdo/Msg_MIVArApp.txt", "/home/divudazorivEdo/Msg_MIVArWeb.txt",
                                      "/home/divudazorivEdo/Msg_MIVArHost.txt",
                                      "/home/divudazorivEdo/Msg_MIVArWsman.txt"};
}  // namespace

TempRoot::TempRoot(double timeScale) {
  char tmpl[] = "/tmp/mivar-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = dir;
  const std::string layout = RootTemplate();
  std::string error;
  if (layout.empty()) ADD_FAILURE() << "mkroot.sh failed";
  else if (!CopyTree(layout, path_, &error))
    ADD_FAILURE() << "copying the root's layout from " << layout << " failed: " << error;
  // The variables are overwritten, never removed (empty means unset): threads
  // of an earlier test may still read them, and overwriting a variable swaps
  // one pointer while adding one may move the whole environment.
  setenv("MIVAR_ROOT", path_.c_str(), 1);
  setenv("MIVAR_TIME_SCALE", timeScale > 0 ? std::to_string(timeScale).c_str() : "", 1);
  platform::ReloadEnvironment();
}

TempRoot::~TempRoot() {
  if (path_.empty()) return;
  for (const char* key : kQueueKeyFiles) {
    key_t k = ftok(At(key).c_str(), 42);
    if (k == -1) continue;
    int id = msgget(k, 0);
    if (id != -1) msgctl(id, IPC_RMID, nullptr);
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  setenv("MIVAR_ROOT", "", 1);
  setenv("MIVAR_TIME_SCALE", "", 1);
  platform::ReloadEnvironment();
}

int StartingIpcNamespace() { return gOwnIpcNamespace.starting; }

std::string TempRoot::At(const std::string& fixedPath) const { return path_ + fixedPath; }

std::string TempRoot::CommandLog() const { return ReadFile(At("/var/log/commands.log")); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void DieWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  return static_cast<bool>(out);
}

}  // namespace mivartest
