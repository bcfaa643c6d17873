// The simulated monitor's settings and their report records.
#include "tesmarsim/MonitorState.h"

#include <algorithm>
#include <cstring>

namespace tesmarsim {
namespace {

// Report record sizes by group; 0: the group has no record.
constexpr size_t kRecordSize[16] = {21, 2, 20, 25, 20, 10, 14, 5, 3, 32, 16, 0, kColorSpaceDbSize, 0, kFactoryIdSize,
                                    6};

// Where each register sits in its group's record. Group 0 mirrors the active
// preset (offsets within the group 0 record); group 10's texts and group 9's
// display mode are set as texts, not as registers.
constexpr RegisterField kFields[] = {
    {0, 0, 0, 1},    {0, 1, 1, 1},    {0, 19, 2, 1},   {0, 20, 3, 1},   {0, 2, 4, 2},    {0, 3, 6, 2},
    {0, 6, 8, 2},    {0, 7, 10, 2},   {0, 10, 12, 2},  {0, 11, 14, 2},  {0, 14, 16, 2},  {0, 15, 18, 2},
    {0, 18, 20, 1},  {1, 25, 0, 1},   {1, 26, 1, 1},   {2, 30, 0, 1},   {2, 31, 1, 1},   {2, 32, 2, 1},
    {2, 33, 3, 1},   {2, 34, 4, 1},   {2, 35, 5, 1},   {2, 36, 6, 1},   {2, 37, 7, 1},   {2, 38, 8, 1},
    {2, 39, 9, 1},   {2, 40, 10, 1},  {2, 41, 11, 2},  {2, 42, 13, 2},  {2, 43, 15, 1},  {2, 44, 16, 2},
    {2, 45, 18, 2},  {3, 50, 0, 1},   {3, 51, 1, 1},   {3, 52, 2, 2},   {3, 53, 4, 2},   {3, 54, 6, 1},
    {3, 56, 7, 2},   {3, 55, 9, 2},   {3, 57, 11, 1},  {3, 58, 12, 1},  {3, 59, 13, 1},  {3, 60, 14, 1},
    {3, 61, 15, 1},  {3, 62, 16, 1},  {3, 63, 17, 1},  {3, 64, 18, 2},  {3, 65, 20, 2},  {3, 66, 22, 1},
    {3, 67, 23, 1},  {3, 68, 24, 1},  {4, 91, 2, 1},   {4, 92, 3, 1},   {4, 93, 4, 1},   {4, 94, 5, 1},
    {4, 85, 6, 1},   {4, 86, 7, 1},   {4, 87, 8, 4},   {4, 88, 12, 4},  {4, 89, 16, 4},  {5, 70, 0, 1},
    {5, 71, 1, 1},   {5, 72, 2, 1},   {5, 73, 3, 1},   {5, 74, 4, 1},   {5, 79, 5, 1},   {5, 75, 6, 1},
    {5, 76, 7, 1},   {5, 77, 8, 1},   {5, 78, 9, 1},   {6, 100, 0, 1},  {6, 101, 1, 1},  {6, 102, 2, 1},
    {6, 103, 3, 1},  {6, 104, 4, 1},  {6, 105, 5, 2},  {6, 106, 7, 2},  {6, 107, 9, 1},  {6, 108, 10, 2},
    {6, 109, 12, 1}, {6, 110, 13, 1}, {7, 115, 0, 1},  {7, 116, 1, 1},  {7, 117, 2, 1},  {7, 118, 3, 1},
    {7, 119, 4, 1},  {8, 120, 0, 1},  {8, 121, 1, 1},  {8, 122, 2, 1},  {9, 131, 25, 1}, {9, 132, 26, 2},
    {9, 134, 28, 2}, {9, 135, 30, 2}, {15, 170, 0, 1}, {15, 171, 1, 1}, {15, 172, 2, 1}, {15, 173, 3, 1},
    {15, 174, 4, 1}, {15, 175, 5, 1},
};

// Group 12 (ColorSpaceDB) offsets.
constexpr size_t kDbNum = 0, kDbWhiteType = 1, kDbGamma = 2, kDbLuminance = 3, kDbName = 4, kDbUv = 19, kDbXy = 35;
// A name of 15 characters fills the field with no terminating zero, so readers must stop at this
// length as GetText does.
constexpr size_t kNameLen = 15;
// Calibration preset record (ColorSpacePresets) offsets.
constexpr size_t kCpNum = 0, kCpStore = 1, kCpGamut = 2, kCpRed = 3, kCpGreen = 7, kCpBlue = 11, kCpWhiteType = 15,
                 kCpWhite = 16, kCpGamma = 20, kCpLuminance = 21, kCpValidate = 22, kCpName = 23, kCpCalibDone = 38,
                 kCpUv = 39;
// White sits apart from the three primaries because the white type byte at 15 comes between them,
// so loops take their xy offsets from this table. The uv pairs are contiguous and use kCpUv + 4 *
// c instead.
constexpr size_t kCpXy[4] = {kCpRed, kCpGreen, kCpBlue, kCpWhite};

// Stores the low byte first: 3840 is 0x0F00 and becomes 00 0F. Bits above the sixteenth are
// dropped, and a negative value is kept in two's complement.
void Put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
// The cast brings back the sign, so FF FF reads as -1 and not as 65535.
int16_t Get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Clears the whole field first, so a shorter text leaves nothing of a longer one behind. Text of
// the field's length or more is cut and has no terminating zero.
void PutText(uint8_t* p, size_t field, std::string_view text) {
  std::memset(p, 0, field);
  std::memcpy(p, text.data(), std::min(field, text.size()));
}

// Stops at the first zero or at the end of the field, which covers texts that fill the field
// without a terminator.
std::string GetText(const uint8_t* p, size_t field) {
  size_t n = 0;
  while (n < field && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The xy rows are red, green, blue and white, in thousandths, which is the order kCpXy and the
// preset records rely on.
struct PresetDefault {
  const char* name;
  uint8_t gamut, whiteType, gamma, luminance;
  int16_t xy[4][2];
};

// The factory presets, in COLOR_PRESET order; preset 6 is the panel's own gamut.
constexpr PresetDefault kPresetDefaults[kPresetCount] = {
    {"sRGB D65", 1, 1, 22, 120, {{640, 330}, {300, 600}, {150, 60}, {313, 329}}},
    {"sRGB D50", 1, 2, 22, 120, {{640, 330}, {300, 600}, {150, 60}, {346, 359}}},
    {"Adobe RGB", 2, 1, 22, 160, {{640, 330}, {210, 710}, {150, 60}, {313, 329}}},
    {"BT.709", 1, 1, 24, 100, {{640, 330}, {300, 600}, {150, 60}, {313, 329}}},
    {"BT.2020", 4, 1, 24, 100, {{708, 292}, {170, 797}, {131, 46}, {313, 329}}},
    {"DCI-P3", 5, 4, 26, 48, {{680, 320}, {265, 690}, {150, 60}, {314, 351}}},
    {"Native", 6, 0, 22, 250, {{720, 300}, {150, 820}, {135, 35}, {305, 325}}},
};

}  // namespace

// Converts CIE xy to 1976 u'v', both in thousandths. For white 313, 329 the divisor is -0.626 +
// 3.948 + 3 = 6.322, which gives u = 198 and v = 468.
void XyToUv(int16_t x, int16_t y, int16_t& u, int16_t& v) {
  const double fx = x / 1000.0, fy = y / 1000.0;
  const double d = -2 * fx + 12 * fy + 3;
  // Coordinates outside the real colour range can bring the divisor to zero or below, for example
  // x = 1500 with y = 0. Zero is stored then, which avoids the division.
  if (d <= 0) {
    u = v = 0;
    return;
  }
  // Adding 0.5 before the cast rounds a positive result to the nearest thousandth, since the cast
  // alone would cut it off.
  u = static_cast<int16_t>(4 * fx / d * 1000 + 0.5);
  v = static_cast<int16_t>(9 * fy / d * 1000 + 0.5);
}

// A number outside 0 to 15 gives 0, the same as a group without a record, so callers need one test
// for both before they index groups_.
size_t GroupRecordSize(int group) { return group >= 0 && group < 16 ? kRecordSize[group] : 0; }

// Returns a pointer into the static table, or null for a register that has no row. A row also
// vouches for the group number and offset, so callers index groups_ without a further range check.
const RegisterField* MonitorState::Field(int group, int reg) {
  for (const RegisterField& f : kFields)
    if (f.group == group && f.reg == reg) return &f;
  return nullptr;
}

MonitorState::MonitorState() {
  // Sizes the records before single bytes are set below. Group 12 stays empty because Record
  // builds it from a preset at each request.
  for (int g = 0; g < 16; ++g)
    if (g != kGroupPresetParameters) groups_[g].assign(kRecordSize[g], 0);
  for (int i = 0; i < kPresetCount; ++i) {
    const PresetDefault& d = kPresetDefaults[i];
    Preset& p = presets_[i];
    p.number = static_cast<uint8_t>(i);
    p.storeIndex = static_cast<uint8_t>(i);
    p.gamutType = d.gamut;
    p.whitePointType = d.whiteType;
    p.gamma = d.gamma;
    p.luminance = d.luminance;
    p.name = d.name;
    for (int c = 0; c < 4; ++c) {
      p.xy[c][0] = d.xy[c][0];
      p.xy[c][1] = d.xy[c][1];
      // The factory table holds xy alone, so uv is derived here and the two forms agree from the
      // start.
      XyToUv(p.xy[c][0], p.xy[c][1], p.uv[c][0], p.uv[c][1]);
    }
  }
  // Plausible factory settings: DisplayPort 1, auto switch on, menus shown,
  // web server and WS-Management running with a static loopback-range address.
  groups_[kGroupColorSpace][2] = 1;  // factory calibration passed
  // A brace list replaces the whole vector, so it must keep the length given in kRecordSize, or
  // the field offsets would run past the end.
  groups_[kGroupVideoInput] = {0, 1};
  // These indexes are record offsets and not register numbers: register 41, for instance, sits at
  // offset 11 and register 42 at 13.
  Put16(&groups_[kGroupImageAdjust][11], 2160);
  Put16(&groups_[kGroupImageAdjust][13], 3840);
  std::vector<uint8_t>& pip = groups_[kGroupPip];
  pip[1] = 3;
  Put16(&pip[2], 2880);
  Put16(&pip[4], 1620);
  pip[6] = 1;
  Put16(&pip[7], 960);
  Put16(&pip[9], 540);
  pip[11] = 2;
  Put16(&pip[18], 2160);
  Put16(&pip[20], 3840);
  pip[22] = 1;
  groups_[kGroupRemote] = {0, 1, 1, 1, 1, 0, 1, 1, 127, 0, 10, 2, 255, 255, 255, 0, 127, 0, 10, 1};
  groups_[kGroupManagement] = {1, 1, 1, 1, 0, 0, 1, 0, 1, 1};
  std::vector<uint8_t>& menu = groups_[kGroupMenu];
  // The zeros at 5, 7 and 10 hold the place of 16-bit fields that the next lines fill in.
  menu = {1, 1, 1, 1, 1, 0, 0, 0, 0, 30, 0, 0, 0, 0};
  Put16(&menu[5], 50);
  Put16(&menu[7], 50);
  Put16(&menu[10], 100);
  groups_[kGroupFunctionButtons] = {1, 2, 3, 4, 0};
  groups_[kGroupBezel] = {1, 50, 1};
  SetDisplayMode("3840x2160 60Hz DP1");
  Put16(&groups_[kGroupInfo][26], 16);
  Put16(&groups_[kGroupInfo][28], 12);
  Put16(&groups_[kGroupInfo][30], 420);
  SetSerialNumber("MV24A00042");
  SetFirmwareRevision("2.2.0");
  groups_[kGroupTestPattern] = {0, 0, 255, 255, 255, 0};
  const char fid[] = "FAC-0042-7B";
  // The array is 12 bytes long with its terminator, so kFactoryIdSize must not exceed that.
  std::memcpy(factoryId_.data(), fid, kFactoryIdSize);
  // FTP details: static address, server address, user, password.
  const uint8_t ftpHead[8] = {127, 0, 10, 2, 127, 0, 10, 9};
  // The addresses take bytes 0 to 7, and two 15-byte text fields follow at 8 and 23, so ftp_ needs
  // room for 38 bytes.
  std::memcpy(ftp_.data(), ftpHead, sizeof ftpHead);
  PutText(ftp_.data() + 8, 15, "factory");
  PutText(ftp_.data() + 23, 15, "f4ctory-pass");
  // Must come after the presets and the management record are filled, since their values are
  // copied from here into the other records.
  SyncDerived();
}

// Copies one way, from the active preset and the management record into the records that mirror
// them. Whatever was in the mirrored bytes is overwritten, so a change has to be made at the
// source and followed by this call.
void MonitorState::SyncDerived() {
  const Preset& p = presets_[active_];
  std::vector<uint8_t>& g0 = groups_[kGroupColorSpace];
  g0[0] = p.luminance;
  g0[1] = static_cast<uint8_t>(active_);
  for (int c = 0; c < 4; ++c) {
    // x goes to 4 + 4c and y to 6 + 4c, so white (c = 3) lands at 16 and 18. Bytes 2 and 3 are not
    // touched: registers 19 and 20 keep their values there.
    Put16(&g0[4 + 4 * c], p.xy[c][0]);
    Put16(&g0[6 + 4 * c], p.xy[c][1]);
  }
  g0[20] = p.gamma;
  groups_[kGroupInfo][25] = static_cast<uint8_t>(active_);
  // The firmware rights and calibration support are one setting, reported in
  // both the remote-management and the management group.
  groups_[kGroupRemote][0] = groups_[kGroupManagement][7];
  groups_[kGroupRemote][1] = groups_[kGroupManagement][8];
}

// An empty result means there is no report, and the group request handler then sends no answer.
// The preset argument counts for group 12 alone.
std::vector<uint8_t> MonitorState::Record(int group, int preset) const {
  if (group == kGroupPresetParameters) {
    if (preset < 0 || preset >= kPresetCount) return {};
    const Preset& p = presets_[preset];
    std::vector<uint8_t> r(kColorSpaceDbSize, 0);
    r[kDbNum] = p.number;
    r[kDbWhiteType] = p.whitePointType;
    r[kDbGamma] = p.gamma;
    r[kDbLuminance] = p.luminance;
    PutText(&r[kDbName], kNameLen, p.name);
    for (int c = 0; c < 4; ++c) {
      // In this layout the four uv pairs come first, at 19 to 34, and the xy pairs follow at 35 to
      // 50.
      Put16(&r[kDbUv + 4 * c], p.uv[c][0]);
      Put16(&r[kDbUv + 4 * c + 2], p.uv[c][1]);
      Put16(&r[kDbXy + 4 * c], p.xy[c][0]);
      Put16(&r[kDbXy + 4 * c + 2], p.xy[c][1]);
    }
    return r;
  }
  if (group == kGroupFactoryId) return {factoryId_.begin(), factoryId_.end()};
  // This test has to precede the indexing, as it also turns away group numbers outside the array.
  if (GroupRecordSize(group) == 0) return {};
  return groups_[group];
}

// A refusal leaves the state as it was. One- and two-byte registers take their content from value,
// four-byte registers from data, so a caller must fill in both to match.
MonitorState::SetResult MonitorState::SetRegister(int group, int reg, int32_t value, std::span<const uint8_t, 4> data) {
  if (group == kGroupReset) {
    // 9: the web application's factory reset; 19, 20: calibration resets;
    // 140 to 144: the factory reset, DP compatibility, the administrator
    // password and the display settings.
    const bool known = reg == 9 || reg == 19 || reg == 20 || (reg >= 140 && reg <= 144);
    // kCommand tells the caller that the number is known, but no setting changes here.
    return known ? SetResult::kCommand : SetResult::kRefused;
  }
  if (group == kGroupQuickAction) return reg >= 150 && reg <= 159 ? SetResult::kCommand : SetResult::kRefused;
  if (group == kGroupColorSpace) {
    Preset& p = presets_[active_];
    const int16_t v16 = static_cast<int16_t>(value);
    switch (reg) {
      case 0:
        if (value < 0 || value > 255) return SetResult::kRefused;
        p.luminance = static_cast<uint8_t>(value);
        break;
      // Returns at once because SelectPreset has already synced, and p still refers to the preset
      // that was active before.
      case 1:
        if (!SelectPreset(value)) return SetResult::kRefused;
        return SetResult::kApplied;
      case 2:
      case 3:
      case 6:
      case 7:
      case 10:
      case 11:
      case 14:
      case 15: {
        // Register 11 gives c = 2 and k = 1, the y of blue. The uv pair of that colour is
        // recomputed so that it follows the new xy.
        const int c = (reg - 2) / 4, k = (reg - 2) % 4;
        p.xy[c][k] = v16;
        XyToUv(p.xy[c][0], p.xy[c][1], p.uv[c][0], p.uv[c][1]);
        break;
      }
      case 4:
      case 5:
      case 8:
      case 9:
      case 12:
      case 13:
      case 16:
      case 17: {
        // Register 13 gives c = 2 and k = 1, the v of blue. The xy pair is left as it is, so a
        // later write to xy replaces what is set here.
        const int c = (reg - 4) / 4, k = (reg - 4) % 4;
        p.uv[c][k] = v16;
        break;
      }
      case 18:
        if (value < 0 || value > 255) return SetResult::kRefused;
        p.gamma = static_cast<uint8_t>(value);
        break;
      case 19:
      // Registers 19 and 20 map to record bytes 2 and 3. They belong to no preset, so they are
      // kept in the record itself.
      case 20: groups_[kGroupColorSpace][reg - 17] = static_cast<uint8_t>(value); break;
      default: return SetResult::kRefused;
    }
    SyncDerived();
    return SetResult::kApplied;
  }
  const RegisterField* f = Field(group, reg);
  if (!f) return SetResult::kRefused;
  uint8_t* at = &groups_[group][f->offset];
  if (f->size == 1) {
    if (value < 0 || value > 255) return SetResult::kRefused;
    *at = static_cast<uint8_t>(value);
  } else if (f->size == 2) {
    Put16(at, value);
  } else {
    // The bytes keep their order, so the first is the most significant when Register reads them
    // back.
    std::copy(data.begin(), data.end(), at);
  }
  // The record just written may be a source for mirrored bytes, as management bytes 7 and 8 are.
  SyncDerived();
  return SetResult::kApplied;
}

// Gives nothing for a register without a row. Group 0 is read from its mirror record, so the value
// is right as long as each preset change was synced.
std::optional<int32_t> MonitorState::Register(int group, int reg) const {
  const RegisterField* f = Field(group, reg);
  if (!f) return std::nullopt;
  const uint8_t* at = &groups_[group][f->offset];
  if (f->size == 1) return *at;
  if (f->size == 2) return Get16(at);
  // The first byte is widened to unsigned before the shift by 24, as shifting a set top bit into a
  // signed int is to be avoided. Bytes 127, 0, 10, 2 give 0x7F000A02.
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3]);
}

bool MonitorState::SelectPreset(int index) {
  if (index < 0 || index >= kPresetCount) return false;
  active_ = index;
  SyncDerived();
  return true;
}

void MonitorState::SetLuminance(int cdm2) {
  // Out-of-range values are clamped here, so 300 becomes 255, whereas a write to register 0
  // refuses them.
  presets_[active_].luminance = static_cast<uint8_t>(std::clamp(cdm2, 0, 255));
  SyncDerived();
}

// Builds the calibration layout, which differs from group 12. The last uv pair ends at byte 55, so
// kColorSpacePresetsSize must cover that.
std::vector<uint8_t> MonitorState::PresetRecord(int index) const {
  if (index < 0 || index >= kPresetCount) return {};
  const Preset& p = presets_[index];
  std::vector<uint8_t> r(kColorSpacePresetsSize, 0);
  r[kCpNum] = p.number;
  r[kCpStore] = p.storeIndex;
  r[kCpGamut] = p.gamutType;
  for (int c = 0; c < 4; ++c) {
    Put16(&r[kCpXy[c]], p.xy[c][0]);
    Put16(&r[kCpXy[c] + 2], p.xy[c][1]);
    Put16(&r[kCpUv + 4 * c], p.uv[c][0]);
    Put16(&r[kCpUv + 4 * c + 2], p.uv[c][1]);
  }
  r[kCpWhiteType] = p.whitePointType;
  r[kCpGamma] = p.gamma;
  r[kCpLuminance] = p.luminance;
  r[kCpValidate] = p.validate;
  PutText(&r[kCpName], kNameLen, p.name);
  r[kCpCalibDone] = p.calibDone;
  return r;
}

bool MonitorState::StorePresetRecord(std::span<const uint8_t> r) {
  // Both tests come before the first write, so a short record or an unknown preset number changes
  // nothing. Bytes beyond the record size are ignored.
  if (r.size() < kColorSpacePresetsSize || r[kCpNum] >= kPresetCount) return false;
  Preset& p = presets_[r[kCpNum]];
  p.storeIndex = r[kCpStore];
  p.gamutType = r[kCpGamut];
  for (int c = 0; c < 4; ++c) {
    p.xy[c][0] = Get16(&r[kCpXy[c]]);
    p.xy[c][1] = Get16(&r[kCpXy[c] + 2]);
    // uv is taken as sent and not derived from xy, so a stored preset reads back with the values
    // it came with.
    p.uv[c][0] = Get16(&r[kCpUv + 4 * c]);
    p.uv[c][1] = Get16(&r[kCpUv + 4 * c + 2]);
  }
  p.whitePointType = r[kCpWhiteType];
  p.gamma = r[kCpGamma];
  p.luminance = r[kCpLuminance];
  p.validate = r[kCpValidate];
  p.name = GetText(&r[kCpName], kNameLen);
  p.calibDone = r[kCpCalibDone];
  // The stored preset may be the active one, whose values are mirrored in group 0.
  SyncDerived();
  return true;
}

bool MonitorState::SetPresetName(int index, std::string_view name) {
  if (index < 0 || index >= kPresetCount) return false;
  // Cuts the name to the record's field, so the string and the report agree. No sync is needed
  // because names are not mirrored.
  presets_[index].name = std::string(name.substr(0, std::min(name.size(), kNameLen)));
  return true;
}

// The text ends before offset 25, where the active preset's number sits in the same record.
void MonitorState::SetDisplayMode(std::string_view text) { PutText(&groups_[kGroupInfo][0], 25, text); }
void MonitorState::SetSerialNumber(std::string_view text) { PutText(&groups_[kGroupVersion][0], 10, text); }
void MonitorState::SetFirmwareRevision(std::string_view text) { PutText(&groups_[kGroupVersion][10], 6, text); }

}  // namespace tesmarsim
