// Flash records on the emulated MTD partitions of a fresh root: byte images of
// the three records, the commit round trip, erased and missing partitions, and
// the start-up boot-bank reconciliation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MIVArFlash.h"
#include "TempRoot.h"

namespace {

using mivartest::ReadFile;
using mivartest::TempRoot;
using mivartest::WriteFile;

// Far larger than one record, so the tests can also check what a store does to the bytes behind
// it.
constexpr size_t kPartitionSize = 512 * 1024;

std::vector<uint8_t> BytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Builds the expected bytes by shifts, independent of the host's byte order. Going through
// unsigned keeps negative values well defined: -1 gives four 0xFF bytes, and 0x01020304 gives 04
// 03 02 01.
void PutLe32(std::vector<uint8_t>& img, size_t off, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) img[off + i] = static_cast<uint8_t>(u >> (8 * i));
}

// A version takes 12 bytes: two numbers and four build characters, the last being the terminator
// of a text such as "a01".
void PutVersion(std::vector<uint8_t>& img, size_t off, int32_t major, int32_t minor, const char* build) {
  PutLe32(img, off, major);
  PutLe32(img, off + 4, minor);
  memcpy(&img[off + 8], build, 4);
}

FWVersion Version(int32_t major, int32_t minor, const char* build) {
  FWVersion v;
  v.major = major;
  v.minor = minor;
  memcpy(v.build, build, 4);
  return v;
}

// The records and the boot byte live in globals that the code under test reads and writes, so
// SetUp clears them for each test. root_ gives each test its own emulated partitions, and Fault
// scripts their failures.
class FlashRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&sMivarEngineDB, 0, sizeof(sMivarEngineDB));
    memset(&sMivarSelfTest, 0, sizeof(sMivarSelfTest));
    gCurrentFirmwareBank = FW_BANK_EMPTY;
    gFirmwareBankKnown = false;
  }
  std::vector<uint8_t> Partition(const char* fixed) const { return BytesOf(ReadFile(root_.At(fixed))); }
  std::vector<uint8_t> Record(const char* fixed) const {
    std::vector<uint8_t> p = Partition(fixed);
    // Cuts the partition down to the record at its start.
    p.resize(MIVAR_FLASH_RECORD_SIZE);
    return p;
  }
  // The text names the step that is to fail, such as "erase"; an empty text lifts the fault again.
  void Fault(const char* fixed, const char* text) const { ASSERT_TRUE(WriteFile(root_.At(fixed) + ".fault", text)); }

  TempRoot root_;
};

// Fixes the layout on flash: status at 0, previous bank at 4, calibration at 8, main versions from
// 12, factory versions from 60, hardware at 108. The spare bytes start at 112, so their last index
// 3983 falls on 112 + 3983 = 4095, the end of the record.
TEST_F(FlashRecords, EngineRecordByteImage) {
  SetEngineFirmwareUpgradeStatus(FWU_INPROGRESS);
  sMivarEngineDB.MivarPreviousBank = 1;
  SetEngineCalibrationStatus(DOWNLOAD_COMPLETED);
  sMivarEngineDB.MainVersion.Package = Version(2, 2, "a01");
  sMivarEngineDB.MainVersion.Tesmar = Version(3, 4, "b02");
  sMivarEngineDB.MainVersion.Mivar = Version(5, 6, "c03");
  // A negative number and one with four different bytes would show a wrong sign or byte order.
  sMivarEngineDB.MainVersion.Limit = Version(-1, 0x01020304, "d04");
  sMivarEngineDB.sFactoryVersion.Package = Version(1, 0, "f00");
  sMivarEngineDB.sFactoryVersion.Limit = Version(7, 8, "f09");
  sMivarEngineDB.HardwareVersion = 0x0A0B0C0D;
  sMivarEngineDB.u8RecvBytes[0] = 0x5A;
  sMivarEngineDB.u8RecvBytes[3983] = 0xA5;
  ASSERT_EQ(CommitDatabase(), 0);

  std::vector<uint8_t> want(MIVAR_FLASH_RECORD_SIZE, 0);
  PutLe32(want, 0, 3);
  PutLe32(want, 4, 1);
  PutLe32(want, 8, 8);
  PutVersion(want, 12, 2, 2, "a01");
  PutVersion(want, 24, 3, 4, "b02");
  PutVersion(want, 36, 5, 6, "c03");
  PutVersion(want, 48, -1, 0x01020304, "d04");
  PutVersion(want, 60, 1, 0, "f00");
  PutVersion(want, 96, 7, 8, "f09");
  PutLe32(want, 108, 0x0A0B0C0D);
  want[112] = 0x5A;
  want[4095] = 0xA5;
  const std::vector<uint8_t> part = Partition(MIVAR_ENGINEDB_MTD);
  ASSERT_EQ(part.size(), kPartitionSize);
  EXPECT_EQ(std::vector<uint8_t>(part.begin(), part.begin() + 4096), want);
  // The rest of the partition is left erased.
  for (size_t i = 4096; i < part.size(); ++i) ASSERT_EQ(part[i], 0xFF) << i;
}

// Only byte 0 carries the bank; the rest of the record must be zeros, not leftovers.
TEST_F(FlashRecords, BootBankRecordIsTheByteAndZeros) {
  gCurrentFirmwareBank = FW_BANK_B;
  ASSERT_EQ(SetFirmwareBank(), 0);
  std::vector<uint8_t> want(MIVAR_FLASH_RECORD_SIZE, 0);
  want[0] = 0x01;
  EXPECT_EQ(Record(MIVAR_BOOTMODE_MTD), want);

  // A value that is no bank, so finding bank B afterwards proves that the read replaced it.
  gCurrentFirmwareBank = 0x42;
  ASSERT_EQ(GetFirmwareBank(), 0);
  EXPECT_EQ(gCurrentFirmwareBank, FW_BANK_B);
  EXPECT_TRUE(gFirmwareBankKnown);
}

// The fields follow each other without padding: five result bytes, then a four-byte size at the
// odd offset 5, the checksum at 9, the addresses at 10 and 14, the user name at 18 and the
// password at 33.
TEST_F(FlashRecords, SelfTestRecordByteImage) {
  sMivarSelfTest.TestStatus = 1;
  sMivarSelfTest.DDRResult = 2;
  sMivarSelfTest.NANDResult = 3;
  sMivarSelfTest.EthernetResult = 4;
  sMivarSelfTest.USBResult = 5;
  sMivarSelfTest.JFFS2Size = 0x11223344;
  sMivarSelfTest.JFFS2Checksum = 0x77;
  const uint8_t ip[4] = {10, 0, 0, 9};
  const uint8_t ftp[4] = {10, 0, 0, 1};
  memcpy(sMivarSelfTest.sFTPDetails.StaticIPAddress, ip, 4);
  memcpy(sMivarSelfTest.sFTPDetails.FTPAddress, ftp, 4);
  // Fifteen characters fill the field with no terminator, so 18 + 15 = 33 is where the password
  // starts.
  memcpy(sMivarSelfTest.sFTPDetails.UserName, "factoryuser1234", 15);
  memcpy(sMivarSelfTest.sFTPDetails.PassWord, "pw", 3);
  ASSERT_EQ(StoreSelfTestRecord(), 0);

  std::vector<uint8_t> want(MIVAR_FLASH_RECORD_SIZE, 0);
  const uint8_t head[] = {1, 2, 3, 4, 5, 0x44, 0x33, 0x22, 0x11, 0x77, 10, 0, 0, 9, 10, 0, 0, 1};
  memcpy(want.data(), head, sizeof(head));
  memcpy(&want[18], "factoryuser1234", 15);
  memcpy(&want[33], "pw", 3);
  EXPECT_EQ(Record(MIVAR_SELFTEST_MTD), want);

  MivarSelfTest stored = sMivarSelfTest;
  // Overwritten with a pattern, so the comparison passes only if each byte came back from flash.
  memset(&sMivarSelfTest, 0xEE, sizeof(sMivarSelfTest));
  ASSERT_EQ(ReadSelfTestRecord(), 0);
  EXPECT_EQ(memcmp(&sMivarSelfTest, &stored, sizeof(stored)), 0);
}

TEST_F(FlashRecords, CommitRoundTripKeepsSpareBytesAndRewrites) {
  // A varying pattern, so spare bytes that were shifted or dropped would show. The last one is
  // 3983 * 7 + 1 = 27882, whose low byte is 234.
  for (size_t i = 0; i < sizeof(sMivarEngineDB.u8RecvBytes); ++i)
    sMivarEngineDB.u8RecvBytes[i] = static_cast<uint8_t>(i * 7 + 1);
  SetEngineFirmwareUpgradeStatus(FWU_STARTED);
  ASSERT_EQ(CommitDatabase(), 0);
  // A second commit clears bits the first one set: only an erase before the
  // write makes this work under the NAND rules.
  SetEngineFirmwareUpgradeStatus(FWU_COMPLETED_WSMAN);
  sMivarEngineDB.HardwareVersion = -2;
  ASSERT_EQ(CommitDatabase(), 0);
  const MivarEngineDB committed = sMivarEngineDB;

  // Cleared first, so that the comparison cannot pass on what memory still held.
  memset(&sMivarEngineDB, 0, sizeof(sMivarEngineDB));
  ASSERT_EQ(ReadEngineDatabase(), 0);
  EXPECT_EQ(memcmp(&sMivarEngineDB, &committed, sizeof(committed)), 0);
  EXPECT_EQ(EngineFirmwareUpgradeStatus(), FWU_COMPLETED_WSMAN);
  EXPECT_EQ(sMivarEngineDB.u8RecvBytes[3983], static_cast<uint8_t>(3983 * 7 + 1));
}

// An erased partition is no read error. Its 0xFF bytes read as -1 in the 32-bit fields, and as the
// boot byte they equal FW_BANK_EMPTY, the factory bank.
TEST_F(FlashRecords, ErasedPartitionsReadAsMinusOneAndFactoryBank) {
  SetEngineFirmwareUpgradeStatus(FWU_READY);
  ASSERT_EQ(ReadEngineDatabase(), 0);
  EXPECT_EQ(EngineFirmwareUpgradeStatus(), -1);
  EXPECT_EQ(sMivarEngineDB.MivarPreviousBank, -1);
  EXPECT_EQ(EngineCalibrationStatus(), -1);
  gCurrentFirmwareBank = FW_BANK_A;
  ASSERT_EQ(GetFirmwareBank(), 0);
  EXPECT_EQ(gCurrentFirmwareBank, FW_BANK_EMPTY);
}

// On failure the caller keeps the records it had, and the bank is not marked as known.
TEST_F(FlashRecords, MissingPartitionFailsWithMemoryUnchanged) {
  std::filesystem::remove(root_.At(MIVAR_ENGINEDB_MTD));
  std::filesystem::remove(root_.At(MIVAR_BOOTMODE_MTD));
  SetEngineFirmwareUpgradeStatus(FWU_COMPLETED);
  sMivarEngineDB.u8RecvBytes[10] = 9;
  const MivarEngineDB before = sMivarEngineDB;
  EXPECT_EQ(CommitDatabase(), -1);
  EXPECT_EQ(memcmp(&sMivarEngineDB, &before, sizeof(before)), 0);
  EXPECT_EQ(ReadEngineDatabase(), -1);
  EXPECT_EQ(memcmp(&sMivarEngineDB, &before, sizeof(before)), 0);
  // The failed commit must not create a plain file where the device is missing.
  EXPECT_FALSE(std::filesystem::exists(root_.At(MIVAR_ENGINEDB_MTD)));

  gCurrentFirmwareBank = FW_BANK_A;
  EXPECT_EQ(GetFirmwareBank(), -1);
  EXPECT_EQ(gCurrentFirmwareBank, FW_BANK_A);
  EXPECT_FALSE(gFirmwareBankKnown);
  EXPECT_EQ(SetFirmwareBank(), -1);
}

// A failure at any of the three steps of a store must reach the caller. A failed read must leave
// memory alone, which the value 77 shows. Once the fault is lifted the same commit works again.
TEST_F(FlashRecords, FailedStepsReportFailure) {
  for (const char* fault : {"open\n", "erase\n", "write\n"}) {
    SCOPED_TRACE(fault);
    Fault(MIVAR_ENGINEDB_MTD, fault);
    EXPECT_EQ(CommitDatabase(), -1);
  }
  Fault(MIVAR_ENGINEDB_MTD, "read\n");
  sMivarEngineDB.HardwareVersion = 77;
  EXPECT_EQ(ReadEngineDatabase(), -1);
  EXPECT_EQ(sMivarEngineDB.HardwareVersion, 77);
  Fault(MIVAR_ENGINEDB_MTD, "");
  EXPECT_EQ(CommitDatabase(), 0);
}

TEST_F(FlashRecords, LowLevelCallsCheckTheirArguments) {
  EXPECT_EQ(WriteToFlash(-1, nullptr, 0), -1);
  EXPECT_EQ(StoreFlashRecord(MIVAR_ENGINEDB_MTD, nullptr, "test"), -1);
  // One byte more than a record holds, which the load must refuse.
  uint8_t big[MIVAR_FLASH_RECORD_SIZE + 1];
  EXPECT_EQ(LoadFlashRecord(MIVAR_ENGINEDB_MTD, big, sizeof(big), "test"), -1);
}

// Start-up reconciliation of the boot-bank byte with the scaler's firmware.
struct ReconcileCase {
  const char* name;
  int storedBank;    // -1: the boot partition is missing (byte unknown)
  int32_t previous;  // MivarPreviousBank of the engine record
  int tesmarInFactory;
  const char* fault;  // on "/dev/mtd8", after the byte was read
  // 1 when a new bank was stored, 0 when the byte already fits, -1 when it cannot be settled or
  // stored.
  int want;
  uint8_t wantByte;  // boot byte in memory and (when stored) on flash
};

// Takes the reset, the fresh root and the fault helper from FlashRecords and runs once for each
// case below.
class Reconcile : public FlashRecords, public ::testing::WithParamInterface<ReconcileCase> {};

TEST_P(Reconcile, StoresOnlyWhatTheBootloaderCanUse) {
  const ReconcileCase& c = GetParam();
  // A stored bank of 0xFF needs no write, since the erased partition already reads that way.
  if (c.storedBank < 0) {
    std::filesystem::remove(root_.At(MIVAR_BOOTMODE_MTD));
  } else if (c.storedBank != FW_BANK_EMPTY) {
    gCurrentFirmwareBank = static_cast<uint8_t>(c.storedBank);
    ASSERT_EQ(SetFirmwareBank(), 0);
  }
  // The result is ignored because it fails by design when the partition is missing; the byte in
  // memory then stays at FW_BANK_EMPTY from SetUp.
  GetFirmwareBank();
  sMivarEngineDB.MivarPreviousBank = c.previous;
  // The picture is taken and the fault set only after the preparation, so just the reconciliation
  // meets the fault, and any write it makes can be seen.
  const std::vector<uint8_t> bootBefore = Partition(MIVAR_BOOTMODE_MTD);
  if (c.fault) Fault(MIVAR_BOOTMODE_MTD, c.fault);

  EXPECT_EQ(ReconcileFirmwareBank(c.tesmarInFactory), c.want);
  EXPECT_EQ(gCurrentFirmwareBank, c.wantByte);
  // Without a partition there is nothing on flash to compare.
  if (c.storedBank < 0) return;
  if (c.fault) Fault(MIVAR_BOOTMODE_MTD, "");
  // After a failed store the content of the flash is left open; only the byte in memory is
  // checked, which must still be the old one.
  if (c.want == 1) {
    EXPECT_EQ(Partition(MIVAR_BOOTMODE_MTD)[0], c.wantByte);
  } else if (!c.fault) {
    EXPECT_EQ(Partition(MIVAR_BOOTMODE_MTD), bootBefore);  // nothing written
  }
}

// A byte of 0xFF while the scaler is on its own firmware goes back to the previous bank, but only
// if that is 0 or 1; -1 and 7 are refused. With the scaler in factory firmware, bank 1 turns into
// 0xFF. ReadBackFails expects -1 because a store that cannot be read back does not count as done.
INSTANTIATE_TEST_SUITE_P(Cases, Reconcile,
                         ::testing::Values(ReconcileCase{"RunningBankMatches", 0, -1, 0, nullptr, 0, 0},
                                           ReconcileCase{"FactoryMatches", 0xFF, 1, 1, nullptr, 0, 0xFF},
                                           ReconcileCase{"BackToPreviousBank", 0xFF, 1, 0, nullptr, 1, 1},
                                           ReconcileCase{"PreviousBankErased", 0xFF, -1, 0, nullptr, -1, 0xFF},
                                           ReconcileCase{"PreviousBankGarbage", 0xFF, 7, 0, nullptr, -1, 0xFF},
                                           ReconcileCase{"ToFactory", 1, -1, 1, nullptr, 1, 0xFF},
                                           ReconcileCase{"ByteUnreadable", -1, 1, 0, nullptr, -1, 0xFF},
                                           ReconcileCase{"ByteUnreadableFactory", -1, 1, 1, nullptr, -1, 0xFF},
                                           ReconcileCase{"StoreFails", 0xFF, 0, 0, "write\n", -1, 0xFF},
                                           ReconcileCase{"EraseFails", 0, -1, 1, "erase\n", -1, 0},
                                           ReconcileCase{"ReadBackFails", 0xFF, 0, 0, "read\n", -1, 0xFF}),
                         [](const ::testing::TestParamInfo<ReconcileCase>& i) { return std::string(i.param.name); });

// Once the byte is 0xFF it no longer tells which bank ran, so the reconciliation has to save that
// bank in the engine record for the way back.
TEST_F(FlashRecords, GoingToFactoryRemembersTheBankLeft) {
  gCurrentFirmwareBank = FW_BANK_B;
  ASSERT_EQ(SetFirmwareBank(), 0);
  ASSERT_EQ(GetFirmwareBank(), 0);
  ASSERT_EQ(ReconcileFirmwareBank(1), 1);
  // Memory is wiped so that the previous bank can only come from the committed record.
  memset(&sMivarEngineDB, 0, sizeof(sMivarEngineDB));
  ASSERT_EQ(ReadEngineDatabase(), 0);
  EXPECT_EQ(sMivarEngineDB.MivarPreviousBank, FW_BANK_B);
  // The next boot, with the scaler back on its own firmware, returns to bank B.
  ASSERT_EQ(GetFirmwareBank(), 0);
  EXPECT_EQ(ReconcileFirmwareBank(0), 1);
  EXPECT_EQ(Partition(MIVAR_BOOTMODE_MTD)[0], FW_BANK_B);
}

}  // namespace

// tools/factory-flash.py lays out a monitor as it leaves the factory (the demo
// runs on one): the daemon's own readers find bank A, an idle engine record
// with the installed versions, and a self test that passed.
TEST_F(FlashRecords, FactoryRecordsReadAsAMonitorThatLeftTheFactory) {
  // The script runs on the root's path, set in quotes for the shell, and writes the partitions
  // that the daemon's readers then open.
  const std::string cmd =
      std::string("python3 '") + MIVAR_SOURCE_DIR + "/tools/factory-flash.py' '" + root_.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  ASSERT_EQ(GetFirmwareBank(), 0);
  EXPECT_EQ(gCurrentFirmwareBank, FW_BANK_A);
  ASSERT_EQ(ReadEngineDatabase(), 0);
  EXPECT_EQ(EngineFirmwareUpgradeStatus(), FWU_READY);
  EXPECT_EQ(EngineCalibrationStatus(), CALIB_READY);
  EXPECT_EQ(sMivarEngineDB.MivarPreviousBank, FW_BANK_A);
  // A monitor fresh from the factory runs what it was delivered with, so the main and the factory
  // versions must be equal.
  for (const OstrelVersion* v : {&sMivarEngineDB.MainVersion, &sMivarEngineDB.sFactoryVersion}) {
    const struct {
      const FWVersion& got;
      int32_t major, minor;
      const char* build;
    } want[] = {{v->Package, 2, 2, "Q8V"}, {v->Tesmar, 2, 2, "R06"}, {v->Mivar, 2, 2, "M11"}, {v->Limit, 2, 0, "Q8V"}};
    for (const auto& w : want) {
      EXPECT_EQ(w.got.major, w.major) << w.build;
      EXPECT_EQ(w.got.minor, w.minor) << w.build;
      // All four bytes are compared, the terminator included.
      EXPECT_EQ(std::string(w.got.build, 4), std::string(w.build, 4));
    }
  }
  EXPECT_EQ(sMivarEngineDB.HardwareVersion, 2);
  ASSERT_EQ(ReadSelfTestRecord(), 0);
  const MivarSelfTest t = SelfTestRecord();
  EXPECT_EQ(t.TestStatus, 0);
  // 1 marks a passed part, while the overall status of a passed test is 0.
  for (UINT8 result : {t.DDRResult, t.NANDResult, t.EthernetResult, t.USBResult}) EXPECT_EQ(result, 1);

  // Each partition: the record, then erased bytes to its end, as a store leaves it.
  for (const char* mtd : {MIVAR_BOOTMODE_MTD, MIVAR_ENGINEDB_MTD, MIVAR_SELFTEST_MTD}) {
    const std::vector<uint8_t> p = Partition(mtd);
    ASSERT_EQ(p.size(), kPartitionSize) << mtd;
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + MIVAR_FLASH_RECORD_SIZE, p.end()),
              std::vector<uint8_t>(kPartitionSize - MIVAR_FLASH_RECORD_SIZE, 0xFF))
        << mtd;
  }
}
