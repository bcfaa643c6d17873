// The cmpihost command line on the identity library: an account created,
// listed and deleted by an administrator, and no password in what it prints.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "IdentityTestSupport.h"

using namespace identitytest;

namespace {

// Runs cmpihost with args; its exit status, and stdout and stderr together in out.
int Cmpihost(const std::vector<std::string>& args, std::string* out) {
  // The fixed options come first and the caller's args after them. The program path doubles as
  // argv[0], and posix_spawn takes it as a path without searching PATH.
  std::vector<std::string> argv = {CMPIHOST_BIN,     "--schema",  SCHEMA_FILE,  "--lib-dir",
                                   ACCOUNTS_LIB_DIR, "--lib-dir", ROLES_LIB_DIR};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers aim into the strings of argv, so argv must not change from here until the
  // spawn. The null entry ends the list for the new process.
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go before the loop: read reports end of file only once every
  // write end is closed, so with this one open the loop would never finish.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // A failed spawn leaves no child to wait for. Otherwise waitpid comes after the draining,
  // because a child with more output than the pipe holds would block in write and never exit.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal also gives -1, which no exit status from 0 to 255 can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CommandLineTest : public ProviderTest {};

TEST_F(CommandLineTest, CreateListDeleteWithoutPrintingPasswords) {
  const std::string service =
      "Tavix_Vireon_AccountManagementService.SystemCreationClassName=\"Linux_ComputerSystem\",SystemName=\"Room_1.A\","
      "CreationClassName=\"Tavix_Vireon_AccountManagementService\",Name=\"Room_1.A-AccountManagementService\"";
  const std::string system =
      "System=<Linux_ComputerSystem.CreationClassName=\"Linux_ComputerSystem\",Name=\"Room_1.A\">";
  // Cmpihost appends, so out is cleared between runs to keep each check on its own output, while
  // all gathers the four runs for the password search.
  std::string all, out;
  // The same request as the next one, but for the user. The refusal shows twice: exit status 1 for
  // the process and rc=2 in the printed text.
  EXPECT_EQ(Cmpihost({"--user", "operator", "im", service, "CreateAccount", system, "Name=\"grader01\"",
                      "UserPassword=\"Quartz-9\""},
                     &out),
            1);
  EXPECT_NE(out.find("rc=2 Operation not allowed for non-admin user credentials"), std::string::npos) << out;
  all += out;
  out.clear();
  ASSERT_EQ(Cmpihost({"im", service, "CreateAccount", system, "Name=\"grader01\"", "UserPassword=\"Quartz-9\""}, &out),
            0)
      << out;
  EXPECT_NE(out.find("ReturnValue = 0"), std::string::npos) << out;
  EXPECT_NE(
      out.find("Identity = <root/cimv2:Tavix_Vireon_Identity.InstanceID=\"Tavix:Vireon_Identity-Account-grader01\">"),
      std::string::npos)
      << out;
  all += out;
  out.clear();
  ASSERT_EQ(Cmpihost({"ei", "Tavix_Vireon_Account"}, &out), 0) << out;
  EXPECT_NE(out.find("Name = \"grader01\""), std::string::npos) << out;
  EXPECT_NE(out.find("UserPassword = {\"\"}"), std::string::npos) << out;
  all += out;
  out.clear();
  const std::string account =
      "Tavix_Vireon_Account.SystemCreationClassName=\"Linux_ComputerSystem\",SystemName=\"Room_1.A\","
      "CreationClassName=\"Tavix_Vireon_Account\",Name=\"grader01\"";
  ASSERT_EQ(Cmpihost({"di", account}, &out), 0) << out;
  all += out;
  // Asks the table itself, since exit status 0 alone does not show that the row is gone.
  EXPECT_EQ(Query(WebDb(), "SELECT COUNT(*) FROM tbl_users WHERE username = 'grader01'"), "0");
  for (const char* p : kPasswords) EXPECT_EQ(all.find(p), std::string::npos) << "printed: " << p;
}

}  // namespace

namespace {

// The command line loads every library of the schema before its request, so a
// traversal that crosses all of them answers from one process.
TEST_F(CommandLineTest, TraversalsCrossEveryLibrary) {
  for (bool global : {false, true}) {
    std::vector<std::string> args = {"--system-name", "Room_1.A"};
    if (global) args.push_back("--global");
    args.insert(args.end(), {"an", "Linux_ComputerSystem.CreationClassName=\"Linux_ComputerSystem\",Name=\"Room_1.A\"",
                             "Tavix_Vireon_HostedService"});
    std::string out;
    ASSERT_EQ(Cmpihost(args, &out), 0) << out;
    EXPECT_EQ(out.find("cmpihost:"), std::string::npos) << out;
    // Each search starts at the previous hit, so a class that appears only before its predecessor
    // is not found and the order is tested too. The closing dot keeps a longer class name with the
    // same beginning from matching.
    size_t at = 0;
    for (const char* cls : {"Tavix_Vireon_AccountManagementService.", "Tavix_Vireon_RoleBasedAuthorizationService.",
                            "Tavix_Vireon_SoftwareInstallationService.", "Tavix_Vireon_RemoteManagementService.",
                            "Tavix_Vireon_WSManagementService."}) {
      size_t found = out.find(cls, at);
      ASSERT_NE(found, std::string::npos) << cls << " in order in " << out;
      at = found;
    }
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  }
}

}  // namespace
