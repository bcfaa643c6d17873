// The colorimeter library's files and images: display data files (EDR) with
// their colours, spectra, wavelengths and correction, and the two EEPROM
// images as the instrument holds them, decoded and put to the uses the open
// puts them to (sensor curves into the matrix generator, the factory
// calibrations into the calibration list).
#include <cstdint>
#include <cstring>
#include <vector>

#include "CMF380to730.h"
#include "EDRSupport.h"
#include "FuzzInput.h"
#include "Xop2i1d3Calibrator.h"

namespace {

// The calibrator with an image in place of a read from the instrument.
class ImageCalibrator : public CXop2i1d3Calibrator {
 public:
  void Load(const unsigned char* image) {
    i1d3DecodeExternalImage(image, &m_externalEE);
    double* sensor = m_matrixGenerator.GetSensorDataBuffer();
    double* ambient = m_matrixGenerator.GetAmbientSensorDataBuffer();
    const float* curves[3] = {m_externalEE.redSensitivity, m_externalEE.greenSensitivity, m_externalEE.blueSensitivity};
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < I1D3_SPECTRAL_SAMPLES; ++i) {
        sensor[c * I1D3_SPECTRAL_SAMPLES + i] = curves[c][i];
        ambient[c * I1D3_SPECTRAL_SAMPLES + i] = static_cast<double>(curves[c][i]) * m_externalEE.ambientResponse[i];
      }
    }
    GetCalDataBlock()->openState = 1;
    std::memcpy(m_displayCMF, CMFData, sizeof m_displayCMF);
    if (m_matrixGenerator.ComputeCMFMatrix(m_displayCMF) == 0) CopyComputedMatrix();
    InventoryCalibrations();
    if (m_matrixGenerator.ComputeAmbientMatrix(m_ambientCMF) == 0) CopyAmbientMatrix();
  }
};

void EdrFile(const std::string& bytes, bool correct) {
  MemFile file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!file.Ok()) return;
  std::string path = file.Path();
  CEDRSupport edr;
  EDR_DESCRIPTOR* header = nullptr;
  if (edr.Open(path.data(), &header, correct) != 0) return;
  int count = 0;
  if (edr.GetColorCount(&count) == 0) {
    for (int i = 0; i < count && i < 64; ++i) {
      EDR_MEASURED_DATA* record = nullptr;
      edr.GetColorData(i, &record);
      dYxy* yxy = nullptr;
      edr.GetYxyData(i, &yxy);
      int samples = 0;
      double* spectrum = nullptr;
      edr.GetSpectralData(i, &samples, &spectrum);
    }
  }
  edr.GetWavelengthType();
  double start, end, step;
  edr.GetWavelengthParametersFixed(&start, &end, &step);
  int n = 0;
  double* values = nullptr;
  edr.GetWavelengths(&n, &values);
  char name[64];
  edr.GetCorrectionData(&n, &values, name);
  edr.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return 0;
  FuzzInput in(data, size);
  const uint8_t kind = in.Byte() % 3;
  if (kind == 0) {
    EdrFile(in.RestBytes(), (size & 1) != 0);
  } else if (kind == 1) {
    unsigned char image[I1D3_INTERNAL_IMAGE_SIZE];
    in.Bytes(image, sizeof image);
    i1d3INTERNAL_EEPROM record;
    i1d3DecodeInternalImage(image, &record);
    i1d3EncodeInternalImage(record, image);
  } else {
    static std::vector<unsigned char> image(I1D3_EXTERNAL_IMAGE_SIZE);
    in.Bytes(image.data(), image.size());
    i1d3ExternalImageChecksum(image.data());
    ImageCalibrator cal;
    cal.Load(image.data());
    for (const i1d3FACTORY_CAL& block : cal.CachedExternalEE().factoryCal) i1d3FactoryCalIsEmpty(block);
    i1d3EncodeExternalImage(cal.CachedExternalEE(), image.data());
  }
  return 0;
}
