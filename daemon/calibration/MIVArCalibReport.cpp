// The calibration report: created from the display's serial number, appended
// to by one writer per section (each opens, writes, closes and flushes), copied
// to the stick and uploaded to the factory's FTP server. The serial number,
// the backlight hours and the factory id come from the scaler and become parts
// of names, so each is checked before it is used; the FTP credentials are
// handed to the curl library as its credential options and never printed.
#include "MIVArCalibReport.h"
#include "MIVArCalibrationState.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "MIVArBrevikCal.h"
#include "MIVArCalibCalc.h"
#include "MIVArCalibPeers.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArRegisterModel.h"
#include "MIVArSafeFiles.h"
#include "MIVArUSBState.h"
#include "MIVArWorkFolders.h"
#include "TesmarAppMsg.h"
#include "TesmarRxHandler.h"
#include "platform/clock.h"
#include "platform/paths.h"

// The wait is armed before the request goes out, so that an answer coming straight after the send
// finds it ready. When the send fails, *Status is not written here, so callers set it to
// TESMAR_STATUS_NO_ANSWER beforehand.
int RequestGroupReport(UINT8 Group, int TimeoutSeconds, UINT8* Status) {
  ArmConfirmationFrom(TESMAR_MSG_GROUP_REQUEST, TESMAR_MSG_GROUP_REQUEST, Group);
  if (SendCmdArgtoTesmar(TESMAR_MSG_GROUP_REQUEST, Group, nullptr) != 0) return FAILURE;
  return WaitForConfirmation(TESMAR_MSG_GROUP_REQUEST, TimeoutSeconds, Status);
}

namespace {

constexpr int kMonitorInfoGroup = 9;
constexpr int kFactoryIdGroup = 14;
constexpr size_t kRegisterTextLen = 32;
constexpr const char* kColumns = "#Red,Green,Blue,X,Y,Z\n";
constexpr const char* kPrimaryColumns = "#Rx,Ry,Gx,Gy,Bx,By,Wx,Wy,Luminance\n";

// Holds the report open for one section. The default mode "a" keeps the sections already written;
// CreateCalibReportFileName alone passes "w" to start empty. A null path or a failed open leaves f
// null, so each writer tests f before printing. Successful writers end through Done; the
// destructor merely releases the handle on other ways out and reports nothing.
struct Appender {
  FILE* f = nullptr;
  std::string path;
  Appender(const char* fixedPath, const char* writer, const char* mode = "a") {
    if (fixedPath != nullptr) {
      path = platform::RootedPath(fixedPath);
      f = fopen(path.c_str(), mode);
    }
    if (f == nullptr) MIVAR_ERR("pFile NULL %s", writer);
  }
  // Closes and flushes; false when anything failed to reach the file.
  bool Close() {
    // The error flag has to be read before fclose, which destroys the stream. fclose can fail by
    // itself when it writes out the last buffered text, so success needs both results.
    const bool ok = f != nullptr && !ferror(f);
    const bool closed = f != nullptr && fclose(f) == 0;
    // Cleared so that the destructor does not close the same stream a second time.
    f = nullptr;
    if (closed) SyncFileSystemOf(path);
    return ok && closed;
  }
  ~Appender() {
    if (f != nullptr) fclose(f);
  }
};

int Done(Appender& a) { return a.Close() ? 0 : FAILURE; }

void Line(FILE* f, const MeasureSet& m) {
  fprintf(f, "%d,%d,%d,%.3f,%.3f,%.3f\n", m.Color.R, m.Color.G, m.Color.B, m.Measurement.X, m.Measurement.Y,
          m.Measurement.Z);
}

// Prints eight fractions from the record's thousandths, so a stored 640 becomes "0.640,". The
// trailing comma is intended: the caller prints the luminance next as the ninth column and ends
// the line.
void Coordinates(FILE* f, const ColorSpacePresets& p) {
  const XY xy[4] = {p.RedXY, p.GreenXY, p.BlueXY, p.WhitePointXY};
  for (const XY& c : xy) fprintf(f, "%.3f,%.3f,", c.x / 1000.0, c.y / 1000.0);
}

// Cuts towards zero, so 249.9 gives 249. NaN, infinities and magnitudes above 1e15 become 0 first,
// since casting NaN or an infinity to an integer is undefined.
long WholePart(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
  return static_cast<long>(std::trunc(v));
}

// A register of the settings database as text. 0 or -1.
int Register(int reg, int group, char* out, size_t size) {
  // Emptied first, so that out is a terminated string even if the lookup writes nothing.
  out[0] = '\0';
  return RetrieveMivarSettingsDB(reg, group, out, size) == 0 ? 0 : FAILURE;
}

int RequestReport(UINT8 group, UINT8* status) { return RequestGroupReport(group, CALIB_REPORT_WAIT_S, status); }

// A fixed-size text field of a scaler record (not always terminated).
std::string Field(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  return std::string(p, strnlen(p, size));
}

// The read callback for libcurl: stream is the FILE given as CURLOPT_READDATA, and the 0 that
// fread returns at the end of the file tells the library there is no more to send.
size_t ReadFile(char* buffer, size_t size, size_t nitems, void* stream) {
  return fread(buffer, size, nitems, static_cast<FILE*>(stream));
}

// The FTP client is loaded when the first report goes out: linked at start it
// would bring its own tree of libraries (TLS, Kerberos, LDAP, ...) into the
// daemon's memory for a factory step most monitors never run. Once loaded it
// stays.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

// F is deduced from the member the pointer goes into, so the cast follows the signature declared
// in CurlApi. The compiler cannot check that signature against the name looked up; the two must be
// kept in step by hand.
template <class F>
bool Resolve(void* lib, const char* name, F*& out) {
  out = reinterpret_cast<F*>(dlsym(lib, name));
  return out != nullptr;
}

const CurlApi* Curl() {
  // The initialiser runs once, even with several threads calling, and its result is kept. That
  // includes a null result: a failed load is not tried again until the process restarts.
  static const CurlApi* api = []() -> const CurlApi* {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static CurlApi a;
    // The order matters: || stops at the first failure, so global_init is called only after all
    // six symbols, itself among them, have been resolved.
    if (!Resolve(lib, "curl_global_init", a.global_init) || !Resolve(lib, "curl_easy_init", a.easy_init) ||
        !Resolve(lib, "curl_easy_setopt", a.easy_setopt) || !Resolve(lib, "curl_easy_perform", a.easy_perform) ||
        !Resolve(lib, "curl_easy_cleanup", a.easy_cleanup) || !Resolve(lib, "curl_easy_strerror", a.easy_strerror) ||
        a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return nullptr;
    return &a;
  }();
  return api;
}

// The upload itself. The credentials reach only the library's option store.
void Upload(const std::string& reportPath, const std::string& url, const FTPDetails& ftp) {
  const CurlApi* api = Curl();
  if (api == nullptr) {
    MIVAR_ERR("no FTP client %s\n", "CopyFileToFTP");
    return;
  }
  FILE* in = fopen(reportPath.c_str(), "rb");
  if (in == nullptr) {
    MIVAR_ERR("report %s not readable %s\n", reportPath.c_str(), "CopyFileToFTP");
    return;
  }
  // The size is taken from the open handle, so it belongs to the very file that is read, even if
  // the path is replaced meanwhile. It is announced to the library below as the upload length.
  struct stat st;
  if (fstat(fileno(in), &st) != 0) {
    fclose(in);
    return;
  }
  CURL* curl = api->easy_init();
  if (curl == nullptr) {
    fclose(in);
    MIVAR_ERR("no FTP client %s\n", "CopyFileToFTP");
    return;
  }
  // One byte longer than the record's fields and zeroed, so that a name or password filling its
  // whole field still ends in a terminator.
  char user[sizeof(ftp.UserName) + 1] = {0};
  char password[sizeof(ftp.PassWord) + 1] = {0};
  std::memcpy(user, ftp.UserName, sizeof(ftp.UserName));
  std::memcpy(password, ftp.PassWord, sizeof(ftp.PassWord));
  const long connectMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               platform::Scaled(std::chrono::seconds(FTP_CONNECT_TIMEOUT_S)))
                                               .count());
  const long transferMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                platform::Scaled(std::chrono::seconds(FTP_TRANSFER_TIMEOUT_S)))
                                                .count());
  api->easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Restricts the handle to FTP, whatever scheme a URL might name.
  api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  api->easy_setopt(curl, CURLOPT_USERNAME, user);
  api->easy_setopt(curl, CURLOPT_PASSWORD, password);
  api->easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  api->easy_setopt(curl, CURLOPT_READFUNCTION, ReadFile);
  api->easy_setopt(curl, CURLOPT_READDATA, in);
  // easy_setopt is variadic, so nothing converts its arguments: this option needs exactly a
  // curl_off_t, and the numeric options around it need a long, hence the L suffixes.
  api->easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
  // the process.
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // To libcurl 0 means its default connect timeout here and no limit at all for the whole transfer
  // below. A wait that scales down to 0 ms is therefore raised to 1 ms.
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs > 0 ? connectMs : 1L);
  api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, transferMs > 0 ? transferMs : 1L);
  const CURLcode rc = api->easy_perform(curl);
  api->easy_cleanup(curl);
  // explicit_bzero is used because the compiler may drop a plain memset on buffers that are not
  // read again.
  explicit_bzero(user, sizeof user);
  explicit_bzero(password, sizeof password);
  fclose(in);
  if (rc != CURLE_OK) {
    MIVAR_ERR("report upload failed: %s %s\n", api->easy_strerror(rc), "CopyFileToFTP");
  } else {
    MIVAR_PROG("report uploaded to %s %s\n", url.c_str(), "CopyFileToFTP");
  }
}

}  // namespace

bool IsSafeNameComponent(const char* Text, size_t MaxLen) {
  if (Text == nullptr) return false;
  // Looking one character past the limit tells an exact fit from a longer text without scanning
  // further. With MaxLen 31, a text of 31 characters gives 31 and passes; anything longer gives 32
  // and is refused. Text must be terminated or readable for MaxLen + 1 bytes.
  const size_t n = strnlen(Text, MaxLen + 1);
  // Refusing a leading dot rules out "." and ".." as well as hidden names; the loop below refuses
  // the slash, so the text stays a single path component.
  if (n == 0 || n > MaxLen || Text[0] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    // isalnum is undefined for negative values, which a plain char above 127 can be.
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

int CreateCalibReportFileName(char* PathName) {
  if (PathName == nullptr) return FAILURE;
  // Emptied before the serial number is read, so a caller whose serial number is missing or unfit
  // is left with an empty path and not an old one.
  PathName[0] = '\0';
  char serial[kRegisterTextLen] = {0};
  if (gReadMonitorSerialNumber(serial, sizeof serial) != 0) {
    MIVAR_ERR("serial number unreadable %s\n", "CreateCalibReportFileName");
    return FAILURE;
  }
  if (!IsSafeNameComponent(serial, sizeof serial - 1)) {
    MIVAR_ERR("serial number unfit for a file name %s\n", "CreateCalibReportFileName");
    return FAILURE;
  }
  // PathName keeps the path without the platform root, because Appender and both copy functions
  // add the root themselves; storing a rooted path would root it twice.
  snprintf(PathName, CALIB_REPORT_PATH_LEN, "%s/%s.txt", CALIB_REPORT_FOLDER, serial);
  Appender a(PathName, "CreateCalibReportFileName", "w");
  if (a.f == nullptr) return FAILURE;
  return Done(a);
}

int WriteCalMeasurementsToFile(const char* PathName, const XYZ* BasicColors) {
  if (BasicColors == nullptr) return FAILURE;
  Appender a(PathName, "WriteCalMeasurementsToFile");
  if (a.f == nullptr) return FAILURE;
  FILE* f = a.f;
  fprintf(f, "#Calibration Equipment:\t");
  switch (CalibrationDevice) {
    case I1D3: fprintf(f, "i1Display3\n"); break;
    case CA310: fprintf(f, "Konica/Minolta CA-310\n"); break;
    case KLEIN: fprintf(f, "Klein\n"); break;
    case PR_DEVICE: fprintf(f, "PhotoResearch Device\n"); break;
    default: MIVAR_PROG("photo research or klein"); break;
  }
  // The count is fixed: 5 basic colours and 16 grey levels make 21 rows. It has to change together
  // with the two loops below.
  fprintf(f, "#MEAS_NUM\n21\n#MEAS_DATA\n%s", kColumns);
  // Paired with BasicColors by index, so the caller's array must be in this order: red, green,
  // blue, white, black.
  static const RGB colours[BASIC_COLOR_COUNT] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  for (int s = 0; s < BASIC_COLOR_COUNT; ++s)
    fprintf(f, "%d,%d,%d,%.3f,%.3f,%.3f\n", colours[s].R, colours[s].G, colours[s].B, BasicColors[s].X,
            BasicColors[s].Y, BasicColors[s].Z);
  // The file holds the 16 measured levels alone; the ramp may have grown
  // since. The basic colours the caller passed stay as measured.
  XYZ fromFile[BASIC_COLOR_COUNT];
  // Has a side effect on shared state: a successful read overwrites Ramp from entry 1 on and
  // resets Ramp.GsTotal. A file that cannot be read or parsed leaves Ramp as it was, and those
  // values are printed.
  GetLuminancefromFile(fromFile);
  // Starts at 1 because the file supplies no entry 0; black is already among the basic colours
  // above.
  for (int i = 1; i < RAMP_BASE_ENTRIES; ++i)
    fprintf(f, "%d,%d,%d,%.3f,%.3f,%.3f\n", Ramp.Levels[i], Ramp.Levels[i], Ramp.Levels[i], Ramp.xyz[i].X,
            Ramp.xyz[i].Y, Ramp.xyz[i].Z);
  return Done(a);
}

int WritePresetNametoFile(const char* PathName, const char* PresetName) {
  Appender a(PathName, "WritePresetNametoFile");
  if (a.f == nullptr) return FAILURE;
  // The precision stops the print at the field's length, as a name may fill it without a
  // terminator. A null name gives an empty line.
  fprintf(a.f, "\n#PRESET NAME\n%.*s\n", static_cast<int>(PRESET_NAME_LEN), PresetName ? PresetName : "");
  return Done(a);
}

int WriteValidationMeasurements(const char* PathName, const MeasureSet* Input, int ColorLimit,
                                const GreyscaleValidation* Grey) {
  Appender a(PathName, "WriteValidationMeasurements");
  if (a.f == nullptr) return FAILURE;
  FILE* f = a.f;
  // A null Input still writes the heading and column line, with no rows. Otherwise Input must hold
  // at least ColorLimit entries.
  const int count = Input == nullptr ? 0 : ColorLimit;
  // True when a user calibration brought its own validation patches in the XML data. The section
  // then gets another heading and leaves out the grey scale, even if Grey is passed.
  const bool ownPatches = sCalibrationParams.CalibrationType == USER_CALIBRATION &&
                          sBrevikCalXmlData.sBrevikCalXmlStatus.ValidationPatternTag;
  fprintf(f, ownPatches ? "#Valid RGB\n" : "#Color Checker\n");
  fprintf(f, "%s", kColumns);
  for (int i = 0; i < count; ++i) Line(f, Input[i]);
  if (!ownPatches && Grey != nullptr) {
    fprintf(f, "#Grey Scale\n#Intensity,X,Y,Z\n");
    // Keeps a level count outside the range from running past the fixed arrays.
    const int levels = std::clamp(Grey->NumLevels, 0, GREYSCALE_LEVELS);
    for (int i = 0; i < levels; ++i)
      fprintf(f, "%d,%.3f,%.3f,%.3f\n", Grey->Levels[i], Grey->Values[i].X, Grey->Values[i].Y, Grey->Values[i].Z);
  }
  return Done(a);
}

int WritePrimaries(const char* PathName, ColorSpacePresets TargetPrimaries, ColorSpacePresets CalculatedData,
                   const MeasureSet* RGBWValues, const MeasureSet* SecondaryValues) {
  // Tested before the file is opened, so that a call without measurements adds no partial section.
  if (RGBWValues == nullptr) return FAILURE;
  Appender a(PathName, "WritePrimaries");
  if (a.f == nullptr) return FAILURE;
  FILE* f = a.f;
  fprintf(f, "#Primary Colors\n%s", kColumns);
  for (int i = 0; i < PRIMARY_PATCHES; ++i) Line(f, RGBWValues[i]);
  if (SecondaryValues != nullptr) {
    fprintf(f, "#Secondary Colors\n%s", kColumns);
    for (int i = 0; i < SECONDARY_PATCHES; ++i) Line(f, SecondaryValues[i]);
  }
  fprintf(f, "#Target Primaries\n%s", kPrimaryColumns);
  Coordinates(f, TargetPrimaries);
  fprintf(f, "%d\n", TargetPrimaries.Luminance);
  fprintf(f, "#Calibrated Primaries\n%s", kPrimaryColumns);
  Coordinates(f, CalculatedData);
  // Takes the luminance from the measured white, which must be entry 3 of RGBWValues.
  // CalculatedData.Luminance would not do: CreateTargetPrimaries copies it from the preset it is
  // given and replaces only the coordinates.
  fprintf(f, "%ld\n", WholePart(RGBWValues[3].Measurement.Y));
  // These coordinates are already fractions, computed by ValidateColorSpace, so they are not
  // divided by 1000 like those of the preset records.
  if (SecondaryValues != nullptr) {
    fprintf(f, "#Calibrated Secondaries\n#Cx,Cy,Mx,My,Yx,Yy\n");
    for (int i = 0; i < SECONDARY_PATCHES; ++i)
      fprintf(f, "%.3f,%.3f,", SecondaryValues[i].CalculatedValues.x, SecondaryValues[i].CalculatedValues.y);
    fprintf(f, "\n");
  }
  return Done(a);
}

int CreateFourDigitBackLightString(char* Hours, size_t Size) {
  if (Hours == nullptr || Size == 0) return FAILURE;
  const size_t n = strnlen(Hours, Size);
  // n equal to Size means that no terminator was found within the buffer.
  if (n == 0 || n == Size) return FAILURE;
  for (size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(Hours[i]))) return FAILURE;
  // Four digits or more stay as they are; longer counts are not cut.
  if (n >= BACKLIGHT_HOURS_DIGITS) return 0;
  if (Size <= BACKLIGHT_HOURS_DIGITS) return FAILURE;
  // For "57", n is 2 and pad is 2: three bytes, the terminator included, move up by two, then two
  // zeros fill the front to give "0057". The digits must move before the zeros are written, and
  // memmove is needed because the ranges overlap.
  const size_t pad = BACKLIGHT_HOURS_DIGITS - n;
  std::memmove(Hours + pad, Hours, n + 1);
  std::memset(Hours, '0', pad);
  return 0;
}

int CopyCalibrationReportFileToUSB(const char* TempPath, UINT8 BusNumber) {
  if (TempPath == nullptr) return FAILURE;
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  // Comes before the registers are read, so that the backlight hours are looked up only after the
  // scaler has answered for their group. An answer with a non-zero status counts as a failure.
  if (RequestReport(kMonitorInfoGroup, &status) != 0 || status != 0) {
    MIVAR_ERR("no monitor information report %s\n", "CopyCalibrationReportFileToUSB");
    return FAILURE;
  }
  char serial[kRegisterTextLen] = {0}, hours[kRegisterTextLen] = {0};
  if (gReadMonitorSerialNumber(serial, sizeof serial) != 0 ||
      Register(INFO_BACKLIGHT_HOURS, kMonitorInfoGroup, hours, sizeof hours) != 0) {
    MIVAR_ERR("serial number or backlight hours missing %s\n", "CopyCalibrationReportFileToUSB");
    return FAILURE;
  }
  if (!IsSafeNameComponent(serial, sizeof serial - 1) || CreateFourDigitBackLightString(hours, sizeof hours) != 0) {
    MIVAR_ERR("serial number or backlight hours unfit for a file name %s\n", "CopyCalibrationReportFileToUSB");
    return FAILURE;
  }
  char stick[CALIB_REPORT_PATH_LEN];
  snprintf(stick, sizeof stick, "%s%d", CALIB_REPORT_STICK_PREFIX, BusNumber);
  // Serial "AB12" with hours "57", padded above, becomes "AB12-0057.txt", so copies made at
  // different backlight hours get different names.
  const std::string name = std::string(serial) + "-" + hours + ".txt";
  const std::string source = platform::RootedPath(TempPath);
  // The copy works on open folders, so the path is split at its last slash. Without one, rfind
  // gives npos, and npos + 1 wraps to 0: the folder is then "." and the name the whole text.
  const size_t slash = source.rfind('/');
  // Written from the stick's mount point: a link or a special file of the
  // report's name on the stick fails the copy, it is never written through.
  UniqueFd from(OpenRootFolder(slash == std::string::npos ? "." : source.substr(0, slash + 1)));
  UniqueFd to(OpenRootFolder(platform::RootedPath(stick)));
  if (!from.ok() || !to.ok() ||
      CopyRegularFileAt(from.get(), source.substr(slash + 1), CALIB_REPORT_MAX_BYTES, to.get(), name) != 0) {
    // A report that did not reach the stick must not count as copied: the
    // procedure then asks for a stick again.
    MIVAR_ERR("report not copied to %s/%s %s\n", stick, name.c_str(), "CopyCalibrationReportFileToUSB");
    return FAILURE;
  }
  ::syncfs(to.get());
  return 0;
}

int CopyFileToFTP(const char* PathName) {
  if (PathName == nullptr) return FAILURE;
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  // The result is not tested: without an answer, FactoryID is used as it stands and still has to
  // pass the name check below.
  RequestReport(kFactoryIdGroup, &status);
  // Armed and awaited under the answer's id, which differs from the number of the message sent.
  ArmConfirmationFrom(TESMAR_MSG_CONFIGURATION, FTP_DETAILS_ANSWER_ID);
  if (SendCmdArgtoTesmar(TESMAR_MSG_CONFIGURATION, 1, nullptr) != 0) return FAILURE;
  // Set again because the group report used the same variable; a 0 left from it would pass for FTP
  // details that never came.
  status = TESMAR_STATUS_NO_ANSWER;
  WaitForConfirmation(FTP_DETAILS_ANSWER_ID, CALIB_REPORT_WAIT_S, &status);
  if (status != 0) {
    MIVAR_ERR("no FTP details %s\n", "CopyFileToFTP");
    return 0;
  }
  const std::string factoryId = Field(FactoryID, sizeof(FactoryID));
  if (!IsSafeNameComponent(factoryId.c_str(), sizeof(FactoryID))) {
    MIVAR_ERR("factory id unfit for a file name %s\n", "CopyFileToFTP");
    return 0;
  }
  FTPDetails ftp;
  {
    // The receiver stores the details under the reply lock.
    std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
    // Works on a copy so that the lock is released before the upload, which can take minutes and
    // would otherwise hold up the receiver.
    ftp = sFTPDetails;
  }
  char url[128];
  // The remote file is named after the factory id, not the serial number as the local report is.
  snprintf(url, sizeof url, "ftp://%d.%d.%d.%d/Factory/%s.txt", ftp.FTPAddress[0], ftp.FTPAddress[1], ftp.FTPAddress[2],
           ftp.FTPAddress[3], factoryId.c_str());
  const std::string rooted = platform::RootedPath(PathName);
  Upload(rooted, url, ftp);
  explicit_bzero(&ftp, sizeof ftp);
  SyncFileSystemOf(rooted);
  return 0;
}
