// The queue record on real System V queues keyed by a temporary root's key files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TempRoot.h"
#include "daemon/include/MIVArCommon.h"
#include "daemon/base/MIVArMsgQueueHandler.h"

namespace {

MivarMessage SetRequest() {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = PROCESS_SET_REQUEST;
  m.Data.Source = 7;
  WebCmd& w = m.Data.Arg.sWebCmd;
  w.SequenceNo = 0x21;
  w.Count = 4;
  w.GroupId = 4;
  for (int i = 0; i < 4; ++i) {
    w.sRegdetails[i].Type = static_cast<uint8_t>(0x30 + i);
    w.sRegdetails[i].Register = static_cast<uint8_t>(87 + i);
    w.sRegdetails[i].Status = static_cast<uint8_t>(0x40 + i);
  }
  // IPv4 address 192.168.1.20 in network order in the data bytes.
  const uint8_t ip[4] = {192, 168, 1, 20};
  std::memcpy(w.sRegdetails[0].RegisterValue.DataValue, ip, 4);
  w.sRegdetails[1].RegisterValue.Value = -2;
  return m;
}

// Reads one message from a queue without waiting; false when it is empty.
bool TryReceive(int type, MivarMessage* out) {
  if (MivarEngineMessageQueueCreate(type) != 0) return false;
  MivarQueueMessage qm;
  if (msgrcv(MivarQueueId(type), &qm, MIVAR_QUEUE_TEXT_LEN, 0, IPC_NOWAIT | MSG_NOERROR) < 0) return false;
  DecodeMivarMessage(qm, out);
  return true;
}

// An unrelated account (nobody, no groups) makes the queue of key and leaves
// a message in it; with handOver it then gives the queue to root with the
// daemon's group and the peers' mode, so that the queue looks the daemon's
// own. The queue id, or -1.
constexpr uid_t kStranger = 65534;
int MadeByAStranger(key_t key, bool handOver) {
  const gid_t daemonGroup = getegid();
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kStranger, kStranger, kStranger) != 0 ||
        setresuid(kStranger, kStranger, kStranger) != 0)
      _exit(2);
    const int id = msgget(key, IPC_CREAT | IPC_EXCL | 0666);
    MivarQueueMessage m{};
    m.mtype = 1;
    m.text[0] = PROCESS_FACTORY_RESET;
    if (id == -1 || msgsnd(id, &m, sizeof m.text, IPC_NOWAIT) != 0) _exit(3);
    if (handOver) {
      msqid_ds ds{};
      if (msgctl(id, IPC_STAT, &ds) != 0) _exit(4);
      ds.msg_perm.uid = 0;
      ds.msg_perm.gid = daemonGroup;
      ds.msg_perm.mode = 0660;
      if (msgctl(id, IPC_SET, &ds) != 0) _exit(5);
    }
    _exit(0);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return msgget(key, 0);
}

}  // namespace

TEST(MivarMessageEncoding, FieldsSitAtTheirRecordOffsets) {
  MivarMessage m = SetRequest();
  MivarQueueMessage qm;
  EncodeMivarMessage(m, &qm);
  EXPECT_EQ(qm.mtype, 1);
  // Record byte b is text byte b - 4.
  EXPECT_EQ(qm.text[0], PROCESS_SET_REQUEST);
  EXPECT_EQ(qm.text[1], 0);
  EXPECT_EQ(qm.text[2], 7);
  EXPECT_EQ(qm.text[4], 0x21);
  EXPECT_EQ(qm.text[5], 4);
  EXPECT_EQ(qm.text[6], 4);
  EXPECT_EQ(qm.text[13 - 4], 0x40) << "status of entry 0 is record byte 13";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(qm.text[12 + 7 * i - 4], 87 + i) << "register id of entry " << i;
  const uint8_t ip[4] = {192, 168, 1, 20};
  EXPECT_EQ(0, std::memcmp(qm.text + 14 - 4, ip, 4)) << "IPv4 bytes stay in network order";
  EXPECT_EQ(qm.text[21 - 4], 0xFE);  // -2 little-endian
  EXPECT_EQ(qm.text[22 - 4], 0xFF);
  for (int b = 36; b < 40; ++b) EXPECT_EQ(qm.text[b], 0) << "trailing byte " << b;

  MivarMessage back;
  DecodeMivarMessage(qm, &back);
  EXPECT_EQ(0, std::memcmp(&back, &m, sizeof(m)));
  EXPECT_EQ(back.Data.Arg.sWebCmd.sRegdetails[1].RegisterValue.Value, -2);
}

// Every field with a value of its own, so that a field at another offset, or
// one byte of a field left out, shows in the text and back in the record.
TEST(MivarMessageEncoding, EveryFieldAtItsBytesBothWays) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Type = 1;
  m.Data.Cmd = 0x0102;
  m.Data.Source = 0x0304;
  WebCmd& w = m.Data.Arg.sWebCmd;
  w.SequenceNo = 0x05;
  w.Count = 0x06;
  w.GroupId = 0x07;
  for (int i = 0; i < 4; ++i) {
    RegisterDetails& r = w.sRegdetails[i];
    r.Type = static_cast<uint8_t>(0x10 + i);
    r.Register = static_cast<uint8_t>(0x20 + i);
    r.Status = static_cast<uint8_t>(0x30 + i);
    for (int b = 0; b < 4; ++b) r.RegisterValue.DataValue[b] = static_cast<uint8_t>(0x40 + 0x10 * b + i);
  }
  const uint8_t want[40] = {
      0x02, 0x01, 0x04, 0x03,                    // Cmd, Source: little-endian
      0x05, 0x06, 0x07,                          // SequenceNo, Count, GroupId
      0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70,  // entry 0: Type, Register, Status, value bytes
      0x11, 0x21, 0x31, 0x41, 0x51, 0x61, 0x71,  // entry 1
      0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72,  // entry 2
      0x13, 0x23, 0x33, 0x43, 0x53, 0x63, 0x73,  // entry 3
      0x00,                                      // the union's last byte
      0x00, 0x00, 0x00, 0x00,                    // four trailing bytes
  };
  MivarQueueMessage qm;
  EncodeMivarMessage(m, &qm);
  EXPECT_EQ(qm.mtype, 1);
  for (int b = 0; b < 40; ++b) EXPECT_EQ(qm.text[b], want[b]) << "text byte " << b;

  MivarQueueMessage in;
  in.mtype = 1;
  std::memcpy(in.text, want, sizeof want);
  MivarMessage back;
  DecodeMivarMessage(in, &back);
  EXPECT_EQ(back.Data.Cmd, 0x0102);
  EXPECT_EQ(back.Data.Source, 0x0304);
  EXPECT_EQ(back.Data.Arg.sWebCmd.SequenceNo, 0x05);
  EXPECT_EQ(back.Data.Arg.sWebCmd.Count, 0x06);
  EXPECT_EQ(back.Data.Arg.sWebCmd.GroupId, 0x07);
  for (int i = 0; i < 4; ++i) {
    const RegisterDetails& r = back.Data.Arg.sWebCmd.sRegdetails[i];
    EXPECT_EQ(r.Type, 0x10 + i) << "entry " << i;
    EXPECT_EQ(r.Register, 0x20 + i) << "entry " << i;
    EXPECT_EQ(r.Status, 0x30 + i) << "entry " << i;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(r.RegisterValue.DataValue[b], 0x40 + 0x10 * b + i) << "entry " << i;
  }
}

TEST(MivarMessageEncoding, BusNumberOverlaysTheArgument) {
  MivarMessage m;
  std::memset(&m, 0, sizeof(m));
  m.Data.Cmd = PROCESS_FWU;
  m.Data.Source = 2;
  m.Data.Arg.BusNumber = 0x01020304;
  MivarQueueMessage qm;
  EncodeMivarMessage(m, &qm);
  EXPECT_EQ(qm.text[4], 0x04);
  EXPECT_EQ(qm.text[7], 0x01);
  MivarMessage back;
  DecodeMivarMessage(qm, &back);
  EXPECT_EQ(back.Data.Arg.BusNumber, 0x01020304);
}

TEST(MivarReplies, BusyAndZeroReplies) {
  MivarMessage busy = MivarBusyReply();
  MivarQueueMessage qm;
  EncodeMivarMessage(busy, &qm);
  EXPECT_EQ(qm.mtype, 1);
  for (int b = 0; b < 40; ++b) EXPECT_EQ(qm.text[b], b == 9 ? 0xFF : 0) << "byte " << b;
  EncodeMivarMessage(MivarZeroReply(), &qm);
  EXPECT_EQ(qm.mtype, 1);
  for (int b = 0; b < 40; ++b) EXPECT_EQ(qm.text[b], 0) << "byte " << b;
}

TEST(MivarQueues, ReplyRoutingForEverySource) {
  mivartest::TempRoot root;
  struct Case {
    int source;
    int queue;  // -1: no reply
  } cases[] = {{0, -1}, {1, MSG_QUEUE_WEB},  {2, -1}, {3, -1}, {4, MSG_QUEUE_USB_HOST}, {5, -1},
               {6, -1}, {7, MSG_QUEUE_WSMAN}};
  for (const Case& c : cases) {
    sMivarState.Source = static_cast<uint32_t>(c.source);
    MivarMessage m = SetRequest();
    m.Type = 5;  // the reply always goes out with type 1
    EXPECT_EQ(SendStatusMessagetoSource(m), 0);
    for (int q = MSG_QUEUE_MIVAR_APP; q <= MSG_QUEUE_WSMAN; ++q) {
      MivarMessage got;
      bool received = TryReceive(q, &got);
      EXPECT_EQ(received, q == c.queue) << "source " << c.source << " queue " << q;
      if (received) {
        EXPECT_EQ(got.Type, 1);
        EXPECT_EQ(got.Data.Arg.sWebCmd.SequenceNo, 0x21);
      }
    }
  }
  sMivarState.Source = 0;
}

TEST(MivarQueues, InboxRoundTripAndIgnoredTrailingBytes) {
  mivartest::TempRoot root;
  ASSERT_EQ(MivarPostToEngine(SetRequest()), 0);
  MivarMessage got;
  ASSERT_EQ(MivarReceiveFromQueue(MSG_QUEUE_MIVAR_APP, &got), 0);
  MivarMessage want = SetRequest();
  EXPECT_EQ(0, std::memcmp(&got, &want, sizeof(want)));

  // A sender that puts only the 36 bytes of ProcessData, or junk in the four
  // trailing bytes, is read the same way.
  MivarQueueMessage qm;
  EncodeMivarMessage(want, &qm);
  ASSERT_EQ(msgsnd(MivarQueueId(MSG_QUEUE_MIVAR_APP), &qm, 36, 0), 0);
  std::memset(qm.text + 36, 0xAB, 4);
  ASSERT_EQ(msgsnd(MivarQueueId(MSG_QUEUE_MIVAR_APP), &qm, 40, 0), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(MivarReceiveFromQueue(MSG_QUEUE_MIVAR_APP, &got), 0);
    EXPECT_EQ(0, std::memcmp(&got.Data, &want.Data, 35)) << "message " << i;
  }

  // The message type is not looked at: one of type 7 is read in its turn,
  // before the request of type 1 queued after it.
  qm.mtype = 7;
  ASSERT_EQ(msgsnd(MivarQueueId(MSG_QUEUE_MIVAR_APP), &qm, 40, 0), 0);
  ASSERT_EQ(MivarPostToEngine(MivarZeroReply()), 0);
  ASSERT_EQ(MivarReceiveFromQueue(MSG_QUEUE_MIVAR_APP, &got), 0);
  EXPECT_EQ(got.Type, 7);
  EXPECT_EQ(got.Data.Cmd, PROCESS_SET_REQUEST);
  ASSERT_TRUE(TryReceive(MSG_QUEUE_MIVAR_APP, &got));
  EXPECT_EQ(got.Data.Cmd, 0);
}

// The engine's way in: the device link's requests come from inside the
// daemon, ahead of the shared inbox, with a ticket the link follows; on the
// inbox a record naming the link (Source 4) is refused, whoever sent it, and
// the link's bare wake-up record hands nothing to the engine.
TEST(MivarQueues, TheDeviceLinksRequestsNeverComeFromTheSharedInbox) {
  mivartest::TempRoot root;
  MivarMessage peer = SetRequest();
  peer.Data.Source = USB_HOST;
  ASSERT_EQ(MivarPostToEngine(peer), 0);
  MivarMessage web = SetRequest();
  web.Data.Source = WEB;
  ASSERT_EQ(MivarPostToEngine(web), 0);
  MivarMessage link = SetRequest();
  link.Data.Source = 0;  // the link's requests always name the link
  link.Data.Arg.sWebCmd.SequenceNo = 0x77;
  const uint64_t ticket = MivarPostFromDeviceLink(link);
  ASSERT_NE(ticket, 0u);
  EXPECT_EQ(MivarDeviceLinkRequestState(ticket), LINK_REQUEST_PENDING);

  MivarMessage got;
  uint64_t from = 0;
  ASSERT_EQ(MivarReceiveEngineRequest(&got, &from), 1);
  EXPECT_EQ(from, ticket) << "the link's request first";
  EXPECT_EQ(got.Data.Source, USB_HOST);
  EXPECT_EQ(got.Data.Arg.sWebCmd.SequenceNo, 0x77);
  EXPECT_EQ(MivarDeviceLinkRequestState(ticket), LINK_REQUEST_TAKEN);
  EXPECT_FALSE(MivarWithdrawDeviceLinkRequest(ticket)) << "taken already";
  MivarDeviceLinkRequestHandled(ticket);
  EXPECT_EQ(MivarDeviceLinkRequestState(ticket), LINK_REQUEST_HANDLED);

  ASSERT_EQ(MivarReceiveEngineRequest(&got, &from), 0) << "the peer's record naming the link";
  ASSERT_EQ(MivarReceiveEngineRequest(&got, &from), 1);
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(got.Data.Source, WEB);
  ASSERT_EQ(MivarReceiveEngineRequest(&got, &from), 0) << "the link's wake-up";
  EXPECT_FALSE(TryReceive(MSG_QUEUE_MIVAR_APP, &got));

  // A request withdrawn before the engine took it is never handed over.
  const uint64_t late = MivarPostFromDeviceLink(link);
  ASSERT_NE(late, 0u);
  EXPECT_TRUE(MivarWithdrawDeviceLinkRequest(late));
  EXPECT_EQ(MivarDeviceLinkRequestState(late), LINK_REQUEST_GONE);
  ASSERT_EQ(MivarReceiveEngineRequest(&got, &from), 0) << "its wake-up only";
  EXPECT_FALSE(TryReceive(MSG_QUEUE_MIVAR_APP, &got));
}

TEST(MivarQueues, OversizedMessageDoesNotStallTheReader) {
  mivartest::TempRoot root;
  ASSERT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP), 0);
  struct {
    long mtype;
    unsigned char text[100];
  } big;
  big.mtype = 1;
  std::memset(big.text, 0x11, sizeof(big.text));
  ASSERT_EQ(msgsnd(MivarQueueId(MSG_QUEUE_MIVAR_APP), &big, sizeof(big.text), 0), 0);
  ASSERT_EQ(MivarPostToEngine(SetRequest()), 0);

  MivarMessage got;
  ASSERT_EQ(MivarReceiveFromQueue(MSG_QUEUE_MIVAR_APP, &got), 0);
  EXPECT_EQ(got.Data.Cmd, 0x1111) << "the oversized message is read, truncated";
  ASSERT_EQ(MivarReceiveFromQueue(MSG_QUEUE_MIVAR_APP, &got), 0);
  EXPECT_EQ(got.Data.Cmd, PROCESS_SET_REQUEST) << "and the next one follows";
}

TEST(MivarQueues, RemovedQueueIsCreatedAgain) {
  mivartest::TempRoot root;
  ASSERT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP), 0);
  int first = MivarQueueId(MSG_QUEUE_MIVAR_APP);
  ASSERT_EQ(msgctl(first, IPC_RMID, nullptr), 0);
  ASSERT_EQ(MivarPostToEngine(SetRequest()), 0);
  EXPECT_NE(MivarQueueId(MSG_QUEUE_MIVAR_APP), first);
  MivarMessage got;
  ASSERT_EQ(MivarReceiveFromQueue(MSG_QUEUE_MIVAR_APP, &got), 0);
  EXPECT_EQ(got.Data.Cmd, PROCESS_SET_REQUEST);
}

TEST(MivarQueues, AWidenedQueueIsSetRightAndKeepsItsMessages) {
  mivartest::TempRoot root;
  // Made by the daemon's own user with mode 0666 and handed to another owner.
  const int id = msgget(ftok(root.At(MIVAR_QUEUE_KEY_WSMAN).c_str(), MIVAR_QUEUE_PROJECT_ID), IPC_CREAT | 0666);
  ASSERT_NE(id, -1);
  msqid_ds ds{};
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  ds.msg_perm.uid = 65534;
  ASSERT_EQ(msgctl(id, IPC_SET, &ds), 0);
  ASSERT_EQ(MivarSendToQueue(MSG_QUEUE_WSMAN, MivarBusyReply()), 0);
  ASSERT_EQ(MivarQueueId(MSG_QUEUE_WSMAN), id);
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.uid, geteuid());
  EXPECT_EQ(ds.msg_perm.gid, getegid()) << "no peer group on this machine: the daemon's own";
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0660u);
  EXPECT_EQ(ds.msg_qnum, 1u);

  // Made anew by the daemon: the USB device link's reply queue is its alone.
  ASSERT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_USB_HOST), 0);
  ASSERT_EQ(msgctl(MivarQueueId(MSG_QUEUE_USB_HOST), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  EXPECT_EQ(MivarOpenEngineQueues(), 0);
}

// The daemon's own queues, with its own owner and group but opened to
// everybody (mode 0666), are narrowed to the peers' 0660, the USB device
// link's reply queue to 0600; their messages stay.
TEST(MivarQueues, AnOwnQueueWithAWideModeIsNarrowed) {
  mivartest::TempRoot root;
  struct Case {
    int type;
    const char* keyFile;
    unsigned mode;
  } cases[] = {{MSG_QUEUE_MIVAR_APP, MIVAR_QUEUE_KEY_APP, 0660},
               {MSG_QUEUE_WEB, MIVAR_QUEUE_KEY_WEB, 0660},
               {MSG_QUEUE_USB_HOST, MIVAR_QUEUE_KEY_HOST, 0600},
               {MSG_QUEUE_WSMAN, MIVAR_QUEUE_KEY_WSMAN, 0660}};
  for (const Case& c : cases) {
    const int id = msgget(ftok(root.At(c.keyFile).c_str(), MIVAR_QUEUE_PROJECT_ID), IPC_CREAT | 0666);
    ASSERT_NE(id, -1) << c.type;
    ASSERT_EQ(MivarSendToQueue(c.type, MivarBusyReply()), 0) << c.type;
    EXPECT_EQ(MivarQueueId(c.type), id) << c.type;
    msqid_ds ds{};
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0) << c.type;
    EXPECT_EQ(ds.msg_perm.mode & 0777, c.mode) << c.type;
    EXPECT_EQ(ds.msg_qnum, 1u) << c.type;
  }
}

// A queue another run left in the machine's namespace under this test's key
// (ftok keeps 16 bits of the key file's inode) holds a stranger's message;
// the test's own queue is a fresh one of its own namespace.
TEST(MivarQueues, AQueueLeftInTheMachinesNamespaceIsNotTheTests) {
  if (geteuid() != 0) GTEST_SKIP() << "namespaces need root";
  mivartest::TempRoot root;
  const key_t key = ftok(root.At(MIVAR_QUEUE_KEY_APP).c_str(), MIVAR_QUEUE_PROJECT_ID);
  ASSERT_NE(key, -1);
  const int machine = mivartest::StartingIpcNamespace();
  ASSERT_GE(machine, 0) << "the test process shares the machine's IPC namespace";
  const int own = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);

  ASSERT_EQ(setns(machine, CLONE_NEWIPC), 0) << std::strerror(errno);
  const int left = msgget(key, IPC_CREAT | 0600);
  MivarQueueMessage stranger{};
  stranger.mtype = 1;
  const bool sent = left != -1 && msgsnd(left, &stranger, sizeof stranger.text, IPC_NOWAIT) == 0;
  ASSERT_EQ(setns(own, CLONE_NEWIPC), 0) << std::strerror(errno);
  EXPECT_TRUE(sent) << std::strerror(errno);

  MivarMessage got;
  EXPECT_FALSE(TryReceive(MSG_QUEUE_MIVAR_APP, &got)) << "the stranger's message reached the test";
  ASSERT_EQ(MivarPostToEngine(SetRequest()), 0);
  ASSERT_TRUE(TryReceive(MSG_QUEUE_MIVAR_APP, &got));
  EXPECT_EQ(got.Data.Cmd, PROCESS_SET_REQUEST);

  if (left != -1 && setns(machine, CLONE_NEWIPC) == 0) {
    msgctl(left, IPC_RMID, nullptr);
    EXPECT_EQ(setns(own, CLONE_NEWIPC), 0);
  }
  close(own);
}

// A queue another account made stays within its reach whatever owner, group
// and mode it is given afterwards (its creator keeps the owner's rights): the
// daemon removes it with what it holds and makes its own.
TEST(MivarQueues, AQueueAnotherAccountMadeIsMadeAnewWhateverItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  mivartest::TempRoot root;
  const key_t key = ftok(root.At(MIVAR_QUEUE_KEY_WEB).c_str(), MIVAR_QUEUE_PROJECT_ID);
  ASSERT_NE(key, -1);
  for (const bool handOver : {false, true}) {
    SCOPED_TRACE(handOver ? "handed to root, the daemon's group and mode 0660" : "kept by its maker");
    const int stranger = MadeByAStranger(key, handOver);
    ASSERT_NE(stranger, -1);
    msqid_ds ds{};
    ASSERT_EQ(msgctl(stranger, IPC_STAT, &ds), 0);
    ASSERT_EQ(ds.msg_perm.cuid, kStranger);
    ASSERT_EQ(ds.msg_perm.uid, handOver ? 0u : kStranger);

    ASSERT_EQ(MivarSendToQueue(MSG_QUEUE_WEB, MivarZeroReply()), 0);
    const int own = MivarQueueId(MSG_QUEUE_WEB);
    EXPECT_NE(own, stranger);
    EXPECT_EQ(msgctl(stranger, IPC_STAT, &ds), -1) << "the stranger's queue is still there";
    ASSERT_EQ(msgctl(own, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.cuid, 0u);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0660u);
    EXPECT_EQ(ds.msg_qnum, 1u) << "the daemon's reply alone";
    MivarMessage got;
    ASSERT_TRUE(TryReceive(MSG_QUEUE_WEB, &got));
    EXPECT_EQ(got.Data.Cmd, 0) << "the stranger's message was kept";
    ASSERT_EQ(msgctl(own, IPC_RMID, nullptr), 0);
  }
}

TEST(MivarQueues, MissingKeyFileFailsTheOpen) {
  mivartest::TempRoot root;
  ASSERT_EQ(std::remove(root.At("/home/divudazorivEdo/Msg_MIVArWeb.txt").c_str()), 0);
  EXPECT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_WEB), -1);
  EXPECT_EQ(MivarQueueId(MSG_QUEUE_WEB), -1);
  EXPECT_EQ(MivarEngineMessageQueueCreate(17), 0) << "a type outside 0 to 3 does nothing";
  sMivarState.Source = 1;
  EXPECT_EQ(SendStatusMessagetoSource(MivarZeroReply()), 0);
  sMivarState.Source = 0;
}

TEST(MivarQueues, ReplyToAFullQueueIsDroppedAfterTheBound) {
  mivartest::TempRoot root(1000.0);
  ASSERT_EQ(MivarEngineMessageQueueCreate(MSG_QUEUE_WEB), 0);
  int id = MivarQueueId(MSG_QUEUE_WEB);
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  ds.msg_qbytes = 80;  // room for two replies
  ASSERT_EQ(msgctl(id, IPC_SET, &ds), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(SendStatusMessagetoRequester(WEB, MivarZeroReply()), 0);
  EXPECT_EQ(MivarSendToQueue(MSG_QUEUE_WEB, MivarZeroReply()), -1) << "full queue: dropped, not blocked";
  EXPECT_EQ(SendStatusMessagetoRequester(WEB, MivarBusyReply()), 0);
  MivarMessage got;
  int n = 0;
  while (TryReceive(MSG_QUEUE_WEB, &got)) {
    EXPECT_EQ(got.Data.Arg.sWebCmd.sRegdetails[0].Status, 0);
    ++n;
  }
  EXPECT_EQ(n, 2);
}
