// The LUT upload and download jobs against the simulated monitor, in process
// over the real bus with the receiver thread running: uploads from a stick,
// the web folder and the USB device link checked in the simulator's store,
// download round trips that reproduce the uploaded files, the download under
// dropped, repeated and late packets, and the bounds of its waits.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "HostileTree.h"
#include "LutFixture.h"
#include "MIVArBrevikCal.h"
#include "MIVArCalibPeers.h"
#include "MIVArCalibration.h"
#include "MIVArColorMath.h"
#include "MIVArDBHandler.h"
#include "MIVArEngineRecords.h"
#include "MIVArErrStatus.h"
#include "MIVArFlash.h"
#include "MIVArLUTDownload.h"
#include "MIVArLUTJobs.h"
#include "MIVArLUTReceive.h"
#include "MIVArLUTUpload.h"
#include "MIVArRegisterModel.h"
#include "MIVArUsbHostHandler.h"
#include "MIVArWorkFolders.h"
#include "SimAppFixture.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "tesmarpanel/Panel.h"

namespace {

using namespace simapp;
namespace fs = std::filesystem;

constexpr int kBus = 3;
constexpr const char* kSerial = "MV24A00042";  // the simulated monitor's serial number
int StickBus() { return kBus; }
int gSyncs = 0;
int CountSync() {
  ++gSyncs;
  return 0;
}

using namespace lutfixture;

const char* kTarget =
    R"(<target_primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="120" external="false"/>)";

std::string UploadEntry(int num, const std::string& name, const std::string& folder) {
  return R"(<upload><lut_details num=")" + std::to_string(num) + R"(" name=")" + name + R"(" store="user" folder=")" +
         folder +
         R"("/><primaries rx="0.64" ry="0.33" gx="0.3" gy="0.6" bx="0.15" by="0.06" wx="0.3127" wy="0.329" wY="160"/>)" +
         R"(<gamma value="2.2"/></upload>)";
}

std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<brevikcal>" + body + "</brevikcal>\n"; }

class LutJobsTest : public SimAppTest {
 protected:
  void SetUp() override {
    SimAppTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateWebDB(), 0);
    ASSERT_EQ(CreateStatusDB(), 0);
    ASSERT_EQ(CreateColorSpaceParamDB(), 0);
    CreateDB = 0;
    StartReceiver();
    ASSERT_EQ(ReadManagementDatafromTesmar(), 0);
    ASSERT_EQ(ReadColorSpaceParam(), 0);
    Settle();
    gStickBusNumber = StickBus;
    gSyncUSB = CountSync;
    gSyncs = 0;
    ResetMivarStateRecord();
    SetEngineCalibrationStatus(CALIB_STARTED);
    IntializeBrevikcalXMLVariables();
    ASSERT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_WEB), 0);
    DrainWebQueue();
  }
  void TearDown() override {
    ResetCalibPeerHooks();
    ResetMivarStateRecord();
    SimAppTest::TearDown();
  }

  std::string Stick(const std::string& rel = "") const {
    return root_->At("/media/zadozovizad" + std::to_string(kBus) + "/" + rel);
  }
  std::string Upload(const std::string& rel = "") const { return root_->At(std::string(MIVAR_UPLOAD_DIR) + rel); }

  int Verdict(const std::string& xml) {
    EXPECT_TRUE(mivartest::WriteFile(Stick("brevikcal.xml"), xml));
    IntializeBrevikcalXMLVariables();
    if (ParseBrevikCalXMLFile(Stick("brevikcal.xml").c_str()) != 0) return -100;
    return ValidateBrevikCalXML();
  }

  // A stick upload job of the given entries (preset, name, folder, set).
  struct Entry {
    int num;
    std::string name, folder;
    LutSet set;
  };
  void UploadFromStick(const std::vector<Entry>& entries) {
    std::string body = std::string(kTarget) + R"(<upload_lut entries=")" + std::to_string(entries.size()) + R"(">)";
    for (const Entry& e : entries) {
      WriteSet(Stick(e.folder), e.name, e.num, e.set);
      body += UploadEntry(e.num, e.name, e.folder);
    }
    ASSERT_EQ(Verdict(Doc(body + "</upload_lut>")), UPLOAD_LUT);
    sMivarState.Source = USB;
    app_->ScriptOsd(OSD_MODULE_CALIBRATION, CALIB_OSD_UPLOAD_START, {0}, 0, 1);
    ASSERT_EQ(InitiateLUTUploadProcess(), 0);
    ASSERT_EQ(GetRawLutAndProcessLutUpload(), 0);
    Settle();
  }

  // A web upload of a set to the active preset.
  void UploadFromWeb(const std::string& name, int active, const LutSet& s) {
    WriteSet(Upload(), name, active, s);
    sMivarState.Source = WEB;
    ASSERT_EQ(InitiateLUTUploadProcess(), 0);
    ASSERT_EQ(GetRawLutAndProcessLutUpload(), 0);
    Settle();
  }

  // The tables the scaler took for a preset, decoded the panel's own way.
  tesmarpanel::Pipeline Stored(int preset) {
    tesmarpanel::LutPacketDecoder decoder;
    for (const std::vector<uint8_t>& p : app_->LutPackets(preset)) EXPECT_TRUE(decoder.Feed(p.data(), p.size()));
    EXPECT_TRUE(decoder.Complete());
    tesmarpanel::Pipeline pipe{};
    EXPECT_TRUE(decoder.Expand(&pipe));
    return pipe;
  }
  void ExpectStored(int preset, const LutSet& s) {
    ASSERT_TRUE(app_->LutLoaded(preset));
    EXPECT_EQ(app_->LutErrors(), std::vector<std::string>{});
    const tesmarpanel::Pipeline pipe = Stored(preset);
    for (int c = 0; c < LUT_COLORS; ++c) {
      EXPECT_TRUE(std::equal(s.pre[c].begin(), s.pre[c].end(), pipe.pre[c].begin())) << "pre " << c;
      EXPECT_TRUE(std::equal(s.post[c].begin(), s.post[c].end(), pipe.post[c].begin())) << "post " << c;
    }
    EXPECT_TRUE(std::equal(s.matrix.begin(), s.matrix.end(), pipe.matrix));
  }

  // The web application's reply queue.
  std::vector<MivarMessage> DrainWebQueue() {
    std::vector<MivarMessage> out;
    MivarQueueMessage q{};
    while (msgrcv(gMsgqidWeb, &q, sizeof q.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
      MivarMessage m{};
      DecodeMivarMessage(q, &m);
      out.push_back(m);
    }
    return out;
  }

  std::vector<int> CalibrationOsds() {
    std::vector<int> ids;
    for (const tesmarsim::AppMessage& m : app_->Messages())
      if (m.osd && m.cmdId == OSD_MODULE_CALIBRATION) ids.push_back(m.msgId);
    return ids;
  }
  int Count(uint8_t cmd, uint8_t module) {
    int n = 0;
    for (const tesmarsim::AppMessage& m : app_->Messages()) n += !m.osd && m.cmdId == cmd && m.module == module;
    return n;
  }

  // A download to the USB device link's tables.
  int DownloadToHost(int preset) {
    sMivarState.Source = USB_HOST;
    std::memset(RawLutPre, 0, sizeof RawLutPre);
    std::memset(RawLutPost, 0, sizeof RawLutPost);
    std::memset(RawMatrix, 0, sizeof RawMatrix);
    EXPECT_EQ(InitiateLUTDownloadProcess(), 0);
    sBrevikCalXmlData.sLutDetails[0].PresetNum = static_cast<int16_t>(preset);
    return ProcessLUTDownload();
  }
  void ExpectHostTables(const LutSet& s) {
    for (int c = 0; c < LUT_COLORS; ++c) {
      EXPECT_EQ(std::memcmp(RawLutPre[c], s.pre[c].data(), sizeof RawLutPre[c]), 0) << "pre " << c;
      EXPECT_EQ(std::memcmp(RawLutPost[c], s.post[c].data(), sizeof RawLutPost[c]), 0) << "post " << c;
    }
    EXPECT_EQ(std::memcmp(RawMatrix, s.matrix.data(), sizeof RawMatrix), 0);
  }
};

TEST_F(LutJobsTest, StickUploadOfTwoPresetsReachesTheScalersStore) {
  const LutSet a = MakeSet(1, true), b = MakeSet(2, false);
  UploadFromStick({{3, "Proofing", "up3", a}, {4, "Print", "up4", b}});
  ExpectStored(3, a);
  ExpectStored(4, b);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_UPLOAD_INPROGRESS);

  // The preset record: the file's name and primaries, u'v' computed from the
  // stored xy, custom white point; the colour-space table follows the scaler.
  const std::vector<uint8_t> r = app_->State().PresetRecord(3);
  ColorSpacePresets p;
  std::memcpy(&p, r.data(), sizeof p);
  EXPECT_EQ(std::string(p.PresetName, strnlen(p.PresetName, PRESET_NAME_LEN)), "Proofing");
  EXPECT_EQ(p.WhitePointType, CUSTOM_WP);
  for (const auto& [xy, uv] : {std::pair{p.RedXY, p.RedUV}, {p.WhitePointXY, p.WhitePointUV}}) {
    const double x = xy.x / 1000.0, y = xy.y / 1000.0, d = -2 * x + 12 * y + 3;
    EXPECT_EQ(uv.u, std::lround(std::floor(4 * x / d * 1000 + 0.5)));
    EXPECT_EQ(uv.v, std::lround(std::floor(9 * y / d * 1000 + 0.5)));
  }
  char name[MIVAR_PRESET_NAME_TEXT_LEN] = {};
  ASSERT_EQ(RetrieveColorspaceName(4, name, sizeof name), 0);
  EXPECT_STREQ(name, "Print");

  // Per preset: the question once, then OSD 31, the preset, its packets, the
  // record, the report request and the end of the upload, in this order.
  EXPECT_EQ(CalibrationOsds(),
            (std::vector<int>{CALIB_OSD_UPLOAD_START, CALIB_OSD_UPLOAD_IN_PROGRESS, CALIB_OSD_UPLOAD_IN_PROGRESS}));
  std::vector<std::string> order;
  for (const tesmarsim::AppMessage& m : app_->Messages()) {
    std::string w = m.osd ? "osd" + std::to_string(m.msgId) : std::to_string(m.cmdId) + "," + std::to_string(m.module);
    if (m.osd && m.msgId == CALIB_OSD_UPLOAD_START) continue;
    if (order.empty() || order.back() != w) order.push_back(w);
  }
  const std::vector<std::string> one = {"osd31", "2,12", "2,4", "2,11", "7,12", "2,22"};
  std::vector<std::string> want = one;
  want.insert(want.end(), one.begin(), one.end());
  EXPECT_TRUE(InOrder(order, want));
  EXPECT_EQ(Count(2, 4), 67 + 9 + 67);  // a's post-LUT has steep tables
}

TEST_F(LutJobsTest, WebUploadMovesItsFilesAndLoadsTheActivePreset) {
  const int active = ReadActivePreset();
  ASSERT_GE(active, 0);
  const LutSet s = MakeSet(3, true);
  WriteSet(Upload(), "Mine", active, s);
  ASSERT_TRUE(mivartest::WriteFile(Upload("notes.md"), "kept"));
  sMivarState.Source = WEB;
  ASSERT_EQ(InitiateLUTUploadProcess(), 0);
  EXPECT_EQ(sBrevikCalXmlData.LutDetailsLimit, 1);
  ASSERT_EQ(GetRawLutAndProcessLutUpload(), 0);
  Settle();
  ExpectStored(active, s);
  const SetFiles f = FileNames("Mine", active);
  for (const std::string& n : {f.pre, f.post, f.matrix}) {
    EXPECT_TRUE(fs::exists(Upload("0/" + n))) << n;
    EXPECT_FALSE(fs::exists(Upload(n))) << n;
  }
  EXPECT_TRUE(fs::exists(Upload("notes.md")));
  EXPECT_TRUE(DrainWebQueue().empty());  // the success reply is the caller's
}

TEST_F(LutJobsTest, FileFailuresShowTheirOsdAndSendNothing) {
  const int active = ReadActivePreset();
  const SetFiles f = FileNames("Bad", active);
  struct Case {
    const char* what;
    std::string file;     // replaced ("" none)
    std::string content;  // "" removes the file
    int osd;
  };
  const std::string shortLut = "LUT: 1 1024\n# x #\n1\n2\n3\n";
  const Case cases[] = {
      {"post-LUT missing: no matrix read", f.post, "", CALIB_OSD_LUT_FILE_BAD},
      {"pre-LUT ends early", f.pre, shortLut, CALIB_OSD_LUT_FILE_SHORT},
      {"value above 14 bits", f.post, "LUT: 1 1024\n16384\n", CALIB_OSD_LUT_FILE_BAD},
      {"matrix line of two values", f.matrix, "1024\t0\n0\t1024\t0\n0\t0\t1024\n", CALIB_OSD_LUT_FILE_BAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Upload());
    WriteSet(Upload(), "Bad", active, MakeSet(0, false));
    if (c.content.empty()) fs::remove(Upload(c.file));
    else ASSERT_TRUE(mivartest::WriteFile(Upload(c.file), c.content));
    app_->ClearRecords();
    sMivarState.Source = WEB;
    ASSERT_EQ(InitiateLUTUploadProcess(), 0);
    EXPECT_EQ(GetRawLutAndProcessLutUpload(), IGNORE);
    Settle();
    EXPECT_EQ(CalibrationOsds(), std::vector<int>{c.osd});
    EXPECT_EQ(Count(2, 4) + Count(2, 12) + Count(2, 11), 0);
    const std::vector<MivarMessage> replies = DrainWebQueue();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Type, 1);
    EXPECT_EQ(replies[0].Data.Cmd, PROCESS_CALIBRATION);
    EXPECT_EQ(replies[0].Data.Arg.sWebCmd.sRegdetails[0].Status, 0xFF);
  }
  // Nothing to upload at all.
  sBrevikCalXmlData.LutDetailsLimit = 0;
  EXPECT_EQ(GetRawLutAndProcessLutUpload(), FAILURE);
}

// The upload folder is the web application's: a link in the working
// folder's or a file's place, or a FIFO in a file's, is not moved through or
// read; the upload fails with the bad-file OSD and what a link points at is
// left alone.
TEST_F(LutJobsTest, WebUploadNeverMovesOrReadsThroughALink) {
  const int active = ReadActivePreset();
  const SetFiles f = FileNames("Bad", active);
  for (mivartest::Hostile kind :
       {mivartest::Hostile::kLinkAtFolder, mivartest::Hostile::kLinkAtFile, mivartest::Hostile::kFifoAtFile}) {
    SCOPED_TRACE(mivartest::Name(kind));
    fs::remove_all(Upload());
    WriteSet(Upload(), "Bad", active, MakeSet(0, false));
    const mivartest::Outside outside(root_->At("/outside"));
    const std::string work = Upload("0");
    ASSERT_TRUE(mivartest::Plant(kind, work, f.pre, outside));
    const auto before = mivartest::Tree(outside.folder);
    app_->ClearRecords();
    sMivarState.Source = WEB;
    ASSERT_EQ(InitiateLUTUploadProcess(), 0);
    EXPECT_EQ(GetRawLutAndProcessLutUpload(), IGNORE);
    Settle();
    EXPECT_EQ(CalibrationOsds(), std::vector<int>{CALIB_OSD_LUT_FILE_BAD});
    EXPECT_EQ(Count(2, 4) + Count(2, 12) + Count(2, 11), 0);
    EXPECT_EQ(mivartest::Tree(outside.folder), before);
    EXPECT_EQ(DrainWebQueue().size(), 1u);
  }
}

TEST_F(LutJobsTest, UsbDeviceLinkUploadAndDownload) {
  // The PC tool sends each table in four packets of 256 values, then the matrix.
  const LutSet s = MakeSet(4, true);
  std::vector<uint8_t> buf(HOST_RECEIVE_BUFFER, 0);
  for (int type = 0; type < 2; ++type) {
    const Tables& t = type == 0 ? s.pre : s.post;
    for (int c = 0; c < LUT_COLORS; ++c) {
      for (int p = 0; p < 4; ++p) {
        std::fill(buf.begin(), buf.end(), 0);
        buf[0] = STORE_LUT_DATA_USB_HOST;
        buf[2] = static_cast<uint8_t>((type == 0 ? LUT_KIND_PRE : LUT_KIND_POST) | ColorHeader(c) |
                                      (p < 3 ? LUT_HDR_MORE : 0));
        for (int i = 0; i < HOST_LUT_PACKET_VALUES; ++i) {
          const uint16_t v = t[c][p * HOST_LUT_PACKET_VALUES + i];
          buf[3 + 2 * i] = static_cast<uint8_t>(v);
          buf[4 + 2 * i] = static_cast<uint8_t>(v >> 8);
        }
        GetLutDatafromUsbHost(buf.data());
      }
    }
  }
  std::fill(buf.begin(), buf.end(), 0);
  buf[0] = STORE_LUT_DATA_USB_HOST;
  buf[2] = LUT_KIND_MATRIX;
  for (int i = 0; i < 9; ++i) {
    buf[3 + 2 * i] = static_cast<uint8_t>(s.matrix[i]);
    buf[4 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s.matrix[i]) >> 8);
  }
  GetLutDatafromUsbHost(buf.data());
  ExpectHostTables(s);

  const int active = ReadActivePreset();
  sMivarState.Source = USB_HOST;
  ASSERT_EQ(InitiateLUTUploadProcess(), 0);
  ASSERT_EQ(GetRawLutAndProcessLutUpload(), 0);
  Settle();
  ExpectStored(active, s);

  // Back again: the downloaded tables land where the host commands fetch them.
  ASSERT_EQ(DownloadToHost(active), 0);
  ExpectHostTables(s);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
}

TEST_F(LutJobsTest, StickDownloadRoundTripReproducesTheFiles) {
  const LutSet a = MakeSet(5, true), b = MakeSet(6, false);
  UploadFromStick({{3, "Proofing", "up3", a}, {4, "Print", "up4", b}});
  const std::string out3 = Stick(std::string("d3") + kSerial), out4 = Stick(std::string("d4") + kSerial);
  ASSERT_TRUE(mivartest::WriteFile(out3 + "/old.txt", "stale"));  // the folder is emptied first
  ASSERT_EQ(Verdict(Doc(R"(<download_lut entries="2"><lut_details num="3" folder="d3"/>)"
                        R"(<lut_details num="4" folder="d4"/></download_lut>)")),
            DOWNLOAD_LUT);
  app_->ClearRecords();
  sMivarState.Source = USB;
  app_->ScriptOsd(OSD_MODULE_CALIBRATION, CALIB_OSD_DOWNLOAD_START, {0}, 0, 1);
  ASSERT_EQ(InitiateLUTDownloadProcess(), 0);
  ASSERT_EQ(ProcessLUTDownload(), 0);
  Settle();

  for (const auto& [folder, name, num, set] :
       {std::tuple{out3, std::string("Proofing"), 3, &a}, std::tuple{out4, std::string("Print"), 4, &b}}) {
    SCOPED_TRACE(name);
    const SetFiles f = FileNames(name, num);
    // Compared whole, not printed: a table file is 3079 lines.
    EXPECT_TRUE(mivartest::ReadFile(folder + "/" + f.pre) == LutText(name, true, set->pre)) << f.pre;
    EXPECT_TRUE(mivartest::ReadFile(folder + "/" + f.post) == LutText(name, false, set->post)) << f.post;
    EXPECT_EQ(mivartest::ReadFile(folder + "/" + f.matrix), MatrixText(name, set->matrix));
  }
  EXPECT_FALSE(fs::exists(out3 + "/old.txt"));
  EXPECT_EQ(gSyncs, 2);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
  EXPECT_EQ(CalibrationOsds(), (std::vector<int>{CALIB_OSD_DOWNLOAD_START, CALIB_OSD_DOWNLOAD_IN_PROGRESS}));
  // Each piece stored once and acknowledged once.
  const LutDownloadCounters n = GetLutDownloadCounters();
  const tesmarsim::LutDownloadStats d = app_->Downloads();
  EXPECT_EQ(d.completed, 2);
  EXPECT_EQ(n.repeated + n.stray + n.nacks, 0);
  EXPECT_EQ(d.acks, Count(2, 6));

  // The web folder gets the same files and their archive.
  sMivarState.Source = WEB;
  ASSERT_EQ(InitiateLUTDownloadProcess(), 0);
  sBrevikCalXmlData.sLutDetails[0].PresetNum = 3;
  std::memcpy(sBrevikCalXmlData.sLutDetails[0].PresetName, "Proofing", 9);
  ASSERT_EQ(ProcessLUTDownload(), 0);
  const std::string web = root_->At("/home/divudazorivEdo/tmpfs/Upload-Download/Download/");
  EXPECT_TRUE(mivartest::ReadFile(web + FileNames("Proofing", 3).post) == LutText("Proofing", false, a.post));
  EXPECT_TRUE(fs::exists(web + "Proofing.tar.gz"));
}

// Faults timed against the download's 5 s piece wait: they run at a scale
// that leaves that wait two seconds, far above a loaded machine's delay in
// handing the simulator's pieces over (at 500 ms one ran out and a piece came
// twice).
struct PieceFaultCase {
  const char* name;
  const char* what;
  tesmarsim::PieceFault fault;
  int n;
  int ms;  // system milliseconds
  bool nacked, repeated;
};
void PrintTo(const PieceFaultCase& c, std::ostream* os) { *os << c.what; }

const PieceFaultCase kPieceFaults[] = {
    {"Dropped", "dropped pieces come again after acknowledge 0", tesmarsim::PieceFault::kDrop, 2, 0, true, false},
    {"Repeated", "repeated pieces are stored and acknowledged once", tesmarsim::PieceFault::kDuplicate, 3, 0, false,
     true},
    {"LateWithinTheWait", "late within the wait", tesmarsim::PieceFault::kDelay, 2, 2000, false, false},
    {"LatePastTheWait", "late past the wait: asked again, the second copy dropped", tesmarsim::PieceFault::kDelay, 1,
     7000, true, true},
};

class LutDownloadFaults : public LutJobsTest, public ::testing::WithParamInterface<PieceFaultCase> {
 protected:
  double RootTimeScale() const override { return 2.5; }
};

TEST_P(LutDownloadFaults, DownloadUnderAPacketFault) {
  const int active = ReadActivePreset();
  const LutSet s = MakeSet(7, true);
  UploadFromWeb("Faults", active, s);
  const PieceFaultCase& c = GetParam();
  SCOPED_TRACE(c.what);
  app_->ClearRecords();
  const tesmarsim::LutDownloadStats before = app_->Downloads();
  app_->LutPieceFaultNext(c.fault, c.n, c.ms);
  ASSERT_EQ(DownloadToHost(active), 0);
  ExpectHostTables(s);
  const LutDownloadCounters n = GetLutDownloadCounters();
  EXPECT_EQ(n.nacks > 0, c.nacked) << n.nacks;
  EXPECT_EQ(n.repeated > 0, c.repeated) << n.repeated;
  if (c.fault == tesmarsim::PieceFault::kDuplicate) {
    EXPECT_EQ(n.repeated, c.n);
  }
  const tesmarsim::LutDownloadStats d = app_->Downloads();
  EXPECT_EQ(d.completed - before.completed, 1);
  EXPECT_EQ(d.acks - before.acks, n.acks);  // no packet answered twice
  EXPECT_EQ(n.stored, n.acks);
  Settle();
}

INSTANTIATE_TEST_SUITE_P(Pieces, LutDownloadFaults, ::testing::ValuesIn(kPieceFaults),
                         [](const ::testing::TestParamInfo<PieceFaultCase>& i) { return std::string(i.param.name); });

TEST_F(LutJobsTest, PacketsDuringAnAcknowledgeAreCountedNotMissed) {
  // Without an answer delay the next piece is raised while the job's
  // acknowledge exchange is still on the bus: each is counted and answered
  // with 1, none waits for a time-out.
  const int active = ReadActivePreset();
  const LutSet s = MakeSet(8, false);
  UploadFromWeb("Quick", active, s);
  app_->SetAnswerDelay(0);
  app_->ClearRecords();
  ASSERT_EQ(DownloadToHost(active), 0);
  ExpectHostTables(s);
  const LutDownloadCounters n = GetLutDownloadCounters();
  EXPECT_EQ(n.nacks, 0);
  EXPECT_EQ(n.repeated, 0);
  for (const tesmarsim::AppMessage& m : app_->Messages())
    if (!m.osd && m.cmdId == 2 && m.module == CALIB_SUB_PACKET_ACK) {
      EXPECT_EQ(m.arg, (Bytes{1}));
    }
  EXPECT_EQ(Count(2, 6), n.stored);
}

TEST_F(LutJobsTest, DownloadWaitsAreBounded) {
  const int active = ReadActivePreset();
  UploadFromWeb("Bound", active, MakeSet(9, false));

  // The scaler stops sending: acknowledged 0 a few times, then given up.
  app_->ClearRecords();
  app_->LutPieceFaultNext(tesmarsim::PieceFault::kDrop, 100000);
  EXPECT_EQ(DownloadToHost(active), FAILURE);
  EXPECT_EQ(GetLutDownloadCounters().nacks, LUT_DOWNLOAD_QUIET_WAITS - 1);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
  app_->LutPieceFaultNext(tesmarsim::PieceFault::kDrop, 0);
  Settle();

  // The preset's details never come: asked a bounded number of times, and the
  // tables are never requested.
  app_->ClearRecords();
  app_->NeverAnswer(TESMAR_MSG_CALIBRATION, CALIB_SUB_PRESET_DETAILS);
  EXPECT_EQ(DownloadToHost(active), FAILURE);
  EXPECT_EQ(Count(2, CALIB_SUB_PRESET_DETAILS), LUT_DOWNLOAD_DETAILS_TRIES);
  EXPECT_EQ(Count(2, CALIB_SUB_DOWNLOAD_START), 0);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
  Settle();
}

TEST_F(LutJobsTest, AnEndWithoutTablesWritesNothing) {
  // A preset whose tables were never uploaded: the scaler sends its end alone.
  sMivarState.Source = WEB;
  const std::string web = root_->At("/home/divudazorivEdo/tmpfs/Upload-Download/Download/");
  ASSERT_TRUE(mivartest::WriteFile(web + "kept.txt", "x"));
  ASSERT_EQ(InitiateLUTDownloadProcess(), 0);
  EXPECT_EQ(ProcessLUTDownload(), FAILURE);
  EXPECT_EQ(app_->Downloads().completed, 1);
  EXPECT_TRUE(fs::exists(web + "kept.txt"));
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
}

}  // namespace
