/*
 * Builds file system traps for tests, records what a folder holds, and runs a call with few
 * descriptors to spare. A test makes an Outside, plants a link, FIFO or device with Plant, and can
 * compare Tree snapshots to see whether anything changed. Setup through Outside and PlantChain
 * throws when folders cannot be made, while Plant reports failure as false.
 */
#include "HostileTree.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "TempRoot.h"

namespace mivartest {

namespace fs = std::filesystem;

Outside::Outside(const std::string& path) : folder(path), victim(path + "/victim.txt") {
  fs::create_directories(folder);
  WriteFile(victim, "keep me");
}

bool Plant(Hostile kind, const std::string& folder, const std::string& file, const Outside& outside) {
  std::error_code ec;
  switch (kind) {
    case Hostile::kLinkAtFolder:
      fs::create_directories(fs::path(folder).parent_path(), ec);
      // symlink fails if the name exists, so whatever stands there goes first; errors ignored here
      // show up in its result.
      fs::remove_all(folder, ec);
      return ::symlink(outside.folder.c_str(), folder.c_str()) == 0;
    case Hostile::kLinkAtFile:
      fs::create_directories(folder, ec);
      return ::symlink(outside.victim.c_str(), (folder + "/" + file).c_str()) == 0;
    case Hostile::kFifoAtFile:
      fs::create_directories(folder, ec);
      return ::mkfifo((folder + "/" + file).c_str(), 0600) == 0;
    case Hostile::kDeviceAtFile:
      fs::create_directories(folder, ec);
      // Making a device node needs privilege, so this returns false for an ordinary user.
      return ::mknod((folder + "/" + file).c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  }
  return false;
}

std::map<std::string, std::string> Tree(const std::string& top) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), top).string();
    // Looks at the entry itself, not a link's target. A FIFO ends up as "special" and is never
    // opened, since reading it could block.
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) entries[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(st)) entries[rel] = "file:" + ReadFile(it->path().string());
    else if (fs::is_directory(st)) entries[rel] = "folder";
    else entries[rel] = "special";
  }
  return entries;
}

const char* Name(Hostile kind) {
  switch (kind) {
    case Hostile::kLinkAtFolder: return "link at the folder";
    case Hostile::kLinkAtFile: return "link at the file";
    case Hostile::kFifoAtFile: return "FIFO at the file";
    case Hostile::kDeviceAtFile: return "device node at the file";
  }
  return "";
}

// Three levels give top/c/c/c/deep.txt.
std::string PlantChain(const std::string& top, int levels) {
  std::string path = top;
  for (int i = 0; i < levels; ++i) path += "/c";
  fs::create_directories(path);
  WriteFile(path + "/deep.txt", "deep");
  return path + "/deep.txt";
}

// The limit is lowered in a forked child, so the test process keeps its own. Returns -1 if the
// fork fails or a signal ends the child. Only the low byte of the call's result survives, and 255
// also stands for a failed setup.
int InChildWithDescriptorRoom(int room, const std::function<int()>& call) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // New descriptors take the lowest free numbers: from the first free one
    // on there are room of them below the limit.
    const int first = ::dup(0);
    if (first < 0) ::_exit(255);
    ::close(first);
    // With first = 5 and room = 2 the limit is 7, leaving numbers 5 and 6.
    const rlimit limit{static_cast<rlim_t>(first + room), static_cast<rlim_t>(first + room)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(255);
    ::_exit(call() & 0xff);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace mivartest
