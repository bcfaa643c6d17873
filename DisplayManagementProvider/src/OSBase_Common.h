// Running system commands for the classes that list the running system: our
// own runcommand and freeresultbuf. A command is a pipeline of programs, each
// given as an argument vector and started without a shell, so a text taken
// from the system (an interface name) is always one argument and never
// command syntax. A program named by an absolute path is a fixed path (rooted
// under MIVAR_ROOT, where stand-ins of the monitor's programs live); any other
// name is searched in PATH.
#pragma once

#include <string>
#include <vector>

using OSBaseProgram = std::vector<std::string>;
using OSBaseCommand = std::vector<OSBaseProgram>;

// Runs cmd, each program's standard output feeding the next one's input; the
// lines of in (may be null) go to the first program's input. Standard output
// of the last program and standard error of all are read together, as
// null-terminated arrays of lines that keep their line ends, into *out and
// *err (either slot may be null; a slot stays null when nothing was written).
// Returns the last program's exit status: 0 when it succeeded, else non-zero
// (127 when it could not be started, 128 + N when signal N ended it, -1 when
// the command outlived OSBASE_COMMAND_WAIT_MS and was killed).
int runcommand(const OSBaseCommand& cmd, char** in, char*** out, char*** err);

// Releases a line array of runcommand; accepts null.
void freeresultbuf(char** buf);

// Longest run of one command; past it its programs are killed.
constexpr int OSBASE_COMMAND_WAIT_MS = 30000;
// At most this much of each output is kept; the rest is read and dropped.
constexpr size_t OSBASE_OUTPUT_LIMIT = 1 << 20;
