// Matrix generator of the calibrator: fits the instrument's sensor responses to
// colour-matching functions, either over wavelength (the sensor sensitivities of
// the EEPROM) or over the measured spectra of a display data file. Loading the
// external EEPROM image fills its sensor data.
#pragma once

#include <memory>

#include "CMF380to730.h"
#include "EDRSupport.h"

enum MG_RETURN_CODE {
  MG_OK = 0,
  MG_BAD_FILE = -600,
  MG_TOO_FEW_COLORS = -601,
  MG_BAD_WAVELENGTH_INCREMENT = -602,
  MG_BAD_WAVELENGTH_END = -603,
  MG_BAD_WAVELENGTH_START = -604,
  // A fit whose matrix is singular or not finite: refused, the old matrix stays.
  MG_UNUSABLE_MATRIX = -519
};

enum { MG_MAX_COLORS = 100 };

struct MG_COLOR_RECORD {
  double spectrum[CMF_SAMPLES];
  double wavelengthStart;
  double wavelengthEnd;
  double wavelengthIncrement;
  int sampleCount;
  const double* readerSpectrum;  // the reader's samples while the file is open
};

class CMatrixGenerator {
 public:
  CMatrixGenerator();
  virtual ~CMatrixGenerator();
  CMatrixGenerator(const CMatrixGenerator&) = delete;
  CMatrixGenerator& operator=(const CMatrixGenerator&) = delete;

  // Red, green and blue sensor sensitivities, 351 values each (380..730 nm).
  double* GetSensorDataBuffer() { return m_sensorData; }
  // Each sensitivity times the diffuser's ambient response at the same wavelength.
  double* GetAmbientSensorDataBuffer() { return m_ambientSensorData; }
  const double* GetComputedMatrix() const { return m_computedMatrix; }
  const double* GetAmbientMatrix() const { return m_ambientMatrix; }
  const EDR_DESCRIPTOR& GetEDRHeader() const { return m_header; }
  int GetColorCount() const { return m_colorCount; }

  // 0, or MG_UNUSABLE_MATRIX with the previous matrix kept.
  int ComputeCMFMatrix(double* cmf);
  int ComputeAmbientMatrix(double* cmf);

  MG_RETURN_CODE LoadEDRData(char* path);
  int ComputeEDRMatrix(double* cmf);
  int ComputeLearningXYZset(double* cmf);
  int ComputeLearningSensorSet();
  int ComputeCalibrationMatrix();
  MG_RETURN_CODE CloseAndReportStatus(MG_RETURN_CODE code);

  // Puts back matrices saved before an operation that was refused.
  void RestoreMatrices(const double computed[9], const double ambient[9]);

  // A matrix is usable when all nine values are finite and it can be inverted.
  static bool IsUsableMatrix(const double m[9]);

 protected:
  EDR_DESCRIPTOR m_header;
  std::unique_ptr<MG_COLOR_RECORD[]> m_colors;
  int m_colorCount = 0;
  short m_driveLevels[MG_MAX_COLORS][3] = {};
  double m_learningXYZ[3][MG_MAX_COLORS] = {};
  double m_learningRGB[3][MG_MAX_COLORS] = {};
  double m_sensorData[CMF_VALUES] = {};
  double m_ambientSensorData[CMF_VALUES] = {};
  double m_computedMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double m_ambientMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CEDRSupport m_reader;
};
