// The firmware package file: its signature, its size, its copy in the
// daemon's package folder, its unpacking and the content check of what was
// unpacked. Owns the record of the verified package (written only by the
// running firmware job).
//
// Layout of a package: the archive (L bytes), its signature (N bytes, SHA-1
// with the device key) and N as the last byte.
#include "MIVArFirmwareGlobals.h"
#include "MIVArFirmwarePackage.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "MIVArArchiveMembers.h"
#include "MIVArDebug.h"
#include "MIVArErrStatus.h"
#include "MIVArNames.h"
#include "MIVArSafeFiles.h"
#include "MIVArWorkFolders.h"
#include "platform/paths.h"

int gHardwareVersion;
char FilePath[MIVAR_FILE_PATH_SIZE];

namespace {

// The signed part is digested, and the stick copied, in pieces of this size,
// so a 150 MiB package never sits in memory whole.
constexpr size_t kPackagePiece = 65536;

const char* const kPackageFiles[] = {"MIVAr_uImage", "MIVArRootfs.jffs2", "TesmarRd3_RC0.bin", MIVAR_FW_VERSION_FILE};
constexpr std::string_view kPackageSuffix = ".tar.gz";

// The package whose signature was checked last, and its copy.
struct VerifiedPackage {
  bool valid = false;
  std::string source;
  std::string copy;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t signedLength = 0;
};
VerifiedPackage sVerified;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string PackageFolderPath() { return WithoutTrailingSlash(platform::RootedPath(MIVAR_FW_USB_DIR)); }

constexpr const char* kPackageFolderName = "USB";

// Opens the folder that holds the package folder. Only the daemon may change
// it: whoever could would rename the package folder after the check and put
// another in its place.
int OpenPackageParent() {
  const std::string parent = std::filesystem::path(PackageFolderPath()).parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    MIVAR_ERR("the folder of the package folder is open to others %s\n", parent.c_str());
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the daemon's package folder, creating it when missing. It must be a
// real folder of the daemon's own user; it is kept at mode 0700 so nobody else
// can put or change a file in it.
int OpenPackageFolder() {
  UniqueFd parent(OpenPackageParent());
  if (!parent.ok()) return -1;
  if (::mkdirat(parent.get(), kPackageFolderName, 0700) != 0 && errno != EEXIST) {
    MIVAR_ERR("cannot create the package folder %s\n", PackageFolderPath().c_str());
    return -1;
  }
  const int fd = ::openat(parent.get(), kPackageFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::fchmod(fd, 0700) != 0) {
    MIVAR_ERR("the package folder is not the daemon's own %s\n", PackageFolderPath().c_str());
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Opens a package another party may have put in place (a stick, the web
// application's folder) for reading, below its own folder: without waiting on
// a FIFO or a device and without following a link. The descriptor of the
// regular file (*st filled), else -1.
int OpenOutsidePackage(const char* path, struct stat* st) {
  if (!path || std::strchr(path, '/') == nullptr) return -1;
  return OpenRegularFileInFolder(path, UINT64_MAX, st);
}

bool ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Copies at most Length bytes (the source's length when it was opened), so a
// source that keeps growing cannot keep the copy going.
bool CopyBytes(int from, int to, int64_t length) {
  std::vector<unsigned char> piece(kPackagePiece);
  int64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - done, static_cast<int64_t>(piece.size())));
    const ssize_t n = ::read(from, piece.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteWholeFd(to, piece.data(), static_cast<size_t>(n))) return false;
    done += n;
  }
  return true;
}

// Verifies the package open on fd; on 1, *SignedLength is L.
int VerifyOpenPackage(int fd, int64_t* SignedLength) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 1) {
    MIVAR_ERR("Verification error ....%s \n", "empty package");
    return 0;
  }
  const int64_t size = st.st_size;
  unsigned char n = 0;
  if (!ReadAt(fd, &n, 1, size - 1) || size < static_cast<int64_t>(n) + 1) {
    MIVAR_ERR("Verification error ....%s \n", "package shorter than its signature");
    return 0;
  }
  const int64_t signedLength = size - 1 - n;
  unsigned char signature[255];
  if (n > 0 && !ReadAt(fd, signature, n, signedLength)) {
    MIVAR_ERR("Verification error ....%s \n", "signature unreadable");
    return 0;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(GetPublicKey(), EVP_PKEY_free);
  if (!key) return -1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit(ctx.get(), EVP_sha1()) != 1) {
    ERR_print_errors_fp(stderr);
    MIVAR_ERR("Verification error ....%s \n", __func__);
    return -1;
  }
  std::vector<unsigned char> piece(kPackagePiece);
  for (int64_t off = 0; off < signedLength;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(signedLength - off, static_cast<int64_t>(piece.size())));
    if (!ReadAt(fd, piece.data(), want, off)) {
      MIVAR_ERR("Verification error ....%s \n", "package unreadable");
      return 0;
    }
    EVP_DigestUpdate(ctx.get(), piece.data(), want);
    off += static_cast<int64_t>(want);
  }
  const int result = EVP_VerifyFinal(ctx.get(), signature, n, key.get());
  if (result == 1) {
    MIVAR_PROG("Signature Verified Ok..%s \n", __func__);
    *SignedLength = signedLength;
    return 1;
  }
  ERR_print_errors_fp(stderr);
  MIVAR_ERR("Verification error ....%s \n", __func__);
  return result < 0 ? -1 : 0;
}

// The path the package was checked under, or any path of its copy.
bool IsVerified(const char* path) {
  if (!sVerified.valid || !path) return false;
  if (sVerified.source == path || sVerified.copy == path) return true;
  struct stat st;
  return ::stat(path, &st) == 0 && st.st_dev == sVerified.dev && st.st_ino == sVerified.ino;
}

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The archive library reads the verified copy through this, never beyond L.
struct SignedPartReader {
  int fd;
  int64_t remaining;
  unsigned char block[MIVAR_ARCHIVE_BLOCK];
};

la_ssize_t ReadSignedPart(struct archive* a, void* data, const void** buffer) {
  auto* r = static_cast<SignedPartReader*>(data);
  *buffer = r->block;
  if (r->remaining <= 0) return 0;
  const size_t want = static_cast<size_t>(std::min<int64_t>(r->remaining, MIVAR_ARCHIVE_BLOCK));
  for (;;) {
    const ssize_t n = ::read(r->fd, r->block, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      archive_set_error(a, errno, "package read failed");
      return -1;
    }
    r->remaining -= n;
    if (n == 0) r->remaining = 0;
    return n;
  }
}

// The length of Path as the monitor sees it (without the simulated root).
size_t DevicePathLength(const std::string& path) {
  const std::string& root = platform::Root();
  if (!root.empty() && path.compare(0, root.size(), root) == 0) return path.size() - root.size();
  return path.size();
}

// The folder that will hold a member below Destination, walked with the
// safe-file calls (no link followed), and the member's last component.
// Refuses (-1, reason printed) what could land outside Destination or would
// not fit the path buffer.
int OpenMemberParent(const char* Destination, const char* member, std::string* leaf) {
  if (!member || !*member) {
    MIVAR_ERR("member without a name skipped\n");
    return -1;
  }
  if (member[0] == '/') {
    MIVAR_ERR("absolute member refused: %s\n", member);
    return -1;
  }
  if (DevicePathLength(Destination) + 1 + std::strlen(member) + 1 > MIVAR_MEMBER_PATH_SIZE) {
    MIVAR_ERR("member path too long, refused: %s\n", member);
    return -1;
  }
  if (!StaysBelowRoot(member)) {
    MIVAR_ERR("member with \"..\" refused: %s\n", member);
    return -1;
  }
  std::vector<std::string> parts;
  std::string_view rest(member);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  if (parts.empty()) {
    MIVAR_ERR("member without a name skipped: %s\n", member);
    return -1;
  }
  *leaf = parts.back();
  parts.pop_back();
  std::string folders;
  for (const std::string& part : parts) folders += part + "/";
  const int fd = OpenFolderBelow(Destination, folders, false);
  if (fd < 0) MIVAR_ERR("member cannot be created, skipped: %s\n", member);
  return fd;
}

void MakeMemberFolder(struct archive_entry* Entry, const char* Destination) {
  const char* member = archive_entry_pathname(Entry);
  std::string leaf;
  UniqueFd parent(OpenMemberParent(Destination, member, &leaf));
  if (parent.ok() && MakeFolderAt(parent.get(), leaf) != 0)
    MIVAR_ERR("member cannot be created, skipped: %s\n", member);
}

}  // namespace

EVP_PKEY* GetPublicKey(void) {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  const std::string path = platform::RootedPath(MIVAR_DEVICE_CERTIFICATE);
  std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new(BIO_s_file()), BIO_free_all);
  X509* cert = nullptr;
  if (bio && BIO_read_filename(bio.get(), path.c_str()) == 1)
    cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) {
    ERR_clear_error();
    MIVAR_ERR("Error loading Certificate into memory...%s \n", __func__);
    return nullptr;
  }
  EVP_PKEY* key = X509_get_pubkey(cert);
  X509_free(cert);
  if (!key) {
    ERR_clear_error();
    MIVAR_ERR("Error getting public key from certificate....%s \n", __func__);
    return nullptr;
  }
  const int bits = EVP_PKEY_bits(key);
  switch (EVP_PKEY_base_id(key)) {
    case EVP_PKEY_RSA: MIVAR_PROG("%d bit RSA Key\n\n", bits); break;
    case EVP_PKEY_DSA: MIVAR_PROG("%d bit DSA Key\n\n", bits); break;
    default: MIVAR_PROG("%d bit non-RSA/DSA Key Key\n\n", bits); break;
  }
  return key;
}

void ForgetVerifiedPackage(void) {
  if (sVerified.valid && !sVerified.copy.empty() && sVerified.copy != sVerified.source) {
    struct stat st;
    if (::lstat(sVerified.copy.c_str(), &st) == 0 && st.st_dev == sVerified.dev && st.st_ino == sVerified.ino)
      ::unlink(sVerified.copy.c_str());
  }
  sVerified = VerifiedPackage();
}

int CheckSignature(const char* PackagePath) {
  // A FIFO or a device put in place of a package must not hang the job.
  struct stat st;
  UniqueFd source(OpenOutsidePackage(PackagePath, &st));
  const bool regular = source.ok();
  // The earlier package is forgotten (its copy removed unless it is what is
  // checked now).
  if (regular && sVerified.valid && st.st_dev == sVerified.dev && st.st_ino == sVerified.ino)
    sVerified = VerifiedPackage();
  ForgetVerifiedPackage();
  if (!regular) {
    MIVAR_ERR(" Tar file not found in /tmp .. %s\n", PackagePath ? PackagePath : "");
    return 0;
  }
  const std::string_view sourcePath(PackagePath);
  const std::string name(
      sourcePath.substr(sourcePath.rfind('/') == std::string_view::npos ? 0 : sourcePath.rfind('/') + 1));
  if (name.empty() || name == "." || name == "..") {
    MIVAR_ERR(" Tar file not found in /tmp .. %s\n", PackagePath);
    return 0;
  }
  UniqueFd folder(OpenPackageFolder());
  if (!folder.ok()) return 0;
  const std::string copyPath = PackageFolderPath() + "/" + name;

  // The one read of the source: into a private copy, unless the source already
  // is that copy.
  UniqueFd copy;
  bool inPlace = false;
  struct stat cs;
  if (::fstatat(folder.get(), name.c_str(), &cs, AT_SYMLINK_NOFOLLOW) == 0 && cs.st_dev == st.st_dev &&
      cs.st_ino == st.st_ino) {
    inPlace = true;
    copy.Reset(source.get() >= 0 ? ::dup(source.get()) : -1);
  } else {
    ::unlinkat(folder.get(), name.c_str(), 0);
    if (!HasFreeSpace(folder.get(), static_cast<uint64_t>(st.st_size))) {
      MIVAR_ERR("no room for the package copy %s\n", copyPath.c_str());
      return 0;
    }
    copy.Reset(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.ok() || !CopyBytes(source.get(), copy.get(), st.st_size)) {
      MIVAR_ERR("package copy failed %s\n", copyPath.c_str());
      if (copy.ok()) ::unlinkat(folder.get(), name.c_str(), 0);
      return 0;
    }
  }
  source.Reset();

  int64_t signedLength = 0;
  const int result = VerifyOpenPackage(copy.get(), &signedLength);
  struct stat vs;
  if (result != 1 || ::fstat(copy.get(), &vs) != 0) {
    if (!inPlace) ::unlinkat(folder.get(), name.c_str(), 0);
    return result == 1 ? 0 : result;
  }
  sVerified.valid = true;
  sVerified.source = PackagePath;
  sVerified.copy = copyPath;
  sVerified.dev = vs.st_dev;
  sVerified.ino = vs.st_ino;
  sVerified.size = vs.st_size;
  sVerified.signedLength = signedLength;
  return 1;
}

int64_t GetFirmwareSize(const char* PackagePath) {
  if (IsVerified(PackagePath)) return sVerified.size;
  struct stat st;
  UniqueFd f(OpenOutsidePackage(PackagePath, &st));
  return f.ok() ? st.st_size : -1;
}

int PreparePackageFolder(void) {
  ForgetVerifiedPackage();
  UniqueFd parent(OpenPackageParent());
  if (!parent.ok()) return -1;
  // Whatever an earlier job or anyone else left at the name goes.
  if (RemoveAt(parent.get(), kPackageFolderName) != 0 && errno != ENOENT) {
    MIVAR_ERR("cannot remove the old package folder %s\n", PackageFolderPath().c_str());
    return -1;
  }
  if (::mkdirat(parent.get(), kPackageFolderName, 0700) != 0) {
    MIVAR_ERR("cannot create the package folder afresh %s\n", PackageFolderPath().c_str());
    return -1;
  }
  UniqueFd folder(OpenPackageFolder());
  return folder.ok() ? 0 : -1;
}

bool PackageFolderHasRoom(int64_t bytes) {
  UniqueFd folder(OpenPackageFolder());
  return bytes >= 0 && folder.ok() && HasFreeSpace(folder.get(), static_cast<uint64_t>(bytes));
}

int CopyFolderToTemp(char* PackagePath, size_t PathSize, const char* Destination) {
  if (!IsVerified(PackagePath)) {
    MIVAR_ERR("package not verified, not copied %s\n", PackagePath ? PackagePath : "");
    return -1;
  }
  if (!Destination || !SameFile(Destination, PackageFolderPath().c_str())) {
    MIVAR_ERR("packages are kept only in the daemon's package folder %s\n", Destination ? Destination : "");
    return -1;
  }
  if (sVerified.copy.size() + 1 > PathSize) return -1;
  std::memcpy(PackagePath, sVerified.copy.c_str(), sVerified.copy.size() + 1);
  return 0;
}

int OpenTarFile(struct archive* Archive, struct archive_entry* Entry, const char* Destination) {
  const char* member = archive_entry_pathname(Entry);
  std::string leaf;
  UniqueFd parent(OpenMemberParent(Destination, member, &leaf));
  if (!parent.ok()) return 0;
  // A member replaces a file of its name rather than writing through it; a
  // link, a folder or a special file left in its place is not replaced.
  ReplacementFile out;
  if (!out.Open(parent.get(), leaf)) {
    MIVAR_ERR("member cannot be created, skipped: %s\n", member);
    return 0;
  }
  std::vector<unsigned char> piece(MIVAR_ARCHIVE_PIECE);
  for (;;) {
    const la_ssize_t n = archive_read_data(Archive, piece.data(), piece.size());
    if (n == 0) {
      if (!out.Commit()) MIVAR_ERR("member cannot be written, skipped: %s\n", member);
      return 0;
    }
    if (n < 0) {
      fprintf(stderr, "%s\n", ArchiveErrorText(Archive, "archive data error"));
      if (n < ARCHIVE_WARN) return -1;
      MIVAR_ERR("member data unreadable, skipped: %s\n", member);
      return 0;
    }
    if (!out.Write(piece.data(), static_cast<size_t>(n))) {
      MIVAR_ERR("member cannot be written, skipped: %s\n", member);
      return 0;
    }
  }
}

int ExtractFWPackage(const char* ArchivePath, const char* Destination) {
  if (!IsVerified(ArchivePath) || !Destination) {
    MIVAR_ERR("package not verified, not unpacked %s\n", ArchivePath ? ArchivePath : "");
    return -1;
  }
  SignedPartReader reader;
  reader.fd = ::open(sVerified.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  UniqueFd copy(reader.fd);
  struct stat st;
  if (!copy.ok() || ::fstat(copy.get(), &st) != 0 || st.st_dev != sVerified.dev || st.st_ino != sVerified.ino ||
      st.st_size != sVerified.size) {
    MIVAR_ERR("verified package copy gone %s\n", sVerified.copy.c_str());
    return -1;
  }
  reader.remaining = sVerified.signedLength;

  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return -1;
  archive_read_support_format_all(a.get());
  archive_read_support_filter_all(a.get());
  if (archive_read_open(a.get(), &reader, nullptr, ReadSignedPart, nullptr) != ARCHIVE_OK) {
    fprintf(stderr, "%s\n", ArchiveErrorText(a.get(), "archive open failed"));
    return -1;
  }
  // The package is signed: its members are not counted.
  const int walk = ForEachArchiveMember(a.get(), 0, [&](struct archive_entry* entry) {
    const char* member = archive_entry_pathname(entry);
    if (archive_entry_hardlink(entry)) {
      MIVAR_ERR("link member skipped: %s\n", member ? member : "");
    } else if (archive_entry_filetype(entry) == AE_IFDIR) {
      MakeMemberFolder(entry, Destination);
    } else if (archive_entry_filetype(entry) == AE_IFREG) {
      return OpenTarFile(a.get(), entry, Destination) == 0;
    } else {
      MIVAR_ERR("member neither file nor folder skipped: %s\n", member ? member : "");
    }
    return true;
  });
  archive_read_close(a.get());
  return walk == MIVAR_ARCHIVE_READ ? 0 : -1;
}

int CheckExtractedFolder(char* Path, size_t PathSize) {
  const std::string package = FirmwareFolderName();
  const size_t nameLen = package.size();
  const std::string_view name(package);
  if (nameLen <= kPackageSuffix.size() || !EndsWithNoCase(name, kPackageSuffix)) return -1;
  const std::string folderName(name.substr(0, nameLen - kPackageSuffix.size()));
  // The folder is listed, nothing in it followed.
  UniqueFd dir(OpenRootFolder(Path));
  std::vector<std::string> names;
  if (!dir.ok() || ListFolderAt(dir.get(), &names) != 0) return ERROR_DIRECTORY_OPEN;
  std::string found;
  for (const std::string& entry : names) {
    struct stat st;
    if (strcasecmp(entry.c_str(), folderName.c_str()) == 0 &&
        ::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      found = entry;
      break;
    }
  }
  if (found.empty()) return -1;
  std::string path(Path);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += found + "/";
  if (path.size() + 1 > PathSize) return -1;
  std::memcpy(Path, path.c_str(), path.size() + 1);
  return 0;
}

int CheckExtractedFiles(const char* PackageFolder) {
  std::string folder(PackageFolder);
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  for (const char* file : kPackageFiles) {
    struct stat st;
    if (::lstat((folder + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      MIVAR_ERR("%s missing in %s\n", file, PackageFolder);
      return -1;
    }
  }
  return 0;
}

int ValidateExtractedFirmware(char* Path, size_t PathSize) {
  if (CheckExtractedFolder(Path, PathSize) != 0) return -1;
  return CheckExtractedFiles(Path);
}
