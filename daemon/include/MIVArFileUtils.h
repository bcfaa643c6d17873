// Small file utilities of the engine used by the start-up, calibration,
// firmware and certificate modules.
#pragma once

#define MIVAR_FW_WEB_DIR "/home/divudazorivEdo/tmpfs/Firmware/WEB/"
#define MIVAR_FW_USB_DIR "/home/divudazorivEdo/tmpfs/Firmware/USB/"
#define MIVAR_FW_WSMAN_DIR "/home/divudazorivEdo/tmpfs/Firmware/WSMAN/"
#define MIVAR_UPLOAD_DIR "/home/divudazorivEdo/tmpfs/Upload-Download/Upload"

// Empties the firmware work folders and the LUT upload folder. 0.
int ClearTemporaryFolder(void);
// Copies a file in 100-byte pieces. 0 or -1.
int CopyfromSrctoDest(const char* source, const char* destination);
