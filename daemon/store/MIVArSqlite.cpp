// Opening a database by the daemon's policies (MIVArSqlite.h).
#include "MIVArSqlite.h"

#include "MIVArDebug.h"

void MivarLogStatementBound(const char* sql) {
  MIVAR_ERR("Database statement ran past its time bound, stopped...%s\n", sql);
}

int MivarDb::Open(const std::string& path, const MivarDbPolicy& policy) {
  Close();
  int rc;
  if (policy.untrusted) {
    rc = MivarOpenUntrustedDb(path.c_str(), policy.create, &bound_, &db_);
  } else {
    rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | (policy.create ? SQLITE_OPEN_CREATE : 0), nullptr);
    if (rc != SQLITE_OK) Close();  // a failed open may still hand out a handle
  }
  if (rc == SQLITE_OK && policy.busyWait) MivarInstallBusyWait(db_);
  return rc;
}
