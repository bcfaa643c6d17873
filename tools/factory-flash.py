#!/usr/bin/env python3
"""Writes a simulated monitor's flash records as they are when the monitor
leaves the factory, into a root laid out by tools/mkroot.sh:

  /dev/mtd8   boot-bank byte: bank A (0), the rest of the record zero
  /dev/mtd9   engine record: no firmware update or calibration under way,
              bank A as the bank booted last, the installed versions (and the
              same as the versions to fall back to), the hardware version
  /dev/mtd10  self-test record: the factory self test's results, all passed

Each record is 4096 little-endian bytes at offset 0 of its partition, as the
daemon stores one: the partition erased (0xFF), then the record written at
its start, so the bytes after the record stay erased.

  tools/factory-flash.py ROOT      (prints what it wrote, in words)

The layout is written out here on its own, not taken from the daemon's
headers, so that a record the daemon misreads shows as a wrong value.
"""
import os
import struct
import sys

RECORD_SIZE = 4096

BANK_A = 0

# FWVersion: major and minor (signed 32-bit), then the build text (3
# characters and a terminator). The order of a version set: package, scaler
# (Tesmar), management processor (MIVAr), limit.
INSTALLED = [(2, 2, b"Q8V"), (2, 2, b"R06"), (2, 2, b"M11"), (2, 0, b"Q8V")]
HARDWARE_VERSION = 2

FWU_READY = 0
CALIB_READY = 0

# The self test's results as the scaler reports them; 1 is a pass (as the MAC
# address check's own result is). Overall status byte 0: the results came
# with the scaler's results message (module 0).
SELF_TEST_STATUS = 0
SELF_TEST_PASSED = 1


def version_set(versions):
    return b"".join(struct.pack("<ii4s", major, minor, build) for major, minor, build in versions)


def boot_mode_record(bank):
    return bytes([bank]) + bytes(RECORD_SIZE - 1)


def engine_record():
    head = struct.pack("<iii", FWU_READY, BANK_A, CALIB_READY)
    head += version_set(INSTALLED)  # installed now
    head += version_set(INSTALLED)  # to fall back to after an interrupted update
    head += struct.pack("<i", HARDWARE_VERSION)
    assert len(head) == 112
    return head + bytes(RECORD_SIZE - len(head))


def self_test_record():
    # Status, the DDR, NAND, Ethernet and USB results, the root file system's
    # size (unaligned 32-bit) and checksum, then the factory upload server's
    # details (38 bytes), which the factory's own server fills and which stay
    # empty here.
    head = struct.pack("<BBBBBIB", SELF_TEST_STATUS, SELF_TEST_PASSED, SELF_TEST_PASSED, SELF_TEST_PASSED,
                       SELF_TEST_PASSED, 0, 0)
    head += bytes(38)
    assert len(head) == 48
    return head + bytes(RECORD_SIZE - len(head))


def store(root, device, record):
    path = os.path.join(root, device.lstrip("/"))
    if not os.path.isfile(path):
        sys.exit(f"factory-flash: no partition {path} (lay the root out with tools/mkroot.sh first)")
    size = os.path.getsize(path)
    if size < RECORD_SIZE:
        sys.exit(f"factory-flash: {path} holds {size} bytes, less than one record")
    assert len(record) == RECORD_SIZE
    with open(path, "r+b") as f:
        f.write(b"\xff" * size)  # erased
        f.seek(0)
        f.write(record)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: factory-flash.py ROOT")
    root = sys.argv[1]
    store(root, "/dev/mtd8", boot_mode_record(BANK_A))
    store(root, "/dev/mtd9", engine_record())
    store(root, "/dev/mtd10", self_test_record())
    text = [f"{major}.{minor}.{build.decode()}" for major, minor, build in INSTALLED]
    print("boot from firmware bank A; no firmware update or calibration under way;")
    print(f"installed package {text[0]} (scaler {text[1]}, management processor {text[2]},")
    print(f"limit {text[3]}), hardware version {HARDWARE_VERSION}; the factory self test passed.")


if __name__ == "__main__":
    main()
