// The identity library's shared routines: the check that a reference names
// this system, and the account records that hold passwords.
#include "Tavix_Vireon_Common.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string.h>

void check_base_key_value_pairs(const CMPIBroker* broker, const CMPIObjectPath* path, const char* clsKey,
                                const char* nameKey, CMPIStatus* rc) {
  static const TvSystemRefTexts kTexts = {
      "Could not get Name of instance.",
      "This instance does not exist (wrong System Name).",
      "Could not get CreationClassName of System.",
      "This class name does not exist (wrong System CreationClassName).",
  };
  TvCheckSystemRef(broker, path, clsKey, nameKey, kTexts, rc);
}

void TvClearUsers(OstrelUser* users, size_t n) {
  if (users && n) explicit_bzero(users, n * sizeof *users);
}

TvUserRecord::TvUserRecord() { memset(&u, 0, sizeof u); }
TvUserRecord::~TvUserRecord() { TvClearUsers(&u, 1); }

int TvUserList::Read() {
  if (GetUsersCount(&count) != 0) return -1;
  if (count <= 0) return -2;
  users = new (std::nothrow) OstrelUser[static_cast<size_t>(count)];
  if (!users) return -3;
  allocated = static_cast<size_t>(count);
  memset(users, 0, allocated * sizeof *users);
  if (GetUsersInfo(users, count) != 0) return -3;
  // Rows removed between the count and the read leave zeroed records behind.
  int n = 0;
  while (n < count && users[n].User[0] != '\0') ++n;
  count = n;
  return 0;
}

TvUserList::~TvUserList() {
  if (!users) return;
  // The whole allocation, including records dropped from count.
  TvClearUsers(users, allocated);
  delete[] users;
}

void TvFieldText(char* out, size_t outSize, const char* field, size_t fieldSize) {
  size_t n = strnlen(field, fieldSize < outSize ? fieldSize : outSize - 1);
  memcpy(out, field, n);
  out[n] = '\0';
}

TvUserName::TvUserName(const OstrelUser& u) { TvFieldText(text, sizeof text, u.User, sizeof u.User); }
