// The simulated bus on its real socket, driven through the platform's I2C
// calls: the packet protocol, slave selection per connection, the MAC EEPROM,
// bus faults, the control socket and the tesmar-sim program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "platform/i2c.h"
#include "tesmarsim/Simulator.h"

// Drives one simulator from two sides: packets go in through the platform's I2C calls on the bus
// socket, and the outcome is checked in the bytes read back, in the simulator's own counters and
// log, or in text from the control socket. The fixture gives each of its tests a fresh root and a
// started simulator, so faults and counts do not carry over. The open test runs with no simulator
// at all. The last test spawns the separate program, which takes its environment from environ and
// can be inspected only through its sockets.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }
  mivartest::TempRoot root_{100000.0};
  // Must stay declared after root_: it is built from root_.path(), and reverse destruction takes
  // the simulator down before its root.
  tesmarsim::Simulator sim_{root_.path()};
};

// Sends one line to the control socket and reads the reply up to its final line.
std::string Control(const std::string& path, const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts a path longer than sun_path but still terminates it; the connect then decides
  // whether the name is usable.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  std::string req = line + "\n";
  (void)!write(fd, req.data(), req.size());
  std::string reply;
  char c;
  std::string last;
  // Reads byte by byte so the end of a reply is found without waiting for the server to close. For
  // "C framed ...\nOK 1\n" the first line matches neither prefix and is dropped from last, and the
  // second ends the loop. End of file or a read error also ends it, with whatever has arrived.
  while (read(fd, &c, 1) == 1) {
    reply += c;
    if (c != '\n') {
      last += c;
      continue;
    }
    if (last.rfind("OK", 0) == 0 || last.rfind("ERR", 0) == 0) break;
    last.clear();
  }
  close(fd);
  return reply;
}

TEST_F(BusTest, SelectWriteReadThroughThePlatform) {
  int fd = platform::I2cOpen("/dev/i2c-1");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::I2cSetSlave(fd, 0x37), 0);
  // The second byte is 0x80 plus the four command bytes and three more, 0x87. The last is the XOR
  // of 0x6E and all bytes before it, also 0x87 here.
  const Bytes frame = {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x87};
  EXPECT_EQ(platform::I2cWrite(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  uint8_t ack[8] = {};
  ASSERT_EQ(platform::I2cRead(fd, ack, 8), 8);
  EXPECT_EQ(ack[6], 0x0C);
  platform::I2cClose(fd);
  EXPECT_TRUE(sim_.log().Violations().empty());
  EXPECT_EQ(sim_.bus().Stats().selectsByAddress[0x37], 1);
}

TEST_F(BusTest, MacEepromReadsFromTheWrittenAddress) {
  sim_.eeprom().SetContent({0x00, 0x1B, 0x38, 0x7A, 0x01, 0x02, 0x03, 0x04});
  int fd = platform::I2cOpen("/dev/i2c-1");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::I2cSetSlave(fd, 0x50), 0);
  // A one-byte write only sets the address at which the next read starts.
  const uint8_t address = 0;
  ASSERT_EQ(platform::I2cWrite(fd, &address, 1), 1);
  uint8_t mac[7] = {};
  ASSERT_EQ(platform::I2cRead(fd, mac, 7), 7);
  EXPECT_EQ(Bytes(mac, mac + 7), (Bytes{0x00, 0x1B, 0x38, 0x7A, 0x01, 0x02, 0x03}));
  const uint8_t four = 4;
  ASSERT_EQ(platform::I2cWrite(fd, &four, 1), 1);
  // Only the first two bytes of mac are overwritten; they now hold content bytes 4 and 5.
  ASSERT_EQ(platform::I2cRead(fd, mac, 2), 2);
  EXPECT_EQ(mac[0], 0x01);
  EXPECT_EQ(mac[1], 0x02);
  platform::I2cClose(fd);
}

TEST_F(BusTest, SelectionIsPerConnectionAndReconnectsAreAccepted) {
  for (int i = 0; i < 20; ++i) {
    int fd = platform::I2cOpen("/dev/i2c-1");
    ASSERT_GE(fd, 0);
    uint8_t b[1];
    EXPECT_EQ(platform::I2cRead(fd, b, 1), -1) << "nothing selected on a fresh connection";
    ASSERT_EQ(platform::I2cSetSlave(fd, 0x50), 0);
    EXPECT_EQ(platform::I2cRead(fd, b, 1), 1);
    // Selecting an absent address succeeds and replaces 0x50; the failure shows only in the read
    // that follows.
    ASSERT_EQ(platform::I2cSetSlave(fd, 0x42), 0);  // nobody answers there
    EXPECT_EQ(platform::I2cRead(fd, b, 1), -1);
    platform::I2cClose(fd);
  }
  // One connection for each open: selects and failed reads do not make the platform connect again.
  EXPECT_EQ(sim_.bus().Stats().connections, 20);
}

TEST_F(BusTest, InjectedBusFaults) {
  int fd = platform::I2cOpen("/dev/i2c-1");
  ASSERT_GE(fd, 0);
  // Each injected fault is used up by one call, and the descriptor stays usable, so the same call
  // can simply be repeated.
  sim_.bus().RefuseNextSelects(1);
  EXPECT_EQ(platform::I2cSetSlave(fd, 0x50), -1);
  ASSERT_EQ(platform::I2cSetSlave(fd, 0x50), 0);
  const uint8_t address = 0;
  sim_.bus().FailNextWrites(2);
  EXPECT_EQ(platform::I2cWrite(fd, &address, 1), -1);
  EXPECT_EQ(platform::I2cWrite(fd, &address, 1), -1);
  EXPECT_EQ(platform::I2cWrite(fd, &address, 1), 1);
  uint8_t b[4];
  sim_.bus().FailNextReads(1);
  EXPECT_EQ(platform::I2cRead(fd, b, 4), -1);
  EXPECT_EQ(platform::I2cRead(fd, b, 4), 4);
  platform::I2cClose(fd);
  // Only the injected failures are counted here, not the calls that succeeded after them.
  auto s = sim_.bus().Stats();
  EXPECT_EQ(s.selectsRefused, 1);
  EXPECT_EQ(s.writesFailed, 2);
  EXPECT_EQ(s.readsFailed, 1);
}

TEST(Bus, OpenNeedsASocketOrACharacterDevice) {
  // Without the fixture nothing creates the bus socket in this root, so the first open finds no
  // path.
  mivartest::TempRoot root(100000.0);
  EXPECT_EQ(platform::I2cOpen("/dev/i2c-1"), -1);  // missing
  ASSERT_TRUE(mivartest::WriteFile(root.At("/dev/i2c-1"), "not a bus"));
  EXPECT_EQ(platform::I2cOpen("/dev/i2c-1"), -1);  // a regular file is no bus
}

TEST_F(BusTest, ControlSocketProtocol) {
  const std::string ctl = root_.At("/run/tesmar-sim.ctl");
  EXPECT_EQ(Control(ctl, "ping"), "OK tesmar-sim\n");
  EXPECT_EQ(Control(ctl, "bogus"), "ERR unknown verb bogus\n");
  EXPECT_EQ(Control(ctl, "nack 2"), "OK\n");
  // 0x0C is the status of an accepted command, so it is not allowed as a refusal.
  EXPECT_EQ(Control(ctl, "nack 1 0x0C"), "ERR a refusal cannot send 0x0C\n");
  EXPECT_EQ(Control(ctl, "badack x"), "ERR bad count\n");
  // Fourteen digits make seven bytes; the verb wants sixteen digits, the full eight bytes.
  EXPECT_EQ(Control(ctl, "eeprom 00112233445566"), "ERR usage: eeprom HEX16\n");
  EXPECT_EQ(Control(ctl, "eeprom 0011223344556677"), "OK\n");
  EXPECT_EQ(sim_.eeprom().Content()[7], 0x77);
  // Without a count the verb refuses one select: the first I2cSetSlave below fails and the second
  // succeeds.
  EXPECT_EQ(Control(ctl, "refuseselect"), "OK\n");

  int fd = platform::I2cOpen("/dev/i2c-1");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::I2cSetSlave(fd, 0x37), -1);
  ASSERT_EQ(platform::I2cSetSlave(fd, 0x37), 0);
  // The frame of the first test with its checksum 0x87 replaced by 0x00. The write itself still
  // succeeds; the rejection comes in the acknowledge.
  const Bytes bad = {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x00};
  ASSERT_EQ(platform::I2cWrite(fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  uint8_t ack[8];
  ASSERT_EQ(platform::I2cRead(fd, ack, 8), 8);
  EXPECT_EQ(ack[6], 0x0B);
  platform::I2cClose(fd);

  std::string log = Control(ctl, "log");
  EXPECT_EQ(log.rfind("V bad checksum: 51 87 C2", 0), 0u) << log;
  EXPECT_NE(log.find("\nOK 1\n"), std::string::npos) << log;
  // A rejected frame is listed whole, from 0x51 to its checksum, while an accepted one is listed
  // by its command bytes only.
  EXPECT_EQ(Control(ctl, "commands"), "C framed 0B 5187C2000005FF070000\nOK 1\n");
  std::string stats = Control(ctl, "stats");
  // The refused select is counted apart and does not add to selects.
  EXPECT_NE(stats.find("selects=1 refused=1"), std::string::npos) << stats;
  EXPECT_EQ(Control(ctl, "clear"), "OK\n");
  EXPECT_EQ(Control(ctl, "log"), "OK 0\n");
}

TEST(TesmarSimProgram, ServesUntilSigterm) {
  mivartest::TempRoot root(100000.0);
  const std::string program = std::string(MIVAR_BINARY_DIR) + "/sim/tesmar-sim";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string rootArg = root.path();
  char* argv[] = {const_cast<char*>(program.c_str()), rootArg.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see end of file if the
  // program exited without printing a line.
  close(out[1]);
  std::string first;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
  // The printed line doubles as the ready signal: the open below is not retried, so it relies on
  // the socket being there by now.
  EXPECT_EQ(first, root.At("/dev/i2c-1"));

  int fd = platform::I2cOpen("/dev/i2c-1");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::I2cSetSlave(fd, 0x37), 0);
  const Bytes frame = {0x51, 0x87, 0xC2, 0x00, 0x00, 0x05, 0xFF, 0x07, 0x00, 0x87};
  EXPECT_EQ(platform::I2cWrite(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  platform::I2cClose(fd);
  EXPECT_EQ(Control(root.At("/run/tesmar-sim.ctl"), "commands"), "C framed 0C 05FF0700\nOK 1\n");

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The signal has to be handled: a program killed by SIGTERM itself would not count as exited.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Kept open until the program is gone, so that output written while it stops cannot raise
  // SIGPIPE.
  close(out[0]);
}

}  // namespace
