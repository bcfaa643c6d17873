// USB detection under umockdev, against the simulated monitor in process:
// sticks and instruments present at start-up and plugged in, the decision for
// a stick with its question, the job threads' results and the removal tables.
#include <gtest/gtest.h>
#include <pty.h>
#include <poll.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "MIVArCalibration.h"
#include "MIVArCalibrationState.h"
#include "MIVArDBHandler.h"
#include "MIVArFirmwareUpdate.h"
#include "MIVArFirmwareJob.h"
#include "MIVArFlash.h"
#include "MIVArEngine.h"
#include "MIVArRegisterModel.h"
#include "MIVArUSBDetect.h"
#include "MIVArUSBJobs.h"
#include "SimAppFixture.h"

namespace {

using namespace simapp;

constexpr auto kHandling = 30s;  // real-time bound of one test's device handling

uint8_t Lo(size_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t Hi(size_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// A device descriptor, one configuration and an interface with one endpoint
// per class.
std::vector<uint8_t> Descriptors(const std::vector<int>& classes) {
  std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 1};
  const size_t total = 9 + classes.size() * (9 + 7);
  d.insert(d.end(), {9, 2, Lo(total), Hi(total), static_cast<uint8_t>(classes.size()), 1, 0, 0x80, 50});
  for (size_t i = 0; i < classes.size(); ++i) {
    d.insert(d.end(), {9, 4, static_cast<uint8_t>(i), 0, 1, static_cast<uint8_t>(classes[i]), 0, 0, 0});
    d.insert(d.end(), {7, 5, static_cast<uint8_t>(0x81 + i), 3, 64, 0, 10});
  }
  return d;
}

struct Device {
  int bus;
  int port;
  const char* vendor;
  const char* product;
  std::vector<int> classes;
};

const Device kI1d3 = {1, 2, "0765", "5020", {3}};
const Device kFtdi = {1, 3, "0403", "6001", {255}};
const Device kPhotoResearch = {1, 4, "180b", "0524", {10}};

struct Osd {
  int module, id;
  bool operator==(const Osd&) const = default;
};

class UsbTest : public SimAppTest {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    const char* preload = getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && strstr(preload, "umockdev-preload")) << "run under umockdev-wrapper";
    testbed_ = umockdev_testbed_new();
    ASSERT_TRUE(umockdev_in_mock_environment());
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateStatusDB(), 0);
    CreateDB = 1;
    ResetUsbState();
    StartReceiver();
  }
  void TearDown() override {
    StopDetect();
    EXPECT_TRUE(Eventually([] { return ActiveUSBHandlers() == 0; }, kHandling));
    if (pty_.joinable()) {
      ptyStop_ = true;
      pty_.join();
    }
    if (ptyMaster_ >= 0) close(ptyMaster_);
    if (ptySlave_ >= 0) close(ptySlave_);
    if (testbed_) g_object_unref(testbed_);
    ClearState();
    ResetUsbState();
    SimAppTest::TearDown();
  }

  static int Pending() {
    std::lock_guard<std::mutex> lock(gmPendingSleepLock);
    return PendingSleep;
  }

  static void ResetUsbState() {
    {
      std::lock_guard<std::mutex> lock(gmUsbStatusLock);
      sUsbStatus = {0, -1, 0};
    }
    InActiveBus = -1;
    ResetCalibrationInfo();
    CalibrationDevice = INVALID_DEVICE;
    ResetInstallCertificateInfo();
    SetEngineFirmwareUpgradeStatus(FWU_READY);
    SetEngineCalibrationStatus(CALIB_READY);
    sCalibrationParams.CalibrationType = 0xFF;
    sCalibrationParams.UserResponse = 0;
    CalibUserResponse = 0;
    std::memset(gFirmwareFolder, 0, sizeof gFirmwareFolder);
    TesmarStatus = 0;
  }

  std::string RootHub(int bus, const std::vector<int>& classes = {9}) {
    const std::string name = "usb" + std::to_string(bus);
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/001", bus);
    gchar* p = umockdev_testbed_add_device(testbed_, "usb", name.c_str(), nullptr, "idVendor", "1d6b", "idProduct",
                                           "0002", "busnum", std::to_string(bus).c_str(), nullptr, "DEVTYPE",
                                           "usb_device", "DEVNAME", node, nullptr);
    std::string path = p;
    g_free(p);
    SetDescriptors(path, Descriptors(classes));
    AddInterfaces(path, std::to_string(bus) + "-0", classes);
    return path;
  }

  // Adds the device (an add event reaches a running detection thread) with
  // its descriptors and its interfaces.
  std::string Add(const Device& d, const std::string& parent, std::vector<uint8_t> descriptors = {}) {
    const std::string name = std::to_string(d.bus) + "-" + std::to_string(d.port);
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", d.bus, d.port + 1);
    gchar* p = umockdev_testbed_add_device(
        testbed_, "usb", name.c_str(), parent.empty() ? nullptr : parent.c_str(), "idVendor", d.vendor, "idProduct",
        d.product, "busnum", std::to_string(d.bus).c_str(), nullptr, "DEVTYPE", "usb_device", "DEVNAME", node, nullptr);
    std::string path = p;
    g_free(p);
    SetDescriptors(path, descriptors.empty() ? Descriptors(d.classes) : descriptors);
    AddInterfaces(path, name, d.classes);
    return path;
  }

  void SetDescriptors(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes;
    umockdev_testbed_set_attribute_binary(testbed_, path.c_str(), "descriptors", copy.data(), copy.size());
  }
  void AddInterfaces(const std::string& device, const std::string& name, const std::vector<int>& classes) {
    for (size_t i = 0; i < classes.size(); ++i) {
      const std::string iface = name + ":1." + std::to_string(i);
      char cls[8];
      std::snprintf(cls, sizeof cls, "%02x", classes[i]);
      g_free(umockdev_testbed_add_device(testbed_, "usb", iface.c_str(), device.c_str(), "bInterfaceClass", cls,
                                         nullptr, "DEVTYPE", "usb_interface", nullptr));
    }
  }
  void Remove(const std::string& path) { umockdev_testbed_uevent(testbed_, path.c_str(), "remove"); }

  // Starts the detection thread and waits until the devices present at
  // start-up (`present` hand-overs, a hub added here among them) have been
  // handed on: the monitor listens before the scan, so events sent after this
  // reach it. With idle, also until their handling has ended.
  void StartDetect(unsigned present = 0, bool idle = true) {
    const std::string hub = RootHub(9);
    Add({9, 1, "05e3", "0608", {9}}, hub);
    base_ = USBDevicesHandedOn();
    detect_ = std::thread([] { MIVArUSBDetect(); });
    ASSERT_TRUE(Eventually([&] { return USBDevicesHandedOn() - base_ >= present + 1; }, kHandling));
    if (idle) {
      ASSERT_TRUE(Eventually([] { return ActiveUSBHandlers() == 0; }, kHandling));
    }
    base_ = USBDevicesHandedOn();
  }
  void StopDetect() {
    if (!detect_.joinable()) return;
    CancelUSBDetectThread();
    detect_.join();
  }
  // n more devices handed on since the last mark and every handling ended.
  bool WaitHanded(unsigned n) {
    return Eventually([&] { return USBDevicesHandedOn() - base_ >= n && ActiveUSBHandlers() == 0; }, kHandling);
  }
  bool NoMoreInbox() { return !TakeInbox(0ms).has_value(); }

  void Stick(int bus, const std::vector<std::string>& files) {
    const std::string folder = root_->At("/media/zadozovizad" + std::to_string(bus));
    mkdir(root_->At("/media").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    for (const std::string& f : files) mivartest::WriteFile(folder + "/" + f, "x");
  }
  std::string StickDevice(int bus, int port = 1) { return Add({bus, port, "0781", "5567", {8}}, ""); }

  std::vector<Osd> Osds() {
    Settle();
    std::vector<Osd> out;
    for (const tesmarsim::AppMessage& m : app_->Messages())
      if (m.osd) out.push_back({m.cmdId, m.msgId});
    return out;
  }

  // A Klein K-10 on a pty at the first serial port, answering with this model.
  void Klein(const std::string& model) {
    ASSERT_EQ(openpty(&ptyMaster_, &ptySlave_, nullptr, nullptr, nullptr), 0);
    mkdir(root_->At("/dev").c_str(), 0755);
    ASSERT_EQ(symlink(ttyname(ptySlave_), root_->At("/dev/ttyUSB0").c_str()), 0);
    pty_ = std::thread([this, model] {
      std::string line;
      while (!ptyStop_) {
        pollfd p = {ptyMaster_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char c;
        if (read(ptyMaster_, &c, 1) != 1) continue;
        if (c != '\r') {
          line += c;
          continue;
        }
        std::string answer = line == "M" ? model : line == "N" ? "K10-0042" : line == "C13" ? "OK" : "ERR";
        answer += "\r\n";
        {
          std::lock_guard<std::mutex> lock(kleinLock_);
          kleinRequests_.push_back(line);
        }
        if (write(ptyMaster_, answer.data(), answer.size()) < 0) break;
        line.clear();
      }
    });
  }

  UMockdevTestbed* testbed_ = nullptr;
  std::thread detect_;
  unsigned base_ = 0;
  int ptyMaster_ = -1, ptySlave_ = -1;
  std::atomic<bool> ptyStop_{false};
  std::thread pty_;
  std::mutex kleinLock_;
  std::vector<std::string> kleinRequests_;
};

// ---- Sticks ----

struct StickCase {
  std::vector<std::string> files;
  int answer;  // to the question for a package and a BrevikCal file; -1 none asked
  int cmd;     // posted command; 0 nothing
};

TEST_F(UsbTest, APluggedStickPostsItsJobWithItsBus) {
  const StickCase cases[] = {
      {{"Q48v_Firmware_2.2.0.tar.gz"}, -1, PROCESS_FWU},
      {{"brevikcal.xml"}, -1, PROCESS_CALIBRATION},
      {{"Q48v_Firmware_2.2.0.tar.gz", "brevikcal.xml"}, 1, PROCESS_FWU},
      {{"Q48v_Firmware_2.2.0.tar.gz", "brevikcal.xml"}, 0, PROCESS_CALIBRATION},
      {{"ClientCertificate.zip", "ServerCertificate.zip"}, -1, 0},
  };
  StartDetect();
  int bus = 2;
  for (const StickCase& c : cases) {
    SCOPED_TRACE(c.files.size() * 10 + c.answer);
    ResetUsbState();
    if (c.answer >= 0)
      app_->ScriptOsd(OSD_MODULE_CALIBRATION, CALIB_OSD_WHICH_JOB, {static_cast<uint8_t>(c.answer)}, 0, 1);
    Stick(bus, c.files);
    const std::string dev = StickDevice(bus);
    ASSERT_TRUE(WaitHanded(1));
    base_ = USBDevicesHandedOn();
    auto m = TakeInbox(c.cmd ? kSettle : 0ms);
    if (c.cmd == 0) {
      EXPECT_FALSE(m.has_value());
      EXPECT_EQ(sInstallCertificateInfo.Present, 3);
      EXPECT_EQ(sInstallCertificateInfo.Port[0], bus);
      EXPECT_EQ(sInstallCertificateInfo.Port[1], bus);
      EXPECT_EQ(InActiveBus, bus);  // nothing to run: the stick is ignored
      EXPECT_EQ(UsbInUse(), 0);
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->Data.Cmd, c.cmd);
      EXPECT_EQ(m->Data.Source, USB);
      EXPECT_EQ(m->Data.Arg.BusNumber, bus);
      EXPECT_EQ(UsbInUse(), 1);
      EXPECT_EQ(sMivarState.State, 0u);
      if (c.cmd == PROCESS_FWU) {
        EXPECT_STREQ(gFirmwareFolder, "Q48v_Firmware_2.2.0.tar.gz");
      }
      if (c.cmd == PROCESS_CALIBRATION) {
        EXPECT_EQ(sCalibrationInfo.BrevikCalPort, bus);
      }
    }
    EXPECT_TRUE(NoMoreInbox());
    Remove(dev);
    EXPECT_TRUE(Eventually([&] { return UsbInUse() == 0 && InActiveBus == -1; }));
    ++bus;
  }
}

TEST_F(UsbTest, TheJobIsPostedOnlyOnceTheSettingsDatabaseIsFilled) {
  CreateDB = 0;
  StartDetect();
  Stick(2, {"brevikcal.xml"});
  StickDevice(2);
  ASSERT_TRUE(Eventually([] { return Pending() == 1; }, kHandling));
  std::this_thread::sleep_for(300ms);  // some 1-s steps of the wait pass
  EXPECT_FALSE(TakeInbox(0ms).has_value());
  EXPECT_EQ(sMivarState.State, static_cast<uint32_t>(THREAD_BUSY));
  CreateDB = 1;
  auto m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, PROCESS_CALIBRATION);
  EXPECT_TRUE(WaitHanded(1));
  EXPECT_EQ(Pending(), 0);
}

TEST_F(UsbTest, StartUpScanSkipsRootHubsAndTwoSticksPostOneJob) {
  // A root hub whose descriptors claim a stick, with a package in its folder.
  Stick(3, {"Q48v_Firmware_2.2.0.tar.gz"});
  const std::string hub3 = RootHub(3, {8});
  Stick(2, {"Q48v_Firmware_2.2.0.tar.gz"});
  Stick(4, {"Q48v_Firmware_2.2.0.tar.gz"});
  CreateDB = 0;  // the first stick holds the engine while it waits
  const std::string hub2 = RootHub(2), hub4 = RootHub(4);
  Add({2, 1, "0781", "5567", {8}}, hub2);
  Add({4, 1, "0781", "5567", {8}}, hub4);
  StartDetect(2, false);
  // The other stick was seen while the first was handled.
  ASSERT_TRUE(Eventually([] { return InActiveBus != -1; }, kHandling));
  CreateDB = 1;
  auto m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, PROCESS_FWU);
  const int used = m->Data.Arg.BusNumber;
  EXPECT_TRUE(used == 2 || used == 4) << used;
  EXPECT_EQ(InActiveBus, used == 2 ? 4 : 2);
  EXPECT_TRUE(Eventually([] { return ActiveUSBHandlers() == 0; }, kHandling));
  EXPECT_TRUE(NoMoreInbox());
  std::lock_guard<std::mutex> lock(gmUsbStatusLock);
  EXPECT_EQ(sUsbStatus.BusNumber, used);
  EXPECT_EQ(sUsbStatus.InUse, 1);
}

// An empty stick is searched again after 5 s: a file that appears meanwhile
// (a slow automounter) is found.
TEST_F(UsbTest, AnEmptyStickIsSearchedTwice) {
  Stick(2, {});
  StartDetect();
  StickDevice(2);
  // The stick's handling has started its first search.
  ASSERT_TRUE(Eventually(
      [] {
        std::lock_guard<std::mutex> lock(gmUsbStatusLock);
        return sUsbStatus.BusNumber == 2;
      },
      kHandling));
  Stick(2, {"BREVIKCAL.XML"});
  auto m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, PROCESS_CALIBRATION);
}

// A stick plugged while another stick's job request holds its stick (the
// rights refused it): the stick in use keeps its bus; the new one is ignored.
TEST_F(UsbTest, AStickInUseKeepsItsBus) {
  SetUsbPortInfo(2, USB_CLASS_MASS_STORAGE);
  SetUsbStatus(2, 1);
  StartDetect();
  Stick(3, {"Q48v_Firmware_2.2.0.tar.gz"});
  StickDevice(3);
  ASSERT_TRUE(WaitHanded(1));
  EXPECT_TRUE(NoMoreInbox());
  EXPECT_EQ(InActiveBus, 3);
  EXPECT_EQ(sMivarState.State, 0u);
  {
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    EXPECT_EQ(sUsbStatus.BusNumber, 2);
    EXPECT_EQ(sUsbStatus.InUse, 1);
  }
  // Its removal then releases it.
  HandleUSBRemoveBus(2);
  EXPECT_EQ(UsbInUse(), 0);
}

// ---- The decision table ----

struct DecisionCase {
  int fileStatus;
  int fwState;  // FirmwareUpgradeStatus before
  int answer;   // to OSD (2, 15); -1 silence
  int cmd;      // posted; 0 none (ignored)
  int fwAfter;
};

TEST_F(UsbTest, DecisionForAStick) {
  const DecisionCase cases[] = {
      {NO_FILE_FOUND_IN_USB, FWU_READY, -1, 0, FWU_READY},
      {FIRMWARE_FILE_FOUND, FWU_READY, -1, PROCESS_FWU, FWU_READY},
      {FIRMWARE_FILE_FOUND, FWU_COMPLETED, -1, 0, FWU_READY},
      {FIRMWARE_FILE_FOUND, FWU_COMPLETED_WEB, -1, 0, FWU_READY},
      {FIRMWARE_FILE_FOUND, FWU_COMPLETED_WSMAN, -1, 0, FWU_READY},
      {FIRMWARE_FILE_FOUND, FWU_READY, -1, PROCESS_FWU, FWU_READY},  // the next stick after it
      {FIRMWARE_FILE_FOUND, FWU_ERROR, -1, 0, FWU_ERROR},
      {BREVIK_CAL_FILE_FOUND, FWU_READY, -1, PROCESS_CALIBRATION, FWU_READY},
      {BOTH_BREVIKCAL_FWFILE, FWU_READY, 1, PROCESS_FWU, FWU_READY},
      {BOTH_BREVIKCAL_FWFILE, FWU_READY, 0, PROCESS_CALIBRATION, FWU_READY},
      {BOTH_BREVIKCAL_FWFILE, FWU_READY, -1, 0, FWU_READY},
      {BOTH_BREVIKCAL_FWFILE, FWU_READY, 4, 0, FWU_READY},
      {BOTH_BREVIKCAL_FWFILE, FWU_COMPLETED, -1, PROCESS_CALIBRATION, FWU_READY},
      {USB_READ_ERROR, FWU_READY, -1, 0, FWU_READY},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileStatus) + "/" + std::to_string(c.fwState) + "/" + std::to_string(c.answer));
    ResetUsbState();
    app_->ClearScripts();
    SetEngineFirmwareUpgradeStatus(c.fwState);
    sCalibrationInfo.BrevikCalFound = (c.fileStatus & BREVIK_CAL_FILE_FOUND) ? 1 : 0;
    if (c.answer >= 0) app_->ScriptOsd(OSD_MODULE_CALIBRATION, CALIB_OSD_WHICH_JOB, {static_cast<uint8_t>(c.answer)});
    const size_t osdsBefore = Osds().size();
    ASSERT_TRUE(ClaimUsbHandling());
    SetUsbPortInfo(5, USB_CLASS_MASS_STORAGE);
    const int rc = InitiateUSBProcess(5, USB_CLASS_MASS_STORAGE, c.fileStatus);
    EXPECT_EQ(rc == IGNORE, c.cmd == 0);
    EXPECT_EQ(Pending(), 0);
    auto m = TakeInbox(c.cmd ? kSettle : 0ms);
    EXPECT_EQ(m.has_value(), c.cmd != 0);
    if (m) {
      EXPECT_EQ(m->Data.Cmd, c.cmd);
      EXPECT_EQ(m->Data.Arg.BusNumber, 5);
      EXPECT_EQ(UsbInUse(), 1);
      EXPECT_EQ(sMivarState.State, 0u);
    } else {
      EXPECT_EQ(UsbInUse(), 0);
    }
    EXPECT_EQ(EngineFirmwareUpgradeStatus(), c.fwAfter);
    const bool asked = c.fileStatus == BOTH_BREVIKCAL_FWFILE && c.fwState == FWU_READY;
    EXPECT_EQ(Osds().size() - osdsBefore, asked ? 1u : 0u);
    if (asked) {
      EXPECT_EQ(Osds().back(), (Osd{OSD_MODULE_CALIBRATION, CALIB_OSD_WHICH_JOB}));
    }
    if (asked && c.cmd == 0) {
      EXPECT_EQ(sCalibrationInfo.BrevikCalFound, 0);
    }
    EXPECT_EQ(sMivarState.Source, 0u);
    ClearState();
  }
}

// ---- Instruments ----

struct InstrumentCase {
  const char* name;
  Device dev;
  const char* klein;  // model the Klein on the serial port answers; nullptr none
  int expected;
};
void PrintTo(const InstrumentCase& c, std::ostream* os) { *os << c.name; }

const InstrumentCase kInstruments[] = {
    {"I1Display3", kI1d3, nullptr, I1D3},
    {"Ca310", kFtdi, nullptr, CA310},
    {"Klein", kFtdi, "K-10-A", KLEIN},
    {"OtherModelOnTheAdapter", kFtdi, "K-10-B", CA310},
    {"PhotoResearch", kPhotoResearch, nullptr, PR_DEVICE},
};

// The Klein on the serial adapter answers from a thread of this test within
// the probe's second for each question: it keeps the whole second (at 100 ms
// a loaded machine's probe heard nothing and took it for a CA-310).
class UsbInstruments : public UsbTest, public ::testing::WithParamInterface<InstrumentCase> {
 protected:
  double RootTimeScale() const override { return 1.0; }
};

TEST_P(UsbInstruments, IdentifiedByItsIds) {
  const InstrumentCase& c = GetParam();
  StartDetect();
  if (c.klein) Klein(c.klein);
  const std::string dev = Add(c.dev, "");
  auto m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Cmd, PROCESS_CALIBRATION);
  EXPECT_EQ(m->Data.Source, USB);
  EXPECT_EQ(m->Data.Arg.BusNumber, c.dev.bus);
  ASSERT_TRUE(WaitHanded(1));
  base_ = USBDevicesHandedOn();
  EXPECT_EQ(CalibrationDevice, c.expected);
  EXPECT_EQ(sCalibrationInfo.ColorimeterFound, 1);
  EXPECT_EQ(sCalibrationInfo.ColorimeterPort, c.dev.bus);
  if (c.klein) {
    std::lock_guard<std::mutex> lock(kleinLock_);
    ASSERT_FALSE(kleinRequests_.empty());
    EXPECT_EQ(kleinRequests_.front(), "N");
    EXPECT_EQ(kleinRequests_.back(), c.expected == KLEIN ? "C13" : "M");
  }
  Remove(dev);
  ASSERT_TRUE(Eventually([] { return sCalibrationInfo.ColorimeterFound == 0; }));
  EXPECT_EQ(sCalibrationInfo.ColorimeterPort, -1);
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbInstruments, ::testing::ValuesIn(kInstruments),
                         [](const ::testing::TestParamInfo<InstrumentCase>& i) { return std::string(i.param.name); });

TEST_F(UsbTest, ASecondInstrumentAHubAndATwoInterfaceDeviceActOnce) {
  // A two-interface instrument present at start-up is handed on twice.
  const std::string hub = RootHub(1);
  Add({1, 2, "0765", "5020", {3, 3}}, hub);
  StartDetect(2);
  ASSERT_TRUE(TakeInbox().has_value());
  EXPECT_TRUE(NoMoreInbox());
  EXPECT_EQ(CalibrationDevice, I1D3);
  // A second instrument and a hub plugged in meanwhile.
  Add({2, 3, "180b", "0524", {10}}, "");
  Add({2, 4, "05e3", "0608", {9}}, "");
  ASSERT_TRUE(WaitHanded(2));
  EXPECT_TRUE(NoMoreInbox());
  EXPECT_EQ(CalibrationDevice, I1D3);
  EXPECT_EQ(sCalibrationInfo.ColorimeterPort, 1);
}

// ---- Job threads ----

TEST_F(UsbTest, JobThreadsReportTheirFailureAndFreeTheSlotOnce) {
  ProcessData d{};
  d.Cmd = FWU_USB;
  d.Source = USB;
  d.Arg.BusNumber = 6;
  SetUsbPortInfo(6, USB_CLASS_MASS_STORAGE);
  SetUsbStatus(6, 1);
  // The slot is held: the job ends at once and changes nothing.
  uint64_t other = 0;
  ASSERT_TRUE(gmMivarLock.TryTake(&other));
  EXPECT_EQ(FirmwareHandler(d), 0);
  EXPECT_EQ(UsbInUse(), 1);
  EXPECT_EQ(InActiveBus, -1);
  EXPECT_TRUE(Osds().empty());
  gmMivarLock.Give(other);

  // No package in the stick's folder: the job ends as cancelled before any
  // validation.
  SetEngineFirmwareUpgradeStatus(FWU_STARTED);
  EXPECT_EQ(FirmwareHandler(d), 0);
  EXPECT_EQ(Osds(), (std::vector<Osd>{{OSD_MODULE_FIRMWARE, FWU_OSD_CANCELLED}}));
  EXPECT_EQ(EngineFirmwareUpgradeStatus(), FWU_READY);
  EXPECT_EQ(UsbInUse(), 0);
  EXPECT_EQ(InActiveBus, 6);
  EXPECT_EQ(sMivarState.State, 0u);
  EXPECT_TRUE(gmMivarLock.IsFree());

  ProcessData c{};
  c.Cmd = PROCESS_CALIBRATION;
  c.Source = USB;
  c.Arg.BusNumber = 7;
  SetUsbPortInfo(7, USB_CLASS_MASS_STORAGE);
  SetUsbStatus(7, 1);
  sCalibrationInfo.BrevikCalFound = 1;
  SetEngineCalibrationStatus(CALIB_STARTED);
  EXPECT_EQ(CalibrationHandler(c), 0);
  // Calibration is off on this monitor: the job says so and ends.
  EXPECT_EQ(Osds().back(), (Osd{OSD_MODULE_CALIBRATION, CALIB_OSD_DISABLED}));
  EXPECT_EQ(InActiveBus, 7);
  EXPECT_EQ(sCalibrationInfo.BrevikCalFound, 0);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
  EXPECT_TRUE(gmMivarLock.IsFree());

  // A job whose slot a forced sleep gave back cannot free the next job's.
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(gmMivarLock.TryTake(&first));
  gmMivarLock.Give();
  ASSERT_TRUE(gmMivarLock.TryTake(&second));
  gmMivarLock.Give(first);
  EXPECT_FALSE(gmMivarLock.IsFree());
  gmMivarLock.Give(second);
  EXPECT_TRUE(gmMivarLock.IsFree());
}

// The inactive bus names a stick that is there: set from a stick's own bus
// only, never from a request's bus field (an instrument's bus, or the bytes
// of a web or device-link request), and never after the stick's removal.
TEST_F(UsbTest, TheInactiveBusIsAStickThatIsThere) {
  struct Case {
    const char* name;
    int16_t source;
    int32_t requestBus;  // the request's bus field
    int stick;           // the stick record's bus; -1 none
    bool pulled;         // the stick removed before the job ends
    int inactive;
  } const cases[] = {
      {"stick job", USB, 7, 7, false, 7},
      {"stick pulled during the job", USB, 7, 7, true, -1},
      {"instrument job", USB, 1, -1, false, -1},
      {"web job", WEB, 0x0100, -1, false, -1},
      {"device-link job", USB_HOST, 0x0B000000, -1, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetUsbState();
    if (c.stick >= 0) {
      SetUsbPortInfo(c.stick, USB_CLASS_MASS_STORAGE);
      SetUsbStatus(c.stick, 1);
    }
    if (c.pulled) HandleUSBRemoveBus(c.stick);
    ProcessData d{};
    d.Cmd = PROCESS_CALIBRATION;
    d.Source = c.source;
    d.Arg.BusNumber = c.requestBus;
    EXPECT_EQ(CalibrationHandler(d), 0);
    EXPECT_EQ(InActiveBus, c.inactive);
    std::lock_guard<std::mutex> lock(gmUsbStatusLock);
    EXPECT_EQ(sUsbStatus.BusNumber, -1);
    EXPECT_EQ(sUsbStatus.InUse, 0);
  }
  // A stick seen while the engine was busy, handled after its removal.
  ResetUsbState();
  const unsigned seen = UsbRemovals(5);
  HandleUSBRemoveBus(5);
  EXPECT_FALSE(SetInActiveStick(5, seen));
  EXPECT_EQ(InActiveBus, -1);
  EXPECT_TRUE(SetInActiveStick(5, UsbRemovals(5)));
  EXPECT_EQ(InActiveBus, 5);
  HandleUSBRemoveBus(5);
  EXPECT_EQ(InActiveBus, -1);
}

// A stick with a package and a BrevikCal file pulled while the user is asked
// which job to run: the stick is gone, so it is not the inactive one.
TEST_F(UsbTest, AStickPulledDuringTheQuestionLeavesNoInactiveBus) {
  StartDetect();
  Stick(4, {"Q48v_Firmware_2.2.0.tar.gz", "brevikcal.xml"});
  const std::string dev = StickDevice(4);
  ASSERT_TRUE(Eventually(
      [&] {
        const std::vector<Osd> osds = Osds();
        return std::find(osds.begin(), osds.end(), Osd{OSD_MODULE_CALIBRATION, CALIB_OSD_WHICH_JOB}) != osds.end();
      },
      kHandling));
  Remove(dev);
  ASSERT_TRUE(WaitHanded(1));
  EXPECT_TRUE(NoMoreInbox());
  EXPECT_EQ(InActiveBus, -1);
  EXPECT_EQ(sMivarState.State, 0u);
  EXPECT_EQ(UsbInUse(), 0);
}

// The road from a plugged stick through the engine to the job's result.
TEST_F(UsbTest, AStickUpdateRunsItsJobThread) {
  InsertWebDBString(FW_STATUS, "0", 5, "Firmware Status");
  StartDetect();
  Stick(2, {"Q48v_Firmware_2.2.0.tar.gz"});
  StickDevice(2);
  auto m = TakeInbox();
  ASSERT_TRUE(m.has_value());
  // The user agrees; the file is no signed package.
  app_->ScriptOsd(OSD_MODULE_FIRMWARE, 1, {0});
  ASSERT_EQ(ProcessMivarEngineMessage(&*m), 0);
  ASSERT_TRUE(Eventually([this] { return !Osds().empty() && Osds().back().id == 12; })) << "OSD (1, 12)";
  EXPECT_TRUE(Eventually([] { return UsbInUse() == 0 && gmMivarLock.IsFree() && sMivarState.State == 0; }));
  EXPECT_EQ(InActiveBus, 2);
}

// ---- Removal ----

struct RemovalCase {
  int fw, calib;
  std::vector<Osd> osds;
  int wake;  // status handed to the reply wait; -1 none
  bool calibWake;
  int fwAfter, calibAfter;
  bool stopped;  // the firmware job is asked to stop
};

TEST_F(UsbTest, RemovingTheStickInUse) {
  const RemovalCase cases[] = {
      {FWU_STARTED, CALIB_READY, {{1, FWU_OSD_CANCELLED}}, 2, false, FWU_STARTED, CALIB_READY, false},
      {FWU_READY,
       CALIB_USER_CONFIRMATION,
       {{2, CALIB_OSD_DEVICE_REMOVED}},
       2,
       true,
       FWU_READY,
       CALIB_USER_CONFIRMATION,
       false},
      {FWU_READY, CALIB_STARTED, {{2, CALIB_OSD_DEVICE_REMOVED}}, 2, true, FWU_READY, CALIB_STARTED, false},
      {FWU_READY,
       CALIB_DOWNLOAD_INPROGRESS,
       {{2, CALIB_OSD_DOWNLOAD_FAILED}},
       -1,
       false,
       FWU_READY,
       DOWNLOAD_COMPLETED,
       false},
      {FWU_READY, CALIB_READY, {}, -1, false, FWU_READY, CALIB_READY, false},
      // Last: the stop it asks for stays until the next firmware job starts.
      {FWU_VALIDATION_INPROGRESS, CALIB_READY, {{1, FWU_OSD_FAILED}}, -1, false, FWU_READY, CALIB_READY, true},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fw) + "/" + std::to_string(c.calib));
    ResetUsbState();
    app_->ClearRecords();
    const size_t before = Osds().size();
    SetEngineFirmwareUpgradeStatus(c.fw);
    SetEngineCalibrationStatus(c.calib);
    sMivarState.State = FWU_USB;
    sMivarState.Source = USB;
    SetUsbPortInfo(12, USB_CLASS_MASS_STORAGE);
    SetUsbStatus(12, 1);
    sInstallCertificateInfo.Present = 3;
    sInstallCertificateInfo.Port[0] = 12;
    sInstallCertificateInfo.Port[1] = 1;
    sCalibrationInfo.BrevikCalFound = 1;
    InActiveBus = 1;
    ArmConfirmation(1);
    HandleUSBRemoveBus(12);
    std::vector<Osd> osds = Osds();
    EXPECT_EQ(std::vector<Osd>(osds.begin() + before, osds.end()), c.osds);
    {
      std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
      EXPECT_EQ(gCondPredicate, c.wake >= 0 ? 1 : 0);
      if (c.wake >= 0) {
        EXPECT_EQ(gResponseStatus, c.wake);
      }
    }
    EXPECT_EQ(CalibUserResponse, c.calibWake ? 1 : 0);
    if (c.calibWake) {
      EXPECT_EQ(sCalibrationParams.UserResponse, 2);
    }
    EXPECT_EQ(sCalibrationInfo.BrevikCalFound, c.calibWake ? 0 : 1);
    EXPECT_EQ(EngineFirmwareUpgradeStatus(), c.fwAfter);
    EXPECT_EQ(EngineCalibrationStatus(), c.calibAfter);
    EXPECT_EQ(FirmwareJobStopRequested(), c.stopped);
    EXPECT_EQ(sMivarState.State, c.osds.empty() ? static_cast<uint32_t>(FWU_USB) : 0u);
    EXPECT_EQ(TesmarStatus.load(), 1);
    {
      std::lock_guard<std::mutex> lock(gmUsbStatusLock);
      EXPECT_EQ(sUsbStatus.InUse, 0);
      EXPECT_EQ(sUsbStatus.BusNumber, -1);
      EXPECT_EQ(sUsbStatus.DeviceType, 0);
    }
    EXPECT_EQ(sInstallCertificateInfo.Present, 2);
    EXPECT_EQ(sInstallCertificateInfo.Port[0], -1);
    EXPECT_EQ(sInstallCertificateInfo.Port[1], 1);
    EXPECT_EQ(InActiveBus, 1);  // another bus: left alone
    ClearState();
  }
}

struct ColorimeterRemovalCase {
  int kind, calib;
  uint32_t state;
  Osd osd;  // {0, 0} none
  int wake;
  bool cleared;
};

TEST_F(UsbTest, RemovingTheInstrument) {
  const ColorimeterRemovalCase cases[] = {
      {STANDARD_CALIBRATION, CALIB_USER_CONFIRMATION, PROCESS_CALIBRATION, {2, 20}, 2, true},
      {FACTORY_CALIBRATION, CALIB_STANDARD_INPROGRESS, PROCESS_CALIBRATION, {0, 0}, 2, false},
      {FACTORY_CALIBRATION, CALIB_STANDARD_INPROGRESS, 0, {0, 0}, -1, false},
      {BREVIK_LUT_UPLOAD, CALIB_USER_CONFIRMATION, PROCESS_CALIBRATION, {2, 20}, 4, true},
      {THIRD_PARTY_CALIBRATION, CALIB_STARTED, PROCESS_CALIBRATION, {2, 20}, 2, false},
  };
  for (const ColorimeterRemovalCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.calib));
    ResetUsbState();
    const size_t before = Osds().size();
    sCalibrationInfo.ColorimeterFound = 1;
    sCalibrationInfo.ColorimeterPort = 3;
    sCalibrationInfo.BrevikCalFound = 1;
    sCalibrationParams.CalibrationType = static_cast<uint8_t>(c.kind);
    SetEngineCalibrationStatus(c.calib);
    sMivarState.State = c.state;
    sMivarState.Source = USB;
    ArmConfirmation(1);
    HandleUSBRemoveBus(3);
    std::vector<Osd> osds = Osds();
    EXPECT_EQ(osds.size() - before, c.osd.module ? 1u : 0u);
    if (c.osd.module) {
      EXPECT_EQ(osds.back(), c.osd);
    }
    {
      std::lock_guard<std::mutex> lock(gmTesmarResponseCondLock);
      EXPECT_EQ(gCondPredicate, c.wake >= 0 ? 1 : 0);
      if (c.wake >= 0) {
        EXPECT_EQ(gResponseStatus, c.wake);
      }
    }
    EXPECT_EQ(sCalibrationInfo.BrevikCalFound, c.cleared ? 0 : 1);
    EXPECT_EQ(sMivarState.State, c.cleared ? 0u : c.state);
    EXPECT_EQ(sCalibrationInfo.ColorimeterFound, 0);
    EXPECT_EQ(sCalibrationInfo.ColorimeterPort, -1);
    ClearState();
  }
}

TEST_F(UsbTest, DescriptorWalkStaysInsideTheBytesRead) {
  // A length below 3 ends the walk; a length running past the end is not
  // followed; the last interface wins.
  std::vector<uint8_t> d = Descriptors({3, 8});
  EXPECT_EQ(LastInterfaceClass(d.data(), d.size()), 8);
  std::vector<uint8_t> stop = Descriptors({3});
  stop.insert(stop.end(), {2, 4, 0, 0, 0, 8});
  stop.insert(stop.end(), {9, 4, 1, 0, 1, 8, 0, 0, 0});
  EXPECT_EQ(LastInterfaceClass(stop.data(), stop.size()), 3);
  std::vector<uint8_t> cut = Descriptors({3});
  cut.insert(cut.end(), {9, 4, 1, 0});  // an interface cut short by the end of the file
  EXPECT_EQ(LastInterfaceClass(cut.data(), cut.size()), 3);
  std::vector<uint8_t> longer = Descriptors({3});
  longer.insert(longer.end(), {250, 4, 1, 0, 1, 8});
  EXPECT_EQ(LastInterfaceClass(longer.data(), longer.size()), 8);  // inside the bytes: taken
}

TEST_F(UsbTest, UnreadableDescriptorsSkipTheDevice) {
  StartDetect();
  Stick(2, {"Q48v_Firmware_2.2.0.tar.gz"});
  Add({2, 1, "0781", "5567", {8}}, "", std::vector<uint8_t>(12, 9));  // too short
  Stick(3, {"Q48v_Firmware_2.2.0.tar.gz"});
  std::vector<uint8_t> big = Descriptors({8});
  big.resize(1024, 0);
  Add({3, 1, "0781", "5567", {8}}, "", big);  // 1024 bytes: too long
  Add({4, 1, "05e3", "0608", {9}}, "");       // read in turn after them
  ASSERT_TRUE(WaitHanded(1));
  EXPECT_EQ(USBDevicesHandedOn() - base_, 1u);
  EXPECT_TRUE(NoMoreInbox());
}

// The walk takes at most 49 interface descriptors: of fifty, the last one is
// never looked at; of forty-nine, the last one is the class.
TEST_F(UsbTest, TheWalkStopsAfterFortyNineInterfaces) {
  std::vector<int> classes(48, 3);
  classes.push_back(8);
  const std::vector<uint8_t> fortyNine = Descriptors(classes);
  EXPECT_EQ(LastInterfaceClass(fortyNine.data(), fortyNine.size()), 8);
  classes.back() = 3;
  classes.push_back(8);
  const std::vector<uint8_t> fifty = Descriptors(classes);
  EXPECT_EQ(LastInterfaceClass(fifty.data(), fifty.size()), 3);
}

// A descriptors file of 17 bytes or of 1024 is refused, one of 18 or of 1023
// is read: of the four devices added before a stick, two are handed on, and
// the stick after them posts its job.
TEST_F(UsbTest, DescriptorFileSizesOnBothSidesOfTheirEdges) {
  StartDetect();
  const std::vector<uint8_t> hub = Descriptors({9});
  ASSERT_LT(hub.size(), 1023u);
  struct Case {
    int bus;
    size_t size;
  } cases[] = {{2, 17}, {3, 18}, {4, 1023}, {6, 1024}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = hub;
    bytes.resize(c.size, 0);  // cut short, or padded with zeros (a length of 0 ends the walk)
    Add({c.bus, 1, "05e3", "0608", {9}}, "", bytes);
  }
  Stick(5, {"Q48v_Firmware_2.2.0.tar.gz"});
  StickDevice(5);
  auto m = TakeInbox(kSettle);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Data.Arg.BusNumber, 5);
  ASSERT_TRUE(WaitHanded(3));
  EXPECT_EQ(USBDevicesHandedOn() - base_, 3u) << "the 18 and 1023 bytes, and the stick";
  EXPECT_TRUE(NoMoreInbox());
}

}  // namespace
