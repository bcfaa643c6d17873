// The command exchange against the simulated monitor on the real socket bus:
// acknowledge handling, re-reads, reopen and resend, failures, the senders'
// records and the link lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "MIVArDebug.h"
#include "TempRoot.h"
#include "TesmarComm.h"
#include "TesmarGprobeCmd.h"
#include "tesmarsim/Simulator.h"

namespace {

using Bytes = std::vector<UINT8>;

// Gives each test its own simulated monitor and an open link. The helpers read the simulator's
// records, so a test can check what reached the scaler as well as what the sender returned.
class LinkTest : public ::testing::Test {
 protected:
  // The order matters: the simulator works inside the temporary root, and TesmarCommInit needs the
  // bus to be running already.
  void SetUp() override {
    root_ = std::make_unique<mivartest::TempRoot>(100000.0);
    sim_ = std::make_unique<tesmarsim::Simulator>(root_->path());
    ASSERT_TRUE(sim_->Start());
    ASSERT_EQ(TesmarCommInit(), SUCCESS);
  }
  // Takes things down in reverse order, closing the link while its bus still exists. Module and
  // Debug are globals, so they are cleared to keep one test's log output out of the next.
  void TearDown() override {
    TesmarCommExit();
    sim_.reset();
    root_.reset();
    Module = 0;
    Debug = 0;
  }
  tesmarsim::Simulator& sim() { return *sim_; }
  // Opening the link selects the scaler once, so a count of 2 means that the bus was reopened.
  int ScalerSelects() { return sim_->bus().Stats().selectsByAddress[MIVAR_I2C_ADDR_SCALER]; }
  std::vector<tesmarsim::ReceivedCommand> Commands() { return sim_->scaler().Commands(); }
  void ExpectNoViolations() { EXPECT_EQ(sim_->log().Violations(), std::vector<std::string>{}); }

  std::unique_ptr<mivartest::TempRoot> root_;
  std::unique_ptr<tesmarsim::Simulator> sim_;
};

// The kinds differ in how a bad or negative acknowledge is treated, which is what AcknowledgeTable
// compares.
enum class Kind { Register, Application, Raw, Reset };

int Send(Kind kind) {
  // The first byte is the command's length plus one: four bytes here, so 0x05.
  static const UINT8 app[] = {0x05, 0xFF, 0x07, 0x00};
  static const UINT8 block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  switch (kind) {
    case Kind::Register: return GprobeRegisterWrite(0x0010, 0x0020);
    case Kind::Application: return GprobeCmd(app, sizeof app, GPROBE_WAIT_DEFAULT_US);
    case Kind::Raw: return GprobeFastFlashWrite(0x1000, sizeof block, block);
    case Kind::Reset: return GprobeReset(0x01);
  }
  // Reached only by a value outside the enum; 99 matches no expected result, so such a call fails
  // its check.
  return 99;
}

// The counts tell apart paths that return the same result. A write that fails and a refused reopen
// both give -1, but the scaler received no command in the first case and one in the second.
struct AckCase {
  const char* name;
  Kind kind;
  std::function<void(tesmarsim::Simulator&)> inject;
  int result;
  size_t commands;  // copies of the command the scaler received
  int answerReads;  // acknowledge reads it served
  int selects;      // scaler selections (1: only the open)
  int connections;
};

TEST_F(LinkTest, AcknowledgeTable) {
  auto none = [](tesmarsim::Simulator&) {};
  auto nack = [](tesmarsim::Simulator& s) { s.scaler().NackNext(1); };
  // The inner lambda captures n by value because it runs later, when the outer call and its
  // parameter are gone.
  auto bad = [](int n) { return [n](tesmarsim::Simulator& s) { s.scaler().BadAckChecksum(n); }; };
  // For a register write, bad(5) spoils the first read and four re-reads, and the fifth re-read
  // succeeds: 6 reads, one command. With bad(6) the fifth re-read is bad too, so the link is
  // reopened and the command resent: 7 reads, 2 commands, 2 selections. Application and reset
  // commands do not re-read; their result follows the status despite the bad checksum. A plain
  // nack gives -1 when framed and ERR_NACK when raw.
  const AckCase cases[] = {
      {"good framed", Kind::Register, none, 0, 1, 1, 1, 1},
      {"good raw", Kind::Raw, none, 0, 1, 1, 1, 1},
      {"nack framed", Kind::Register, nack, -1, 1, 1, 1, 1},
      {"nack raw", Kind::Raw, nack, ERR_NACK, 1, 1, 1, 1},
      {"bad checksum, code 0xFF, taken", Kind::Application, bad(1), 0, 1, 1, 1, 1},
      {"bad checksum, code 0xFF, refused", Kind::Application,
       [](tesmarsim::Simulator& s) {
         s.scaler().BadAckChecksum(1);
         s.scaler().NackNext(1);
       },
       -1, 1, 1, 1, 1},
      {"healed on the first re-read", Kind::Register, bad(1), 0, 1, 2, 1, 1},
      {"healed on the fifth re-read", Kind::Register, bad(5), 0, 1, 6, 1, 1},
      {"five bad re-reads: reopen and resend", Kind::Register, bad(6), 0, 2, 7, 2, 2},
      {"raw resend", Kind::Raw, bad(6), 0, 2, 7, 2, 2},
      {"bounded after the resend", Kind::Register, bad(1000), -1, 2,
       1 + GPROBE_REREADS_BEFORE_REOPEN + 1 + GPROBE_MAX_REREADS_AFTER_RESEND, 2, 2},
      {"write fails", Kind::Register, [](tesmarsim::Simulator& s) { s.bus().FailNextWrites(1); }, -1, 0, 0, 1, 1},
      {"read fails", Kind::Register, [](tesmarsim::Simulator& s) { s.bus().FailNextReads(1); }, -1, 1, 0, 1, 1},
      {"reopen refused", Kind::Register,
       [](tesmarsim::Simulator& s) {
         // Six bad reads use up the re-reads and force the reopen. Its connection is made, which
         // gives 2, but the refused selection is not counted and nothing is resent.
         s.scaler().BadAckChecksum(6);
         s.bus().RefuseNextSelects(1);
       },
       -1, 1, 6, 1, 2},
      {"bad checksum, RESET, taken", Kind::Reset, bad(1), 0, 1, 1, 1, 1},
      {"bad checksum, RESET, refused", Kind::Reset,
       [](tesmarsim::Simulator& s) {
         s.scaler().BadAckChecksum(1);
         s.scaler().NackNext(1);
       },
       -1, 1, 1, 1, 1},
  };
  for (const AckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Closing first and opening again after the counters are reset makes the row's own open count
    // as one connection and one selection.
    ASSERT_EQ(TesmarCommExit(), 0);
    sim().scaler().ClearRecords();
    // Faults can outlive their row: the bounded case injects 1000 bad checksums and uses up only a
    // few of them. Both fault counters are therefore set to zero.
    sim().scaler().BadAckChecksum(0);
    sim().scaler().NackNext(0);
    sim().bus().ResetStats();
    sim().log().Clear();
    ASSERT_EQ(TesmarCommInit(), SUCCESS);
    // Injected after the open, otherwise a fault such as a refused selection could hit
    // TesmarCommInit instead of the command under test.
    c.inject(sim());
    EXPECT_EQ(Send(c.kind), c.result);
    auto cmds = Commands();
    EXPECT_EQ(cmds.size(), c.commands);
    if (cmds.size() == 2) {
      EXPECT_EQ(cmds[0].bytes, cmds[1].bytes) << "the resend is the same command";
    }
    EXPECT_EQ(sim().scaler().AnswerReads(), c.answerReads);
    EXPECT_EQ(ScalerSelects(), c.selects);
    EXPECT_EQ(sim().bus().Stats().connections, c.connections);
    ExpectNoViolations();
  }
}

TEST_F(LinkTest, FramedCommandsArriveAsTheScalerChecksThem) {
  // The scaler checks frame, length and checksum itself; it must see the exact command.
  ASSERT_EQ(Send(Kind::Application), 0);
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_FALSE(cmds[0].raw);
  // The recorded bytes are the command as the caller passed it, without the frame put around it
  // for the bus.
  EXPECT_EQ(cmds[0].bytes, (Bytes{0x05, 0xFF, 0x07, 0x00}));
  EXPECT_EQ(cmds[0].ackStatus, GPROBE_ACK_TAKEN);
  ExpectNoViolations();
}

TEST_F(LinkTest, AfterAFailedReopenTheNextCommandOpensTheBusAgain) {
  // Six bad acknowledges lead to a reopen, and the refused selection makes that reopen fail,
  // leaving the descriptor at -1.
  sim().scaler().BadAckChecksum(6);
  sim().bus().RefuseNextSelects(1);
  ASSERT_EQ(GprobeRegisterWrite(1, 2), -1);
  EXPECT_EQ(TesmarCommFd, -1);
  // Here the next command restores the link by itself. That differs from a link closed by
  // TesmarCommExit, where it fails.
  EXPECT_EQ(GprobeDebugOn(), 0);
  EXPECT_GE(TesmarCommFd, 0);
  // One selection from SetUp and one from the command above; the refused one is not counted.
  EXPECT_EQ(ScalerSelects(), 2);
  ExpectNoViolations();
}

TEST_F(LinkTest, SendersEncodeTheirRecords) {
  const Bytes ram = {0xDE, 0xAD, 0xBE};
  // The leading byte is the number of listed bytes plus one: REGISTERWRITE has six and starts with
  // 0x07. Addresses and register values go high byte first, but the APPSTESTPARAM value goes low
  // byte first, so 0x11223344 ends as 44 33 22 11.
  const struct {
    const char* name;
    std::function<int()> send;
    Bytes command;
  } cases[] = {
      {"REGISTERWRITE", [] { return GprobeRegisterWrite(0x1234, 0xABCD); }, {0x07, 0x07, 0x12, 0x34, 0xAB, 0xCD}},
      {"DEBUGON", [] { return GprobeDebugOn(); }, {0x03, 0x09}},
      {"DEBUGOFF", [] { return GprobeDebugOff(); }, {0x03, 0x0A}},
      {"APPSTESTPARAM", [] { return GprobeAppsTestParam(2, 0x11223344); }, {0x08, 0x11, 0x02, 0x44, 0x33, 0x22, 0x11}},
      {"APPSTEST", [] { return GprobeAppsTest(5); }, {0x04, 0x12, 0x05}},
      {"FLASHERASE", [] { return GprobeFlashErase(0x0102); }, {0x05, 0x19, 0x01, 0x02}},
      {"RESET", [] { return GprobeReset(1); }, {0x04, 0x20, 0x01}},
      {"RAMWRITE2",
       [&] { return GprobeRamWrite2(0x20000040, ram.data(), 3); },
       {0x0A, 0x53, 0x20, 0x00, 0x00, 0x40, 0xDE, 0xAD, 0xBE}},
      {"RUNCODE2", [] { return GprobeRunCode2(0x20000010); }, {0x07, 0x54, 0x20, 0x00, 0x00, 0x10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().scaler().ClearRecords();
    EXPECT_EQ(c.send(), 0);
    auto cmds = Commands();
    // Fatal, because the next line indexes the first command.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].bytes, c.command);
  }
  ExpectNoViolations();
}

TEST_F(LinkTest, FlashIdAnswer) {
  sim().scaler().SetFlashId(0xBF41);
  UINT16 id = 0;
  ASSERT_EQ(GprobeFlashID(&id), 0);
  EXPECT_EQ(id, 0xBF41);
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].bytes, (Bytes{0x09, 0x1C, 0xFF, 0x00, 0x00, 0x20, 0x00, 0x00}));

  // Every row is a single fault that must fail at once. A single bad checksum is not healed by a
  // re-read here, unlike in a register write. The texts are compared exactly, spacing included.
  const struct {
    const char* name;
    std::function<void()> inject;
    const char* line;
  } failures[] = {
      {"checksum", [&] { sim().scaler().BadAckChecksum(1); }, "Checksum Err = ...:GprobeFlashID\n"},
      {"echo", [&] { sim().scaler().NackNext(1); }, "NACK  Field !=0x1c Err  = GprobeFlashID\n"},
      {"read", [&] { sim().bus().FailNextReads(1); },
       "COMMAND Read  I2C ERROR - GprobeFlashID -Err = .....GprobeFlashID\n"},
      {"write", [&] { sim().bus().FailNextWrites(1); },
       "COMMAND WRITE I2C ERROR - GprobeFlashID -Err = .....GprobeFlashID\n"},
  };
  // Both switches are needed for the log lines to be compared below; TearDown clears them.
  Module = 1;
  Debug = 1;
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    f.inject();
    // Cleared for each row, so the last check shows that a failed call leaves the caller's
    // variable alone.
    id = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GprobeFlashID(&id), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), f.line);
    EXPECT_EQ(id, 0);
  }
}

TEST_F(LinkTest, FastFlashModeIsWrittenWithoutAcknowledge) {
  ASSERT_EQ(GprobeSetTesmarFastFlashWrite(), 0);
  EXPECT_TRUE(sim().scaler().FastFlashMode());
  // The command is written and no answer is fetched, so success means only that the write went
  // through.
  EXPECT_EQ(sim().scaler().AnswerReads(), 0);
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].bytes, (Bytes{0x03, 0x10}));
  ExpectNoViolations();

  sim().bus().FailNextWrites(1);
  Module = 1;
  Debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GprobeSetTesmarFastFlashWrite(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "COMMAND WRITE I2C ERROR - GprobeSetFastFlashWrite -Err.....GprobeSetTesmarFastFlashWrite\n");
}

TEST_F(LinkTest, FastFlashBlocksCarryTheirCrcAfterTheData) {
  // A full block and a shorter one, so the length field and the place of the CRC are checked for
  // more than one size.
  for (UINT32 length : {UINT32{GPROBE_FASTFLASH_BLOCK}, UINT32{100}}) {
    SCOPED_TRACE(length);
    sim().scaler().ClearRecords();
    Bytes data(length);
    // Mixing in the high part of the index makes successive runs of 256 bytes differ: index 0
    // gives 0 and index 256 gives 1. Plain counting would repeat, and exchanged runs would go
    // unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UINT8>(i ^ (i >> 8));
    ASSERT_EQ(GprobeFastFlashWrite(0x00012000, length, data.data()), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    ASSERT_TRUE(cmds[0].raw);
    // Twelve bytes surround the data: four of address, four of length and four for the CRC. A
    // block of 100 therefore arrives as 112.
    ASSERT_EQ(cmds[0].bytes.size(), length + 12);
    const Bytes& b = cmds[0].bytes;
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8),
              (Bytes{0x00, 0x01, 0x20, 0x00, static_cast<UINT8>(length >> 24), static_cast<UINT8>(length >> 16),
                     static_cast<UINT8>(length >> 8), static_cast<UINT8>(length)}));
    UINT16 crc = CalculateCrc16(data.data(), static_cast<int>(length));
    // The CRC has 16 bits but its field has four bytes, so the upper two are zero and the value
    // follows high byte first.
    EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{0x00, 0x00, static_cast<UINT8>(crc >> 8), static_cast<UINT8>(crc)}));
    auto blocks = sim().scaler().FlashBlocks();  // the scaler accepted the CRC by its own check
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, 0x00012000u);
    EXPECT_EQ(blocks[0].data, data);
  }
  ExpectNoViolations();
}

TEST_F(LinkTest, OversizedCommandsAreRefusedBeforeTheBus) {
  // One byte above the block limit; the same buffer later serves as data for the RAM writes.
  Bytes big(GPROBE_FASTFLASH_BLOCK + 1, 0x5A);
  EXPECT_EQ(GprobeFastFlashWrite(0, static_cast<UINT32>(big.size()), big.data()), -1);
  Bytes cmd(GPROBE_MAX_FRAMED_CMD + 1, 0x00);
  cmd[0] = static_cast<UINT8>(cmd.size() + 1);
  cmd[1] = 0xFF;
  EXPECT_EQ(GprobeCmd(cmd.data(), static_cast<int>(cmd.size()), GPROBE_WAIT_DEFAULT_US), -1);
  // A RAM write puts six bytes before its data: length, command and a four-byte address. The rest
  // of the framed limit is what the data may use.
  const int maxRam = GPROBE_MAX_FRAMED_CMD - 6;
  EXPECT_EQ(GprobeRamWrite2(0, big.data(), maxRam + 1), -1);
  EXPECT_EQ(GprobeRamWrite2(0, big.data(), GPROBE_RAMWRITE2_MAX_DATA + 1), -1);
  EXPECT_TRUE(Commands().empty());
  // The empty command record alone would not prove this, since a write could be sent and dropped;
  // no write may reach the bus at all.
  EXPECT_EQ(sim().bus().Stats().writes, 0);

  // The longest that fits goes out and is taken.
  EXPECT_EQ(GprobeCmd(cmd.data(), GPROBE_MAX_FRAMED_CMD, GPROBE_WAIT_DEFAULT_US), 0);
  EXPECT_EQ(GprobeRamWrite2(0, big.data(), maxRam), 0);
  EXPECT_EQ(Commands().size(), 2u);
  ExpectNoViolations();
}

TEST_F(LinkTest, FailureLogLines) {
  // Set for the whole test, so the successful application message at the end is logged too.
  Module = 1;
  Debug = 2;
  const struct {
    const char* name;
    std::function<void()> inject;
    const char* out;
  } cases[] = {
      {"nack", [&] { sim().scaler().NackNext(1); },
       "NACK or Response Buffer LengthField!=0x03 Err  GprobeCmdInternal\n"},
      {"write", [&] { sim().bus().FailNextWrites(1); }, "COMMAND WRITE I2C ERROR = .....: GprobeCmdInternal\n"},
      {"read", [&] { sim().bus().FailNextReads(1); }, "COMMAND Read I2C ERROR =...:GprobeCmdInternal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    testing::internal::CaptureStdout();
    // Each injected fault covers one transfer, so this one call uses it up and the next row starts
    // with a working link.
    EXPECT_EQ(GprobeDebugOff(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  }
  // An application message prints its acknowledge.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Send(Kind::Application), 0);
  // The pattern spans the eight bytes of an acknowledge in hex. The seventh must be c, the status
  // of a taken command; the eighth is the checksum and is left open.
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::MatchesRegex("([0-9a-f]+, ){6}c, [0-9a-f]+, \n"));
}

TEST_F(LinkTest, SingleTransfers) {
  UINT8 frame[10];
  const UINT8 cmd[] = {0x03, 0x09};
  // The raw transfer functions add no frame, so the test builds one itself and uses the returned
  // length for the write.
  int len = FrameGprobeCommand(cmd, 2, frame, GPROBE_FRAME_SEED);
  ASSERT_EQ(TesmarI2CWrite(frame, len), 0);
  UINT8 ack[8] = {};
  ASSERT_EQ(TesmarI2CRead(ack, 8), 0);
  EXPECT_EQ(ack[6], 0x0C);
  // The last of the eight bytes is a checksum over the seven before it, started from 0x50.
  EXPECT_EQ(CheckSum(ack, 7, 0x50), ack[7]);

  Module = 1;
  Debug = 1;
  sim().bus().FailNextReads(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(TesmarI2CRead(ack, 8), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read Error ....TesmarI2CRead\n");
  sim().bus().FailNextWrites(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(TesmarI2CWrite(frame, len), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write Error TesmarI2CWrite\n");
}

TEST_F(LinkTest, ExitAndInitReopenTheLink) {
  ASSERT_EQ(TesmarCommInit(), SUCCESS);  // a second open replaces the first
  EXPECT_EQ(GprobeDebugOn(), 0);
  EXPECT_EQ(TesmarCommExit(), 0);
  EXPECT_EQ(TesmarCommFd, -1);
  // Closing on purpose is final until the next TesmarCommInit, in contrast to a reopen that failed
  // during an exchange.
  EXPECT_EQ(GprobeDebugOn(), -1) << "a closed link is not reopened behind the caller's back";
  // Closing an already closed link succeeds, so cleanup code may call it again.
  EXPECT_EQ(TesmarCommExit(), 0);
  ASSERT_EQ(TesmarCommInit(), SUCCESS);
  EXPECT_EQ(GprobeDebugOn(), 0);
  // The three are the open in SetUp, the second open at the top and the one after the close. The
  // command sent while closed made none.
  EXPECT_EQ(sim().bus().Stats().connections, 3);
}

// Tries the link lock from the bus side while a message is being written.
class LockProbe : public tesmarsim::ApplicationHandler {
 public:
  // Runs while the command is being delivered, so failing to get the mutex means that the sender
  // holds it. A thread may not call try_lock on a std::mutex it already owns, so this relies on
  // the handler running outside the sender's thread.
  uint8_t OnApplicationMessage(tesmarsim::Scaler&, std::span<const uint8_t>) override {
    bool got = gmI2CMutex.try_lock();
    // Given back at once, because a probe that kept the mutex would block the next exchange.
    if (got) gmI2CMutex.unlock();
    heldDuringWrite = !got;
    return tesmarsim::kAckTaken;
  }
  // Atomic because the handler writes it and the test reads it. It starts as false, so a handler
  // that was not called fails the test.
  std::atomic<bool> heldDuringWrite{false};
};

TEST_F(LinkTest, ExchangeHoldsTheLinkLock) {
  auto probe = std::make_shared<LockProbe>();
  sim().scaler().SetApplicationHandler(probe);
  ASSERT_EQ(Send(Kind::Application), 0);
  EXPECT_TRUE(probe->heldDuringWrite);
  // Released afterwards, on the reopen path too (a second take would deadlock).
  sim().scaler().BadAckChecksum(6);
  // Six bad acknowledges send this exchange through the reopen and resend while it holds the lock.
  ASSERT_EQ(GprobeRegisterWrite(3, 4), 0);
  ASSERT_TRUE(gmI2CMutex.try_lock());
  gmI2CMutex.unlock();
}

TEST_F(LinkTest, ExitWaitsForTheLockAndLeavesItUsable) {
  // Unlock this before leaving the scope. The future is destroyed first and its destructor waits
  // for the close, which waits for this lock, so an early return in between would hang.
  std::unique_lock<std::mutex> held(gmI2CMutex);
  // The explicit launch policy starts the close right away; a deferred call would not run until
  // get, and the timeout check would fail.
  auto exiting = std::async(std::launch::async, [] { return TesmarCommExit(); });
  // Still unfinished after 50 ms means that the close is waiting for the mutex held here.
  EXPECT_EQ(exiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held.unlock();
  EXPECT_EQ(exiting.get(), 0);
  ASSERT_EQ(TesmarCommInit(), SUCCESS);
  EXPECT_EQ(GprobeDebugOn(), 0);
}

TEST_F(LinkTest, ConcurrentSendersNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        UINT8 buf[60];
        // Thread 0 does this at i = 4, 9, 14, 19 and 24. The result is ignored, since with no
        // command of its own the read has no answer to expect; it is there to compete for the
        // link.
        if (t == 0 && i % 5 == 4) (void)TesmarI2CRead(buf, 8);  // a bare acknowledge read mixed in
        if (GprobeRegisterWrite(static_cast<UINT16>(t), static_cast<UINT16>(i)) != 0) ++failures;
      }
    });
  }
  // All threads are joined before the counts are read, so nothing is still being sent.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // 4 threads with 25 writes give 100 commands. A higher number would mean a resend, and the bare
  // reads add none.
  EXPECT_EQ(Commands().size(), static_cast<size_t>(kThreads * kEach));
  ExpectNoViolations();
}

TEST(LinkOpen, MissingBusGivesErrorI2cOpen) {
  // Only the directory exists here. No simulator is started in it, so there is no bus to connect
  // to.
  mivartest::TempRoot root(100000.0);
  Module = 1;
  Debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TesmarCommInit(), ERROR_I2C_OPEN);
  // The code is printed in hex: 4c4b400 is 80000000, the value checked on the next line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error :4c4b400.....: TesmarCommInit\n");
  EXPECT_EQ(static_cast<long>(ERROR_I2C_OPEN), 80000000L);
  EXPECT_EQ(TesmarCommFd, -1);
  EXPECT_EQ(GprobeDebugOn(), -1);
  EXPECT_EQ(TesmarCommExit(), 0);
  // No fixture cleans up after this test, so the log switches are reset by hand.
  Module = 0;
  Debug = 0;
}

TEST(LinkOpen, RefusedSlaveSelectGivesErrorI2cIoctl) {
  mivartest::TempRoot root(100000.0);
  tesmarsim::Simulator sim(root.path());
  ASSERT_TRUE(sim.Start());
  // The bus itself is there, so the open gets as far as the selection, which is why the result is
  // ERROR_I2C_IOCTL and not ERROR_I2C_OPEN.
  sim.bus().RefuseNextSelects(1);
  EXPECT_EQ(TesmarCommInit(), ERROR_I2C_IOCTL);
  EXPECT_EQ(TesmarCommFd, -1);
  // The refusal covered one selection. This open succeeds, which shows that the failed attempt
  // left nothing behind that blocks the next.
  EXPECT_EQ(TesmarCommInit(), SUCCESS);
  EXPECT_EQ(TesmarCommExit(), 0);
}

}  // namespace
