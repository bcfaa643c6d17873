// Matrix generation: least-squares fits of the sensor responses to the
// colour-matching functions, over wavelength or over measured display spectra.
// A fit that comes out singular or not finite (erased sensor data, degenerate
// colours) is refused and the previous matrix stays in force.
#include "MatrixGenerator.h"

#include <cmath>
#include <cstring>

#include "colormath/Matrix.h"

namespace {

constexpr double kEndWavelength = 730.0;
constexpr double kStartWavelength = 380.0;

double Determinant(const double m[9]) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

CMatrixGenerator::CMatrixGenerator() : m_colors(new MG_COLOR_RECORD[MG_MAX_COLORS]()) {
  std::memset(&m_header, 0, sizeof m_header);
}

CMatrixGenerator::~CMatrixGenerator() = default;

bool CMatrixGenerator::IsUsableMatrix(const double m[9]) {
  double largest = 0.0;
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(m[i])) return false;
    largest = std::fmax(largest, std::fabs(m[i]));
  }
  double det = Determinant(m);
  if (!std::isfinite(det) || largest == 0.0) return false;
  // Relative to the matrix's scale, so the matrices in cd/m2 per Hz pass.
  return std::fabs(det) > 1e-12 * largest * largest * largest;
}

void CMatrixGenerator::RestoreMatrices(const double computed[9], const double ambient[9]) {
  std::memcpy(m_computedMatrix, computed, sizeof m_computedMatrix);
  std::memcpy(m_ambientMatrix, ambient, sizeof m_ambientMatrix);
}

int CMatrixGenerator::ComputeCMFMatrix(double* cmf) {
  double m[9];
  if (A_solve(cmf, 3, CMF_SAMPLES, m_sensorData, 3, CMF_SAMPLES, m) != 0 || !IsUsableMatrix(m))
    return MG_UNUSABLE_MATRIX;
  std::memcpy(m_computedMatrix, m, sizeof m);
  return 0;
}

int CMatrixGenerator::ComputeAmbientMatrix(double* cmf) {
  double m[9];
  if (A_solve(cmf, 3, CMF_SAMPLES, m_ambientSensorData, 3, CMF_SAMPLES, m) != 0 || !IsUsableMatrix(m))
    return MG_UNUSABLE_MATRIX;
  std::memcpy(m_ambientMatrix, m, sizeof m);
  return 0;
}

MG_RETURN_CODE CMatrixGenerator::CloseAndReportStatus(MG_RETURN_CODE code) {
  m_reader.Close();
  return code;
}

MG_RETURN_CODE CMatrixGenerator::LoadEDRData(char* path) {
  EDR_DESCRIPTOR* header = nullptr;
  if (m_reader.IsOpen()) m_reader.Close();
  if (m_reader.Open(path, &header, true) != EDR_OK || !header) return MG_BAD_FILE;
  int n = static_cast<int16_t>(header->colorCount & 0xFFFF);
  if (n < 3) return CloseAndReportStatus(MG_TOO_FEW_COLORS);
  if (n > MG_MAX_COLORS) n = MG_MAX_COLORS;
  // Spectra are taken as 380..730 nm at 1 nm: a file on another grid or
  // without spectra cannot be fitted and is refused.
  if (header->hasSpectra != 1 || header->wavelengthTableCount != 0) return CloseAndReportStatus(MG_BAD_FILE);
  if (header->wavelengthStart != kStartWavelength) return CloseAndReportStatus(MG_BAD_WAVELENGTH_START);

  // Fill a scratch copy; the generator's colours change only when all are good.
  std::unique_ptr<MG_COLOR_RECORD[]> colors(new MG_COLOR_RECORD[MG_MAX_COLORS]());
  short drive[MG_MAX_COLORS][3] = {};
  for (int j = 0; j < n; ++j) {
    MG_COLOR_RECORD& c = colors[j];
    c.wavelengthStart = header->wavelengthStart;
    if (header->wavelengthEnd < kEndWavelength) return CloseAndReportStatus(MG_BAD_WAVELENGTH_END);
    c.wavelengthEnd = kEndWavelength;
    if (header->wavelengthIncrement != 1.0) return CloseAndReportStatus(MG_BAD_WAVELENGTH_INCREMENT);
    c.wavelengthIncrement = 1.0;
    int count = 0;
    double* samples = nullptr;
    if (m_reader.GetSpectralData(j, &count, &samples) != EDR_OK || !samples || count < CMF_SAMPLES)
      return CloseAndReportStatus(MG_BAD_FILE);
    c.readerSpectrum = samples;
    c.sampleCount = CMF_SAMPLES;
    EDR_MEASURED_DATA* record = nullptr;
    if (m_reader.GetColorData(j, &record) != EDR_OK || !record) return CloseAndReportStatus(MG_BAD_FILE);
    drive[j][0] = record->red;
    drive[j][1] = record->green;
    drive[j][2] = record->blue;
  }
  for (int j = 0; j < n; ++j) {
    std::memcpy(colors[j].spectrum, colors[j].readerSpectrum, sizeof colors[j].spectrum);
    colors[j].readerSpectrum = nullptr;  // the reader's buffers go at the close
  }
  m_colors = std::move(colors);
  std::memcpy(m_driveLevels, drive, sizeof drive);
  m_colorCount = n;
  m_header = *header;
  return CloseAndReportStatus(MG_OK);
}

int CMatrixGenerator::ComputeLearningXYZset(double* cmf) {
  for (int j = 0; j < m_colorCount; ++j) {
    double out[3];
    MatMult(cmf, 3, CMF_SAMPLES, m_colors[j].spectrum, CMF_SAMPLES, 1, out);
    for (int i = 0; i < 3; ++i) m_learningXYZ[i][j] = out[i];
  }
  return 0;
}

int CMatrixGenerator::ComputeLearningSensorSet() {
  for (int j = 0; j < m_colorCount; ++j) {
    double out[3];
    MatMult(m_sensorData, 3, CMF_SAMPLES, m_colors[j].spectrum, CMF_SAMPLES, 1, out);
    for (int i = 0; i < 3; ++i) m_learningRGB[i][j] = out[i];
  }
  return 0;
}

int CMatrixGenerator::ComputeCalibrationMatrix() {
  const int n = m_colorCount;
  if (n < 3) return MG_TOO_FEW_COLORS;
  double m[9];
  if (n != 3) {
    double xyz[3 * MG_MAX_COLORS], rgb[3 * MG_MAX_COLORS];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < n; ++j) {
        xyz[i * n + j] = m_learningXYZ[i][j];
        rgb[i * n + j] = m_learningRGB[i][j];
      }
    }
    if (A_solve(xyz, 3, n, rgb, 3, n, m) != 0) return MG_UNUSABLE_MATRIX;
  } else {
    // Exactly three colours: the matrix that maps each of them exactly.
    double s[9];
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) s[j * 3 + i] = m_learningRGB[i][j];
    if (!IsUsableMatrix(s)) return MG_UNUSABLE_MATRIX;
    Invert(s, 3);
    for (int row = 0; row < 3; ++row) {
      double target[3] = {m_learningXYZ[row][0], m_learningXYZ[row][1], m_learningXYZ[row][2]};
      MatMult(s, 3, 3, target, 3, 1, m + 3 * row);
    }
  }
  if (!IsUsableMatrix(m)) return MG_UNUSABLE_MATRIX;
  std::memcpy(m_computedMatrix, m, sizeof m);
  return 0;
}

int CMatrixGenerator::ComputeEDRMatrix(double* cmf) {
  ComputeLearningXYZset(cmf);
  ComputeLearningSensorSet();
  return ComputeCalibrationMatrix();
}
