// Firmware packages from a stick, the web application or WS-Management, under
// a simulated root: a whole package through the signature check (its length
// byte and signature), an archive signed here with the device key (made at
// start) through unpacking and the content checks, and a version file alone
// through the version reader and the version rules.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzInput.h"
#include "FuzzRoot.h"
#include "FwPackageMaker.h"
#include "MIVArEngineRecords.h"
#include "MIVArEngineState.h"
#include "MIVArFirmwarePackage.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArFirmwareVersion.h"
#include "MIVArWorkFolders.h"
#include "platform/paths.h"

namespace {

// Used both for the file written under gSource and for gFirmwareFolder, so the two agree.
const char* const kPackageName = "Q48v_Firmware_3.0.tar.gz";
mivarfixture::Signer* gSigner = nullptr;
// Both end in a slash because file names are appended to them directly.
std::string gSource, gWork;

// Truncates first, so a short input keeps no tail of a longer one before it. Returns false if the
// file could not be opened or the write failed.
bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRoot();
  static mivarfixture::Signer signer;
  gSigner = &signer;
  std::error_code ec;
  std::filesystem::create_directories(platform::RootedPath("/etc/certs"), ec);
  // Puts this signer's certificate where the device's belongs, so packages signed here can pass
  // the signature check. Its folder must exist by then.
  signer.WriteCertificate(platform::RootedPath(MIVAR_DEVICE_CERTIFICATE));
  gSource = platform::RootedPath("/tmp/fuzz-package/");
  gWork = platform::RootedPath("/tmp/fuzz-version/");
  std::filesystem::create_directories(gSource, ec);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return 0;
  FuzzInput in(data, size);
  // 0 takes the bytes as a whole package, 1 signs them as an archive, and 2 treats them as a
  // version file.
  const uint8_t mode = in.Byte() % 3;
  const std::string bytes = in.RestBytes();
  std::error_code ec;

  if (mode == 2) {
    std::filesystem::create_directories(gWork, ec);
    if (!Write(gWork + MIVAR_FW_VERSION_FILE, bytes)) return 0;
    OstrelVersion package;
    if (GetFirmwareVersion(gWork.c_str(), &package) == 0) {
      OstrelVersion installed;
      // An all-zero installed version is one side of the comparison; the package against itself
      // below covers equal versions.
      std::memset(&installed, 0, sizeof installed);
      for (int d = 0; d < 4; ++d) {
        ValidateVersionDependency(d, package, installed);
        ValidateVersionDependency(d, package, package);
        ValidateMIVArTesmarVersion(d, package);
      }
    }
    return 0;
  }

  const std::string dest = platform::RootedPath(MIVAR_FW_WEB_DIR);
  // Emptied so that files unpacked from an earlier package cannot complete this one.
  std::filesystem::remove_all(dest, ec);
  std::filesystem::create_directories(dest, ec);
  const std::string packagePath = gSource + kPackageName;
  const std::string package = mode == 0 ? bytes : mivarfixture::PackageBytes(bytes, gSigner->Sign(bytes));
  if (!Write(packagePath, package)) return 0;
  snprintf(gFirmwareFolder, sizeof gFirmwareFolder, "%s", kPackageName);
  // Success is 1 here, but 0 for the extraction and content checks below.
  if (CheckSignature(packagePath.c_str()) == 1) {
    GetFirmwareSize(packagePath.c_str());
    if (ExtractFWPackage(packagePath.c_str(), dest.c_str()) == 0) {
      // A writable copy, because the validator takes the buffer with its size; the version is then
      // read from whatever folder it holds afterwards.
      char work[MIVAR_PATH_NAME_LEN];
      snprintf(work, sizeof work, "%s", dest.c_str());
      if (ValidateExtractedFirmware(work, sizeof work) == 0) {
        OstrelVersion version;
        GetFirmwareVersion(work, &version);
      }
    }
  }
  // Reached whether or not the check passed: every package uses the same path, so a remembered
  // result could be taken for the next input's.
  ForgetVerifiedPackage();
  return 0;
}
