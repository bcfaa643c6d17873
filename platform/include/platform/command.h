// Commands and program runs. On the monitor a fixed command ("reboot -nf",
// "httpd -k restart &") runs through the shell as it stands, and a program with
// arguments runs from an argument vector, never through a shell. Under a root
// nothing is run: each is appended as one line to "$MIVAR_ROOT/var/log/commands.log";
// "reboot -nf" and "poweroff" then end the process with exit codes 100 and 101.
#pragma once

#include <string>
#include <vector>

namespace platform {

constexpr int EXIT_CODE_REBOOT = 100;
constexpr int EXIT_CODE_POWEROFF = 101;

// Runs a fixed command text. Returns the shell's status (not checked by callers).
int RunFixedCommand(const char* command);

// Runs argv[0] with its arguments, waits, returns its exit status (-1 when it
// could not run). Under a root the run is recorded and its exit status is the
// number in "$MIVAR_ROOT/etc/sim-exit/<basename of argv[0]>" (0 when absent),
// so tests can make a program fail.
int RunProgram(const std::vector<std::string>& argv);

// Same, collecting standard output (under a root: the contents of
// "$MIVAR_ROOT/etc/sim-output/<basename>", empty when absent).
int RunProgramOutput(const std::vector<std::string>& argv, std::string* output);

// Path of the command log under the root ("" when not rooted).
std::string CommandLogPath();

}  // namespace platform
