// Certificate zips from a stick: the archive reader, the member checks and
// the client certificates' PKCS #12 reading, into the web server's folders
// under a simulated root. Both folders are emptied before each input, so
// nothing of one input decides another.
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzInput.h"
#include "FuzzRoot.h"
#include "MIVArCertificates.h"
#include "MIVArWebDatabase.h"

namespace {
std::string gWeb;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gWeb = FuzzRoot().At(MIVAR_CERT_DEST_ROOT);
  ValidateDatabaseDetail(DB_TABLE_CERTIFICATES);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return 0;
  FuzzInput in(data, size);
  const int kind = (in.Byte() & 1) ? CERTIFICATE_SERVER : CERTIFICATE_CLIENT;
  const std::string zip = in.RestBytes();
  MemFile file(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
  if (!file.Ok()) return 0;
  std::error_code ec;
  for (const char* folder : {MIVAR_CLIENT_CERT_FOLDER, MIVAR_SERVER_CERT_FOLDER}) {
    std::filesystem::remove_all(gWeb + "/" + folder, ec);
    std::filesystem::create_directories(gWeb + "/" + folder, ec);
  }
  ExtractCertificatePackage(file.Path(), gWeb.c_str(), kind);
  return 0;
}
