// The host-link commands of the PC calibration tool: the command thread that
// reads one command a second from the OUT endpoint, the dispatch by the first
// byte and one operation per command. Everything from the PC is bounded here
// before it is used: register counts, ids and texts, LUT positions and the
// BrevikCal record's texts.
#include "MIVArColorSpaceDB.h"
#include "MIVArLUTFiles.h"
#include "MIVArLUTReceive.h"
#include "MIVArUsbHostHandler.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "MIVArByteOrder.h"
#include "MIVArCalibration.h"
#include "MIVArDBHandler.h"
#include "MIVArDebug.h"
#include "MIVArEthernetHandler.h"
#include "MIVArLUTHandler.h"
#include "MIVArRegisterModel.h"
#include "MIVArUsbGadget.h"
#include "MIVArWebDatabase.h"
#include "TesmarAppMsg.h"
#include "daemon/base/MIVArMsgQueueHandler.h"
#include "platform/clock.h"
#include "platform/gadget.h"

namespace {

constexpr int kCommandPauseMs = 1000;
// Polling step of the bounded waits on queue 2.
constexpr int kReplyPollMs = 10;

// Byte offsets of a settings request and reply (the ProcessData layout).
constexpr size_t kOffCount = 5;
constexpr size_t kOffGroup = 6;
constexpr size_t kOffEntry0 = 7;
constexpr size_t kEntrySize = 7;
constexpr size_t kEntryStatus = 2;
constexpr size_t kEntryValue = 3;
constexpr size_t kMacOffset = 10;
constexpr size_t kMacTextLen = 20;
constexpr size_t kProcessDataLen = sizeof(ProcessData);

bool Busy() { return sMivarState.State != 0; }

// The host link's place in its tables (commands 9 and 14), the command
// thread's alone: the scaler's LUT download moves a position of its own on
// the receiver thread, which a PC fetching meanwhile must not move, and each
// command thread has its own.
thread_local int gHostLutPosition = 0;
thread_local int gHostColorIndex = 0;

int ReplyStatus(uint8_t cmd, uint8_t status) {
  const uint8_t reply[sizeof(StatusData)] = {cmd, status};
  return WriteToUsbHost(reply, sizeof reply);
}

// The 36 ProcessData bytes of a record, as they travel (the queue text).
void RecordBytes(const MivarMessage& m, uint8_t* out) {
  MivarQueueMessage qm;
  EncodeMivarMessage(m, &qm);
  std::memcpy(out, qm.text, kProcessDataLen);
}

MivarMessage RecordFromBytes(const uint8_t* data) {
  MivarQueueMessage qm;
  std::memset(&qm, 0, sizeof qm);
  std::memcpy(qm.text, data, kProcessDataLen);
  MivarMessage m;
  DecodeMivarMessage(qm, &m);
  m.Type = 0;
  return m;
}

// ---- Queue 2 ----

int HostQueue() {
  if (MivarEngineMessageQueueCreate(MSG_QUEUE_USB_HOST) != 0) return -1;
  return MivarQueueId(MSG_QUEUE_USB_HOST);
}

// Takes one message without waiting: 1 taken, 0 none, -1 error.
int TakeHostReply(MivarMessage* msg) {
  int id = HostQueue();
  if (id < 0) return -1;
  MivarQueueMessage qm;
  std::memset(&qm, 0, sizeof qm);
  ssize_t n = msgrcv(id, &qm, MIVAR_QUEUE_TEXT_LEN, 0, MSG_NOERROR | IPC_NOWAIT);
  if (n < 0) return (errno == ENOMSG || errno == EINTR) ? 0 : -1;
  DecodeMivarMessage(qm, msg);
  return 1;
}

// Replies nobody waits for any more (a wait that ran out, an earlier thread)
// must never answer the next request.
void DrainHostQueue() {
  MivarMessage stale;
  int n = 0;
  while (TakeHostReply(&stale) == 1) ++n;
  if (n) MIVAR_PROG("discarded %d stale replies on the host queue\n", n);
}

// Waits up to seconds (scaled) for the engine's reply. 0, or -1 at the
// bound, on a stop or a queue failure.
int AwaitHostReply(MivarMessage* msg, int seconds) {
  const auto end = platform::DeadlineAfter(std::chrono::seconds(seconds));
  for (;;) {
    int r = TakeHostReply(msg);
    if (r == 1) return 0;
    if (r < 0) return -1;
    if (platform::Clock::now() >= end) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (!UsbHostPause(kReplyPollMs)) {
      errno = ECANCELED;
      return -1;
    }
  }
}

// Hands a request to the engine (on the daemon's own path, never the shared
// inbox) and waits for its reply up to seconds; a request the engine has not
// taken by then is taken back. -1 post failed, -2 no reply.
int AskEngine(const MivarMessage& req, MivarMessage* reply, int seconds) {
  DrainHostQueue();
  const uint64_t ticket = MivarPostFromDeviceLink(req);
  if (ticket == 0) return -1;
  if (AwaitHostReply(reply, seconds) != 0) {
    MivarWithdrawDeviceLinkRequest(ticket);
    return -2;
  }
  return 0;
}

// Waits for the reply of a job the request starts, as long as that job holds
// the engine: the engine takes the request within the settings bound, the
// job's own bounds end it, and it answers before it lets the engine go. A job
// that ended (or was abandoned) without a reply is answered as failed at once.
// HOST_JOB_REPLY_WAIT_S bounds a job that never ends. 0, or -1 (errno set).
int AwaitJobReply(uint64_t ticket, MivarMessage* msg) {
  const auto takenBy = platform::DeadlineAfter(std::chrono::seconds(HOST_SETTINGS_REPLY_WAIT_S));
  const auto end = platform::DeadlineAfter(std::chrono::seconds(HOST_JOB_REPLY_WAIT_S));
  for (;;) {
    int r = TakeHostReply(msg);
    if (r == 1) return 0;
    if (r < 0) return -1;
    const MivarLinkRequestState state = MivarDeviceLinkRequestState(ticket);
    const auto now = platform::Clock::now();
    if ((state == LINK_REQUEST_PENDING && now >= takenBy) || now >= end) {
      MivarWithdrawDeviceLinkRequest(ticket);
      errno = ETIMEDOUT;
      return -1;
    }
    if (state == LINK_REQUEST_GONE || (state == LINK_REQUEST_HANDLED && !RequesterHoldsEngine(USB_HOST))) {
      // Handled, and no job of the link holds the engine: its reply, if it
      // sent one, is on the queue now.
      if (TakeHostReply(msg) == 1) return 0;
      MIVAR_ERR("the job ended without a reply %s\n", "AwaitJobReply");
      errno = ENOMSG;
      return -1;
    }
    if (!UsbHostPause(kReplyPollMs)) {
      errno = ECANCELED;
      return -1;
    }
  }
}

// ---- Settings ----

bool ReadEntryText(uint8_t group, uint8_t reg, char* text, size_t size) {
  if (reg == INFO_COLOR_SPACE) return RetrieveColorspaceDetailsDB(reg, group, text, size) == 0;
  if (group == COLOR_SPACE_ID && ((reg >= 2 && reg <= 17) || reg == 19 || reg == 20))
    return RetrievePrimariesfromColorspaceDB(reg, text, size) == 0;
  return RetrieveMivarSettingsDB(reg, group, text, size) == 0;
}

// A request the reply buffer or the record cannot carry: refused before
// anything is asked. Texts beyond what 128 bytes hold would overrun the reply.
bool RequestFits(const WebCmd& w) {
  if (w.Count > MIVAR_MAX_REGISTERS) return false;
  size_t texts = 0;
  for (int i = 0; i < w.Count; ++i) {
    if (w.sRegdetails[i].Register > HOST_LAST_REGISTER) return false;
    if (w.sRegdetails[i].Type == 2) ++texts;
  }
  return HOST_SETTINGS_REPLY_LEN + texts * HOST_TEXT_VALUE_LEN <= HOST_REPLY_BUFFER;
}

}  // namespace

// ---- Transport ----

ssize_t ReadFromUsbHost(uint8_t* buf) {
  ssize_t n = platform::GadgetRead(sink_fd, buf, HOST_RECEIVE_BUFFER);
  MIVAR_PROG("ReadFromUsbHost %d : %02x %02x %02x %02x %02x\n", static_cast<int>(n), buf[0], buf[1], buf[2], buf[3],
             buf[4]);
  return n;
}

int WriteToUsbHost(const void* data, size_t length) {
  if (length == 0) return 0;
  ssize_t n = platform::GadgetWrite(source_fd, data, length);
  if (n < 0) {
    MIVAR_ERR("Failure : %s \n", std::strerror(errno));
    return -1;
  }
  return 0;
}

void USBCommHandler(void) {
  // Clean-up when the thread ends: the OUT endpoint file first, then the IN.
  struct CloseEndpoints {
    ~CloseEndpoints() {
      close_fd(&sink_fd);
      close_fd(&source_fd);
    }
  } closeEndpoints;
  DrainHostQueue();
  gHostLutPosition = 0;  // a new PC starts its tables afresh
  // The thread's own receive buffer.
  std::vector<uint8_t> buffer(HOST_RECEIVE_BUFFER);
  for (;;) {
    if (!UsbHostPause(kCommandPauseMs)) return;
    if (UsbHostStopRequested()) return;
    std::fill(buffer.begin(), buffer.end(), 0);
    ReadFromUsbHost(buffer.data());
    if (UsbHostStopRequested()) return;
    ProcessUsbHostCommunication(buffer.data());
  }
}

void ProcessUsbHostCommunication(const uint8_t* buf) {
  switch (buf[0]) {
    case PROCESS_SET_REQUEST:
    case PROCESS_GET_REQUEST: PerformMonitorSettingOperations(buf); break;
    case STORE_LUT_DATA_USB_HOST: GetLutDatafromUsbHost(buf); break;
    case GET_BREVIKCAL_DATA: UpdateBrevikCalData(buf); break;
    case PROCESS_LUT_UPLOAD_REMOTE: PerformLutUploadforUsbHost(); break;
    case GET_CALIBRATION_MODE: SendCalibrationModeUsbHost(); break;
    case PROCESS_LUT_DOWNLOAD_REMOTE: PeformLUTDownloadforUsbHost(); break;
    case GET_LUT_DOWNLOAD_DATA: SendRawLUTtoUsbHost(buf); break;
    case GET_BREVIKCAL_DETAILS: GetBrevikcalDetails(); break;
    case SHOW_TEST_PATTERN_FOR_CALIB: ShowTestPatternforUserMode(buf); break;
    case SET_TEST_PATTERN_STATUS_FOR_CALIB:
    case SET_TEST_PATTERN_STATUS_FOR_SERVICE_MODE: SetTestPatternStatus(buf); break;
    case SHOW_TEST_PATTERN_FOR_SERVICE_MODE: ShowTestPatternforServiceMode(buf); break;
    case GET_REMOTE_DETAILS:
    case SET_REMOTE_DETAILS: UpdateRemoteProfileDetails(buf); break;
    default: break;
  }
}

// ---- Settings requests (3, 8) ----

int PerformMonitorSettingOperations(const uint8_t* buf) {
  MivarMessage m = RecordFromBytes(buf);
  WebCmd& w = m.Data.Arg.sWebCmd;
  if (Busy()) {
    MIVAR_ALWAYS("STATE_CURRENTLY_AVAILABLE not");
    uint8_t reply[HOST_BUSY_SETTINGS_LEN] = {0};
    std::memcpy(reply + sizeof(int32_t), buf, kProcessDataLen);
    reply[sizeof(int32_t) + kOffEntry0 + kEntryStatus] = HOST_STATUS_FAILED;
    return WriteToUsbHost(reply, sizeof reply);
  }
  if (!RequestFits(w)) {
    MIVAR_ERR("settings request refused: count %d %s\n", w.Count, "PerformMonitorSettingOperations");
    w.sRegdetails[0].Status = MIVAR_STATUS_REFUSED;
    return SendResponseDatatoUSBHost(m);
  }
  m.Type = 1;
  m.Data.Source = USB_HOST;
  w.sRegdetails[0].Status = 0;
  MIVAR_PROG(" registe %d \n", w.sRegdetails[0].Register);

  const bool set = m.Data.Cmd == PROCESS_SET_REQUEST;
  const bool ask = w.sRegdetails[0].Register == 50 || w.GroupId == VIDEO_INPUT_ID ||
                   w.GroupId == IMAGE_ADJ_SETTINGS_ID || w.GroupId == OSTREL_INFO_ID || set;
  if (ask) {
    MivarMessage reply;
    std::memset(&reply, 0, sizeof reply);
    int r = AskEngine(m, &reply, HOST_SETTINGS_REPLY_WAIT_S);
    if (r == -1) {
      MIVAR_ERR("\"message send failed %s \n", std::strerror(errno));
      std::memset(&m, 0, sizeof m);
    } else if (r == -2) {
      MIVAR_ERR("\"message recv failed %s \n", std::strerror(errno));
      if (set) std::memset(&m, 0, sizeof m);
    } else if (set) {
      m = reply;
    }
  }
  if (UsbHostStopRequested()) return -1;
  return SendResponseDatatoUSBHost(m);
}

int SendResponseDatatoUSBHost(const MivarMessage& r) {
  const WebCmd& w = r.Data.Arg.sWebCmd;
  uint8_t reply[HOST_REPLY_BUFFER] = {0};
  if (w.sRegdetails[0].Status != 0) {
    RecordBytes(r, reply);
    return WriteToUsbHost(reply, HOST_SETTINGS_REPLY_LEN);
  }
  if (w.GroupId == REMOTE_MGMENT_ID) {
    UpdateRemoteConfigDetails(r, reply);
    return WriteToUsbHost(reply, HOST_SETTINGS_REPLY_LEN);
  }
  if (w.Count == 0) return WriteToUsbHost(reply, HOST_SETTINGS_REPLY_LEN);

  size_t length = HOST_SETTINGS_REPLY_LEN;
  const int count = w.Count <= MIVAR_MAX_REGISTERS ? w.Count : MIVAR_MAX_REGISTERS;
  reply[kOffCount] = w.Count;
  reply[kOffGroup] = w.GroupId;
  for (int i = 0; i < count; ++i) {
    const RegisterDetails& e = w.sRegdetails[i];
    uint8_t* out = reply + kOffEntry0 + i * kEntrySize;
    char text[HOST_TEXT_VALUE_LEN + 1] = {0};
    if (!ReadEntryText(w.GroupId, e.Register, text, sizeof text)) continue;
    out[0] = e.Type;
    out[1] = e.Register;
    out[kEntryStatus] = e.Status;
    switch (e.Type) {
      case 0:
        MivarPutLe16(out + kEntryValue, static_cast<uint16_t>(std::atoi(text)));
        MIVAR_PROG(" Value filled is : %d \n", std::atoi(text));
        break;
      case 3: {
        int16_t value = 0;
        if (HostThousandths(text, &value)) {
          MivarPutLe16(out + kEntryValue, static_cast<uint16_t>(value));
        } else {
          // Beyond what the field holds: no value rather than a wrong one.
          out[kEntryStatus] = HOST_STATUS_FAILED;
          MIVAR_ERR("value %s of register %d does not fit %s\n", text, e.Register, "SendResponseDatatoUSBHost");
        }
        break;
      }
      case 2:
        // Fits: RequestFits bounded the texts to the buffer.
        if (length + HOST_TEXT_VALUE_LEN > sizeof reply) break;
        std::memcpy(reply + length, text, HOST_TEXT_VALUE_LEN);
        length += HOST_TEXT_VALUE_LEN;
        MIVAR_PROG(" Value filled is : %s \n", text);
        break;
      default: break;
    }
  }
  return WriteToUsbHost(reply, length);
}

bool HostThousandths(const char* text, int16_t* value) {
  if (text == nullptr || value == nullptr) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !std::isfinite(v)) return false;
  const double thousandths = std::trunc(v * 1000.0);
  if (thousandths < INT16_MIN || thousandths > INT16_MAX) return false;
  *value = static_cast<int16_t>(thousandths);
  return true;
}

int UpdateRemoteConfigDetails(const MivarMessage& r, uint8_t* out) {
  RemoteConfig rc;
  std::memset(&rc, 0, sizeof rc);
  RetrieveIPConfigfromMIVAr(&rc);
  UpdateWebDBString(IP_ADDRESS, std::string(rc.IPAddress, strnlen(rc.IPAddress, MIVAR_IP_TEXT_LEN)).c_str(),
                    REMOTE_MGMENT_ID);
  UpdateWebDBString(SUBNET_MASK, std::string(rc.SubnetMask, strnlen(rc.SubnetMask, MIVAR_IP_TEXT_LEN)).c_str(),
                    REMOTE_MGMENT_ID);
  UpdateWebDBString(GATEWAY, std::string(rc.Gateway, strnlen(rc.Gateway, MIVAR_IP_TEXT_LEN)).c_str(), REMOTE_MGMENT_ID);

  const WebCmd& w = r.Data.Arg.sWebCmd;
  std::memset(out, 0, HOST_SETTINGS_REPLY_LEN);
  out[kOffCount] = w.Count;
  const int count = w.Count <= MIVAR_MAX_REGISTERS ? w.Count : MIVAR_MAX_REGISTERS;
  for (int i = 0; i < count; ++i) {
    const uint8_t reg = w.sRegdetails[i].Register;
    uint8_t* e = out + kOffEntry0 + i * kEntrySize;
    e[1] = reg;
    e[kEntryStatus] = 0;
    char text[MIVAR_SETTING_TEXT_LEN] = {0};
    RetrieveMivarSettingsDB(reg, REMOTE_MGMENT_ID, text, sizeof text);
    if (reg == IP_ADDRESS || reg == SUBNET_MASK || reg == GATEWAY) {
      e[0] = 1;
      uint8_t bytes[4] = {0, 0, 0, 0};
      SplitIPAddress(text, bytes);
      std::memcpy(e + kEntryValue, bytes, 4);
    } else if (reg == MAC_ADDRESS) {
      e[0] = 2;
      std::memcpy(out + kMacOffset, text, std::min(kMacTextLen, sizeof text));
    } else {
      e[0] = 0;
      MivarPutLe16(e + kEntryValue, static_cast<uint16_t>(std::atoi(text)));
    }
  }
  return 0;
}

// ---- LUT packets (9, 14) ----

int GetLutDatafromUsbHost(const uint8_t* buf) {
  if (Busy()) {
    MIVAR_ALWAYS("STATE_CURRENTLY_AVAILABLE not");
    return ReplyStatus(STORE_LUT_DATA_USB_HOST, HOST_STATUS_FAILED);
  }
  const uint8_t header = buf[offsetof(LutDownloadData, Header)];
  const uint8_t kind = header & LUT_KIND_MASK;
  if (gHostLutPosition == 0) {
    int colour = (header >> 4) & 0x03;
    if (colour != 3) gHostColorIndex = colour;
  }
  if (kind == LUT_KIND_PRE || kind == LUT_KIND_POST) {
    if (gHostLutPosition < 0 || gHostLutPosition + HOST_LUT_PACKET_VALUES > LUT_TABLE_SIZE || gHostColorIndex < 0 ||
        gHostColorIndex >= LUT_COLORS) {
      // More than a table's four packets without an end: refused, and the
      // next packet starts a table again.
      MIVAR_ERR("LUT packet beyond the table at %d %s\n", gHostLutPosition, "GetLutDatafromUsbHost");
      gHostLutPosition = 0;
      return ReplyStatus(STORE_LUT_DATA_USB_HOST, HOST_STATUS_FAILED);
    }
    uint16_t* table = kind == LUT_KIND_POST ? RawLutPost[gHostColorIndex] : RawLutPre[gHostColorIndex];
    const uint8_t* values = buf + offsetof(LutDownloadData, RawLut);
    for (int i = 0; i < HOST_LUT_PACKET_VALUES; ++i) table[gHostLutPosition + i] = MivarGetLe16(values + 2 * i);
    gHostLutPosition += HOST_LUT_PACKET_VALUES;
  } else if (kind == LUT_KIND_MATRIX) {
    const uint8_t* values = buf + offsetof(LutMatrixData, Matrix);
    for (int i = 0; i < 9; ++i) RawMatrix[i / 3][i % 3] = static_cast<int16_t>(MivarGetLe16(values + 2 * i));
    MIVAR_PROG("no more Data ");
    gHostLutPosition = 0;
    return ReplyStatus(STORE_LUT_DATA_USB_HOST, HOST_STATUS_DONE);
  }
  if (!(header & LUT_HDR_MORE)) {
    MIVAR_PROG("no more Data ");
    gHostLutPosition = 0;
  }
  return ReplyStatus(STORE_LUT_DATA_USB_HOST, HOST_STATUS_DONE);
}

int SendRawLUTtoUsbHost(const uint8_t* buf) {
  const uint8_t header = buf[offsetof(LutDownloadData, Header)];
  const uint8_t kind = header & LUT_KIND_MASK;
  int colour = (header >> 4) & 0x03;
  if (colour == 3) colour = 0;
  int rc = 0;
  if (kind == LUT_KIND_PRE || kind == LUT_KIND_POST) {
    if (gHostLutPosition < 0 || gHostLutPosition + HOST_LUT_PACKET_VALUES > LUT_TABLE_SIZE) {
      MIVAR_ERR("LUT fetch beyond the table at %d %s\n", gHostLutPosition, "SendRawLUTtoUsbHost");
      gHostLutPosition = 0;
      return ReplyStatus(GET_LUT_DOWNLOAD_DATA, HOST_STATUS_FAILED);
    }
    uint8_t reply[sizeof(LutDownloadData)] = {0};
    reply[0] = GET_LUT_DOWNLOAD_DATA;
    const uint16_t* table = kind == LUT_KIND_POST ? RawLutPost[colour] : RawLutPre[colour];
    uint8_t* values = reply + offsetof(LutDownloadData, RawLut);
    for (int i = 0; i < HOST_LUT_PACKET_VALUES; ++i)
      MivarPutLe16(values + 2 * i, static_cast<uint16_t>(table[gHostLutPosition + i]));
    gHostLutPosition += HOST_LUT_PACKET_VALUES;
    rc = WriteToUsbHost(reply, sizeof reply);
  } else if (kind == LUT_KIND_MATRIX) {
    uint8_t reply[sizeof(LutMatrixData)] = {0};
    uint8_t* values = reply + offsetof(LutMatrixData, Matrix);
    for (int i = 0; i < 9; ++i) MivarPutLe16(values + 2 * i, static_cast<uint16_t>(RawMatrix[i / 3][i % 3]));
    gHostLutPosition = 0;
    rc = WriteToUsbHost(reply, sizeof reply);
  }
  if (gHostLutPosition >= LUT_TABLE_SIZE) {
    MIVAR_PROG("no more Data ");
    gHostLutPosition = 0;
  }
  return rc;
}

// ---- BrevikCal record (10, 15) ----

namespace {

// A text field of the record: read up to its terminator or its full size
// (the bytes behind a terminator cleared) and, as it names files and folders
// later, nothing a path could be bent with.
bool TextFieldSafe(char* field, size_t size) {
  size_t len = strnlen(field, size);
  std::memset(field + len, 0, size - len);
  std::string_view text(field, len);
  return text.empty() || SafePathComponent(text) == text;
}

}  // namespace

int UpdateBrevikCalData(const uint8_t* buf) {
  if (Busy()) {
    MIVAR_ALWAYS("STATE_CURRENTLY_AVAILABLE not");
    return ReplyStatus(STORE_LUT_DATA_USB_HOST, HOST_STATUS_FAILED);
  }
  BrevikCalXmlData record;
  std::memcpy(&record, buf + 1, sizeof record);
  bool ok = TextFieldSafe(record.PresetName, sizeof record.PresetName);
  for (LutDetails& d : record.sLutDetails) {
    ok = ok && TextFieldSafe(d.PresetName, sizeof d.PresetName);
    ok = ok && TextFieldSafe(d.Folder, sizeof d.Folder);
  }
  if (!ok) {
    MIVAR_ERR("BrevikCal record with an unusable text refused %s\n", "UpdateBrevikCalData");
    return ReplyStatus(STORE_LUT_DATA_USB_HOST, HOST_STATUS_FAILED);
  }
  sBrevikCalXmlData = record;
  return ReplyStatus(STORE_LUT_DATA_USB_HOST, HOST_STATUS_DONE);
}

int GetBrevikcalDetails(void) {
  uint8_t reply[sizeof(BrevikcalDetails)] = {0};
  reply[0] = GET_BREVIKCAL_DETAILS;
  reply[1] = HOST_STATUS_DONE;
  std::memcpy(reply + offsetof(BrevikcalDetails, sBrevikCalXmlData), &sBrevikCalXmlData, sizeof(BrevikCalXmlData));
  return WriteToUsbHost(reply, sizeof reply);
}

// ---- Remote LUT jobs and the calibration mode (11, 12, 13) ----

namespace {

// Starts the calibration job of kind (11 upload, 13 download) and waits for
// its end. True when the job's reply carries status 0.
bool RunRemoteLutJob(int kind, const char* sendText, const char* recvText) {
  // The job raises BrevikCalFound once it runs (a refused request leaves it).
  MivarMessage req;
  std::memset(&req, 0, sizeof req);
  req.Type = 1;
  req.Data.Cmd = PROCESS_CALIBRATION;
  req.Data.Source = USB_HOST;
  req.Data.Arg.sWebCmd.sRegdetails[0].Register = static_cast<uint8_t>(kind);
  MivarMessage reply;
  std::memset(&reply, 0, sizeof reply);
  DrainHostQueue();
  const uint64_t ticket = MivarPostFromDeviceLink(req);
  if (ticket == 0) {
    MIVAR_ERR(sendText, std::strerror(errno));
    return false;
  }
  if (AwaitJobReply(ticket, &reply) != 0) {
    MIVAR_ERR(recvText, std::strerror(errno));
    return false;
  }
  return reply.Data.Arg.sWebCmd.sRegdetails[0].Status == 0;
}

}  // namespace

int PerformLutUploadforUsbHost(void) {
  if (Busy()) {
    MIVAR_ALWAYS("STATE_CURRENTLY_AVAILABLE not");
    return ReplyStatus(0, HOST_STATUS_FAILED);
  }
  bool ok = RunRemoteLutJob(PROCESS_LUT_UPLOAD_REMOTE, "\" message send failed %s \n ", "message recv failed %s \n");
  if (UsbHostStopRequested()) return -1;
  return ReplyStatus(PROCESS_LUT_UPLOAD_REMOTE, ok ? HOST_STATUS_DONE : HOST_STATUS_FAILED);
}

int PeformLUTDownloadforUsbHost(void) {
  if (Busy()) {
    MIVAR_ALWAYS("STATE_CURRENTLY_AVAILABLE not");
    return ReplyStatus(PROCESS_LUT_DOWNLOAD_REMOTE, HOST_STATUS_FAILED);
  }
  bool ok = RunRemoteLutJob(PROCESS_LUT_DOWNLOAD_REMOTE, "\"message send failed %s \n", "\"message recv failed %s \n");
  gHostLutPosition = 0;  // the PC fetches the tables from their start
  if (ok) GprobeShowTesmarOSD(OSD_MODULE_CALIBRATION, HOST_OSD_LUT_DOWNLOADED, nullptr);
  if (UsbHostStopRequested()) return -1;
  return ReplyStatus(PROCESS_LUT_DOWNLOAD_REMOTE, ok ? HOST_STATUS_DONE : HOST_STATUS_FAILED);
}

int SendCalibrationModeUsbHost(void) {
  // The question waits in the one reply slot: the engine is claimed for it,
  // so no job or request starts meanwhile.
  MivarStateClaim claim = 0;
  if (Busy() || !ClaimState(THREAD_BUSY, &claim)) {
    MIVAR_ALWAYS("STATE_CURRENTLY_AVAILABLE not");
    return ReplyStatus(GET_CALIBRATION_MODE, HOST_STATUS_FAILED);
  }
  uint8_t mode = 0;
  const int asked = ReadCalibrationModeFromTesmar(&mode);
  ReleaseState(claim);
  if (UsbHostStopRequested()) return -1;
  return ReplyStatus(GET_CALIBRATION_MODE, asked == 0 ? mode : HOST_STATUS_FAILED);
}

// ---- Test patterns (16 to 19) ----

namespace {

// Sends scaler message (cmd, module) and waits for its answer (the same
// message and module, id `answer`): 0 when answered with status 0, else 0xFF.
// The exchange waits for the reply slot while a job or request awaits an
// answer there (the person's answer to a question is theirs), up to the
// pattern's own bound: then it is answered as failed without being sent.
uint8_t PatternExchange(uint8_t cmd, uint8_t module, void* arg, uint8_t answer) {
  if (!TakeReplySlotForLink(HOST_PATTERN_ANSWER_WAIT_S)) return HOST_STATUS_FAILED;
  struct GiveBack {
    ~GiveBack() { GiveReplySlotBack(); }
  } giveBack;
  ArmConfirmationFrom(cmd, answer, module);
  UINT8 status = TESMAR_STATUS_NO_ANSWER;
  if (SendCmdArgtoTesmar(cmd, module, arg) != 0) {
    std::unique_lock<std::mutex> lock(gmTesmarResponseCondLock);
    EndReplyWaitLocked();
    return HOST_STATUS_FAILED;
  }
  if (WaitForConfirmation(answer, HOST_PATTERN_ANSWER_WAIT_S, &status) != 0) return HOST_STATUS_FAILED;
  return status == 0 ? HOST_STATUS_DONE : HOST_STATUS_FAILED;
}

}  // namespace

int ShowTestPatternforUserMode(const uint8_t* buf) {
  ColorSet patch;
  std::memcpy(&patch, buf + 2, sizeof patch);
  uint8_t status = PatternExchange(TESMAR_MSG_CALIBRATION, CALIB_SUB_PC_PATCH, &patch, CALIB_SUB_PC_PATCH);
  if (UsbHostStopRequested()) return -1;
  return ReplyStatus(SHOW_TEST_PATTERN_FOR_CALIB, status);
}

int SetTestPatternStatus(const uint8_t* buf) {
  uint8_t value = buf[1];
  const bool calib = buf[0] == SET_TEST_PATTERN_STATUS_FOR_CALIB;
  uint8_t status = calib ? PatternExchange(TESMAR_MSG_CALIBRATION, CALIB_SUB_PC_PATTERN, &value, CALIB_SUB_PC_PATTERN)
                         : PatternExchange(TESMAR_MSG_SERVICE_MODE, 0, &value, 0);
  if (UsbHostStopRequested()) return -1;
  return ReplyStatus(buf[0], status);
}

int ShowTestPatternforServiceMode(const uint8_t* buf) {
  uint8_t value = buf[1];
  uint8_t status = PatternExchange(TESMAR_MSG_SERVICE_MODE, 1, &value, 1);
  if (UsbHostStopRequested()) return -1;
  return ReplyStatus(SHOW_TEST_PATTERN_FOR_SERVICE_MODE, status);
}

// ---- Asset texts (20, 21) ----

int UpdateRemoteProfileDetails(const uint8_t* buf) {
  if (Busy()) {
    MIVAR_ALWAYS("STATE_CURRENTLY_AVAILABLE not");
    return ReplyStatus(0, HOST_STATUS_FAILED);
  }
  uint8_t reply[sizeof(RemoteProfileData)];
  std::memcpy(reply, buf, sizeof reply);
  const uint8_t kind = reply[offsetof(RemoteProfileData, RegisterId)];
  if (kind > HOST_LAST_PROFILE_TEXT) return ReplyStatus(buf[0], HOST_STATUS_FAILED);
  char* text = reinterpret_cast<char*>(reply + offsetof(RemoteProfileData, String));
  if (buf[0] == GET_REMOTE_DETAILS) {
    std::memset(text, 0, REMOTE_PROFILE_STRING_LEN);
    RetrieveCustomAssetTag(text, REMOTE_PROFILE_STRING_LEN, kind);
  } else {
    text[REMOTE_PROFILE_STRING_LEN - 1] = '\0';  // echoed as a terminated text
  }
  reply[offsetof(RemoteProfileData, Status)] = HOST_STATUS_DONE;
  return WriteToUsbHost(reply, sizeof reply);
}
