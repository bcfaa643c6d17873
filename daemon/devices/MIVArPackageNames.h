// The names of firmware packages and certificate archives, and their search
// in a folder (a stick's, a work folder): what is found goes into the
// firmware jobs' records (MIVArFirmwareUpdate.h).
#pragma once

// Package names: "Q48v_Firmware_" ... ".tar.gz", without regard to case.
#define MIVAR_FW_PACKAGE_PREFIX "Q48v_Firmware_"
#define MIVAR_FW_PACKAGE_SUFFIX ".tar.gz"
#define MIVAR_CLIENT_CERTIFICATE_ARCHIVE "ClientCertificate.zip"
#define MIVAR_SERVER_CERTIFICATE_ARCHIVE "ServerCertificate.zip"

enum { SEARCH_FIRMWARE_PACKAGE = 0, SEARCH_CLIENT_CERTIFICATE = 1, SEARCH_SERVER_CERTIFICATE = 2 };

// Looks in a folder (a fixed path) for the firmware package (type 0: stored in
// gFirmwareFolder, result 1) or a certificate archive (types 1 and 2: stored in
// InstallCertificate, result the type). -1 when nothing was found or the
// folder cannot be read.
int SearchForFile(const char* folder, int type);
