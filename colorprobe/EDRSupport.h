// Display data files ("EDR DATA1"): one display technology described by measured
// colours, their spectra and an optional spectral correction. Reader, writer and
// CSV export. The file is little-endian; records are decoded field by field, so
// the in-memory records carry real links where the file has meaningless slots.
#pragma once

#include <stdint.h>

#include <vector>

#include "ColorDataAdjuster.h"
#include "colormath/cieColor.h"

enum {
  EDR_HEADER_SIZE = 600,
  EDR_COLOR_RECORD_SIZE = 128,
  EDR_SPECTRUM_HEADER_SIZE = 28,
  EDR_CORRECTION_RECORD_SIZE = 92
};

// Results of CEDRSupport (flat API status = -699 minus the result).
enum EDR_RESULT {
  EDR_OK = 0,
  EDR_NOT_OPEN = 1,
  EDR_ALREADY_OPEN = 2,
  EDR_FILE_NOT_FOUND = 3,
  EDR_SIZE_ERROR = 4,
  EDR_HEADER_ERROR = 5,
  EDR_DATA_ERROR = 6,
  EDR_DATA_SIGNATURE_ERROR = 7,
  EDR_SPECTRAL_SIGNATURE_ERROR = 8,
  EDR_INDEX_TOO_HIGH = 9,
  EDR_NO_YXY_DATA = 10,
  EDR_NO_SPECTRAL_DATA = 11,
  EDR_NO_WAVELENGTH_DATA = 12,
  EDR_FIXED_WAVELENGTHS = 13,
  EDR_WAVELENGTH_TABLE = 14,
  EDR_PARAMETER_ERROR = 15,
  EDR_CANNOT_CREATE = 16,
  EDR_WRITE_ERROR = 17
};

struct EDR_DESCRIPTOR {
  char signature[24];  // "EDR DATA1"
  int32_t creationTime;
  uint8_t reserved1[4];
  char creationInfo[64];
  char comment[256];
  uint32_t displayType;  // the library uses the low 16 bits
  uint32_t colorCount;
  char displayName[64];
  char displayMfg[64];
  char displayModel[64];
  uint8_t reserved2[4];
  uint16_t hasYxy;
  uint16_t hasSpectra;  // 1: each colour record is followed by a spectrum
  double wavelengthStart;
  double wavelengthEnd;
  double wavelengthIncrement;
  uint32_t wavelengthTableCount;  // 0: spectra on the fixed grid
  uint8_t reserved3[8];
};

struct EDR_SPECTRAL_DATA {
  char signature[16];  // "SPECTRAL DATA"
  uint32_t sampleCount;
  uint8_t reserved[4];
  double* samples;  // owned by the record holding this spectrum
};

struct EDR_MEASURED_DATA {
  char signature[16];  // "DISPLAY DATA"
  char colorName[64];
  int16_t red, green, blue;
  char colorType;
  uint8_t reserved1;
  dYxy Yxy;
  uint8_t reserved2[4];
  EDR_SPECTRAL_DATA* spectrum;  // null without spectra
};

struct EDR_CORRECTION_DATA {
  char signature[16];  // "CORRECTION DATA"
  char correctionName[64];
  uint32_t valueCount;
  uint8_t reserved[4];
  double* values;
};

class CEDRSupport {
 public:
  CEDRSupport();
  ~CEDRSupport();
  CEDRSupport(const CEDRSupport&) = delete;
  CEDRSupport& operator=(const CEDRSupport&) = delete;

  int Open(char* path, EDR_DESCRIPTOR** header, bool correct);
  void Close();
  bool IsOpen() const { return m_open; }

  int GetColorCount(int* count);
  int GetColorData(int index, EDR_MEASURED_DATA** record);
  int GetYxyData(int index, dYxy** Yxy);
  int GetSpectralData(int index, int* count, double** samples);
  int GetWavelengthType();
  int GetWavelengthParametersFixed(double* start, double* end, double* increment);
  int GetWavelengths(int* count, double** wavelengths);
  int GetCorrectionData(int* count, double** values, char* name);  // name holds 64

  int CorrectAllData(EDR_DESCRIPTOR* header, std::vector<EDR_MEASURED_DATA*>& colours, EDR_CORRECTION_DATA* correction);
  int WriteFile(char* path, EDR_DESCRIPTOR* header, std::vector<EDR_MEASURED_DATA*>& colours,
                EDR_CORRECTION_DATA* correction);
  int WriteCSVFile(char* path, EDR_DESCRIPTOR* header, std::vector<EDR_MEASURED_DATA*>& colours,
                   EDR_CORRECTION_DATA* correction, bool corrected);

  static int CopyMeasurementData(const EDR_MEASURED_DATA* source, EDR_MEASURED_DATA** copy);
  static int CopyCorrectionData(const EDR_CORRECTION_DATA* source, EDR_CORRECTION_DATA** copy);
  static void DeleteMeasurementData(EDR_MEASURED_DATA* record);
  static void CleanupCorrectionData(EDR_CORRECTION_DATA** correction);
  static void CleanupMeasurementData(std::vector<EDR_MEASURED_DATA*>& colours);
  void Cleanup();

  // Largest spectrum or correction accepted; files are bounded by their size too.
  static constexpr uint32_t kMaxSamples = 1u << 20;

 private:
  EDR_DESCRIPTOR m_header;
  std::vector<EDR_MEASURED_DATA*> m_colors;
  EDR_CORRECTION_DATA* m_correction;
  CColorDataAdjuster m_adjuster;
  bool m_open;
  int m_wavelengthCount;
  double* m_wavelengths;
};
