// The colour-space preset table: one row per scaler preset (0 to 6), mirrored
// from the group 12 reports so calibration, the USB host link, the activity log
// and the providers can read a preset without asking the scaler.
#include "MIVArColorSpaceDB.h"
#include "MIVArRegisterModel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MIVArDBHandler.h"
#include "MIVArDBSession.h"
#include "MIVArDebug.h"

using mivardb::Connection;
using mivardb::StepWrite;

namespace {

// Coordinates as the scaler's thousandths written with three decimals, the
// gamma as its tenths with two; the NUMERIC columns then keep SQLite's number.
std::string GammaText(int tenths) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.2f", tenths / 10.0);
  return buf;
}

// The columns a whole-row write sets, in the table's order (PresetNumber apart).
void BindPresetColumns(sqlite3_stmt* s, const ColorSpaceDB& r) {
  auto text = [s](int index, const std::string& v) { sqlite3_bind_text(s, index, v.c_str(), -1, SQLITE_TRANSIENT); };
  text(2, mivardb::Thousandths(r.RedX));
  text(3, mivardb::Thousandths(r.RedY));
  text(4, mivardb::Thousandths(r.GreenX));
  text(5, mivardb::Thousandths(r.GreenY));
  text(6, mivardb::Thousandths(r.BlueX));
  text(7, mivardb::Thousandths(r.BlueY));
  sqlite3_bind_int(s, 8, r.WhitePointType);
  text(9, mivardb::Thousandths(r.WhitePointX));
  text(10, mivardb::Thousandths(r.WhitePointY));
  text(11, GammaText(r.GammaValue));
  sqlite3_bind_int(s, 12, r.Luminance);
  mivardb::BindBoundedText(s, 13, r.PresetName, MIVAR_PRESET_NAME_LEN);
  text(14, mivardb::Thousandths(r.RedU));
  text(15, mivardb::Thousandths(r.RedV));
  text(16, mivardb::Thousandths(r.GreenU));
  text(17, mivardb::Thousandths(r.GreenV));
  text(18, mivardb::Thousandths(r.BlueU));
  text(19, mivardb::Thousandths(r.BlueV));
  text(20, mivardb::Thousandths(r.WhitePointU));
  text(21, mivardb::Thousandths(r.WhitePointV));
}

// The preset takes row id PresetNum + 1, so the table reads 0 to 6 in order
// whatever order the reports arrive in, and a preset is never inserted twice.
constexpr const char* kInsertPresetSql =
    "INSERT INTO colorspacedetails (rowid, PresetNumber, RedX, RedY, GreenX, GreenY, BlueX, BlueY, "
    "WhitePointType, WhitePointX, WhitePointY, GammaValue, Luminance, PresetName, RedU, RedV, GreenU, "
    "GreenV, BlueU, BlueV, WhitePointU, WhitePointV) VALUES (?1 + 1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)";

constexpr const char* kUpdatePresetSql =
    "UPDATE colorspacedetails SET RedX = ?2, RedY = ?3, GreenX = ?4, GreenY = ?5, BlueX = ?6, BlueY = ?7, "
    "WhitePointType = ?8, WhitePointX = ?9, WhitePointY = ?10, GammaValue = ?11, Luminance = ?12, "
    "PresetName = ?13, RedU = ?14, RedV = ?15, GreenU = ?16, GreenV = ?17, BlueU = ?18, BlueV = ?19, "
    "WhitePointU = ?20, WhitePointV = ?21 WHERE PresetNumber = ?1";

// A preset's whole row through the mirror's writes: kept pending while the
// database stays busy: updated, and inserted at its fixed position when
// missing (insertMissing), or only inserted (insertOnly). The step code, SQLITE_BUSY when kept, -1 when the
// database cannot be opened.
int WritePreset(const char* op, const ColorSpaceDB& r, bool insertMissing, bool insertOnly) {
  mivardb::MirrorWrite w{mivardb::MirrorWrite::Preset,        r.PresetNum,  0, std::string(), 0,
                         insertMissing ? r.PresetNum + 1 : 0, std::string()};
  w.insertOnly = insertOnly;
  w.preset = r;
  return mivardb::WriteMirror(op, w);
}

// 0 written, SQLITE_BUSY kept pending, -1 failed (logged).
int PresetResult(const char* op, int rc) {
  if (rc == SQLITE_DONE) return 0;
  if (rc == SQLITE_BUSY) return SQLITE_BUSY;
  if (rc != -1) MIVAR_ERR("Database update query failed...%s\n", op);
  return -1;
}

// A coordinate or gamma text as the NUMERIC column gives it back (0.640 as
// 0.64): a pending row reads as the stored one will.
std::string AsStored(const std::string& text) {
  sqlite3* mem = nullptr;
  std::string out = text;
  if (sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK) {
    mivardb::Statement stmt;
    if (stmt.Prepare(mem, "SELECT CAST(?1 AS NUMERIC)") == SQLITE_OK) {
      sqlite3_bind_text(stmt.get(), 1, text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const unsigned char* v = sqlite3_column_text(stmt.get(), 0);
        if (v) out = reinterpret_cast<const char*>(v);
      }
    }
  }
  sqlite3_close(mem);
  return out;
}

// The active preset: register 1 of group 0 as a number. -1 when unreadable.
int ActivePreset(int registerId, int groupId) {
  char text[MIVAR_SETTING_TEXT_LEN] = {0};
  if (RetrieveMivarSettingsDB(registerId, groupId, text, sizeof(text)) != 0) return -1;
  return std::atoi(text);
}

const char* CoordinateColumn(int registerId) {
  switch (registerId) {
    case RED_PRIMARY_X: return "RedX";
    case RED_PRIMARY_Y: return "RedY";
    case RED_PRIMARY_U: return "RedU";
    case RED_PRIMARY_V: return "RedV";
    case GREEN_PRIMARY_X: return "GreenX";
    case GREEN_PRIMARY_Y: return "GreenY";
    case GREEN_PRIMARY_U: return "GreenU";
    case GREEN_PRIMARY_V: return "GreenV";
    case BLUE_PRIMARY_X: return "BlueX";
    case BLUE_PRIMARY_Y: return "BlueY";
    case BLUE_PRIMARY_U: return "BlueU";
    case BLUE_PRIMARY_V: return "BlueV";
    case WHITE_PRIMARY_X: return "WhitePointX";
    case WHITE_PRIMARY_Y: return "WhitePointY";
    case WHITE_PRIMARY_U: return "WhitePointU";
    case WHITE_PRIMARY_V: return "WhitePointV";
    default: return nullptr;
  }
}

// Register ids 2 to 17: the record's coordinate in thousandths.
int CoordinateValue(const ColorSpaceDB& r, int registerId) {
  switch (registerId) {
    case RED_PRIMARY_X: return r.RedX;
    case RED_PRIMARY_Y: return r.RedY;
    case RED_PRIMARY_U: return r.RedU;
    case RED_PRIMARY_V: return r.RedV;
    case GREEN_PRIMARY_X: return r.GreenX;
    case GREEN_PRIMARY_Y: return r.GreenY;
    case GREEN_PRIMARY_U: return r.GreenU;
    case GREEN_PRIMARY_V: return r.GreenV;
    case BLUE_PRIMARY_X: return r.BlueX;
    case BLUE_PRIMARY_Y: return r.BlueY;
    case BLUE_PRIMARY_U: return r.BlueU;
    case BLUE_PRIMARY_V: return r.BlueV;
    case WHITE_PRIMARY_X: return r.WhitePointX;
    case WHITE_PRIMARY_Y: return r.WhitePointY;
    case WHITE_PRIMARY_U: return r.WhitePointU;
    case WHITE_PRIMARY_V: return r.WhitePointV;
    default: return 0;
  }
}

// A coordinate as the calibration record holds it: the stored number parsed in
// single precision, times 1000 in single precision, truncated toward zero.
int16_t LoadThousandths(const char* text) {
  float value = std::strtof(text, nullptr);
  float scaled = value * 1000.0f;
  return static_cast<int16_t>(static_cast<int>(scaled));
}

}  // namespace

int CreateColorSpaceParamDB(void) {
  Connection db("CreateColorSpaceParamDB");
  if (!db.ok()) return db.openCode();
  int rc = StepWrite(db, MIVAR_SQL_CREATE_COLORSPACEDETAILS, [](sqlite3_stmt*) {});
  if (rc != SQLITE_DONE) {
    MIVAR_ERR("Database Create Table Query failed...%s\n", "CreateColorSpaceParamDB");
    return rc;
  }
  MIVAR_PROG("Database Created Successfully...%s\n", "CreateColorSpaceParamDB");
  return SQLITE_OK;
}

namespace mivardb {

int ApplyPresetRow(Connection& db, const MirrorWrite& w) {
  auto bind = [&](sqlite3_stmt* s) {
    sqlite3_bind_int(s, 1, w.preset.PresetNum);
    BindPresetColumns(s, w.preset);
  };
  if (w.insertOnly) return StepWrite(db, kInsertPresetSql, bind);
  int rc = StepWrite(db, kUpdatePresetSql, bind);
  if (rc != SQLITE_DONE || w.position <= 0 || sqlite3_changes(db.get()) > 0) return rc;
  // A preset whose report did not come during the first fill: its fixed row.
  return StepWrite(db, kInsertPresetSql, bind);
}

}  // namespace mivardb

int InsertColorSpaceDetails(ColorSpaceDB sColorSpaceDB) {
  return PresetResult("InsertColorSpaceDetails", WritePreset("InsertColorSpaceDetails", sColorSpaceDB, true, true));
}

int UpdateColorSpaceDetails(ColorSpaceDB sColorSpaceDB) {
  return PresetResult("UpdateColorSpaceDetails", WritePreset("UpdateColorSpaceDetails", sColorSpaceDB, false, false));
}

int UpdateColorSpaceDB(const ColorSpaceDB* psColorSpaceDB) {
  if (!psColorSpaceDB) return -1;
  // Whether in the first fill or later: a repeated report updates the row, a
  // preset without a row (its report did not come then) gets it at its place.
  // Only the scaler's seven presets have a place after the first fill.
  const bool insertMissing = CreateDB == 0 || psColorSpaceDB->PresetNum < MIVAR_COLOR_PRESET_COUNT;
  return PresetResult("UpdateColorSpaceDB", WritePreset("UpdateColorSpaceDB", *psColorSpaceDB, insertMissing, false));
}

int UpdateLuminanceColorspaceDB(int LuminanceValue, int PresetNumber) {
  return mivardb::WriteMirror("UpdateLuminanceColorspaceDB", {mivardb::MirrorWrite::PresetLuminance, PresetNumber, 0,
                                                              std::string(), LuminanceValue, 0, std::string()});
}

std::vector<int> MivarPresetsWithoutRows(void) {
  bool present[MIVAR_COLOR_PRESET_COUNT] = {};
  for (int n = 0; n < MIVAR_COLOR_PRESET_COUNT; ++n) {
    bool inserts = false;
    present[n] = mivardb::PendingPreset(n, nullptr, &inserts) && inserts;
  }
  Connection db("MivarPresetsWithoutRows");
  if (db.ok()) {
    // A preset's row is the one at its fixed position (the first fill's order).
    mivardb::Statement stmt;
    if (stmt.Prepare(db.get(), "SELECT rowid, PresetNumber FROM colorspacedetails WHERE rowid BETWEEN 1 AND ?1") ==
        SQLITE_OK) {
      sqlite3_bind_int(stmt.get(), 1, MIVAR_COLOR_PRESET_COUNT);
      while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        int row = sqlite3_column_int(stmt.get(), 0);
        if (sqlite3_column_type(stmt.get(), 1) == SQLITE_INTEGER && sqlite3_column_int(stmt.get(), 1) == row - 1)
          present[row - 1] = true;
      }
    }
  }
  std::vector<int> missing;
  for (int n = 0; n < MIVAR_COLOR_PRESET_COUNT; ++n) {
    if (!present[n]) missing.push_back(n);
  }
  return missing;
}

int RetrieveLuminanceColorspaceDB(int* LuminanceValue, int PresetNumber) {
  if (!LuminanceValue) return -1;
  if (mivardb::PendingPresetLuminance(PresetNumber, LuminanceValue)) return 0;
  Connection db("RetrieveLuminanceColorspaceDB");
  if (!db.ok()) return -1;
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), "SELECT Luminance FROM colorspacedetails WHERE PresetNumber = ?1") != SQLITE_OK) return -1;
  sqlite3_bind_int(stmt.get(), 1, PresetNumber);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  *LuminanceValue = sqlite3_column_int(stmt.get(), 0);
  return 0;
}

int RetrieveColorspaceName(int PresetNumber, char* RegisterValue, size_t size) {
  ColorSpaceDB pending;
  if (mivardb::PendingPreset(PresetNumber, &pending)) {
    std::string name(pending.PresetName, strnlen(pending.PresetName, MIVAR_PRESET_NAME_LEN));
    mivardb::CopyBounded(RegisterValue, size, name.c_str());
    return 0;
  }
  Connection db("RetrieveColorspaceName");
  if (!db.ok()) return -1;
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), "SELECT PresetName FROM colorspacedetails WHERE PresetNumber = ?1") != SQLITE_OK)
    return -1;
  sqlite3_bind_int(stmt.get(), 1, PresetNumber);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  const unsigned char* name = sqlite3_column_text(stmt.get(), 0);
  mivardb::CopyBounded(RegisterValue, size, name ? reinterpret_cast<const char*>(name) : "");
  return 0;
}

int RetrieveColorspaceDetailsDB(int RegisterId, int GroupId, char* RegisterValue, size_t size) {
  int preset = ActivePreset(RegisterId, GroupId);
  if (preset < 0) return -1;
  return RetrieveColorspaceName(preset, RegisterValue, size);
}

int RetrievePrimariesfromColorspaceDB(int RegisterId, char* RegisterValue, size_t size) {
  const char* column = CoordinateColumn(RegisterId);
  if (!column) return -1;
  int preset = ActivePreset(ACTIVE_COLORSPACE, COLOR_SPACE_ID);
  if (preset < 0) return -1;
  ColorSpaceDB pending;
  if (mivardb::PendingPreset(preset, &pending)) {
    std::string text = AsStored(mivardb::Thousandths(CoordinateValue(pending, RegisterId)));
    mivardb::CopyBounded(RegisterValue, size, text.c_str());
    return 0;
  }
  Connection db("RetrievePrimariesfromColorspaceDB");
  if (!db.ok()) return -1;
  // The column name comes from the fixed table above, never from a caller.
  std::string sql = std::string("SELECT ") + column + " FROM colorspacedetails WHERE PresetNumber = ?1";
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), sql.c_str()) != SQLITE_OK) return -1;
  sqlite3_bind_int(stmt.get(), 1, preset);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  mivardb::CopyBounded(RegisterValue, size, text ? reinterpret_cast<const char*>(text) : "");
  return 0;
}

namespace {

// One column of a preset row, by its name, into the calibration record; the
// integers as their text.
void LoadPresetColumn(ColorSpacePresets& p, const std::string& col, const char* text) {
  if (col == "PresetName") {
    // Fixed 15-character field: zero-padded, no terminator when full.
    std::memset(p.PresetName, 0, sizeof(p.PresetName));
    std::memcpy(p.PresetName, text, strnlen(text, sizeof(p.PresetName)));
  } else if (col == "PresetNumber") {
    p.PresetNum = static_cast<uint8_t>(std::atoi(text));
  } else if (col == "Luminance") {
    p.Luminance = static_cast<uint8_t>(std::atoi(text));
  } else if (col == "GammaValue") {
    float gamma = std::strtof(text, nullptr) * 10.0f;
    p.GammaValue = static_cast<uint8_t>(static_cast<int>(gamma));
  } else if (col == "RedX") {
    p.RedXY.x = LoadThousandths(text);
  } else if (col == "RedY") {
    p.RedXY.y = LoadThousandths(text);
  } else if (col == "GreenX") {
    p.GreenXY.x = LoadThousandths(text);
  } else if (col == "GreenY") {
    p.GreenXY.y = LoadThousandths(text);
  } else if (col == "BlueX") {
    p.BlueXY.x = LoadThousandths(text);
  } else if (col == "BlueY") {
    p.BlueXY.y = LoadThousandths(text);
  } else if (col == "WhitePointX") {
    p.WhitePointXY.x = LoadThousandths(text);
  } else if (col == "WhitePointY") {
    p.WhitePointXY.y = LoadThousandths(text);
  } else if (col == "RedU") {
    p.RedUV.u = LoadThousandths(text);
  } else if (col == "RedV") {
    p.RedUV.v = LoadThousandths(text);
  } else if (col == "GreenU") {
    p.GreenUV.u = LoadThousandths(text);
  } else if (col == "GreenV") {
    p.GreenUV.v = LoadThousandths(text);
  } else if (col == "BlueU") {
    p.BlueUV.u = LoadThousandths(text);
  } else if (col == "BlueV") {
    p.BlueUV.v = LoadThousandths(text);
  } else if (col == "WhitePointU") {
    p.WhitePointUV.u = LoadThousandths(text);
  } else if (col == "WhitePointV") {
    p.WhitePointUV.v = LoadThousandths(text);
  }
  // WhitePointType and the rest of the record stay as the job set them.
}

// A pending row's columns as the table will give them back.
void LoadPendingPreset(ColorSpacePresets& p, const ColorSpaceDB& r) {
  std::string name(r.PresetName, strnlen(r.PresetName, MIVAR_PRESET_NAME_LEN));
  LoadPresetColumn(p, "PresetName", name.c_str());
  LoadPresetColumn(p, "PresetNumber", std::to_string(r.PresetNum).c_str());
  LoadPresetColumn(p, "Luminance", std::to_string(r.Luminance).c_str());
  LoadPresetColumn(p, "GammaValue", AsStored(GammaText(r.GammaValue)).c_str());
  for (int reg = RED_PRIMARY_X; reg <= WHITE_PRIMARY_V; ++reg)
    LoadPresetColumn(p, CoordinateColumn(reg), AsStored(mivardb::Thousandths(CoordinateValue(r, reg))).c_str());
}

}  // namespace

int RetrieveColorSpacePreset(int PresetNumber, ColorSpacePresets* Preset) {
  if (!Preset) return -1;
  ColorSpacePresets& p = *Preset;
  ColorSpaceDB pending;
  if (mivardb::PendingPreset(PresetNumber, &pending)) {
    LoadPendingPreset(p, pending);
    return 0;
  }
  Connection db("RetrieveColorSpacePreset");
  if (!db.ok()) return -1;
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), "SELECT * FROM colorspacedetails WHERE PresetNumber = ?1") != SQLITE_OK) {
    MIVAR_ERR("Selecting data from DB Failed");
    return -1;
  }
  sqlite3_bind_int(stmt.get(), 1, PresetNumber);
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) {
    MIVAR_PROG("All rows fetched");
    return 0;
  }
  if (rc != SQLITE_ROW) {
    MIVAR_ERR("Some error encountered");
    return -1;
  }
  const int columns = sqlite3_column_count(stmt.get());
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    const unsigned char* raw = sqlite3_column_text(stmt.get(), i);
    if (name) LoadPresetColumn(p, name, raw ? reinterpret_cast<const char*>(raw) : "");
  }
  int luminance;
  if (mivardb::PendingPresetLuminance(PresetNumber, &luminance)) p.Luminance = static_cast<uint8_t>(luminance);
  return 0;
}
