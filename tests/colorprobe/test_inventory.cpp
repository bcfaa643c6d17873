// Calibration inventory, the choice of an entry, display data files to
// matrices and the colour-matching-function files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "FakeUsbBus.h"
#include "ProbeRig.h"
#include "ProbeTestEnv.h"
#include "Xop2i1d3Calibrator.h"
#include "colormath/Matrix.h"

using probetest::EDRFileSpec;
using probetest::FakeUsbBus;
using probetest::Spectrum;

namespace {

// Holds a calibrator on a fake bus with one simulated device. Construction stops after Open, so a
// test can still write files or set the resource path before OpenFully builds the calibration
// list.
struct InventoryRig {
  probetest::ScaledClock clock{1000};
  FakeUsbBus usb{{1}};
  CXop2i1d3Calibrator cal;
  std::string folder;
  i1d3sim::Instrument& model() { return usb.Device(0, 0).model; }
  CalDataBlock* d() { return cal.GetCalDataBlock(); }
  // The EEPROM images must be in the model before the full open reads them. With sensorData false
  // the sensor area is marked erased, which leaves the library nothing to compute a generic matrix
  // from.
  explicit InventoryRig(bool sensorData = true) {
    folder = clock.root() + "/support/";
    mkdir(folder.c_str(), 0755);
    auto ext = probetest::TypicalExternalFixture();
    ext.sensorsErased = !sensorData;
    model().externalEE = i1d3sim::MakeExternalEEPROM(ext);
    model().internalEE = i1d3sim::MakeInternalEEPROM(probetest::TypicalInternalFixture());
    EXPECT_TRUE(cal.Open(0x0765, 0x5020, 0));
  }
  // Files go before the folder because rmdir removes an empty directory only. A path can be in the
  // list twice, or be unlinked by the test already; the extra unlink then fails and its result is
  // ignored.
  ~InventoryRig() {
    for (const std::string& f : made) unlink(f.c_str());
    rmdir(folder.c_str());
  }
  // The version text is dropped and the status returned, so that the caller can assert on it,
  // including after it has changed files or the resource path.
  int OpenFully() {
    char version[I1D3_VERSION_BUFFER];
    return cal.OpenCalibrator(version);
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file, so the library can read the complete text as soon as this returns. An existing file of
  // that name is replaced.
  std::string File(const std::string& name, const std::string& text) {
    std::string path = folder + name;
    std::ofstream(path) << text;
    made.push_back(path);
    return path;
  }
  std::string EDR(const std::string& name, const EDRFileSpec& spec) {
    std::string path = folder + name;
    EXPECT_TRUE(probetest::WriteEDRFile(path, spec));
    made.push_back(path);
    return path;
  }
  // The index is not checked against the list, so tests assert the calibration count before they
  // use an entry.
  i1d3CALIBRATION_ENTRY* Entry(int i) { return cal.GetCalibrationList()->cals[i]; }
  std::vector<std::string> made;
};

// Three is the smallest number of colours the matrix generator accepts, and with three the fit is
// exact. Tests start from this valid spec and change what they need.
EDRFileSpec ThreeColours(uint32_t type) {
  EDRFileSpec s;
  s.displayType = type;
  s.spectra = probetest::Primaries();
  return s;
}

// The comparison is exact on purpose: it serves matrices that must have been copied or left alone,
// where a rounding difference would already mean a new computation.
void ExpectMatrix(const double* got, const double* want, const char* what) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << what << " [" << i << "]";
}

// Erased sensor data leaves three entries in a fixed order: identity, then the two factory blocks.
// With no generic entry to choose, the open settles on the identity.
TEST(Inventory, WithoutSensorDataTheIdentityAndFactoryEntries) {
  InventoryRig rig(false);
  ASSERT_EQ(rig.OpenFully(), 0);
  ASSERT_EQ(rig.cal.GetCalibrationCount(), 3);
  EXPECT_STREQ(rig.Entry(0)->displayName, "__IDENTITY__");
  EXPECT_EQ(rig.Entry(0)->edrDisplayType, -1);
  EXPECT_STREQ(rig.Entry(1)->key, "Factory LCD");
  EXPECT_EQ(rig.Entry(1)->edrDisplayType, 0);
  EXPECT_EQ(rig.Entry(1)->calTime, 1300000000);
  EXPECT_STREQ(rig.Entry(2)->displayName, "Factory CRT");
  EXPECT_EQ(rig.Entry(2)->edrDisplayType, 2);
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), rig.Entry(0));
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ExpectMatrix(rig.d()->displayMatrix, identity, "identity");
  // A generic entry cannot be made, so nothing can replace the identity by a bad fit.
  EXPECT_EQ(rig.cal.SetCalibration(rig.Entry(2)), 0);
  // The values 2, 3 and 4 have exact float representations, so the factory matrix can be compared
  // exactly after its conversion to double.
  const double crt[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  ExpectMatrix(rig.d()->displayMatrix, crt, "factory CRT");
}

TEST(Inventory, FactoryAndIdentityEntriesPutTheirMatrices) {
  InventoryRig rig;
  ASSERT_EQ(rig.OpenFully(), 0);
  ASSERT_EQ(rig.cal.GetCalibrationCount(), 4);
  // With sensor data present the generic entry follows the factory ones at index 3, and the open
  // makes it the current one instead of the identity.
  EXPECT_EQ(rig.Entry(3)->calSource, CS_GENERIC_CMF);
  EXPECT_STREQ(rig.Entry(3)->key, "__Generic CMF__");
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), rig.Entry(3));
  ASSERT_EQ(rig.cal.SetCalibration(rig.Entry(1)), 0);
  // Factory block 0 belongs to list entry 1, as the identity takes index 0. The block holds
  // floats; widening a float to double loses nothing, so exact equality is right here.
  const float* f = rig.cal.CachedExternalEE().factoryCal[0].matrix;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rig.d()->displayMatrix[i], static_cast<double>(f[i]));
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), rig.Entry(1));
  ASSERT_EQ(rig.cal.SetCalibration(rig.Entry(0)), 0);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ExpectMatrix(rig.d()->displayMatrix, identity, "identity");
  // Back to the generic entry: the colour-matching matrix again.
  ASSERT_EQ(rig.cal.SetCalibration(rig.Entry(3)), 0);
  ExpectMatrix(rig.d()->displayMatrix, rig.cal.MatrixGenerator().GetComputedMatrix(), "generic");
  // Entries not in the list are refused.
  i1d3CALIBRATION_ENTRY stray = *rig.Entry(1);
  // The copy has the same contents as a listed entry and is still refused, so an entry is
  // recognised by its address in the list and not by its key or name.
  EXPECT_EQ(rig.cal.SetCalibration(&stray), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.SetCalibration(nullptr), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), rig.Entry(3));
}

TEST(Inventory, MappingFileEntriesTakeTheTypeFromTheFile) {
  InventoryRig rig;
  rig.EDR("typeA.edr", ThreeColours(0x00010007));  // the library uses the low 16 bits
  rig.EDR("typeB.edr", ThreeColours(18));
  // The numbers 18 and 5 disagree with the types 7 and 18 inside the files, which shows that the
  // number on the line does not decide the entry's type. One line ends in CR LF and the other in
  // LF, and both must be read.
  rig.File("I1D3Mapping.txt", "18,typeA.edr\r\n5,typeB.edr\n");
  ASSERT_EQ(rig.cal.SetResourcePath(rig.folder.c_str()), 0);  // closed: stored only
  EXPECT_EQ(rig.cal.GetCalibrationCount(), 0);
  // The full open prints the path of the mapping file it reads, so the capture has to surround
  // that call.
  testing::internal::CaptureStdout();
  ASSERT_EQ(rig.OpenFully(), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(rig.folder + "I1D3Mapping.txt\n"), std::string::npos);
  // Six entries are the identity, two factory blocks, the generic one and the two mapped files,
  // which keep the order of their lines: typeA at index 4 and typeB at 5.
  ASSERT_EQ(rig.cal.GetCalibrationCount(), 6);
  const i1d3CALIBRATION_ENTRY* a = rig.Entry(4);
  EXPECT_EQ(a->calSource, CS_GENERIC_DISPLAY);
  EXPECT_STREQ(a->displayName, "Generic Type 7");
  EXPECT_STREQ(a->key, "Generic Type 7");
  EXPECT_EQ(a->edrDisplayType, 7);
  EXPECT_EQ(std::string(a->fileName), rig.folder + "typeA.edr");
  CEDRSupport reader;  // the writer stamps its own creation time
  EDR_DESCRIPTOR* header = nullptr;
  std::string typeA = rig.folder + "typeA.edr";
  ASSERT_EQ(reader.Open(typeA.data(), &header, true), 0);
  EXPECT_EQ(a->calTime, header->creationTime);
  EXPECT_STREQ(a->displayMfg, "");
  EXPECT_STREQ(rig.Entry(5)->displayName, "Generic Type 18");
  // Mapped files extend the choice but do not take over: the generic entry is still the current
  // one after the open.
  EXPECT_EQ(rig.cal.GetCurrentCalibration()->calSource, CS_GENERIC_CMF);
}

// On an open calibrator SetResourcePath rebuilds the list at once and returns the error of the
// rebuild, unlike on a closed one, where it stores the path.
TEST(Inventory, AnUnreadableMappedFileEndsTheRebuildWith702) {
  InventoryRig rig;
  ASSERT_EQ(rig.OpenFully(), 0);
  rig.EDR("good.edr", ThreeColours(18));
  // The second line stops the reading. The first file has its entry by then, and the third line
  // gets none although its file exists, so the count below is 5 and not 6.
  rig.File("I1D3Mapping.txt", "1,good.edr\n2,missing.edr\n3,good.edr\n");
  EXPECT_EQ(rig.cal.SetResourcePath(rig.folder.c_str()), i1d3ErrEDRFileNotFound);
  ASSERT_EQ(rig.cal.GetCalibrationCount(), 5);  // identity, 2 factory, generic, good
  EXPECT_STREQ(rig.Entry(4)->displayName, "Generic Type 18");
  // Without a mapping file the list is identity, factory and generic.
  ASSERT_EQ(rig.cal.SetResourcePath("/nonexistent/"), 0);
  EXPECT_EQ(rig.cal.GetCalibrationCount(), 4);
}

TEST(Inventory, ALongMappingFileFillsTheListToItsSixtyFourEntries) {
  InventoryRig rig;
  rig.EDR("same.edr", ThreeColours(18));
  std::string lines;
  // Four entries come before the mapped ones, so 60 of these 70 lines fill the list to 64 and the
  // last ten are dropped without making the open fail.
  for (int i = 0; i < 70; ++i) lines += std::to_string(i) + ",same.edr\n";
  rig.File("I1D3Mapping.txt", lines);
  rig.cal.SetResourcePath(rig.folder.c_str());
  ASSERT_EQ(rig.OpenFully(), 0);
  EXPECT_EQ(rig.cal.GetCalibrationCount(), 64);
  EXPECT_EQ(rig.Entry(63)->calSource, CS_GENERIC_DISPLAY);
  // A user file still finds its place at the end.
  std::string user = rig.EDR("user.edr", ThreeColours(2));
  ASSERT_EQ(rig.cal.ComputeMatrixFromEDRFile(user.data(), nullptr), 0);
  // The count stays at 64 because the user's file takes the last slot, which a mapped display
  // entry held until now.
  EXPECT_EQ(rig.cal.GetCalibrationCount(), 64);
  EXPECT_EQ(rig.Entry(63)->calSource, CS_USER_SUPPLIED);
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), rig.Entry(63));
}

TEST(Inventory, ChoosingADisplayEntryComputesItsMatrixAndAFailedLoadChangesNothing) {
  InventoryRig rig;
  std::string path = rig.EDR("lcd.edr", ThreeColours(18));
  rig.File("I1D3Mapping.txt", "18,lcd.edr\n");
  rig.cal.SetResourcePath(rig.folder.c_str());
  ASSERT_EQ(rig.OpenFully(), 0);
  i1d3CALIBRATION_ENTRY* lcd = rig.Entry(4);
  ASSERT_EQ(rig.cal.SetCalibration(lcd), 0);
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), lcd);
  // A copy is needed because displayMatrix is the live matrix in the data block and changes with
  // the next choice.
  double chosen[9];
  std::memcpy(chosen, rig.d()->displayMatrix, sizeof chosen);
  // Each primary's sensor reading maps onto its own tristimulus values.
  for (const Spectrum& s : probetest::Primaries()) {
    double rgb[3], xyz[3];
    probetest::SensorOf(s, rgb);
    probetest::XYZOf(s, i1d3sim::Observer(), xyz);
    for (int r = 0; r < 3; ++r) {
      // The matrix is stored by rows: elements 3r to 3r+2 turn the three sensor values into
      // component r of XYZ.
      double got = chosen[3 * r] * rgb[0] + chosen[3 * r + 1] * rgb[1] + chosen[3 * r + 2] * rgb[2];
      // Three colours determine the three unknowns of a row exactly, so only rounding remains. The
      // tolerance scales with Y because X or Z of a primary can be close to zero.
      EXPECT_NEAR(got, xyz[r], 1e-9 * std::fabs(xyz[1]));
    }
  }
  // The file goes away: choosing another entry and then this one again fails,
  // and the matrix and entry stay those of the last good choice.
  ASSERT_EQ(rig.cal.SetCalibration(rig.Entry(1)), 0);
  double factory[9];
  std::memcpy(factory, rig.d()->displayMatrix, sizeof factory);
  // Deleting the file shows that the matrix is computed from the file again at the time of the
  // choice; a matrix kept from the first choice would let the next call succeed.
  unlink(path.c_str());
  EXPECT_EQ(rig.cal.SetCalibration(lcd), i1d3ErrMGBadFile);
  ExpectMatrix(rig.d()->displayMatrix, factory, "kept");
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), rig.Entry(1));
}

// Loading a user's file adds an entry filled from the file's header and makes it current in the
// same call, with no SetCalibration needed.
TEST(Inventory, UserSuppliedFileBecomesTheLastAndCurrentEntry) {
  InventoryRig rig;
  ASSERT_EQ(rig.OpenFully(), 0);
  EDRFileSpec spec = ThreeColours(9);
  spec.mfg = "Acme Displays Incorporated";  // with the model: longer than the key
  spec.model = "UltraView 2700";
  spec.name = "Acme 27";
  std::string path = rig.EDR("user.edr", spec);
  ASSERT_EQ(rig.cal.ComputeMatrixFromEDRFile(path.data(), nullptr), 0);
  int n = rig.cal.GetCalibrationCount();
  ASSERT_EQ(n, 5);
  i1d3CALIBRATION_ENTRY* user = rig.Entry(n - 1);
  EXPECT_EQ(rig.cal.GetCurrentCalibration(), user);
  EXPECT_EQ(user->calSource, CS_USER_SUPPLIED);
  EXPECT_STREQ(user->displayName, "Acme 27");
  EXPECT_STREQ(user->displayMfg, "Acme Displays Incorporated");
  EXPECT_STREQ(user->displayModel, "UltraView 2700");
  // The key is manufacturer and model joined without a separator and cut to 31 characters. Here 26
  // characters of manufacturer leave room for five of the model, so the key ends in \"Ultra\".
  EXPECT_EQ(std::string(user->key), std::string("Acme Displays IncorporatedUltraView 2700").substr(0, 31));
  EXPECT_EQ(user->edrDisplayType, 9);
  EXPECT_EQ(std::string(user->fileName), path);
  // Later rebuilds keep it; choosing it again works through the rebuild.
  ASSERT_EQ(rig.cal.SetResourcePath(rig.folder.c_str()), 0);
  // The folder holds no mapping file, so the rebuilt list has the four standard entries and the
  // user's file, which survives because the rebuild adds it again.
  ASSERT_EQ(rig.cal.GetCalibrationCount(), 5);
  // The entry is fetched from the list again after the rebuild; the pointer taken before it is not
  // used any more.
  ASSERT_EQ(rig.cal.SetCalibration(rig.Entry(4)), 0);
  EXPECT_EQ(rig.cal.GetCurrentCalibration()->calSource, CS_USER_SUPPLIED);
}

TEST(MatrixGenerator, MoreThanThreeColoursGiveTheLeastSquaresFit) {
  InventoryRig rig;
  ASSERT_EQ(rig.OpenFully(), 0);
  EDRFileSpec spec = ThreeColours(18);
  auto p = probetest::Primaries();
  // Five colours give five equations for the three unknowns of each matrix row. The sum of the
  // primaries follows from the first three colours, while the extra band brings a spectrum of its
  // own.
  spec.spectra.push_back(probetest::Sum(probetest::Sum(p[0], p[1]), p[2]));
  spec.spectra.push_back(probetest::Band(580, 30, 5));
  std::string path = rig.EDR("five.edr", spec);
  CMatrixGenerator& g = rig.cal.MatrixGenerator();
  // Loading comes first: ComputeEDRMatrix fits the colours that the last load left in the
  // generator, using the observer passed to it.
  ASSERT_EQ(g.LoadEDRData(path.data()), MG_OK);
  EXPECT_EQ(g.GetColorCount(), 5);
  double cmf[CMF_VALUES];
  std::memcpy(cmf, i1d3sim::Observer(), sizeof cmf);
  ASSERT_EQ(g.ComputeEDRMatrix(cmf), 0);
  const double* m = g.GetComputedMatrix();
  // Normal equations: the residual of each row is orthogonal to every sensor row.
  double rgb[5][3], xyz[5][3];
  for (int j = 0; j < 5; ++j) {
    probetest::SensorOf(spec.spectra[j], rgb[j]);
    probetest::XYZOf(spec.spectra[j], i1d3sim::Observer(), xyz[j]);
  }
  // This checks the defining property of a least-squares solution instead of solving again, so the
  // expected result does not depend on the solver under test.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double dot = 0, scale = 0;
      for (int j = 0; j < 5; ++j) {
        // The residual is what the fitted matrix predicts for colour j in component r, less the
        // true value.
        double res = m[3 * r] * rgb[j][0] + m[3 * r + 1] * rgb[j][1] + m[3 * r + 2] * rgb[j][2] - xyz[j][r];
        dot += res * rgb[j][c];
        // The sum of magnitudes cannot cancel as the dot product does. Dividing by it makes the
        // limit relative, whatever the size of the spectra.
        scale += std::fabs(xyz[j][r] * rgb[j][c]);
      }
      EXPECT_NEAR(dot / scale, 0.0, 1e-9) << r << "," << c;
    }
  }
}

TEST(MatrixGenerator, RefusedFilesAndTheFirstHundredColours) {
  InventoryRig rig;
  ASSERT_EQ(rig.OpenFully(), 0);
  CMatrixGenerator& g = rig.cal.MatrixGenerator();
  struct Case {
    const char* name;
    EDRFileSpec spec;
    int result;
  };
  // Every refused spec starts from the valid three-colour one and changes a single property, so
  // the expected code can come from that property alone.
  EDRFileSpec two = ThreeColours(1);
  two.spectra.pop_back();
  EDRFileSpec shortEnd = ThreeColours(1);
  shortEnd.end = 720;
  EDRFileSpec step = ThreeColours(1);
  step.increment = 2;
  EDRFileSpec start = ThreeColours(1);
  start.start = 400;
  EDRFileSpec noSpectra = ThreeColours(1);
  noSpectra.hasSpectra = 0;
  EDRFileSpec fewSamples = ThreeColours(1);
  // The header still states the full range. From 380 to 730 nm in 1 nm steps a spectrum needs 351
  // samples, so 300 cannot cover it.
  for (auto& s : fewSamples.spectra) s.resize(300);
  // This one is not among the load cases below, since a set of three passes the count check. Its
  // sensor readings have rank one, so the equations have no unique solution, and that shows up at
  // the fit.
  EDRFileSpec same = ThreeColours(1);  // three equal colours: singular
  same.spectra = {same.spectra[0], same.spectra[0], same.spectra[0]};
  const Case cases[] = {
      {"two colours", two, MG_TOO_FEW_COLORS},          {"end below 730", shortEnd, MG_BAD_WAVELENGTH_END},
      {"2 nm step", step, MG_BAD_WAVELENGTH_INCREMENT}, {"starts at 400", start, MG_BAD_WAVELENGTH_START},
      {"no spectra", noSpectra, MG_BAD_FILE},           {"300 samples", fewSamples, MG_BAD_FILE}};
  for (const Case& c : cases) {
    // The same file name is rewritten on each pass, so a case must be loaded before the next one
    // is written.
    std::string path = rig.EDR("bad.edr", c.spec);
    EXPECT_EQ(g.LoadEDRData(path.data()), c.result) << c.name;
  }
  char missing[] = "/nonexistent/file.edr";
  EXPECT_EQ(g.LoadEDRData(missing), MG_BAD_FILE);

  // A degenerate set is refused at the fit and the matrix in use stays.
  double before[9];
  std::memcpy(before, rig.d()->displayMatrix, sizeof before);
  std::string path = rig.EDR("same.edr", same);
  EXPECT_EQ(rig.cal.ComputeMatrixFromEDRFile(path.data(), rig.Entry(0)), MG_UNUSABLE_MATRIX);
  ExpectMatrix(rig.d()->displayMatrix, before, "kept");

  EDRFileSpec many;
  // The bands start at 400 nm and move by 2 nm up to 698, each with its own strength, so the file
  // holds 150 different colours.
  for (int j = 0; j < 150; ++j) many.spectra.push_back(probetest::Band(400 + 2 * j, 20, 1 + j));
  path = rig.EDR("many.edr", many);
  ASSERT_EQ(g.LoadEDRData(path.data()), MG_OK);
  // The generator keeps 100 colours while the header still reports the 150 of the file. Code that
  // walks the loaded colours must therefore use GetColorCount and not the header's count.
  EXPECT_EQ(g.GetColorCount(), 100);
  EXPECT_EQ(g.GetEDRHeader().colorCount, 150u);
}

// Builds a file with the given opening and closing words, so a test can spoil either. A line break
// without a comma follows values 0, 3, 6 and so on, and commas follow the others, so the reader
// has to accept both separators. Six decimals are kept, which limits how closely a matrix computed
// from the text can agree.
std::string CMFText(const double* v, int count, const char* first, const char* last) {
  std::string s = std::string(first) + "\n";
  for (int i = 0; i < count; ++i) s += std::to_string(v[i]) + (i % 3 ? ", " : "\n");
  return s + "\n" + last + "\n";
}

TEST(CMFFile, ReaderErrorsChangeNothing) {
  InventoryRig rig;
  ASSERT_EQ(rig.OpenFully(), 0);
  double before[9];
  std::memcpy(before, rig.d()->displayMatrix, sizeof before);
  // Each text breaks one rule of the format: the opening word, the closing word, the number of
  // values, or the values being numbers.
  const struct {
    const char* name;
    std::string text;
    int result;
  } cases[] = {
      {"no first word", CMFText(CMFData, CMF_VALUES, "<CMF>", "<CMFDATA>"), i1d3ErrCMFFormatError},
      {"no last word", CMFText(CMFData, CMF_VALUES, "<CMFDATA>", ""), i1d3ErrCMFFormatError},
      {"too few", CMFText(CMFData, CMF_VALUES - 1, "<CMFDATA>", "<CMFDATA>"), i1d3ErrCMFFormatError},
      {"not numbers", "<CMFDATA>\n1, 2, x\n<CMFDATA>\n", i1d3ErrCMFFormatError},
  };
  for (const auto& c : cases) {
    std::string path = rig.File("cmf.txt", c.text);
    // Target 3 covers both the display and the ambient matrix, so a load that used part of a bad
    // file would disturb the display matrix checked next.
    EXPECT_EQ(rig.cal.LoadCMFDataFile(path.c_str(), 3), c.result) << c.name;
    ExpectMatrix(rig.d()->displayMatrix, before, c.name);
  }
  EXPECT_EQ(rig.cal.LoadCMFDataFile("/nonexistent/cmf.txt", 1), i1d3ErrNoCMFFile);
  std::string good = rig.File("good.txt", CMFText(CMFData, CMF_VALUES, "<CMFDATA>", "<CMFDATA>"));
  // The file is valid, so the refusal can come from the target alone. Targets 1 to 3 are accepted,
  // and 0 and 4 are the values just outside.
  EXPECT_EQ(rig.cal.LoadCMFDataFile(good.c_str(), 0), i1d3ErrInvalidParameter);
  EXPECT_EQ(rig.cal.LoadCMFDataFile(good.c_str(), 4), i1d3ErrInvalidParameter);
}

TEST(CMFFile, AmbientTargetReplacesOnlyTheAmbientMatrix) {
  InventoryRig rig;
  ASSERT_EQ(rig.OpenFully(), 0);
  double display[9], ambient[9];
  std::memcpy(display, rig.d()->displayMatrix, sizeof display);
  std::memcpy(ambient, rig.d()->ambientMatrix, sizeof ambient);
  // A fitted matrix is linear in the observer's values, so an observer twice as large must give a
  // matrix twice as large. That gives the expected result without a second fit.
  std::vector<double> doubled(CMFData, CMFData + CMF_VALUES);
  for (double& v : doubled) v *= 2;
  std::string path = rig.File("double.txt", CMFText(doubled.data(), CMF_VALUES, "<CMFDATA>", "<CMFDATA>"));
  ASSERT_EQ(rig.cal.LoadCMFDataFile(path.c_str(), 2), 0);
  // Target 2 must leave the display matrix exactly as it was, so no tolerance applies here.
  ExpectMatrix(rig.d()->displayMatrix, display, "display");
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(rig.d()->ambientMatrix[i], 2 * ambient[i], 1e-4 * std::fabs(ambient[i]) + 1e-9);
  // Both: the display matrix doubles too (the text keeps six decimals).
  ASSERT_EQ(rig.cal.LoadCMFDataFile(path.c_str(), 3), 0);
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(rig.d()->displayMatrix[i], 2 * display[i], 1e-4 * std::fabs(display[i]) + 1e-9);
  EXPECT_EQ(rig.cal.GetCurrentCalibration()->calSource, CS_GENERIC_CMF);  // list rebuilt
}

// The 1 nm table at every wavelength: the instrument model's own observer,
// interpolated on its own (whose 5 nm values the colour maths tests check
// against the CIE's).
TEST(CMFTable, EveryValueIsTheObserversAt1nm) {
  // The table holds x-bar, y-bar and z-bar one after the other, CMF_SAMPLES values each, and
  // sample i stands for 380 + i nm. In the 5 nm table the index is i / 5: sample 175, at 555 nm,
  // is entry 35.
  const double* model = i1d3sim::Observer();
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < CMF_SAMPLES; ++i)
      ASSERT_NEAR(CMFData[c * CMF_SAMPLES + i], model[c * CMF_SAMPLES + i], 1e-9)
          << "xyz"[c] << "-bar at " << 380 + i << " nm";
  // Every fifth value is the CIE's own, scaled.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < CMF_SAMPLES; i += 5)
      EXPECT_EQ(model[c * CMF_SAMPLES + i], i1d3sim::kCie1931[c][i / 5] * 683.002) << "xyz"[c] << "-bar at " << 380 + i;
}

TEST(CMFTable, BuiltInObserver) {
  // Values of the CIE 1931 2-degree table, scaled by 683.002.
  const double k = 683.002;
  // The limit of 5e-5 is half a unit in the fourth decimal, the precision of the quoted values.
  EXPECT_NEAR(CMFData[CMF_SAMPLES + 175] / k, 1.0000, 5e-5);     // y-bar 555 nm
  EXPECT_NEAR(CMFData[220] / k, 1.0622, 5e-5);                   // x-bar 600 nm
  EXPECT_NEAR(CMFData[2 * CMF_SAMPLES + 65] / k, 1.7826, 5e-5);  // z-bar 445 nm
  // Summing each curve over all wavelengths gives the XYZ of an equal-energy spectrum, whose
  // chromaticity is one third in x and y. A shifted or badly scaled curve would move it.
  double X = 0, Y = 0, Z = 0;
  for (int i = 0; i < CMF_SAMPLES; ++i) {
    X += CMFData[i];
    Y += CMFData[CMF_SAMPLES + i];
    Z += CMFData[2 * CMF_SAMPLES + i];
  }
  EXPECT_NEAR(X / (X + Y + Z), 1.0 / 3, 2e-3);
  EXPECT_NEAR(Y / (X + Y + Z), 1.0 / 3, 2e-3);
}

}  // namespace
