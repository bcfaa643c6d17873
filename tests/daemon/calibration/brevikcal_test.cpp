// The BrevikCal file: record layout, the parse of every element kind, the
// validators' verdicts and defaults, and the copy into the working preset.
// Fixtures are written into a fresh root's stick folder; the stick's LUT
// folder check is a hook that accepts the folders the test names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "HostileTree.h"
#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArCalibrationState.h"
#include "MIVArColorMath.h"
#include "MIVArColorSpaceDB.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "TempRoot.h"
#include "TesmarConfig.h"

namespace {

constexpr int kBus = 3;

// Stands in for the search for the stick. StickPath builds its folder from the same kBus, so the
// parser looks where the tests write.
int StickBus() { return kBus; }
// The preset number the accepting hook reports. It equals num in Upload's lut_details and the
// digit in the file names MakeLutFolder writes; SetUp puts it back to 2 for each test.
int gLutFolderPreset = 2;
// Accepts whatever folder it is given, so while it is installed a refused upload comes from one of
// the other checks.
int AcceptLutFolder(const char*, int* PresetNum) {
  *PresetNum = gLutFolderPreset;
  return 0;
}

// A target that validates for a colorimeter calibration; tests take parts away.
const char* kTarget =
    R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120" external="false"/>)";
const char* kPreset = R"(<preset num="1" name="Soft Proof" store="user"/>)";
const char* kGamma = R"(<gamma value="2.2"/>)";

std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<brevikcal>" + body + "</brevikcal>\n"; }
// The base document validates for a colorimeter. Callers append elements through extra or swap the
// target, so a changed verdict can be traced to that one difference.
std::string Calibration(const std::string& extra, const std::string& target = kTarget) {
  return Doc(target + kPreset + kGamma + extra);
}
// The upload's luminance of 160 and gamma of 2.4 differ from the 120 and 2.2 used for calibration,
// so a test can tell which set was copied. The name and folder go into the XML unescaped, so
// callers keep markup characters out of them.
std::string Upload(const std::string& name, const std::string& folder, const std::string& extra = "") {
  return Doc(
      std::string(kTarget) + R"(<upload_lut entries="1"><upload><lut_details num="2" name=")" + name +
      R"(" store="factory" folder=")" + folder +
      R"("/><primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="160"/>)" +
      R"(<gamma value="2.4"/></upload></upload_lut>)" + extra);
}

// Each test has a fresh root directory and its own hooks, but the parsed record, ValidRGB and
// sCalibrationParams are globals of the code under test. The usual path is Parse, then the
// validator, which also fills defaults in place and copies LUT folders, then ReadXmlValues, which
// moves one entry into the working preset.
class BrevikCalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Module = 0;
    Debug = 0;
    gStickBusNumber = StickBus;
    gCheckLutFolder = AcceptLutFolder;
    gLutFolderPreset = 2;
  }
  void TearDown() override { ResetCalibPeerHooks(); }

  // The preset table the download names and the external luminance come from.
  void FillPresetTable() {
    // Seven presets, 0 to 6, each with a luminance of 100 plus its number, so a value read back
    // names its row: 102 can only be preset 2. The last name has 15 characters, the longest length
    // the tests accept for a name.
    ASSERT_EQ(CreateColorSpaceParamDB(), 0);
    const char* names[] = {"sRGB D65", "sRGB D50", "Adobe RGB", "BT.709", "BT.2020", "DCI-P3", "NativeGamut1234"};
    for (uint8_t p = 0; p < 7; ++p) {
      ColorSpaceDB r;
      std::memset(&r, 0, sizeof r);
      r.PresetNum = p;
      r.Luminance = static_cast<uint8_t>(100 + p);
      // The record was zeroed first, so a shorter name is padded with zeros. strnlen keeps the
      // copy inside the field whatever the length of the name.
      std::memcpy(r.PresetName, names[p], strnlen(names[p], sizeof r.PresetName));
      ASSERT_EQ(UpdateColorSpaceDB(&r), 0);
    }
  }

  // This has to match the path the parser derives from the bus number, below the test's temporary
  // root.
  std::string StickPath(const std::string& rel) const {
    return root_.At("/media/zadozovizad" + std::to_string(kBus) + "/" + rel);
  }
  // Writes the file on the stick and parses it.
  int Parse(const std::string& xml) {
    // The folder is created here so that a test can parse without preparing the stick. A test that
    // calls ParseBrevikCalXML directly sees the stick as it left it.
    std::filesystem::create_directories(StickPath(""));
    EXPECT_TRUE(mivartest::WriteFile(StickPath("brevikcal.xml"), xml));
    return ParseBrevikCalXML();
  }
  int Verdict(const std::string& xml) {
    // A failed parse gets its own number, so a table row shows whether the parser or the validator
    // turned the document down.
    if (Parse(xml) != 0) return -100;
    return ValidateBrevikCalXML();
  }
  void MakeLutFolder(const std::string& folder) {
    std::filesystem::create_directories(StickPath(folder));
    // Three files belong to a LUT set. The other two are there to be skipped: one is hidden
    // although it ends in .txt, the other has a different extension. Each file contains its own
    // name.
    for (const char* f : {"A-2-PreLUT.txt", "A-2-PostLUT.txt", "A-2-3x3.txt", ".hidden.txt", "notes.doc"})
      ASSERT_TRUE(mivartest::WriteFile(StickPath(folder + "/" + f), f));
  }

  mivartest::TempRoot root_;
};

TEST(BrevikCalRecord, LayoutAndReset) {
  // The offsets are fixed by these checks, so adding, reordering or resizing a member fails here.
  // The odd total of 1141 bytes, with members wider than a byte, means the record is packed.
  EXPECT_EQ(sizeof(BrevikCalXmlData), 1141u);
  EXPECT_EQ(offsetof(BrevikCalXmlData, ValidateFlag), 0u);
  EXPECT_EQ(offsetof(BrevikCalXmlData, WriteFactoryFlag), 491u);
  EXPECT_EQ(offsetof(BrevikCalXmlData, ExtendedCalibrationFlag), 493u);
  EXPECT_EQ(offsetof(BrevikCalXmlData, CrSetLumlowCr_cr), 520u);
  EXPECT_EQ(offsetof(BrevikCalXmlData, CrSetLumlowLumhigh_Lumhigh), 524u);
  EXPECT_EQ(offsetof(BrevikCalXmlData, Valid_b), 534u);
  EXPECT_EQ(offsetof(PrimaryDetails, UseUV), 66u);
  EXPECT_EQ(offsetof(LutDetails, PresetName), 4u);
  EXPECT_EQ(offsetof(BrevikCalXmlStatus, SetCrTagFound), 12u);

  IntializeBrevikcalXMLVariables();
  const auto* b = reinterpret_cast<const uint8_t*>(&sBrevikCalXmlData);
  for (size_t i = 0; i < sizeof(BrevikCalXmlData); ++i) {
    // The reset fills the record with 0xFF except for a few zeroed ranges: bytes 497 to 511,
    // everything from 1128 on, and part of each LUT entry.
    bool zero = i >= 1128 || (i >= 497 && i < 512);
    // There are seven LUT entries of 59 bytes from offset 76. In each the first four bytes stay
    // 0xFF and the rest, from PresetName on, is zero. For entry 0 that is 76 to 79 set and 80 to
    // 134 zero; the last entry ends before 489.
    for (int e = 0; e < 7; ++e) zero = zero || (i >= 76 + 59u * e + 4 && i < 76 + 59u * (e + 1));
    ASSERT_EQ(b[i], zero ? 0x00 : 0xFF) << "byte " << i;
  }
}

TEST(BrevikCalRecord, UvToXy) {
  // D65 in u'v' (0.1978, 0.4683) is xy (0.3127, 0.3290).
  const xyChromaticity xy = ConvertUVtoXY(0.1978, 0.4683);
  // By x = 9u' / (6u' - 16v' + 12) and y = 4v' over the same divisor, the divisor is 5.694, so x
  // is 1.7802 / 5.694 and y is 1.8732 / 5.694.
  EXPECT_NEAR(xy.x, 0.3127, 2e-4);
  EXPECT_NEAR(xy.y, 0.3290, 2e-4);
}

TEST_F(BrevikCalTest, MissingOrBrokenFileFails) {
  // The root is fresh, so neither the file nor the stick's folder exists yet. The second document
  // is there but leaves its preset element open.
  EXPECT_EQ(ParseBrevikCalXML(), -1);
  EXPECT_EQ(Parse("<brevikcal><preset num=\"1\"></brevikcal>"), -1);
}

// A BrevikCal file needs neither a DTD nor entities: a document with a
// document type declaration is refused as unreadable before its declarations
// are read, so one entity repeated through the attributes costs nothing.
TEST_F(BrevikCalTest, ADocumentTypeOrEntitiesAreRefused) {
  std::string repeated;
  // Each attribute holds 3000 references to an entity of 10000 characters. Expanded, that would be
  // 30 million characters per attribute from a document of about 28 KB.
  for (int i = 0; i < 3000; ++i) repeated += "&e;";
  const std::string body = R"(<brevikcal><preset num="1" name="Proof" store="user"/></brevikcal>)";
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"one entity repeated in attribute values", "<!DOCTYPE brevikcal [<!ENTITY e \"" + std::string(10000, 'x') +
                                                      "\">]><brevikcal><preset num=\"1\" name=\"" + repeated +
                                                      "\" store=\"" + repeated + "\"/></brevikcal>"},
      {"a document type without declarations", "<!DOCTYPE brevikcal>" + body},
      {"an external document type", "<!DOCTYPE brevikcal SYSTEM \"http://127.0.0.1:9/b.dtd\">" + body},
      {"an external entity", "<!DOCTYPE brevikcal [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                                 std::string(R"(<brevikcal><preset num="1" name="&e;"/></brevikcal>)")},
  };
  for (const auto& c : cases) {
    // Every document is below the size limit, so its refusal cannot be put down to its length.
    ASSERT_LT(c.xml.size(), BREVIKCAL_FILE_MAX_BYTES) << c.what;
    // Cleared by hand because a refused document need not reset the record. If the flag is still 0
    // afterwards, no preset element was handled.
    sBrevikCalXmlData.sBrevikCalXmlStatus.PresetDetailsFound = 0;
    EXPECT_EQ(Parse(c.xml), -1) << c.what;
    EXPECT_EQ(sBrevikCalXmlData.sBrevikCalXmlStatus.PresetDetailsFound, 0) << c.what;
  }
  // The references XML itself defines still read as their characters.
  ASSERT_EQ(Parse(R"(<brevikcal><preset num="1" name="A&amp;B&#67;&lt;" store="user"/></brevikcal>)"), 0);
  // &#67; is the letter C, so the five characters come from two named references, one numeric
  // reference and two plain letters.
  EXPECT_EQ(std::string(sBrevikCalXmlData.PresetName, strnlen(sBrevikCalXmlData.PresetName, 15)), "A&BC<");
}

struct VerdictCase {
  const char* what;
  std::string xml;
  int want;
};

// Most rows change one thing in a document that otherwise validates. The pairs mark limits: cr is
// refused at 9 and accepted at 10, use_below_RGB is accepted at 255 and refused at 256.
TEST_F(BrevikCalTest, VerdictTable) {
  // external="TRUE" selects third-party measurement, which then needs external_primaries. The
  // accepted third-party row has no gamma, while a colorimeter document without one is refused.
  const std::string tp3 =
      R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120" external="TRUE"/>)";
  const std::string ext =
      R"(<external_primaries rx="0.65" ry="0.33" gx="0.29" gy="0.61" bx="0.15" by="0.05" wx="0.31" wy="0.33"/>)";
  const std::string noWy =
      R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wY="120" external="false"/>)";
  const std::string noExternal =
      R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120"/>)";
  // The text "nan" can be read as a number, and every ordered comparison with NaN is false, so a
  // check that only looks for values outside a range would let it through.
  const std::string nanX =
      R"(<target_primaries rx="nan" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120" external="false"/>)";
  // Cut to eight bits, 300 would become 44, so it has to be refused before it is stored.
  const std::string bright =
      R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="300" external="false"/>)";
  const std::string uv =
      R"(<target_primaries rx="0.451" ry="0.523" gx="0.125" gy="0.563" bx="0.175" by="0.158" wx="0.1978" wy="0.4683" wY="120" use_uv="true" external="false"/>)";
  const VerdictCase cases[] = {
      {"colorimeter", Calibration(""), CALIBRATE_USING_COLORIMETER},
      {"third party", Doc(tp3 + kPreset + ext), CALIBRATE_USING_3RD_PARTY_MEASUREMENT},
      {"third party needs external primaries", Doc(tp3 + kPreset + kGamma), ERROR_VALIDATION},
      {"no external attribute never calibrates", Calibration("", noExternal), ERROR_VALIDATION},
      {"no gamma", Doc(std::string(kTarget) + kPreset), ERROR_VALIDATION},
      {"average N 1", Calibration(R"(<average_meas N="1" use_below_RGB="20"/>)"), ERROR_VALIDATION},
      {"average N 10 below 255", Calibration(R"(<average_meas N="10" use_below_RGB="255"/>)"),
       CALIBRATE_USING_COLORIMETER},
      {"average below 256", Calibration(R"(<average_meas N="4" use_below_RGB="256"/>)"), ERROR_VALIDATION},
      {"cr 9", Calibration(R"(<cr_set lumlow="1" cr="9"/>)"), ERROR_VALIDATION},
      {"cr 10", Calibration(R"(<cr_set lumlow="1" cr="10"/>)"), CALIBRATE_USING_COLORIMETER},
      {"cr 1000", Calibration(R"(<cr_set lumlow="1" cr="1000"/>)"), CALIBRATE_USING_COLORIMETER},
      {"linear 0", Calibration(R"(<set_linear_section value="0"/>)"), ERROR_VALIDATION},
      {"linear 1024", Calibration(R"(<set_linear_section value="1024"/>)"), CALIBRATE_USING_COLORIMETER},
      {"one validation patch",
       Calibration(R"(<validation_pattern n="1"><valid_rgb r="1" g="2" b="3"/></validation_pattern>)"),
       ERROR_VALIDATION},
      {"u'v' target", Calibration("", uv), CALIBRATE_USING_COLORIMETER},
      {"preset 7", Doc(std::string(kTarget) + R"(<preset num="7" name="X"/>)" + kGamma), ERROR_VALIDATION},
      {"store other", Doc(std::string(kTarget) + R"(<preset num="1" name="X" store="other"/>)" + kGamma),
       CALIBRATE_USING_COLORIMETER},
      // Refusals of values the preset record cannot carry.
      {"absent coordinate", Calibration("", noWy), ERROR_VALIDATION},
      {"not-a-number coordinate", Calibration("", nanX), ERROR_VALIDATION},
      {"luminance above 255", Calibration("", bright), ERROR_VALIDATION},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label names the row that failed.
  for (const VerdictCase& c : cases) EXPECT_EQ(Verdict(c.xml), c.want) << c.what;
}

TEST_F(BrevikCalTest, BothUploadAndDownloadAreRefused) {
  // With its folder in place the upload half is valid by itself. The parser accepts the document
  // with both elements, so it is the validator that rejects the combination.
  MakeLutFolder("up");
  const std::string xml =
      Upload("Mine", "up", R"(<download_lut entries="1"><lut_details num="1" folder="d"/></download_lut>)");
  ASSERT_EQ(Parse(xml), 0);
  EXPECT_EQ(ValidateBrevikCalXML(), ERROR_VALIDATION);
}

TEST_F(BrevikCalTest, DefaultsAreFilledInPlace) {
  const std::string uv =
      R"(<target_primaries rx="0.451" ry="0.523" gx="0.125" gy="0.563" bx="0.175" by="0.158" wx="0.1978" wy="0.4683" wY="120" use_uv="true" external="false"/>)";
  // The preset has no store attribute and a colon in its name, and the target is given in u'v'.
  // The validator settles all three in the global record, which the checks below read directly.
  ASSERT_EQ(Verdict(Doc(uv + R"(<preset num="1" name="Soft:Proof 1"/>)" + kGamma)), CALIBRATE_USING_COLORIMETER);
  const BrevikCalXmlData& d = sBrevikCalXmlData;
  EXPECT_EQ(std::string(d.PresetName, strnlen(d.PresetName, 15)), "Soft.Proof 1");
  EXPECT_EQ(d.WriteFactoryFlag, 1);
  // The default is 1 when average_meas is absent, although a document that states N="1" is
  // refused.
  EXPECT_EQ(d.Average_Meas_N, 1);
  EXPECT_EQ(d.ValidateFlag, 0);
  PrimaryDetails t;
  // The record is packed, so its members may be unaligned; the copy gives a properly aligned
  // structure to read from.
  std::memcpy(&t, &d.TargetPrimaries, sizeof t);
  EXPECT_NEAR(t.WhitePoint.x, 0.3127, 2e-4);  // converted to xy
  // u'v' (0.451, 0.523) gives 4.059 / 6.338, about 0.6404.
  EXPECT_NEAR(t.Red.x, 0.64, 2e-3);

  ASSERT_EQ(ReadXmlValues(USER_CALIBRATION, 0), 0);
  const ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  EXPECT_EQ(p.PresetNum, 1);
  EXPECT_EQ(p.StoreIndex, 1);
  // The working preset holds coordinates in thousandths, so 0.6404 becomes 640.
  EXPECT_EQ(p.RedXY.x, 640);
  // The converted y is about 0.32898, so 329 shows that the value is rounded and not cut off,
  // which would give 328.
  EXPECT_EQ(p.WhitePointXY.y, 329);
  EXPECT_EQ(p.Luminance, 120);
  // Gamma is held in tenths: 2.2 becomes 22.
  EXPECT_EQ(p.GammaValue, 22);
  EXPECT_EQ(p.CalibDone, 0);
  EXPECT_EQ(std::string(p.PresetName, strnlen(p.PresetName, 15)), "Soft.Proof 1");
}

TEST_F(BrevikCalTest, PresetNames) {
  struct {
    const char* name;
    int want;
  } cases[] = {
      {"Soft:Proof 1", CALIBRATE_USING_COLORIMETER},
      {"ABCDEFGHIJKLMNO", CALIBRATE_USING_COLORIMETER},  // 15
      {"ABCDEFGHIJKLMNOP", ERROR_VALIDATION},            // 16: not stored
      {"..", ERROR_VALIDATION},
      {"/", ERROR_VALIDATION},  // becomes "."
  };
  // Separators are replaced before the name is judged: a colon inside a name becomes a harmless
  // dot, but "/" turns into "." and is then refused like "..".
  for (const auto& c : cases)
    EXPECT_EQ(Verdict(Doc(std::string(kTarget) + R"(<preset num="1" name=")" + c.name + R"("/>)" + kGamma)), c.want)
        << c.name;
}

TEST_F(BrevikCalTest, UploadEntries) {
  MakeLutFolder("up");
  // A verdict of UPLOAD_LUT also means that the validator has copied the folder's files, so the
  // working folder can be inspected straight after it.
  ASSERT_EQ(Verdict(Upload("My:LUT", "up")), UPLOAD_LUT);
  const LutDetails& e = sBrevikCalXmlData.sLutDetails[0];
  EXPECT_EQ(std::string(e.PresetName, strnlen(e.PresetName, 15)), "My.LUT");
  // store="factory" gives index 0; the user store is 1.
  EXPECT_EQ(e.StoreIndex, 0);
  EXPECT_EQ(e.PresetNum, 2);
  EXPECT_EQ(sBrevikCalXmlData.LutDetailsLimit, 1);
  // Only the visible ".txt" entries reach the working folder.
  const std::string work = root_.At("/home/divudazorivEdo/tmpfs/Upload-Download/Upload/0/");
  EXPECT_TRUE(std::filesystem::exists(work + "A-2-PreLUT.txt"));
  EXPECT_TRUE(std::filesystem::exists(work + "A-2-3x3.txt"));
  EXPECT_FALSE(std::filesystem::exists(work + ".hidden.txt"));
  EXPECT_FALSE(std::filesystem::exists(work + "notes.doc"));

  // Index 0 picks the first LUT entry. Its 160 and 24 must replace anything the target element
  // supplied.
  ASSERT_EQ(ReadXmlValues(BREVIK_LUT_UPLOAD, 0), 0);
  const ColorSpacePresets& p = sCalibrationParams.sColorSpacePresets;
  EXPECT_EQ(p.PresetNum, 2);
  EXPECT_EQ(p.StoreIndex, 0);
  EXPECT_EQ(p.Luminance, 160);
  EXPECT_EQ(p.GammaValue, 24);
  // The record has entries 0 to 6, so 7 is the first index beyond it.
  EXPECT_EQ(ReadXmlValues(BREVIK_LUT_UPLOAD, 7), -1);

  // A folder name may have 39 characters at most. Names that would climb out of the stick's folder
  // or reach below a subfolder are refused as well.
  const std::string folder39(39, 'f'), folder40(40, 'f');
  MakeLutFolder(folder39);
  EXPECT_EQ(Verdict(Upload("Mine", folder39)), UPLOAD_LUT);
  EXPECT_EQ(Verdict(Upload("Mine", folder40)), ERROR_VALIDATION);
  EXPECT_EQ(Verdict(Upload("Mine", "..")), ERROR_VALIDATION);
  EXPECT_EQ(Verdict(Upload("Mine", "a/b")), ERROR_VALIDATION);
  // From here to the end of the test the hook rejects every folder. The same document was accepted
  // above, so only the hook's answer can change the verdict.
  gCheckLutFolder = [](const char*, int*) { return -1; };
  EXPECT_EQ(Verdict(Upload("Mine", "up")), ERROR_VALIDATION);
}

// brevikcal.xml that is no regular file within its bound is not read (and a
// FIFO does not block the job).
TEST_F(BrevikCalTest, OnlyARegularFileIsRead) {
  // The LUT folder it names is never created here, which does not matter: parsing does not look at
  // the folder, only validation does.
  const std::string good = Upload("Mine", "up");
  const mivartest::Outside outside(root_.At("/outside"));
  // The file outside holds text that parses, so when the link is refused the reason is the link
  // and not what it leads to.
  ASSERT_TRUE(mivartest::WriteFile(outside.folder + "/brevikcal.xml", good));
  const std::string stick = StickPath("");
  struct Case {
    const char* what;
    std::function<bool()> plant;
  } cases[] = {
      {"FIFO", [&] { return mivartest::Plant(mivartest::Hostile::kFifoAtFile, stick, "brevikcal.xml", outside); }},
      {"device node",
       [&] { return mivartest::Plant(mivartest::Hostile::kDeviceAtFile, stick, "brevikcal.xml", outside); }},
      {"link",
       [&] { return ::symlink((outside.folder + "/brevikcal.xml").c_str(), StickPath("brevikcal.xml").c_str()) == 0; }},
      {"folder", [&] { return ::mkdir(StickPath("brevikcal.xml").c_str(), 0755) == 0; }},
      {"file above its bound",
       [&] {
         // The padding sits in an XML comment, so the document stays well formed and only its size
         // can be the reason for refusing it.
         return mivartest::WriteFile(StickPath("brevikcal.xml"),
                                     good + "<!--" + std::string(BREVIKCAL_FILE_MAX_BYTES, ' ') + "-->");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What the previous case planted has to go first, or a leftover FIFO or folder of the same
    // name would be in the way of the next one.
    std::filesystem::remove_all(stick);
    std::filesystem::create_directories(stick);
    if (!c.plant()) continue;  // a device node needs the right to make one
    EXPECT_EQ(ParseBrevikCalXML(), -1);
  }
  // Removes the oversized file from the last case, so that Parse starts with a clean folder and
  // writes an ordinary file.
  std::filesystem::remove_all(StickPath(""));
  EXPECT_EQ(Parse(good), 0) << "a regular file of the same text is read";
}

// The LUT folder's copy into the working folder takes only regular LUT files
// within their bounds; anything else refuses the whole folder and leaves
// nothing copied, and nothing outside the stick and the folder changes.
TEST_F(BrevikCalTest, HostileOrOversizedLutFolderIsRefused) {
  const std::string work = root_.At("/home/divudazorivEdo/tmpfs/Upload-Download/Upload/0");
  struct Case {
    const char* what;
    std::function<void(const mivartest::Outside&)> plant;
  } cases[] = {
      {"post-LUT above its bound",
       [&](const mivartest::Outside&) {
         // One byte more than the limit, the smallest size that has to be refused.
         ASSERT_TRUE(mivartest::WriteFile(StickPath("up/A-2-PostLUT.txt"), std::string(LUT_FILE_MAX_BYTES + 1, '1')));
       }},
      {"matrix above its bound",
       [&](const mivartest::Outside&) {
         ASSERT_TRUE(mivartest::WriteFile(StickPath("up/A-2-3x3.txt"), std::string(MATRIX_FILE_MAX_BYTES + 1, '1')));
       }},
      {"a fourth LUT file",
       [&](const mivartest::Outside&) { ASSERT_TRUE(mivartest::WriteFile(StickPath("up/B-2-3x3.txt"), "m")); }},
      {"folder of a LUT file's name",
       [&](const mivartest::Outside&) {
         // The regular file is removed so that a folder can take its name. A check of names alone
         // would count it as a LUT file.
         std::filesystem::remove(StickPath("up/A-2-PreLUT.txt"));
         ASSERT_TRUE(mivartest::WriteFile(StickPath("up/A-2-PreLUT.txt/inner.txt"), "x"));
       }},
      {"FIFO on the stick",
       [&](const mivartest::Outside&) {
         std::filesystem::remove(StickPath("up/A-2-PreLUT.txt"));
         // Opening a FIFO for reading normally waits for a writer, so a copy that opened it that
         // way would hang the test.
         ASSERT_EQ(::mkfifo(StickPath("up/A-2-PreLUT.txt").c_str(), 0600), 0);
       }},
      {"link on the stick",
       [&](const mivartest::Outside& o) {
         std::filesystem::remove(StickPath("up/A-2-PreLUT.txt"));
         // Following this link would copy a file from outside the stick into the working folder.
         ASSERT_EQ(::symlink(o.victim.c_str(), StickPath("up/A-2-PreLUT.txt").c_str()), 0);
       }},
      {"link at the working folder",
       [&](const mivartest::Outside& o) {
         // Here the link is on the destination side: a copy that followed it would write into the
         // outside folder, which the tree comparison would show.
         ASSERT_TRUE(mivartest::Plant(mivartest::Hostile::kLinkAtFolder, work, "", o));
       }},
      {"link at a working file",
       [&](const mivartest::Outside& o) {
         ASSERT_TRUE(mivartest::Plant(mivartest::Hostile::kLinkAtFile, work, "A-2-3x3.txt", o));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stick and working folder are rebuilt for each case, so a valid folder gets exactly one thing
    // wrong with it and nothing copied earlier can hide a result.
    std::filesystem::remove_all(StickPath(""));
    std::filesystem::remove_all(work);
    MakeLutFolder("up");
    const mivartest::Outside outside(root_.At("/outside"));
    c.plant(outside);
    // Both snapshots are taken after planting, so the planted entries belong to the expected state
    // and only what validation changes can make the trees differ.
    const auto before = mivartest::Tree(outside.folder);
    const auto workBefore = mivartest::Tree(work);
    EXPECT_EQ(Verdict(Upload("Mine", "up")), ERROR_VALIDATION);
    EXPECT_EQ(mivartest::Tree(outside.folder), before);
    EXPECT_EQ(mivartest::Tree(work), workBefore) << "nothing copied stays";
  }
}

// These rows check the parser's return value, so the folder "up" does not have to exist. An upload
// needs one each of lut_details, primaries and gamma, and a repeated element spoils the count.
// Surplus uploads are tolerated, missing ones are not. 65537 would wrap to 1 in 16 bits and then
// match the single upload, so it has to be refused before it is narrowed.
TEST_F(BrevikCalTest, UploadElementCounts) {
  const std::string prim =
      R"(<primaries rx="0.6" ry="0.3" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.31" wy="0.33"/>)";
  const std::string lut = R"(<lut_details num="1" name="A" folder="up"/>)";
  const std::string gamma = R"(<gamma value="2.2"/>)";
  const std::string full = "<upload>" + lut + prim + gamma + "</upload>";
  struct {
    const char* what;
    std::string body;
    int want;
  } cases[] = {
      {"no attribute, one upload", "<upload_lut>" + full + "</upload_lut>", 0},
      {"no gamma", "<upload_lut><upload>" + lut + prim + "</upload></upload_lut>", -1},
      {"a duplicate counts", "<upload_lut><upload>" + lut + prim + prim + gamma + "</upload></upload_lut>", -1},
      {"fewer uploads than entries", R"(<upload_lut entries="2">)" + full + "</upload_lut>", -1},
      {"more uploads than entries", R"(<upload_lut entries="1">)" + full + full + "</upload_lut>", 0},
      {"entries 0", R"(<upload_lut entries="0">)" + full + "</upload_lut>", -1},
      {"entries beyond the record",
       R"(<upload_lut entries="100">)" + full + full + full + full + full + full + full + full + "</upload_lut>", -1},
      {"entries that wrap 16 bits", R"(<upload_lut entries="65537">)" + full + "</upload_lut>", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(Doc(c.body)), c.want) << c.what;
}

TEST_F(BrevikCalTest, DownloadEntries) {
  // A download entry carries no preset name; it is looked up by number in this table, which
  // therefore has to be filled before validation.
  FillPresetTable();
  EXPECT_EQ(Verdict(Calibration(R"(<download_lut entries="1"><lut_details num="1" folder="d"/></download_lut>)")),
            DOWNLOAD_LUT);  // a download outranks the calibration elements
  const std::string d = R"(<lut_details num="1" folder="out"/>)";
  // Three entries are given but two announced. The first two are kept and the limit stays at 2.
  EXPECT_EQ(Parse(Doc(R"(<download_lut entries="2">)" + d + d + d + "</download_lut>")), 0);
  EXPECT_EQ(sBrevikCalXmlData.LutDetailsLimit, 2);
  EXPECT_EQ(ValidateBrevikCalXML(), DOWNLOAD_LUT);
  const LutDetails& e = sBrevikCalXmlData.sLutDetails[1];
  EXPECT_EQ(std::string(e.PresetName, strnlen(e.PresetName, 15)), "sRGB D50");  // from the preset table
  EXPECT_EQ(e.StoreIndex, 1);
  // -1 is what the reset leaves in an entry, so the third element was not stored even in part.
  EXPECT_EQ(sBrevikCalXmlData.sLutDetails[2].PresetNum, -1);  // the third is ignored

  // Fewer entries than announced is an error, unlike a surplus.
  EXPECT_EQ(Parse(Doc(R"(<download_lut entries="3">)" + d + d + "</download_lut>")), -1);
  EXPECT_EQ(Parse(Doc(R"(<download_lut entries="7">)" + d + "</download_lut>")), -1);
  EXPECT_EQ(Parse(Doc(R"(<download_lut entries="1"></download_lut>)")), -1);
  // This document parses, as the verdict shows, so it is the validator that refuses the folder
  // name.
  EXPECT_EQ(Verdict(Doc(R"(<download_lut entries="1"><lut_details num="1" folder=".."/></download_lut>)")),
            ERROR_VALIDATION);
  // Presets run from 0 to 6, so 7 names no row of the table.
  EXPECT_EQ(Verdict(Doc(R"(<download_lut entries="1"><lut_details num="7" folder="out"/></download_lut>)")),
            ERROR_VALIDATION);
  // The 15-character name of preset 6 still fits.
  EXPECT_EQ(Verdict(Doc(R"(<download_lut><lut_details num="6" folder="out"/></download_lut>)")), DOWNLOAD_LUT);
}

TEST_F(BrevikCalTest, ValidationPatterns) {
  const std::string rgb = R"(<valid_rgb r="10" g="20" b="30"/>)";
  ASSERT_EQ(Parse(Calibration(R"(<validation_pattern n="2">)" + rgb + rgb + "</validation_pattern>")), 0);
  // The patches go into the global vector ValidRGB, while the record keeps just their number in
  // ValidationLimit.
  ASSERT_EQ(ValidRGB.size(), 2u);
  EXPECT_EQ(ValidRGB[1].Color.G, 20);
  EXPECT_EQ(sBrevikCalXmlData.ValidationLimit, 2);
  EXPECT_EQ(ValidateBrevikCalXML(), CALIBRATE_USING_COLORIMETER);

  // Unlike uploads and downloads, a pattern with more patches than it announces is refused.
  EXPECT_EQ(Parse(Calibration(R"(<validation_pattern n="2">)" + rgb + rgb + rgb + "</validation_pattern>")), -1);
  // A failed parse leaves no patches behind, neither from this document nor from the successful
  // one before it.
  EXPECT_TRUE(ValidRGB.empty());
  EXPECT_EQ(Parse(Calibration(R"(<validation_pattern n="3">)" + rgb + "</validation_pattern>")), -1);
  // Converted to an unsigned size, -1 would be an enormous count, so the sign has to be checked
  // before memory is set aside.
  EXPECT_EQ(Parse(Calibration(R"(<validation_pattern n="-1"></validation_pattern>)")), -1);
  // A count beyond what validation ever accepts is refused before allocating.
  EXPECT_EQ(Parse(Calibration(R"(<validation_pattern n="30000"></validation_pattern>)")), -1);
  EXPECT_TRUE(ValidRGB.empty());
}

TEST_F(BrevikCalTest, EveryElementKindIsRead) {
  // Only the parser runs here, so the values are those written in the document, before any
  // validation or defaults. They differ from field to field, so a value stored in the wrong member
  // shows up. The comment and the unknown element must be passed over without an error.
  ASSERT_EQ(Parse(Calibration(R"(<!-- a comment --><validate_flag value="true"/><archive_lut_flag value="TRUE"/>)"
                              R"(<extended_calibration_flag v="1"/><set_linear_section v="12"/>)"
                              R"(<cr_set lumlow="2" cr="500"/><cr_set_lumlow_lumhigh lumlow="3" lumhigh="200"/>)"
                              R"(<average_meas N="5" use_below_RGB="40"/><unknown_tag a="1"/><validate_flag/>)")),
            0);
  const BrevikCalXmlData& d = sBrevikCalXmlData;
  const BrevikCalXmlStatus& s = d.sBrevikCalXmlStatus;
  EXPECT_EQ(d.ValidateFlag, 1);  // the flag without a value leaves it
  EXPECT_EQ(d.ArchiveLutFlag, 1);
  EXPECT_EQ(d.ExtendedCalibrationFlag, 1);
  EXPECT_EQ(d.SetLinearSection, 12);
  EXPECT_EQ(d.CrSetLumlowCr_lumlow, 2);
  EXPECT_EQ(d.CrSetLumlowCr_cr, 500);
  EXPECT_EQ(d.CrSetLumlowLumhigh_Lumlow, 3);
  EXPECT_EQ(d.CrSetLumlowLumhigh_Lumhigh, 200);
  EXPECT_EQ(d.Average_Meas_N, 5);
  EXPECT_EQ(d.Average_Below_RGBAvg, 40);
  // Comes from store="user" in the preset element.
  EXPECT_EQ(d.WriteFactoryFlag, 1);
  EXPECT_EQ(d.TargetPrimaries.External, 0);
  EXPECT_EQ(d.TargetPrimaries.Luminance, 120);
  // No valid_rgb element was given, so the field keeps the value from the reset.
  EXPECT_EQ(d.Valid_r, -1);
  EXPECT_TRUE(s.ValidateTagFound && s.ArchiveTagFound && s.SetLinearTagFound && s.SetCrTagFound &&
              s.AverageMeasTagFound && s.GammaFound && s.PresetDetailsFound && s.TargetPrimariesFound);
  // Flags of elements the document lacks stay clear, which shows that no handler ran for the wrong
  // element.
  EXPECT_FALSE(s.PrimariesFound || s.UploadTagFound || s.ExternalPrimariesFound);
}

// The wY of 999 in the document is ignored. The luminance is looked up when external_primaries is
// reached, using the preset number known by then, so the order of the elements decides. The second
// document also shows that the number 2 from the first parse is not carried over, as that would
// give 102 again.
TEST_F(BrevikCalTest, ExternalPrimariesTakeTheStoredLuminance) {
  FillPresetTable();
  // Preset 2 of the table holds 102 cd/m2; before any preset the read gives 0.
  const std::string ext =
      R"(<external_primaries rx="0.6" ry="0.3" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.31" wy="0.33" wY="999"/>)";
  ASSERT_EQ(Parse(Doc(std::string(R"(<preset num="2" name="X"/>)") + ext)), 0);
  EXPECT_EQ(sBrevikCalXmlData.ExternalPrimaries.Luminance, 102);
  ASSERT_EQ(Parse(Doc(ext + R"(<preset num="2" name="X"/>)")), 0);
  EXPECT_EQ(sBrevikCalXmlData.ExternalPrimaries.Luminance, 0);
}

}  // namespace
