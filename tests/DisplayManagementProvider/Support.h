// Shared pieces of the provider tests: a host with the test schema, the
// settings and web databases as the daemon and the web application leave
// them, and a scripted responder standing in for the daemon on its queues.
#pragma once

#include <sqlite3.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QueueResponder.h"
#include "TempRoot.h"
#include "cmpihost/host.h"

namespace screenadmintest {

// Gives a provider test its surroundings: a class schema as text, two SQLite files under a
// temporary root, a host set up with the plug-in directories, and small readers for results.
// FillDatabases has to run before SetEngineState and DisplayDetail, because those two work on
// tables it creates. Each helper opens and closes the database itself, so state passes between
// them only through the files. An ASSERT that fails in one of the void helpers leaves that helper
// alone, and the calling test carries on unless it checks for a fatal failure.
inline const char* kSchema =
    "class CIM_ManagedElement\n"
    "class CIM_LogicalElement : CIM_ManagedElement\n"
    "class CIM_LogicalDevice : CIM_LogicalElement\n"
    "class CIM_Display : CIM_LogicalDevice\n"
    "class CIM_FlatPanel : CIM_Display\n"
    "class CIM_Dependency\n"
    "class Tavix_Vireon_Monitor : CIM_FlatPanel provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_TestPattern : CIM_Dependency provider cmpiScreenAdmin association\n"
    "class Tavix_Vireon_TestPatternGenerator : CIM_LogicalElement\n"
    "class Tavix_Vireon_ColorSpace : CIM_ManagedElement\n"
    "class Tavix_Vireon_VideoInput : CIM_LogicalElement\n"
    "class Test_Base\n"
    "class Test_Left : Test_Base\n"
    "class Test_Right : Test_Base\n"
    "class Test_RightSub : Test_Right\n"
    "class Test_Other\n"
    "class Test_OtherAssoc : CIM_Dependency\n"
    "class Test_Assoc : CIM_Dependency provider cmpiFakeAssoc association\n"
    "class Test_Bad provider cmpiFakeAssoc\n";

// Runs all statements in the text up to the first error. A failure returns from here only, so the
// caller's following statements are still tried.
inline void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << " in " << sql;
}

// Settings database with groups 1, 2, 3 and 9 and the status rows; web
// database with the display details and the accounts Admin (1) and user1 (2).
inline void FillDatabases(const mivartest::TempRoot& root, const std::string& displayName) {
  // Meant to run once per root: sqlite3_open reuses a file that is already there, and CREATE TABLE
  // then fails on the existing tables. displayName is pasted between single quotes, so a quote
  // inside it must arrive doubled.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root.At("/home/divudazorivEdo/tmpfs/mivarsettings.db").c_str(), &db), SQLITE_OK);
  Exec(db, "CREATE TABLE monitorsettings (RegisterId int, RegisterValue TEXT, GroupId int, GroupName TEXT)");
  Exec(db, "CREATE TABLE StatusTable (RegisterId int, RegisterValue TEXT, Status int)");
  Exec(db, "INSERT INTO StatusTable VALUES (0, 'MivarState', 0), (1, 'FWU Status', 0)");
  auto row = [&](int reg, const std::string& value, int group) {
    Exec(db, "INSERT INTO monitorsettings VALUES (" + std::to_string(reg) + ", '" + value + "', " +
                 std::to_string(group) + ", 'label')");
  };
  row(25, "2", 1);  // HDMI selected
  row(26, "1", 1);  // auto switch on
  // Sixteen rows, all "0" except 41 and 42, so a test can tell these two values from each other
  // and from the rest.
  for (int r = 30; r <= 45; ++r) row(r, r == 41 ? "2160" : r == 42 ? "3840" : "0", 2);
  // Registers 50 to 65 hold "0" and 66 to 68 hold "1".
  for (int r = 50; r <= 68; ++r) row(r, r >= 66 ? "1" : "0", 3);
  row(130, "Normal", 9);
  row(131, "3", 9);
  row(132, "12", 9);
  // Cut to 16 bits this is 70000 - 65536 = 4464.
  row(134, "70000", 9);  // beyond 16 bits: published truncated
  row(135, "4321", 9);
  row(133, "SN12345", 9);
  row(136, "2.2.0", 9);
  sqlite3_close(db);

  ASSERT_EQ(sqlite3_open(root.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db").c_str(), &db), SQLITE_OK);
  Exec(db,
       "CREATE TABLE tbl_displaydetails (dispid INTEGER PRIMARY KEY, dispname TEXT, deploy_date TEXT, "
       "deploy_month TEXT, deploy_year TEXT, location TEXT, serialnumber TEXT, idassettag TEXT, createdat TEXT)");
  Exec(db, "INSERT INTO tbl_displaydetails VALUES (1, '" + displayName +
               "', '5', '6', '2015', 'Grading room', '', '', '')");
  Exec(db,
       "CREATE TABLE tbl_users (privilegeid NUMERIC, createdat NUMERIC, userid INTEGER PRIMARY KEY, "
       "username TEXT, password TEXT)");
  Exec(db, "INSERT INTO tbl_users VALUES (1, 0, 1, 'Admin', 'admin'), (2, 0, 2, 'user1', 'pass1')");
  sqlite3_close(db);
}

inline void SetEngineState(const mivartest::TempRoot& root, int state) {
  // Only row 0 changes; row 1 keeps its status. An UPDATE that matches no row still returns
  // SQLITE_OK, so a missing row 0 would pass unnoticed here.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root.At("/home/divudazorivEdo/tmpfs/mivarsettings.db").c_str(), &db), SQLITE_OK);
  Exec(db, "UPDATE StatusTable SET Status = " + std::to_string(state) + " WHERE RegisterId = 0");
  sqlite3_close(db);
}

inline std::string DisplayDetail(const mivartest::TempRoot& root, const std::string& column) {
  // Reports no errors of its own: a failed open, an unknown column, a missing row and a NULL value
  // come back as the same empty string as an empty text.
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(root.At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db").c_str(), &db) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  std::string sql = "SELECT " + column + " FROM tbl_displaydetails WHERE dispid = 1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    // The text belongs to the statement, so it is copied into out before the finalize below
    // releases it.
    const unsigned char* t = sqlite3_column_text(st, 0);
    if (t) out = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

using mivartest::Request;
using mivartest::Responder;

// A schema that fails to load returns before the library directories are added, so no plug-in can
// be found through them afterwards.
inline void SetupHost(cmpihost::Host& host) {
  std::string err;
  ASSERT_TRUE(host.LoadSchemaText(kSchema, &err)) << err;
  host.AddLibraryDir(SCREENADMIN_LIB_DIR);
  host.AddLibraryDir(FAKE_LIB_DIR);
}

// The marker keeps a reply without a message apart from one whose message is empty.
inline std::string Msg(const cmpihost::Reply& r) { return r.status.hasMsg ? r.status.msg : "<none>"; }

}  // namespace screenadmintest
