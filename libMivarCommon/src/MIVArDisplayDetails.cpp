// Display-details writers: the monitor's display name, deployment date and
// deployment location in row dispid 1 of the web database's
// tbl_displaydetails. The row is updated when it exists and inserted (with
// every other detail empty) when it does not; the look-up and the write run
// in one immediate transaction, so a busy or failed step leaves the row as it
// was and two writers cannot both insert it.
#include <sqlite3.h>

#include <iterator>
#include <string>
#include <vector>

#include "MIVArCommon.h"
#include "MIVArCommonInternal.h"
#include "MIVArTime.h"

using mivarcommon::Connection;
using mivarcommon::Database;
using mivarcommon::Statement;
using mivarcommon::Transaction;

namespace {

constexpr int kDisplayDetailsRow = 1;
constexpr char kRowExistsSql[] = "SELECT dispid FROM tbl_displaydetails WHERE dispid = ?";

// The text columns of a display-details row, besides dispid.
const char* const kDetailColumns[] = {"dispname", "deploy_date",  "deploy_month", "deploy_year",
                                      "location", "serialnumber", "idassettag",   "createdat"};

struct Detail {
  const char* column;  // one of kDetailColumns (never text from outside)
  std::string value;
};

std::string UpdateSql(const std::vector<Detail>& details) {
  std::string sql = "UPDATE tbl_displaydetails SET ";
  for (size_t i = 0; i < details.size(); ++i) {
    if (i) sql += ", ";
    sql += details[i].column;
    sql += " = ?";
  }
  sql += " WHERE dispid = ?";
  return sql;
}

std::string InsertSql() {
  std::string sql = "INSERT INTO tbl_displaydetails (dispid";
  for (const char* c : kDetailColumns) {
    sql += ", ";
    sql += c;
  }
  sql += ") VALUES (?";
  for (size_t i = 0; i < std::size(kDetailColumns); ++i) sql += ", ?";
  sql += ")";
  return sql;
}

// Stores the details in row dispid 1. 0 when the update or insert completed.
int StoreDisplayDetails(const std::vector<Detail>& details) {
  Connection db;
  if (db.Open(Database::Web) != SQLITE_OK) return -1;
  Transaction tx(db);
  if (tx.Begin() != SQLITE_OK) return -1;

  Statement look;
  if (look.Prepare(db, kRowExistsSql) != SQLITE_OK) return -1;
  look.BindInt(1, kDisplayDetailsRow);
  const int found = look.Step();
  if (found != SQLITE_ROW && found != SQLITE_DONE) return -1;  // busy or failed

  Statement write;
  if (found == SQLITE_ROW) {
    if (write.Prepare(db, UpdateSql(details).c_str()) != SQLITE_OK) return -1;
    int index = 1;
    for (const Detail& d : details) write.BindText(index++, d.value);
    write.BindInt(index, kDisplayDetailsRow);
  } else {
    if (write.Prepare(db, InsertSql().c_str()) != SQLITE_OK) return -1;
    write.BindInt(1, kDisplayDetailsRow);
    int index = 2;
    for (const char* column : kDetailColumns) {
      std::string value;
      for (const Detail& d : details) {
        if (std::string(d.column) == column) value = d.value;
      }
      write.BindText(index++, value);
    }
  }
  if (write.Step() != SQLITE_DONE) return -1;
  return tx.Commit() == SQLITE_OK ? 0 : -1;
}

// "%d/%d/%d": three decimal numbers, each after optional blanks and a sign,
// separated by "/"; what follows the third is ignored. false when one of them
// is missing or does not fit an int.
bool ReadDayMonthYear(const char* text, int* day, int* month, int* year) {
  const char* p = text;
  int* parts[] = {day, month, year};
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) {
      if (*p != '/') return false;
      ++p;
    }
    if (!mivarcommon::ParseDecimal(p, parts[i], &p)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int UpdateDisplayName(const char* displayname) {
  if (!displayname) return -1;
  return StoreDisplayDetails({{"dispname", displayname}});
}

int UpdateDeploymentDate(const char* deployment_date) {
  if (!deployment_date) return -1;
  int day = 0, month = 0, year = 0;
  if (!ReadDayMonthYear(deployment_date, &day, &month, &year)) return -1;
  // Stored only when it reads back as that day: never a date shown as 1970.
  int64_t midnight = 0;
  if (!MivarLocalMidnight(year, month, day, &midnight)) return -1;
  return StoreDisplayDetails({{"deploy_date", std::to_string(day)},
                              {"deploy_month", std::to_string(month)},
                              {"deploy_year", std::to_string(year)}});
}

int UpdateDeploymentLocation(const char* deploymentlocation) {
  if (!deploymentlocation) return -1;
  return StoreDisplayDetails({{"location", deploymentlocation}});
}

}  // extern "C"
