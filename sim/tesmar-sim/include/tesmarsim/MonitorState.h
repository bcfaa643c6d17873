// The simulated monitor's settings: the record of every register group as the
// scaler reports it (packed, little-endian), the seven colour-space presets, the
// factory identity, the factory FTP details and the test pattern. Register sets
// and menu changes go through SetRegister, which keeps the derived records (the
// active preset in group 0 and group 9, the rights shared by groups 4 and 5) in
// step. Not thread-safe: TesmarApp holds its lock around every call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesmarsim {

constexpr int kPresetCount = 7;

// Register groups with a report record.
constexpr int kGroupColorSpace = 0;
constexpr int kGroupVideoInput = 1;
constexpr int kGroupImageAdjust = 2;
constexpr int kGroupPip = 3;
constexpr int kGroupRemote = 4;
constexpr int kGroupManagement = 5;
constexpr int kGroupMenu = 6;
constexpr int kGroupFunctionButtons = 7;
constexpr int kGroupBezel = 8;
constexpr int kGroupInfo = 9;
constexpr int kGroupVersion = 10;
constexpr int kGroupReset = 11;  // commands only
constexpr int kGroupPresetParameters = 12;
constexpr int kGroupQuickAction = 13;  // commands only
constexpr int kGroupFactoryId = 14;
constexpr int kGroupTestPattern = 15;

constexpr size_t kColorSpaceDbSize = 51;       // group 12 record of one preset
constexpr size_t kColorSpacePresetsSize = 55;  // calibration preset record
constexpr size_t kFactoryIdSize = 11;
constexpr size_t kFtpDetailsSize = 38;

// Size of a group's report record, 0 for a group without one.
size_t GroupRecordSize(int group);

// One colour-space preset as the scaler keeps it.
struct Preset {
  uint8_t number = 0;
  uint8_t storeIndex = 0;
  uint8_t gamutType = 0;
  uint8_t whitePointType = 0;
  uint8_t gamma = 22;       // times 10; 0 the sRGB curve
  uint8_t luminance = 120;  // cd/m2
  uint8_t validate = 0;
  uint8_t calibDone = 0;
  std::string name;       // at most 15 characters
  int16_t xy[4][2] = {};  // red, green, blue, white; times 1000
  int16_t uv[4][2] = {};  // u'v' times 1000
};

// Where a register lives in its group's record.
struct RegisterField {
  int group;
  int reg;
  int offset;
  int size;  // 1, 2 (int16) or 4 (four bytes, the IPv4 registers)
};

class MonitorState {
 public:
  MonitorState();

  // The report record of group (with the preset index for group 12); empty for
  // a group without a record or a preset index outside 0 to 6.
  std::vector<uint8_t> Record(int group, int preset = 0) const;

  // Outcome of a set request entry.
  enum class SetResult {
    kApplied,  // the register changed
    kCommand,  // a command register (reset group, quick actions): taken, no row
    kRefused,  // unknown register for the group, or a value out of range
  };
  // value: the 16-bit value of the entry; data: its four value bytes (the
  // IPv4 registers carry the address there).
  SetResult SetRegister(int group, int reg, int32_t value, std::span<const uint8_t, 4> data);
  // A register's current value (int16 fields signed); nullopt when unknown.
  std::optional<int32_t> Register(int group, int reg) const;
  static const RegisterField* Field(int group, int reg);

  const Preset& preset(int index) const { return presets_[index]; }
  int ActivePreset() const { return active_; }
  bool SelectPreset(int index);
  // The 55-byte calibration record of a preset, and storing one (sub-command 11).
  std::vector<uint8_t> PresetRecord(int index) const;
  bool StorePresetRecord(std::span<const uint8_t> record);
  bool SetPresetName(int index, std::string_view name);
  void SetLuminance(int cdm2);

  std::array<uint8_t, kFactoryIdSize>& factoryId() { return factoryId_; }
  std::array<uint8_t, kFtpDetailsSize>& ftpDetails() { return ftp_; }
  // Texts of groups 9 and 10 (cut to their fields).
  void SetDisplayMode(std::string_view text);
  void SetSerialNumber(std::string_view text);
  void SetFirmwareRevision(std::string_view text);

 private:
  void SyncDerived();

  std::array<std::vector<uint8_t>, 16> groups_;
  std::array<Preset, kPresetCount> presets_;
  int active_ = 0;
  std::array<uint8_t, kFactoryIdSize> factoryId_{};
  std::array<uint8_t, kFtpDetailsSize> ftp_{};
};

// u'v' (times 1000) of an xy chromaticity (times 1000).
void XyToUv(int16_t x, int16_t y, int16_t& u, int16_t& v);

}  // namespace tesmarsim
