// The calibration report: a text file per display named after its serial
// number, written section by section by the calibration procedures, copied to
// the stick and, after a factory calibration, uploaded to the factory's FTP
// server. Names and the upload path are made of checked components only.
#pragma once

#include <cstddef>

#include "MIVArCalibSequences.h"

constexpr size_t CALIB_REPORT_PATH_LEN = 256;  // PathName buffers of the writers
constexpr const char* CALIB_REPORT_FOLDER = "/home/divudazorivEdo";
constexpr const char* CALIB_REPORT_STICK_PREFIX = "/media/zadozovizad";
// The largest report copied to a stick (a report runs to a few kilobytes).
constexpr uint64_t CALIB_REPORT_MAX_BYTES = 1u << 20;
constexpr int CALIB_REPORT_WAIT_S = 5;  // the scaler's reports and the FTP details
constexpr int BACKLIGHT_HOURS_DIGITS = 4;
constexpr int FTP_DETAILS_ANSWER_ID = 1;  // (12, 1) is answered as id 1
// Bounds of the upload (system time, scaled like every other wait).
constexpr int FTP_CONNECT_TIMEOUT_S = 30;
constexpr int FTP_TRANSFER_TIMEOUT_S = 120;

// Asks the scaler for group report Group and waits up to TimeoutSeconds for
// it: the wait's result (-1 when the request was not sent); *Status the status
// handed over (2 when nothing came).
int RequestGroupReport(UINT8 Group, int TimeoutSeconds, UINT8* Status);
// Reads the serial number and creates (or empties) the report; PathName (at
// least CALIB_REPORT_PATH_LEN bytes) gets its fixed path. 0 or -1.
int CreateCalibReportFileName(char* PathName);
// The instrument, the basic colours and the 16 grey levels. 0 or -1.
int WriteCalMeasurementsToFile(const char* PathName, const XYZ* BasicColors);
int WritePresetNametoFile(const char* PathName, const char* PresetName);
int WriteValidationMeasurements(const char* PathName, const MeasureSet* Input, int ColorLimit,
                                const GreyscaleValidation* Grey);
int WritePrimaries(const char* PathName, ColorSpacePresets TargetPrimaries, ColorSpacePresets CalculatedData,
                   const MeasureSet* RGBWValues, const MeasureSet* SecondaryValues);
// Pads a backlight-hours text of digits with leading zeros to four digits, in
// place (Size the buffer's). 0, or -1 for a text that is not all digits or
// does not fit.
int CreateFourDigitBackLightString(char* Hours, size_t Size);
// Copies the report to the stick on bus BusNumber as "SERIAL-HOURS.txt". 0, or
// -1 when the scaler's report, a register or the copy fails.
int CopyCalibrationReportFileToUSB(const char* TempPath, UINT8 BusNumber);
// Uploads the report to the factory FTP server the scaler names. 0 whether or
// not anything was uploaded; -1 when the FTP details could not be asked for.
int CopyFileToFTP(const char* PathName);

// True when Text can stand as a file name component: 1 to MaxLen characters
// of letters, digits, '-', '_' and '.', not beginning with '.'.
bool IsSafeNameComponent(const char* Text, size_t MaxLen);
