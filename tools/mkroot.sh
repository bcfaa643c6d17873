#!/usr/bin/env bash
# Lays out a fresh simulated monitor root: the folders of every fixed path, the
# queue key files, the MTD partitions with their geometry, the GPIO folders with
# line 4's FIFO and a sparse /dev/mem. The simulator binds the I2C socket later.
#   tools/mkroot.sh ROOT
set -euo pipefail
ROOT=${1:?usage: mkroot.sh ROOT}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$ROOT"
ROOT=$(cd "$ROOT" && pwd)

# Folders of the fixed paths.
for d in dev etc/certs etc/sim-exit etc/sim-output var/log tmp media \
         home/divudazorivEdo/tmpfs/Web home/ostrelWeb/htdocs/webpy-app/vireon home/ostrelWeb/logs \
         sys/class/gpio sys/power usr/share/zoneinfo; do
  mkdir -p "$ROOT/$d"
done
: > "$ROOT/var/log/commands.log"
: > "$ROOT/sys/power/state"

# Queue key files (part of the installation; nothing in the system creates them).
for f in Msg_MIVArApp.txt Msg_MIVArWeb.txt Msg_MIVArHost.txt Msg_MIVArWsman.txt; do
  : > "$ROOT/home/divudazorivEdo/$f"
done

# MTD partitions, erased (0xFF). Sizes in KiB; erase block 128 KiB, page 2 KiB.
# The firmware banks are kept small here; MKROOT_BANK_KIB overrides.
BANK_KIB=${MKROOT_BANK_KIB:-2048}
make_mtd() {  # name size_kib
  local f="$ROOT/dev/$1"
  head -c $(( $2 * 1024 )) /dev/zero | tr '\0' '\377' > "$f"
  echo "erasesize=131072 writesize=2048" > "$f.geom"
  : > "$f.bad"
}
for n in 3 4 6 7; do make_mtd "mtd$n" "$BANK_KIB"; done
for n in 8 9 10; do make_mtd "mtd$n" 512; done

# sysfs GPIO: export files and the three lines the daemon uses.
: > "$ROOT/sys/class/gpio/export"
: > "$ROOT/sys/class/gpio/unexport"
for n in 4 5 7; do
  g="$ROOT/sys/class/gpio/gpio$n"
  mkdir -p "$g"
  echo in > "$g/direction"
  echo none > "$g/edge"
  if [ "$n" = 4 ]; then
    rm -f "$g/value"; mkfifo "$g/value"
  else
    echo 0 > "$g/value"
  fi
done

# /dev/mem: sparse, large enough for the pad-control page at 0xE0700000.
truncate -s $(( 0xE0701000 )) "$ROOT/dev/mem"

# Time zones used by the clock settings.
for z in UTC Europe/Berlin America/New_York Asia/Tokyo; do
  mkdir -p "$ROOT/usr/share/zoneinfo/$(dirname "$z")"
  [ -e "/usr/share/zoneinfo/$z" ] && cp "/usr/share/zoneinfo/$z" "$ROOT/usr/share/zoneinfo/$z" || : > "$ROOT/usr/share/zoneinfo/$z"
done

# The web application's profile database, from fixture SQL (when present).
PROFILE_SQL="$HERE/../tests/fixtures/sql/tavixprofile.sql"
if [ -f "$PROFILE_SQL" ]; then
  sqlite3 "$ROOT/home/ostrelWeb/htdocs/webpy-app/vireon/tavixprofile.db" < "$PROFILE_SQL"
fi
echo "$ROOT"
