// The dispatcher over the four instrument drivers and the i1Display3 driver,
// which speaks to the instrument through libcolorprobe's flat API. The library
// owns the calibrator from i1d3Initialize to i1d3Destroy; the handle here is
// borrowed for that span.
#include "MIVArCA310Handler.h"
#include "MIVArColorimeterHandler.h"
#include "MIVArKleinHandler.h"
#include "MIVArPRHandler.h"

#include <cmath>
#include <vector>

#include "MIVArColorMath.h"
#include "MIVArDebug.h"
#include "MIVArUSBState.h"
#include "i1d3Api.h"
#include "platform/paths.h"

namespace {

// Filled by InitI1d3Device and used by each measurement after it. It must not outlive i1d3Destroy,
// so the code that destroys the library also clears it.
i1d3Handle m_hi1d3 = nullptr;
// Status of the latest library call. CheckStatus reads it from here, so a step stores its result
// before calling CheckStatus.
i1d3Status_t m_err = i1d3Success;
i1d3XYZ_t m_XYZ = {0, 0, 0};

constexpr unsigned char kDiffuserOnLens = 1;

// A failing step ends the library's use at once.
int CheckStatus(const char* step) {
  if (m_err == i1d3Success) return 0;
  MIVAR_ERR("%s returned %d\n", step, static_cast<int>(m_err));
  // The handle goes with the library, so later steps must not run; callers return as soon as this
  // function gives a nonzero value.
  i1d3Destroy();
  m_hi1d3 = nullptr;
  return static_cast<int>(m_err);
}

}  // namespace

// Out is written before the finite test, so after a -1 it may hold a mean that is not finite and
// must not be used.
int AverageReadings(const XYZ* Readings, int Count, XYZ* Out) {
  if (Readings == nullptr || Out == nullptr || Count < 1) return -1;
  AverageMeasurement(Readings, Out, Count);
  // One reading the instrument could not make would spoil every value after it.
  return std::isfinite(Out->X) && std::isfinite(Out->Y) && std::isfinite(Out->Z) ? 0 : -1;
}

// The order is fixed: initialize, take the handle, open, set the support folder, choose a
// calibration, set the mode, check the diffuser. Measuring relies on a 0 from here.
int InitI1d3Device(void) {
  m_hi1d3 = nullptr;
  m_err = i1d3Initialize();
  if (CheckStatus("i1d3Initialize") != 0) return -1;
  if (i1d3GetNumberOfDevices() == 0) {
    MIVAR_ERR("i1d3GetNumberOfDevices returned 0\n");
    return -1;
  }
  m_err = i1d3GetDeviceHandle(0, &m_hi1d3);
  if (CheckStatus("i1d3GetDeviceHandle") != 0) return -1;
  m_err = i1d3DeviceOpen(m_hi1d3);
  if (m_err != i1d3Success) {
    MIVAR_ERR("i1d3 could not be opened\n");
    return -1;
  }
  // The display data files lie in this folder, so it is set before the calibration list is
  // requested. The string is a named local so that c_str() stays valid during the call.
  const std::string folder = platform::RootedPath(I1D3_SUPPORT_FOLDER);
  m_err = i1d3SetSupportFilePath(m_hi1d3, folder.c_str());
  if (CheckStatus("i1d3SetSupportFilePath") != 0) return -1;

  int count = 0;
  i1d3CALIBRATION_LIST* list = nullptr;
  m_err = i1d3GetCalibrationList(m_hi1d3, &count, &list);
  // A list of one holds just the instrument's own entry, so at least two are needed for a display
  // entry.
  if (list == nullptr || count <= 1) {
    MIVAR_ERR("i1d3GetCalibrationList gave %d entries\n", count);
    return -1;
  }
  // The first entry is the instrument's own; a display entry comes after it.
  i1d3CALIBRATION_ENTRY* chosen = nullptr;
  // Bounded by the size of the cals array as well as by count, so a larger count cannot index past
  // the array.
  for (int i = 1; i < count && i < static_cast<int>(sizeof list->cals / sizeof list->cals[0]); ++i) {
    i1d3CALIBRATION_ENTRY* e = list->cals[i];
    // Source and display type must both match; the first such entry wins.
    if (e != nullptr && e->calSource == CS_GENERIC_DISPLAY && e->edrDisplayType == I1D3_GENERIC_DISPLAY_TYPE) {
      chosen = e;
      break;
    }
  }
  if (chosen == nullptr) {
    MIVAR_ERR("no generic display calibration for type %d\n", I1D3_GENERIC_DISPLAY_TYPE);
    return -1;
  }
  m_err = i1d3SetCalibration(m_hi1d3, chosen);
  MIVAR_PROG("Support File chosen is : %s \n", chosen->key);
  m_err = i1d3SetMeasurementMode(m_hi1d3, i1d3MeasModeLCD);
  unsigned char position = 0;
  m_err = i1d3ReadDiffuserPosition(m_hi1d3, &position);
  // With the diffuser over the lens the instrument is set for ambient light and not for the
  // screen, so it is refused before a patch is measured.
  if (position == kDiffuserOnLens) {
    MIVAR_ERR("i1d3 diffuser is over the lens\n");
    return -1;
  }
  return 0;
}

// Takes Average readings one after another. A single failed reading gives up the whole batch
// before pXYZ is touched, so no mean is made from fewer readings than requested.
int MeasureColorPatchsI1d3(XYZ* pXYZ, int Average) {
  if (pXYZ == nullptr || Average < 1) return -1;
  std::vector<XYZ> readings(static_cast<size_t>(Average));
  for (XYZ& r : readings) {
    m_err = i1d3MeasureXYZ(m_hi1d3, &m_XYZ);
    if (m_err != i1d3Success) {
      MIVAR_ERR("i1d3MeasureXYZ returned %d\n", static_cast<int>(m_err));
      return -1;
    }
    r = {m_XYZ.X, m_XYZ.Y, m_XYZ.Z};
    MIVAR_PROG(" X = %.3f\tY =\t%.3f\tZ =\t%.3f\n", r.X, r.Y, r.Z);
  }
  if (AverageReadings(readings.data(), Average, pXYZ) != 0) return -1;
  MIVAR_PROG("Measure X = %.3f\tY =\t%.3f\tZ =\t%.3f\n", pXYZ->X, pXYZ->Y, pXYZ->Z);
  return 0;
}

// Open, measure and close each read CalibrationDevice afresh, so it has to keep its value from
// open to close or the calls would reach different drivers. A driver's nonzero result is reduced
// to -1.
int InitCalibrationDevice(void) {
  switch (CalibrationDevice) {
    case I1D3: return InitI1d3Device() == 0 ? 0 : -1;
    case CA310: return InitCA310Device() == 0 ? 0 : -1;
    case KLEIN: return InitKleinDevice() == 0 ? 0 : -1;
    case PR_DEVICE: return InitPRDevice() == 0 ? 0 : -1;
    default: return -1;
  }
}

// Needs a successful InitCalibrationDevice for the same instrument first. Average is passed on
// unchanged, as each driver does its own averaging.
int MeasureColorPatchs(XYZ* pXYZ, int Average) {
  switch (CalibrationDevice) {
    case I1D3: return MeasureColorPatchsI1d3(pXYZ, Average) == 0 ? 0 : -1;
    case CA310: return MeasureColorPatchsCA310(pXYZ, Average) == 0 ? 0 : -1;
    case KLEIN: return MeasureColorPatchsKlein(pXYZ, Average) == 0 ? 0 : -1;
    case PR_DEVICE: return MeasureColorPatchsPR(pXYZ, Average) == 0 ? 0 : -1;
    default: return -1;
  }
}

int CloseCalibrationDevice(void) {
  switch (CalibrationDevice) {
    // This driver has no close function of its own: ending the library releases the instrument,
    // and the result is 0 however far the open got.
    case I1D3:
      i1d3Destroy();
      m_hi1d3 = nullptr;
      return 0;
    case CA310: return CloseCA310Device() == 0 ? 0 : -1;
    case KLEIN: return CloseKleinDevice() == 0 ? 0 : -1;
    case PR_DEVICE: return ClosePRDevice() == 0 ? 0 : -1;
    default: return -1;
  }
}
