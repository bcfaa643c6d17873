// Certificate installation: archives made here with real PKCS #12 files and
// PEM files, unpacked into a fresh root's web folder (names, modes, hostile
// members, damaged files and archives, the web database's rows), and the job
// against the simulated monitor (the question, refusal, the OSDs, the
// restarts and the WS-Management rule).
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CertificateMaker.h"
#include "HostileTree.h"
#include "MIVArCertificates.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArPackageNames.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "MIVArWebDatabase.h"
#include "SimAppFixture.h"
#include "TempRoot.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using mivarfixture::ClientCertificate;
using mivarfixture::MakeClientCertificate;
using mivarfixture::Member;

// The trailing slash makes this a ready prefix for member paths. It is a plain C string, so
// callers wrap it in std::string before adding a file name, as two char pointers cannot be added.
constexpr const char* kTop = "ClientCertificate/";

// The key size is kept as text because the rows are read back as text. The defaulted comparison
// covers all three fields, so whole vectors of rows can be compared in one expectation.
struct Row {
  std::string serial, commonName, bits;
  bool operator==(const Row&) const = default;
};
// GoogleTest finds this by the namespace of Row and uses it to print rows in failed comparisons.
// Without it a mismatch would show raw bytes.
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << r.serial << "|" << r.commonName << "|" << r.bits;
}

// Builds the row an install should leave for a certificate. The key size becomes decimal text,
// 2048 giving "2048", to match what CertificateRows reads.
Row RowOf(const ClientCertificate& c) { return {c.serialHex, c.commonName, std::to_string(c.keyBits)}; }

// The recorded certificates, oldest first.
std::vector<Row> CertificateRows() {
  // The list stays empty when the database cannot be opened or the query cannot be prepared, the
  // same result as a table without rows.
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  // Opened read-only and without the create flag, so looking at the rows never makes or changes
  // the database.
  if (sqlite3_open_v2(platform::RootedPath(MIVAR_WEB_DB_PATH).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT serialno, commonname, rsakey FROM tbl_certificates ORDER BY id", -1, &st,
                           nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        // SQLite hands back a null pointer for a NULL column, and a std::string must not be built
        // from that. The text is copied at once because the pointer is good only until the next
        // step or the finalize.
        auto text = [&](int i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        rows.push_back({text(0), text(1), text(2)});
      }
    // Finalizing a null statement does nothing, so this also serves a failed prepare. It must come
    // before the close, which refuses while a statement is still open.
    sqlite3_finalize(st);
  }
  // Stands outside the success branch because SQLite usually hands out a handle even when opening
  // fails, and that handle has to be released too.
  sqlite3_close(db);
  return rows;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, set-id and sticky bits. A missing path gives 0, which matches none of
// the modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// With lstat a link to a regular file is not regular, which is how the tests tell a replaced link
// from one that is still there.
bool IsRegular(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every path below a folder, relative to it.
std::set<std::string> Tree(const std::string& folder) {
  // Folders are listed as well as files, so a comparison with bare file names also proves that no
  // subfolder was made. Links are listed but not entered. A folder that does not exist gives an
  // empty set, not an exception.
  std::set<std::string> out;
  std::error_code ec;
  // The error code overloads keep the walk from throwing. The code is tested before the iterator,
  // so an error in opening or advancing ends the walk with what was gathered so far.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(it->path().lexically_relative(folder).string());
  return out;
}

Member File(const std::string& path, const std::string& data) { return {Member::File, path, data, 0}; }
Member Folder(const std::string& path) { return {Member::Folder, path, "", 0}; }
// A link carries its target in the field that holds the contents for a file.
Member Link(const std::string& path, const std::string& target) { return {Member::Symlink, path, target, 0}; }

// A fresh root with its web database (the start-up's copy of the profile
// database) and the web folder the archives go to.
class CertificateArchive : public ::testing::Test {
 protected:
  // Runs before each test on a root of its own. The assertion pins the starting point, so rows
  // seen later come from the test itself.
  void SetUp() override {
    ValidateDatabaseDetail(DB_TABLE_CERTIFICATES);
    ASSERT_EQ(CertificateRows(), std::vector<Row>{});
    web_ = root_.At(MIVAR_CERT_DEST_ROOT);
    // The slash and the macro are adjacent string literals that the compiler joins, so the macro
    // has to stay a literal for this to build.
    clients_ = web_ + "/" MIVAR_CLIENT_CERT_FOLDER;
    ssl_ = web_ + "/" MIVAR_SERVER_CERT_FOLDER;
  }
  // Writes the members to one fixed archive path, replacing the archive of an earlier call, then
  // unpacks it into the web folder and returns the installer's result. The check on the writing is
  // an EXPECT because an ASSERT cannot be used in a function that returns a value.
  int Extract(const std::vector<Member>& members, int kind) {
    const std::string zip = root_.At("/tmp/certificates.zip");
    fs::create_directories(fs::path(zip).parent_path());
    EXPECT_TRUE(mivarfixture::WriteZip(zip, members));
    return ExtractCertificatePackage(zip.c_str(), web_.c_str(), kind);
  }
  // Makes a certificate with a fixed country and organisation, so tests differ only in common
  // name, key size and password. The tests rely on the empty default password: a file made with
  // another one is written but not recorded.
  static ClientCertificate Client(const std::string& cn, int bits = 1024, const std::string& password = "") {
    ClientCertificate c = MakeClientCertificate({{"C", "DE"}, {"O", "Tavix"}, {"CN", cn}}, bits, password);
    EXPECT_TRUE(c.ok());
    return c;
  }

  // GoogleTest makes a new fixture object for each test, so files and rows never carry over from
  // one test to the next. Within one test they do add up over several calls of Extract.
  mivartest::TempRoot root_;
  std::string web_, clients_, ssl_;
};

TEST_F(CertificateArchive, ClientCertificatesAreWrittenAndRecordedOnce) {
  const ClientCertificate alice = Client("alice", 2048);
  const ClientCertificate bob = Client("bob");
  // Both extensions are in capitals or mixed case and both files hold PKCS #12 data, the .DER one
  // too. The text file and the empty .p12 are passed over without turning the result into a
  // failure.
  const std::vector<Member> members = {
      Folder(kTop),
      File(std::string(kTop) + "Alice.P12", alice.p12),
      File(std::string(kTop) + "Bob.DER", bob.p12),
      File(std::string(kTop) + "readme.txt", "install these on the monitor"),
      File(std::string(kTop) + "empty.p12", ""),
  };
  ASSERT_EQ(Extract(members, CERTIFICATE_CLIENT), 0);
  EXPECT_EQ(Tree(clients_), (std::set<std::string>{"Alice.P12", "Bob.DER"}));
  EXPECT_EQ(mivartest::ReadFile(clients_ + "/Alice.P12"), alice.p12);
  EXPECT_EQ(mivartest::ReadFile(clients_ + "/Bob.DER"), bob.p12);
  EXPECT_EQ(ModeOf(clients_), 0755u);
  // The archive's files hold private keys, so only the owner may read them, while the folder
  // itself stays open to all for listing.
  EXPECT_EQ(ModeOf(clients_ + "/Alice.P12"), 0600u);
  EXPECT_EQ(ModeOf(clients_ + "/Bob.DER"), 0600u);
  // The rows are read in id order, so this also checks that certificates are recorded in the order
  // of the archive's members.
  EXPECT_EQ(CertificateRows(), (std::vector<Row>{RowOf(alice), RowOf(bob)}));
  EXPECT_EQ(CertificateRows()[0].bits, "2048");

  // The same archive again: the rows are found, nothing new is recorded.
  ASSERT_EQ(Extract(members, CERTIFICATE_CLIENT), 0);
  EXPECT_EQ(CertificateRows(), (std::vector<Row>{RowOf(alice), RowOf(bob)}));
  EXPECT_EQ(Tree(clients_), (std::set<std::string>{"Alice.P12", "Bob.DER"}));
}

TEST_F(CertificateArchive, TheCommonNameIsTakenWhereverItStands) {
  // The name stands last in the first subject and first in the others. The third has letters
  // outside ASCII, which must reach the database unchanged.
  const mivarfixture::Subject subjects[] = {
      {{"C", "DE"}, {"ST", "Bavaria"}, {"L", "Munich"}, {"O", "Tavix"}, {"OU", "Imaging"}, {"CN", "carol"}},
      {{"CN", "dave"}, {"OU", "Imaging"}, {"O", "Tavix"}},
      {{"CN", "Zoë Müller"}, {"OU", "Qualität"}},
  };
  // Grows with each subject, because the rounds share one database: after the third round three
  // rows are expected, in the order of installation.
  std::vector<Row> expected;
  for (const auto& subject : subjects) {
    const ClientCertificate c = MakeClientCertificate(subject);
    ASSERT_TRUE(c.ok());
    SCOPED_TRACE(c.commonName);
    ASSERT_EQ(Extract({File(std::string(kTop) + c.serialHex + ".p12", c.p12)}, CERTIFICATE_CLIENT), 0);
    expected.push_back(RowOf(c));
    EXPECT_EQ(CertificateRows(), expected);
  }
}

TEST_F(CertificateArchive, AFileThatDoesNotParseIsWrittenButNotRecorded) {
  const ClientCertificate good = Client("erin");
  const ClientCertificate protectedOne = Client("frank", 1024, "secret");
  // Half of a DER file still begins with a valid header, but the length it states reaches past the
  // end of the data.
  const std::string damaged = good.p12.substr(0, good.p12.size() / 2);
  // The good file comes last, so its row proves that the three failures before it do not stop the
  // rest of the archive from being handled.
  const std::vector<Member> members = {
      File(std::string(kTop) + "protected.p12", protectedOne.p12),
      File(std::string(kTop) + "damaged.p12", damaged),
      File(std::string(kTop) + "text.der", "not a certificate at all"),
      File(std::string(kTop) + "good.p12", good.p12),
  };
  EXPECT_EQ(Extract(members, CERTIFICATE_CLIENT), -1) << "the result says that not all were installed";
  EXPECT_EQ(Tree(clients_), (std::set<std::string>{"protected.p12", "damaged.p12", "text.der", "good.p12"}));
  EXPECT_EQ(mivartest::ReadFile(clients_ + "/protected.p12"), protectedOne.p12);
  EXPECT_EQ(mivartest::ReadFile(clients_ + "/damaged.p12"), damaged);
  EXPECT_EQ(CertificateRows(), std::vector<Row>{RowOf(good)});
}

TEST_F(CertificateArchive, VerifyReportsTheCertificateOrRefuses) {
  const ClientCertificate c = Client("grace", 2048);
  const std::string path = root_.At("/tmp/one.p12");
  ASSERT_TRUE(mivartest::WriteFile(path, c.p12));
  char serial[CERT_SERIAL_TEXT_SIZE];
  char cn[CERT_COMMON_NAME_SIZE];
  int bits = 0;
  // An ASSERT, because the lines below read the buffers as strings and those are filled only on
  // success.
  ASSERT_EQ(VerifyClientCertificate(path.c_str(), serial, sizeof serial, &bits, cn, sizeof cn), 0);
  EXPECT_EQ(std::string(serial), c.serialHex);
  EXPECT_EQ(std::string(cn), "grace");
  EXPECT_EQ(bits, 2048);
  // Buffers too small for the texts are refused, never overrun.
  EXPECT_EQ(VerifyClientCertificate(path.c_str(), serial, 8, &bits, cn, sizeof cn), -1);
  // The name "grace" needs six bytes with its terminator, and only three are offered.
  EXPECT_EQ(VerifyClientCertificate(path.c_str(), serial, sizeof serial, &bits, cn, 3), -1);
  EXPECT_EQ(VerifyClientCertificate(root_.At("/tmp/missing.p12").c_str(), serial, sizeof serial, &bits, cn, sizeof cn),
            -1);
  // A link is not followed.
  const std::string link = root_.At("/tmp/link.p12");
  // The target is the file that was accepted above, so the link itself is the only reason left for
  // the refusal.
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(VerifyClientCertificate(link.c_str(), serial, sizeof serial, &bits, cn, sizeof cn), -1);
}

TEST_F(CertificateArchive, HostileMembersWriteNothingOutsideTheFolders) {
  const ClientCertificate good = Client("heidi");
  const ClientCertificate evil = Client("mallory");
  // This path lies in the real /tmp and not in the test's root, since an absolute member would
  // escape to there. The process id keeps test runs at the same time from seeing each other's
  // file.
  const std::string absolute = "/tmp/mivar-cert-absolute-" + std::to_string(::getpid()) + ".p12";
  // An earlier file of a member's name that is a link out of the folder.
  const std::string outside = root_.At("/tmp/outside.txt");
  ASSERT_TRUE(mivartest::WriteFile(outside, "keep me"));
  fs::create_directories(clients_);
  // Plants a link under the very name the last member will use. An install that opened the
  // existing name for writing would overwrite the file outside.
  ASSERT_EQ(::symlink(outside.c_str(), (clients_ + "/victim.p12").c_str()), 0);
  // Taken after the planting, so the link and its target count as present before and only what the
  // install adds is left to judge.
  const std::set<std::string> rootBefore = Tree(root_.path());

  // Only the last member is acceptable. The others use a different certificate, so a row or a file
  // of that one would show which kind got through.
  const std::vector<Member> members = {
      File(std::string(kTop) + "../../../../escape.p12", evil.p12),
      File("../../ClientCertificate/up.p12", evil.p12),
      File(absolute, evil.p12),
      Link(std::string(kTop) + "link.p12", outside),
      File(std::string(kTop) + "sub/deeper.p12", evil.p12),
      File("alice.p12", evil.p12),                           // no top folder
      File("Certificates/far-too-long-name.p12", evil.p12),  // a top folder of another length
      File(std::string(kTop) + "victim.p12", good.p12),
  };
  // The result is a failure although the good member was installed: one refused member is enough
  // for that.
  EXPECT_EQ(Extract(members, CERTIFICATE_CLIENT), -1);
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_EQ(mivartest::ReadFile(outside), "keep me");
  EXPECT_TRUE(IsRegular(clients_ + "/victim.p12")) << "the link was replaced, not written through";
  EXPECT_EQ(mivartest::ReadFile(clients_ + "/victim.p12"), good.p12);
  EXPECT_EQ(Tree(clients_), std::set<std::string>{"victim.p12"});
  // Subtracting the earlier paths leaves the new ones. They are relative to the root, so they have
  // no leading slash. The database is matched by prefix, which also lets through files SQLite puts
  // beside it, such as a journal with a suffix.
  std::set<std::string> rootAfter = Tree(root_.path());
  for (const std::string& p : rootBefore) rootAfter.erase(p);
  // Only what the database and the archive made, and nothing else.
  for (const std::string& p : rootAfter)
    EXPECT_TRUE(p.rfind("home/divudazorivEdo/tmpfs/Web/tavixweb.db", 0) == 0 || p == "tmp/certificates.zip") << p;
  EXPECT_EQ(CertificateRows(), std::vector<Row>{RowOf(good)});
}

TEST_F(CertificateArchive, ServerMembersAreMappedToTheFixedNames) {
  const mivarfixture::ServerPem pem = mivarfixture::MakeServerPem("monitor.example");
  ASSERT_FALSE(pem.certificate.empty());
  // Neither subfolders, nor upper and lower case, nor a leading "My" keep a file from its fixed
  // name: ca/sub/MyServerCA.CRT ends up as serverCA.crt directly in the folder. The text file is
  // skipped without failing the install.
  const std::vector<Member> members = {
      Folder("ServerCertificate/"),
      File("ServerCertificate/pem/MyServerCert.PEM", pem.certificate),
      File("ServerCertificate/pem/SERVERKEY.pem", pem.key),
      File("ServerCertificate/apache/server.CRT", pem.certificate),
      File("ServerCertificate/apache/Server.Key", pem.key),
      File("ServerCertificate/ca/sub/MyServerCA.CRT", pem.ca),
      File("ServerCertificate/notes.txt", "read me"),
  };
  ASSERT_EQ(Extract(members, CERTIFICATE_SERVER), 0);
  EXPECT_EQ(Tree(ssl_),
            (std::set<std::string>{"servercert.pem", "serverkey.pem", "server.crt", "server.key", "serverCA.crt"}));
  EXPECT_EQ(mivartest::ReadFile(ssl_ + "/serverCA.crt"), pem.ca);
  EXPECT_EQ(mivartest::ReadFile(ssl_ + "/server.key"), pem.key);
  EXPECT_EQ(mivartest::ReadFile(ssl_ + "/servercert.pem"), pem.certificate);
  EXPECT_EQ(ModeOf(ssl_), 0755u);
  // The two keys are readable by their owner only, the three certificates by everyone.
  EXPECT_EQ(ModeOf(ssl_ + "/serverkey.pem"), 0600u);
  EXPECT_EQ(ModeOf(ssl_ + "/server.key"), 0600u);
  EXPECT_EQ(ModeOf(ssl_ + "/servercert.pem"), 0644u);
  EXPECT_EQ(ModeOf(ssl_ + "/server.crt"), 0644u);
  EXPECT_EQ(ModeOf(ssl_ + "/serverCA.crt"), 0644u);
  EXPECT_EQ(CertificateRows(), std::vector<Row>{}) << "server certificates are not recorded";
}

TEST_F(CertificateArchive, AFailedServerInstallLeavesTheEarlierFilesWhole) {
  const mivarfixture::ServerPem pem = mivarfixture::MakeServerPem("new.example");
  // Each archive begins with a valid certificate and ends with a bad key member, once a path with
  // a parent step and once a link. A certificate put in place before the key was checked would
  // leave a pair that does not match.
  const std::vector<std::vector<Member>> failing = {
      {File("ServerCertificate/servercert.pem", pem.certificate), File("ServerCertificate/../serverkey.pem", pem.key)},
      {File("ServerCertificate/servercert.pem", pem.certificate),
       Link("ServerCertificate/serverkey.pem", "/etc/shadow")},
  };
  for (const auto& members : failing) {
    // Both rounds start from the same earlier pair, so the second does not depend on what the
    // first left.
    fs::remove_all(ssl_);
    fs::create_directories(ssl_);
    ASSERT_TRUE(mivartest::WriteFile(ssl_ + "/servercert.pem", "old certificate"));
    ASSERT_TRUE(mivartest::WriteFile(ssl_ + "/serverkey.pem", "old key"));
    EXPECT_EQ(Extract(members, CERTIFICATE_SERVER), -1);
    EXPECT_EQ(Tree(ssl_), (std::set<std::string>{"servercert.pem", "serverkey.pem"})) << "no temporary file left";
    EXPECT_EQ(mivartest::ReadFile(ssl_ + "/servercert.pem"), "old certificate");
    EXPECT_EQ(mivartest::ReadFile(ssl_ + "/serverkey.pem"), "old key");
  }
}

// A certificate file that cannot be created (its folder is a read-only file
// system here) is named in the log with its handler's text: " open failed "
// for a client certificate, "return error " for a server file.
TEST_F(CertificateArchive, AFileThatCannotBeCreatedIsNamedByItsKind) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  // Gives the process its own view of the mounts, so the ones made below are not seen by the rest
  // of the system. It lasts for the process, not just for this test.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  // Many systems share mount events between namespaces. Making the whole tree private keeps the
  // mounts below from spreading back.
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  for (const std::string& folder : {clients_, ssl_}) {
    fs::create_directories(folder);
    // Root is not held back by permission bits, so a folder without write permission would not do.
    // A read-only file system refuses to create files for root as well.
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "mode=0755"), 0) << std::strerror(errno);
  }
  const mivarfixture::ServerPem pem = mivarfixture::MakeServerPem("monitor.example");
  const struct {
    int kind;
    std::vector<Member> members;
    // The first text must appear in the log and the second must not, so a message from the wrong
    // handler is noticed.
    const char *line, *other;
  } cases[] = {
      {CERTIFICATE_CLIENT,
       {File(std::string(kTop) + "Alice.p12", Client("alice").p12)},
       " open failed ClientCertificate/Alice.p12\n",
       "return error "},
      {CERTIFICATE_SERVER,
       {File("ServerCertificate/servercert.pem", pem.certificate)},
       "return error ServerCertificate/servercert.pem\n",
       " open failed "},
  };
  // The two log settings are globals of the whole process. They are saved here and put back before
  // the expectations, so later tests find them as they were.
  const int module = Module, debug = Debug;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Module = 1;
    Debug = 1;
    testing::internal::CaptureStdout();
    // The return value is left aside, as this test is about the log text only.
    Extract(c.members, c.kind);
    const std::string log = testing::internal::GetCapturedStdout();
    Module = module;
    Debug = debug;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find(c.other), std::string::npos) << log;
  }
  for (const std::string& folder : {clients_, ssl_}) {
    EXPECT_EQ(Tree(folder), std::set<std::string>{});
    // A folder with a file system mounted on it cannot be removed, so the mounts have to go before
    // the root can be cleared away.
    umount2(folder.c_str(), 0);
  }
  EXPECT_EQ(CertificateRows(), std::vector<Row>{});
}

// A PKCS #12 file sets the work of its key derivations by its iteration
// counts: one that asks for more than the bound is refused before anything is
// derived, like a file that does not parse. Files made here with OpenSSL at
// counts around the bound, and one re-encoded with the largest MAC count.
TEST_F(CertificateArchive, IterationCountsAboveTheBoundAreRefused) {
  // The highest count that is still accepted: 100000 passes and 100001 is refused.
  constexpr int kBound = 100000;
  const ClientCertificate c = Client("judy");
  // Key and certificate of a file made as tools make it.
  EVP_PKEY* key = nullptr;
  // PKCS12_parse fills both pointers with objects the test owns. They are used for all the files
  // made below and are freed only after the last of them.
  X509* cert = nullptr;
  {
    // The decoder moves the pointer it is given past the data it has read, so it gets a pointer of
    // its own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c.p12.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(c.p12.size()));
    ASSERT_NE(p12, nullptr);
    ASSERT_EQ(PKCS12_parse(p12, "", &key, &cert, nullptr), 1);
    PKCS12_free(p12);
  }
  // Encodes a PKCS #12 object and frees it, so the caller must not use the object afterwards. A
  // null object or a failed encoding gives an empty string, which the loop below catches before
  // the file is used.
  auto der = [](PKCS12* p12) {
    unsigned char* out = nullptr;
    const int n = i2d_PKCS12(p12, &out);
    std::string bytes(reinterpret_cast<char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(out);
    PKCS12_free(p12);
    return bytes;
  };
  // nidKey / nidCert -1: that part is not encrypted.
  auto make = [&](int nidKey, int nidCert, int iterations, int macIterations) {
    // A cipher of 0 takes OpenSSL's default. The one iteration count serves both the key and the
    // certificates, so leaving one part unencrypted puts the count on the other part alone.
    return der(PKCS12_create("", "judy", key, cert, nullptr, nidKey, nidCert, iterations, macIterations, 0));
  };
  // Made with an ordinary count first, because asking OpenSSL for the largest one would really run
  // that many rounds here.
  PKCS12* huge = PKCS12_create("", "judy", key, cert, nullptr, 0, 0, 2048, 2048, 0);
  ASSERT_NE(huge, nullptr);
  const ASN1_INTEGER* macIterations = nullptr;
  // Returns a pointer into the object and not a copy, so changing the number changes what is
  // encoded later, and the pointer must not be freed.
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, huge);
  ASSERT_NE(macIterations, nullptr);
  // Only the stored count becomes 2147483647. The MAC itself was still computed with 2048 rounds.
  // An install that derived before checking the count would be busy for a very long time on this
  // file.
  ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(macIterations), 0x7FFFFFFF);
  // Each refused case raises one count and leaves any other at 2048, so each of the checks is
  // tried on its own. The last entry also frees the changed object through the helper.
  const struct {
    const char* what;
    std::string p12;
    int want;
  } cases[] = {
      {"every count at the bound", make(0, 0, kBound, kBound), 0},
      {"the MAC count above the bound", make(0, 0, 2048, kBound + 1), -1},
      {"the shrouded key's count above the bound", make(0, -1, kBound + 1, 2048), -1},
      {"the encrypted safe's count above the bound", make(-1, 0, kBound + 1, 2048), -1},
      {"the MAC count re-encoded as 2^31-1", der(huge), -1},
  };
  EVP_PKEY_free(key);
  X509_free(cert);
  const std::string path = root_.At("/tmp/counted.p12");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // An empty file would be refused as well, so a file that could not be made must not pass for a
    // refused one.
    ASSERT_FALSE(k.p12.empty());
    ASSERT_TRUE(mivartest::WriteFile(path, k.p12));
    char serial[CERT_SERIAL_TEXT_SIZE];
    char cn[CERT_COMMON_NAME_SIZE];
    int bits = 0;
    EXPECT_EQ(VerifyClientCertificate(path.c_str(), serial, sizeof serial, &bits, cn, sizeof cn), k.want);
  }
  // In an archive the refused file is a certificate not installed.
  EXPECT_EQ(Extract({File(std::string(kTop) + "judy.p12", cases[1].p12)}, CERTIFICATE_CLIENT), -1);
  EXPECT_EQ(CertificateRows(), std::vector<Row>{});
}

// An archive brings at most 64 members, folders and skipped files counted:
// one more and it is refused as damaged, before the member past the bound.
TEST_F(CertificateArchive, AnArchiveOfTooManyMembersIsRefused) {
  for (const int members : {64, 65}) {
    SCOPED_TRACE(members);
    // The name differs in each round, so a second certificate recorded by mistake would show up as
    // a second row.
    const ClientCertificate c = Client("kim" + std::to_string(members));
    std::vector<Member> archive;
    // Adds one note fewer than the total, and the certificate comes last: 63 notes and the
    // certificate make 64, 64 notes and the certificate make 65. In the second case the
    // certificate is exactly the member past the bound.
    for (int i = 0; i < members - 1; ++i)
      archive.push_back(File(std::string(kTop) + "note" + std::to_string(i) + ".txt", "n"));
    archive.push_back(File(std::string(kTop) + "kim.p12", c.p12));
    EXPECT_EQ(Extract(archive, CERTIFICATE_CLIENT), members == 64 ? 0 : -1);
    // One row is right in both rounds, as the first round's row is still there in the second.
    EXPECT_EQ(CertificateRows().size(), 1u) << "the certificate past the bound is not recorded";
  }
}

TEST_F(CertificateArchive, DamagedOrEmptyArchivesFail) {
  const ClientCertificate c = Client("ivan");
  const std::string zip = root_.At("/tmp/good.zip");
  ASSERT_TRUE(mivarfixture::WriteZip(
      zip, {File(std::string(kTop) + "ivan.p12", c.p12), File("ServerCertificate/server.key", "key")}));
  const std::string bytes = mivartest::ReadFile(zip);
  std::string flipped = bytes;
  flipped[flipped.size() / 3] ^= 0x5A;  // inside the first member's compressed data
  // A flipped byte damages only the client member: a server install does not
  // read it.
  const struct {
    const char* name;
    std::string bytes;
    // Tells whether a server install must fail on the archive too. It is false only for the
    // flipped byte.
    bool serverToo;
  } cases[] = {
      {"garbage", std::string(4096, '\x17'), true},
      {"text", "ClientCertificate/ivan.p12\n", true},
      {"empty", "", true},
      {"cut", bytes.substr(0, bytes.size() / 2), true},
      {"flipped", flipped, false},
  };
  // A ZIP file keeps its directory at the end. The first three cases never had one, and the cut
  // archive has lost its own.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = root_.At(std::string("/tmp/") + k.name + ".zip");
    ASSERT_TRUE(mivartest::WriteFile(path, k.bytes));
    EXPECT_EQ(ExtractCertificatePackage(path.c_str(), web_.c_str(), CERTIFICATE_CLIENT), -1);
    if (!k.serverToo) continue;
    EXPECT_EQ(ExtractCertificatePackage(path.c_str(), web_.c_str(), CERTIFICATE_SERVER), -1);
    // The whole archive does contain a server key, so its absence shows that nothing was taken
    // from the damaged copies.
    EXPECT_FALSE(fs::exists(ssl_ + "/server.key"));
  }
  EXPECT_EQ(ExtractCertificatePackage(root_.At("/tmp/missing.zip").c_str(), web_.c_str(), CERTIFICATE_CLIENT), -1);
  // An archive without any certificate installs nothing, and says so.
  EXPECT_EQ(Extract({File(std::string(kTop) + "readme.txt", "none here")}, CERTIFICATE_CLIENT), -1);
  EXPECT_EQ(Extract({File("ServerCertificate/readme.txt", "none here")}, CERTIFICATE_SERVER), -1);
  EXPECT_EQ(CertificateRows(), std::vector<Row>{});
}

// A hostile archive on a stick: a member above its bound, members that
// together unpack to more than the archive's bound (each small and well
// compressed), or an archive that is a FIFO, a device node or a link. Each
// fails without blocking; the member above its bound is not left behind, and
// what is left stays within the bounds.
TEST_F(CertificateArchive, HostileSizesAndSpecialFilesAreRefused) {
  const ClientCertificate good = Client("judy");
  std::vector<Member> bomb = {File(std::string(kTop) + "judy.p12", good.p12)};
  // Each member has 256000 bytes and stays below the 262144 allowed for one. Twenty of them make
  // 5120000, more than the 4194304 allowed together. They are not certificates either, so the
  // result alone would not prove the bound; the sum of the sizes further down does.
  for (int i = 0; i < 20; ++i)
    bomb.push_back(File(std::string(kTop) + "z" + std::to_string(i) + ".p12", std::string(250 << 10, 'z')));
  // The oversized members in the first two cases have 262145 bytes, one more than 256 KiB.
  const struct {
    const char* what;
    std::vector<Member> members;
    int kind;
  } archives[] = {
      {"client member above its bound",
       {File(std::string(kTop) + "judy.p12", good.p12),
        File(std::string(kTop) + "big.p12", std::string((256 << 10) + 1, 'b'))},
       CERTIFICATE_CLIENT},
      {"server member above its bound",
       {File("ServerCertificate/server.crt", "crt"),
        File("ServerCertificate/server.key", std::string((256 << 10) + 1, 'k'))},
       CERTIFICATE_SERVER},
      {"members above the archive's bound together", bomb, CERTIFICATE_CLIENT},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.what);
    // The folders are emptied for each case but the database is not. The same good certificate
    // comes in the first and the last case and must still give a single row.
    fs::remove_all(clients_);
    fs::remove_all(ssl_);
    fs::create_directories(web_);
    const std::string zip = root_.At("/tmp/certificates.zip");
    ASSERT_TRUE(mivarfixture::WriteZip(zip, a.members));
    // Shows that the size of the archive file cannot be what gets it refused: the bounds have to
    // be applied to the unpacked data.
    ASSERT_LT(fs::file_size(zip), 1u << 20) << "the archive itself is small";
    EXPECT_EQ(ExtractCertificatePackage(zip.c_str(), web_.c_str(), a.kind), -1);
    EXPECT_FALSE(fs::exists(clients_ + "/big.p12"));
    EXPECT_TRUE(Tree(ssl_).empty()) << "the server's staged files are discarded";
    uint64_t total = 0;
    for (const std::string& p : Tree(clients_)) {
      // Client files that were finished before the failure may stay, but a half-written one under
      // its temporary name may not.
      EXPECT_EQ(p.find(".new"), std::string::npos) << "no temporary left: " << p;
      total += fs::file_size(clients_ + "/" + p);
    }
    EXPECT_LE(total, 4u << 20);
  }
  EXPECT_EQ(CertificateRows(), std::vector<Row>{RowOf(good)});

  const std::string zip = root_.At("/tmp/certificates.zip");
  // A valid archive for the link case to point to, so the refusal there is due to the link and not
  // to the contents.
  ASSERT_TRUE(mivarfixture::WriteZip(zip, {File(std::string(kTop) + "judy.p12", good.p12)}));
  const std::string stick = root_.At("/media/zadozovizad1");
  fs::create_directories(stick);
  const mivartest::Outside outside(root_.At("/outside"));
  const std::string path = stick + "/ClientCertificate.zip";
  const struct {
    const char* what;
    // Puts the special file at the archive's path and returns false when that was not possible, in
    // which case the round is skipped.
    std::function<bool()> plant;
  } specials[] = {
      {"FIFO",
       [&] { return mivartest::Plant(mivartest::Hostile::kFifoAtFile, stick, "ClientCertificate.zip", outside); }},
      {"device node",
       [&] { return mivartest::Plant(mivartest::Hostile::kDeviceAtFile, stick, "ClientCertificate.zip", outside); }},
      {"link", [&] { return ::symlink(zip.c_str(), path.c_str()) == 0; }},
  };
  for (const auto& k : specials) {
    SCOPED_TRACE(k.what);
    // Clears the path for the next kind. It removes a link and not its target, and it does not
    // open the FIFO. In the first round there is nothing to remove, which is no error.
    fs::remove(path);
    if (!k.plant()) continue;  // a device node needs the right to make one
    // A plain open of a FIFO for reading waits until someone writes to it, and nobody does here,
    // so an install that did so would hang the test.
    EXPECT_EQ(ExtractCertificatePackage(path.c_str(), web_.c_str(), CERTIFICATE_CLIENT), -1);
  }
  EXPECT_EQ(CertificateRows(), std::vector<Row>{RowOf(good)});
}

// ---- The job against the simulated monitor ----

class CertificateJob : public simapp::SimAppTest {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    // A failed ASSERT in the base set-up only leaves that function. Without this check the lines
    // below would go on to use a root that may not be there.
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateWebDB(), SQLITE_OK);
    ASSERT_EQ(CreateStatusDB(), SQLITE_OK);
    ValidateDatabaseDetail(DB_TABLE_CERTIFICATES);
    // What the detection found is kept in a global, so a test run earlier in the same process
    // could have left its sticks there. Cleared means no archive bits and a port of -1 for both
    // kinds.
    SetInstallCertificateInfo(0, -1, -1);
    web_ = root_->At(MIVAR_CERT_DEST_ROOT);
    StartReceiver();
  }
  void TearDown() override {
    // The globals are reset before the base class takes its own part down, the reverse of the
    // order in SetUp.
    SetInstallCertificateInfo(0, -1, -1);
    ClearState();
    SimAppTest::TearDown();
  }
  // The stick of bus with the archive; the detection's bits for it.
  void Stick(int bus, const char* archive, const std::vector<Member>& members) {
    const std::string folder = root_->At("/media/zadozovizad" + std::to_string(bus));
    fs::create_directories(folder);
    ASSERT_TRUE(mivarfixture::WriteZip(folder + "/" + archive, members));
    // The archive's file name decides its kind, and with it both the bit and the port entry that
    // are set.
    const bool client = std::string(archive) == MIVAR_CLIENT_CERTIFICATE_ARCHIVE;
    // The bit is added to those already set, so a client and a server stick can be present
    // together, giving 0x03.
    sInstallCertificateInfo.Present |= client ? 0x01 : 0x02;
    sInstallCertificateInfo.Port[client ? PORT1 : PORT2] = bus;
  }
  static ProcessData Request(int source, int bus) {
    // Value-initialised, so the fields that are not set below are zero and not left over from the
    // stack.
    ProcessData d{};
    d.Cmd = INSTALL_CERTIFICATE_FOUND;
    d.Source = static_cast<int16_t>(source);
    d.Arg.BusNumber = bus;
    return d;
  }
  // The certificate OSDs the scaler was asked to show, in order.
  std::vector<int> CertificateOsds() {
    std::vector<int> ids;
    // Keeps only on-screen messages of the certificate module. Other traffic to the scaler does
    // not disturb the comparisons.
    for (const tesmarsim::AppMessage& m : app_->Messages())
      if (m.osd && m.cmdId == OSD_MODULE_CERTIFICATE) ids.push_back(m.msgId);
    return ids;
  }
  static void SetWsManagement(int value) {
    ASSERT_EQ(InsertWebDB(WS_MANAGEMENT_STATUS, value, 4, "Remote Management"), 0);
  }

  std::string web_;
};

TEST_F(CertificateJob, ClientArchiveIsInstalledAfterTheUserSaysYes) {
  const ClientCertificate c = MakeClientCertificate({{"OU", "Imaging"}, {"CN", "judy"}});
  ASSERT_TRUE(c.ok());
  Stick(3, "ClientCertificate.zip", {File(std::string(kTop) + "judy.p12", c.p12)});
  // An answer of 0 is the yes. Without it the job would stop after the question.
  app_->ScriptOsd(OSD_MODULE_CERTIFICATE, OSD_CERT_ASK_CLIENT, {0});
  EXPECT_EQ(ProcessInstallCertificate(Request(SOURCE_CLIENT_CERTIFICATE, 3)), 0);
  Settle();
  // The exact list shows that the question came first and that nothing else of this module was
  // shown.
  EXPECT_EQ(CertificateOsds(), (std::vector<int>{OSD_CERT_ASK_CLIENT, OSD_CERT_INSTALLED}));
  EXPECT_EQ(CertificateRows(), std::vector<Row>{RowOf(c)});
  EXPECT_EQ(mivartest::ReadFile(web_ + "/clientCerts/judy.p12"), c.p12);
  EXPECT_EQ(Commands(), std::vector<std::string>{}) << "client certificates restart nothing";
  EXPECT_EQ(sMivarState.State, 0u);
  // TryTake both tests the slot and takes it, so it has to be given back on the next line.
  EXPECT_TRUE(gmMivarLock.TryTake()) << "the job slot was given back";
  gmMivarLock.Give();
  EXPECT_EQ(UsbInUse(), 0);
  EXPECT_EQ(sInstallCertificateInfo.Present, 0x01) << "the archive can be installed again";
}

TEST_F(CertificateJob, ARefusalInstallsNothing) {
  const ClientCertificate c = MakeClientCertificate({{"CN", "kim"}});
  // Both kinds lie ready on sticks of their own, so each request below has something it could
  // install.
  Stick(3, "ClientCertificate.zip", {File(std::string(kTop) + "kim.p12", c.p12)});
  Stick(4, "ServerCertificate.zip", {File("ServerCertificate/server.key", "key")});
  // Only 0 counts as yes. Of the other values 1, 2 and 7 are tried, and each must count as a
  // refusal.
  for (const UINT8 answer : {1, 2, 7}) {
    SCOPED_TRACE(answer);
    app_->ClearRecords();
    // The scripted answers of the last round are dropped before new ones are set, so each round is
    // answered with its own value.
    app_->ClearScripts();
    app_->ScriptOsd(OSD_MODULE_CERTIFICATE, OSD_CERT_ASK_CLIENT, {answer});
    app_->ScriptOsd(OSD_MODULE_CERTIFICATE, OSD_CERT_ASK_SERVER, {answer});
    EXPECT_NE(ProcessInstallCertificate(Request(SOURCE_CLIENT_CERTIFICATE, 3)), 0);
    EXPECT_NE(ProcessInstallCertificate(Request(SOURCE_SERVER_CERTIFICATE, 4)), 0);
    Settle();
    // The questions are the only messages: a refusal is not reported as a failure on the screen.
    EXPECT_EQ(CertificateOsds(), (std::vector<int>{OSD_CERT_ASK_CLIENT, OSD_CERT_ASK_SERVER}));
  }
  // Not even the target folders are made when the user refuses.
  EXPECT_FALSE(fs::exists(web_ + "/clientCerts"));
  EXPECT_FALSE(fs::exists(web_ + "/ssl"));
  EXPECT_EQ(CertificateRows(), std::vector<Row>{});
  EXPECT_EQ(Commands(), std::vector<std::string>{});
}

TEST_F(CertificateJob, AServerCertificateRestartsTheServicesByTheWsManagementSetting) {
  const mivarfixture::ServerPem pem = mivarfixture::MakeServerPem("monitor.example");
  // The restart that follows every server install tried here, whatever the setting. The longer
  // list below adds the management services after it, in this order.
  const std::vector<std::string> web = {"httpd -k stop", "httpd -k restart"};
  const std::vector<std::string> all = {"httpd -k stop",         "httpd -k restart",        "/etc/init.d/sfcb stop ",
                                        "killall -9 openwsmand", "/etc/init.d/sfcb start ", "openwsmand -S"};
  const struct {
    int ws;  // register 91; -1 not stored
    std::vector<std::string> commands;
  } cases[] = {{1, all}, {0, web}, {2, web}, {-1, web}};
  // Only a stored 1 restarts the management services as well. A stored 2 is treated like 0, and so
  // is a value that was never stored.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ws);
    ASSERT_EQ(CreateWebDB(), SQLITE_OK);
    ASSERT_EQ(CreateStatusDB(), SQLITE_OK);
    if (k.ws >= 0) SetWsManagement(k.ws);
    // The command log is removed in each round, so the commands compared below are those of this
    // round alone.
    std::filesystem::remove(platform::RootedPath("/var/log/commands.log"));
    std::filesystem::remove_all(web_ + "/ssl");
    app_->ClearRecords();
    Stick(
        5, "ServerCertificate.zip",
        {File("ServerCertificate/servercert.pem", pem.certificate), File("ServerCertificate/serverkey.pem", pem.key)});
    app_->ScriptOsd(OSD_MODULE_CERTIFICATE, OSD_CERT_ASK_SERVER, {0});
    // A return of 0 comes with two messages, the question and the success, and the exact command
    // list checks the order of the restarts as well as their number.
    EXPECT_EQ(ProcessInstallCertificate(Request(SOURCE_SERVER_CERTIFICATE, 5)), 0);
    Settle();
    EXPECT_EQ(CertificateOsds(), (std::vector<int>{OSD_CERT_ASK_SERVER, OSD_CERT_INSTALLED}));
    EXPECT_EQ(Commands(), k.commands);
    EXPECT_EQ(mivartest::ReadFile(web_ + "/ssl/serverkey.pem"), pem.key);
  }
}

TEST_F(CertificateJob, FailuresAreShownAndTheWebServerRestartedOnlyAfterAnArchive) {
  // A damaged server archive: the failure, and the web server restarted anyway.
  const std::string stick = root_->At("/media/zadozovizad6");
  fs::create_directories(stick);
  ASSERT_TRUE(mivartest::WriteFile(stick + "/ServerCertificate.zip", std::string(3000, 'Z')));
  // Set by hand, as the archive was written without the helper: the server bit, no client port,
  // and bus 6 for the server archive.
  SetInstallCertificateInfo(0x02, -1, 6);
  // Both questions are answered with yes for the whole test. Between the steps only the records
  // are cleared, so the answers stay in place.
  app_->ScriptOsd(OSD_MODULE_CERTIFICATE, OSD_CERT_ASK_SERVER, {0});
  app_->ScriptOsd(OSD_MODULE_CERTIFICATE, OSD_CERT_ASK_CLIENT, {0});
  EXPECT_EQ(ProcessInstallCertificate(Request(SOURCE_SERVER_CERTIFICATE, 6)), -1);
  Settle();
  EXPECT_EQ(CertificateOsds(), (std::vector<int>{OSD_CERT_ASK_SERVER, OSD_CERT_FAILED}));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"httpd -k stop", "httpd -k restart"}));

  // The archive gone from the stick since it was found: the failure, no restart.
  fs::remove(stick + "/ServerCertificate.zip");
  std::filesystem::remove(platform::RootedPath("/var/log/commands.log"));
  app_->ClearRecords();
  // The detection's bit is still set, so the user is asked as before. That the archive is gone
  // comes out only after the yes.
  EXPECT_EQ(ProcessInstallCertificate(Request(SOURCE_SERVER_CERTIFICATE, 6)), -1);
  Settle();
  EXPECT_EQ(CertificateOsds(), (std::vector<int>{OSD_CERT_ASK_SERVER, OSD_CERT_FAILED}));
  EXPECT_EQ(Commands(), std::vector<std::string>{});

  // A damaged client archive.
  ASSERT_TRUE(mivartest::WriteFile(stick + "/ClientCertificate.zip", "PK\x03\x04 cut short"));
  // The client archive has the signature of a ZIP member and then breaks off. The detection is
  // switched to the client bit, with the client port on the same bus.
  SetInstallCertificateInfo(0x01, 6, -1);
  app_->ClearRecords();
  EXPECT_EQ(ProcessInstallCertificate(Request(SOURCE_CLIENT_CERTIFICATE, 6)), -1);
  Settle();
  EXPECT_EQ(CertificateOsds(), (std::vector<int>{OSD_CERT_ASK_CLIENT, OSD_CERT_FAILED}));
}

TEST_F(CertificateJob, NothingHappensWithoutTheArchiveBitOrWhileAnotherJobRuns) {
  const ClientCertificate c = MakeClientCertificate({{"CN", "leo"}});
  Stick(3, "ClientCertificate.zip", {File(std::string(kTop) + "leo.p12", c.p12)});
  // The yes is ready on purpose: if a question did get through, the install would go ahead and
  // show up in the messages and the rows checked at the end.
  app_->ScriptOsd(OSD_MODULE_CERTIFICATE, OSD_CERT_ASK_CLIENT, {0});
  // The server archive was not found; a request of another source.
  EXPECT_EQ(ProcessInstallCertificate(Request(SOURCE_SERVER_CERTIFICATE, 3)), 0);
  // A request that has nothing to do returns 0. The busy slot below is different and returns -1.
  EXPECT_EQ(ProcessInstallCertificate(Request(USB, 3)), 0);
  // The job slot is held.
  ASSERT_TRUE(gmMivarLock.TryTake());
  EXPECT_EQ(ProcessInstallCertificate(Request(SOURCE_CLIENT_CERTIFICATE, 3)), -1);
  // The slot is shared by the whole process, so it has to be free again before the test ends.
  gmMivarLock.Give();
  Settle();
  EXPECT_EQ(CertificateOsds(), std::vector<int>{});
  EXPECT_EQ(CertificateRows(), std::vector<Row>{});
}

}  // namespace
