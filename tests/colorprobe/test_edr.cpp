// Display data files: write -> read round trips, malformed files, getters,
// correction and the CSV exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "CMF380to730.h"
#include "EDRSupport.h"
#include "I1d3Observer.h"
#include "ProbeTestEnv.h"

namespace {

// Gives each test a directory to write in, under the root that ScaledClock supplies; the factor 1
// leaves time unscaled.
struct Files {
  probetest::ScaledClock root{1};
  std::string Path(const std::string& name) { return root.root() + "/" + name; }
  // The destructor body runs before root is destroyed, so the path is still valid here. The quotes
  // end before the star so that the shell expands it.
  ~Files() { std::system(("rm -rf '" + root.root() + "'/*").c_str()); }
};

// Builds a descriptor with a fixed grid of (730 - 380) / 1 + 1 = 351 wavelengths. The colour count
// and creation time stay 0, because WriteFile fills them in.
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
  // A marker in the reserved bytes, to see that they are carried through a write and a read.
  h.reserved1[0] = 0xAB;
  return h;
}

// Returns a heap object that the tests free with CleanupMeasurementData. Every value depends on i,
// so mixed-up records are noticed: colour 2 has red 200 and Y 12. With samples 0 no spectrum is
// attached.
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
    // Sample k of colour i is 0.01 * (k + i), so neighbouring colours have the same curve shifted
    // by one sample.
    for (uint32_t k = 0; k < samples; ++k) c->spectrum->samples[k] = 0.01 * (k + i);
  }
  return c;
}

// Binary mode keeps the byte count exact for the size checks. A file that cannot be opened gives
// an empty string, so searches in it simply fail.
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
  // The record only points at the vector's memory; ones must live until the write is done, and
  // nothing here may free it through corr.
  corr.values = ones.data();
  CEDRSupport writer;
  ASSERT_EQ(writer.WriteFile(path.data(), &h, colours, &corr), 0);
  // Header 600, three colours of 128 + 28 + 2808 = 2964 bytes each, and the correction with 92 +
  // 2808 = 2900 bytes: 12392 in all.
  EXPECT_EQ(Slurp(path).size(), 600u + 3 * (128 + 28 + 351 * 8) + 92 + 351 * 8);

  CEDRSupport reader;
  EDR_DESCRIPTOR* got = nullptr;
  ASSERT_EQ(reader.Open(path.data(), &got, false), 0);
  // A second Open without a Close is refused, and the data already loaded stays usable for the
  // checks that follow.
  EXPECT_EQ(reader.Open(path.data(), &got, false), EDR_ALREADY_OPEN);
  EXPECT_STREQ(got->comment, "a comment");
  EXPECT_EQ(got->displayType, 0x10012u);
  // The count was never set in h; the writer takes it from the vector.
  EXPECT_EQ(got->colorCount, 3u);
  EXPECT_EQ(got->reserved1[0], 0xAB);
  // h began with time 0, so the writer's stamp is also stored in the caller's descriptor.
  EXPECT_EQ(got->creationTime, h.creationTime);
  int n = 0;
  ASSERT_EQ(reader.GetColorCount(&n), 0);
  EXPECT_EQ(n, 3);
  EDR_MEASURED_DATA* c = nullptr;
  ASSERT_EQ(reader.GetColorData(1, &c), 0);
  EXPECT_STREQ(c->colorName, "colour 1");
  EXPECT_EQ(c->red, 100);
  // Checks that the 16-bit value keeps its sign.
  EXPECT_EQ(c->green, -1);
  EXPECT_EQ(c->colorType, 'P');
  // Three colours have indexes 0 to 2. Too high an index and a negative one have different error
  // codes.
  EXPECT_EQ(reader.GetColorData(3, &c), EDR_INDEX_TOO_HIGH);
  dYxy* y = nullptr;
  ASSERT_EQ(reader.GetYxyData(2, &y), 0);
  EXPECT_EQ(y->Y, 12.0);
  EXPECT_EQ(reader.GetYxyData(-1, &y), EDR_PARAMETER_ERROR);
  double* s = nullptr;
  ASSERT_EQ(reader.GetSpectralData(2, &n, &s), 0);
  EXPECT_EQ(n, 351);
  // Colour 2, sample 10: 0.01 * (10 + 2). Exact equality is right because the double goes through
  // the file bit for bit.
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
  // The open check comes before the parameter check, so even a null pointer gets the not-open
  // code.
  EXPECT_EQ(reader.GetColorCount(nullptr), EDR_NOT_OPEN);

  // With correction (all 1.0) the spectra stay and Yxy is computed from them.
  ASSERT_EQ(reader.Open(path.data(), &got, true), 0);
  ASSERT_EQ(reader.GetColorData(0, &c), 0);
  double X = 0, Y = 0, Z = 0;
  // The observer table holds three runs of 351 values for X, Y and Z, starting at 0, 351 and 702.
  // The sums are plain, with no scaling factor.
  for (int k = 0; k < 351; ++k) {
    EXPECT_EQ(c->spectrum->samples[k], 0.01 * k);
    X += 0.01 * k * i1d3sim::Observer()[k];
    Y += 0.01 * k * i1d3sim::Observer()[351 + k];
    Z += 0.01 * k * i1d3sim::Observer()[702 + k];
  }
  // The file stores Y = 10.0 for this colour, so agreement with the sum shows that the stored
  // value was replaced.
  EXPECT_DOUBLE_EQ(c->Yxy.Y, Y);
  EXPECT_DOUBLE_EQ(c->Yxy.x, X / (X + Y + Z));
  EXPECT_DOUBLE_EQ(c->Yxy.z, Z / (X + Y + Z));
  CEDRSupport::CleanupMeasurementData(colours);
}

// A file laid out byte by byte (little-endian) as the format gives it: the
// reader finds every field where it belongs, and the writer, given what was
// read, writes the same bytes (its own creation time aside).
class LaidOut {
 public:
  // Pads with zeros to the field width. A text as long as the field would leave no terminator.
  void Text(size_t size, const char* text) {
    std::string field(text);
    field.resize(size, '\0');
    bytes_ += field;
  }
  // Writes the low size bytes of v, least significant first, whatever the host's byte order: U(2,
  // 0xFFFD) gives FD FF.
  void U(size_t size, uint64_t v) {
    for (size_t i = 0; i < size; ++i) bytes_ += static_cast<char>(v >> (8 * i));
  }
  // Copies the bit pattern into an integer so that U can fix the byte order; a cast of the value
  // would lose the fraction.
  void F64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    U(8, v);
  }
  void Raw(std::initializer_list<uint8_t> b) {
    for (uint8_t c : b) bytes_ += static_cast<char>(c);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

TEST(EDRFile, FileLaidOutByteByByte) {
  Files files;
  LaidOut f;
  // Header, 600 bytes.
  f.Text(24, "EDR DATA1");
  f.U(4, 1400000000);               // 24 creation time
  f.Raw({0x11, 0x22, 0x33, 0x44});  // 28 reserved
  f.Text(64, "by hand");            // 32 creation info
  f.Text(256, "two colours");       // 96 comment
  f.U(4, 0x00020012);               // 352 display type
  f.U(4, 2);                        // 356 colour count
  f.Text(64, "Wide LCD");           // 360
  f.Text(64, "Maker");              // 424
  f.Text(64, "M-1");                // 488
  f.Raw({0x55, 0x66, 0x77, 0x88});  // 552 reserved
  f.U(2, 1);                        // 556 Yxy
  f.U(2, 1);                        // 558 spectra
  // Start 380, end 382 and step 1 give the three samples that each spectrum below carries.
  f.F64(380);                       // 560
  f.F64(382);                       // 568
  f.F64(1);                         // 576
  f.U(4, 0);                        // 584 fixed grid
  f.U(4, 0);                        // 588 slot
  f.Raw({1, 2, 3, 4, 5, 6, 7, 8});  // 592 reserved
  ASSERT_EQ(f.bytes().size(), 600u);
  // Two colour records of 128 bytes, each with a spectrum of three samples.
  const struct {
    const char* name;
    // The -3 is there to test the sign: it is stored as 0xFFFD.
    int16_t r, g, b;
    char type;
    // In file order: Y, x, y, z.
    double Yxy[4];
    double spectrum[3];
  } colours[] = {{"red", 255, 0, -3, 'R', {21.5, 0.64, 0.33, 0.03}, {0.5, 1.25, 2.0}},
                 {"white", 255, 255, 255, 'W', {100, 0.3127, 0.329, 0.3583}, {3.0, 4.5, 6.0}}};
  // One record is 16 + 64 + 3 * 2 + 1 + 1 + 4 * 8 + 4 + 4 = 128 bytes. Its spectrum follows at
  // once, with a header of 16 + 3 * 4 = 28 bytes and 24 bytes of samples.
  for (const auto& c : colours) {
    f.Text(16, "DISPLAY DATA");
    f.Text(64, c.name);
    f.U(2, static_cast<uint16_t>(c.r));
    f.U(2, static_cast<uint16_t>(c.g));
    f.U(2, static_cast<uint16_t>(c.b));
    f.U(1, static_cast<uint8_t>(c.type));
    f.U(1, 0);
    for (double v : c.Yxy) f.F64(v);
    f.U(4, 0);  // 120 slot
    f.U(4, 0);
    f.Text(16, "SPECTRAL DATA");
    f.U(4, 3);
    f.U(4, 0);
    f.U(4, 0);
    for (double v : c.spectrum) f.F64(v);
  }
  // The correction record, 92 bytes, and its three values.
  f.Text(16, "CORRECTION DATA");
  f.Text(64, "filter");
  // The count stands 80 bytes into the record, behind the signature and the name; with the two
  // words after it the record is 92 bytes long.
  f.U(4, 3);
  f.U(4, 0);
  f.U(4, 0);
  for (double v : {1.0, 0.5, 2.0}) f.F64(v);
  // 600 + 2 * 180 + 92 + 24 = 1076 bytes. A wrong field width above stops the test here and not in
  // a confusing read error.
  ASSERT_EQ(f.bytes().size(), 600u + 2 * (128 + 28 + 24) + 92 + 24);
  const std::string path = files.Path("hand.edr");
  // The temporary stream is closed at the end of this statement, so the data is on disk before the
  // reader opens the file.
  std::ofstream(path, std::ios::binary) << f.bytes();

  CEDRSupport reader;
  EDR_DESCRIPTOR* h = nullptr;
  ASSERT_EQ(reader.Open(const_cast<char*>(path.c_str()), &h, false), 0);
  EXPECT_STREQ(h->signature, "EDR DATA1");
  EXPECT_EQ(h->creationTime, 1400000000);
  EXPECT_STREQ(h->creationInfo, "by hand");
  EXPECT_STREQ(h->comment, "two colours");
  EXPECT_EQ(h->displayType, 0x00020012u);
  EXPECT_EQ(h->colorCount, 2u);
  EXPECT_STREQ(h->displayName, "Wide LCD");
  EXPECT_STREQ(h->displayMfg, "Maker");
  EXPECT_STREQ(h->displayModel, "M-1");
  EXPECT_EQ(h->hasYxy, 1);
  EXPECT_EQ(h->hasSpectra, 1);
  EXPECT_EQ(h->wavelengthStart, 380.0);
  EXPECT_EQ(h->wavelengthEnd, 382.0);
  EXPECT_EQ(h->wavelengthIncrement, 1.0);
  EXPECT_EQ(h->wavelengthTableCount, 0u);
  for (int i = 0; i < 2; ++i) {
    // Adds the colour's name to each failure message inside the loop.
    SCOPED_TRACE(colours[i].name);
    EDR_MEASURED_DATA* c = nullptr;
    ASSERT_EQ(reader.GetColorData(i, &c), 0);
    EXPECT_STREQ(c->signature, "DISPLAY DATA");
    EXPECT_STREQ(c->colorName, colours[i].name);
    EXPECT_EQ(c->red, colours[i].r);
    EXPECT_EQ(c->green, colours[i].g);
    EXPECT_EQ(c->blue, colours[i].b);
    EXPECT_EQ(c->colorType, colours[i].type);
    EXPECT_EQ(c->Yxy.Y, colours[i].Yxy[0]);
    EXPECT_EQ(c->Yxy.x, colours[i].Yxy[1]);
    EXPECT_EQ(c->Yxy.y, colours[i].Yxy[2]);
    EXPECT_EQ(c->Yxy.z, colours[i].Yxy[3]);
    int n = 0;
    double* s = nullptr;
    ASSERT_EQ(reader.GetSpectralData(i, &n, &s), 0);
    ASSERT_EQ(n, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s[k], colours[i].spectrum[k]) << k;
  }
  int n = 0;
  double* v = nullptr;
  char name[64];
  ASSERT_EQ(reader.GetCorrectionData(&n, &v, name), 0);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(name, "filter");
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], 2.0);

  // Written again from what was read.
  std::vector<EDR_MEASURED_DATA*> read;
  // These pointers come from the reader, which is kept open until the write is done. Unlike the
  // colours made by Colour, they are not passed to CleanupMeasurementData.
  for (int i = 0; i < 2; ++i) {
    EDR_MEASURED_DATA* c = nullptr;
    ASSERT_EQ(reader.GetColorData(i, &c), 0);
    read.push_back(c);
  }
  EDR_CORRECTION_DATA corr{};
  std::snprintf(corr.correctionName, sizeof corr.correctionName, "%s", name);
  corr.valueCount = 3;
  corr.values = v;
  // A copy, because WriteFile stores its own time in the descriptor it is given.
  EDR_DESCRIPTOR again = *h;
  const std::string copy = files.Path("again.edr");
  CEDRSupport writer;
  ASSERT_EQ(writer.WriteFile(const_cast<char*>(copy.c_str()), &again, read, &corr), 0);
  std::string written = Slurp(copy);
  ASSERT_EQ(written.size(), f.bytes().size());
  // Bytes 24 to 27 hold the creation time, the one field that may differ.
  written.replace(24, 4, f.bytes().substr(24, 4));  // the writer's own time
  // ASSERT stops at the first differing byte, as one shifted field would otherwise report every
  // byte after it.
  for (size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(written[i]), static_cast<uint8_t>(f.bytes()[i])) << "byte " << i;
}

TEST(EDRFile, NoSpectraFileAndNoCorrection) {
  Files files;
  std::string path = files.Path("five.edr");
  EDR_DESCRIPTOR h = Header(0);
  std::vector<EDR_MEASURED_DATA*> colours;
  for (int i = 0; i < 5; ++i) colours.push_back(Colour(i, 0));
  CEDRSupport w;
  ASSERT_EQ(w.WriteFile(path.data(), &h, colours, nullptr), 0);
  // 600 + 640 = 1240 bytes: without spectra there are no spectrum headers either, and a null
  // correction adds nothing.
  EXPECT_EQ(Slurp(path).size(), 600u + 5 * 128);
  CEDRSupport r;
  EDR_DESCRIPTOR* got;
  // Asking for correction is not an error when the file has none.
  ASSERT_EQ(r.Open(path.data(), &got, true), 0);
  int n;
  double* s;
  char name[64];
  EXPECT_EQ(r.GetSpectralData(0, &n, &s), EDR_NO_YXY_DATA);
  EXPECT_EQ(r.GetWavelengths(&n, &s), EDR_NO_SPECTRAL_DATA);
  EXPECT_EQ(r.GetWavelengthType(), EDR_NO_SPECTRAL_DATA);
  EXPECT_EQ(r.GetCorrectionData(&n, &s, name), EDR_NO_YXY_DATA);
  // No call here is to WriteCSVFile, so the CSV beside five.edr comes from writing or opening the
  // data file. If it were absent, Slurp would return an empty string and the check would fail.
  EXPECT_EQ(Slurp(files.Path("five.csv")).find("No spectral data measured\n") != std::string::npos, true);
  CEDRSupport::CleanupMeasurementData(colours);
}

TEST(EDRFile, MalformedFiles) {
  Files files;
  std::string good = files.Path("good.edr");
  EDR_DESCRIPTOR h = Header(1);
  // Four samples keep the file small: each colour takes 128 + 28 + 32 = 188 bytes. The count need
  // not match the 351 points of the header's grid.
  std::vector<EDR_MEASURED_DATA*> colours = {Colour(0, 4), Colour(1, 4)};
  EDR_CORRECTION_DATA corr{};
  double cv[4] = {1, 1, 1, 1};
  corr.valueCount = 4;
  corr.values = cv;
  CEDRSupport w;
  ASSERT_EQ(w.WriteFile(good.data(), &h, colours, &corr), 0);
  CEDRSupport::CleanupMeasurementData(colours);
  const std::string bytes = Slurp(good);
  // Offset of the second colour record, 788. The correction record starts at 976, and the whole
  // file has 1100 bytes.
  const size_t colour1 = 600 + 128 + 28 + 32;
  const size_t corrAt = 600 + 2 * (128 + 28 + 32);
  // Overwrites four bytes in place, least significant first. The length is passed to replace
  // because the bytes may contain zeros.
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    char le[4];
    for (int i = 0; i < 4; ++i) le[i] = static_cast<char>(v >> (8 * i));
    s.replace(at, 4, le, 4);
  };
  struct Case {
    const char* name;
    // Gets its own copy of the good file and returns the broken one. A null function means that no
    // file is written at all.
    std::function<std::string(std::string)> mutate;
    int result;
  } cases[] = {
      {"missing file", nullptr, EDR_FILE_NOT_FOUND},
      {"short header", [](std::string s) { return s.substr(0, 599); }, EDR_SIZE_ERROR},
      {"wrong signature", [](std::string s) { return s.replace(4, 1, "X"); }, EDR_HEADER_ERROR},
      {"count 3 but two colours",
       [&](std::string s) {
         put32(s, 356, 3);
         // Cut right behind the second colour, so the third one that the header promises is
         // missing altogether.
         return s.substr(0, corrAt);
       },
       EDR_DATA_ERROR},
      {"colour signature", [&](std::string s) { return s.replace(colour1, 1, "d"); }, EDR_DATA_SIGNATURE_ERROR},
      {"spectrum signature", [&](std::string s) { return s.replace(600 + 128, 1, "x"); }, EDR_SPECTRAL_SIGNATURE_ERROR},
      {"short spectrum", [&](std::string s) { return s.substr(0, colour1 - 8); }, EDR_DATA_ERROR},
      {"huge sample count",
       [&](std::string s) {
         // The sample count lies 16 bytes into the spectrum header, behind the signature. Times 8
         // bytes this would be about 34 GB, so the count has to be refused and not trusted for an
         // allocation.
         put32(s, 600 + 128 + 16, 0xFFFFFFF0u);
         return s;
       },
       EDR_DATA_ERROR},
      {"sample count beyond file",
       [&](std::string s) {
         // A count that would allocate without trouble (1.6 MB) but goes far beyond the 1100 bytes
         // of the file.
         put32(s, 600 + 128 + 16, 200000);
         return s;
       },
       EDR_DATA_ERROR},
      {"huge colour count",
       [&](std::string s) {
         // Only 124 bytes follow the two real colours, less than one 128-byte colour record.
         put32(s, 356, 0x7FFFFFFF);
         return s;
       },
       EDR_DATA_ERROR},
      {"correction signature", [&](std::string s) { return s.replace(corrAt, 1, "c"); }, EDR_SPECTRAL_SIGNATURE_ERROR},
      {"correction values short", [&](std::string s) { return s.substr(0, s.size() - 1); }, EDR_DATA_ERROR},
      {"huge correction count",
       [&](std::string s) {
         // Count field of the correction record: 16 bytes of signature and 64 of name come before
         // it.
         put32(s, corrAt + 80, 0xFFFFFFFFu);
         return s;
       },
       EDR_DATA_ERROR},
      {"ends after colours", [&](std::string s) { return s.substr(0, corrAt); }, 0},
      {"partial correction record", [&](std::string s) { return s.substr(0, corrAt + 91); }, 0},
      {"unterminated texts",
       [&](std::string s) {
         // Fills the comment (offset 96) and the first colour's name (offset 616) to the last
         // byte, so the reader has to supply the terminators itself.
         s.replace(96, 256, std::string(256, 'c'));
         return s.replace(600 + 16, 64, std::string(64, 'n'));
       },
       0},
  };
  // The correction is optional: a file that ends before a full 92-byte record opens as one without
  // correction. Once the record is complete, missing values are an error.
  for (const auto& c : cases) {
    std::string path = files.Path("bad.edr");
    // Removes the file of the previous case, so that a case without a mutation really finds
    // nothing.
    std::remove(path.c_str());
    if (c.mutate) {
      std::ofstream(path, std::ios::binary) << c.mutate(bytes);
    }
    CEDRSupport r;
    EDR_DESCRIPTOR* got = nullptr;
    // Opened with correction on. The good cases have four-sample spectra, so a length other than
    // 351 must not make Open fail.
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
  // Set by hand, since no WriteFile call has filled it in before the exports.
  h.colorCount = 2;
  CEDRSupport s;
  // The last argument chooses the export: true writes panelCorrected.csv, false writes panel.csv,
  // both beside the path given.
  ASSERT_EQ(s.WriteCSVFile(path.data(), &h, colours, &corr, true), 0);
  ASSERT_EQ(s.WriteCSVFile(path.data(), &h, colours, &corr, false), 0);
  // The caller's colours are unchanged by the corrected export.
  EXPECT_EQ(colours[0]->spectrum->samples[5], 0.05);
  EXPECT_EQ(colours[0]->Yxy.Y, 10.0);
  std::string plain = Slurp(files.Path("panel.csv"));
  std::string fixed = Slurp(files.Path("panelCorrected.csv"));
  // rfind with position 0 can only match at the very start, so this tests that the file begins
  // with the text.
  EXPECT_EQ(plain.rfind("Creation Info: made by test\nComment: a comment\nNum Spectra:2, Start:380.000000, "
                        "End:730.000000, Increment:1.000000\nR,G,B,Name,Type,Y,x,y,380.00,381.00,",
                        0),
            0u);
  EXPECT_NE(fixed.find("Corrected Values\n"), std::string::npos);
  EXPECT_NE(plain.find("\n0,-1,7,colour 0,P,10.000000,0.300000,0.300000,0.000000,0.010000,"), std::string::npos);
  // The row is matched only up to the type, because Y, x and y are recomputed in the corrected
  // export.
  EXPECT_NE(fixed.find("\n0,-1,7,colour 0,P,"), std::string::npos);
  EXPECT_NE(fixed.find(",0.020000,0.040000,"), std::string::npos);  // doubled samples
  // The short second spectrum ends at its own samples.
  EXPECT_NE(plain.find("\n100,-1,7,colour 1,P,11.000000,0.300000,0.300000,0.010000,0.020000,0.030000\n"),
            std::string::npos);
  // A writable array, as the path parameter is a plain char pointer.
  char bad[] = "/nonexistent-dir/x.edr";
  EXPECT_EQ(s.WriteCSVFile(bad, &h, colours, &corr, false), EDR_CANNOT_CREATE);
  EXPECT_EQ(s.WriteFile(bad, &h, colours, &corr), EDR_CANNOT_CREATE);
  CEDRSupport::CleanupMeasurementData(colours);
}

TEST(ColorDataAdjuster, Results) {
  CColorDataAdjuster a;
  std::vector<double> in(351, 1.0), out(351);
  dYxy y;
  // Result codes: 3 without a curve, 2 without input, 1 for a length other than 351, and 0 on
  // success.
  EXPECT_EQ(a.Recompute(in.data(), out.data(), 351, &y, nullptr), 3);
  std::vector<double> curve(351, 0.5);
  EXPECT_EQ(a.Recompute(nullptr, out.data(), 351, &y, curve.data()), 2);
  EXPECT_EQ(a.Recompute(in.data(), out.data(), 350, &y, curve.data()), 1);
  ASSERT_EQ(a.Recompute(in.data(), out.data(), 351, &y, curve.data()), 0);
  EXPECT_EQ(out[100], 0.5);
  // Equal energy: near the centre of the chromaticity diagram.
  EXPECT_NEAR(y.x, 1.0 / 3, 2e-3);
  // The constant 0.5 scales X, Y and Z alike and cancels in x and y, leaving about 1/3 each.
  EXPECT_NEAR(y.y, 1.0 / 3, 2e-3);
  // This variant uses the stored curve, so it gives 3 until SetCorrectionData has been called.
  EXPECT_EQ(a.RecomputeFromFile(in.data(), out.data(), 351, &y, nullptr, nullptr), 3);
  std::vector<double> longCurve(400, 1.0);
  a.SetCorrectionData(longCurve.data(), 400);  // cut to 351
  // Input and output are the same buffer: working in place must succeed.
  EXPECT_EQ(a.RecomputeFromFile(in.data(), in.data(), 351, &y, nullptr, nullptr), 0);
  EXPECT_EQ(CMFData[351 + 175], 683.002);  // y-bar at 555 nm
}

}  // namespace
