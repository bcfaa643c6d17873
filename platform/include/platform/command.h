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

// Runs a fixed command text. Returns the shell's status (not checked by callers);
// under a root 0 when the line was logged, -1 when the log could not be written.
// A newline inside a logged text is written as a backslash and "n", so each run
// stays one line.
int RunFixedCommand(const char* command);

// Runs argv[0] (searched in PATH) with its arguments, waits, returns its exit
// status (-1 when it could not run, 128 + N when signal N ended it). Under a
// root the run is recorded (argv joined by single spaces) and its exit status
// is the number in "$MIVAR_ROOT/etc/sim-exit/<basename of argv[0]>" (0 when
// absent, -1 when the file holds no number), so tests can make a program fail.
int RunProgram(const std::vector<std::string>& argv);

// Same, collecting standard output (at most 1 MiB is kept; the rest is read
// and dropped so the program never blocks). Under a root: the contents of
// "$MIVAR_ROOT/etc/sim-output/<basename>", empty when absent.
int RunProgramOutput(const std::vector<std::string>& argv, std::string* output);

// Path of the command log under the root ("" when not rooted).
std::string CommandLogPath();
// The "reboot -nf" of a fatal fault, callable from a signal handler (nothing
// but system calls): on the monitor the reboot system call without a sync, as
// "reboot -nf" does; under a root the line is logged and the process ends with
// EXIT_CODE_REBOOT. PrepareFaultReboot must have run first (it computes the
// log path outside the handler).
void PrepareFaultReboot();
[[noreturn]] void FaultReboot();

}  // namespace platform
