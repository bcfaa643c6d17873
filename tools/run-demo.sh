#!/usr/bin/env bash
# The main job on a PC: installs what is missing, builds, lays out a simulated
# monitor root, starts the simulated monitor and MIVArApp against it (in fresh
# IPC and network namespaces, with a veth named eth0), then plays the web
# application: a get request, a set request and a date request, printing each
# reply, the settings rows and the commands the daemon ran.
#   tools/run-demo.sh            (as root, or a user with sudo; MIVAR_TIME_SCALE defaults to 10)
set -euo pipefail
cd "$(dirname "$0")/.."

# The namespaces need root; a user with sudo is asked for it.
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "run-demo.sh: run as root, or install sudo" >&2; exit 1; }
  exec sudo --preserve-env=MIVAR_TIME_SCALE "$0" "$@"
fi
HERE=$(pwd)

if [ "${MIVAR_DEMO_INNER:-}" != 1 ]; then
  tools/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target MIVArApp tesmar-sim mivar-client
  exec unshare -imn env MIVAR_DEMO_INNER=1 "$0" "$@"
fi

# ---- inside the fresh namespaces ----
ROOT=$(mktemp -d /tmp/mivar-demo-XXXXXX)
export MIVAR_ROOT=$ROOT
export MIVAR_TIME_SCALE=${MIVAR_TIME_SCALE:-10}
tools/mkroot.sh "$ROOT" >/dev/null

ip link set lo up
ip link add eth0 type veth peer name eth0p
ip addr add 127.16.0.2/24 dev eth0
ip link set eth0p up
ip link set eth0 up

cleanup() {
  [ -n "${DAEMON:-}" ] && kill "$DAEMON" 2>/dev/null || true
  [ -n "${SIM:-}" ] && kill "$SIM" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

build/sim/tesmar-sim "$ROOT" > "$ROOT/tesmar-sim.log" 2>&1 &
SIM=$!
for _ in $(seq 100); do [ -S "$ROOT/dev/i2c-1" ] && break; sleep 0.05; done

echo "== starting MIVArApp (root $ROOT, time scale $MIVAR_TIME_SCALE)"
build/daemon/MIVArApp > "$ROOT/mivarapp.log" 2>&1 &
DAEMON=$!

# The daemon serves requests once its start-up reads are done (CreateDB = 1).
client() { build/sim/mivar-client/mivar-client "$@"; }
for _ in $(seq 600); do
  if sqlite3 "$ROOT/home/divudazorivEdo/tmpfs/mivarsettings.db" \
      "SELECT COUNT(*) FROM colorspacedetails" 2>/dev/null | grep -q '^7$'; then break; fi
  sleep 0.1
done

echo "== get request: group 9 (monitor information)"
client -w 30 8 9 || true
echo "== set request: luminance (register 0 of group 0) to 140 cd/m2"
client -w 30 -q 7 3 0 0=140 || true
echo "== date and time request"
client -w 30 14 || true

echo "== settings database, group 0 and 9"
sqlite3 -header -column "$ROOT/home/divudazorivEdo/tmpfs/mivarsettings.db" \
  "SELECT RegisterId, RegisterValue, GroupId, GroupName FROM monitorsettings WHERE GroupId IN (0, 9)"
echo "== commands the daemon ran"
cat "$ROOT/var/log/commands.log"
echo "== daemon log (last lines)"
tail -n 25 "$ROOT/mivarapp.log"
