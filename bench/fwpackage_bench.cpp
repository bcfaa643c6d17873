// Firmware package check: signature check (with the copy into the daemon's
// package folder) and unpacking of a package of about 150 MiB, beside
// `openssl dgst -sha1 -verify` and `tar xzf` of the same archive in the same
// run; the ratio, and the peak memory of the process while it checks.
// Reports figures only.
//   bench_fwpackage [work folder]   (default /tmp)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FwPackageMaker.h"
#include "MIVArFirmwarePackage.h"
#include "MIVArWorkFolders.h"
#include "RunTool.h"
#include "platform/paths.h"

// Makes a signed package in a temporary root, then times the daemon's own check and unpacking
// against openssl and tar on the same archive. The daemon's code runs in a forked child, which
// prints its two step times and reports success by its exit status; the parent takes the total
// time and the child's peak memory from waiting on it. The reference tools run only after the
// child has succeeded, so the two sides never compete for the machine.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The two images together make the package about 150 MiB.
constexpr uint64_t kImageBytes = 75ull * 1024 * 1024 - 512 * 1024;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The second field of statm is the resident size in pages, so with 4096-byte pages a value of 1000
// gives 1000 * 4 = 4000 KiB. An unreadable file gives 0.
long ResidentKiB() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : "/tmp";
  char tmpl[4096];
  snprintf(tmpl, sizeof(tmpl), "%s/mivar-fwbench-XXXXXX", base.c_str());
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string root = tmpl;
  // Must come before the RootedPath calls below, so that the certificate and the web folder land
  // under the temporary root.
  setenv("MIVAR_ROOT", root.c_str(), 1);
  platform::ReloadEnvironment();
  fs::create_directories(root + "/etc/certs");
  const std::string web = platform::RootedPath(MIVAR_FW_WEB_DIR);
  fs::create_directories(web);

  mivarfixture::Signer signer(mivarfixture::KeyKind::EcP256);
  const std::string name = "Q48v_Firmware_3.0.tar.gz";
  const std::string archive = root + "/archive.tar.gz";
  // Joined without a separator, so the web folder's path has to end in a slash.
  const std::string package = web + name;
  const std::string pubkey = root + "/pub.pem";
  const std::string sigFile = root + "/archive.sig";
  // The order matters: the package and the detached signature are both made from the archive, so
  // it has to be written first.
  if (!signer.ok() || !signer.WriteCertificate(platform::RootedPath(MIVAR_DEVICE_CERTIFICATE)) ||
      !signer.WritePublicKey(pubkey) ||
      !mivarfixture::WriteArchive(
          archive,
          mivarfixture::PackageMembers(
              "Q48v_Firmware_3.0", mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12"), kImageBytes)) ||
      !mivarfixture::WritePackage(package, archive, signer) ||
      !mivarfixture::WriteAll(sigFile, signer.SignFile(archive))) {
    fprintf(stderr, "bench_fwpackage: could not make the package\n");
    return 1;
  }
  // Set before the fork so that the child inherits it.
  snprintf(gFirmwareFolder, sizeof(gFirmwareFolder), "%s", name.c_str());
  const double mib = static_cast<double>(fs::file_size(package)) / (1024.0 * 1024.0);

  // Our check in a child of its own, so its peak memory is its own.
  const long baseKiB = ResidentKiB();
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const auto c0 = Clock::now();
    if (CheckSignature(package.c_str()) != 1) _exit(2);
    const auto c1 = Clock::now();
    if (ExtractFWPackage(package.c_str(), web.c_str()) != 0) _exit(3);
    const auto c2 = Clock::now();
    printf("  copy + signature check   %7.3f s\n  unpacking                %7.3f s\n", Seconds(c0, c1),
           Seconds(c1, c2));
    // _exit does not flush stdio, so without this the two lines would be lost when stdout is a
    // pipe or a file.
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  struct rusage ru = {};
  printf("bench_fwpackage: package of %.1f MiB, EC P-256 key\n", mib);
  fflush(stdout);
  // wait4 returns the usage of this one child, and ru_maxrss is in KiB on Linux.
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_fwpackage: the check failed (%d)\n", WEXITSTATUS(status));
    return 1;
  }
  // Includes the fork and the wait, so it is slightly more than the sum of the child's two steps.
  const double ours = Seconds(t0, Clock::now());

  const std::string tarDir = root + "/tar";
  fs::create_directories(tarDir);
  const auto r0 = Clock::now();
  const int v = mivartest::RunFromPath({"openssl", "dgst", "-sha1", "-verify", pubkey, "-signature", sigFile, archive});
  const auto r1 = Clock::now();
  const int x = mivartest::RunFromPath({"tar", "xzf", archive, "-C", tarDir});
  const auto r2 = Clock::now();
  const double reference = Seconds(r0, r2);

  printf("  ours, check + unpacking  %7.3f s\n", ours);
  printf("  openssl dgst -verify     %7.3f s%s\n", Seconds(r0, r1), v == 0 ? "" : " (failed)");
  printf("  tar xzf                  %7.3f s%s\n", Seconds(r1, r2), x == 0 ? "" : " (failed)");
  printf("  ratio ours / (openssl + tar): %.2f\n", ours / reference);
  printf("  peak resident memory of the check: %ld KiB (the benchmark held %ld KiB when it forked)\n", ru.ru_maxrss,
         baseKiB);

  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing after the figures are printed.
  fs::remove_all(root, ec);
  return 0;
}
