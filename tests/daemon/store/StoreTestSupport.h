// Shared helpers of the settings store tests: a fresh root with the three
// tables created, report records built from raw bytes at their wire offsets,
// and direct reads of the database file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEngineRecords.h"
#include "MIVArEngineState.h"
#include "TempRoot.h"

namespace storetest {

// A report payload as the scaler sends it: little-endian fields at offsets.
class Bytes {
 public:
  explicit Bytes(size_t n) : b_(n, 0) {}
  Bytes& u8(size_t off, uint8_t v) {
    b_.at(off) = v;
    return *this;
  }
  Bytes& i16(size_t off, int16_t v) {
    auto u = static_cast<uint16_t>(v);
    b_.at(off) = static_cast<uint8_t>(u & 0xFF);
    b_.at(off + 1) = static_cast<uint8_t>(u >> 8);
    return *this;
  }
  // Copies the characters without a terminator (the field may be full).
  Bytes& text(size_t off, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) b_.at(off + i) = static_cast<uint8_t>(s[i]);
    return *this;
  }
  // The record as the receiver copies it from the message bytes.
  template <class T>
  T As() const {
    EXPECT_EQ(sizeof(T), b_.size());
    T t;
    std::memcpy(&t, b_.data(), sizeof(T));
    return t;
  }

 private:
  std::vector<uint8_t> b_;
};

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// Every row of a query, each column as SQLite renders it as text ("NULL" for null).
inline Table Query(const std::string& dbPath, const std::string& sql) {
  Table out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << dbPath;
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot prepare " << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row r;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      r.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    out.push_back(r);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

inline std::string Join(const Row& r) {
  std::string s;
  for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + r[i];
  return s;
}

// A fresh root and settings database, the engine idle, the first fill running.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Module = 0;  // keep the store's log lines out of the test output
    Debug = 0;
    CreateDB = 0;
    ResetMivarStateRecord();
    MivarExpectGroupReport(MIVAR_NO_GROUP_REPORT);
    MivarSetDbBusyObserver(nullptr);
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateStatusDB(), 0);
    ASSERT_EQ(CreateColorSpaceParamDB(), 0);
  }
  void TearDown() override {
    MivarSetDbBusyObserver(nullptr);
    CreateDB = 0;
  }

 public:
  std::string DbPath() const { return root_.At(MIVAR_SETTINGS_DB); }
  Table Settings() const {
    return Query(DbPath(), "SELECT RegisterId, RegisterValue, GroupId, GroupName FROM monitorsettings ORDER BY rowid");
  }
  std::string Value(int reg, int group) const {
    Table t = Query(DbPath(), "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = " + std::to_string(reg) +
                                  " AND GroupId = " + std::to_string(group));
    return t.size() == 1 ? t[0][0] : "<" + std::to_string(t.size()) + " rows>";
  }

 protected:
  mivartest::TempRoot root_;
};

}  // namespace storetest
