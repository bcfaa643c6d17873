#!/usr/bin/env bash
# The monitor's own build: cross-builds every binary and test for armhf
# (32-bit ARM, as the management processor) with -Werror and runs the unit
# and end-to-end tests under qemu-user, and the tests past 2038 once more with
# the emulated clock moved to 15 March 2040 (tests/CMakeLists.txt).
#   tools/cross-test.sh            (as root, or a user with sudo)
#
# Test binaries run through CMake's cross-compiling emulator (qemu-arm).
# Programs the tests start themselves (the simulated monitor, the settings
# fixture program, cmpihost) are ARM programs too: they run through the
# kernel's binfmt_misc entry for qemu-arm, which this script registers when
# it is missing.
#
# The end-to-end tests (label e2e) run the armhf MIVArApp, tesmar-sim, the
# flasher stand-in and the providers (loaded by the armhf test binary, as
# cmpihost loads them) at their own time scales, which hold under emulation
# on two busy cores. Left to the native runs (tools/test.sh), with the reason:
# - the umockdev tests (unit and end-to-end): umockdev has no armhf build that
#   installs beside the build machine's (they are not built for armhf at all);
# - EMULATION_GAPS below: system calls qemu-user cannot pass on (ioctls it
#   does not translate, posix_spawn's report of a failed exec).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "cross-test: run as root, or install sudo" >&2; exit 1; }
  exec sudo --preserve-env=JOBS,TEST_JOBS "$0" "$@"
fi

tools/install-deps.sh --armhf
JOBS=${JOBS:-$(nproc)}
# The emulated tests wait as the native ones do (a test's own scaled pauses,
# its stand-ins); qemu-user costs each a tenth of a second of CPU to start.
# Four run at once per core, never fewer than sixteen, as in tools/test.sh.
if [ -z "${TEST_JOBS:-}" ]; then
  TEST_JOBS=$((JOBS * 4))
  [ "$TEST_JOBS" -ge 16 ] || TEST_JOBS=16
fi

# ARM programs started by the tests run through binfmt_misc.
BINFMT=/proc/sys/fs/binfmt_misc
if [ ! -e "$BINFMT/register" ]; then
  mount -t binfmt_misc binfmt_misc "$BINFMT"
fi
if [ ! -e "$BINFMT/qemu-arm" ]; then
  printf '%s' ':qemu-arm:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-arm:F' \
    > "$BINFMT/register"
fi

EMULATION_GAPS=(
  # MEMGETINFO and the other MTD ioctls are unknown to qemu-user (ENOSYS).
  'MtdDevice\.CharacterDeviceGetsTheKernelRequests'
  # SIOCETHTOOL carries a pointer inside struct ifreq that qemu-user does not
  # translate.
  'Ethernet\.MacAddressAndLinkState'
  # qemu-user's posix_spawn reports a failed exec as a child exiting 127.
  'CommandOnTheMonitor\.ProgramsRunFromTheirArgumentVector'
  'CommandOnTheMonitor\.OutputIsCollectedAndArgumentsAreNeverParsed'
)
exclude=$(IFS='|'; echo "${EMULATION_GAPS[*]}")

# As the monitor's image is built: optimised as the native runs are (so the
# same warnings are looked for), without debug information, which nobody reads
# on the device and which costs this build a fifth of its time.
cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DMIVAR_WERROR=ON
cmake --build build-armhf -j "$JOBS"
(cd build-armhf && ctest --output-on-failure -j "$TEST_JOBS" --timeout 600 -E "$exclude")
echo "cross-test.sh: armhf build and emulated unit and end-to-end tests passed"
