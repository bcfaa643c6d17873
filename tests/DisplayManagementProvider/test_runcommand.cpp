// runcommand and freeresultbuf: line arrays of both outputs, the exit status
// of a pipeline's last program, input lines, outputs larger than a pipe, and
// arguments that a shell would have read as syntax.
#include <string>

#include <gtest/gtest.h>

#include "OSBase_Common.h"

namespace {

std::vector<std::string> Take(char** lines) {
  std::vector<std::string> out;
  for (char** l = lines; l && *l; ++l) out.push_back(*l);
  freeresultbuf(lines);
  return out;
}

TEST(RunCommand, LinesKeepTheirEndsAndBothOutputsAreCollected) {
  char** out = nullptr;
  char** err = nullptr;
  int rc = runcommand({{"sh", "-c", "printf 'a\\nb\\nlast'; echo oops >&2; exit 3"}}, nullptr, &out, &err);
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(Take(out), (std::vector<std::string>{"a\n", "b\n", "last"}));
  EXPECT_EQ(Take(err), (std::vector<std::string>{"oops\n"}));

  rc = runcommand({{"true"}}, nullptr, &out, &err);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, nullptr) << "no output: the slot stays absent";
  EXPECT_EQ(err, nullptr);
  freeresultbuf(nullptr);
}

TEST(RunCommand, APipelineAnswersWithItsLastProgramsStatus) {
  char** out = nullptr;
  EXPECT_EQ(runcommand({{"printf", "one\\ntwo\\n"}, {"grep", "-e", "two"}}, nullptr, &out, nullptr), 0);
  EXPECT_EQ(Take(out), (std::vector<std::string>{"two\n"}));
  EXPECT_EQ(runcommand({{"printf", "one\\n"}, {"grep", "-e", "two"}}, nullptr, &out, nullptr), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(runcommand({{"false"}, {"cat"}}, nullptr, &out, nullptr), 0) << "the first program's failure is not seen";
  EXPECT_EQ(runcommand({{"no-such-program-here"}}, nullptr, &out, nullptr), 127);
}

TEST(RunCommand, InputLinesReachTheFirstProgram) {
  char* in[] = {const_cast<char*>("x\n"), const_cast<char*>("y\n"), nullptr};
  char** out = nullptr;
  EXPECT_EQ(runcommand({{"cat"}, {"wc", "-l"}}, in, &out, nullptr), 0);
  auto lines = Take(out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::stoi(lines[0]), 2);
}

TEST(RunCommand, LargeOutputsOnBothStreamsDoNotStallTheProgram) {
  char** out = nullptr;
  char** err = nullptr;
  // 100 KB on the error stream before any standard output: more than a
  // pipe holds, so a reader that waited for the output's end first would
  // never get there.
  int rc = runcommand({{"sh", "-c", "yes e | head -n 50000 >&2; yes o | head -n 50000"}}, nullptr, &out, &err);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Take(out).size(), 50000u);
  EXPECT_EQ(Take(err).size(), 50000u);
}

TEST(RunCommand, ArgumentsAreNeverShellSyntax) {
  char** out = nullptr;
  EXPECT_EQ(runcommand({{"printf", "%s|", "a;echo b", "$(echo c)", "`d`", "e f"}}, nullptr, &out, nullptr), 0);
  EXPECT_EQ(Take(out), (std::vector<std::string>{"a;echo b|$(echo c)|`d`|e f|"}));
}

}  // namespace
