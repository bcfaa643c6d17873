// The picture-in-picture window's active size, as stored by the daemon.
#include "Tavix_Vireon_Frame.h"

int GetResolution(int* horizontal, int* vertical) {
  char h[MIVAR_REGISTER_VALUE_SIZE] = "";
  char v[MIVAR_REGISTER_VALUE_SIZE] = "";
  if (GetRegisterValue(PIP_HORIZONTAL_ACTIVE, PIP_INFO_ID, h) != 0) return -1;
  if (GetRegisterValue(PIP_VERTICAL_ACTIVE, PIP_INFO_ID, v) != 0) return -1;
  // Stored texts are the daemon's decimal numbers; an unreadable text gives 0
  // and a value beyond int is refused rather than overflowing.
  int hv = 0, vv = 0;
  if (TvParsePlainNumber(h, &hv) != 0 || TvParsePlainNumber(v, &vv) != 0) return -1;
  *horizontal = hv;
  *vertical = vv;
  return 0;
}
