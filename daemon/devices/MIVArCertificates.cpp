// Certificate installation from a stick: the certificate job thread, the
// unpacking of the client and server archives into the web server's folders,
// the PKCS #12 parse of client certificates for the web database, and the
// restart of the web server (and of the CIM and WS-Management services when
// WS-Management is on) after a server certificate.
//
// Member names come from the stick: a name is used only as the last component
// below the client or server folder; names with "..", absolute names, links
// and anything but regular files are skipped. Files are written under a
// temporary name and renamed into place, so a member that fails leaves the
// earlier file of its name whole; the server's files are put in place only
// when the whole archive was read, so certificate and key always belong
// together.
#include "MIVArCertificates.h"
#include "MIVArEngineState.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "MIVArArchiveMembers.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArNames.h"
#include "MIVArPackageNames.h"
#include "MIVArRegisterModel.h"
#include "MIVArSafeFiles.h"
#include "MIVArUSBDetect.h"
#include "MIVArWebDatabase.h"
#include "TesmarAppMsg.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/paths.h"

namespace {

// Bounds of an archive from a stick (docs/files-on-sticks.md): a certificate,
// a key or a PKCS #12 file with its chain runs to some kilobytes.
constexpr uint64_t kArchiveMaxBytes = 4u << 20;
constexpr uint64_t kMemberMaxBytes = 256u << 10;
constexpr uint64_t kArchiveUnpackedMaxBytes = 4u << 20;
// Members an archive may bring (folders and skipped files counted): far more
// client certificates than one monitor is given, each parsed in turn.
constexpr size_t CERT_ARCHIVE_MAX_MEMBERS = 64;
// Key derivation iterations a PKCS #12 file may ask for (MAC, encrypted safes,
// shrouded keys): certificate tools write some thousands (OpenSSL 2048, others
// up to 10000); each derivation of the parse runs them all.
constexpr long CERT_PKCS12_MAX_ITERATIONS = 100000;
// Lists of bags nested in one another that are looked into.
constexpr int CERT_PKCS12_MAX_NESTING = 4;

// Bytes written for the archive being unpacked, against its bound.
thread_local uint64_t tUnpacked = 0;

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kSecretMode = 0600;  // keys, and client certificates (they hold their keys)
constexpr mode_t kPublicMode = 0644;  // the server's certificates

// Server members by the end of their names, and the fixed names they are
// written under.
struct ServerFile {
  const char* ending;
  const char* name;
  mode_t mode;
};
constexpr ServerFile kServerFiles[] = {
    {"servercert.pem", "servercert.pem", kPublicMode}, {"serverkey.pem", "serverkey.pem", kSecretMode},
    {"server.crt", "server.crt", kPublicMode},         {"server.key", "server.key", kSecretMode},
    {"serverCA.crt", "serverCA.crt", kPublicMode},
};

// A member that could land outside the destination folders: an absolute name
// or one with a ".." component.
bool LeavesFolder(std::string_view member) {
  if (member.empty() || member.front() == '/') return true;
  while (!member.empty()) {
    const size_t slash = member.find('/');
    if (member.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    member.remove_prefix(slash + 1);
  }
  return false;
}

// Only regular files are written: links, devices and the like are refused,
// and so is a member that would leave the folders. True when it may be written.
bool WritableMember(struct archive_entry* Entry, const char* member) {
  if (archive_entry_hardlink(Entry) || archive_entry_symlink(Entry) || archive_entry_filetype(Entry) != AE_IFREG) {
    MIVAR_ERR("certificate member is not a plain file, skipped: %s\n", member);
    return false;
  }
  if (LeavesFolder(member)) {
    MIVAR_ERR("certificate member outside its folder, skipped: %s\n", member);
    return false;
  }
  return true;
}

// Opens the client or server folder below Destination, making it when
// missing; a link in its place is refused.
int OpenCertificateFolder(const char* Destination, const char* folder) {
  const int fd = OpenFolderBelow(Destination, folder, true, kFolderMode);
  if (fd < 0) MIVAR_ERR("certificate folder cannot be opened or made %s/%s\n", Destination, folder);
  return fd;
}

// Copies the current member's bytes into a new file of the folder under a
// temporary name (*temporary). CERT_MEMBER_WRITTEN, or FAILED / BROKEN with
// nothing left behind. A file that cannot be created is logged with the
// member handler's own text.
int WriteTemporary(struct archive* Archive, int folder, const std::string& name, mode_t mode, const char* member,
                   const char* createFailed, std::string* temporary) {
  UniqueFd out(CreateTemporaryAt(folder, name, mode, temporary));
  if (!out.ok()) {
    MIVAR_ERR("%s%s\n", createFailed, member);
    return CERT_MEMBER_FAILED;
  }
  std::vector<unsigned char> piece(MIVAR_ARCHIVE_PIECE);
  uint64_t size = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(Archive, piece.data(), piece.size());
    if (n == 0) break;
    // What the header says is not trusted: the bytes are counted.
    if (n > 0 && ((size += static_cast<uint64_t>(n)) > kMemberMaxBytes ||
                  (tUnpacked += static_cast<uint64_t>(n)) > kArchiveUnpackedMaxBytes)) {
      ::unlinkat(folder, temporary->c_str(), 0);
      MIVAR_ERR("certificate member or archive too large, not installed: %s\n", member);
      return CERT_MEMBER_BROKEN;
    }
    if (n < 0) {
      fprintf(stderr, "%s\n", ArchiveErrorText(Archive, "archive data error"));
      ::unlinkat(folder, temporary->c_str(), 0);
      MIVAR_ERR("certificate member unreadable, not installed: %s\n", member);
      return n <= ARCHIVE_FATAL ? CERT_MEMBER_BROKEN : CERT_MEMBER_FAILED;
    }
    if (!WriteWholeFd(out.get(), piece.data(), static_cast<size_t>(n))) {
      ::unlinkat(folder, temporary->c_str(), 0);
      MIVAR_ERR("certificate member cannot be written, not installed: %s\n", member);
      return CERT_MEMBER_FAILED;
    }
  }
  if (::fsync(out.get()) != 0) {
    ::unlinkat(folder, temporary->c_str(), 0);
    MIVAR_ERR("certificate member cannot be written, not installed: %s\n", member);
    return CERT_MEMBER_FAILED;
  }
  return CERT_MEMBER_WRITTEN;
}

// Renames a temporary file into place; a link of that name is replaced, never
// followed. False (temporary removed) when the name cannot be taken.
bool PlaceFile(int folder, const std::string& temporary, const std::string& name) {
  if (PlaceFileAt(folder, temporary, name)) return true;
  MIVAR_ERR("certificate file cannot be put in place: %s\n", name.c_str());
  return false;
}

void DiscardStaged(int folder, std::vector<CertificateStagedFile>* staged) {
  for (const CertificateStagedFile& f : *staged) ::unlinkat(folder, f.temporary.c_str(), 0);
  staged->clear();
}

// Puts the server's files in place once the archive was read whole, or
// removes them all when anything failed. False when a file could not be placed.
bool FinishServerFiles(const char* Destination, std::vector<CertificateStagedFile>* staged, bool complete) {
  if (staged->empty()) return true;
  UniqueFd folder(OpenCertificateFolder(Destination, MIVAR_SERVER_CERT_FOLDER));
  if (!folder.ok()) return false;
  if (!complete) {
    DiscardStaged(folder.get(), staged);
    return true;
  }
  bool placed = true;
  for (const CertificateStagedFile& f : *staged) {
    if (!placed) {
      ::unlinkat(folder.get(), f.temporary.c_str(), 0);
      continue;
    }
    placed = PlaceFile(folder.get(), f.temporary, f.name);
  }
  staged->clear();
  return placed;
}

// Text of an ASN.1 string in UTF-8 into out; false when it does not fit or
// holds a NUL.
bool Utf8Text(const ASN1_STRING* value, char* out, size_t size) {
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return false;
  const bool fits = static_cast<size_t>(n) < size && std::memchr(utf8, 0, static_cast<size_t>(n)) == nullptr;
  if (fits) {
    std::memcpy(out, utf8, static_cast<size_t>(n));
    out[n] = '\0';
  }
  OPENSSL_free(utf8);
  return fits;
}

// The iteration count a password-based algorithm asks for (PKCS #12 PBE,
// PKCS #5 v1, or PBES2 with PBKDF2); -1 for one whose count cannot be read.
long PbeIterations(const X509_ALGOR* alg) {
  if (!alg || !alg->parameter || alg->parameter->type != V_ASN1_SEQUENCE) return -1;
  long iterations = -1;
  if (OBJ_obj2nid(alg->algorithm) == NID_pbes2) {
    PBE2PARAM* pbes2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
    const X509_ALGOR* kdf = pbes2 ? pbes2->keyfunc : nullptr;
    if (kdf && OBJ_obj2nid(kdf->algorithm) == NID_id_pbkdf2 && kdf->parameter &&
        kdf->parameter->type == V_ASN1_SEQUENCE) {
      PBKDF2PARAM* p =
          static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter));
      if (p && p->iter) iterations = ASN1_INTEGER_get(p->iter);
      PBKDF2PARAM_free(p);
    }
    PBE2PARAM_free(pbes2);
    return iterations;
  }
  PBEPARAM* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
  if (pbe && pbe->iter) iterations = ASN1_INTEGER_get(pbe->iter);
  PBEPARAM_free(pbe);
  return iterations;
}

bool IterationsWithin(long iterations) { return iterations >= 1 && iterations <= CERT_PKCS12_MAX_ITERATIONS; }

// Whether the shrouded keys of a list of bags (and of the lists nested in
// it) ask for no more than the bound.
bool BagIterationsWithin(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
  if (depth > CERT_PKCS12_MAX_NESTING) return false;
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
        if (!IterationsWithin(PbeIterations(alg))) return false;
        break;
      }
      case NID_safeContentsBag:
        if (!BagIterationsWithin(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) return false;
        break;
      default: break;
    }
  }
  return true;
}

// Whether every key derivation a PKCS #12 file asks for stays within the
// bound: its MAC, each encrypted safe and each shrouded key. The counts are
// read before anything is derived with them; an encrypted safe is opened (with
// the empty password, as the parse does) only after its own count was read.
bool Pkcs12IterationsWithin(PKCS12* p12) {
  const char* password = nullptr;
  if (PKCS12_mac_present(p12)) {
    const ASN1_INTEGER* macIterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12);
    if (!IterationsWithin(macIterations ? ASN1_INTEGER_get(macIterations) : 1)) return false;
    if (!PKCS12_verify_mac(p12, nullptr, 0)) password = "";
  }
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  if (!safes) return true;  // the parse refuses it
  bool within = true;
  for (int i = 0; within && i < sk_PKCS7_num(safes); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes, i);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    const int type = OBJ_obj2nid(safe->type);
    if (type == NID_pkcs7_data) {
      bags = PKCS12_unpack_p7data(safe);
    } else if (type == NID_pkcs7_encrypted) {
      const PKCS7_ENCRYPT* encrypted = safe->d.encrypted;
      within = encrypted && encrypted->enc_data && IterationsWithin(PbeIterations(encrypted->enc_data->algorithm));
      if (within) bags = PKCS12_unpack_p7encdata(safe, password, password ? 0 : -1);
    }
    if (within && bags) within = BagIterationsWithin(bags, 0);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  return within;
}

// Asks the user and installs one archive kind from the stick of bus: 0
// installed, -1 not found or not installed, or the question's result when the
// user did not answer 0. *unpacked: the archive was found and unpacked.
int InstallFromStick(int kind, int bus, bool* unpacked) {
  *unpacked = false;
  const UINT8 question = kind == CERTIFICATE_CLIENT ? OSD_CERT_ASK_CLIENT : OSD_CERT_ASK_SERVER;
  const int answer = SendOSDForConfirmation(OSD_MODULE_CERTIFICATE, question, nullptr, CERT_CONFIRMATION_WAIT_S);
  if (answer != 0) {
    MIVAR_ERR("certificate installation not confirmed %d\n", answer);
    return answer;
  }
  char folder[64];
  std::snprintf(folder, sizeof folder, USB_STICK_FOLDER_FMT, bus);
  const int type = kind == CERTIFICATE_CLIENT ? SEARCH_CLIENT_CERTIFICATE : SEARCH_SERVER_CERTIFICATE;
  if (SearchForFile(folder, type) != type) {
    MIVAR_ERR("certificate archive not found on the stick %s\n", folder);
    GprobeShowTesmarOSD(OSD_MODULE_CERTIFICATE, OSD_CERT_FAILED, nullptr);
    return -1;
  }
  const std::string archive = platform::RootedPath(folder) +
                              std::string(InstallCertificate, strnlen(InstallCertificate, sizeof InstallCertificate));
  const std::string destination = platform::RootedPath(MIVAR_CERT_DEST_ROOT);
  const int rc = ExtractCertificatePackage(archive.c_str(), destination.c_str(), kind);
  *unpacked = true;
  GprobeShowTesmarOSD(OSD_MODULE_CERTIFICATE, rc == 0 ? OSD_CERT_INSTALLED : OSD_CERT_FAILED, nullptr);
  return rc;
}

// The web server reads its new certificate only when restarted; the CIM object
// manager and the WS-Management daemon serve over the same certificate.
void RestartWebServices(void) {
  platform::RunFixedCommand("httpd -k stop");
  platform::SleepS(CERT_HTTPD_RESTART_WAIT_S);
  platform::RunFixedCommand("httpd -k restart");
  char ws[MIVAR_SETTING_TEXT_LEN] = {0};
  if (RetrieveMivarSettingsDB(WS_MANAGEMENT_STATUS, 4, ws, sizeof ws) == 0 && std::strcmp(ws, "1") == 0) {
    platform::RunFixedCommand("/etc/init.d/sfcb stop ");
    platform::RunFixedCommand("killall -9 openwsmand");
    platform::RunFixedCommand("/etc/init.d/sfcb start ");
    platform::RunFixedCommand("openwsmand -S");
  }
}

}  // namespace

int InstallCertificateHandler(ProcessData data) {
  ProcessInstallCertificate(data);
  return 0;
}

int ProcessInstallCertificate(ProcessData data) {
  MIVArDebugPrint(1, 1);
  uint64_t ticket = 0;
  MivarStateClaim claim = 0;
  if (!TakeJobSlotAndState(static_cast<uint32_t>(data.Cmd), "InstallCertificateHandler", &ticket, &claim)) return -1;
  sMivarState.Source = static_cast<uint32_t>(data.Source);
  UpdateStatusDB(MIVAR_STATE, data.Cmd);

  // Read once: the detection thread clears them when the stick goes.
  const UINT8 present = sInstallCertificateInfo.Present;
  const int clientBus = sInstallCertificateInfo.Port[PORT1];
  const int serverBus = sInstallCertificateInfo.Port[PORT2];
  int result = 0;
  bool unpacked = false;
  if (data.Source == SOURCE_CLIENT_CERTIFICATE && (present & 0x01)) {
    result = InstallFromStick(CERTIFICATE_CLIENT, clientBus, &unpacked);
  } else if (data.Source == SOURCE_SERVER_CERTIFICATE && (present & 0x02)) {
    result = InstallFromStick(CERTIFICATE_SERVER, serverBus, &unpacked);
    // Whatever the unpacking gave, once there was an archive to unpack.
    if (unpacked) RestartWebServices();
  }

  ReleaseState(claim);
  gmMivarLock.Give(ticket);
  SetUsbStatus(-1, 0);
  return result;
}

int ExtractCertificatePackage(const char* ArchivePath, const char* Destination, int kind) {
  if (!ArchivePath || !Destination || (kind != CERTIFICATE_CLIENT && kind != CERTIFICATE_SERVER)) return -1;
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return -1;
  archive_read_support_format_all(a.get());
  archive_read_support_filter_all(a.get());
  // Only a regular file within its bound: a FIFO or a device node on the
  // stick must not hold the job, a link must not bring in another file.
  const std::string path(ArchivePath);
  const size_t slash = path.rfind('/');
  UniqueFd folder(OpenRootFolder(slash == std::string::npos ? "." : path.substr(0, slash + 1)));
  UniqueFd file(folder.ok() ? OpenRegularFileAt(folder.get(), path.substr(slash + 1), kArchiveMaxBytes) : -1);
  if (!file.ok()) {
    MIVAR_ERR("certificate archive is no regular file within its bound %s\n", ArchivePath);
    return -1;
  }
  UniqueFd destination(OpenRootFolder(Destination));
  if (!destination.ok() || !HasFreeSpace(destination.get(), kArchiveUnpackedMaxBytes)) {
    MIVAR_ERR("no room to unpack the certificate archive into %s\n", Destination);
    return -1;
  }
  tUnpacked = 0;
  if (archive_read_open_fd(a.get(), file.get(), MIVAR_ARCHIVE_BLOCK) != ARCHIVE_OK) {
    fprintf(stderr, "%s\n", ArchiveErrorText(a.get(), "archive open failed"));
    MIVAR_ERR("certificate archive cannot be opened %s\n", ArchivePath);
    return -1;
  }
  std::vector<CertificateStagedFile> staged;
  int installed = 0;
  int failed = 0;
  const int walk = ForEachArchiveMember(a.get(), CERT_ARCHIVE_MAX_MEMBERS, [&](struct archive_entry* entry) {
    // Folders, and empty files, carry nothing to install.
    if (archive_entry_filetype(entry) == AE_IFDIR) return true;
    if (archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry) &&
        archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0)
      return true;
    const int res = kind == CERTIFICATE_CLIENT ? OpenCompressedClientFile(a.get(), entry, Destination)
                                               : OpenCompressedServerFile(a.get(), entry, Destination, &staged);
    if (res == CERT_MEMBER_WRITTEN) ++installed;
    if (res == CERT_MEMBER_FAILED) ++failed;
    return res != CERT_MEMBER_BROKEN;
  });
  const bool broken = walk != MIVAR_ARCHIVE_READ;
  archive_read_close(a.get());
  if (kind == CERTIFICATE_SERVER && !FinishServerFiles(Destination, &staged, !broken && failed == 0)) ++failed;
  if (broken) {
    MIVAR_ERR("certificate archive damaged %s\n", ArchivePath);
    return -1;
  }
  if (failed > 0) {
    MIVAR_ERR("%d certificate file(s) of the archive not installed %s\n", failed, ArchivePath);
    return -1;
  }
  if (installed == 0) {
    MIVAR_ERR("no certificate in the archive %s\n", ArchivePath);
    return -1;
  }
  return 0;
}

int OpenCompressedClientFile(struct archive* Archive, struct archive_entry* Entry, const char* Destination) {
  const char* member = archive_entry_pathname(Entry);
  if (!member) return CERT_MEMBER_OTHER;
  const std::string_view path(member);
  if (EndsWithNoCase(path, ".p12")) {
    MIVAR_PROG("1. %s \n", member);
  } else if (EndsWithNoCase(path, ".der")) {
    MIVAR_PROG("2. %s \n", member);
  } else {
    return CERT_MEMBER_OTHER;
  }
  if (!WritableMember(Entry, member)) return CERT_MEMBER_FAILED;
  // The name is what follows the archive's top folder, and only a file name.
  if (path.size() <= CERT_CLIENT_PREFIX_LENGTH || path[CERT_CLIENT_PREFIX_LENGTH - 1] != '/' ||
      path.find('/', CERT_CLIENT_PREFIX_LENGTH) != std::string_view::npos) {
    MIVAR_ERR("client certificate not in the archive's top folder, skipped: %s\n", member);
    return CERT_MEMBER_FAILED;
  }
  const std::string name(path.substr(CERT_CLIENT_PREFIX_LENGTH));
  UniqueFd folder(OpenCertificateFolder(Destination, MIVAR_CLIENT_CERT_FOLDER));
  if (!folder.ok()) return CERT_MEMBER_FAILED;
  const std::string target = std::string(Destination) + "/" MIVAR_CLIENT_CERT_FOLDER "/" + name;
  MIVAR_PROG(" ssl path  %s \n", target.c_str());
  std::string temporary;
  const int rc = WriteTemporary(Archive, folder.get(), name, kSecretMode, member, " open failed ", &temporary);
  if (rc != CERT_MEMBER_WRITTEN) return rc;
  if (!PlaceFile(folder.get(), temporary, name)) return CERT_MEMBER_FAILED;

  char serial[CERT_SERIAL_TEXT_SIZE] = {0};
  char commonName[CERT_COMMON_NAME_SIZE] = {0};
  int keySize = 0;
  if (VerifyClientCertificate(target.c_str(), serial, sizeof serial, &keySize, commonName, sizeof commonName) != 0) {
    MIVAR_ERR("client certificate written but not installed (not a PKCS#12 file without password): %s\n", member);
    return CERT_MEMBER_FAILED;
  }
  MIVAR_PROG("recording certificate %s \n", serial);
  if (UpdateSerialNumberforCertificate(serial, keySize, commonName) != 0) {
    MIVAR_ERR("client certificate written but not recorded: %s\n", member);
    return CERT_MEMBER_FAILED;
  }
  return CERT_MEMBER_WRITTEN;
}

int OpenCompressedServerFile(struct archive* Archive, struct archive_entry* Entry, const char* Destination,
                             std::vector<CertificateStagedFile>* staged) {
  const char* member = archive_entry_pathname(Entry);
  if (!member || !staged) return CERT_MEMBER_OTHER;
  const ServerFile* file = nullptr;
  for (const ServerFile& f : kServerFiles)
    if (EndsWithNoCase(member, f.ending)) {
      file = &f;
      break;
    }
  if (!file) {
    MIVAR_PROG(" --%s \n", member);
    return CERT_MEMBER_OTHER;
  }
  if (!WritableMember(Entry, member)) return CERT_MEMBER_FAILED;
  UniqueFd folder(OpenCertificateFolder(Destination, MIVAR_SERVER_CERT_FOLDER));
  if (!folder.ok()) {
    MIVAR_ERR("return error %s\n", member);
    return CERT_MEMBER_FAILED;
  }
  std::string temporary;
  const int rc = WriteTemporary(Archive, folder.get(), file->name, file->mode, member, "return error ", &temporary);
  if (rc != CERT_MEMBER_WRITTEN) return rc;
  // A later member of the same name wins, as it would when written in turn.
  for (auto it = staged->begin(); it != staged->end(); ++it)
    if (it->name == file->name) {
      ::unlinkat(folder.get(), it->temporary.c_str(), 0);
      staged->erase(it);
      break;
    }
  staged->push_back({temporary, file->name});
  return CERT_MEMBER_WRITTEN;
}

int VerifyClientCertificate(const char* Path, char* SerialNumber, size_t SerialSize, int* KeySize, char* CommonName,
                            size_t CommonNameSize) {
  if (!Path || !SerialNumber || SerialSize == 0 || !KeySize || !CommonName || CommonNameSize == 0) return -1;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                      nullptr);
  // The certificate lies in the web server's folder: a regular file of at
  // most a member's bound, its name not followed.
  UniqueFd fd(OpenRegularFileInFolder(Path, kMemberMaxBytes));
  std::unique_ptr<FILE, decltype(&fclose)> file(fd.ok() ? ::fdopen(fd.get(), "rb") : nullptr, fclose);
  if (!file) {
    MIVAR_ERR("Error opening file %s\n", Path);
    return -1;
  }
  fd.release();  // the stream owns it now
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_fp(file.get(), nullptr), PKCS12_free);
  if (!p12) {
    MIVAR_ERR("Error reading PKCS#12 file d2i PKCS12 file open error \n");
    ERR_clear_error();
    return -1;
  }
  if (!Pkcs12IterationsWithin(p12.get())) {
    MIVAR_ERR("PKCS#12 file asks for more than %ld key derivation iterations, refused %s\n", CERT_PKCS12_MAX_ITERATIONS,
              Path);
    ERR_clear_error();
    return -1;
  }
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawCa = nullptr;
  const int parsed = PKCS12_parse(p12.get(), "", &rawKey, &rawCert, &rawCa);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(rawCert, X509_free);
  sk_X509_pop_free(rawCa, X509_free);
  if (parsed != 1 || !key || !cert) {
    MIVAR_ERR("Error parsing PKCS#12 file parse p12 PKCS parse\n");
    ERR_clear_error();
    return -1;
  }

  const int bits = EVP_PKEY_bits(key.get());
  MIVAR_PROG("%d bit RSA Key\n\n", bits);

  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert.get()), nullptr),
                                                     BN_free);
  char* hex = serial ? BN_bn2hex(serial.get()) : nullptr;
  const bool serialFits = hex && std::strlen(hex) < SerialSize;
  if (serialFits) {
    MIVAR_PROG("Serial Number %s \n", hex);
    std::memcpy(SerialNumber, hex, std::strlen(hex) + 1);
    MIVAR_PROG(" Copied CertSerialNumber %s \n", SerialNumber);
  }
  OPENSSL_free(hex);
  if (!serialFits) {
    MIVAR_ERR("certificate serial number unreadable or too long %s\n", Path);
    return -1;
  }

  // The common name by its type, wherever it stands among the subject's entries.
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  char text[CERT_COMMON_NAME_SIZE];
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i)
    if (Utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)), text, sizeof text))
      MIVAR_PROG(" %s \n", text);
  CommonName[0] = '\0';
  const int cn = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (cn >= 0 && !Utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, cn)), CommonName, CommonNameSize)) {
    MIVAR_ERR("certificate common name unreadable or too long %s\n", Path);
    return -1;
  }
  MIVAR_PROG("Common name %s \n", CommonName);
  *KeySize = bits;
  return 0;
}
