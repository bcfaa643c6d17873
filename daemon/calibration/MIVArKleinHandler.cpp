// The Klein K-10-A colorimeter through its library's class KClmtr: open the
// first serial adapter's port and accept only a K-10-A. USB detection probes
// a plugged serial adapter with it; the calibration job measures with it. One
// KClmtr belongs to each opened instrument and goes with its close.
#include "MIVArKleinHandler.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "MIVArColorimeterHandler.h"
#include "platform/KClmtr.h"
#include "platform/paths.h"

namespace {
constexpr int kKleinPorts = 10;
constexpr int kKleinCalFile = 13;
std::mutex gKleinLock;
std::unique_ptr<KClmtr> gKlein;  // the current instrument
}  // namespace

int InitKleinDevice(void) {
  std::unique_lock<std::mutex> lock(gKleinLock);
  gKlein = std::make_unique<KClmtr>();
  for (int i = 0; i < kKleinPorts; ++i) {
    char fixed[32];
    std::snprintf(fixed, sizeof fixed, "/dev/ttyUSB%d", i);
    const std::string path = platform::RootedPath(fixed);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      gKlein->connect(path);
      break;
    }
  }
  if (!gKlein->isPortOpen()) {
    printf("Not Open\n");
    return -1;
  }
  printf("Open\n");
  printf("SN: '%s'\n", gKlein->getSerialNumber().c_str());
  const std::string model = gKlein->getModel();
  printf("Model: '%s'\n", model.c_str());
  fflush(stdout);
  if (model == "K-10-A") {
    gKlein->setCalFileID(kKleinCalFile);
    return 0;
  }
  lock.unlock();
  CloseKleinDevice();
  return -1;
}

int MeasureColorPatchsKlein(XYZ* pXYZ, int Average) {
  if (pXYZ == nullptr || Average < 1) return -1;
  std::lock_guard<std::mutex> lock(gKleinLock);
  if (!gKlein) return -1;
  // The library averages the readings itself.
  const Measurement m = gKlein->getNextMeasurement(Average);
  if (m.errorcode != 0) {
    printf("Klein measurement failed: %d\n", m.errorcode);
    fflush(stdout);
    return -1;
  }
  if (!std::isfinite(m.bigx) || !std::isfinite(m.bigy) || !std::isfinite(m.bigz)) return -1;
  pXYZ->X = m.bigx;
  pXYZ->Y = m.bigy;
  pXYZ->Z = m.bigz;
  return 0;
}

int CloseKleinDevice(void) {
  std::lock_guard<std::mutex> lock(gKleinLock);
  if (gKlein) gKlein->closePort();
  gKlein.reset();
  return 0;
}
