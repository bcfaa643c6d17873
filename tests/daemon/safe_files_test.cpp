// Files below a root (a stick, a folder another account can write): links at
// a folder or a file, FIFOs, device nodes, paths with "..", files above their
// bound. Nothing outside the root is ever read, written or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HostileTree.h"
#include "MIVArSafeFiles.h"
#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;
using mivartest::ReadFile;
using mivartest::WriteFile;

using mivartest::Tree;

class RootedFiles : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/mivar-rooted-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ + "/root";
    outside_ = base_ + "/outside";
    fs::create_directories(root_);
    fs::create_directories(outside_ + "/folder");
    ASSERT_TRUE(WriteFile(outside_ + "/victim.txt", "keep me"));
    ASSERT_TRUE(WriteFile(base_ + "/source.txt", "new text"));
    rootFd_.Reset(OpenRootFolder(root_));
    baseFd_.Reset(OpenRootFolder(base_));
    ASSERT_TRUE(rootFd_.ok());
    ASSERT_TRUE(baseFd_.ok());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  std::string In(const std::string& rel) const { return root_ + "/" + rel; }
  void Link(const std::string& target, const std::string& rel) {
    fs::create_directories(fs::path(In(rel)).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), In(rel).c_str()), 0) << rel;
  }
  void Fifo(const std::string& rel) {
    fs::create_directories(fs::path(In(rel)).parent_path());
    ASSERT_EQ(::mkfifo(In(rel).c_str(), 0600), 0) << rel;
  }
  // A device node (the null device) when this account may make one.
  bool Device(const std::string& rel) {
    fs::create_directories(fs::path(In(rel)).parent_path());
    return ::mknod(In(rel).c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  }
  void Socket(const std::string& rel) {
    fs::create_directories(fs::path(In(rel)).parent_path());
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(In(rel).size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, In(rel).c_str());
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
  }

  std::string base_, root_, outside_;
  UniqueFd rootFd_, baseFd_;
};

struct WriterCase {
  const char* what;
  std::function<void(RootedFiles*)> setUp;
  const char* folder;  // below the root
  const char* name;
  int error;
  int folderError;  // of MakeFolderAt with that name (0: a folder is there, fine)
};

// Every writer, each a folder walk then a file of the folder.
struct Writer {
  const char* what;
  std::function<int(int folder, const char* name, int baseFd)> write;
};

TEST_F(RootedFiles, WritersFailAndLeaveEverythingOutsideTheRootAlone) {
  const WriterCase cases[] = {
      {"link at the folder", [&](RootedFiles* t) { t->Link(outside_, "a"); }, "a", "f.txt", ELOOP, ELOOP},
      {"link at a deeper folder", [&](RootedFiles* t) { t->Link(outside_ + "/folder", "a/b"); }, "a/b/c", "f.txt",
       ELOOP, ELOOP},
      {"relative link at the folder", [&](RootedFiles* t) { t->Link("../../outside", "a/b"); }, "a/b", "f.txt", ELOOP,
       ELOOP},
      {"link at the file", [&](RootedFiles* t) { t->Link(t->outside_ + "/victim.txt", "a/f.txt"); }, "a", "f.txt",
       ELOOP, ELOOP},
      {"dangling link at the file", [&](RootedFiles* t) { t->Link(outside_ + "/made.txt", "a/f.txt"); }, "a", "f.txt",
       ELOOP, ELOOP},
      {"FIFO at the file", [&](RootedFiles* t) { t->Fifo("a/f.txt"); }, "a", "f.txt", EINVAL, ENOTDIR},
      {"folder at the file", [&](RootedFiles*) { fs::create_directories(In("a/f.txt")); }, "a", "f.txt", EISDIR, 0},
      {"file at the folder", [&](RootedFiles*) { ASSERT_TRUE(WriteFile(In("a"), "x")); }, "a", "f.txt", ENOTDIR,
       ENOTDIR},
      {"path out of the root", [&](RootedFiles*) {}, "../outside", "victim.txt", EINVAL, EINVAL},
      {"path through the root and out", [&](RootedFiles*) { fs::create_directories(In("a")); }, "a/../../outside",
       "victim.txt", EINVAL, EINVAL},
      {"absolute path", [&](RootedFiles*) {}, "/tmp", "f.txt", EINVAL, EINVAL},
      {"name with a folder", [&](RootedFiles*) { fs::create_directories(In("a")); }, "a", "../f.txt", EINVAL, EINVAL},
  };
  const Writer writers[] = {
      {"WriteFileAt", [](int dir, const char* name, int) { return WriteFileAt(dir, name, "new text", 8); }},
      {"CopyRegularFileAt",
       [](int dir, const char* name, int base) { return CopyRegularFileAt(base, "source.txt", 100, dir, name); }},
      {"ReplacementFile",
       [](int dir, const char* name, int) {
         ReplacementFile file;
         return file.Open(dir, name) && file.Write("new text", 8) && file.Commit() ? 0 : -1;
       }},
      {"MakeFolderAt", [](int dir, const char* name, int) { return MakeFolderAt(dir, name); }},
  };
  for (const WriterCase& c : cases)
    for (const Writer& w : writers) {
      SCOPED_TRACE(std::string(c.what) + " / " + w.what);
      TearDown();
      SetUp();
      c.setUp(this);
      const auto rootBefore = Tree(root_);
      const auto outsideBefore = Tree(outside_);
      errno = 0;
      int rc = -1;
      UniqueFd folder(OpenFolderAt(rootFd_.get(), c.folder, true));
      if (folder.ok()) {
        rc = w.write(folder.get(), c.name, baseFd_.get());
      }
      const bool makesAFolder = std::strcmp(w.what, "MakeFolderAt") == 0;
      const int error = makesAFolder ? c.folderError : c.error;
      EXPECT_EQ(rc, error == 0 ? 0 : -1);
      if (error != 0) {
        EXPECT_EQ(errno, error) << std::strerror(errno);
      }
      EXPECT_EQ(Tree(root_), rootBefore);
      EXPECT_EQ(Tree(outside_), outsideBefore);
    }
}

TEST_F(RootedFiles, WritesReplaceWholeAndMakeTheirFolders) {
  const mode_t mask = ::umask(0077);  // the modes asked for hold whatever the mask
  UniqueFd folder(OpenFolderAt(rootFd_.get(), "x/y/z", true, 0755));
  ::umask(mask);
  ASSERT_TRUE(folder.ok());
  for (const char* rel : {"x", "x/y", "x/y/z"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(In(rel).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << rel;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << rel;
  }
  ASSERT_TRUE(WriteFile(In("x/y/z/f.txt"), "old text, longer"));
  ASSERT_EQ(WriteFileAt(folder.get(), "f.txt", "new", 3, 0600), 0);
  EXPECT_EQ(ReadFile(In("x/y/z/f.txt")), "new");
  struct stat st {};
  ASSERT_EQ(::stat(In("x/y/z/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(CopyRegularFileAt(baseFd_.get(), "source.txt", 8, folder.get(), "copy.txt"), 0);
  EXPECT_EQ(ReadFile(In("x/y/z/copy.txt")), "new text");
  // An uncommitted file leaves nothing, and the earlier file whole.
  {
    ReplacementFile file;
    ASSERT_TRUE(file.Open(folder.get(), "f.txt"));
    ASSERT_TRUE(file.Write("half", 4));
  }
  EXPECT_EQ(ReadFile(In("x/y/z/f.txt")), "new");
  EXPECT_EQ(Tree(In("x/y/z")).size(), 2u) << "no temporary left";
  // The low-level pair replaces a link of the name and never writes through it.
  Link(outside_ + "/victim.txt", "x/y/z/link.txt");
  std::string temporary;
  UniqueFd out(CreateTemporaryAt(folder.get(), "link.txt", 0644, &temporary));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(WriteWholeFd(out.get(), "mine", 4));
  ASSERT_TRUE(PlaceFileAt(folder.get(), temporary, "link.txt"));
  EXPECT_EQ(ReadFile(In("x/y/z/link.txt")), "mine");
  EXPECT_FALSE(fs::is_symlink(In("x/y/z/link.txt")));
  EXPECT_EQ(ReadFile(outside_ + "/victim.txt"), "keep me");
  // A folder "." and an empty path are the folder itself.
  UniqueFd same(OpenFolderAt(folder.get(), ".", false));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(WriteFileAt(same.get(), "g.txt", "g", 1), 0);
  EXPECT_EQ(ReadFile(In("x/y/z/g.txt")), "g");
  // A missing folder is not made unless asked.
  EXPECT_LT(OpenFolderAt(rootFd_.get(), "missing", false), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(In("missing")));
}

struct ReadCase {
  const char* what;
  std::function<bool(RootedFiles*)> setUp;  // false: not possible here
  const char* path;
  uint64_t bound;
  int error;  // 0: read
};

TEST_F(RootedFiles, ReadersTakeOnlyRegularFilesWithinTheirBound) {
  const ReadCase cases[] = {
      {"regular file", [](RootedFiles* t) { return WriteFile(t->In("d/f.txt"), "12345"); }, "d/f.txt", 5, 0},
      {"file at its bound", [](RootedFiles* t) { return WriteFile(t->In("f.txt"), "12345"); }, "./f.txt", 5, 0},
      {"file above its bound", [](RootedFiles* t) { return WriteFile(t->In("f.txt"), "123456"); }, "f.txt", 5, EFBIG},
      {"link at the file",
       [&](RootedFiles* t) {
         t->Link(t->outside_ + "/victim.txt", "f.txt");
         return true;
       },
       "f.txt", 100, ELOOP},
      {"link at the folder",
       [&](RootedFiles* t) {
         t->Link(outside_, "d");
         return true;
       },
       "d/victim.txt", 100, ELOOP},
      {"FIFO",
       [](RootedFiles* t) {
         t->Fifo("brevikcal.xml");
         return true;
       },
       "brevikcal.xml", 100, EINVAL},
      {"device node", [](RootedFiles* t) { return t->Device("dev.zip"); }, "dev.zip", 100, EINVAL},
      {"socket",
       [](RootedFiles* t) {
         t->Socket("s");
         return true;
       },
       "s", 100, EINVAL},
      {"folder",
       [](RootedFiles* t) {
         fs::create_directories(t->In("d.txt"));
         return true;
       },
       "d.txt", 100, EINVAL},
      {"missing file", [](RootedFiles*) { return true; }, "none.txt", 100, ENOENT},
      {"path out of the root", [](RootedFiles*) { return true; }, "../outside/victim.txt", 100, EINVAL},
      {"absolute path", [&](RootedFiles*) { return true; }, "/etc/hostname", 100, EINVAL},
      {"empty path", [](RootedFiles*) { return true; }, "", 100, EINVAL},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (!c.setUp(this)) {
      std::printf("(%s: not possible for this account, left out)\n", c.what);
      continue;
    }
    const auto before = Tree(base_);
    struct stat st {};
    errno = 0;
    UniqueFd fd(OpenRegularFileAt(rootFd_.get(), c.path, c.bound, &st));
    EXPECT_EQ(fd.ok(), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    if (fd.ok()) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "blocking again once known to be a file";
    }
    std::string contents = "untouched";
    errno = 0;
    EXPECT_EQ(ReadRegularFileAt(rootFd_.get(), c.path, c.bound, &contents), c.error == 0 ? 0 : -1);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(contents, "untouched");
    } else {
      EXPECT_EQ(contents, "12345");
    }
    errno = 0;
    EXPECT_EQ(CopyRegularFileAt(rootFd_.get(), c.path, c.bound, baseFd_.get(), "copy.txt"), c.error == 0 ? 0 : -1);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(Tree(base_), before) << "a refused copy leaves nothing";
    } else {
      EXPECT_EQ(ReadFile(base_ + "/copy.txt"), "12345");
    }
    EXPECT_EQ(ReadFile(outside_ + "/victim.txt"), "keep me");
  }
}

// A file that holds more than its size said when it was opened (one another
// account appends to meanwhile) is bound by what is read. A file of /proc
// stands for it: its size is 0, its text is what this process's command
// line is. The text is read here through the folder's descriptor, as the
// helpers read it: under qemu-user a read of "/proc/self/cmdline" by name
// gets the emulated program's line, one through the folder the emulator's.
TEST_F(RootedFiles, AFileLongerThanItsSizeIsBoundByWhatIsRead) {
  UniqueFd proc(OpenRootFolder("/proc/self"));
  ASSERT_TRUE(proc.ok());
  struct stat st {};
  ASSERT_EQ(::fstatat(proc.get(), "cmdline", &st, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(st.st_size, 0);
  std::string text;
  {
    UniqueFd line(::openat(proc.get(), "cmdline", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(line.ok());
    char piece[512];
    ssize_t n;
    while ((n = ::read(line.get(), piece, sizeof piece)) > 0) text.append(piece, static_cast<size_t>(n));
    ASSERT_EQ(n, 0);
  }
  ASSERT_FALSE(text.empty());
  for (const uint64_t bound : {uint64_t{text.size() - 1}, uint64_t{text.size()}}) {
    const bool fits = bound == text.size();
    SCOPED_TRACE(fits ? "bound at the length read" : "bound one below it");
    std::string contents = "untouched";
    errno = 0;
    EXPECT_EQ(ReadRegularFileAt(proc.get(), "cmdline", bound, &contents), fits ? 0 : -1);
    EXPECT_EQ(contents, fits ? text : "untouched");
    if (!fits) {
      EXPECT_EQ(errno, EFBIG);
    }
    errno = 0;
    EXPECT_EQ(CopyRegularFileAt(proc.get(), "cmdline", bound, baseFd_.get(), "copy.txt"), fits ? 0 : -1);
    if (fits) {
      EXPECT_EQ(ReadFile(base_ + "/copy.txt"), text);
    } else {
      EXPECT_EQ(errno, EFBIG);
      EXPECT_FALSE(fs::exists(base_ + "/copy.txt")) << "a refused copy leaves nothing";
    }
  }
}

// The temporary names a writer uses can be told in advance (the name, the
// process id, a counter): links planted at the next ones are never written
// through, whether the writer then finds a free name or gives up.
TEST_F(RootedFiles, LinksAtTheTemporaryNamesAreNeverWrittenThrough) {
  UniqueFd folder(OpenFolderAt(rootFd_.get(), "w", true));
  ASSERT_TRUE(folder.ok());
  std::string probe;
  UniqueFd first(CreateTemporaryAt(folder.get(), "f.txt", 0644, &probe));
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(::unlinkat(folder.get(), probe.c_str(), 0), 0);
  const size_t dash = probe.rfind('-');
  ASSERT_NE(dash, std::string::npos) << probe;
  const std::string stem = probe.substr(0, dash + 1);
  const unsigned last = static_cast<unsigned>(std::stoul(probe.substr(dash + 1)));
  for (int taken : {5, 100}) {  // a free name after five links; none among the tries
    SCOPED_TRACE(taken);
    const unsigned from = last + 1 + (taken == 5 ? 0 : 5);
    for (unsigned n = from; n < from + 200; ++n) {
      const std::string name = stem + std::to_string(n);
      ::unlinkat(folder.get(), name.c_str(), 0);
      if (n < from + static_cast<unsigned>(taken) || taken == 100) {
        ASSERT_EQ(::symlinkat((outside_ + "/victim.txt").c_str(), folder.get(), name.c_str()), 0);
      }
    }
    const int rc = WriteFileAt(folder.get(), "f.txt", "new text", 8);
    EXPECT_EQ(rc, taken == 5 ? 0 : -1);
    EXPECT_EQ(ReadFile(outside_ + "/victim.txt"), "keep me");
    if (rc == 0) {
      EXPECT_EQ(ReadFile(In("w/f.txt")), "new text");
    }
  }
}

// What the daemon shares with its peers: a link or a special file at the
// name is left alone, a file made for them has the mode asked for (whatever
// the mask) and an existing one is kept as it is.
TEST_F(RootedFiles, SharedFilesTakeOnlyWhatIsThere) {
  struct stat st {};
  const std::string victim = outside_ + "/victim.txt";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  Link(victim, "link.db");
  Link(outside_ + "/made.db", "dangling.db");
  Fifo("fifo.db");
  for (const char* rel : {"link.db", "dangling.db", "fifo.db"}) {
    EXPECT_FALSE(MivarSharePath(In(rel), 0666)) << rel;
    EXPECT_FALSE(MivarCreateSharedFile(In(rel), 0666)) << rel;
  }
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(fs::exists(outside_ + "/made.db"));

  const mode_t mask = ::umask(0077);
  EXPECT_TRUE(MivarCreateSharedFile(In("new.db"), 0640));
  ::umask(mask);
  ASSERT_EQ(::lstat(In("new.db").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, ::getegid()) << "no peer group on this machine: the daemon's own";
  ASSERT_TRUE(WriteFile(In("old.db"), "rows"));
  ASSERT_EQ(::chmod(In("old.db").c_str(), 0600), 0);
  EXPECT_TRUE(MivarCreateSharedFile(In("old.db"), 0660));
  ASSERT_EQ(::stat(In("old.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "an existing file is not changed";
  EXPECT_EQ(ReadFile(In("old.db")), "rows");
  EXPECT_TRUE(MivarSharePath(In("old.db"), 0660));
  ASSERT_EQ(::stat(In("old.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  fs::create_directories(In("Web"));
  EXPECT_TRUE(MivarSharePath(In("Web"), 02770));
  ASSERT_EQ(::stat(In("Web").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
}

TEST_F(RootedFiles, RemovalTakesLinksNeverWhatTheyPointAt) {
  Link(outside_, "d/to-folder");
  Link(outside_ + "/victim.txt", "d/e/to-file");
  Fifo("d/e/fifo");
  ASSERT_TRUE(WriteFile(In("d/e/f/g.txt"), "g"));
  ASSERT_TRUE(WriteFile(In("top.txt"), "t"));
  const auto outsideBefore = Tree(outside_);
  ASSERT_EQ(RemoveAt(rootFd_.get(), "d"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(In("d"))));
  EXPECT_EQ(Tree(outside_), outsideBefore);
  EXPECT_EQ(RemoveAt(rootFd_.get(), "d"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(RemoveAt(rootFd_.get(), ".."), -1);
  EXPECT_EQ(errno, EINVAL);
  // A link at the root's own place is removed as a link.
  Link(outside_, "link");
  Link(outside_ + "/victim.txt", "x/y");
  ASSERT_EQ(EmptyFolderAt(rootFd_.get()), 0);
  EXPECT_TRUE(Tree(root_).empty());
  EXPECT_EQ(Tree(outside_), outsideBefore);
}

TEST_F(RootedFiles, RoomIsCheckedBeforeACopy) {
  EXPECT_TRUE(HasFreeSpace(rootFd_.get(), 1));
  errno = 0;
  EXPECT_FALSE(HasFreeSpace(rootFd_.get(), UINT64_MAX / 2));
  EXPECT_EQ(errno, ENOSPC);
}

TEST(RootedNames, WhatStaysBelowTheRoot) {
  struct {
    const char* path;
    bool below;
    bool plain;
  } cases[] = {
      {"a", true, true},    {"a/b/c.txt", true, false}, {"./a", true, false},   {"a//b", true, false},
      {"..", false, false}, {"a/../b", false, false},   {"../a", false, false}, {"/a", false, false},
      {"", false, false},   {".", true, false},         {"a/..", false, false}, {"..a", true, true},
      {"a..", true, true},  {"a/b/", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StaysBelowRoot(c.path), c.below) << c.path;
    EXPECT_EQ(IsPlainName(c.path), c.plain) << c.path;
  }
}

}  // namespace

// A removal goes MIVAR_REMOVE_DEPTH folders down and no further: a deeper
// chain stops it with ELOOP, with no more descriptors held than the bound
// (run where a few more would fail with EMFILE), and nothing below the bound
// is touched. A link at the name of a folder to empty is not followed.
TEST_F(RootedFiles, RemovalStopsAtItsDepthBound) {
  const struct {
    const char* what;
    std::function<int()> remove;
  } cases[] = {
      {"RemoveAt", [&] { return RemoveAt(rootFd_.get(), "d"); }},
      {"EmptyFolderAt",
       [&] {
         UniqueFd d(OpenFolderAt(rootFd_.get(), "d", false));
         return EmptyFolderAt(d.get());
       }},
      {"EmptyFolderBelow", [&] { return EmptyFolderBelow(root_, "d"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(In("d"));
    const std::string deep = mivartest::PlantChain(In("d"), 200);
    ASSERT_TRUE(WriteFile(In("d/beside.txt"), "b"));
    const int result =
        mivartest::InChildWithDescriptorRoom(MIVAR_REMOVE_DEPTH + 8, [&] { return c.remove() == -1 ? errno : 0; });
    EXPECT_EQ(result, ELOOP) << std::strerror(result);
    EXPECT_EQ(ReadFile(deep), "deep");
    EXPECT_FALSE(fs::exists(In("d/beside.txt")));
    // Below the bound everything goes.
    fs::remove_all(In("d"));
    mivartest::PlantChain(In("d"), MIVAR_REMOVE_DEPTH - 1);
    EXPECT_EQ(c.remove(), 0);
  }
  fs::remove_all(In("d"));
  Link(outside_, "d");
  const auto outsideBefore = Tree(outside_);
  EXPECT_EQ(EmptyFolderBelow(root_, "d"), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(Tree(outside_), outsideBefore);
}
