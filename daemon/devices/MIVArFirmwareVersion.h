// The firmware versions: a package's and a bank's version read and split, and
// the rules a new version must meet.
#pragma once

#include "MIVArFirmwarePackage.h"

// The version texts of the version file (their one parser): the package form
// "Q8V123" (product code, hardware digit, major and minor digit), checked
// whole; false leaves out untouched.
bool SplitPackageVersion(const char* text, FWVersion* out, int* hardware);

// The processor form "major.minor.build": the first digit of the first two
// fields and the first three characters of the third. -1 when a field is
// missing or does not start with a digit (that part is left as it was).
int SplitFWVersion(const char* text, FWVersion* out);

// Reads the version file of the package folder into Version and sReleaseDate
// (both cleared first) and sets gHardwareVersion. 0 or -1.
int GetFirmwareVersion(const char* PackageFolder, OstrelVersion* Version);

// a against b.
FW_VERSION_DIFF ValidateFirmwareVersion(FWVersion a, FWVersion b);

// The Limit rules for d (package against installed package). 0 allowed, -1 refused.
int ValidateVersionDependency(int d, OstrelVersion Package, OstrelVersion Installed);

// Which processors to write, from the package's and the installed (engine
// record) processor versions.
FW_UPDATE_PREFERENCE ValidateMIVArTesmarVersion(int d, OstrelVersion Package);
