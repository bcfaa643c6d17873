// The stick remount: the stick in use is unmounted and mounted again so that
// what a job wrote to it reaches the medium.
#include "MIVArStickRemount.h"

#include <mntent.h>
#include <sys/mount.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MIVArDebug.h"
#include "MIVArUSBState.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

#ifdef MS_NOSYMFOLLOW
constexpr unsigned long kNoSymlinkFollow = MS_NOSYMFOLLOW;
#else
constexpr unsigned long kNoSymlinkFollow = 256;  // the kernel's value, where the C library lacks the name
#endif

struct MountEntry {
  std::string fsname, dir, type, opts;
};

// Mount flags from an option list; what the kernel does not take as a flag
// goes to the file system as its data.
unsigned long MountFlags(const std::string& opts, std::string* data) {
  struct Flag {
    const char* name;
    unsigned long flag;
  };
  static const Flag kFlags[] = {{"ro", MS_RDONLY},       {"nosuid", MS_NOSUID},         {"nodev", MS_NODEV},
                                {"noexec", MS_NOEXEC},   {"sync", MS_SYNCHRONOUS},      {"dirsync", MS_DIRSYNC},
                                {"noatime", MS_NOATIME}, {"nodiratime", MS_NODIRATIME}, {"relatime", MS_RELATIME}};
  unsigned long flags = 0;
  size_t start = 0;
  while (start <= opts.size()) {
    size_t end = opts.find(',', start);
    if (end == std::string::npos) end = opts.size();
    std::string o = opts.substr(start, end - start);
    start = end + 1;
    if (o.empty() || o == "rw" || o == "defaults") continue;
    bool known = false;
    for (const Flag& f : kFlags)
      if (o == f.name) {
        flags |= f.flag;
        known = true;
      }
    if (!known) {
      if (!data->empty()) *data += ",";
      *data += o;
    }
  }
  return flags;
}

}  // namespace

int do_statfs(const struct mntent* e) {
  if (e == nullptr || e->mnt_fsname == nullptr || e->mnt_fsname[0] != '/') return -1;
  struct statfs st;
  if (statfs(e->mnt_dir, &st) != 0) return -1;
  // The system calls themselves: nothing of the table's text reaches a shell.
  if (umount2(e->mnt_dir, 0) != 0) {
    MIVAR_ERR("umount %s failed: %s\n", e->mnt_dir, std::strerror(errno));
    return -1;
  }
  platform::SleepMs(USB_REMOUNT_WAIT_MS);
  std::string data;
  // A stick is outside input: a device node, a set-user-ID program or a link
  // on it is not honoured, whatever it was mounted with before.
  const unsigned long flags = MountFlags(e->mnt_opts ? e->mnt_opts : "", &data) | MS_NODEV | MS_NOSUID | MS_NOEXEC;
  const char* options = data.empty() ? nullptr : data.c_str();
  int rc = mount(e->mnt_fsname, e->mnt_dir, e->mnt_type, flags | kNoSymlinkFollow, options);
  // Kernels before 5.10 do not know the flag.
  if (rc != 0 && errno == EINVAL) rc = mount(e->mnt_fsname, e->mnt_dir, e->mnt_type, flags, options);
  if (rc != 0) MIVAR_ERR("mount %s failed: %s\n", e->mnt_dir, std::strerror(errno));
  platform::SleepMs(USB_REMOUNT_WAIT_MS);
  return rc == 0 ? 0 : -1;
}

int syncUSB(void) {
  int bus;
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    bus = sUsbStatus.BusNumber;
  }
  std::string folder = StickFolder(bus);
  folder.pop_back();  // the table holds folders without the final "/"
  FILE* table = setmntent(platform::RootedPath(USB_MOUNT_TABLE).c_str(), "r");
  if (table == nullptr) {
    MIVAR_ERR("could not open: %s\n", std::strerror(errno));
    return 0;
  }
  std::vector<MountEntry> entries;
  while (mntent* e = getmntent(table)) {
    // The stick's own folder only: "zadozovizad1" is not "zadozovizad12".
    if (folder == e->mnt_dir) entries.push_back({e->mnt_fsname, e->mnt_dir, e->mnt_type, e->mnt_opts});
  }
  endmntent(table);
  for (MountEntry& e : entries) {
    mntent m = {e.fsname.data(), e.dir.data(), e.type.data(), e.opts.data(), 0, 0};
    do_statfs(&m);
  }
  return 0;
}
