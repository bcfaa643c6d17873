// Display data files: write -> read round trips, malformed files, getters,
// correction and the CSV exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CMF380to730.h"
#include "EDRSupport.h"
#include "ProbeTestEnv.h"

namespace {

struct Files {
  probetest::ScaledClock root{1};
  std::string Path(const std::string& name) { return root.root() + "/" + name; }
  ~Files() { std::system(("rm -rf '" + root.root() + "'/*").c_str()); }
};

EDR_DESCRIPTOR Header(uint16_t spectra) {
  EDR_DESCRIPTOR h{};
  std::strcpy(h.signature, "EDR DATA1");
  std::strcpy(h.creationInfo, "made by test");
  std::strcpy(h.comment, "a comment");
  h.displayType = 0x10012;
  std::strcpy(h.displayName, "Panel");
  h.hasYxy = 1;
  h.hasSpectra = spectra;
  h.wavelengthStart = 380;
  h.wavelengthEnd = 730;
  h.wavelengthIncrement = 1;
  h.reserved1[0] = 0xAB;
  return h;
}

EDR_MEASURED_DATA* Colour(int i, uint32_t samples) {
  auto* c = new EDR_MEASURED_DATA();
  std::strcpy(c->signature, "DISPLAY DATA");
  std::snprintf(c->colorName, sizeof c->colorName, "colour %d", i);
  c->red = static_cast<int16_t>(100 * i);
  c->green = -1;
  c->blue = 7;
  c->colorType = 'P';
  c->Yxy = {10.0 + i, 0.3, 0.3, 0.4};
  if (samples) {
    c->spectrum = new EDR_SPECTRAL_DATA();
    std::strcpy(c->spectrum->signature, "SPECTRAL DATA");
    c->spectrum->sampleCount = samples;
    c->spectrum->samples = new double[samples];
    for (uint32_t k = 0; k < samples; ++k) c->spectrum->samples[k] = 0.01 * (k + i);
  }
  return c;
}

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(EDRFile, WriteThenReadRoundTrip) {
  Files files;
  std::string path = files.Path("disp.edr");
  EDR_DESCRIPTOR h = Header(1);
  std::vector<EDR_MEASURED_DATA*> colours = {Colour(0, 351), Colour(1, 351), Colour(2, 351)};
  EDR_CORRECTION_DATA corr{};
  std::strcpy(corr.correctionName, "flat");
  std::vector<double> ones(351, 1.0);
  corr.valueCount = 351;
  corr.values = ones.data();
  CEDRSupport writer;
  ASSERT_EQ(writer.WriteFile(path.data(), &h, colours, &corr), 0);
  EXPECT_EQ(Slurp(path).size(), 600u + 3 * (128 + 28 + 351 * 8) + 92 + 351 * 8);

  CEDRSupport reader;
  EDR_DESCRIPTOR* got = nullptr;
  ASSERT_EQ(reader.Open(path.data(), &got, false), 0);
  EXPECT_EQ(reader.Open(path.data(), &got, false), EDR_ALREADY_OPEN);
  EXPECT_STREQ(got->comment, "a comment");
  EXPECT_EQ(got->displayType, 0x10012u);
  EXPECT_EQ(got->colorCount, 3u);
  EXPECT_EQ(got->reserved1[0], 0xAB);
  EXPECT_EQ(got->creationTime, h.creationTime);
  int n = 0;
  ASSERT_EQ(reader.GetColorCount(&n), 0);
  EXPECT_EQ(n, 3);
  EDR_MEASURED_DATA* c = nullptr;
  ASSERT_EQ(reader.GetColorData(1, &c), 0);
  EXPECT_STREQ(c->colorName, "colour 1");
  EXPECT_EQ(c->red, 100);
  EXPECT_EQ(c->green, -1);
  EXPECT_EQ(c->colorType, 'P');
  EXPECT_EQ(reader.GetColorData(3, &c), EDR_INDEX_TOO_HIGH);
  dYxy* y = nullptr;
  ASSERT_EQ(reader.GetYxyData(2, &y), 0);
  EXPECT_EQ(y->Y, 12.0);
  EXPECT_EQ(reader.GetYxyData(-1, &y), EDR_PARAMETER_ERROR);
  double* s = nullptr;
  ASSERT_EQ(reader.GetSpectralData(2, &n, &s), 0);
  EXPECT_EQ(n, 351);
  EXPECT_EQ(s[10], 0.01 * 12);
  char name[64];
  double* v = nullptr;
  ASSERT_EQ(reader.GetCorrectionData(&n, &v, name), 0);
  EXPECT_EQ(n, 351);
  EXPECT_STREQ(name, "flat");
  ASSERT_EQ(reader.GetWavelengths(&n, &s), 0);
  ASSERT_EQ(n, 351);
  EXPECT_EQ(s[0], 380.0);
  EXPECT_EQ(s[350], 730.0);
  EXPECT_EQ(reader.GetWavelengthType(), EDR_FIXED_WAVELENGTHS);
  reader.Close();
  EXPECT_EQ(reader.GetColorCount(&n), EDR_NOT_OPEN);
  EXPECT_EQ(reader.GetColorCount(nullptr), EDR_NOT_OPEN);

  // With correction (all 1.0) the spectra stay and Yxy is computed from them.
  ASSERT_EQ(reader.Open(path.data(), &got, true), 0);
  ASSERT_EQ(reader.GetColorData(0, &c), 0);
  double X = 0, Y = 0, Z = 0;
  for (int k = 0; k < 351; ++k) {
    EXPECT_EQ(c->spectrum->samples[k], 0.01 * k);
    X += 0.01 * k * CMFData[k];
    Y += 0.01 * k * CMFData[351 + k];
    Z += 0.01 * k * CMFData[702 + k];
  }
  EXPECT_DOUBLE_EQ(c->Yxy.Y, Y);
  EXPECT_DOUBLE_EQ(c->Yxy.x, X / (X + Y + Z));
  EXPECT_DOUBLE_EQ(c->Yxy.z, Z / (X + Y + Z));
  CEDRSupport::CleanupMeasurementData(colours);
}

TEST(EDRFile, NoSpectraFileAndNoCorrection) {
  Files files;
  std::string path = files.Path("five.edr");
  EDR_DESCRIPTOR h = Header(0);
  std::vector<EDR_MEASURED_DATA*> colours;
  for (int i = 0; i < 5; ++i) colours.push_back(Colour(i, 0));
  CEDRSupport w;
  ASSERT_EQ(w.WriteFile(path.data(), &h, colours, nullptr), 0);
  EXPECT_EQ(Slurp(path).size(), 600u + 5 * 128);
  CEDRSupport r;
  EDR_DESCRIPTOR* got;
  ASSERT_EQ(r.Open(path.data(), &got, true), 0);
  int n;
  double* s;
  char name[64];
  EXPECT_EQ(r.GetSpectralData(0, &n, &s), EDR_NO_YXY_DATA);
  EXPECT_EQ(r.GetWavelengths(&n, &s), EDR_NO_SPECTRAL_DATA);
  EXPECT_EQ(r.GetWavelengthType(), EDR_NO_SPECTRAL_DATA);
  EXPECT_EQ(r.GetCorrectionData(&n, &s, name), EDR_NO_YXY_DATA);
  EXPECT_EQ(Slurp(files.Path("five.csv")).find("No spectral data measured\n") != std::string::npos,
            true);
  CEDRSupport::CleanupMeasurementData(colours);
}

TEST(EDRFile, MalformedFiles) {
  Files files;
  std::string good = files.Path("good.edr");
  EDR_DESCRIPTOR h = Header(1);
  std::vector<EDR_MEASURED_DATA*> colours = {Colour(0, 4), Colour(1, 4)};
  EDR_CORRECTION_DATA corr{};
  double cv[4] = {1, 1, 1, 1};
  corr.valueCount = 4;
  corr.values = cv;
  CEDRSupport w;
  ASSERT_EQ(w.WriteFile(good.data(), &h, colours, &corr), 0);
  CEDRSupport::CleanupMeasurementData(colours);
  const std::string bytes = Slurp(good);
  const size_t colour1 = 600 + 128 + 28 + 32;
  const size_t corrAt = 600 + 2 * (128 + 28 + 32);
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    char le[4];
    for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(v >> (8 * i));
    s.replace(at, 4, le, 4);
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> mutate;
    int result;
  } cases[] = {
      {"missing file", nullptr, EDR_FILE_NOT_FOUND},
      {"short header", [](std::string s) { return s.substr(0, 599); }, EDR_SIZE_ERROR},
      {"wrong signature", [](std::string s) { return s.replace(4, 1, "X"); }, EDR_HEADER_ERROR},
      {"count 3 but two colours",
       [&](std::string s) { put32(s, 356, 3); return s.substr(0, corrAt); }, EDR_DATA_ERROR},
      {"colour signature", [&](std::string s) { return s.replace(colour1, 1, "d"); },
       EDR_DATA_SIGNATURE_ERROR},
      {"spectrum signature", [&](std::string s) { return s.replace(600 + 128, 1, "x"); },
       EDR_SPECTRAL_SIGNATURE_ERROR},
      {"short spectrum", [&](std::string s) { return s.substr(0, colour1 - 8); }, EDR_DATA_ERROR},
      {"huge sample count", [&](std::string s) { put32(s, 600 + 128 + 16, 0xFFFFFFF0u); return s; },
       EDR_DATA_ERROR},
      {"sample count beyond file",
       [&](std::string s) { put32(s, 600 + 128 + 16, 200000); return s; }, EDR_DATA_ERROR},
      {"huge colour count", [&](std::string s) { put32(s, 356, 0x7FFFFFFF); return s; },
       EDR_DATA_ERROR},
      {"correction signature", [&](std::string s) { return s.replace(corrAt, 1, "c"); },
       EDR_SPECTRAL_SIGNATURE_ERROR},
      {"correction values short", [&](std::string s) { return s.substr(0, s.size() - 1); },
       EDR_DATA_ERROR},
      {"huge correction count", [&](std::string s) { put32(s, corrAt + 80, 0xFFFFFFFFu); return s; },
       EDR_DATA_ERROR},
      {"ends after colours", [&](std::string s) { return s.substr(0, corrAt); }, 0},
      {"partial correction record", [&](std::string s) { return s.substr(0, corrAt + 91); }, 0},
      {"unterminated texts",
       [&](std::string s) {
         s.replace(96, 256, std::string(256, 'c'));
         return s.replace(600 + 16, 64, std::string(64, 'n'));
       },
       0},
  };
  for (const auto& c : cases) {
    std::string path = files.Path("bad.edr");
    std::remove(path.c_str());
    if (c.mutate) {
      std::ofstream(path, std::ios::binary) << c.mutate(bytes);
    }
    CEDRSupport r;
    EDR_DESCRIPTOR* got = nullptr;
    EXPECT_EQ(r.Open(path.data(), &got, true), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_LT(std::strlen(got->comment), sizeof got->comment) << c.name;
      EDR_MEASURED_DATA* m = nullptr;
      ASSERT_EQ(r.GetColorData(0, &m), 0);
      EXPECT_LT(std::strlen(m->colorName), sizeof m->colorName) << c.name;
    }
  }
}

TEST(EDRFile, CsvExportsAndCorrectionOnACopy) {
  Files files;
  std::string path = files.Path("panel.edr");
  EDR_DESCRIPTOR h = Header(1);
  std::vector<EDR_MEASURED_DATA*> colours = {Colour(0, 351), Colour(1, 3)};
  EDR_CORRECTION_DATA corr{};
  std::vector<double> twos(351, 2.0);
  corr.valueCount = 351;
  corr.values = twos.data();
  h.colorCount = 2;
  CEDRSupport s;
  ASSERT_EQ(s.WriteCSVFile(path.data(), &h, colours, &corr, true), 0);
  ASSERT_EQ(s.WriteCSVFile(path.data(), &h, colours, &corr, false), 0);
  // The caller's colours are unchanged by the corrected export.
  EXPECT_EQ(colours[0]->spectrum->samples[5], 0.05);
  EXPECT_EQ(colours[0]->Yxy.Y, 10.0);
  std::string plain = Slurp(files.Path("panel.csv"));
  std::string fixed = Slurp(files.Path("panelCorrected.csv"));
  EXPECT_EQ(plain.rfind("Creation Info: made by test\nComment: a comment\nNum Spectra:2, Start:380.000000, End:730.000000, Increment:1.000000\nR,G,B,Name,Type,Y,x,y,380.00,381.00,", 0), 0u);
  EXPECT_NE(fixed.find("Corrected Values\n"), std::string::npos);
  EXPECT_NE(plain.find("\n0,-1,7,colour 0,P,10.000000,0.300000,0.300000,0.000000,0.010000,"),
            std::string::npos);
  EXPECT_NE(fixed.find("\n0,-1,7,colour 0,P,"), std::string::npos);
  EXPECT_NE(fixed.find(",0.020000,0.040000,"), std::string::npos);  // doubled samples
  // The short second spectrum ends at its own samples.
  EXPECT_NE(plain.find("\n100,-1,7,colour 1,P,11.000000,0.300000,0.300000,0.010000,0.020000,0.030000\n"),
            std::string::npos);
  char bad[] = "/nonexistent-dir/x.edr";
  EXPECT_EQ(s.WriteCSVFile(bad, &h, colours, &corr, false), EDR_CANNOT_CREATE);
  EXPECT_EQ(s.WriteFile(bad, &h, colours, &corr), EDR_CANNOT_CREATE);
  CEDRSupport::CleanupMeasurementData(colours);
}

TEST(ColorDataAdjuster, Results) {
  CColorDataAdjuster a;
  std::vector<double> in(351, 1.0), out(351);
  dYxy y;
  EXPECT_EQ(a.Recompute(in.data(), out.data(), 351, &y, nullptr), 3);
  std::vector<double> curve(351, 0.5);
  EXPECT_EQ(a.Recompute(nullptr, out.data(), 351, &y, curve.data()), 2);
  EXPECT_EQ(a.Recompute(in.data(), out.data(), 350, &y, curve.data()), 1);
  ASSERT_EQ(a.Recompute(in.data(), out.data(), 351, &y, curve.data()), 0);
  EXPECT_EQ(out[100], 0.5);
  // Equal energy: near the centre of the chromaticity diagram.
  EXPECT_NEAR(y.x, 1.0 / 3, 2e-3);
  EXPECT_NEAR(y.y, 1.0 / 3, 2e-3);
  EXPECT_EQ(a.RecomputeFromFile(in.data(), out.data(), 351, &y, nullptr, nullptr), 3);
  std::vector<double> longCurve(400, 1.0);
  a.SetCorrectionData(longCurve.data(), 400);  // cut to 351
  EXPECT_EQ(a.RecomputeFromFile(in.data(), in.data(), 351, &y, nullptr, nullptr), 0);
  EXPECT_EQ(CMFData[351 + 175], 683.002);  // y-bar at 555 nm
}

}  // namespace
