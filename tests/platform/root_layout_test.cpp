// A test's root is a copy of one tools/mkroot.sh laid out: it must hold what
// the script lays out today, entry for entry, and be the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
  mode_t mode;  // type and rights
  off_t size;   // regular files
  blkcnt_t blocks;
};

std::map<std::string, Entry> Walk(const std::string& top) {
  std::map<std::string, Entry> entries;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    struct stat st;
    EXPECT_EQ(lstat(e.path().c_str(), &st), 0) << e.path();
    entries[e.path().string().substr(top.size())] = {st.st_mode, S_ISREG(st.st_mode) ? st.st_size : 0, st.st_blocks};
  }
  return entries;
}

TEST(RootLayout, TheTestsRootIsWhatTheScriptLaysOut) {
  char tmpl[] = "/tmp/mivar-layout-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string made = tmpl;
  ASSERT_EQ(std::system(("bash '" MIVAR_SOURCE_DIR "/tools/mkroot.sh' '" + made + "' >/dev/null").c_str()), 0);
  mivartest::TempRoot root;
  const auto want = Walk(made), got = Walk(root.path());
  // The layout's landmarks, so that an empty walk on both sides cannot pass.
  for (const char* p :
       {"/dev/mtd3", "/dev/mtd10", "/dev/mem", "/sys/class/gpio/gpio4/value", "/home/divudazorivEdo/Msg_MIVArApp.txt",
        "/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db"})
    EXPECT_TRUE(want.count(p)) << p;
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [path, w] : want) {
    const auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    const Entry& g = it->second;
    EXPECT_EQ(g.mode, w.mode) << path;
    EXPECT_EQ(g.size, w.size) << path;
    if (path == "/dev/mem") {
      EXPECT_EQ(w.size, 0xE0701000);
      EXPECT_LT(g.blocks * 512, 1 << 20) << "/dev/mem is no longer sparse";
    } else if (S_ISREG(w.mode)) {
      EXPECT_EQ(mivartest::ReadFile(root.path() + path), mivartest::ReadFile(made + path)) << path;
    }
  }
  EXPECT_TRUE(S_ISFIFO(got.at("/sys/class/gpio/gpio4/value").mode));
  std::error_code ec;
  fs::remove_all(made, ec);
}

TEST(RootLayout, EachRootIsItsOwn) {
  std::string first;
  {
    mivartest::TempRoot root;
    first = root.path();
    // A flash write and a removed key file in one root...
    ASSERT_TRUE(mivartest::WriteFile(root.At("/dev/mtd3"), std::string(4096, '\0')));
    ASSERT_EQ(unlink(root.At("/home/divudazorivEdo/Msg_MIVArWeb.txt").c_str()), 0);
  }
  // ...are not in the next.
  mivartest::TempRoot root;
  EXPECT_NE(root.path(), first);
  const std::string bank = mivartest::ReadFile(root.At("/dev/mtd3"));
  EXPECT_EQ(bank, std::string(2048 * 1024, '\xff'));
  EXPECT_EQ(access(root.At("/home/divudazorivEdo/Msg_MIVArWeb.txt").c_str(), F_OK), 0);
}

}  // namespace
