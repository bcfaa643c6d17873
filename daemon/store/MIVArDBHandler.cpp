// The register mirror: the monitorsettings and StatusTable tables of the
// settings database, the group writers that turn the scaler's group reports
// into rows, and the reply to a requester waiting for a group report.
//
// Every register row has a fixed position (its row id) in the layout below,
// which is the order the readers map rows to record fields by. Inserting at the
// fixed position keeps that order whatever order the reports arrive in, and a
// second insert of the same row is refused by the row id itself.
#include "MIVArDBHandler.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "MIVArDBSession.h"
#include "MIVArDebug.h"
#include "MIVArEngine.h"
#include "MIVArEthernetHandler.h"
#include "MIVArFileUtils.h"
#include "MIVArMsgQueueHandler.h"
#include "MIVArWebDatabase.h"
#include "TesmarAppMsg.h"
#include "platform/paths.h"

std::atomic<int> CreateDB{0};
OstrelConfiguration sOstrelConfiguration = {};

using mivardb::BindBoundedText;
using mivardb::Connection;
using mivardb::StepWrite;

namespace {

// Engine states in which a requester waits for a group report.
constexpr uint32_t MIVAR_STATE_SET_REQUEST = PROCESS_SET_REQUEST;
constexpr uint32_t MIVAR_STATE_GET_REQUEST = PROCESS_GET_REQUEST;

struct RowSpec {
  int RegisterId;
  int GroupId;
  const char* Label;  // stored in GroupName
};

// The rows of a complete first fill, in order; row id = index + 1. The labels
// are the system's texts as the readers know them (their spelling included).
constexpr RowSpec kLayout[] = {
    {LUMINANCE, COLOR_SPACE_ID, "Luminance"},
    {ACTIVE_COLORSPACE, COLOR_SPACE_ID, "Active Colospace"},
    {RED_PRIMARY_X, COLOR_SPACE_ID, "Red Primary X"},
    {RED_PRIMARY_Y, COLOR_SPACE_ID, "Red Primary Y"},
    {RED_PRIMARY_U, COLOR_SPACE_ID, "Red Primary U"},
    {RED_PRIMARY_V, COLOR_SPACE_ID, "Red Primary V"},
    {GREEN_PRIMARY_X, COLOR_SPACE_ID, "Green Primary X"},
    {GREEN_PRIMARY_Y, COLOR_SPACE_ID, "Green Primary Y"},
    {GREEN_PRIMARY_U, COLOR_SPACE_ID, "Green Primary U"},
    {GREEN_PRIMARY_V, COLOR_SPACE_ID, "Green Primary V"},
    {BLUE_PRIMARY_X, COLOR_SPACE_ID, "Blue Primary X"},
    {BLUE_PRIMARY_Y, COLOR_SPACE_ID, "Blue Primary Y"},
    {BLUE_PRIMARY_U, COLOR_SPACE_ID, "Blue Primary U"},
    {BLUE_PRIMARY_V, COLOR_SPACE_ID, "Blue Primary V"},
    {WHITE_PRIMARY_X, COLOR_SPACE_ID, "White Primary X"},
    {WHITE_PRIMARY_Y, COLOR_SPACE_ID, "White Primary Y"},
    {WHITE_PRIMARY_U, COLOR_SPACE_ID, "White Primary U"},
    {WHITE_PRIMARY_V, COLOR_SPACE_ID, "White Primary V"},
    {GAMMA, COLOR_SPACE_ID, "Gamma"},
    {RESET_FACTORY_CALIBRATION, COLOR_SPACE_ID, "Last factory calibration status"},
    {RESET_LAST_CALIBRATION, COLOR_SPACE_ID, "Last calibration status"},

    {VIDEO_INPUT, VIDEO_INPUT_ID, "Video Source"},
    {AUTO_SWITCH_STATUS, VIDEO_INPUT_ID, "Auto Switch Status"},

    {DISPLAY_FILL_STATUS, IMAGE_ADJ_SETTINGS_ID, "Current Aspect Ratio"},
    {DCI_IMAGE_REGION, IMAGE_ADJ_SETTINGS_ID, "Current DCI options"},
    {SOURCE_SCALING_4K, IMAGE_ADJ_SETTINGS_ID, "Current DCI options 4K"},
    {SHOW_CROPPED_REGION, IMAGE_ADJ_SETTINGS_ID, "Cropped Region"},
    {OPACITY_CROPPED_REGION, IMAGE_ADJ_SETTINGS_ID, "Cropped Region Opacity"},
    {VIDEO_LEVEL_STATUS, IMAGE_ADJ_SETTINGS_ID, "Use Video Level"},
    {OVERSCAN_STATUS, IMAGE_ADJ_SETTINGS_ID, "Overscan"},
    {BLUE_CHANNELS_STATUS, IMAGE_ADJ_SETTINGS_ID, "Show Blue channel"},
    {OVER_DRIVE, IMAGE_ADJ_SETTINGS_ID, "Over Drive"},
    {DEINTERLACING_STATUS, IMAGE_ADJ_SETTINGS_ID, "Deinterlacer"},
    {CADENCE_DETECTION_STATUS, IMAGE_ADJ_SETTINGS_ID, "Cadence"},
    {IMG_VERTICAL_ACTIVE, IMAGE_ADJ_SETTINGS_ID, "Image adjustment Main Vertical"},
    {IMG_HORIZONTAL_ACTIVE, IMAGE_ADJ_SETTINGS_ID, "Image adjustment Main Horizontal"},
    {SCROLL_4K_STATE, IMAGE_ADJ_SETTINGS_ID, "Scroll 4K Status"},
    {SCROLL_4K_POSITION_X, IMAGE_ADJ_SETTINGS_ID, "Scroll 4K X Position"},
    {SCROLL_4K_POSITION_Y, IMAGE_ADJ_SETTINGS_ID, "Scroll 4K Y Position"},

    {PIP_STATE, PIP_INFO_ID, "PIP Mode"},
    {PIP_POSITION, PIP_INFO_ID, "PIP position"},
    {PIP_POSITION_X, PIP_INFO_ID, "PIP position X"},
    {PIP_POSITION_Y, PIP_INFO_ID, "PIP position Y"},
    {PIP_SIZE, PIP_INFO_ID, "PIP size"},
    {PIP_HEIGHT, PIP_INFO_ID, "PIP height"},
    {PIP_WIDTH, PIP_INFO_ID, "PIP width"},
    {PIP_SOURCE, PIP_INFO_ID, "PIP source"},
    {SWAP_PIP_PRIMARY_INPUTS, PIP_INFO_ID, "swap PIP primary inputs"},
    {PIP_VIDEO_LEVEL_STATUS, PIP_INFO_ID, "PIP video level"},
    {PIP_OVER_SCAN_STATUS, PIP_INFO_ID, "PIP over scan"},
    {PIP_DCI_IMAGE_REGION, PIP_INFO_ID, "PIP image region"},
    {PIP_SHOW_CROPPED_REGION, PIP_INFO_ID, "show PIP cropped region"},
    {PIP_MAIN_INPUT, PIP_INFO_ID, "Current Main Input"},
    {PIP_VERTICAL_ACTIVE, PIP_INFO_ID, "Pip Main Vertical"},
    {PIP_HORIZONTAL_ACTIVE, PIP_INFO_ID, "Pip Main Horizontal"},
    {DP1_STATE, PIP_INFO_ID, "DP1 State"},
    {DP2_STATE, PIP_INFO_ID, "DP2 State"},
    {HDMI_STATE, PIP_INFO_ID, "HDMI State"},

    {WEBSERVER_STATUS, REMOTE_MGMENT_ID, "Web Server Status"},
    {IP_CONFIGURATION_MODE, REMOTE_MGMENT_ID, "IP Mode"},
    {IP_ADDRESS, REMOTE_MGMENT_ID, "IP Address"},
    {SUBNET_MASK, REMOTE_MGMENT_ID, "Subnt Mask"},
    {GATEWAY, REMOTE_MGMENT_ID, "Gateway"},
    {MAC_ADDRESS, REMOTE_MGMENT_ID, "Mac Address"},
    {WS_MANAGEMENT_STATUS, REMOTE_MGMENT_ID, "WS Management Status"},
    {WS_IDENTIFY_STATUS, REMOTE_MGMENT_ID, "WS Identify Status"},

    {AUTO_SLEEP_MODE, MANAGEMENT_ID, "Auto sleep Mode"},
    {POWER_ON_RECALL_STATUS, MANAGEMENT_ID, "Power on Recall Status"},
    {DDC_CI_COMM_STATUS, MANAGEMENT_ID, "DDC CI Communication Status"},
    {AUTO_EDID_STATUS, MANAGEMENT_ID, "Auto EDID Status"},
    {HOT_PLUG_INITIATE, MANAGEMENT_ID, "Hot Plug Initiate"},
    {MANAGEMENT_INTERNAL_PROCESSOR, MANAGEMENT_ID, "Management Internal Processor"},
    {FW_STATUS, MANAGEMENT_ID, "Firmware Status"},
    {CALIBRATION_STATUS, MANAGEMENT_ID, "Calibration Status"},
    {DP_HPD_STATUS, MANAGEMENT_ID, "DP Hot Plug Detection Status"},
    {DP_COMPACTABILITY_MODE, MANAGEMENT_ID, "DisplayPort Compactability Status"},

    {SHOW_POWER_ON_INFO_STATUS, MENU_SETTINGS_ID, "Menu Power status"},
    {SHOW_SOURCE_INFO_STATUS, MENU_SETTINGS_ID, "Menu Source status"},
    {SHOW_COLORSPACE_INFO_STATUS, MENU_SETTINGS_ID, "Menu Colorspace status"},
    {WARMUP_TIME_REMINDER, MENU_SETTINGS_ID, "Menu warmup time"},
    {CALIBRATION_NOTIFICATION_STATUS, MENU_SETTINGS_ID, "Menu calibration notification"},
    {OSD_POSITION_X, MENU_SETTINGS_ID, "Menu OSD position x"},
    {OSD_POSITION_Y, MENU_SETTINGS_ID, "Menu OSD position y"},
    {MENU_TIMEOUT, MENU_SETTINGS_ID, "Menu timeout"},
    {OPACITY_VALUE, MENU_SETTINGS_ID, "Menu Opacity"},
    {DISPLAY_ROTATION_STATUS, MENU_SETTINGS_ID, "Display Rotation"},
    {MENU_LANGUAGE, MENU_SETTINGS_ID, "Language"},

    {FUNCTION_BUTTON_F1, FUNCTION_BTN_ID, "Function button1"},
    {FUNCTION_BUTTON_F2, FUNCTION_BTN_ID, "Function button2"},
    {FUNCTION_BUTTON_F3, FUNCTION_BTN_ID, "Function button3"},
    {FUNCTION_BUTTON_F4, FUNCTION_BTN_ID, "Function button4"},
    {FUNCTION_BUTTON_MODE, FUNCTION_BTN_ID, "Function Mode"},

    {BEZEL_BUTTON_COLOR, BEZEL_BTN_ID, "Bezel Color"},
    {BEZEL_BUTTON_BRIGHTNESS, BEZEL_BTN_ID, "Bezel brightness"},
    {BEZEL_BUTTON_AUTOFADE_STATUS, BEZEL_BTN_ID, "Bezel autofade"},

    {INFO_DISPLAY_MODE, OSTREL_INFO_ID, "Display Mode"},
    {INFO_COLOR_SPACE, OSTREL_INFO_ID, "Color Space"},
    {INFO_PIPELINE_DELAY, OSTREL_INFO_ID, "Pipeline Delay"},
    {INFO_CALIBRATION_HOURS, OSTREL_INFO_ID, "Calibration Hours"},
    {INFO_BACKLIGHT_HOURS, OSTREL_INFO_ID, "Backlight Hours"},
    {INFO_SERIAL_NUMBER, OSTREL_INFO_ID, "Serial Number"},
    {INFO_FIRMWARE_REVISION, OSTREL_INFO_ID, "Firmware Revision"},

    {TEST_PATTERN_WEB, TEST_PATTERN_ID, " 9 TestPatterns "},
    {TEST_PATTERN_DISABLE, TEST_PATTERN_ID, "Enable Test pattern"},
    {TEST_PATTERN_RED, TEST_PATTERN_ID, "R Value"},
    {TEST_PATTERN_GREEN, TEST_PATTERN_ID, "G Value"},
    {TEST_PATTERN_BLUE, TEST_PATTERN_ID, "B Value"},
    {TEST_PATTERN_STATUS, TEST_PATTERN_ID, "Test Pattern Status"},
};
static_assert(sizeof(kLayout) / sizeof(kLayout[0]) == MIVAR_MONITOR_SETTINGS_ROWS);

// Row id of a register of the layout; 0 when it has none.
int LayoutPosition(int registerId, int groupId) {
  for (size_t i = 0; i < sizeof(kLayout) / sizeof(kLayout[0]); ++i) {
    if (kLayout[i].RegisterId == registerId && kLayout[i].GroupId == groupId) return static_cast<int>(i) + 1;
  }
  return 0;
}


constexpr const char* kSelectSql = "SELECT RegisterValue FROM monitorsettings WHERE RegisterId = ?1 AND GroupId = ?2";

// The step code of the insert (SQLITE_BUSY when kept pending), or -1 when the
// database cannot be opened.
int InsertRow(const char* op, int registerId, const std::string& value, int groupId, const char* label) {
  int pos = LayoutPosition(registerId, groupId);
  mivardb::MirrorWrite w{mivardb::MirrorWrite::Register, registerId, groupId, value, 0,
                         pos > 0 ? pos : mivardb::kAppend, label ? label : ""};
  w.insertOnly = true;
  int rc = mivardb::WriteMirror(op, w);
  // A refused duplicate is the caller's business.
  if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT && rc != SQLITE_BUSY)
    MIVAR_ERR("Database insert query failed...%s\n", op);
  return rc;
}

// position > 0: a missing row is inserted there with its label.
int WriteRegister(const char* op, int registerId, const std::string& value, int groupId, int position) {
  mivardb::MirrorWrite w{mivardb::MirrorWrite::Register, registerId, groupId, value, 0, position,
                         position > 0 ? kLayout[position - 1].Label : ""};
  int rc = mivardb::WriteMirror(op, w);
  if (rc != SQLITE_DONE && rc != SQLITE_BUSY) MIVAR_ERR("Database update query failed...%s\n", op);
  return rc;
}

int UpdateRow(const char* op, int registerId, const std::string& value, int groupId) {
  return WriteRegister(op, registerId, value, groupId, 0);
}

std::string Decimal(int value) { return std::to_string(value); }

// One row of a writer, at its fixed position: inserted when it is missing
// (the first fill, or a group whose report did not come then), else updated.
int StoreRow(int registerId, int groupId, const std::string& value) {
  int pos = LayoutPosition(registerId, groupId);
  assert(pos > 0);
  return WriteRegister("StoreRow", registerId, value, groupId, pos);
}

int StoreNumber(int registerId, int groupId, int value) { return StoreRow(registerId, groupId, Decimal(value)); }

int StoreThousandths(int registerId, int groupId, int value) {
  return StoreRow(registerId, groupId, mivardb::Thousandths(value));
}

std::string BoundedText(const char* text, size_t maxLen) { return std::string(text, strnlen(text, maxLen)); }

// The rows a group's report stores: group 10's are the last two of group 9.
bool RowOfGroup(const RowSpec& r, int groupId) {
  if (groupId == VERSION_INFO_ID)
    return r.GroupId == OSTREL_INFO_ID && (r.RegisterId == INFO_SERIAL_NUMBER || r.RegisterId == INFO_FIRMWARE_REVISION);
  if (groupId == OSTREL_INFO_ID)
    return r.GroupId == OSTREL_INFO_ID && r.RegisterId != INFO_SERIAL_NUMBER && r.RegisterId != INFO_FIRMWARE_REVISION;
  return r.GroupId == groupId;
}

std::atomic<int> gExpectedGroupReport{MIVAR_NO_GROUP_REPORT};

// After a group's rows are stored: the requester waiting for this group's
// report gets the all-zero reply (status 0, done) and the engine goes idle.
// Done only when the group's rows are there: a report whose rows could not be
// stored answers "not read", as a report that never came.
void CompletePendingRequest(int groupId) {
  if (CreateDB == 0) return;
  uint32_t state = sMivarState.State;
  if (state != MIVAR_STATE_SET_REQUEST && state != MIVAR_STATE_GET_REQUEST) return;
  int expected = groupId;
  if (!gExpectedGroupReport.compare_exchange_strong(expected, MIVAR_NO_GROUP_REPORT)) return;
  MivarMessage reply = MivarZeroReply();
  if (!MivarGroupRowsStored(groupId)) {
    MIVAR_ERR("group %d has no rows %s\n", groupId, "CompletePendingRequest");
    reply.Data.Arg.sWebCmd.sRegdetails[0].Status = TESMAR_STATUS_NO_ANSWER;
  }
  SendStatusMessagetoSource(reply);
  ClearState();
}

}  // namespace

std::string MivarSettingsDBPath(void) { return platform::RootedPath(MIVAR_SETTINGS_DB); }

void MivarExpectGroupReport(int GroupId) { gExpectedGroupReport.store(GroupId); }

int MivarExpectedGroupReport(void) { return gExpectedGroupReport.load(); }

bool MivarGroupRowsStored(int GroupId) {
  if (GroupId == COLORSPACE_PARAMETER_ID) return MivarPresetsWithoutRows().empty();
  std::vector<int> positions;  // not pending to be inserted
  for (size_t i = 0; i < sizeof(kLayout) / sizeof(kLayout[0]); ++i) {
    const RowSpec& r = kLayout[i];
    if (RowOfGroup(r, GroupId) && !mivardb::PendingRegisterInsert(r.RegisterId, r.GroupId))
      positions.push_back(static_cast<int>(i) + 1);
  }
  bool any = false;
  for (const RowSpec& r : kLayout) any = any || RowOfGroup(r, GroupId);
  if (!any) return false;
  if (positions.empty()) return true;
  Connection db("MivarGroupRowsStored");
  if (!db.ok()) return false;
  // One read for the group: a busy database costs one wait.
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), "SELECT rowid, RegisterId, GroupId FROM monitorsettings WHERE rowid BETWEEN ?1 AND ?2") !=
      SQLITE_OK)
    return false;
  sqlite3_bind_int(stmt.get(), 1, positions.front());
  sqlite3_bind_int(stmt.get(), 2, positions.back());
  size_t found = 0;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    int pos = sqlite3_column_int(stmt.get(), 0);
    if (pos < 1 || pos > MIVAR_MONITOR_SETTINGS_ROWS) continue;
    const RowSpec& r = kLayout[pos - 1];
    if (sqlite3_column_int(stmt.get(), 1) != r.RegisterId || sqlite3_column_int(stmt.get(), 2) != r.GroupId) continue;
    for (int p : positions) found += p == pos ? 1 : 0;
  }
  return rc == SQLITE_DONE && found == positions.size();
}

std::vector<int> MivarGroupsWithoutRows(void) {
  std::vector<int> missing;
  for (int g : {COLOR_SPACE_ID, VIDEO_INPUT_ID, IMAGE_ADJ_SETTINGS_ID, PIP_INFO_ID, REMOTE_MGMENT_ID, MANAGEMENT_ID,
                MENU_SETTINGS_ID, FUNCTION_BTN_ID, BEZEL_BTN_ID, OSTREL_INFO_ID, VERSION_INFO_ID, COLORSPACE_PARAMETER_ID,
                TEST_PATTERN_ID}) {
    if (!MivarGroupRowsStored(g)) missing.push_back(g);
  }
  return missing;
}

// ---- Creation ----

namespace {
int CreateTable(const char* op, const char* sql) {
  Connection db(op);
  if (!db.ok()) return db.openCode();
  int rc = StepWrite(db, sql, [](sqlite3_stmt*) {});
  if (rc != SQLITE_DONE) {
    MIVAR_ERR("Database Create Table Query failed...%s\n", op);
    return rc;
  }
  MIVAR_PROG("Database Created Successfully...%s\n", op);
  return SQLITE_OK;
}

int InsertStatusRow(int registerId, const char* value) {
  Connection db("CreateStatusDB");
  if (!db.ok()) return db.openCode();
  int rc = StepWrite(db, "INSERT INTO StatusTable (RegisterId, RegisterValue, Status) VALUES (?1, ?2, 0)",
                     [&](sqlite3_stmt* s) {
                       sqlite3_bind_int(s, 1, registerId);
                       sqlite3_bind_text(s, 2, value, -1, SQLITE_STATIC);
                     });
  if (rc != SQLITE_DONE) {
    MIVAR_ERR("Database insert query failed...%s\n", "CreateStatusDB");
    return rc;
  }
  MIVAR_PROG("Database Inserted ...%s\n", "CreateStatusDB");
  return SQLITE_OK;
}
}  // namespace

int CreateWebDB(void) {
  // The file lives on a memory file system and is empty after a boot; a start
  // without a boot must begin as clean, or the first fill would add a second
  // set of rows to the previous run's.
  std::string path = MivarSettingsDBPath();
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
  // Peers read it and nobody else may (its journal takes the same mode and group).
  if (!MivarCreateSharedFile(path, MIVAR_PEER_READ_FILE_MODE))
    MIVAR_ERR("Database connection failed...%s\n", "CreateWebDB");
  return CreateTable("CreateWebDB", MIVAR_SQL_CREATE_MONITORSETTINGS);
}

int CreateStatusDB(void) {
  int rc = CreateTable("CreateStatusDB", MIVAR_SQL_CREATE_STATUSTABLE);
  if (rc != SQLITE_OK) return rc;
  rc = InsertStatusRow(MIVAR_STATE, "MivarState");
  if (rc != SQLITE_OK) return rc;
  return InsertStatusRow(FWU_STATUS, "FWU Status");
}

// ---- Store operations ----

namespace {
// 0 written, SQLITE_BUSY kept pending, -1 failed.
int InsertResult(int rc) { return rc == SQLITE_DONE ? 0 : rc == SQLITE_BUSY ? SQLITE_BUSY : -1; }
}  // namespace

int InsertWebDB(int RegisterId, int RegisterValue, int GroupId, const char* GroupName) {
  int rc = InsertRow("InsertWebDB", RegisterId, Decimal(RegisterValue), GroupId, GroupName);
  if (rc == SQLITE_CONSTRAINT) MIVAR_ERR("Database insert query failed...%s\n", "InsertWebDB");
  return InsertResult(rc);
}

int InsertWebDBFloat(int RegisterId, int GroupId, const char* GroupName, float RegisterValue) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(RegisterValue));
  int rc = InsertRow("InsertWebDBFloat", RegisterId, buf, GroupId, GroupName);
  if (rc == SQLITE_CONSTRAINT) MIVAR_ERR("Database insert query failed...%s\n", "InsertWebDBFloat");
  return InsertResult(rc);
}

int InsertWebDBString(int RegisterId, const char* RegisterValue, int GroupId, const char* GroupName) {
  int rc = InsertRow("InsertWebDBString", RegisterId, RegisterValue ? RegisterValue : "", GroupId, GroupName);
  if (rc == SQLITE_CONSTRAINT) MIVAR_ERR("Database insert query failed...%s\n", "InsertWebDBString");
  return rc;
}

int UpdateWebDB(int RegisterId, int RegisterValue, int GroupId) {
  return UpdateRow("UpdateWebDB", RegisterId, Decimal(RegisterValue), GroupId);
}

int WebDBUpdateFloat(int RegisterId, int GroupId, float RegisterValue) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(RegisterValue));
  return UpdateRow("WebDBUpdateFloat", RegisterId, buf, GroupId);
}

int UpdateWebDBString(int RegisterId, const char* RegisterValue, int GroupId) {
  return UpdateRow("UpdateWebDBString", RegisterId, RegisterValue ? RegisterValue : "", GroupId);
}

int RetrieveMivarSettingsDB(int RegisterId, int GroupId, char* RegisterValue, size_t size) {
  std::string pending;
  if (mivardb::PendingRegisterText(RegisterId, GroupId, &pending)) {
    // Kept in the mirror while the database was busy: the daemon reads what it wrote.
    mivardb::CopyBounded(RegisterValue, size, pending.c_str());
    return 0;
  }
  Connection db("RetrieveMivarSettingsDB");
  if (!db.ok()) return -1;
  mivardb::Statement stmt;
  if (stmt.Prepare(db.get(), kSelectSql) != SQLITE_OK) {
    MIVAR_ERR("Selecting data from DB Failed %s\n", "RetrieveMivarSettingsDB");
    return -1;
  }
  sqlite3_bind_int(stmt.get(), 1, RegisterId);
  sqlite3_bind_int(stmt.get(), 2, GroupId);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  mivardb::CopyBounded(RegisterValue, size, text ? reinterpret_cast<const char*>(text) : "");
  return 0;
}

int UpdateStatusDB(int RegisterId, int StatusValue) {
  int rc = mivardb::WriteMirror("UpdateStatusDB",
                                {mivardb::MirrorWrite::Status, RegisterId, 0, std::string(), StatusValue, 0, std::string()});
  if (rc == SQLITE_DONE) MIVAR_PROG("Database Updated ...%s\n", "UpdateStatusDB");
  return rc;
}

// ---- Value codes ----

int GetMenuLanguageEnum(uint8_t* Language) {
  if (!Language) return 0;
  switch (*Language) {
    case 0: *Language = 3; break;
    case 1: *Language = 0; break;
    case 3: *Language = 4; break;
    case 4: *Language = 1; break;
    default: break;  // 2 and codes above 4 are stored as they are
  }
  return 0;
}

void FormatMacAddress(const unsigned char mac[6], char out[18]) {
  std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// ---- Group writers ----

int UpdateColorSpaceInfoInMonitorDB(const ColorSpacePresetDetails* p) {
  if (!p) return -1;
  const bool refresh = CreateDB != 0;
  const ColorSpaceData& d = p->sColorSpaceData;
  int rc = StoreNumber(LUMINANCE, COLOR_SPACE_ID, p->CurrentLuminance);
  if (refresh) UpdateLuminanceColorspaceDB(p->CurrentLuminance, p->CurrentColorSpace);
  rc = StoreNumber(ACTIVE_COLORSPACE, COLOR_SPACE_ID, p->CurrentColorSpace);
  if (refresh) {
    // A get request only reads the group; it changes nothing worth logging.
    if (sMivarState.State != MIVAR_STATE_GET_REQUEST) CommitRecentActivity(ACTIVE_COLORSPACE, p->CurrentColorSpace);
    UpdateWebDB(INFO_COLOR_SPACE, p->CurrentColorSpace, OSTREL_INFO_ID);
  }
  struct Coordinate {
    int RegisterId;
    int Value;
  };
  // The u'v' rows are kept for the readers' layout; the report has no u'v'.
  const Coordinate coords[] = {
      {RED_PRIMARY_X, d.sRedPrimary.x},     {RED_PRIMARY_Y, d.sRedPrimary.y},     {RED_PRIMARY_U, 0},
      {RED_PRIMARY_V, 0},                   {GREEN_PRIMARY_X, d.sGreenPrimary.x}, {GREEN_PRIMARY_Y, d.sGreenPrimary.y},
      {GREEN_PRIMARY_U, 0},                 {GREEN_PRIMARY_V, 0},                 {BLUE_PRIMARY_X, d.sBluePrimary.x},
      {BLUE_PRIMARY_Y, d.sBluePrimary.y},   {BLUE_PRIMARY_U, 0},                  {BLUE_PRIMARY_V, 0},
      {WHITE_PRIMARY_X, d.sWhitePoint.x},   {WHITE_PRIMARY_Y, d.sWhitePoint.y},   {WHITE_PRIMARY_U, 0},
      {WHITE_PRIMARY_V, 0},
  };
  for (const Coordinate& c : coords) rc = StoreThousandths(c.RegisterId, COLOR_SPACE_ID, c.Value);
  rc = StoreRow(GAMMA, COLOR_SPACE_ID, mivardb::TenthsThreeDecimals(d.Gamma));
  rc = StoreNumber(RESET_FACTORY_CALIBRATION, COLOR_SPACE_ID, p->FactoryCalibStatus);
  rc = StoreNumber(RESET_LAST_CALIBRATION, COLOR_SPACE_ID, p->LastCalibStatus);
  CompletePendingRequest(COLOR_SPACE_ID);
  return rc;
}

int UpdateVideoSourceInfoInMonitorDB(const TesmarVideoSourceInfo* p) {
  if (!p) return -1;
  int rc = StoreNumber(VIDEO_INPUT, VIDEO_INPUT_ID, p->VideoSource);
  rc = StoreNumber(AUTO_SWITCH_STATUS, VIDEO_INPUT_ID, p->AutoSwitchStatus);
  CompletePendingRequest(VIDEO_INPUT_ID);
  return rc;
}

int UpdateImageAdjustmentInfoInMonitorDB(const TesmarImageAdjustment* p) {
  if (!p) return -1;
  const int g = IMAGE_ADJ_SETTINGS_ID;
  int rc = StoreNumber(DISPLAY_FILL_STATUS, g, p->sARSettings.CurrentAspectRatio);
  rc = StoreNumber(DCI_IMAGE_REGION, g, p->sARSettings.sDCIOptions.CurrentDCIOptions);
  rc = StoreNumber(SOURCE_SCALING_4K, g, p->sARSettings.sDCIOptions.CurrentDCIOptions4K);
  rc = StoreNumber(SHOW_CROPPED_REGION, g, p->sARSettings.sDCIOptions.ShowCroppedRegion);
  rc = StoreNumber(OPACITY_CROPPED_REGION, g, p->sARSettings.sDCIOptions.CroppedRegionOpacity);
  rc = StoreNumber(VIDEO_LEVEL_STATUS, g, p->UseVideoLevels);
  rc = StoreNumber(OVERSCAN_STATUS, g, p->Overscan);
  rc = StoreNumber(BLUE_CHANNELS_STATUS, g, p->ShowBlueChannel);
  rc = StoreNumber(OVER_DRIVE, g, p->Overdrive);
  rc = StoreNumber(DEINTERLACING_STATUS, g, p->Deinterlacer);
  rc = StoreNumber(CADENCE_DETECTION_STATUS, g, p->Cadence);
  rc = StoreNumber(IMG_VERTICAL_ACTIVE, g, p->Vactive);
  rc = StoreNumber(IMG_HORIZONTAL_ACTIVE, g, p->Hactive);
  rc = StoreNumber(SCROLL_4K_STATE, g, p->Scroll4KStatus);
  rc = StoreNumber(SCROLL_4K_POSITION_X, g, p->Scroll4KX);
  rc = StoreNumber(SCROLL_4K_POSITION_Y, g, p->Scroll4KY);
  CompletePendingRequest(g);
  return rc;
}

int UpdatePIPInfoInMonitorDB(const TesmarPIPSettings* p) {
  if (!p) return -1;
  const int g = PIP_INFO_ID;
  int rc = StoreNumber(PIP_STATE, g, p->PipMode);
  rc = StoreNumber(PIP_POSITION, g, p->PipPosition);
  rc = StoreNumber(PIP_POSITION_X, g, p->PipPositionX);
  rc = StoreNumber(PIP_POSITION_Y, g, p->PipPositionY);
  rc = StoreNumber(PIP_SIZE, g, p->PipSize);
  rc = StoreNumber(PIP_HEIGHT, g, p->PipPositionHeight);
  rc = StoreNumber(PIP_WIDTH, g, p->PipPositionWidth);
  rc = StoreNumber(PIP_SOURCE, g, p->PipSource);
  rc = StoreNumber(SWAP_PIP_PRIMARY_INPUTS, g, p->PipSwapInput);
  rc = StoreNumber(PIP_VIDEO_LEVEL_STATUS, g, p->VideoLevel);
  rc = StoreNumber(PIP_OVER_SCAN_STATUS, g, p->OverScan);
  rc = StoreNumber(PIP_DCI_IMAGE_REGION, g, p->sDigitalCinema.ImageRegion);
  rc = StoreNumber(PIP_SHOW_CROPPED_REGION, g, p->sDigitalCinema.ShowCroppedRegion);
  rc = StoreNumber(PIP_MAIN_INPUT, g, p->CurrentMainInput);
  rc = StoreNumber(PIP_VERTICAL_ACTIVE, g, p->Vactive);
  rc = StoreNumber(PIP_HORIZONTAL_ACTIVE, g, p->Hactive);
  rc = StoreNumber(DP1_STATE, g, p->DP1State);
  rc = StoreNumber(DP2_STATE, g, p->DP2State);
  rc = StoreNumber(HDMI_STATE, g, p->HDMIState);
  CompletePendingRequest(g);
  return rc;
}

int UpdateRemoteManagementInfoInMonitorDB(const RemoteConfig* p) {
  if (!p) return -1;
  const int g = REMOTE_MGMENT_ID;
  const OstrelConfiguration cfg = WithOstrelConfiguration([](const OstrelConfiguration& c) { return c; });
  int rc = StoreNumber(WEBSERVER_STATUS, g, cfg.sRemoteManagement.WebServerStatus);
  rc = StoreNumber(IP_CONFIGURATION_MODE, g, cfg.sRemoteManagement.sIPConfig.IPMode);
  rc = StoreRow(IP_ADDRESS, g, BoundedText(p->IPAddress, MIVAR_IP_TEXT_LEN));
  rc = StoreRow(SUBNET_MASK, g, BoundedText(p->SubnetMask, MIVAR_IP_TEXT_LEN));
  rc = StoreRow(GATEWAY, g, BoundedText(p->Gateway, MIVAR_IP_TEXT_LEN));
  // Read anew at every report: the interface may have been replaced meanwhile.
  unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
  GetMacAddress(mac);
  char macText[18];
  FormatMacAddress(mac, macText);
  rc = StoreRow(MAC_ADDRESS, g, macText);
  rc = StoreNumber(WS_MANAGEMENT_STATUS, g, cfg.sWSManagement.WSStatus);
  rc = StoreNumber(WS_IDENTIFY_STATUS, g, cfg.sWSManagement.IdentifyStatus);
  CompletePendingRequest(g);
  return rc;
}

int UpdateManagementInfoInMonitorDB(const Management* p) {
  if (!p) return -1;
  const int g = MANAGEMENT_ID;
  int rc = StoreNumber(AUTO_SLEEP_MODE, g, p->PowerSaver);
  rc = StoreNumber(POWER_ON_RECALL_STATUS, g, p->PowerOnRecall);
  rc = StoreNumber(DDC_CI_COMM_STATUS, g, p->DDCCICommunication);
  rc = StoreNumber(AUTO_EDID_STATUS, g, p->EDIDUpdate);
  rc = StoreNumber(HOT_PLUG_INITIATE, g, p->HotPlugInitiate);
  rc = StoreNumber(MANAGEMENT_INTERNAL_PROCESSOR, g, p->ManageInternalProcessor);
  rc = StoreNumber(FW_STATUS, g, p->FWURights);
  rc = StoreNumber(CALIBRATION_STATUS, g, p->CalibrationSupport);
  rc = StoreNumber(DP_HPD_STATUS, g, p->DPHPDStatus);
  rc = StoreNumber(DP_COMPACTABILITY_MODE, g, p->DisplayPortCompactability);
  CompletePendingRequest(g);
  return rc;
}

int UpdateOsdSettingsInfoInMonitorDB(const OSDConfig* p) {
  if (!p) return -1;
  const int g = MENU_SETTINGS_ID;
  int rc = StoreNumber(SHOW_POWER_ON_INFO_STATUS, g, p->ShowInfoOnPowerOn);
  rc = StoreNumber(SHOW_SOURCE_INFO_STATUS, g, p->ShowInfoOnInputSourceChange);
  rc = StoreNumber(SHOW_COLORSPACE_INFO_STATUS, g, p->ShowInfoOnColorSpaceChange);
  rc = StoreNumber(WARMUP_TIME_REMINDER, g, p->RemindWarmUpTime);
  rc = StoreNumber(CALIBRATION_NOTIFICATION_STATUS, g, p->NotifyCalibrationDue);
  rc = StoreNumber(OSD_POSITION_X, g, p->Pos.x);
  rc = StoreNumber(OSD_POSITION_Y, g, p->Pos.y);
  rc = StoreNumber(MENU_TIMEOUT, g, p->TimeOut);
  rc = StoreNumber(OPACITY_VALUE, g, p->Opacity);
  rc = StoreNumber(DISPLAY_ROTATION_STATUS, g, p->DisplayRotation);
  uint8_t language = p->Lang;
  GetMenuLanguageEnum(&language);
  rc = StoreNumber(MENU_LANGUAGE, g, language);
  CompletePendingRequest(g);
  return rc;
}

int UpdateFunctionButtonInfoInMonitorDB(const FunctionButtonConfig* p) {
  if (!p) return -1;
  const int g = FUNCTION_BTN_ID;
  int rc = StoreNumber(FUNCTION_BUTTON_F1, g, p->FunctionBtn1);
  rc = StoreNumber(FUNCTION_BUTTON_F2, g, p->FunctionBtn2);
  rc = StoreNumber(FUNCTION_BUTTON_F3, g, p->FunctionBtn3);
  rc = StoreNumber(FUNCTION_BUTTON_F4, g, p->FunctionBtn4);
  rc = StoreNumber(FUNCTION_BUTTON_MODE, g, p->FuncBtnMode);
  CompletePendingRequest(g);
  return rc;
}

int UpdateBezelButtonInfoInMonitorDB(const BezelButtonConfig* p) {
  if (!p) return -1;
  const int g = BEZEL_BTN_ID;
  int rc = StoreNumber(BEZEL_BUTTON_COLOR, g, p->Color);
  rc = StoreNumber(BEZEL_BUTTON_BRIGHTNESS, g, p->Brightness);
  rc = StoreNumber(BEZEL_BUTTON_AUTOFADE_STATUS, g, p->AutoFade);
  CompletePendingRequest(g);
  return rc;
}

int UpdateInformationInMonitorDB(const TesmarMonitorInfo* p) {
  if (!p) return -1;
  const int g = OSTREL_INFO_ID;
  int rc = StoreRow(INFO_DISPLAY_MODE, g, BoundedText(p->DisplayMode, MIVAR_DISPLAY_MODE_STORED_LEN));
  rc = StoreNumber(INFO_COLOR_SPACE, g, p->ColorSpace);
  rc = StoreNumber(INFO_PIPELINE_DELAY, g, p->PipelineDelay);
  rc = StoreNumber(INFO_CALIBRATION_HOURS, g, p->CalibrationHours);
  rc = StoreNumber(INFO_BACKLIGHT_HOURS, g, p->BacklightHours);
  CompletePendingRequest(g);
  return rc;
}

int UpdateRevisionInMonitorDB(const OstrelInfo* p) {
  if (!p) return -1;
  // Group 10 has no rows of its own: its two texts are the last rows of group 9.
  const int g = OSTREL_INFO_ID;
  int rc = StoreRow(INFO_SERIAL_NUMBER, g, BoundedText(p->SerialNum, MIVAR_SERIAL_NUM_LEN));
  std::string revision = BoundedText(p->FirmwareRevision, MIVAR_FIRMWARE_REVISION_LEN);
  rc = StoreRow(INFO_FIRMWARE_REVISION, g, revision);
  UpdateRevisionforWSMAN(revision.c_str());
  CompletePendingRequest(VERSION_INFO_ID);
  return rc;
}

int UpdateTestPatternDB(const TesmarTestPatternInfo* p) {
  if (!p) return -1;
  const int g = TEST_PATTERN_ID;
  int rc = StoreNumber(TEST_PATTERN_WEB, g, p->TestPattern);
  rc = StoreNumber(TEST_PATTERN_DISABLE, g, p->TestPatternStatus);
  rc = StoreNumber(TEST_PATTERN_RED, g, p->TestPatternRedValue);
  rc = StoreNumber(TEST_PATTERN_GREEN, g, p->TestPatternGreenValue);
  rc = StoreNumber(TEST_PATTERN_BLUE, g, p->TestPatternBlueValue);
  rc = StoreNumber(TEST_PATTERN_STATUS, g, p->TestPatternCurrentStatus);
  CompletePendingRequest(g);
  return rc;
}
