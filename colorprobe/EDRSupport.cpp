// Display data files: reader, writer and CSV export.
//
// Counts read from a file are checked against the bytes the file still holds
// before anything is allocated for them, text fields are terminated within
// their fields, and the corrected CSV export corrects copies of the caller's
// colours, never the colours themselves.
#include "EDRSupport.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "LittleEndian.h"

using namespace LittleEndian;

namespace {

// Loads a display data file into heap records, hands out pointers into them, and writes such
// records back as a binary file with CSV exports beside it. Open decodes the header, then each
// colour with its optional spectrum, then an optional correction, and only a complete load marks
// the object open, which the getters require. The writing and copying methods work on the records
// passed to them and need no open file. Ownership is manual: the object frees what it loaded in
// Cleanup, and copies belong to whoever asked for them.
constexpr char kFileSignature[] = "EDR DATA1";
constexpr char kColorSignature[] = "DISPLAY DATA";
constexpr char kSpectrumSignature[] = "SPECTRAL DATA";
constexpr char kCorrectionSignature[] = "CORRECTION DATA";

// Header offsets.
enum {
  // These offsets describe the file, not the struct in memory. The last field starts at 592 and
  // takes 8 bytes, which gives the 600 of EDR_HEADER_SIZE; moving one offset breaks every existing
  // file.
  kHdrSignature = 0,
  kHdrCreationTime = 24,
  kHdrReserved1 = 28,
  kHdrCreationInfo = 32,
  kHdrComment = 96,
  kHdrDisplayType = 352,
  kHdrColorCount = 356,
  kHdrDisplayName = 360,
  kHdrDisplayMfg = 424,
  kHdrDisplayModel = 488,
  kHdrReserved2 = 552,
  kHdrHasYxy = 556,
  kHdrHasSpectra = 558,
  kHdrStart = 560,
  kHdrEnd = 568,
  kHdrIncrement = 576,
  kHdrTableCount = 584,
  kHdrTableSlot = 588,
  kHdrReserved3 = 592
};
// Colour record offsets.
enum {
  // Four doubles from offset 88 end at 120, then come two 4-byte fields, so the record is 128
  // bytes.
  kColSignature = 0,
  kColName = 16,
  kColRed = 80,
  kColGreen = 82,
  kColBlue = 84,
  kColType = 86,
  kColReserved1 = 87,
  kColYxy = 88,
  kColSpectrumSlot = 120,
  kColReserved2 = 124
};
// Spectrum header and correction record offsets.
enum { kSpecSignature = 0, kSpecCount = 16, kSpecSlot = 20, kSpecReserved = 24 };
enum { kCorSignature = 0, kCorName = 16, kCorCount = 80, kCorSlot = 84, kCorReserved = 88 };

// The result of fclose is dropped here, which is fine for reading. WriteFile needs that result and
// therefore closes its file itself.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A text field from the file, terminated within the field whatever the file holds.
void GetText(char* dst, const unsigned char* src, size_t size) {
  std::memcpy(dst, src, size);
  // The last byte is sacrificed even if the field was full: a 24-byte field yields at most 23
  // characters.
  dst[size - 1] = '\0';
}
// Copies at most size - 1 characters and zeroes the rest, so the field is terminated and no stale
// buffer bytes reach the file.
void PutText(unsigned char* dst, const char* src, size_t size) {
  size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, size - n);
}
// Compares the terminator as well, so a longer text that merely begins with the signature is
// refused. For "DISPLAY DATA" that is 13 bytes of the 16-byte field; whatever follows them is
// ignored.
bool SignatureIs(const unsigned char* field, size_t size, const char* expected) {
  size_t n = std::strlen(expected);
  return n < size && std::memcmp(field, expected, n + 1) == 0;
}

void DecodeHeader(const unsigned char* b, EDR_DESCRIPTOR* h) {
  GetText(h->signature, b + kHdrSignature, sizeof h->signature);
  h->creationTime = static_cast<int32_t>(GetU32(b + kHdrCreationTime));
  std::memcpy(h->reserved1, b + kHdrReserved1, 4);
  GetText(h->creationInfo, b + kHdrCreationInfo, sizeof h->creationInfo);
  GetText(h->comment, b + kHdrComment, sizeof h->comment);
  h->displayType = GetU32(b + kHdrDisplayType);
  h->colorCount = GetU32(b + kHdrColorCount);
  GetText(h->displayName, b + kHdrDisplayName, sizeof h->displayName);
  GetText(h->displayMfg, b + kHdrDisplayMfg, sizeof h->displayMfg);
  GetText(h->displayModel, b + kHdrDisplayModel, sizeof h->displayModel);
  std::memcpy(h->reserved2, b + kHdrReserved2, 4);
  h->hasYxy = GetU16(b + kHdrHasYxy);
  h->hasSpectra = GetU16(b + kHdrHasSpectra);
  h->wavelengthStart = GetF64(b + kHdrStart);
  h->wavelengthEnd = GetF64(b + kHdrEnd);
  h->wavelengthIncrement = GetF64(b + kHdrIncrement);
  h->wavelengthTableCount = GetU32(b + kHdrTableCount);
  std::memcpy(h->reserved3, b + kHdrReserved3, 8);
}

void EncodeHeader(const EDR_DESCRIPTOR& h, unsigned char* b) {
  std::memset(b, 0, EDR_HEADER_SIZE);
  PutText(b + kHdrSignature, h.signature, sizeof h.signature);
  PutU32(b + kHdrCreationTime, static_cast<uint32_t>(h.creationTime));
  std::memcpy(b + kHdrReserved1, h.reserved1, 4);
  PutText(b + kHdrCreationInfo, h.creationInfo, sizeof h.creationInfo);
  PutText(b + kHdrComment, h.comment, sizeof h.comment);
  PutU32(b + kHdrDisplayType, h.displayType);
  PutU32(b + kHdrColorCount, h.colorCount);
  PutText(b + kHdrDisplayName, h.displayName, sizeof h.displayName);
  PutText(b + kHdrDisplayMfg, h.displayMfg, sizeof h.displayMfg);
  PutText(b + kHdrDisplayModel, h.displayModel, sizeof h.displayModel);
  std::memcpy(b + kHdrReserved2, h.reserved2, 4);
  PutU16(b + kHdrHasYxy, h.hasYxy);
  PutU16(b + kHdrHasSpectra, h.hasSpectra);
  PutF64(b + kHdrStart, h.wavelengthStart);
  PutF64(b + kHdrEnd, h.wavelengthEnd);
  PutF64(b + kHdrIncrement, h.wavelengthIncrement);
  PutU32(b + kHdrTableCount, h.wavelengthTableCount);
  // The slot has no counterpart in the descriptor: DecodeHeader skips it and zero is written back.
  PutU32(b + kHdrTableSlot, 0);
  std::memcpy(b + kHdrReserved3, h.reserved3, 8);
}

void DecodeColor(const unsigned char* b, EDR_MEASURED_DATA* c) {
  GetText(c->signature, b + kColSignature, sizeof c->signature);
  GetText(c->colorName, b + kColName, sizeof c->colorName);
  // The cast restores the sign: a stored 0xFFFF becomes -1.
  c->red = static_cast<int16_t>(GetU16(b + kColRed));
  c->green = static_cast<int16_t>(GetU16(b + kColGreen));
  c->blue = static_cast<int16_t>(GetU16(b + kColBlue));
  c->colorType = static_cast<char>(b[kColType]);
  c->reserved1 = b[kColReserved1];
  c->Yxy.Y = GetF64(b + kColYxy);
  c->Yxy.x = GetF64(b + kColYxy + 8);
  c->Yxy.y = GetF64(b + kColYxy + 16);
  c->Yxy.z = GetF64(b + kColYxy + 24);
  std::memcpy(c->reserved2, b + kColReserved2, 4);
  // The slot in the file is not a usable pointer. The link stays null until Open has read a
  // spectrum for this colour.
  c->spectrum = nullptr;
}

void EncodeColor(const EDR_MEASURED_DATA& c, unsigned char* b) {
  std::memset(b, 0, EDR_COLOR_RECORD_SIZE);
  PutText(b + kColSignature, c.signature, sizeof c.signature);
  PutText(b + kColName, c.colorName, sizeof c.colorName);
  PutU16(b + kColRed, static_cast<uint16_t>(c.red));
  PutU16(b + kColGreen, static_cast<uint16_t>(c.green));
  PutU16(b + kColBlue, static_cast<uint16_t>(c.blue));
  b[kColType] = static_cast<unsigned char>(c.colorType);
  b[kColReserved1] = c.reserved1;
  PutF64(b + kColYxy, c.Yxy.Y);
  PutF64(b + kColYxy + 8, c.Yxy.x);
  PutF64(b + kColYxy + 16, c.Yxy.y);
  PutF64(b + kColYxy + 24, c.Yxy.z);
  PutU32(b + kColSpectrumSlot, 0);
  std::memcpy(b + kColReserved2, c.reserved2, 4);
}

// If the position is unknown the answer is 0, so ReadDoubles refuses any count above zero. It
// turns negative when Open could not get the file size and passed 0; then even a count of zero is
// refused.
long BytesLeft(FILE* f, long fileSize) {
  long pos = ftell(f);
  return pos < 0 ? 0 : fileSize - pos;
}

// Reads count doubles, refusing counts the rest of the file cannot hold.
double* ReadDoubles(FILE* f, long fileSize, uint32_t count) {
  // The cap is tested first, which keeps the product small: 1,048,576 values make 8,388,608 bytes,
  // within even a 32-bit long.
  if (count > CEDRSupport::kMaxSamples || static_cast<long>(count) * 8 > BytesLeft(f, fileSize)) return nullptr;
  // A count of zero still allocates one element, because callers take null to mean failure. The
  // unique_ptr frees the array on a short read; on success the caller owns it and must use
  // delete[].
  std::unique_ptr<double[]> values(new (std::nothrow) double[count ? count : 1]);
  if (!values) return nullptr;
  unsigned char raw[8];
  for (uint32_t i = 0; i < count; ++i) {
    if (fread(raw, 1, 8, f) != 8) return nullptr;
    values[i] = GetF64(raw);
  }
  return values.release();
}

// With a count of zero the pointer is not touched, so WriteFile may pass null for an empty
// spectrum.
bool WriteDoubles(FILE* f, const double* values, uint32_t count) {
  unsigned char raw[8];
  for (uint32_t i = 0; i < count; ++i) {
    PutF64(raw, values[i]);
    if (fwrite(raw, 1, 8, f) != 8) return false;
  }
  return true;
}

}  // namespace

CEDRSupport::CEDRSupport() : m_correction(nullptr), m_open(false), m_wavelengthCount(0), m_wavelengths(nullptr) {
  std::memset(&m_header, 0, sizeof m_header);
}

CEDRSupport::~CEDRSupport() { Cleanup(); }

// Frees everything Open allocated and resets the pointers and the list, so calling it again does
// nothing more. Pointers obtained from the getters are dead afterwards. The header and the open
// flag are left alone.
void CEDRSupport::Cleanup() {
  CleanupMeasurementData(m_colors);
  CleanupCorrectionData(&m_correction);
  delete[] m_wavelengths;
  m_wavelengths = nullptr;
  m_wavelengthCount = 0;
}

// Acts only on an open object. What a failed Open left behind is freed by the next Open or by the
// destructor.
void CEDRSupport::Close() {
  if (!m_open) return;
  Cleanup();
  m_open = false;
}

// Reads the file strictly in order, since each record's position depends on the sizes before it.
// Any error returns at once: the file closes itself, the records read so far stay in the members
// for Cleanup, and the caller's header pointer is not set. With correct set, the loaded spectra
// and their Yxy values are corrected in place, so the getters then return corrected data.
int CEDRSupport::Open(char* path, EDR_DESCRIPTOR** header, bool correct) {
  if (m_open) return EDR_ALREADY_OPEN;
  if (!path) return EDR_FILE_NOT_FOUND;
  // Records of an earlier failed open go now, so they cannot mix with this file's.
  Cleanup();
  File f(fopen(path, "rb"));
  if (!f) return EDR_FILE_NOT_FOUND;
  struct stat st;
  long fileSize = fstat(fileno(f.get()), &st) == 0 ? static_cast<long>(st.st_size) : 0;

  // The header is the largest fixed record, so this one buffer also serves the colour, spectrum
  // and correction records.
  unsigned char buf[EDR_HEADER_SIZE];
  if (fread(buf, 1, EDR_HEADER_SIZE, f.get()) != EDR_HEADER_SIZE) return EDR_SIZE_ERROR;
  if (!SignatureIs(buf + kHdrSignature, 24, kFileSignature)) return EDR_HEADER_ERROR;
  DecodeHeader(buf, &m_header);

  // The count comes from the file, but nothing is reserved for it. A count that is too large
  // simply ends in a short read and EDR_DATA_ERROR.
  for (uint32_t i = 0; i < m_header.colorCount; ++i) {
    if (fread(buf, 1, EDR_COLOR_RECORD_SIZE, f.get()) != EDR_COLOR_RECORD_SIZE) return EDR_DATA_ERROR;
    if (!SignatureIs(buf + kColSignature, 16, kColorSignature)) return EDR_DATA_SIGNATURE_ERROR;
    auto* color = new EDR_MEASURED_DATA();
    DecodeColor(buf, color);
    // The list takes ownership before the spectrum is read, so a failure further down cannot leak
    // the colour.
    m_colors.push_back(color);
    if (m_header.hasSpectra != 1) continue;
    if (fread(buf, 1, EDR_SPECTRUM_HEADER_SIZE, f.get()) != EDR_SPECTRUM_HEADER_SIZE) return EDR_DATA_ERROR;
    if (!SignatureIs(buf + kSpecSignature, 16, kSpectrumSignature)) return EDR_SPECTRAL_SIGNATURE_ERROR;
    auto* spectrum = new EDR_SPECTRAL_DATA();
    GetText(spectrum->signature, buf + kSpecSignature, sizeof spectrum->signature);
    spectrum->sampleCount = GetU32(buf + kSpecCount);
    std::memcpy(spectrum->reserved, buf + kSpecReserved, 4);
    spectrum->samples = nullptr;
    // Attached with null samples before they are read: if ReadDoubles fails, the record is still
    // complete enough for DeleteMeasurementData.
    color->spectrum = spectrum;
    spectrum->samples = ReadDoubles(f.get(), fileSize, spectrum->sampleCount);
    if (!spectrum->samples) return EDR_DATA_ERROR;
  }

  // The correction is optional, so running out of data here is no error. Fewer than 92 remaining
  // bytes count as no correction.
  size_t got = fread(buf, 1, EDR_CORRECTION_RECORD_SIZE, f.get());
  if (got == EDR_CORRECTION_RECORD_SIZE) {
    if (!SignatureIs(buf + kCorSignature, 16, kCorrectionSignature)) return EDR_SPECTRAL_SIGNATURE_ERROR;
    m_correction = new EDR_CORRECTION_DATA();
    GetText(m_correction->signature, buf + kCorSignature, sizeof m_correction->signature);
    GetText(m_correction->correctionName, buf + kCorName, sizeof m_correction->correctionName);
    m_correction->valueCount = GetU32(buf + kCorCount);
    std::memcpy(m_correction->reserved, buf + kCorReserved, 4);
    m_correction->values = ReadDoubles(f.get(), fileSize, m_correction->valueCount);
    if (!m_correction->values) return EDR_DATA_ERROR;
  }
  f.reset();

  if (header) *header = &m_header;
  m_open = true;
  if (correct && m_correction && m_correction->values && m_correction->valueCount > 0)
    CorrectAllData(&m_header, m_colors, m_correction);
  return EDR_OK;
}

int CEDRSupport::GetColorCount(int* count) {
  if (!m_open) return EDR_NOT_OPEN;
  if (!count) return EDR_PARAMETER_ERROR;
  *count = static_cast<int>(m_header.colorCount);
  return EDR_OK;
}

// Hands out the stored record itself, not a copy. It stays owned by this object and is valid until
// Close or destruction.
int CEDRSupport::GetColorData(int index, EDR_MEASURED_DATA** record) {
  if (!m_open) return EDR_NOT_OPEN;
  if (!record || index < 0) return EDR_PARAMETER_ERROR;
  if (static_cast<size_t>(index) >= m_colors.size()) return EDR_INDEX_TOO_HIGH;
  *record = m_colors[index];
  return EDR_OK;
}

// The result points into the stored colour record, so writing through it changes the loaded data.
int CEDRSupport::GetYxyData(int index, dYxy** pYxy) {
  if (!m_open) return EDR_NOT_OPEN;
  if (!pYxy || index < 0) return EDR_PARAMETER_ERROR;
  if (static_cast<size_t>(index) >= m_colors.size()) return EDR_INDEX_TOO_HIGH;
  if (m_header.hasYxy == 0) return EDR_NO_YXY_DATA;
  *pYxy = &m_colors[index]->Yxy;
  return EDR_OK;
}

int CEDRSupport::GetSpectralData(int index, int* count, double** samples) {
  if (!m_open) return EDR_NOT_OPEN;
  if (!count || !samples || index < 0) return EDR_PARAMETER_ERROR;
  if (static_cast<size_t>(index) >= m_colors.size()) return EDR_INDEX_TOO_HIGH;
  const EDR_SPECTRAL_DATA* s = m_colors[index]->spectrum;
  if (m_header.hasSpectra == 0 || !s) return EDR_NO_YXY_DATA;
  *count = static_cast<int>(s->sampleCount);
  *samples = s->samples;
  return EDR_OK;
}

// Results and errors share one return value: 13 (fixed grid) and 14 (table) are answers, while 1
// and 11 report that there is nothing to ask about.
int CEDRSupport::GetWavelengthType() {
  if (!m_open) return EDR_NOT_OPEN;
  if (m_header.hasSpectra == 0) return EDR_NO_SPECTRAL_DATA;
  return m_header.wavelengthTableCount != 0 ? EDR_WAVELENGTH_TABLE : EDR_FIXED_WAVELENGTHS;
}

int CEDRSupport::GetWavelengthParametersFixed(double* start, double* end, double* increment) {
  if (!m_open) return EDR_NOT_OPEN;
  if (!start || !end || !increment) return EDR_PARAMETER_ERROR;
  if (m_header.wavelengthTableCount != 0) return EDR_WAVELENGTH_TABLE;
  *start = m_header.wavelengthStart;
  *end = m_header.wavelengthEnd;
  *increment = m_header.wavelengthIncrement;
  return EDR_OK;
}

// Builds the fixed grid on the first call and returns the same array afterwards. Cleanup frees it,
// so the caller must not.
int CEDRSupport::GetWavelengths(int* count, double** wavelengths) {
  if (!m_open) return EDR_NOT_OPEN;
  if (!count || !wavelengths) return EDR_PARAMETER_ERROR;
  if (m_header.hasSpectra == 0) return EDR_NO_SPECTRAL_DATA;
  if (m_header.wavelengthTableCount != 0) return EDR_WAVELENGTH_TABLE;
  if (!m_wavelengths) {
    double start = m_header.wavelengthStart, inc = m_header.wavelengthIncrement;
    // A zero increment makes this infinite or NaN, which the finiteness test below catches before
    // the cast to int.
    double span = (m_header.wavelengthEnd - start) / inc;
    // A grid the file cannot describe sensibly has no wavelengths.
    if (!std::isfinite(span) || inc <= 0.0 || span < 0.0 || span >= kMaxSamples) return EDR_NO_WAVELENGTH_DATA;
    // Both ends count: 380 to 730 in steps of 1 spans 350 and gives 351 values. A partial last
    // step is dropped: 380 to 385 in steps of 2 spans 2.5 and gives 380, 382 and 384.
    int n = static_cast<int>(span) + 1;
    m_wavelengths = new (std::nothrow) double[n];
    if (!m_wavelengths) return EDR_NO_WAVELENGTH_DATA;
    double w = start;
    for (int i = 0; i < n; ++i, w += inc) m_wavelengths[i] = w;
    m_wavelengthCount = n;
  }
  *count = m_wavelengthCount;
  *wavelengths = m_wavelengths;
  return EDR_OK;
}

int CEDRSupport::GetCorrectionData(int* count, double** values, char* name) {
  if (!m_open) return EDR_NOT_OPEN;
  if (!count || !values || !name) return EDR_PARAMETER_ERROR;
  if (!m_correction) return EDR_NO_YXY_DATA;
  *count = static_cast<int>(m_correction->valueCount);
  *values = m_correction->values;
  // Copies the whole 64-byte field, so the caller's buffer must hold 64 bytes however short the
  // name is.
  std::memcpy(name, m_correction->correctionName, sizeof m_correction->correctionName);
  return EDR_OK;
}

// Multiplies the spectra in place and replaces their Yxy values. Running it twice applies the
// curve twice: a sample of 0.5 under a factor of 1.2 becomes 0.6, then 0.72. Having nothing to
// correct is not an error and returns EDR_OK.
int CEDRSupport::CorrectAllData(EDR_DESCRIPTOR* header, std::vector<EDR_MEASURED_DATA*>& colours,
                                EDR_CORRECTION_DATA* correction) {
  if (!header || header->hasSpectra != 1 || !correction || !correction->values) return EDR_OK;
  m_adjuster.SetCorrectionData(correction->values, static_cast<int>(correction->valueCount));
  // The smaller count wins, so a header that disagrees with the list cannot lead past its end.
  size_t n = header->colorCount < colours.size() ? header->colorCount : colours.size();
  for (size_t i = 0; i < n; ++i) {
    EDR_MEASURED_DATA* c = colours[i];
    // The curve has one factor per observer sample, so spectra of another length keep their values
    // and their Yxy.
    if (!c || !c->spectrum || c->spectrum->sampleCount != CMF_SAMPLES) continue;
    // The null curve selects the one loaded above. If the samples are null, Recompute returns
    // before it changes the Yxy values.
    m_adjuster.Recompute(c->spectrum->samples, c->spectrum->samples, CMF_SAMPLES, &c->Yxy, nullptr);
  }
  return EDR_OK;
}

// Writes the binary file first and the CSV exports only once that has succeeded. The caller's
// header is modified: its colour count and creation time are set here.
int CEDRSupport::WriteFile(char* path, EDR_DESCRIPTOR* header, std::vector<EDR_MEASURED_DATA*>& colours,
                           EDR_CORRECTION_DATA* correction) {
  if (!path || !header) return EDR_PARAMETER_ERROR;
  File f(fopen(path, "wb"));
  if (!f) return EDR_CANNOT_CREATE;
  header->colorCount = static_cast<uint32_t>(colours.size());
  header->creationTime = static_cast<int32_t>(time(nullptr));
  unsigned char buf[EDR_HEADER_SIZE];
  EncodeHeader(*header, buf);
  bool ok = fwrite(buf, 1, EDR_HEADER_SIZE, f.get()) == EDR_HEADER_SIZE;
  for (const EDR_MEASURED_DATA* c : colours) {
    if (!ok || !c) break;
    EncodeColor(*c, buf);
    ok = fwrite(buf, 1, EDR_COLOR_RECORD_SIZE, f.get()) == EDR_COLOR_RECORD_SIZE;
    // After a failed write this also jumps to the loop's head, where the test of ok ends it.
    if (!ok || header->hasSpectra == 0) continue;
    // A colour without samples still gets its (empty) spectrum, keeping the file readable.
    uint32_t count = c->spectrum && c->spectrum->samples ? c->spectrum->sampleCount : 0;
    std::memset(buf, 0, EDR_SPECTRUM_HEADER_SIZE);
    PutText(buf + kSpecSignature, kSpectrumSignature, 16);
    PutU32(buf + kSpecCount, count);
    if (c->spectrum) std::memcpy(buf + kSpecReserved, c->spectrum->reserved, 4);
    ok = fwrite(buf, 1, EDR_SPECTRUM_HEADER_SIZE, f.get()) == EDR_SPECTRUM_HEADER_SIZE &&
         WriteDoubles(f.get(), count ? c->spectrum->samples : nullptr, count);
  }
  // One condition governs both the correction record and the corrected CSV, so an empty correction
  // produces neither.
  bool withCorrection = correction && correction->values && correction->valueCount > 0;
  if (ok && withCorrection) {
    std::memset(buf, 0, EDR_CORRECTION_RECORD_SIZE);
    PutText(buf + kCorSignature, kCorrectionSignature, 16);
    PutText(buf + kCorName, correction->correctionName, 64);
    PutU32(buf + kCorCount, correction->valueCount);
    std::memcpy(buf + kCorReserved, correction->reserved, 4);
    ok = fwrite(buf, 1, EDR_CORRECTION_RECORD_SIZE, f.get()) == EDR_CORRECTION_RECORD_SIZE &&
         WriteDoubles(f.get(), correction->values, correction->valueCount);
  }
  // Buffered data may reach the disk only now, so a full disk can first show up here. Releasing
  // the pointer keeps the deleter from closing the file a second time.
  if (fclose(f.release()) != 0) ok = false;
  if (!ok) return EDR_WRITE_ERROR;
  // The CSV results are ignored: EDR_OK vouches for the binary file alone.
  WriteCSVFile(path, header, colours, correction, false);
  if (withCorrection) WriteCSVFile(path, header, colours, correction, true);
  return EDR_OK;
}

// Derives its file name from the binary one: "panel.edr" gives "panel.csv", or
// "panelCorrected.csv" for the corrected export.
int CEDRSupport::WriteCSVFile(char* path, EDR_DESCRIPTOR* header, std::vector<EDR_MEASURED_DATA*>& colours,
                              EDR_CORRECTION_DATA* correction, bool corrected) {
  if (!path || !header) return EDR_PARAMETER_ERROR;
  std::string name(path);
  name.resize(name.size() >= 4 ? name.size() - 4 : name.size());  // drop the extension
  if (corrected) name += "Corrected";
  name += ".csv";
  File f(fopen(name.c_str(), "w"));
  if (!f) return EDR_CANNOT_CREATE;

  // The corrected export works on copies: the caller's colours stay as they are.
  std::vector<EDR_MEASURED_DATA*> copies;
  std::vector<EDR_MEASURED_DATA*>* rows = &colours;
  if (corrected) {
    for (const EDR_MEASURED_DATA* c : colours) {
      EDR_MEASURED_DATA* copy = nullptr;
      // A null colour leaves a null entry, so the copies keep the positions of the originals; the
      // row loop skips it.
      if (c) CopyMeasurementData(c, &copy);
      copies.push_back(copy);
    }
    CorrectAllData(header, copies, correction);
    rows = &copies;
  }

  fprintf(f.get(), "Creation Info: %s\n", header->creationInfo);
  fprintf(f.get(), "Comment: %s\n", header->comment);
  if (corrected) fprintf(f.get(), "Corrected Values\n");
  if (header->hasSpectra != 0) {
    fprintf(f.get(), "Num Spectra:%d, Start:%f, End:%f, Increment:%f\n", static_cast<int>(header->colorCount),
            header->wavelengthStart, header->wavelengthEnd, header->wavelengthIncrement);
  } else {
    fprintf(f.get(), "No spectral data measured\n");
  }
  uint32_t columns = 0;
  // The first row fixes the number of wavelength columns, and without samples there it stays zero.
  if (header->hasSpectra == 1 && !rows->empty() && (*rows)[0] && (*rows)[0]->spectrum && (*rows)[0]->spectrum->samples)
    columns = (*rows)[0]->spectrum->sampleCount;
  fprintf(f.get(), "R,G,B,Name,Type,Y,x,y,");
  double w = header->wavelengthStart;
  for (uint32_t i = 0; i < columns; ++i, w += header->wavelengthIncrement) fprintf(f.get(), "%.2f,", w);
  fprintf(f.get(), "\n");
  for (const EDR_MEASURED_DATA* c : *rows) {
    if (!c) continue;
    fprintf(f.get(), "%d,%d,%d,%s,%c,%f,%f,%f,", c->red, c->green, c->blue, c->colorName, c->colorType, c->Yxy.Y,
            c->Yxy.x, c->Yxy.y);
    // Every line has the first colour's columns; a shorter spectrum stops at its end.
    uint32_t n = 0;
    if (header->hasSpectra == 1 && c->spectrum && c->spectrum->samples)
      n = c->spectrum->sampleCount < columns ? c->spectrum->sampleCount : columns;
    // The last sample ends the line instead of adding a comma: with 351 samples that is i = 350.
    for (uint32_t i = 0; i < n; ++i) fprintf(f.get(), i + 1 < n ? "%f," : "%f\n", c->spectrum->samples[i]);
    // The loop above writes the line end only along with a sample, so a row without samples needs
    // its own.
    if (n == 0) fprintf(f.get(), "\n");
  }
  // Holds only the copies. For the uncorrected export the list is empty, and the caller's colours
  // are not touched.
  CleanupMeasurementData(copies);
  return EDR_OK;
}

// Makes a deep copy, so correcting or deleting it leaves the source alone. The caller frees it
// with DeleteMeasurementData; on a parameter error the output pointer is not set.
int CEDRSupport::CopyMeasurementData(const EDR_MEASURED_DATA* source, EDR_MEASURED_DATA** copy) {
  if (!copy || !source) return EDR_PARAMETER_ERROR;
  auto* c = new EDR_MEASURED_DATA(*source);
  // The struct copy duplicated the pointer as well. Left in place, both records would share and
  // later free one spectrum.
  c->spectrum = nullptr;
  if (source->spectrum) {
    c->spectrum = new EDR_SPECTRAL_DATA(*source->spectrum);
    c->spectrum->samples = nullptr;
    if (source->spectrum->samples) {
      uint32_t n = source->spectrum->sampleCount;
      c->spectrum->samples = new double[n ? n : 1];
      std::memcpy(c->spectrum->samples, source->spectrum->samples, sizeof(double) * n);
    } else {
      // Without samples the count must be zero too, or a reader of the copy would trust a length
      // with nothing behind it.
      c->spectrum->sampleCount = 0;
    }
  }
  *copy = c;
  return EDR_OK;
}

// Copies the values as well, and the caller releases the result with CleanupCorrectionData.
int CEDRSupport::CopyCorrectionData(const EDR_CORRECTION_DATA* source, EDR_CORRECTION_DATA** copy) {
  if (!copy || !source) return EDR_PARAMETER_ERROR;
  auto* c = new EDR_CORRECTION_DATA(*source);
  std::memset(c->signature, 0, sizeof c->signature);
  // The signature is written afresh instead of taken from the source; with its terminator it fills
  // the 16-byte field exactly.
  std::memcpy(c->signature, kCorrectionSignature, sizeof kCorrectionSignature);
  c->values = nullptr;
  if (source->values) {
    uint32_t n = source->valueCount;
    c->values = new double[n ? n : 1];
    std::memcpy(c->values, source->values, sizeof(double) * n);
  } else {
    c->valueCount = 0;
  }
  *copy = c;
  return EDR_OK;
}

// Frees from the inside out, since the samples are reachable only through the spectrum and the
// spectrum only through the record. Null is accepted at each level.
void CEDRSupport::DeleteMeasurementData(EDR_MEASURED_DATA* record) {
  if (!record) return;
  if (record->spectrum) {
    delete[] record->spectrum->samples;
    delete record->spectrum;
  }
  delete record;
}

// Takes the address of the pointer so that it can be nulled, which makes a second call do nothing.
void CEDRSupport::CleanupCorrectionData(EDR_CORRECTION_DATA** correction) {
  if (!correction || !*correction) return;
  delete[](*correction)->values;
  delete *correction;
  *correction = nullptr;
}

void CEDRSupport::CleanupMeasurementData(std::vector<EDR_MEASURED_DATA*>& colours) {
  for (EDR_MEASURED_DATA* c : colours) DeleteMeasurementData(c);
  // The list is emptied because its pointers now refer to freed records; a second pass would free
  // them again.
  colours.clear();
}
