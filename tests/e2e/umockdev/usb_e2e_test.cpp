// MIVArApp end to end with USB devices: the daemon's detection thread under
// umockdev sees a stick (a memory file system at its folder) and an
// instrument plugged into the simulated monitor, posts their jobs, and the
// engine's job threads report the jobs' results on the scaler's OSD.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <umockdev.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CertificateMaker.h"
#include "FwPackageMaker.h"
#include "LutFixture.h"
#include "UsbRig.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class Usb : public UsbRig {
 protected:
  // The stick on bus 3 is plugged in, the user agrees to both certificate
  // questions and then asks for the client and the server certificates on the
  // menu: each installation ends in the failure OSD (11, 3).
  void BothCertificateJobsFail(const char* clientWhy, const char* serverWhy) {
    Plug(3, 1, "0781", "5567", 8);
    ASSERT_TRUE(WaitForDaemonLog(" exiting....... *****", 0, 60s));
    ASSERT_TRUE(Control("osd 11 1 0"));
    ASSERT_TRUE(Control("osd 11 2 0"));
    ExpectIdle();
    ASSERT_TRUE(Control("send 11 4"));
    ASSERT_TRUE(WaitForSimMessage("06FF0B0003")) << clientWhy;
    // The first job shows its OSD before it lets go of the engine.
    ExpectIdle();
    ASSERT_TRUE(Control("send 11 5"));
    ASSERT_TRUE(WaitForSimMessageCount("06FF0B0003", 2)) << serverWhy;
  }
};

TEST_F(Usb, AStickWithAPackageStartsTheFirmwareJob) {
  Stick(2, {"Q48v_Firmware_2.2.0.tar.gz"});
  ASSERT_TRUE(Control("osd 1 1 0"));  // the user agrees to install it
  Plug(2, 1, "0781", "5567", 8);
  // The job asks, then finds the file is no signed package.
  ASSERT_TRUE(WaitForSimMessage("06FF010001")) << "OSD (1, 1)";
  ASSERT_TRUE(WaitForSimMessage("06FF01000C")) << "OSD (1, 12)";
}

// Fresh flash: the engine record's firmware-update state is erased (-1),
// which says no update is under way, so a stick's package is used.
class UsbFreshFlash : public UsbRig {
 protected:
  UsbFreshFlash() { erasedRecord_ = true; }
};

TEST_F(UsbFreshFlash, AStickPackageIsUsed) {
  ASSERT_EQ(Mtd("/dev/mtd9", 4), std::string(4, '\xFF')) << "the record as fresh flash holds it";
  Stick(2, {"Q48v_Firmware_2.2.0.tar.gz"});
  ASSERT_TRUE(Control("osd 1 1 0"));
  Plug(2, 1, "0781", "5567", 8);
  ASSERT_TRUE(WaitForSimMessage("06FF010001")) << "OSD (1, 1)";
  ASSERT_TRUE(WaitForSimMessage("06FF01000C")) << "OSD (1, 12)";
}

// A FIFO, a device node or a link in place of the package: none is opened
// for reading, the job refuses it as an unreadable package (OSD (1, 12)) and
// the engine is free for the next stick.
TEST_F(Usb, SpecialFilesInPlaceOfAPackageAreRefused) {
  struct Case {
    const char* name;
    std::function<int(const std::string& package)> make;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }},
      {"a device node", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)); }},
      {"a link to a FIFO",
       [](const std::string& p) {
         const std::string fifo = p.substr(0, p.rfind('/')) + "/fifo";
         return mkfifo(fifo.c_str(), 0644) == 0 ? symlink(fifo.c_str(), p.c_str()) : -1;
       }},
      {"a link to a file",
       [](const std::string& p) {
         const std::string file = p.substr(0, p.rfind('/')) + "/file";
         return mivartest::WriteFile(file, "package") ? symlink(file.c_str(), p.c_str()) : -1;
       }},
  };
  mkdir(root_.At("/media").c_str(), 0755);
  int bus = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stick = root_.At("/media/zadozovizad" + std::to_string(bus));
    ASSERT_EQ(mkdir(stick.c_str(), 0755), 0);
    // Device nodes are allowed here, so one that would be read is.
    ASSERT_EQ(mount("tmpfs", stick.c_str(), "tmpfs", MS_NOSUID, "size=1m"), 0) << std::strerror(errno);
    ASSERT_EQ(c.make(stick + "/Q48v_Firmware_2.2.0.tar.gz"), 0) << std::strerror(errno);
    ASSERT_TRUE(Control("appclear"));
    ASSERT_TRUE(Control("osd 1 1 0"));
    const std::string dev = Plug(bus, 1, "0781", "5567", 8);
    const bool refused = WaitForSimMessage("06FF01000C");
    ExpectIdle();
    Unplug(dev);
    umount2(stick.c_str(), MNT_DETACH);
    ASSERT_TRUE(refused) << "OSD (1, 12)";
    ++bus;
  }
}

// A stick pulled just as validation begins: whatever the job still copies
// afterwards is gone once the job has stopped.
TEST_F(Usb, AStickPulledDuringValidationLeavesNoCopyBehind) {
  mivarfixture::Signer signer;
  ASSERT_TRUE(signer.ok());
  ASSERT_TRUE(signer.WriteCertificate(root_.At("/etc/certs/ostrelcert.pem")));
  // Signed, so that its copy is kept once checked (no archive: the job would
  // stop at the unpacking in any case).
  std::string body(8 << 20, '\0');
  uint32_t x = 12345;
  for (char& ch : body) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  const std::string stick = root_.At("/media/zadozovizad2");
  mkdir(root_.At("/media").c_str(), 0755);
  ASSERT_EQ(mkdir(stick.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", stick.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m"), 0) << std::strerror(errno);
  stick_ = stick;
  ASSERT_TRUE(mivarfixture::WriteAll(stick + "/Q48v_Firmware_2.2.0.tar.gz",
                                     mivarfixture::PackageBytes(body, signer.Sign(body))));
  ASSERT_TRUE(Control("osd 1 1 0"));
  const std::string dev = Plug(2, 1, "0781", "5567", 8);
  ASSERT_TRUE(WaitForSimMessage("06FF01000B")) << "OSD (1, 11)";
  const size_t ended = DaemonLogCount("firmware job ended");
  Unplug(dev);
  ASSERT_TRUE(WaitForSimMessage("06FF010007")) << "OSD (1, 7)";
  // However the job ends (stopped, or failing first on the cleared state), its
  // last line comes after its last write.
  ASSERT_TRUE(WaitForDaemonLog("firmware job ended", ended, 60s));
  const std::string work = root_.At("/home/divudazorivEdo/tmpfs/Firmware/USB");
  EXPECT_TRUE(!std::filesystem::exists(work) || std::filesystem::is_empty(work)) << "a copy left behind";
  ExpectIdle();
}

TEST_F(Usb, AnInstrumentStartsTheStandardCalibrationDialogue) {
  // The warm-up check is answered at once; the user declines the prompt.
  ASSERT_TRUE(Control("reply 2 16 2 16 01"));
  ASSERT_TRUE(Control("osddata 2 2 0102 0 1"));
  Plug(1, 3, "0765", "5020", 3);
  ASSERT_TRUE(WaitForSimMessage("05FF0201")) << "the calibration mode asked";
  ASSERT_TRUE(WaitForSimMessage("06FF020002")) << "OSD (2, 2): the standard calibration's prompt";
  // Declined: the job ends and the engine serves requests again.
  ExpectIdle();
  for (const std::string& m : SimMessages()) EXPECT_NE(m, "06FF020015") << "no calibration started";
}

// The BrevikCal file of a stick names a LUT job: an upload of the stick's
// files, then (the file changed, the stick plugged in again) a download of
// the same preset onto the stick, which gives back the files that went up.
TEST_F(Usb, AStickWithABrevikCalFileUploadsAndDownloadsLuts) {
  using namespace lutfixture;
  const LutSet set = MakeSet(3, true);
  const char* target =
      R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120" external="false"/>)";
  const std::string upload =
      std::string("<?xml version=\"1.0\"?>\n<brevikcal>") + target +
      R"(<upload_lut entries="1"><upload><lut_details num="3" name="Proofing" store="user" folder="up3"/>)"
      R"(<primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="160"/>)"
      R"(<gamma value="2.2"/></upload></upload_lut></brevikcal>)";
  Stick(2, {});
  ASSERT_TRUE(mivartest::WriteFile(stick_ + "/brevikcal.xml", upload));
  WriteSet(stick_ + "/up3", "Proofing", 3, set);
  ASSERT_TRUE(Control("setreg 5 77 1"));
  ASSERT_TRUE(Eventually(
      [&] { return Settings("SELECT RegisterValue FROM monitorsettings WHERE RegisterId=77 AND GroupId=5") == "1\n"; },
      30s));
  ASSERT_TRUE(Control("osd 2 4 0"));  // yes to the upload
  ASSERT_TRUE(Control("osd 2 5 0"));  // yes to the download
  const std::string device = Plug(2, 1, "0781", "5567", 8);
  ASSERT_TRUE(WaitForSimMessage("06FF020004")) << "OSD (2, 4): the upload's question";
  ASSERT_TRUE(WaitForSimMessage("06FF02000B")) << "OSD (2, 11): uploaded";
  ExpectIdle();

  const std::string download =
      std::string("<?xml version=\"1.0\"?>\n<brevikcal>") +
      R"(<download_lut entries="1"><lut_details num="3" folder="d3"/></download_lut></brevikcal>)";
  ASSERT_TRUE(mivartest::WriteFile(stick_ + "/brevikcal.xml", download));
  Unplug(device);
  Plug(2, 1, "0781", "5567", 8);
  ASSERT_TRUE(WaitForSimMessage("06FF020005")) << "OSD (2, 5): the download's question";
  ASSERT_TRUE(WaitForSimMessage("06FF02000D")) << "OSD (2, 13): downloaded";
  ExpectIdle();
  // The folder is named with the monitor's serial number.
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(stick_))
    if (e.path().filename().string().rfind("d3", 0) == 0) out = e.path().string();
  ASSERT_FALSE(out.empty()) << "no download folder on the stick";
  const SetFiles f = FileNames("Proofing", 3);
  EXPECT_TRUE(mivartest::ReadFile(out + "/" + f.pre) == LutText("Proofing", true, set.pre)) << f.pre;
  EXPECT_TRUE(mivartest::ReadFile(out + "/" + f.post) == LutText("Proofing", false, set.post)) << f.post;
  EXPECT_EQ(mivartest::ReadFile(out + "/" + f.matrix), MatrixText("Proofing", set.matrix));
  EXPECT_EQ(SimViolations(), std::vector<std::string>{});
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(Usb, CertificatesFromAStickAreInstalledOnTheUsersRequest) {
  using mivarfixture::Member;
  const mivarfixture::ClientCertificate alice =
      mivarfixture::MakeClientCertificate({{"C", "DE"}, {"O", "Tavix"}, {"OU", "Imaging"}, {"CN", "alice"}}, 2048);
  const mivarfixture::ClientCertificate bob = mivarfixture::MakeClientCertificate({{"CN", "Bob"}, {"OU", "Service"}});
  const mivarfixture::ServerPem pem = mivarfixture::MakeServerPem("monitor.example");
  ASSERT_TRUE(alice.ok() && bob.ok() && !pem.key.empty());
  Stick(2, {});
  ASSERT_TRUE(mivarfixture::WriteZip(stick_ + "/ClientCertificate.zip",
                                     {{Member::Folder, "ClientCertificate/", "", 0},
                                      {Member::File, "ClientCertificate/Alice.P12", alice.p12, 0},
                                      {Member::File, "ClientCertificate/bob.der", bob.p12, 0},
                                      {Member::File, "ClientCertificate/readme.txt", "for the monitor", 0}}));
  ASSERT_TRUE(mivarfixture::WriteZip(stick_ + "/ServerCertificate.zip",
                                     {{Member::File, "ServerCertificate/servercert.pem", pem.certificate, 0},
                                      {Member::File, "ServerCertificate/serverkey.pem", pem.key, 0},
                                      {Member::File, "ServerCertificate/apache/server.crt", pem.certificate, 0},
                                      {Member::File, "ServerCertificate/apache/server.key", pem.key, 0},
                                      {Member::File, "ServerCertificate/apache/ServerCA.CRT", pem.ca, 0}}));
  Plug(2, 1, "0781", "5567", 8);
  // The stick's handling has noted the archives and ended.
  ASSERT_TRUE(WaitForDaemonLog(" exiting....... *****", 0, 60s));
  // The user says yes to both questions on the monitor.
  ASSERT_TRUE(Control("osd 11 1 0"));
  ASSERT_TRUE(Control("osd 11 2 0"));

  // The client certificates, asked for on the menu.
  const std::string startCommands = Commands();
  ExpectIdle();
  ASSERT_TRUE(Control("send 11 4"));
  ASSERT_TRUE(WaitForSimMessage("06FF0B0001")) << "OSD (11, 1)";
  ASSERT_TRUE(WaitForSimMessage("06FF0B0000")) << "OSD (11, 0)";
  EXPECT_EQ(Web("SELECT serialno, commonname, rsakey FROM tbl_certificates ORDER BY id"),
            alice.serialHex + "|alice|2048\n" + bob.serialHex + "|Bob|1024\n");
  const std::string web = root_.At("/home/divudazorivEdo/tmpfs/Web");
  EXPECT_EQ(mivartest::ReadFile(web + "/clientCerts/Alice.P12"), alice.p12);
  EXPECT_EQ(mivartest::ReadFile(web + "/clientCerts/bob.der"), bob.p12);
  EXPECT_FALSE(std::filesystem::exists(web + "/clientCerts/readme.txt"));
  EXPECT_EQ(ModeOf(web + "/clientCerts"), 0755u);
  EXPECT_EQ(ModeOf(web + "/clientCerts/Alice.P12"), 0600u);
  EXPECT_EQ(Commands(), startCommands) << "client certificates restart nothing";

  // The server certificate: files under their fixed names, then the restarts.
  // The first job shows its OSD before it lets go of the engine.
  ExpectIdle();
  ASSERT_TRUE(Control("send 11 5"));
  ASSERT_TRUE(WaitForSimMessage("06FF0B0002")) << "OSD (11, 2)";
  ASSERT_TRUE(WaitForSimMessageCount("06FF0B0000", 2)) << "the second OSD (11, 0)";
  EXPECT_EQ(mivartest::ReadFile(web + "/ssl/servercert.pem"), pem.certificate);
  EXPECT_EQ(mivartest::ReadFile(web + "/ssl/server.key"), pem.key);
  EXPECT_EQ(mivartest::ReadFile(web + "/ssl/serverCA.crt"), pem.ca);
  EXPECT_EQ(ModeOf(web + "/ssl/serverkey.pem"), 0600u);
  EXPECT_EQ(ModeOf(web + "/ssl/servercert.pem"), 0644u);
  const std::string restarts = SimRegister(4, 91) == "1"
                                   ? "httpd -k stop\nhttpd -k restart\n/etc/init.d/sfcb stop \nkillall -9 openwsmand\n"
                                     "/etc/init.d/sfcb start \nopenwsmand -S\n"
                                   : "httpd -k stop\nhttpd -k restart\n";
  ASSERT_TRUE(Eventually([&] { return Commands() == startCommands + restarts; }, 30s)) << Commands();
  EXPECT_EQ(Web("SELECT COUNT(*) FROM tbl_certificates"), "2\n");
  EXPECT_EQ(SimViolations(), std::vector<std::string>{});
}

TEST_F(Usb, HostileCertificateArchivesWriteNothingOutsideTheirFolders) {
  using mivarfixture::Member;
  const mivarfixture::ClientCertificate c = mivarfixture::MakeClientCertificate({{"CN", "mallory"}});
  ASSERT_TRUE(c.ok());
  const std::string web = root_.At("/home/divudazorivEdo/tmpfs/Web");
  const std::string victim = root_.At("/victim.txt");
  const std::string absolute = "/tmp/mivar-e2e-absolute-" + std::to_string(getpid()) + ".p12";
  ASSERT_TRUE(mivartest::WriteFile(victim, "untouched"));
  // An earlier server file that is a link out of the folder.
  ASSERT_EQ(mkdir((web + "/ssl").c_str(), 0755), 0);
  ASSERT_EQ(symlink(victim.c_str(), (web + "/ssl/server.crt").c_str()), 0);
  Stick(3, {});
  ASSERT_TRUE(mivarfixture::WriteZip(stick_ + "/ClientCertificate.zip",
                                     {{Member::File, "ClientCertificate/../../../escape.p12", c.p12, 0},
                                      {Member::File, absolute, c.p12, 0},
                                      {Member::Symlink, "ClientCertificate/victim.p12", victim, 0}}));
  ASSERT_TRUE(mivarfixture::WriteZip(stick_ + "/ServerCertificate.zip",
                                     {{Member::File, "ServerCertificate/server.crt", "new certificate", 0},
                                      {Member::File, "../../../../server.key", "stolen key", 0}}));
  ASSERT_NO_FATAL_FAILURE(BothCertificateJobsFail("OSD (11, 3)", "the second OSD (11, 3)"));
  EXPECT_EQ(mivartest::ReadFile(victim), "untouched");
  EXPECT_FALSE(std::filesystem::exists(absolute));
  EXPECT_FALSE(std::filesystem::exists(root_.At("/home/divudazorivEdo/escape.p12")));
  EXPECT_FALSE(std::filesystem::exists(root_.At("/server.key")));
  EXPECT_FALSE(std::filesystem::exists(web + "/clientCerts/victim.p12"));
  char target[256] = {0};
  EXPECT_GT(readlink((web + "/ssl/server.crt").c_str(), target, sizeof target - 1), 0)
      << "nothing was put in place of the earlier file";
  EXPECT_EQ(Web("SELECT COUNT(*) FROM tbl_certificates"), "0\n");
}

// A certificate archive that is a FIFO fails the installation at once (it
// used to hold the job slot in open() until a reboot), and a link on the
// stick in the archive's place is not followed: the failure OSD each time,
// nothing installed, the job slot free again.
TEST_F(Usb, SpecialFilesOnAStickFailTheirJobWithoutHoldingIt) {
  using mivarfixture::Member;
  const mivarfixture::ClientCertificate c = mivarfixture::MakeClientCertificate({{"CN", "oscar"}});
  ASSERT_TRUE(c.ok());
  const std::string outside = root_.At("/outside.zip");
  ASSERT_TRUE(mivarfixture::WriteZip(outside, {{Member::File, "ClientCertificate/oscar.p12", c.p12, 0}}));
  Stick(3, {});
  ASSERT_EQ(mkfifo((stick_ + "/ClientCertificate.zip").c_str(), 0600), 0);
  ASSERT_EQ(symlink(outside.c_str(), (stick_ + "/ServerCertificate.zip").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(
      BothCertificateJobsFail("OSD (11, 3): the FIFO is no archive", "OSD (11, 3): the link is not followed"));
  ExpectIdle();
  EXPECT_EQ(Web("SELECT COUNT(*) FROM tbl_certificates"), "0\n");
  EXPECT_FALSE(std::filesystem::exists(root_.At("/home/divudazorivEdo/tmpfs/Web/clientCerts/oscar.p12")));
}

}  // namespace
}  // namespace e2e
