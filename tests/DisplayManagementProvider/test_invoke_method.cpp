// The frame's multi-register set request against a scripted daemon on the
// real queues: each used row checked with the range table (and register 108
// in steps of 625) before anything is sent, the single-space message of a
// refusal without a text, and the request image of what goes out.
#include <cstring>
#include <memory>
#include <string>

#include "NetworkSupport.h"
#include "Tavix_Vireon_SetRequest.h"

using namespace screenadmintest;
using std::chrono::milliseconds;

namespace {

constexpr double kInvokeTimeScale = 10.0;
// A row with this register number is skipped and its value is not looked at: the row {-1, 999}
// below does not stop a call from succeeding. A call in which each row is marked this way is
// refused.
constexpr int kUnused = -1;

// Members are built before SetUp runs, so the databases are filled into a root that already
// exists. Each test gets a fresh object of this class, and so an engine state set in one test does
// not reach the next.
class InvokeMethodTest : public ::testing::Test {
 protected:
  void SetUp() override { FillDatabases(root, "Lab_1"); }
  mivartest::TempRoot root{kInvokeTimeScale};
};

struct InvokeRow {
  int reg;
  int value;
};

TEST_F(InvokeMethodTest, RowsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    int group;
    InvokeRow rows[TV_INVOKE_ROWS];
    int daemonStatus;
    int rc;
    // "untouched" is the text put into the buffer before the call. Where it is expected again, a
    // successful call must not write to the message at all.
    const char* msg;
    std::vector<InvokeRow> sent;  // empty: nothing sent
  } cases[] = {
      {"opacity in steps of 625",
       MENU_SETTINGS_ID,
       {{108, 5000}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}},
       0,
       0,
       "untouched",
       {{108, 5000}}},
      {"opacity in range but off the step",
       MENU_SETTINGS_ID,
       {{108, 5001}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}},
       0,
       -1,
       " ",
       {}},
      {"opacity out of range",
       MENU_SETTINGS_ID,
       {{108, 1875}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}},
       0,
       -1,
       "Invalid Opacity Value. Valid values are between 25 and 100.",
       {}},
      {"the first refusal stops the check",
       FUNCTION_BTN_ID,
       {{115, 3}, {116, 18}, {117, 0}, {kUnused, 0}},
       0,
       -1,
       "Invalid Setting Value. Valid values are between 1 and 17.",
       {}},
      {"a register without a row",
       MENU_SETTINGS_ID,
       {{200, 1}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}},
       0,
       -1,
       " ",
       {}},
      {"a row without a text of its own",
       COLOR_SPACE_ID,
       {{1, 9}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}},
       0,
       -1,
       " ",
       {}},
      {"four rows",
       FUNCTION_BTN_ID,
       {{115, 1}, {116, 2}, {117, 3}, {118, 17}},
       0,
       0,
       "untouched",
       {{115, 1}, {116, 2}, {117, 3}, {118, 17}}},
      {"unused rows are skipped",
       FUNCTION_BTN_ID,
       {{kUnused, 999}, {119, 1}, {kUnused, 0}, {120, 2}},
       0,
       0,
       "untouched",
       {{119, 1}, {120, 2}}},
      {"no used row", FUNCTION_BTN_ID, {{kUnused, 1}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}}, 0, -1, " ", {}},
      {"the daemon refuses",
       MENU_SETTINGS_ID,
       {{109, 3}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}},
       255,
       -1,
       TV_INVOKE_FAIL_TEXT,
       {{109, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A daemon for each row starts with an empty request list, so the counts below belong to this
    // row only.
    PacedDaemon daemon(root, [&](const Request&) { return Answer{c.daemonStatus}; });
    char msg[TV_ERRMSG_SIZE];
    snprintf(msg, sizeof msg, "%s", "untouched");
    int rows[TV_INVOKE_ROWS][2];
    for (int i = 0; i < TV_INVOKE_ROWS; ++i) {
      rows[i][0] = c.rows[i].reg;
      rows[i][1] = c.rows[i].value;
    }
    EXPECT_EQ(InvokeMethod_Mivar(c.group, rows, msg), c.rc);
    EXPECT_STREQ(msg, c.msg);
    if (c.sent.empty()) {
      EXPECT_TRUE(daemon.Requests().empty());
      continue;
    }
    // The request must have arrived before the list is copied; the exact size check after it
    // catches a second request.
    ASSERT_TRUE(daemon.AwaitRequests(1));
    const auto reqs = daemon.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Request& r = reqs[0];
    EXPECT_EQ(r.Cmd(), 3);
    EXPECT_EQ(r.Source(), 7);
    EXPECT_EQ(r.Group(), c.group);
    ASSERT_EQ(r.Count(), static_cast<int>(c.sent.size()));
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(r.Register(static_cast<int>(i)), c.sent[i].reg) << i;
      EXPECT_EQ(r.Value(static_cast<int>(i)), c.sent[i].value) << i;
      // Entries are 7 bytes apart and the first starts at offset 7, so the fourth row's type byte
      // is at 7 + 7 * 3 = 28.
      EXPECT_EQ(r.text[7 + 7 * i], 0) << "entry type of " << i;
    }
  }
}

TEST_F(InvokeMethodTest, WhileTheEngineIsBusyNothingIsSent) {
  PacedDaemon daemon(root, [](const Request&) { return Answer{}; });
  SetEngineState(root, 1);
  char msg[TV_ERRMSG_SIZE] = " ";
  // 6250 is 10 x 625, so the step rule cannot account for the refusal; the busy text has to come
  // from the engine state set above.
  const int rows[TV_INVOKE_ROWS][2] = {{108, 6250}, {kUnused, 0}, {kUnused, 0}, {kUnused, 0}};
  EXPECT_EQ(InvokeMethod_Mivar(MENU_SETTINGS_ID, rows, msg), -1);
  EXPECT_STREQ(msg, "Device is Busy. Please try after some time.");
  EXPECT_TRUE(daemon.Requests().empty());
}

}  // namespace
