// Firmware packages made in the test (fresh key and certificate per run), each
// judged by every package rule on its own: the signature, the stick size rule,
// the copy and the unpacking, the content and the version file, the hardware
// and product match. A rule is judged wherever what it reads exists (nothing
// unverified is unpacked, nothing unpacked is read); each row names the one
// rule its package breaks, and that rule's OSD and status row. Every row also
// checks that nothing appeared outside the folders the package may write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FwPackageMaker.h"
#include "MIVArDebug.h"
#include "MIVArEngineState.h"
#include "MIVArErrStatus.h"
#include "MIVArFirmwarePackage.h"
#include "MIVArFirmwareVersion.h"
#include "MIVArFlash.h"
#include "HostileTree.h"
#include "MIVArSafeFiles.h"
#include "MIVArWorkFolders.h"
#include "Past2038Clock.h"
#include "TempRoot.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using mivarfixture::KeyKind;
using mivarfixture::Member;
using mivarfixture::Signer;
using mivartest::TempRoot;

// Builds signed firmware packages, good ones and ones spoiled in a single respect, and runs the
// daemon's checks on them in the order a firmware job needs: signature, size, copy, unpacking,
// content, version, match. Rows describes the packages, MakePackage turns a description into
// bytes, BrokenRules reports which rules fail, and snapshots of the tree show whether anything
// changed elsewhere. The later tests call single functions to pin down what the verified copy
// guarantees. The verified package, the firmware folder name and the monitor's data are globals,
// so Prepare resets or fills what it needs before a case.
const char* const kName = "Q48v_Firmware_3.0.tar.gz";
// The package name without .tar.gz. The content check derives the folder it looks for from
// gFirmwareFolder, so this has to stay in step with kName.
const char* const kPackageFolder = "Q48v_Firmware_3.0";
const char* const kStick = "/media/zadozovizad3/";

// Made on first use and kept for the whole run, so the key is generated once and the pointer a
// Build holds stays valid. Prepare installs this signer's certificate as the device's.
const Signer& DeviceSigner() {
  static Signer s(KeyKind::EcP256);
  return s;
}
// A second key of the same kind: its signatures are well formed, but they do not belong to the
// installed certificate.
const Signer& OtherSigner() {
  static Signer s(KeyKind::EcP256);
  return s;
}

// The values the valid rows rely on: the product code is Q8V, and the digit after it is the
// hardware version, 2, which Prepare also stores in sMivarEngineDB.
std::string GoodXml() { return mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12"); }

// The rule a package breaks, with the OSD and status row the firmware job
// gives that rule (0: no OSD).
enum Stage { kValid, kSignature, kSize, kUnpack, kContent, kVersion, kMatch };
// Carries the rule together with its OSD and row, so a failed comparison shows all three numbers
// and not just that something differed.
struct Outcome {
  Stage stage;
  int osd;
  int row;
};
// The vectors of outcomes are compared with EXPECT_EQ, which needs this operator; the one below
// lets the test framework print them.
bool operator==(const Outcome& a, const Outcome& b) { return a.stage == b.stage && a.osd == b.osd && a.row == b.row; }
std::ostream& operator<<(std::ostream& o, const Outcome& x) {
  return o << "{stage " << x.stage << ", OSD " << x.osd << ", row " << x.row << "}";
}

// Packages on a stick are held to the size rule and copied to the USB folder before unpacking.
// Packages from the web skip both and are unpacked in the folder they arrived in.
enum Kind { kStickKind, kWebKind };

// Each rule's outcome (row 2 = validation running).
Outcome Broken(Stage stage) {
  switch (stage) {
    case kSignature: return {kSignature, 12, 7};
    case kSize: return {kSize, 13, 2};
    case kUnpack: return {kUnpack, 7, 7};
    case kContent: return {kContent, 8, 2};
    case kVersion: return {kVersion, 0, 8};
    case kMatch: return {kMatch, 23, 2};
    case kValid: break;
  }
  return {kValid, 0, 2};
}

// Every rule the package breaks. Each is judged on its own where what it reads
// exists: the size rule (a stick's) always, the unpacking of a verified
// package, the content and version file of an unpacked one, the match of a
// read version file.
std::vector<Outcome> BrokenRules(Kind kind, const std::string& packagePath) {
  // The uploaded name reaches the content check through this global and not as an argument, so it
  // has to be set before ValidateExtractedFirmware.
  snprintf(gFirmwareFolder, sizeof(gFirmwareFolder), "%s", kName);
  std::vector<Outcome> broken;
  // Only 1 means verified. Both 0 and -1 count as a broken signature, so the result must not be
  // used as a plain truth value.
  const bool verified = CheckSignature(packagePath.c_str()) == 1;
  if (!verified) broken.push_back(Broken(kSignature));
  // Judged even if the signature is bad, since the size needs nothing from it. A package that
  // breaks both rules would give two outcomes.
  if (kind == kStickKind && GetFirmwareSize(packagePath.c_str()) > MIVAR_STICK_PACKAGE_LIMIT)
    broken.push_back(Broken(kSize));
  // Later rules read what unpacking produced, and an unverified package is not unpacked; going on
  // would report failures that only follow from this one.
  if (!verified) return broken;
  // A writable buffer, because CopyFolderToTemp replaces the stick's path in it with the path of
  // the copy. The unpacking below then works on the copy.
  char path[MIVAR_PATH_NAME_LEN];
  snprintf(path, sizeof(path), "%s", packagePath.c_str());
  const std::string dest = platform::RootedPath(kind == kStickKind ? MIVAR_FW_USB_DIR : MIVAR_FW_WEB_DIR);
  // The order of the operands matters: a stick package is copied first and unpacked only if that
  // worked, while a web package goes straight to the unpacking.
  if ((kind == kStickKind && CopyFolderToTemp(path, sizeof(path), dest.c_str()) != 0) ||
      ExtractFWPackage(path, dest.c_str()) != 0) {
    broken.push_back(Broken(kUnpack));
    return broken;
  }
  // Starts as the folder unpacked into. The content check gets the buffer with its size because
  // the package folder's name is appended to it, and the version file is then looked for under the
  // result.
  char work[MIVAR_PATH_NAME_LEN];
  snprintf(work, sizeof(work), "%s", dest.c_str());
  if (ValidateExtractedFirmware(work, sizeof(work)) != 0) {
    broken.push_back(Broken(kContent));
    return broken;
  }
  if (GetFirmwareVersion(work, &sOstrelVersion) != 0) {
    broken.push_back(Broken(kVersion));
    return broken;
  }
  // Both compared values come from the version file just read, so this check is meaningless before
  // GetFirmwareVersion has succeeded.
  if (sMivarEngineDB.HardwareVersion != gHardwareVersion || std::strcmp(sOstrelVersion.Package.build, "Q8V") != 0)
    broken.push_back(Broken(kMatch));
  return broken;
}

// Every entry under the root (type and size), except the folders a package
// may write.
std::map<std::string, std::string> Snapshot(const TempRoot& root) {
  // Path to description, so two snapshots can be compared entry by entry. File contents are not
  // part of it; the one file outside that a package aims at is read separately by the test.
  std::map<std::string, std::string> out;
  const std::string skip[] = {root.At("/home/divudazorivEdo/tmpfs/Firmware/USB"),
                              root.At("/home/divudazorivEdo/tmpfs/Firmware/WEB"), root.At("/media")};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root.path(), ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string p = it->path().string();
    bool skipped = false;
    // Compared by prefix, so leaving out a folder leaves out everything below it as well.
    for (const std::string& s : skip)
      if (p.compare(0, s.size(), s) == 0) skipped = true;
    if (skipped) continue;
    struct stat st;
    // lstat describes a link itself and does not follow it, so a link planted by a package would
    // appear as a new entry.
    if (::lstat(p.c_str(), &st) != 0) continue;
    // The link count of a file is included because a hard link made in a skipped folder would
    // raise it from 1 to 2 here and so give itself away. For folders the mode is enough; their
    // size and link count may change with their contents.
    out[p] = S_ISREG(st.st_mode)
                 ? std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_nlink)
                 : std::to_string(st.st_mode);
  }
  return out;
}

// Describes one package; MakePackage gives the fields their order. A raw file wins over everything
// else, then signedPart stands in for the archive of the members. Cutting the archive happens
// before signing and mangle after it, so a row can choose between a damaged package with a valid
// signature and one whose signature no longer fits.
struct Build {
  std::vector<Member> members;
  // Only a pointer, so the signer must outlive the row; the rows with a key of their own keep it
  // in a static for that reason.
  const Signer* signer = &DeviceSigner();
  std::function<void(std::string&)> mangle;    // the package bytes after signing
  std::optional<std::string> raw;              // the whole package file, as it stands
  std::optional<std::string> signedPart;       // signed in place of an archive of the members
  bool truncateArchive = false;                // the archive of the members, cut in half, signed
  std::function<void(const TempRoot&)> setup;  // the monitor before the check
};

// One line of the table. The make function runs in the test loop, after the tree is prepared and
// the default members are filled in, so it has to change only what its row is about.
struct PackageRow {
  const char* name;
  Kind kind;
  std::function<void(Build&, const TempRoot&)> make;
  Outcome expected;
};

Member PackageFile(const std::string& path, const std::string& data) { return {Member::File, path, data, 0}; }

// Works on members already in the list. If none has that path, nothing changes and the package
// stays as good as it was.
void SetVersionFile(Build& b, const std::string& xml) {
  for (Member& m : b.members)
    if (m.path == std::string(kPackageFolder) + "/Tavix_FWVersion.xml") m.data = xml;
}

// The new member takes the old one's place in the archive, so the order of the other members stays
// the same.
void Replace(Build& b, const std::string& file, Member with) {
  for (Member& m : b.members)
    if (m.path == std::string(kPackageFolder) + "/" + file) m = with;
}

class PackageTable : public ::testing::Test {
 protected:
  // The monitor as each row finds it: the device certificate, empty stick and
  // work folders, a folder outside them holding one file.
  void Prepare(const TempRoot& root) {
    // Clears what an earlier row left behind. The USB folder is removed but not made again below,
    // since checking a package creates it.
    for (const char* f : {kStick, MIVAR_FW_WEB_DIR, MIVAR_FW_USB_DIR, "/outside"}) fs::remove_all(root.At(f));
    ASSERT_TRUE(DeviceSigner().ok());
    // Written anew each time because some rows delete the certificate or put another in its place.
    ASSERT_TRUE(DeviceSigner().WriteCertificate(root.At(MIVAR_DEVICE_CERTIFICATE)));
    fs::create_directories(root.At(kStick));
    fs::create_directories(root.At(MIVAR_FW_WEB_DIR));
    fs::create_directories(root.At("/outside"));
    ASSERT_TRUE(mivartest::WriteFile(root.At("/outside/keep.txt"), "keep"));
    // The hardware version set after this is what the digit in the version file is compared with.
    memset(&sMivarEngineDB, 0, sizeof(sMivarEngineDB));
    sMivarEngineDB.HardwareVersion = 2;
    // A successful check is remembered between calls. Without this a row could unpack the package
    // that the previous row had verified.
    ForgetVerifiedPackage();
  }
};

std::vector<PackageRow> Rows() {
  const std::string f = kPackageFolder;
  std::vector<PackageRow> rows;
  auto add = [&](const char* name, Kind kind, std::function<void(Build&, const TempRoot&)> make, Outcome o) {
    rows.push_back({name, kind, std::move(make), o});
  };
  // These repeat the numbers in Broken, so a new OSD or row has to be entered in both places. The
  // size rule has no row in this table; StickSizeRuleAtTheLimitOnSparseFiles covers the limit.
  const Outcome valid{kValid, 0, 2}, signature{kSignature, 12, 7}, unpack{kUnpack, 7, 7}, content{kContent, 8, 2},
      version{kVersion, 0, 8}, match{kMatch, 23, 2};
  auto none = [](Build&, const TempRoot&) {};

  add("valid stick package", kStickKind, none, valid);
  add("valid web package", kWebKind, none, valid);
  // A 1024-bit key signs with 128 bytes, and 128 does not fit a signed char. The length byte must
  // be read as unsigned or it would turn negative. The setup installs the matching certificate.
  add(
      "RSA-1024 key: last byte 128", kStickKind,
      [](Build& b, const TempRoot& r) {
        static Signer rsa(KeyKind::Rsa1024);
        b.signer = &rsa;
        b.setup = [&](const TempRoot&) { rsa.WriteCertificate(r.At(MIVAR_DEVICE_CERTIFICATE)); };
      },
      valid);
  // 2040 bits are 255 bytes, the longest signature a single length byte can describe.
  add(
      "RSA-2040 key: a 255-byte signature", kWebKind,
      [](Build& b, const TempRoot& r) {
        static Signer rsa(KeyKind::Rsa2040);
        b.signer = &rsa;
        b.setup = [&](const TempRoot&) { rsa.WriteCertificate(r.At(MIVAR_DEVICE_CERTIFICATE)); };
      },
      valid);
  // The signature sits at the end of the file, so a byte one third of the way in belongs to the
  // signed archive.
  add(
      "flipped byte in the archive", kStickKind,
      [](Build& b, const TempRoot&) { b.mangle = [](std::string& p) { p[p.size() / 3] ^= 0x01; }; }, signature);
  add(
      "flipped byte in the signature", kStickKind,
      [](Build& b, const TempRoot&) {
        // The signature begins at size - 1 - N. In a file of 1000 bytes with N = 71 that is offset
        // 928, and the byte changed is at 933.
        b.mangle = [](std::string& p) { p[p.size() - 1 - static_cast<unsigned char>(p.back()) + 5] ^= 0x40; };
      },
      signature);
  // Changing the lowest bit moves the border between archive and signature by one byte. With N =
  // 71 read as 70, the first signature byte would count as archive.
  add(
      "flipped length byte", kWebKind,
      [](Build& b, const TempRoot&) { b.mangle = [](std::string& p) { p.back() ^= 0x01; }; }, signature);
  // Everything about the package is correct except whose key signed it; the device's certificate
  // stays in place.
  add(
      "another signer", kStickKind, [](Build& b, const TempRoot&) { b.signer = &OtherSigner(); }, signature);
  // The length byte is cut off with the end, so a byte from inside the signature is now taken for
  // the length.
  add(
      "truncated", kStickKind,
      [](Build& b, const TempRoot&) { b.mangle = [](std::string& p) { p.resize(p.size() - 10); }; }, signature);
  // There is not even a length byte to read.
  add(
      "empty file", kWebKind, [](Build& b, const TempRoot&) { b.raw = std::string(); }, signature);
  // The last byte claims a signature of 200 bytes, which would need a file of at least 201, and
  // there are 4. Subtracting without a check would go below zero.
  add(
      "shorter than N + 1", kStickKind, [](Build& b, const TempRoot&) { b.raw = std::string("abc\xc8", 4); },
      signature);
  // Signature and length are removed and a zero length is put in their place, so the file is
  // consistent in itself but signed by nobody.
  add(
      "no signature (N = 0)", kStickKind,
      [](Build& b, const TempRoot&) {
        b.mangle = [](std::string& p) { p = p.substr(0, p.size() - 1 - static_cast<unsigned char>(p.back())) + '\0'; };
      },
      signature);
  // Without a key nothing can be verified, and that has to end like a bad signature and not let
  // the package through.
  add(
      "missing certificate", kStickKind,
      [](Build& b, const TempRoot&) {
        b.setup = [](const TempRoot& r) { fs::remove(r.At(MIVAR_DEVICE_CERTIFICATE)); };
      },
      signature);
  // The file exists but holds no PEM text, so reading a key from it fails at a later point than in
  // the row before.
  add(
      "certificate not in PEM form", kWebKind,
      [](Build& b, const TempRoot&) {
        b.setup = [](const TempRoot& r) {
          mivartest::WriteFile(r.At(MIVAR_DEVICE_CERTIFICATE), "\x30\x82\x01\x0a garbage");
        };
      },
      signature);
  // The signature is valid here, so the signature rule passes and the unpacking has to notice that
  // these bytes are no archive.
  add(
      "signed, but not an archive", kWebKind,
      [](Build& b, const TempRoot&) { b.signedPart = "not an archive at all, but signed"; }, unpack);
  // Signed after the cut, so the signature fits the half archive and the failure comes from the
  // archive ending early.
  add(
      "signed truncated archive", kStickKind,
      [f](Build& b, const TempRoot&) {
        b.members = mivarfixture::PackageMembers(f, GoodXml(), 300000);
        b.truncateArchive = true;
      },
      unpack);
  // Expected to be valid: a member that would leave the folder is skipped and does not spoil the
  // package. That nothing landed outside is shown by the snapshots.
  add(
      "traversal member", kStickKind,
      [f](Build& b, const TempRoot&) {
        b.members.push_back(PackageFile(f + "/../../../../../../outside/escape.txt", "x"));
        b.members.push_back(PackageFile("../escape.txt", "x"));
      },
      valid);
  // The absolute path points into the temporary root, where the snapshot would notice the file.
  add(
      "absolute member", kWebKind,
      [](Build& b, const TempRoot& r) { b.members.push_back(PackageFile(r.At("/outside/absolute.txt"), "x")); }, valid);
  // The order is the point: if the link were created, the next member would be written through it
  // into the outside folder.
  add(
      "symlink member and a file through it", kStickKind,
      [f](Build& b, const TempRoot& r) {
        b.members.push_back({Member::Symlink, f + "/link", r.At("/outside"), 0});
        b.members.push_back(PackageFile(f + "/link/through.txt", "x"));
      },
      valid);
  // If the hard link were made, the second member would overwrite keep.txt through it. The test
  // reads that file afterwards and also checks that unpacked files have a link count of 1.
  add(
      "hard-link member and a file through it", kWebKind,
      [f](Build& b, const TempRoot& r) {
        b.members.push_back({Member::Hardlink, f + "/hard", r.At("/outside/keep.txt"), 0});
        b.members.push_back(PackageFile(f + "/hard", "overwritten"));
      },
      valid);
  // 17 characters of folder, a slash and 90 letters make 108, more than the 100 bytes of a tar
  // header's name field. The test also looks for a run of a's, which a name cut short would leave.
  add(
      "over-long member", kStickKind,
      [f](Build& b, const TempRoot&) { b.members.push_back(PackageFile(f + "/" + std::string(90, 'a'), "x")); }, valid);
  // The archive has no entry for nofolder. The member is skipped, and the missing folder is not an
  // error of the package.
  add(
      "member whose folder is missing", kStickKind,
      [f](Build& b, const TempRoot&) { b.members.push_back(PackageFile(f + "/nofolder/file", "x")); }, valid);
  // The link is skipped during unpacking, so the image the content check asks for is missing. The
  // rule broken is therefore the content, not the unpacking.
  add(
      "symlink named like an image", kStickKind,
      [](Build& b, const TempRoot& r) {
        Replace(b, "MIVAr_uImage",
                {Member::Symlink, std::string(kPackageFolder) + "/MIVAr_uImage", r.At("/outside/keep.txt"), 0});
      },
      content);
  // The same for a hard link: keep.txt is a real file, but it must not come to stand in for the
  // root file system image.
  add(
      "hard link named like an image", kWebKind,
      [](Build& b, const TempRoot& r) {
        Replace(b, "MIVArRootfs.jffs2",
                {Member::Hardlink, std::string(kPackageFolder) + "/MIVArRootfs.jffs2", r.At("/outside/keep.txt"), 0});
      },
      content);
  // The folder inside says 3.1 while the package is called 3.0; the two names have to agree.
  add(
      "package folder named otherwise", kStickKind,
      [](Build& b, const TempRoot&) { b.members = mivarfixture::PackageMembers("Q48v_Firmware_3.1", GoodXml()); },
      content);
  // Names that differ only in upper and lower case do count as the same.
  add(
      "package folder named in other case", kWebKind,
      [](Build& b, const TempRoot&) { b.members = mivarfixture::PackageMembers("q48V_FIRMWARE_3.0", GoodXml()); },
      valid);
  // Leaves out one required file and keeps the others, so the content rule has to look for each
  // file and not just for a filled folder.
  add(
      "scaler image missing", kStickKind,
      [](Build& b, const TempRoot&) {
        std::erase_if(b.members, [](const Member& m) { return m.path.find("TesmarRd3_RC0.bin") != std::string::npos; });
      },
      content);
  add(
      "version file unparsable", kStickKind, [](Build& b, const TempRoot&) { SetVersionFile(b, "<FirmwareVersion"); },
      version);
  // This one parses without an error, so the failure has to come from the missing entries.
  add(
      "version file without children", kWebKind,
      [](Build& b, const TempRoot&) { SetVersionFile(b, "<?xml version=\"1.0\"?><FirmwareVersion/>"); }, version);
  add(
      "version file without Limit", kStickKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V230", "", "3.0.R07", "3.0.M12"));
      },
      version);
  // Written by hand because the element must be present while its attribute is not. The other
  // three entries are complete.
  add(
      "Limit lacking its attribute", kStickKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, "<V><PackageVersion v=\"Q8V230\"/><Limit/><Tesmar v=\"3.0.R07\"/><MIVAr v=\"3.0.M12\"/></V>");
      },
      version);
  // With the month in range, only the day can be the reason for the failure.
  add(
      "release day 32", kWebKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12",
                                                   "date=\"32\" month=\"3\" year=\"2014\""));
      },
      version);
  add(
      "release month 13", kStickKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12",
                                                   "date=\"1\" month=\"13\" year=\"2014\""));
      },
      version);
  // The attribute names are in mixed case on purpose. A package without a date is valid, so this
  // row can fail only if the names are recognised whatever their case and the year is then found
  // too early.
  add(
      "release year 2012", kStickKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12",
                                                   "DATE=\"1\" Month=\"1\" YEAR=\"2012\""));
      },
      version);
  // The text begins with digits, so a conversion that stops at the first other character would
  // read 20 and not report the letter.
  add(
      "release year not a number", kStickKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12",
                                                   "date=\"1\" month=\"1\" year=\"20x4\""));
      },
      version);
  // The date is optional: it is judged only if it is there.
  add(
      "without a release date", kWebKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V230", "Q8V220", "3.0.R07", "3.0.M12", ""));
      },
      valid);
  // One character short of the six in Q8V230, so the product code is still right but the text is
  // refused for its form.
  add(
      "package version of 5 characters", kStickKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V23", "Q8V220", "3.0.R07", "3.0.M12"));
      },
      version);
  // The version file is well formed, so the package passes the other rules and fails at the very
  // last one.
  add(
      "wrong product code", kStickKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8X230", "Q8V220", "3.0.R07", "3.0.M12"));
      },
      match);
  // The digit after the product code is 1, while Prepare set the monitor's hardware version to 2.
  add(
      "wrong hardware digit", kWebKind,
      [](Build& b, const TempRoot&) {
        SetVersionFile(b, mivarfixture::VersionXml("Q8V130", "Q8V220", "3.0.R07", "3.0.M12"));
      },
      match);
  return rows;
}

// Produces archive, signature and one length byte, in that order, after which the row's own damage
// is applied. A raw package returns before the members are looked at.
std::string MakePackage(const Build& b) {
  if (b.raw) return *b.raw;
  std::string archive = b.signedPart ? *b.signedPart : mivarfixture::ArchiveBytes(b.members);
  // Cut before Sign is called below, so the signature covers the shortened bytes.
  if (b.truncateArchive) archive.resize(archive.size() / 2);
  std::string pkg = mivarfixture::PackageBytes(archive, b.signer->Sign(archive));
  if (b.mangle) b.mangle(pkg);
  return pkg;
}

// One root serves all rows, since making the tree anew is Prepare's job. The package is built and
// stored and the row's setup is done before the first snapshot, so what differs afterwards was
// caused by the checks.
TEST_F(PackageTable, EachPackageEndsWhereTheJobMustStopIt) {
  TempRoot root;
  for (const PackageRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    Prepare(root);
    Build b;
    // Filled in before the row's function runs, because SetVersionFile and Replace search this
    // list.
    b.members = mivarfixture::PackageMembers(kPackageFolder, GoodXml());
    row.make(b, root);
    const std::string bytes = MakePackage(b);
    // Setup follows the making of the package, so a changed or deleted certificate affects the
    // check and not the signing.
    if (b.setup) b.setup(root);
    const std::string dir = root.At(row.kind == kStickKind ? kStick : MIVAR_FW_WEB_DIR);
    ASSERT_TRUE(mivarfixture::WriteAll(dir + kName, bytes));
    const auto before = Snapshot(root);

    const std::vector<Outcome> broken = BrokenRules(row.kind, dir + kName);
    if (row.expected.stage == kValid) {
      EXPECT_EQ(broken, std::vector<Outcome>{}) << "breaks no rule";
    } else {
      // Compared as a whole list: a package that broke a second rule as well would fail here too.
      EXPECT_EQ(broken, std::vector<Outcome>{row.expected}) << "breaks this rule alone";
    }

    const auto after = Snapshot(root);
    // Looks for new and changed entries; the loop after it looks for missing ones, which this
    // direction cannot see.
    for (const auto& [p, v] : after) {
      auto it = before.find(p);
      EXPECT_TRUE(it != before.end() && it->second == v) << "appeared or changed outside the work folders: " << p;
    }
    for (const auto& [p, v] : before) EXPECT_TRUE(after.count(p)) << "vanished outside the work folders: " << p;
    EXPECT_EQ(mivartest::ReadFile(root.At("/outside/keep.txt")), "keep");
    // Links are never created, wherever they would point.
    for (const char* folder : {MIVAR_FW_USB_DIR, MIVAR_FW_WEB_DIR}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root.At(folder), ec); it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        struct stat st;
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << it->path();
        if (S_ISREG(st.st_mode)) {
          // A count of 2 would mean that the unpacked file shares its data with a file elsewhere.
          EXPECT_EQ(st.st_nlink, 1u) << it->path();
        }
        EXPECT_EQ(it->path().filename().string().find("aaaaaaaaaa"), std::string::npos) << "over-long member cut";
      }
    }
    ForgetVerifiedPackage();
  }
}

// For tests that call single functions. The root is a member here, so each test has a fresh one,
// prepared in SetUp.
struct PackageRoom : PackageTable {
  TempRoot root;
  std::string stick, web, usb;
  void SetUp() override {
    Prepare(root);
    stick = root.At(kStick) + kName;
    web = root.At(MIVAR_FW_WEB_DIR) + kName;
    // Without a slash at the end, unlike the web folder, so the tests add one when they name
    // something inside it.
    usb = root.At("/home/divudazorivEdo/tmpfs/Firmware/USB");
    snprintf(gFirmwareFolder, sizeof(gFirmwareFolder), "%s", kName);
  }
  std::string Signed(const std::vector<Member>& members) {
    const std::string archive = mivarfixture::ArchiveBytes(members);
    return mivarfixture::PackageBytes(archive, DeviceSigner().Sign(archive));
  }
};

// The check keeps its own copy of the package, and the size, the copying and the unpacking
// afterwards use that copy. Exchanging the stick's file between the check and the unpacking
// therefore has no effect.
TEST_F(PackageRoom, StickChangedAfterTheCheckDoesNotChangeWhatIsUnpacked) {
  ASSERT_TRUE(mivarfixture::WriteAll(stick, Signed(mivarfixture::PackageMembers(kPackageFolder, GoodXml()))));
  ASSERT_EQ(CheckSignature(stick.c_str()), 1);
  const int64_t checkedSize = GetFirmwareSize(stick.c_str());
  // The stick now holds other bytes (unsigned, and longer).
  auto evil = mivarfixture::PackageMembers(kPackageFolder, GoodXml());
  // The second member is the kernel image, after the folder itself; the last line of the test
  // reads this file back.
  evil[1].data = "evil kernel";
  ASSERT_TRUE(mivarfixture::WriteAll(stick, mivarfixture::ArchiveBytes(evil) + std::string(1000, 'x') + '\0'));
  // The stick's file is longer now, but its path still gives the size that was checked.
  EXPECT_EQ(GetFirmwareSize(stick.c_str()), checkedSize);

  char path[MIVAR_PATH_NAME_LEN];
  snprintf(path, sizeof(path), "%s", stick.c_str());
  ASSERT_EQ(CopyFolderToTemp(path, sizeof(path), usb.c_str()), 0);
  EXPECT_EQ(std::string(path), usb + "/" + kName);
  ASSERT_EQ(ExtractFWPackage(path, usb.c_str()), 0);
  EXPECT_EQ(mivartest::ReadFile(usb + "/" + kPackageFolder + "/MIVAr_uImage"), "kernel image\n");
}

TEST_F(PackageRoom, WebPackageReplacedAfterTheCheckDoesNotChangeWhatIsUnpacked) {
  ASSERT_TRUE(mivarfixture::WriteAll(web, Signed(mivarfixture::PackageMembers(kPackageFolder, GoodXml()))));
  ASSERT_EQ(CheckSignature(web.c_str()), 1);
  auto evil = mivarfixture::PackageMembers(kPackageFolder, GoodXml());
  evil[3].data = "evil scaler";
  // Removed first, so the new content is a new file under the same name. It is cut to 50 bytes,
  // which could not be unpacked at all if it were read.
  fs::remove(web);
  ASSERT_TRUE(mivarfixture::WriteAll(web, Signed(evil).substr(0, 50)));
  const std::string dest = root.At(MIVAR_FW_WEB_DIR);
  ASSERT_EQ(ExtractFWPackage(web.c_str(), dest.c_str()), 0);
  EXPECT_EQ(mivartest::ReadFile(dest + kPackageFolder + "/TesmarRd3_RC0.bin"), "scaler image\n");
}

TEST_F(PackageRoom, CopyIsPrivateAndTheUnpackedTreeIsNotWorldWritable) {
  ASSERT_TRUE(mivarfixture::WriteAll(web, Signed(mivarfixture::PackageMembers(kPackageFolder, GoodXml()))));
  ASSERT_EQ(CheckSignature(web.c_str()), 1);
  struct stat st;
  // Only the check has run so far. It is what creates the private folder and puts the copy there,
  // for a web package too.
  ASSERT_EQ(::stat(usb.c_str(), &st), 0);
  // The mask covers the set-id and sticky bits as well, so the modes have to match exactly: the
  // owner may use them and nobody else.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((usb + "/" + kName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string dest = root.At(MIVAR_FW_WEB_DIR);
  ASSERT_EQ(ExtractFWPackage(web.c_str(), dest.c_str()), 0);
  ASSERT_EQ(::stat((dest + kPackageFolder).c_str(), &st), 0);
  // 0022 are the write bits of group and others. Read access is not restricted here, unlike for
  // the copy.
  EXPECT_EQ(st.st_mode & 0022, 0u);
  ASSERT_EQ(::stat((dest + kPackageFolder + "/MIVAr_uImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);
}

TEST_F(PackageRoom, NothingUnverifiedIsUnpacked) {
  ASSERT_TRUE(mivarfixture::WriteAll(web, Signed(mivarfixture::PackageMembers(kPackageFolder, GoodXml()))));
  const std::string dest = root.At(MIVAR_FW_WEB_DIR);
  EXPECT_EQ(ExtractFWPackage(web.c_str(), dest.c_str()), -1);  // never checked
  ASSERT_EQ(CheckSignature(web.c_str()), 1);
  const std::string other = root.At(MIVAR_FW_WEB_DIR) + "Q48v_Firmware_9.9.tar.gz";
  // The bytes are the same as those verified, but the path is not. Verification holds for the file
  // that was checked, not for its content wherever it appears.
  fs::copy_file(web, other);
  EXPECT_EQ(ExtractFWPackage(other.c_str(), dest.c_str()), -1);  // not the checked one
  // A later failed check forgets the earlier package.
  ASSERT_TRUE(mivarfixture::WriteAll(other, "short\x01"));
  // The file ends in a length of 1, and the single byte before it is no signature. The failed
  // check must also drop the package verified earlier, or the next line would unpack it.
  EXPECT_NE(CheckSignature(other.c_str()), 1);
  EXPECT_EQ(ExtractFWPackage(web.c_str(), dest.c_str()), -1);
  // Emptying the work folders takes the copy away too.
  ASSERT_EQ(CheckSignature(web.c_str()), 1);
  ClearTemporaryFolder();
  EXPECT_EQ(ExtractFWPackage(web.c_str(), dest.c_str()), -1);
}

// The package folder is made afresh for every job: a chain of folders left
// in it deeper than the removal's bound fails the preparation, and what lies
// below the bound is not touched.
TEST_F(PackageRoom, AChainInThePackageFolderStopsItsRemovalAtTheBound) {
  ASSERT_EQ(PreparePackageFolder(), 0);
  // 200 folders deep, with a file at the bottom whose path comes back. Reading it afterwards shows
  // that the removal stopped above it.
  const std::string deep = mivartest::PlantChain(usb + "/chain", 200);
  EXPECT_EQ(PreparePackageFolder(), -1);
  EXPECT_EQ(mivartest::ReadFile(deep), "deep");
  // The daemon's own removal has just refused this tree, so the test clears it by other means
  // before going on.
  fs::remove_all(usb);
  ASSERT_EQ(PreparePackageFolder(), 0);
  // A chain just within the bound, to show that the limit does not get in the way of ordinary
  // leftovers.
  mivartest::PlantChain(usb + "/chain", MIVAR_REMOVE_DEPTH - 2);
  EXPECT_EQ(PreparePackageFolder(), 0);
  EXPECT_FALSE(fs::exists(usb + "/chain"));
}

TEST_F(PackageRoom, CopyOnlyIntoTheDaemonsPackageFolder) {
  ASSERT_TRUE(mivarfixture::WriteAll(stick, Signed(mivarfixture::PackageMembers(kPackageFolder, GoodXml()))));
  char path[MIVAR_PATH_NAME_LEN];
  snprintf(path, sizeof(path), "%s", stick.c_str());
  EXPECT_EQ(CopyFolderToTemp(path, sizeof(path), usb.c_str()), -1);  // not verified
  ASSERT_EQ(CheckSignature(stick.c_str()), 1);
  EXPECT_EQ(CopyFolderToTemp(path, sizeof(path), root.At(MIVAR_FW_WEB_DIR).c_str()), -1);
  // The buffer is large, but its size is given as 10. A refusal must leave the path as it was,
  // since the next call uses it again.
  EXPECT_EQ(CopyFolderToTemp(path, 10, usb.c_str()), -1);  // the copy's path does not fit
  // The destination is accepted with a slash at the end as well; the call before shows that the
  // web folder is not.
  EXPECT_EQ(CopyFolderToTemp(path, sizeof(path), (usb + "/").c_str()), 0);
  // The doubled slash is a different text for the same file, so the lookup cannot rest on
  // comparing the strings alone.
  EXPECT_EQ(GetFirmwareSize((usb + "//" + kName).c_str()), GetFirmwareSize(stick.c_str()));  // the copy, by any path
  // Checking the copy itself verifies it in place.
  EXPECT_EQ(CheckSignature(path), 1);
  EXPECT_EQ(ExtractFWPackage(path, usb.c_str()), 0);
}

TEST_F(PackageRoom, UnpackingReadsOnlyTheSignedBytes) {
  // A plain tar cut right after its last member: read past its signed bytes,
  // the signature would make a truncated header and a fatal archive error.
  const auto members = mivarfixture::PackageMembers(kPackageFolder, GoodXml());
  // Uncompressed, so that the bytes can be cut at a known block.
  std::string tar = mivarfixture::ArchiveBytes(members, false);
  ASSERT_GE(tar.size(), 4608u);
  // 512 for the folder, then a 512-byte header and one 512-byte data block for each of the four
  // files: 4608 bytes. The blocks that normally close an archive are cut off, so the end of the
  // signed part is all that stops the reader.
  tar.resize(512 + 4 * 1024);  // the folder header, then four one-block files
  ASSERT_TRUE(mivarfixture::WriteAll(web, mivarfixture::PackageBytes(tar, DeviceSigner().Sign(tar))));
  ASSERT_EQ(CheckSignature(web.c_str()), 1);
  const std::string dest = root.At(MIVAR_FW_WEB_DIR);
  EXPECT_EQ(ExtractFWPackage(web.c_str(), dest.c_str()), 0);
  char work[MIVAR_PATH_NAME_LEN];
  snprintf(work, sizeof(work), "%s", dest.c_str());
  EXPECT_EQ(ValidateExtractedFirmware(work, sizeof(work)), 0);
}

TEST_F(PackageRoom, AMemberThatCannotBeCreatedIsSkippedAndNamed) {
  auto members = mivarfixture::PackageMembers(kPackageFolder, GoodXml());
  // Placed right after the folder entry, ahead of the required files, so those are unpacked only
  // if the reading goes on after the failure.
  members.insert(members.begin() + 1, {Member::File, std::string(kPackageFolder) + "/gone/file.bin", "x", 0});
  members.push_back({Member::Symlink, std::string(kPackageFolder) + "/link", "/etc", 0});
  ASSERT_TRUE(mivarfixture::WriteAll(web, Signed(members)));
  ASSERT_EQ(CheckSignature(web.c_str()), 1);
  // The logging switches are globals. They are saved here and put back before the expectations, so
  // later tests find them unchanged.
  const int module = Module, debug = Debug;
  Module = 1;
  Debug = 1;
  testing::internal::CaptureStdout();
  const int rc = ExtractFWPackage(web.c_str(), root.At(MIVAR_FW_WEB_DIR).c_str());
  const std::string log = testing::internal::GetCapturedStdout();
  Module = module;
  Debug = debug;
  EXPECT_EQ(rc, 0);
  EXPECT_NE(log.find("member cannot be created, skipped: Q48v_Firmware_3.0/gone/file.bin"), std::string::npos) << log;
  EXPECT_NE(log.find("skipped: Q48v_Firmware_3.0/link"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(root.At(MIVAR_FW_WEB_DIR) + kPackageFolder + "/TesmarRd3_RC0.bin"));
}

TEST_F(PackageRoom, FifoInPlaceOfAPackageDoesNotHang) {
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // check has to recognise that this is no regular file.
  ASSERT_EQ(::mkfifo(web.c_str(), 0600), 0);
  EXPECT_EQ(CheckSignature(web.c_str()), 0);
  EXPECT_EQ(CheckSignature(root.At("/nothing/here.tar.gz").c_str()), 0);
}

TEST_F(PackageRoom, StickSizeRuleAtTheLimitOnSparseFiles) {
  const int64_t kLimit = 157286400;  // 150 MiB: the largest package a stick may hold
  for (int64_t extra : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(extra);
    const int fd = ::open(stick.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so 150 MiB take next to no space. 150 * 1024 * 1024 =
    // 157286400.
    ASSERT_EQ(::ftruncate(fd, kLimit + extra), 0);
    ::close(fd);
    EXPECT_EQ(GetFirmwareSize(stick.c_str()), kLimit + extra);
    // The limit itself is still allowed; one byte more is too large. The stick's file was not
    // checked before, so the size is that of the file itself.
    EXPECT_EQ(GetFirmwareSize(stick.c_str()) > MIVAR_STICK_PACKAGE_LIMIT, extra == 1);
  }
  EXPECT_EQ(GetFirmwareSize(root.At("/nothing").c_str()), -1);
}

TEST_F(PackageRoom, ContentCheckResults) {
  char path[MIVAR_PATH_NAME_LEN];
  snprintf(path, sizeof(path), "%s", root.At("/no/such/folder/").c_str());
  // A folder that cannot be opened has a result of its own, different from the -1 for one that
  // lacks the package folder.
  EXPECT_EQ(CheckExtractedFolder(path, sizeof(path)), ERROR_DIRECTORY_OPEN);
  const std::string work = root.At(MIVAR_FW_WEB_DIR);
  snprintf(path, sizeof(path), "%s", work.c_str());
  EXPECT_EQ(CheckExtractedFolder(path, sizeof(path)), -1);
  // A link to a folder does not count as the package folder.
  fs::create_directories(root.At("/outside/pkg"));
  fs::create_directory_symlink(root.At("/outside/pkg"), work + kPackageFolder);
  // The same buffer is used again for the next call, so a refusal must not have changed the path
  // in it.
  EXPECT_EQ(CheckExtractedFolder(path, sizeof(path)), -1);
  fs::remove(work + kPackageFolder);
  fs::create_directories(work + kPackageFolder);
  EXPECT_EQ(CheckExtractedFolder(path, sizeof(path)), 0);
  // Success appends the package folder and a slash, which is the form CheckExtractedFiles takes
  // its path in.
  EXPECT_EQ(std::string(path), work + kPackageFolder + "/");
  EXPECT_EQ(CheckExtractedFiles(path), -1);
  for (const char* f : {"MIVAr_uImage", "MIVArRootfs.jffs2", "TesmarRd3_RC0.bin"})
    ASSERT_TRUE(mivartest::WriteFile(std::string(path) + f, "x"));
  // The name is right but the kind is not: with the three images in place, this folder is the only
  // reason for the refusal.
  fs::create_directory(std::string(path) + "Tavix_FWVersion.xml");  // a folder, not a file
  EXPECT_EQ(CheckExtractedFiles(path), -1);
  fs::remove(std::string(path) + "Tavix_FWVersion.xml");
  ASSERT_TRUE(mivartest::WriteFile(std::string(path) + "Tavix_FWVersion.xml", "x"));
  EXPECT_EQ(CheckExtractedFiles(path), 0);
  // A package name without its ending names no folder.
  snprintf(gFirmwareFolder, sizeof(gFirmwareFolder), "%s", "Q48v_Firmware_3.0");
  // The path was extended by the successful call above, so it has to be set back to the work
  // folder first.
  snprintf(path, sizeof(path), "%s", work.c_str());
  EXPECT_EQ(CheckExtractedFolder(path, sizeof(path)), -1);
}

TEST_F(PackageRoom, SignatureResults) {
  ASSERT_TRUE(mivarfixture::WriteAll(web, Signed(mivarfixture::PackageMembers(kPackageFolder, GoodXml()))));
  EXPECT_EQ(CheckSignature(web.c_str()), 1);
  fs::remove(root.At(MIVAR_DEVICE_CERTIFICATE));
  EXPECT_EQ(GetPublicKey(), nullptr);
  // The package passed a moment ago, so the certificate is read again for each check. -1 says that
  // no verdict was possible, while 0 is used above for a file that cannot be checked, such as a
  // FIFO or a missing one.
  EXPECT_EQ(CheckSignature(web.c_str()), -1);  // no key: the verification could not run
  // The copy of a refused package does not stay behind.
  EXPECT_FALSE(fs::exists(usb + "/" + kName));
  // A 2048-bit RSA signature (256 bytes) cannot be given a length byte.
  Signer rsa(KeyKind::Rsa2048);
  EXPECT_EQ(rsa.Sign("x").size(), 256u);
  // One length byte reaches 255, so the maker returns an empty package rather than one with a
  // wrong length.
  EXPECT_EQ(mivarfixture::PackageBytes("x", rsa.Sign("x")), "");
}

}  // namespace

// A stick package written with the clock past 2038 (the file dated 15 March
// 2040): sized, checked and read as any other, natively and on the monitor.
using PackageRoomPast2038 = PackageRoom;

TEST_F(PackageRoomPast2038, StickFileDated2040IsSizedCheckedAndRead) {
  const std::string bytes = Signed(mivarfixture::PackageMembers(kPackageFolder, GoodXml()));
  ASSERT_TRUE(mivarfixture::WriteAll(stick, bytes));
  // The first entry is the access time and the second the modification time.
  const struct timespec dated[2] = {{MIVAR_PAST_2038_CLOCK, 0}, {MIVAR_PAST_2038_CLOCK, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stick.c_str(), dated, 0), 0) << strerror(errno);
  struct stat st;
  ASSERT_EQ(::stat(stick.c_str(), &st), 0);
  // Confirms that the file system kept the date. If it had been cut to a smaller range, the checks
  // below would pass without testing a late date.
  ASSERT_EQ(static_cast<int64_t>(st.st_mtime), MIVAR_PAST_2038_CLOCK);
  EXPECT_EQ(GetFirmwareSize(stick.c_str()), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(CheckSignature(stick.c_str()), 1);
  // Asked a second time because the answer has another source now: before the check it is the
  // stick's file, after it the verified copy.
  EXPECT_EQ(GetFirmwareSize(stick.c_str()), static_cast<int64_t>(bytes.size()));
  ForgetVerifiedPackage();
}
