// Matrix generator of the calibrator: fits the instrument's sensor responses to
// colour-matching functions. Loading the external EEPROM image fills its sensor
// data; the fitting operations build on these buffers.
#pragma once

#include "CMF380to730.h"

class CMatrixGenerator {
 public:
  CMatrixGenerator() = default;
  virtual ~CMatrixGenerator() = default;

  // Red, green and blue sensor sensitivities, 351 values each (380..730 nm).
  double* GetSensorDataBuffer() { return m_sensorData; }
  // Each sensitivity times the diffuser's ambient response at the same wavelength.
  double* GetAmbientSensorDataBuffer() { return m_ambientSensorData; }
  const double* GetComputedMatrix() const { return m_computedMatrix; }
  const double* GetAmbientMatrix() const { return m_ambientMatrix; }

 protected:
  double m_sensorData[CMF_VALUES] = {};
  double m_ambientSensorData[CMF_VALUES] = {};
  double m_computedMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double m_ambientMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};
