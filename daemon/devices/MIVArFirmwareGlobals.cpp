// The firmware update's shared records, one definition for the package
// checks, the job and the finish.
#include "MIVArFirmwareUpdate.h"

OstrelVersion sOstrelVersion;
ReleaseDate sReleaseDate;
FWVersionDate sFWVersionDate;
char gFirmwareFolder[MIVAR_FW_NAME_SIZE];
char InstallCertificate[MIVAR_FW_NAME_SIZE];
