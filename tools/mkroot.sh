#!/usr/bin/env bash
# Lays out a fresh simulated monitor root: the folders of every fixed path, the
# queue key files, the MTD partitions with their geometry, the GPIO folders with
# line 4's FIFO and a sparse /dev/mem. The simulator binds the I2C socket later.
#   tools/mkroot.sh ROOT
# The tests copy one root this made (tests/support/TempRoot.cpp); still it
# stays quick: few processes, one mkdir, and the erased partitions copied from
# one erased image per size.
set -euo pipefail
ROOT=${1:?usage: mkroot.sh ROOT}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$ROOT"
ROOT=$(cd "$ROOT" && pwd)

ZONES="UTC Europe/Berlin America/New_York Asia/Tokyo"
GPIO_LINES="4 5 7"

# Folders of the fixed paths.
dirs=()
for d in dev etc/certs etc/sim-exit etc/sim-output var/log tmp media \
         home/divudazorivEdo/tmpfs/Web home/ostrelWeb/htdocs/webpy-app/vireon home/ostrelWeb/logs \
         sys/class/gpio sys/power usr/share/zoneinfo; do
  dirs+=("$ROOT/$d")
done
for n in $GPIO_LINES; do dirs+=("$ROOT/sys/class/gpio/gpio$n"); done
for z in $ZONES; do
  case $z in */*) dirs+=("$ROOT/usr/share/zoneinfo/${z%/*}") ;; esac
done
mkdir -p "${dirs[@]}"
: > "$ROOT/var/log/commands.log"
: > "$ROOT/sys/power/state"

# Queue key files (part of the installation; nothing in the system creates them).
for f in Msg_MIVArApp.txt Msg_MIVArWeb.txt Msg_MIVArHost.txt Msg_MIVArWsman.txt; do
  : > "$ROOT/home/divudazorivEdo/$f"
done

# MTD partitions, erased (0xFF). Sizes in KiB; erase block 128 KiB, page 2 KiB.
# The firmware banks are kept small here; MKROOT_BANK_KIB overrides.
BANK_KIB=${MKROOT_BANK_KIB:-2048}
erased_image() {  # file size_kib
  head -c $(( $2 * 1024 )) /dev/zero | tr '\0' '\377' > "$1"
}
make_mtd() {  # name: geometry and an empty bad-block list
  local f="$ROOT/dev/$1"
  echo "erasesize=131072 writesize=2048" > "$f.geom"
  : > "$f.bad"
}
erased_image "$ROOT/dev/mtd3" "$BANK_KIB"
erased_image "$ROOT/dev/mtd8" 512
cp "$ROOT/dev/mtd3" "$ROOT/dev/mtd4"
cp "$ROOT/dev/mtd3" "$ROOT/dev/mtd6"
cp "$ROOT/dev/mtd3" "$ROOT/dev/mtd7"
cp "$ROOT/dev/mtd8" "$ROOT/dev/mtd9"
cp "$ROOT/dev/mtd8" "$ROOT/dev/mtd10"
for n in 3 4 6 7 8 9 10; do make_mtd "mtd$n"; done

# sysfs GPIO: export files and the three lines the daemon uses. Line 4's value
# is a FIFO: the simulator writes one byte into it per rising edge.
: > "$ROOT/sys/class/gpio/export"
: > "$ROOT/sys/class/gpio/unexport"
for n in $GPIO_LINES; do
  g="$ROOT/sys/class/gpio/gpio$n"
  echo in > "$g/direction"
  echo none > "$g/edge"
  if [ "$n" != 4 ]; then echo 0 > "$g/value"; fi
done
rm -f "$ROOT/sys/class/gpio/gpio4/value"
mkfifo "$ROOT/sys/class/gpio/gpio4/value"

# /dev/mem: sparse, large enough for the pad-control page at 0xE0700000.
truncate -s $(( 0xE0701000 )) "$ROOT/dev/mem"

# Time zones used by the clock settings (empty stand-ins where the host has none).
for z in $ZONES; do
  if [ -e "/usr/share/zoneinfo/$z" ]; then
    cp "/usr/share/zoneinfo/$z" "$ROOT/usr/share/zoneinfo/$z"
  else
    : > "$ROOT/usr/share/zoneinfo/$z"
  fi
done

# The web application's profile database, from fixture SQL (when present).
PROFILE_SQL="$HERE/../tests/fixtures/sql/tavixprofile.sql"
if [ -f "$PROFILE_SQL" ]; then
  sqlite3 "$ROOT/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db" < "$PROFILE_SQL"
fi
echo "$ROOT"
