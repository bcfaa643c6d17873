// LUT packets from the daemon's codec over the real bus, decoded by the
// simulated scaler's own decoder into the panel's pipeline: both sides of the
// packet layout, written apart, must agree.
#include <cmath>
#include <cstring>

#include "MIVArCalibration.h"
#include "MIVArLUTCodec.h"
#include "MIVArLUTHandler.h"
#include "SimAppFixture.h"

namespace {

using namespace simapp;

// Tables bent by a power law, so a wrong decode shows in the measurement.
void FillTables(LutAndMatrix& luts, double pre, double post) {
  std::memset(&luts, 0, sizeof luts);
  uint16_t raw[LUT_COLORS][LUT_TABLE_SIZE];
  for (int type = 0; type < LUT_TYPES; ++type) {
    for (int c = 0; c < LUT_COLORS; ++c)
      for (int i = 0; i < LUT_TABLE_SIZE; ++i)
        raw[c][i] = static_cast<uint16_t>(std::lround(std::pow(i / 1023.0, type == PRE_TYPE ? pre : post) * 16383));
    ASSERT_EQ(
        CompressOstrelLut(raw, luts.MainLuts[type], luts.SteepLuts[type], &luts.Params[type], &luts.HasSteep[type]), 0);
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) luts.Matrix[r][c] = r == c ? 1024 : 0;
}

TEST_F(SimAppTest, UploadedTablesReachThePanel) {
  static LutAndMatrix luts;
  FillTables(luts, 1.0, 1.0);
  ColorSpacePresets preset{};
  preset.PresetNum = 3;
  preset.StoreIndex = 3;
  ASSERT_EQ(SendCmdArgtoTesmar(2, 3, &preset), 0);
  ASSERT_EQ(SendLuts(&luts), 0);
  EXPECT_EQ(app_->LutErrors(), std::vector<std::string>{});
  EXPECT_FALSE(app_->LutPackets(3).empty());
  ASSERT_TRUE(app_->LutLoaded(3));

  // Identity tables on preset 3 light the panel as the native pipeline does.
  UINT8 three = 3;
  ASSERT_EQ(SendCmdArgtoTesmar(2, 9, &three), 0);
  tesmarpanel::Panel native;
  for (uint8_t level : {64, 128, 255}) {
    const tesmarpanel::Xyz got = app_->Measure(level, level, level);
    const tesmarpanel::Xyz want = native.Show(level, level, level);
    EXPECT_NEAR(got.Y, want.Y, want.Y * 0.02 + 0.05) << int(level);
  }

  // Bent tables on preset 4 darken the mid-tones.
  FillTables(luts, 2.0, 1.0);
  preset.PresetNum = 4;
  preset.StoreIndex = 4;
  ASSERT_EQ(SendCmdArgtoTesmar(2, 3, &preset), 0);
  ASSERT_EQ(SendLuts(&luts), 0);
  ASSERT_TRUE(app_->LutLoaded(4));
  UINT8 four = 4;
  ASSERT_EQ(SendCmdArgtoTesmar(2, 9, &four), 0);
  EXPECT_LT(app_->Measure(128, 128, 128).Y, native.Show(128, 128, 128).Y * 0.6);
}

}  // namespace
