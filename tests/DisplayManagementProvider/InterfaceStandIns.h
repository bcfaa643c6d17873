// Stand-ins of the system's programs that the IP protocol endpoints run,
// under the test root: the kernel's interface table, the monitor's ifconfig
// (which prints "inet addr:" and "Mask:") and logging wrappers of cat and
// grep, so a test sees every program that ran and its arguments.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.h"

namespace screenadmintest {

inline const char* const kHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n";

inline std::string DevLine(const std::string& name) {
  return std::string(std::max<int>(0, 6 - int(name.size())), ' ') + name +
         ":    1234      10    0    0    0     0          0         0     1234      10    0    0    0     0       0 "
         "         0\n";
}

inline const char* const kLo =
    "lo        Link encap:Local Loopback  \n"
    "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
    "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n"
    "\n";
inline const char* const kEth0 =
    "eth0      Link encap:Ethernet  HWaddr 02:1B:7A:30:00:01  \n"
    "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0\n"
    "          inet6 addr: 2001:db8::14/64 Scope:Global\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
    "\n";
inline const char* const kEth1Down =
    "eth1      Link encap:Ethernet  HWaddr 02:1B:7A:30:00:02  \n"
    "          inet addr:10.0.0.5  Bcast:10.255.255.255  Mask:255.0.0.0\n"
    "          BROADCAST MULTICAST  MTU:1500  Metric:1\n"
    "\n";
inline const char* const kEth10NoAddress =
    "eth10     Link encap:Ethernet  HWaddr 02:1B:7A:30:00:0A  \n"
    "          inet6 addr: fe80::a/64 Scope:Link\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
    "\n";

// The first lines of a stand-in: it logs its name and arguments in one write,
// since the two programs of a pipeline run at once and lines written piece by
// piece would interleave.
inline std::string LoggingScript(const std::string& tool) {
  return "#!/bin/sh\nt=$(printf '\\t'); l='" + tool +
         "'; for a in \"$@\"; do l=\"$l$t$a\"; done\n"
         "printf '%s\\n' \"$l\" >> \"$MIVAR_ROOT/run.log\"\n";
}

inline std::string IfconfigStandIn() {
  return LoggingScript("ifconfig") +
         "d=\"$MIVAR_ROOT/sim/ifconfig\"\n"
         "if [ $# -eq 0 ]; then /bin/cat \"$d/listing\"; exit 0; fi\n"
         "if [ -f \"$d/if_$1\" ]; then /bin/cat \"$d/if_$1\"; exit 0; fi\n"
         "echo \"ifconfig: $1: error fetching interface information: Device not found\" >&2\n"
         "exit 1\n";
}

inline std::string Wrapper(const char* tool) { return LoggingScript(tool) + "exec /bin/" + tool + " \"$@\"\n"; }

// Installs the stand-ins and puts the wrappers first on PATH; Restore undoes
// what Install changed in the process.
class InterfaceStandIns {
 public:
  void Install(const mivartest::TempRoot& root) {
    Script(root, "/sbin/ifconfig", IfconfigStandIn());
    Script(root, "/testbin/cat", Wrapper("cat"));
    Script(root, "/testbin/grep", Wrapper("grep"));
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (root.At("/testbin") + ":" + savedPath_).c_str(), 1);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) savedCwd_ = cwd;
    ASSERT_EQ(chdir(root.path().c_str()), 0);  // where a shell would create its files
  }
  void Restore() {
    setenv("PATH", savedPath_.c_str(), 1);
    if (!savedCwd_.empty()) {
      EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    }
  }
  // The kernel's table lists names in order; ifconfig knows each one's block
  // and lists those that are up.
  void Interfaces(const mivartest::TempRoot& root, const std::vector<std::pair<std::string, std::string>>& ifs,
                  const std::string& listing) {
    std::string dev = kHeader;
    for (auto& [name, block] : ifs) {
      dev += DevLine(name);
      ASSERT_TRUE(mivartest::WriteFile(root.At("/sim/ifconfig/if_" + name), block));
    }
    ASSERT_TRUE(mivartest::WriteFile(root.At("/proc/net/dev"), dev));
    ASSERT_TRUE(mivartest::WriteFile(root.At("/sim/ifconfig/listing"), listing));
  }
  // The programs that ran, one line each, sorted.
  std::vector<std::string> Runs(const mivartest::TempRoot& root) {
    std::vector<std::string> lines;
    std::string log = mivartest::ReadFile(root.At("/run.log"));
    for (size_t at = 0; at < log.size();) {
      size_t nl = log.find('\n', at);
      lines.push_back(log.substr(at, nl - at));
      at = nl == std::string::npos ? log.size() : nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  static void Script(const mivartest::TempRoot& root, const std::string& at, const std::string& text) {
    ASSERT_TRUE(mivartest::WriteFile(root.At(at), text));
    ASSERT_EQ(chmod(root.At(at).c_str(), 0755), 0);
  }
  std::string savedPath_, savedCwd_;
};

}  // namespace screenadmintest
