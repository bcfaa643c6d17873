// What a hostile stick or local account leaves where the daemon writes or
// reads: a link in a folder's place, a link in a file's place, a FIFO, a
// device node. And a picture of a tree, to show nothing outside a root
// changed.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace mivartest {

enum class Hostile {
  kLinkAtFolder,  // folder -> the outside folder
  kLinkAtFile,    // folder/file -> the outside victim file
  kFifoAtFile,    // folder/file is a FIFO
  kDeviceAtFile,  // folder/file is a device node (the null device; needs the right to make one)
};

// A folder outside the root with a victim file in it ("keep me").
struct Outside {
  explicit Outside(const std::string& path);
  std::string folder;
  std::string victim;
};

// Plants kind for folder and file (the folder's parent folders made).
// True when planted.
bool Plant(Hostile kind, const std::string& folder, const std::string& file, const Outside& outside);
// Every entry below top: its relative path to its kind and, for a file, its
// contents ("link:" and the target for a link).
std::map<std::string, std::string> Tree(const std::string& top);
const char* Name(Hostile kind);

// A chain of levels folders "c/c/.../c" below top (made with its parents),
// a file "deep.txt" at its bottom. The file's path.
std::string PlantChain(const std::string& top, int levels);
// Runs call in a child process that may open at most room descriptors more
// than it holds: call's result is the child's exit status (0..255), or -1 when
// the child did not end normally.
int InChildWithDescriptorRoom(int room, const std::function<int()>& call);

}  // namespace mivartest
