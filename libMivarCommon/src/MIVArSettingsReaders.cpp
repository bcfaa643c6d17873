// Settings and status readers: single registers, the job and firmware-update
// state, and one record per register group, read from the daemon's settings
// database (with the display details of the web database and the function
// names and WS-Identify data of the profile database).
//
// A group's rows are read in insertion order and the n-th row goes to the
// field its row index names, so the order the daemon's writers keep is the
// contract. Each reader fills a copy of the caller's record and hands it back
// only when every step succeeded: a failed read never passes for a record.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "MIVArCommon.h"
#include "MIVArCommonInternal.h"
#include "MIVArTime.h"

using mivarcommon::Connection;
using mivarcommon::CopyField;
using mivarcommon::CopyText;
using mivarcommon::Database;
using mivarcommon::Statement;

namespace {

// The row id order turns position into meaning: ReadGroupRows counts these rows from 0 and the
// readers match the count against their row indexes. Without the ORDER BY, SQLite promises no
// order and values could land in the wrong fields.
constexpr char kGroupRowsSql[] = "SELECT RegisterValue FROM monitorsettings WHERE GroupId = ? ORDER BY rowid";
// A register stored twice in one group reads as the row with the lowest row id, so a later
// duplicate is not seen.
constexpr char kRegisterSql[] =
    "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = ? AND GroupId = ? "
    "ORDER BY rowid LIMIT 1";
// Takes one parameter where kRegisterSql takes two, so ReadRegister must be called with byGroup
// false when it is given this text.
constexpr char kRegisterAnyGroupSql[] =
    "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = ? ORDER BY rowid LIMIT 1";
constexpr char kStatusSql[] = "SELECT Status FROM StatusTable WHERE RegisterId = ? ORDER BY rowid LIMIT 1";
// The id is bound either as an integer or as text; ReadFunctionName decides which.
constexpr char kFunctionNameSql[] = "SELECT functionname FROM tbl_functionbutton WHERE functionid = ?";
constexpr char kWSIdentifySql[] = "SELECT ProductVendor, ProductVersion FROM tbl_wsidentify ORDER BY rowid LIMIT 1";
// The order of these columns must agree with the index names ReadDisplayDetails passes to Text():
// there they count columns of this one row, not rows of a group.
constexpr char kDisplayDetailsSql[] =
    "SELECT dispname, deploy_date, deploy_month, deploy_year, location FROM tbl_displaydetails "
    "WHERE dispid = 1";
// Column order of the preset selection: the *_ROWINDX names of MIVArCommon.h.
constexpr char kPresetColumns[] =
    "SELECT Luminance, GammaValue, WhitePointY, WhitePointX, BlueY, BlueX, GreenY, GreenX, RedY, RedX, "
    "WhitePointV, WhitePointU, BlueV, BlueU, GreenV, GreenU, RedV, RedU, PresetName, PresetNumber "
    "FROM colorspacedetails ";
// The column list ends in a space so that the clause can be appended directly. Both statements are
// strings built during static initialization, so a reader using them must not run from another
// unit's static constructor.
const std::string kPresetByNumberSql = std::string(kPresetColumns) + "WHERE PresetNumber = ?";
// Sorting by number fixes the array order of GetColorSpacesInfo: presets numbered 1, 2 and 5
// arrive as entries 0, 1 and 2, so an entry's index is not its preset number.
const std::string kAllPresetsSql = std::string(kPresetColumns) + "ORDER BY PresetNumber";

// The registers of the buttons must be numbered consecutively from this one, because
// GetFunctionButtonInfoById adds the button's zero-based setting to it: setting 2 reads this
// register plus 2 and is labelled F3.
constexpr int kFunctionButtonFirstRegister = FUNCTION_BUTTON_F1;
constexpr int kFunctionButtonCount = 4;

// What a group reader answers when SQLite stays busy.
struct BusyResult {
  // Handed to the reader's caller in place of SQLite's busy code.
  int result;
  bool report;  // print "status == SQLITE_BUSY!!" first
};
// SQLITE_BUSY is 5, so callers of the readers using this see 5 and the notice goes to stdout. The
// image adjustment and display management readers use it.
constexpr BusyResult kBusyFive{SQLITE_BUSY, true};
// The other group readers answer busy silently with -1, the same value they return for a null
// record, so their callers cannot tell the two apart.
constexpr BusyResult kBusyMinusOne{-1, false};

// Called by ReadGroupRows for a busy prepare as well as a busy step. The text has no newline, so
// without the flush it could stay in stdout's buffer.
int Busy(BusyResult busy) {
  if (busy.report) {
    printf("status == SQLITE_BUSY!!");
    fflush(stdout);
  }
  return busy.result;
}

// The shape every group reader shares: open, select the group's values in
// row-id order, hand each row to assign(row, statement), finalize and close.
template <class Assign>
int ReadGroupRows(int groupId, BusyResult busy, Assign assign) {
  // The statement is declared after the connection on purpose: locals are destroyed in reverse
  // order, so on every return path the statement goes first and the connection after it.
  Connection db;
  int rc = db.Open(Database::Settings);
  // A failing open is returned as it is, even when it is busy; the BusyResult covers only prepare
  // and step.
  if (rc != SQLITE_OK) return rc;
  Statement st;
  rc = st.Prepare(db, kGroupRowsSql);
  if (rc == SQLITE_BUSY) return Busy(busy);
  if (rc != SQLITE_OK) return rc;
  st.BindInt(1, groupId);
  // The counter advances for each row, including rows that assign ignores, so a row missing in the
  // middle would shift all later values by one field.
  for (int row = 0;; ++row) {
    rc = st.Step();
    if (rc == SQLITE_ROW) {
      // Assign runs before it is known whether the remaining rows can be read. It must therefore
      // write to a private copy, which the caller drops when the result is not 0.
      assign(row, st);
    } else if (rc == SQLITE_DONE) {
      // A group with no rows also ends here with 0: success means that the rows present were read,
      // not that each expected row existed.
      return 0;
    } else if (rc == SQLITE_BUSY) {
      return Busy(busy);
    } else {
      return rc;
    }
  }
}

// A row index and the number field its row goes to; rows not listed are skipped.
template <class Record>
struct RowField {
  // Zero-based position in the group, as counted by ReadGroupRows.
  int row;
  // A pointer to member, so one loop in ReadNumberGroup can fill different record types from a
  // table.
  int Record::*field;
};

// Groups whose rows are all numbers.
template <class Record, size_t N>
int ReadNumberGroup(int groupId, BusyResult busy, const RowField<Record> (&fields)[N], Record* out) {
  // N is deduced from the table, so adding a row to a table needs no change here.
  if (!out) return -1;
  // Starting from the caller's values means that fields without a table entry, or whose row is
  // absent, keep what the caller had. A caller that wants zeros there must clear the record first,
  // as ReadVideoInput does.
  Record local = *out;
  int rc = ReadGroupRows(groupId, busy, [&](int row, Statement& st) {
    // The whole table is scanned for each row, so its entries may be listed in any order.
    for (const RowField<Record>& f : fields) {
      if (f.row == row) local.*f.field = st.Number(0);
    }
  });
  // The single write to the caller's record; a busy or failed step halfway leaves it untouched.
  if (rc == 0) *out = local;
  return rc;
}

// One register's value text: 0, or the SQLite code (101 when the row is missing).
int ReadRegister(const char* sql, int registerId, int groupId, bool byGroup, std::string* value) {
  Connection db;
  int rc = db.Open(Database::Settings);
  if (rc != SQLITE_OK) return rc;
  Statement st;
  rc = st.Prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  st.BindInt(1, registerId);
  // The second parameter exists only in the statement that filters by group, so the flag has to
  // match the SQL passed in.
  if (byGroup) st.BindInt(2, groupId);
  rc = st.Step();
  // A missing row gives SQLITE_DONE, which is 101, and the value string is left as it was.
  if (rc != SQLITE_ROW) return rc;
  *value = st.Text(0);
  return 0;
}

// The register id alone is not enough here: the row must also belong to the group.
int ReadGroupRegister(int registerId, int groupId, std::string* value) {
  return ReadRegister(kRegisterSql, registerId, groupId, true, value);
}

// A register read as a state or rights number; -1 when it cannot be read as one.
int ReadRegisterNumber(const char* sql, int registerId, int groupId, bool byGroup) {
  // Open failure, missing row and text that does not parse all become -1, so the callers get one
  // failure value and no SQLite code.
  std::string text;
  if (ReadRegister(sql, registerId, groupId, byGroup, &text) != 0) return -1;
  int value = 0;
  return mivarcommon::ParseDecimal(text.c_str(), &value) ? value : -1;
}

// ---- Group tables: the field each row index goes to ----

const RowField<ImageAdjustment> kImageAdjustmentRows[] = {
    {DISPLAY_RATIO_ROWINDX, &ImageAdjustment::DisplayAspectRatio},
    {CURRENT_DCI_OPTIONS_ROWINDX, &ImageAdjustment::CurrentDCIOptions},
    {CURRENT_DCI_OPTIONS__4K_ROWINDX, &ImageAdjustment::CurrentDCIOptions4K},
    {SHOW_CROPPED_REGION_ROWINDX, &ImageAdjustment::ShowCroppedRegion},
    {CROPPED_REGION_OPACITY_ROWINDX, &ImageAdjustment::CroppedRegionOpacity},
    {VIDEO_LEVEL_ROWINDX, &ImageAdjustment::UseVideoLevels},
    {OVERSCAN_ROWINDX, &ImageAdjustment::Overscan},
    {BLUE_CHANNELS_ROWINDX, &ImageAdjustment::ShowBlueChannel},
    {OVER_DRIVE_ROWINDX, &ImageAdjustment::Overdrive},
    {DEINTERLACER_ROWINDX, &ImageAdjustment::Deinterlacer},
    {CADENCE_ROWINDX, &ImageAdjustment::Cadence},
    {VERTICAL_ROWINDX, &ImageAdjustment::VerticalResolution},
    {HORIZONTAL_ROWINDX, &ImageAdjustment::HorizontalResolution},
    {REGION_4KPOSITIONX_ROWINDEX, &ImageAdjustment::Region4KPositionX},
    {REGION_4KPOSITIONY_ROWINDEX, &ImageAdjustment::Region4KPositionY},
};

// The last three entries are input states rather than picture-in-picture settings; ReadVideoInput
// takes the active flag of the selected input from them.
const RowField<OstrelPIPSettings> kPIPRows[] = {
    {PIP_STATE_ROWINDX, &OstrelPIPSettings::PipMode},
    {PIP_POSITION_ROWINDX, &OstrelPIPSettings::PipPosition},
    {PIP_POSITION_X_ROWINDX, &OstrelPIPSettings::PipPositionX},
    {PIP_POSITION_Y_ROWINDX, &OstrelPIPSettings::PipPositionY},
    {PIP_SIZE_ROWINDX, &OstrelPIPSettings::PipSize},
    {PIP_INPUT_SOURCE_ROWINDX, &OstrelPIPSettings::PipInputSource},
    {PIP_VIDEO_LEVEL_ROWINDX, &OstrelPIPSettings::VideoLevel},
    {PIP_OVER_SCAN_ROWINDX, &OstrelPIPSettings::OverScan},
    {PIP_DCI_IMAGE_REGION_ROWINDX, &OstrelPIPSettings::ImageRegion},
    {PIP_SHOW_CROPPED_REGION_ROWINDX, &OstrelPIPSettings::ShowCroppedRegion},
    {DP1_STATE_ROWINDX, &OstrelPIPSettings::DP1State},
    {DP2_STATE_ROWINDX, &OstrelPIPSettings::DP2State},
    {HDMI_STATE_ROWINDX, &OstrelPIPSettings::HDMIState},
};

// Read by position through GetDisplayManagementInfo, while CheckFirmwareUpdateSupport looks up its
// value in the same group by register id and so does not depend on the row order.
const RowField<ManagementInfo> kManagementRows[] = {
    {AUTO_SLEEP_MODE_ROWINDX, &ManagementInfo::PowerSaverEnabled},
    {POWER_ON_RECALL_ROWINDX, &ManagementInfo::PowerOnRecallEnabled},
    {DDCCI_COMM_ROWINDX, &ManagementInfo::DDCCICommunicationEnabled},
    {AUTO_EDID_ROWINDX, &ManagementInfo::EDIDUpdateEnabled},
    {HOT_PLUG_INITIATE_ROWINDX, &ManagementInfo::HotPlugInitiateEnabled},
    {MANAGEMENT_INTERNAL_PROCESSOR_ROWINDX, &ManagementInfo::ManageInternalProcessor},
    {FW_STATUS_ROWINDX, &ManagementInfo::FWUpdateEnabled},
    {CALIBRATION_ROWINDX, &ManagementInfo::CalibrationSupportEnabled},
    {DPHPD_ROWINDX, &ManagementInfo::DisplayPortHotPlugDetection},
    {DPCOMPATIBILITY_ROWINDX, &ManagementInfo::DisplayPortComapatibility},
};

// Used with the menu settings group. An entry moved to another index here must match the order in
// which the rows were inserted.
const RowField<OSDMenuAndMessageInfo> kOSDRows[] = {
    {SHOW_POWER_ON_INFO_ROWINDX, &OSDMenuAndMessageInfo::PowerStatus},
    {SHOW_SOURCE_INFO_ROWINDX, &OSDMenuAndMessageInfo::InputSourceStatus},
    {SHOW_COLORSPACE_INFO_ROWINDX, &OSDMenuAndMessageInfo::MenuColorspaces},
    {WARMUP_TIME_REMINDER_ROWINDX, &OSDMenuAndMessageInfo::MenuWarmupTime},
    {CALIBRATION_NOTIFICATION_ROWINDX, &OSDMenuAndMessageInfo::MenuCalibration},
    {OSD_POSITION_X_ROWINDX, &OSDMenuAndMessageInfo::OSDPositionX},
    {OSD_POSITION_Y_ROWINDX, &OSDMenuAndMessageInfo::OSDPositionY},
    {MENU_TIMEOUT_ROWINDX, &OSDMenuAndMessageInfo::MenuMessageTimeOut},
    {OPACITY_VALUE_ROWINDX, &OSDMenuAndMessageInfo::Opacity},
    {DISPLAY_ROTATION_ROWINDX, &OSDMenuAndMessageInfo::DisplayRotation},
    {LANGUAGE_ROWINDX, &OSDMenuAndMessageInfo::Language},
};

// The smallest table: further rows in the group are read and skipped.
const RowField<BezelButtonInfo> kBezelRows[] = {
    {BUTTONCOLOR_ROWINDX, &BezelButtonInfo::ButtonColor},
    {BUTTONBRIGHTNESS_ROWINDX, &BezelButtonInfo::ButtonBrightness},
    {BUTTONAUTOFADE_ROWINDX, &BezelButtonInfo::ButtonAutoFade},
};

// The stored hardware address has 17 characters; the field holds 15. Without
// its colons it fits whole.
void FitMacAddress(char (&field)[16], const char* text) {
  // Up to 15 characters plus the terminator fit the 16 bytes, so such a text is stored exactly as
  // it came, colons included.
  if (strlen(text) < sizeof(field)) {
    CopyField(field, text);
    return;
  }
  // Six pairs of digits with five colons make 17 characters; dropping the colons leaves 12, which
  // fits. A reader of the field must therefore expect either form.
  std::string digits;
  for (const char* p = text; *p; ++p) {
    if (*p != ':') digits.push_back(*p);
  }
  CopyField(field, digits.c_str());
}

// Shared by the exported reader and ReadVideoInput, so both see the same row table and the same
// busy result.
int ReadPIPSettings(OstrelPIPSettings* out) { return ReadNumberGroup(PIP_INFO_ID, kBusyMinusOne, kPIPRows, out); }

int ReadVideoInput(VideoSourceInfo* out) {
  if (!out) return -1;
  // Cleared first because ReadPIPSettings keeps the old content of fields whose row is missing; a
  // missing state row then counts as 0 instead of an indeterminate value.
  OstrelPIPSettings pip;
  std::memset(&pip, 0, sizeof(pip));
  int rc = ReadPIPSettings(&pip);
  // The input states are needed to fill Active, so a failure here ends the read before the video
  // input group is opened.
  if (rc != 0) return rc;
  VideoSourceInfo local = *out;
  rc = ReadGroupRows(VIDEO_INPUT_ID, kBusyMinusOne, [&](int row, Statement& st) {
    // Row 0 holds the code of the selected input, row 1 the automatic switching state; later rows
    // are ignored.
    if (row == 0) {
      const int code = st.Number(0);
      local.Selected = code;
      // The code picks both the display name and the matching state. For code HDMI_ROWINDX, Name
      // becomes "HDMI" and Active is the HDMIState read above.
      switch (code) {
        case DISPLAY_PORT1_ROWINDX:
          CopyField(local.Name, "Display Port1");
          local.Active = pip.DP1State;
          break;
        case DISPLAY_PORT2_ROWINDX:
          CopyField(local.Name, "Display Port2");
          local.Active = pip.DP2State;
          break;
        case HDMI_ROWINDX:
          CopyField(local.Name, "HDMI");
          local.Active = pip.HDMIState;
          break;
        // An unknown code is still reported in Selected, while Name and Active keep the caller's
        // values.
        default: break;
      }
    } else if (row == 1) {
      local.AutoSwitchStatus = st.Number(0);
    }
  });
  if (rc == 0) *out = local;
  return rc;
}

// The display details row of the web database into the record. A missing row
// leaves the fields alone; a deployment date that is no calendar date too.
// A calendar date the clock's time cannot represent fails the read (-2).
int ReadDisplayDetails(MonitorInfo* rec) {
  // Writes straight into the record it is given, so the caller must pass a working copy: a failure
  // after the texts are copied leaves it partly filled. GetMoinitorInfo passes its local one.
  Connection db;
  int rc = db.Open(Database::Web);
  if (rc != SQLITE_OK) return rc;
  Statement st;
  rc = st.Prepare(db, kDisplayDetailsSql);
  // Busy becomes -1 here and at the step, matching the busy result of the group reads in
  // GetMoinitorInfo.
  if (rc == SQLITE_BUSY) return -1;
  if (rc != SQLITE_OK) return rc;
  rc = st.Step();
  // No details row is a normal state, not an error, so the monitor record can still be delivered.
  if (rc == SQLITE_DONE) return 0;
  if (rc == SQLITE_BUSY) return -1;
  if (rc != SQLITE_ROW) return rc;
  CopyField(rec->DisplayName, st.Text(DISPLAY_NAME_ROWINDX));
  CopyField(rec->DeploymentLocation, st.Text(DEPLOYMENT_LOCATION_ROWINDX));
  int day = 0, month = 0, year = 0;
  // The checks stop at the first one that fails, and then only the date is skipped: with month 13
  // the name and location are still taken and Deployment_Date keeps its value.
  if (mivarcommon::ParseDecimal(st.Text(DEPLOYMENT_DATE_ROWINDX), &day) &&
      mivarcommon::ParseDecimal(st.Text(DEPLOYMENT_MONTH_ROWINDX), &month) &&
      mivarcommon::ParseDecimal(st.Text(DEPLOYMENT_YEAR_ROWINDX), &year) && year >= 1900 && month >= 1 && month <= 12 &&
      day >= 1 && day <= 31) {
    // Local midnight of that day, whatever daylight saving says then. A date
    // the clock's time cannot hold is a failure, never a date of 1970.
    int64_t midnight = 0;
    if (!MivarLocalMidnight(year, month, day, &midnight)) {
      std::fprintf(stderr, "Deployment date %d/%d/%d cannot be represented: %s\n", day, month, year,
                   std::strerror(errno));
      // Not a SQLite result code, so callers can tell this case from database errors.
      return -2;
    }
    rec->Deployment_Date = static_cast<time_t>(midnight);
  }
  return 0;
}

// Fills a preset record from one selected row (the column order above).
void AssignPreset(Statement& st, ColorSpaceInfo* rec, bool withName) {
  // Luminance and the preset number are read as numbers; gamma and the coordinates stay text,
  // exactly as stored.
  rec->DisplayLuminance = st.Number(LUMINANCE_ROWINDX);
  CopyField(rec->Gamma, st.Text(GAMMA_ROWINDX));
  CopyField(rec->WhitePointY, st.Text(WHITEPRIMARY_Y_ROWINDX));
  CopyField(rec->WhitePointX, st.Text(WHITEPRIMARY_X_ROWINDX));
  CopyField(rec->BluePrimaryY, st.Text(BLUEPRIMARY_Y_ROWINDX));
  CopyField(rec->BluePrimaryX, st.Text(BLUEPRIMARY_X_ROWINDX));
  CopyField(rec->GreenPrimaryY, st.Text(GREENPRIMARY_Y_ROWINDX));
  CopyField(rec->GreenPrimaryX, st.Text(GREENPRIMARY_X_ROWINDX));
  CopyField(rec->RedPrimaryY, st.Text(REDPRIMARY_Y_ROWINDX));
  CopyField(rec->RedPrimaryX, st.Text(REDPRIMARY_X_ROWINDX));
  CopyField(rec->WhitePointV, st.Text(WHITEPRIMARY_V_ROWINDX));
  CopyField(rec->WhitePointU, st.Text(WHITEPRIMARY_U_ROWINDX));
  CopyField(rec->BluePrimaryV, st.Text(BLUEPRIMARY_V_ROWINDX));
  CopyField(rec->BluePrimaryU, st.Text(BLUEPRIMARY_U_ROWINDX));
  CopyField(rec->GreenPrimaryV, st.Text(GREENPRIMARY_V_ROWINDX));
  CopyField(rec->GreenPrimaryU, st.Text(GREENPRIMARY_U_ROWINDX));
  CopyField(rec->RedPrimaryV, st.Text(REDPRIMARY_V_ROWINDX));
  CopyField(rec->RedPrimaryU, st.Text(REDPRIMARY_U_ROWINDX));
  // GetColorSpaceInfo passes false, which leaves the caller's ColorSpaceName unchanged; the other
  // two preset readers want the name.
  if (withName) CopyField(rec->ColorSpaceName, st.Text(COLORSPACE_NAME_ROWINDX));
  // Taken from the row itself, which matters when all presets are listed and no number was asked
  // for.
  rec->ActiveColorSpace = st.Number(ACTIVE_COLOR_SPACE_ROWINDX);
}

// One preset into *rec: 0, 101 when it does not exist, else the SQLite code.
int ReadPreset(int presetNumber, ColorSpaceInfo* rec, bool withName) {
  Connection db;
  int rc = db.Open(Database::Settings);
  if (rc != SQLITE_OK) return rc;
  Statement st;
  rc = st.Prepare(db, kPresetByNumberSql.c_str());
  if (rc != SQLITE_OK) return rc;
  st.BindInt(1, presetNumber);
  rc = st.Step();
  // A number without a preset ends here with 101, before the record is touched.
  if (rc != SQLITE_ROW) return rc;
  ColorSpaceInfo local = *rec;
  AssignPreset(st, &local, withName);
  *rec = local;
  return 0;
}

// The name of a function id (given as the register's text) into name[46].
// 0; the SQLite code of a failing open, prepare or step; -1 when there is no
// name, after the step-failure line with the caller's name.
int ReadFunctionName(const char* operation, const std::string& functionId, char* name) {
  Connection db;
  int rc = db.Open(Database::Profile);
  if (rc != SQLITE_OK) return rc;
  Statement st;
  rc = st.Prepare(db, kFunctionNameSql);
  if (rc != SQLITE_OK) return rc;
  // The stored register text can be a number or something else. Only text that parses to its very
  // end is bound as an integer: "12" is, "12a" is bound as text. SQLite treats an integer and a
  // text as different unless the column's affinity converts one, so the binding type can decide
  // whether a row matches.
  int id = 0;
  const char* end = nullptr;
  if (mivarcommon::ParseDecimal(functionId.c_str(), &id, &end) && *end == '\0') {
    st.BindInt(1, id);
  } else {
    st.BindText(1, functionId);
  }
  rc = st.Step();
  // The missing name gives -1 instead of 101, so for a button lookup 101 means that the register
  // row is missing and -1 that its function has no name.
  if (rc == SQLITE_DONE) {
    printf("%s:sqlite3_step returns failure\n", operation);
    fflush(stdout);
    return -1;
  }
  if (rc != SQLITE_ROW) return rc;
  // The buffer behind name must have room for MIVAR_FUNCTION_NAME_SIZE bytes; nothing here can
  // check that.
  CopyText(name, MIVAR_FUNCTION_NAME_SIZE, st.Text(0));
  return 0;
}

// Two lookups in two databases: the settings database gives the function id stored for the button,
// then the profile database gives that function's name.
int ReadFunctionButtonName(int registerId, char* value, char* name) {
  std::string text;
  int rc = ReadRegister(kRegisterAnyGroupSql, registerId, 0, false, &text);
  if (rc != 0) return rc;
  // Stored before the name is looked up, so when only the name fails, value already holds the
  // register's text while name is unchanged.
  CopyText(value, MIVAR_REGISTER_VALUE_SIZE, text.c_str());
  return ReadFunctionName("GetFunctionButtonNameByRegisterId", text, name);
}

}  // namespace

extern "C" {

// The caller's buffer needs MIVAR_REGISTER_VALUE_SIZE bytes and is written only on success. The
// result is 0, -1 for a null buffer, or the SQLite code, 101 for a missing register.
int GetRegisterValue(int RegisterId, int GroupId, char* RegisterValue) {
  if (!RegisterValue) return -1;
  std::string text;
  int rc = ReadGroupRegister(RegisterId, GroupId, &text);
  if (rc != 0) return rc;
  CopyText(RegisterValue, MIVAR_REGISTER_VALUE_SIZE, text.c_str());
  return 0;
}

int CheckFirmwareUpdateSupport(void) { return ReadRegisterNumber(kRegisterSql, FW_STATUS, MANAGEMENT_ID, true); }

// Reads StatusTable instead of monitorsettings, so it does not go through ReadRegister. Each
// failure, including a status that StrictNumber rejects, is returned as -1.
int GetMonitorStatus(int registerId) {
  Connection db;
  if (db.Open(Database::Settings) != SQLITE_OK) return -1;
  Statement st;
  if (st.Prepare(db, kStatusSql) != SQLITE_OK) return -1;
  st.BindInt(1, registerId);
  if (st.Step() != SQLITE_ROW) return -1;
  int status = 0;
  return st.StrictNumber(0, &status) ? status : -1;
}

int GetFunctionButtonNameByRegisterId(int RegisterId, char* RegisterValue, char* FunctionButtonName) {
  if (!RegisterValue || !FunctionButtonName) return -1;
  return ReadFunctionButtonName(RegisterId, RegisterValue, FunctionButtonName);
}

int GetFunctionButtonNameById(int functionId, char* FunctionButtonName) {
  if (!FunctionButtonName) return -1;
  // The number is turned into text because ReadFunctionName takes the form a register has; there
  // it parses completely and is bound as an integer again.
  return ReadFunctionName("GetFunctionButtonNameById", std::to_string(functionId), FunctionButtonName);
}

int GetWSManSetupState(void) { return ReadRegisterNumber(kRegisterAnyGroupSql, WS_MANAGEMENT_STATUS, 0, false); }

int GetWSIdentifyState(void) { return ReadRegisterNumber(kRegisterAnyGroupSql, WS_IDENTIFY_STATUS, 0, false); }

// Both buffers need MIVAR_WSIDENTIFY_TEXT_SIZE bytes. They are written only once the row has been
// fetched, so a -1 leaves both as they were.
int WSIdentifySupportDetails(char* ProductVendor, char* ProductVersion) {
  if (!ProductVendor || !ProductVersion) return -1;
  Connection db;
  if (db.Open(Database::Profile) != SQLITE_OK) return -1;
  Statement st;
  if (st.Prepare(db, kWSIdentifySql) != SQLITE_OK) return -1;
  if (st.Step() != SQLITE_ROW) return -1;
  CopyText(ProductVendor, MIVAR_WSIDENTIFY_TEXT_SIZE, st.Text(0));
  CopyText(ProductVersion, MIVAR_WSIDENTIFY_TEXT_SIZE, st.Text(1));
  return 0;
}

int GetImageAdjustmentInfo(ImageAdjustment* psImageAdjustment) {
  return ReadNumberGroup(IMAGE_ADJ_SETTINGS_ID, kBusyFive, kImageAdjustmentRows, psImageAdjustment);
}

int GetPIPSettingsInfo(OstrelPIPSettings* psPIPSettings) { return ReadPIPSettings(psPIPSettings); }

int GetRemoteManagementServerInfo(RemoteManagementServer* psRemoteManagement) {
  if (!psRemoteManagement) return -1;
  RemoteManagementServer local = *psRemoteManagement;
  // This group mixes numbers and texts, which the number tables cannot express, so the rows are
  // assigned by a switch with the same copy-then-commit pattern.
  int rc = ReadGroupRows(REMOTE_MGMENT_ID, kBusyMinusOne, [&](int row, Statement& st) {
    switch (row) {
      case WEBSERVER_ROWINDX: local.RemoteManagementEnabled = st.Number(0); break;
      case IP_CONFIGURATION_MODE_ROWINDX: local.IPConfigurationMode = st.Number(0); break;
      case IP_ADDRESS_ROWINDX: CopyField(local.IPv4Address, st.Text(0)); break;
      case SUBNET_MASK_ROWINDX: CopyField(local.IPv4Subnet, st.Text(0)); break;
      case GATEWAY_ROWINDX: CopyField(local.IPv4Gateway, st.Text(0)); break;
      // The one text that may not fit its field as stored, hence the special copy.
      case MAC_ADDRESS_ROWINDX: FitMacAddress(local.MACAddress, st.Text(0)); break;
      case WS_MANAGEMENT_ROWINDX: local.WSManagementStatus = st.Number(0); break;
      case WS_IDENTIFY_ROWINDX: local.WSIdentifySupport = st.Number(0); break;
      default: break;
    }
  });
  if (rc == 0) *psRemoteManagement = local;
  return rc;
}

int GetDisplayManagementInfo(ManagementInfo* psManagementInfo) {
  return ReadNumberGroup(MANAGEMENT_ID, kBusyFive, kManagementRows, psManagementInfo);
}

int GetOSDMenuAndMessagesInfo(OSDMenuAndMessageInfo* psOSDInfo) {
  return ReadNumberGroup(MENU_SETTINGS_ID, kBusyMinusOne, kOSDRows, psOSDInfo);
}

int GetBezelButtonInfo(BezelButtonInfo* psBezelButton) {
  return ReadNumberGroup(BEZEL_BTN_ID, kBusyMinusOne, kBezelRows, psBezelButton);
}

int GetTestPatternInfo(TestPatternInfo* psTestPattern) {
  if (!psTestPattern) return -1;
  TestPatternInfo local = *psTestPattern;
  int rc = ReadGroupRows(TEST_PATTERN_ID, kBusyMinusOne, [&](int row, Statement& st) {
    // The three colour values are kept as text while the other rows are numbers, so this group too
    // needs its own switch.
    switch (row) {
      case TESTPATTERGENERATOR_ROWINDX: local.TestPatternGenerator = st.Number(0); break;
      case ENABLED_ROWINDX: local.Enabled = st.Number(0); break;
      case RVALUE_ROWINDX: CopyField(local.RValue, st.Text(0)); break;
      case GVALUE_ROWINDX: CopyField(local.GValue, st.Text(0)); break;
      case BVALUE_ROWINDX: CopyField(local.BValue, st.Text(0)); break;
      case STATUS_ROWINDX: local.Status = st.Number(0); break;
      default: break;
    }
  });
  if (rc == 0) *psTestPattern = local;
  return rc;
}

int GetVideoInputInfo(VideoSourceInfo* psVideoSource) { return ReadVideoInput(psVideoSource); }

int GetMoinitorInfo(MonitorInfo* psMonitorInfo) {
  if (!psMonitorInfo) return -1;
  MonitorInfo local = *psMonitorInfo;
  // These three texts start empty, so a missing mode row or missing display details show as empty
  // strings, not as whatever the caller's record held.
  local.DisplayMode[0] = '\0';
  local.DisplayName[0] = '\0';
  local.DeploymentLocation[0] = '\0';
  int rc = ReadGroupRows(OSTREL_INFO_ID, kBusyMinusOne, [&](int row, Statement& st) {
    switch (row) {
      case DISPLAY_MODE_ROWINDX: CopyField(local.DisplayMode, st.Text(0)); break;
      case ACTIVE_COLORSPACE_ROWINDX: local.ActiveColorSpace = st.Number(0); break;
      case VIDEO_PIPELINE_ROWINDX: local.VideoPipelineDelay = st.Number(0); break;
      case LAST_CALIBRATION_ROWINDX: local.LastCalibration = st.Number(0); break;
      case BACKLIGHT_HOURS_ROWINDX: local.BacklightHours = st.Number(0); break;
      case SERIAL_NUMBER_ROWINDX: CopyField(local.SerialNumber, st.Text(0)); break;
      case OSTREL_VERSION_ROWINDX: CopyField(local.OstrelVersion, st.Text(0)); break;
      default: break;
    }
  });
  // The steps run in order on the same local record: group rows, then display details, then video
  // input. A failure in either of the first two returns without changing the caller's record.
  if (rc != 0) return rc;
  rc = ReadDisplayDetails(&local);
  if (rc != 0) return rc;
  VideoSourceInfo video;
  std::memset(&video, 0, sizeof(video));
  // The input data is optional: if it cannot be read, the two fields keep the caller's values and
  // the call still returns 0. The record is cleared beforehand so that a missing row reads as 0.
  if (ReadVideoInput(&video) == 0) {
    local.AutoSwitchSource = video.AutoSwitchStatus;
    local.ActiveVideoInput = video.Selected;
  }
  *psMonitorInfo = local;
  return 0;
}

int GetColorSpaceInfoById(ColorSpaceInfo* psColorSpace, int presetNumber) {
  if (!psColorSpace) return -1;
  // Set before the read, so the requested number is in the caller's record even when the preset is
  // not found; the other fields change only on success.
  psColorSpace->ActiveColorSpace = presetNumber;
  return ReadPreset(presetNumber, psColorSpace, true);
}

int GetColorSpaceInfo(ColorSpaceInfo* psColorSpace) {
  if (!psColorSpace) return -1;
  std::string active;
  // The active preset takes two reads: the register holds its number, and ReadPreset then fetches
  // the row with that number. If either fails, its code is returned and the caller's record is
  // unchanged.
  int rc = ReadGroupRegister(ACTIVE_COLORSPACE, COLOR_SPACE_ID, &active);
  if (rc != 0) return rc;
  const int preset = mivarcommon::DecimalOrZero(active.c_str());
  ColorSpaceInfo local = *psColorSpace;
  local.ActiveColorSpace = preset;
  rc = ReadPreset(preset, &local, false);
  if (rc == 0) *psColorSpace = local;
  return rc;
}

int GetColorSpacesInfo(ColorSpaceInfo* psColorSpaces, int capacity) {
  if (!psColorSpaces || capacity < 0) return -1;
  Connection db;
  int rc = db.Open(Database::Settings);
  if (rc != SQLITE_OK) return rc;
  Statement st;
  rc = st.Prepare(db, kAllPresetsSql.c_str());
  if (rc == SQLITE_BUSY) return -1;
  if (rc != SQLITE_OK) return rc;
  // A copy of the caller's array, so that a failure after some rows leaves the array alone and
  // entries beyond the last preset keep their old content.
  std::vector<ColorSpaceInfo> presets(psColorSpaces, psColorSpaces + capacity);
  for (int n = 0;; ++n) {
    rc = st.Step();
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_BUSY) return -1;
    if (rc != SQLITE_ROW) return rc;
    // Checked after the step and before the assignment, so no entry past the end is written: with
    // capacity 4 and six presets, the fifth row ends the loop. The result is still 0, which does
    // not tell the caller that presets were left out.
    if (n >= capacity) break;  // the caller's room is full
    AssignPreset(st, &presets[n], true);
  }
  std::copy(presets.begin(), presets.end(), psColorSpaces);
  return 0;
}

int GetFunctionButtonInfoById(FunctionButtonInfo* psFunctionButton, int buttonSetting) {
  if (!psFunctionButton) return -1;
  FunctionButtonInfo local = *psFunctionButton;
  // A setting outside 0 to 3 skips the name part only; Setting and Name keep the caller's values
  // and the button mode is still read.
  if (buttonSetting >= 0 && buttonSetting < kFunctionButtonCount) {
    char value[MIVAR_REGISTER_VALUE_SIZE];
    char name[MIVAR_FUNCTION_NAME_SIZE];
    // Value and name are used only when both lookups succeeded, since a failure can leave either
    // of them unset.
    if (ReadFunctionButtonName(kFunctionButtonFirstRegister + buttonSetting, value, name) == 0) {
      local.Setting = mivarcommon::DecimalOrZero(value);
      // For setting 2 and a function named Zoom this gives "Zoom(F3)"; snprintf cuts a longer
      // result to the size of the field.
      snprintf(local.Name, sizeof(local.Name), "%s(F%d)", name, buttonSetting + 1);
    } else {
      // A button without a readable function is no failure: it gets just its label, such as
      // "(F3)", and Setting stays as the caller had it.
      snprintf(local.Name, sizeof(local.Name), "(F%d)", buttonSetting + 1);
    }
  }
  std::string mode;
  int rc = ReadGroupRegister(FUNCTION_BUTTON_MODE, FUNCTION_BTN_ID, &mode);
  // The mode is the one required value: without it the name and setting gathered above are dropped
  // too.
  if (rc != 0) return rc;
  local.ButtonMode = mivarcommon::DecimalOrZero(mode.c_str());
  *psFunctionButton = local;
  return 0;
}

}  // extern "C"
