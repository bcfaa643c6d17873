// The multi-register set request: the rows are checked against the library's
// range table before anything goes to the daemon.
#include <cstring>

#include "Tavix_Vireon_SetRequest.h"

int InvokeMethod_Mivar(int groupId, const int regInfo[TV_INVOKE_ROWS][2], char* errMsg) {
  // A refusal without a text of its own leaves the single space.
  char msg[TV_ERRMSG_SIZE] = " ";
  TvRegisterEntry entries[TV_INVOKE_ROWS] = {};
  int n = 0;
  bool refused = false;
  for (int i = 0; i < TV_INVOKE_ROWS && !refused; ++i) {
    const int reg = regInfo[i][0];
    const int value = regInfo[i][1];
    if (reg < 0) continue;
    // The opacity register moves in steps of 625 (hundredths of a percent).
    refused = ValidateRegisterValue(reg, value, msg) != 0 || (reg == OPACITY_VALUE && value % 625 != 0);
    entries[n++] = TvRegisterEntry{reg, 0, value, {0, 0, 0, 0}};
  }
  if (refused || n == 0) {
    TvCopyErr(errMsg, msg);
    return -1;
  }
  return TvSetRequestExchange(TvSetRequestRecord(groupId, entries, n), TV_REPLY_AWAITED, TV_INVOKE_FAIL_TEXT, errMsg);
}
