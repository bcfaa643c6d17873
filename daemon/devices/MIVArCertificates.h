// Certificate installation from a stick: the job the engine starts when the
// user asks on the monitor's menu for the client certificates
// ("ClientCertificate.zip") or the server certificate ("ServerCertificate.zip")
// found on a stick. The job asks for confirmation, unpacks the archive into the
// web server's folders, records each client certificate in the web database
// and restarts the web server after a server certificate.
//
// Paths given to these functions are file-system paths as the daemon opens
// them (already rooted with platform::RootedPath).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <string>
#include <vector>

#include "MIVArEngineRecords.h"

// The web server's working copy on the memory file system, and its folders
// for client certificates and for the server's certificate and key.
#define MIVAR_CERT_DEST_ROOT "/home/divudazorivEdo/tmpfs/Web"
#define MIVAR_CLIENT_CERT_FOLDER "clientCerts"
#define MIVAR_SERVER_CERT_FOLDER "ssl"

// Archive kinds of ExtractCertificatePackage.
enum { CERTIFICATE_CLIENT = 1, CERTIFICATE_SERVER = 2 };

// OSD ids of the certificate module (OSD_MODULE_CERTIFICATE).
constexpr UINT8 OSD_CERT_INSTALLED = 0;
constexpr UINT8 OSD_CERT_ASK_CLIENT = 1;
constexpr UINT8 OSD_CERT_ASK_SERVER = 2;
constexpr UINT8 OSD_CERT_FAILED = 3;
constexpr UINT8 OSD_CERT_NO_CLIENT_ARCHIVE = 4;
constexpr UINT8 OSD_CERT_NO_SERVER_ARCHIVE = 5;

// How long the user has to answer the question (system seconds).
constexpr int CERT_CONFIRMATION_WAIT_S = 40;
// Pause between stopping and restarting the web server (system seconds).
constexpr int CERT_HTTPD_RESTART_WAIT_S = 1;

// Client members lie in one top folder named like the archive without its
// extension ("ClientCertificate/"); the written name is what follows it.
constexpr size_t CERT_CLIENT_PREFIX_LENGTH = 18;

// Texts of a client certificate as recorded in the web database, with their
// terminators: the serial number in upper-case hexadecimal (a serial is at
// most 20 bytes; longer ones are refused) and the subject's common name (at
// most 64 characters by the X.509 bounds, in UTF-8 up to four bytes each).
constexpr size_t CERT_SERIAL_TEXT_SIZE = 2 * 20 + 2;
constexpr size_t CERT_COMMON_NAME_SIZE = 4 * 64 + 1;

// Results of the member handlers.
enum {
  CERT_MEMBER_WRITTEN = 0,  // written (and, for a client certificate, recorded)
  CERT_MEMBER_FAILED = -1,  // a certificate member that was not installed
  CERT_MEMBER_OTHER = 1,    // not a certificate member: skipped
  CERT_MEMBER_BROKEN = -2,  // the archive's data cannot be read further
};

// A server file unpacked under a temporary name in the server folder, put in
// place under its fixed name only once the whole archive was read.
struct CertificateStagedFile {
  std::string temporary;
  std::string name;
};

// The certificate job thread's body: a copy of the request. 0.
int InstallCertificateHandler(ProcessData data);
// -1 when another job holds the job slot; else the outcome of the last step.
int ProcessInstallCertificate(ProcessData data);
// Unpacks a certificate archive into the destination root (kind
// CERTIFICATE_CLIENT or CERTIFICATE_SERVER). 0 when every certificate member
// was installed (and at least one was found); -1 when the archive cannot be
// read, is damaged, or any certificate member was not installed.
int ExtractCertificatePackage(const char* ArchivePath, const char* Destination, int kind);
// The current member of a client archive: a PKCS #12 file (".p12", ".der")
// written into the client folder and recorded. CERT_MEMBER_* result.
int OpenCompressedClientFile(struct archive* Archive, struct archive_entry* Entry, const char* Destination);
// The current member of a server archive: one of the fixed server names,
// written under a temporary name into the server folder and added to staged.
// CERT_MEMBER_* result.
int OpenCompressedServerFile(struct archive* Archive, struct archive_entry* Entry, const char* Destination,
                             std::vector<CertificateStagedFile>* staged);
// Parses a DER PKCS #12 file with an empty password: the certificate's serial
// number (upper-case hexadecimal), the private key's size in bits and the
// subject's common name. 0 parsed, -1 otherwise (unreadable, damaged, needs a
// password, no certificate or key).
int VerifyClientCertificate(const char* Path, char* SerialNumber, size_t SerialSize, int* KeySize, char* CommonName,
                            size_t CommonNameSize);
