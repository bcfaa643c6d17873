// One report of every group, built byte by byte at the offsets the scaler
// uses, with distinct values per field: unsigned bytes of 128 and more,
// negative 16-bit values, full-length texts without terminator.
#pragma once

#include "MIVArColorSpaceDB.h"
#include "StoreTestSupport.h"
#include "TesmarConfig.h"

namespace storetest {

// Chromaticities are in thousandths, so red x of 640 stands for 0.640. The default luminance of
// 200 does not fit a signed byte, and the default active preset 3 is one that kPresets holds. Blue
// y of -5 goes in as 0xFFFB, which puts FB at byte 14 and FF at byte 15.
inline ColorSpacePresetDetails Group0(uint8_t luminance = 200, uint8_t active = 3) {
  return Bytes(21)
      .u8(0, luminance)
      .u8(1, active)
      .u8(2, 1)
      .u8(3, 2)
      .i16(4, 640)
      .i16(6, 330)  // red
      .i16(8, 300)
      .i16(10, 600)  // green
      .i16(12, 150)
      .i16(14, -5)  // blue
      .i16(16, 313)
      .i16(18, 329)  // white
      .u8(20, 22)    // gamma 2.2
      .As<ColorSpacePresetDetails>();
}

inline TesmarVideoSourceInfo Group1() { return Bytes(2).u8(0, 2).u8(1, 1).As<TesmarVideoSourceInfo>(); }

// The words at 11 and 13 start on odd offsets, so these bytes fit only a record packed without
// padding; As() expects its size to be exactly 20. The last word, -32768, is the lowest 16-bit
// value and is laid down as 00 80.
inline TesmarImageAdjustment Group2() {
  return Bytes(20)
      .u8(0, 1)
      .u8(1, 2)
      .u8(2, 3)
      .u8(3, 4)
      .u8(4, 250)
      .u8(5, 5)
      .u8(6, 6)
      .u8(7, 7)
      .u8(8, 8)
      .u8(9, 9)
      .u8(10, 10)
      .i16(11, 2160)
      .i16(13, 3840)
      .u8(15, 11)
      .i16(16, -100)
      .i16(18, -32768)
      .As<TesmarImageAdjustment>();
}

// The single byte at 6 pushes the next two words to the odd offsets 7 and 9. The negative word at
// 2 is 0xFF88, stored as 88 FF.
inline TesmarPIPSettings Group3() {
  return Bytes(25)
      .u8(0, 1)
      .u8(1, 2)
      .i16(2, -120)
      .i16(4, 300)
      .u8(6, 3)
      .i16(7, 960)
      .i16(9, 540)  // width, then height
      .u8(11, 4)
      .u8(12, 5)
      .u8(13, 6)
      .u8(14, 7)
      .u8(15, 8)
      .u8(16, 9)
      .u8(17, 10)
      .i16(18, 1080)
      .i16(20, 1920)
      .u8(22, 11)
      .u8(23, 12)
      .u8(24, 200)
      .As<TesmarPIPSettings>();
}

inline OstrelConfiguration Group4Config() {
  return Bytes(20)
      .u8(0, 1)
      .u8(1, 1)  // rights, calibration support
      .u8(2, 1)
      .u8(3, 0)
      .u8(4, 1)
      .u8(5, 0)  // WS-Management
      .u8(6, 1)
      .u8(7, 1)  // web server, static
      .u8(8, 192)
      .u8(9, 168)
      .u8(10, 1)
      .u8(11, 200)  // address
      .u8(12, 255)
      .u8(13, 255)
      .u8(14, 255)
      .u8(15, 0)
      .u8(16, 192)
      .u8(17, 168)
      .u8(18, 1)
      .u8(19, 1)
      .As<OstrelConfiguration>();
}

// Address and gateway fill their 15 characters: no terminator in the record.
inline RemoteConfig Group4Texts() {
  // The mask has 13 characters, so bytes 28 and 29 keep the zero fill and end it. The address has
  // no such end: it runs straight into the mask at byte 15, and a reader has to stop by field
  // length.
  return Bytes(45).text(0, "192.168.100.200").text(15, "255.255.255.0").text(30, "192.168.100.254").As<RemoteConfig>();
}

// The last byte, 130, would come out as -126 if it were read as signed.
inline Management Group5() {
  return Bytes(10)
      .u8(0, 1)
      .u8(1, 2)
      .u8(2, 3)
      .u8(3, 4)
      .u8(4, 5)
      .u8(5, 6)
      .u8(6, 7)
      .u8(7, 2)
      .u8(8, 9)
      .u8(9, 130)
      .As<Management>();
}

// The argument changes byte 12 alone, so two reports can differ in that one field. The word at 5
// is negative and on an odd offset, stored as CE FF.
inline OSDConfig Group6(uint8_t lang = 3) {
  return Bytes(14)
      .u8(0, 1)
      .u8(1, 0)
      .u8(2, 1)
      .u8(3, 2)
      .u8(4, 3)
      .i16(5, -50)
      .i16(7, 400)
      .u8(9, 60)
      .i16(10, 300)
      .u8(12, lang)
      .u8(13, 1)
      .As<OSDConfig>();
}

inline FunctionButtonConfig Group7() {
  return Bytes(5).u8(0, 11).u8(1, 12).u8(2, 13).u8(3, 14).u8(4, 1).As<FunctionButtonConfig>();
}

inline BezelButtonConfig Group8() { return Bytes(3).u8(0, 2).u8(1, 90).u8(2, 1).As<BezelButtonConfig>(); }

// 25 characters of display mode, no terminator.
inline TesmarMonitorInfo Group9() {
  // The letters end at byte 24 and the value 3 follows at once, so a read that looks for a
  // terminator would take that byte into the text.
  return Bytes(32)
      .text(0, "ABCDEFGHIJKLMNOPQRSTUVWXY")
      .u8(25, 3)
      .i16(26, 16)
      .i16(28, 1234)
      .i16(30, 20000)
      .As<TesmarMonitorInfo>();
}

// Ten characters fill bytes 0 to 9 and six fill 10 to 15. With no zero byte between them, reading
// the first text without its length would run on into the second.
inline OstrelInfo Group10() { return Bytes(16).text(0, "SN12345678").text(10, "Q8V220").As<OstrelInfo>(); }

inline TesmarTestPatternInfo Group15() {
  return Bytes(6).u8(0, 3).u8(1, 1).u8(2, 255).u8(3, 128).u8(4, 0).u8(5, 1).As<TesmarTestPatternInfo>();
}

// gamma is in tenths, 22 for 2.2. A name may have at most 15 characters, because Preset() puts the
// next field at byte 19. num has to equal the entry's index, since tests take kPresets[n] for
// preset n.
struct PresetFixture {
  uint8_t num, whitePointType, gamma, luminance;
  const char* name;
};

// The seven presets; preset 6's name fills all 15 characters.
inline const PresetFixture kPresets[7] = {
    {0, 1, 22, 120, "sRGB D65"},        {1, 2, 22, 140, "sRGB D50"}, {2, 1, 22, 160, "Adobe RGB"},
    {3, 1, 24, 100, "BT.709"},          {4, 1, 24, 100, "BT.2020"},  {5, 4, 26, 48, "DCI-P3"},
    {6, 0, 20, 250, "NativeGamut1234"},
};

// Only the first five fields come from the fixture; the chromaticities are the same for every
// preset. A test that needs another value changes the returned copy.
inline ColorSpaceDB Preset(const PresetFixture& p) {
  return Bytes(51)
      .u8(0, p.num)
      .u8(1, p.whitePointType)
      .u8(2, p.gamma)
      .u8(3, p.luminance)
      .text(4, p.name)
      .i16(19, 451)
      .i16(21, 523)
      .i16(23, 125)
      .i16(25, 563)  // red, green u'v'
      .i16(27, 175)
      .i16(29, 158)
      .i16(31, 198)
      .i16(33, 468)  // blue, white u'v'
      .i16(35, 640)
      .i16(37, 330)
      .i16(39, 300)
      .i16(41, 600)  // red, green xy
      .i16(43, 150)
      .i16(45, 60)
      .i16(47, 313)
      .i16(49, 329)  // blue, white xy
      .As<ColorSpaceDB>();
}

// The whole first fill in the order of the start-up reads.
inline void FeedFirstFill() {
  // StoreTest::SetUp leaves CreateDB at 0 for this fill, and BusyTest sets it to 1 only
  // afterwards.
  ColorSpacePresetDetails g0 = Group0();
  UpdateColorSpaceInfoInMonitorDB(&g0);
  TesmarVideoSourceInfo g1 = Group1();
  UpdateVideoSourceInfoInMonitorDB(&g1);
  TesmarImageAdjustment g2 = Group2();
  UpdateImageAdjustmentInfoInMonitorDB(&g2);
  TesmarPIPSettings g3 = Group3();
  UpdatePIPInfoInMonitorDB(&g3);
  // The binary half of group 4 is put into the global rather than passed to a writer. It is set
  // before the texts are handed over, so both halves are in place when that writer runs.
  sOstrelConfiguration = Group4Config();
  RemoteConfig g4 = Group4Texts();
  UpdateRemoteManagementInfoInMonitorDB(&g4);
  Management g5 = Group5();
  UpdateManagementInfoInMonitorDB(&g5);
  OSDConfig g6 = Group6();
  UpdateOsdSettingsInfoInMonitorDB(&g6);
  FunctionButtonConfig g7 = Group7();
  UpdateFunctionButtonInfoInMonitorDB(&g7);
  BezelButtonConfig g8 = Group8();
  UpdateBezelButtonInfoInMonitorDB(&g8);
  TesmarMonitorInfo g9 = Group9();
  UpdateInformationInMonitorDB(&g9);
  OstrelInfo g10 = Group10();
  UpdateRevisionInMonitorDB(&g10);
  TesmarTestPatternInfo g15 = Group15();
  UpdateTestPatternDB(&g15);
  for (const PresetFixture& p : kPresets) {
    ColorSpaceDB r = Preset(p);
    UpdateColorSpaceDB(&r);
  }
}

}  // namespace storetest
