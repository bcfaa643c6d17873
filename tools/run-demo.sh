#!/usr/bin/env bash
# The main job on a PC: installs what is missing, builds, lays out a simulated
# monitor root with its flash as the factory leaves it, starts the simulated
# monitor and MIVArApp against it (in fresh IPC and network namespaces, with a
# veth named eth0), then plays the web application: a get request, a set
# request and a date request. Each reply is printed and said in words, then
# the settings rows, the commands the daemon asked for and its log, line by
# line with what each means. The whole logs are kept in build/demo/.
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
# The logs outlive the root: the last run's stay here.
LOGS=$HERE/build/demo
mkdir -p "$LOGS"
DAEMON_LOG=$LOGS/MIVArApp.log
SIM_LOG=$LOGS/tesmar-sim.log
COMMANDS_LOG=$LOGS/commands.log
: > "$DAEMON_LOG"
: > "$SIM_LOG"
: > "$COMMANDS_LOG"
SETTINGS_DB=$ROOT/home/divudazorivEdo/tmpfs/mivarsettings.db

cat <<'EOF'
This PC plays a monitor. MIVArApp, the program of the monitor's management
processor, runs as it does on the monitor; tesmar-sim stands in for the
scaler (the monitor's video processor, which MIVArApp reaches over I2C); and
mivar-client plays the monitor's web application, which talks to MIVArApp
through System V message queues. Beyond the packages and the build above,
nothing of this PC is changed: the monitor's files live in a folder of their
own (its "root"), and the programs run in fresh IPC and network namespaces.
docs/architecture.md explains the words used here (scaler, register groups,
banks, ...).

EOF

tools/mkroot.sh "$ROOT" >/dev/null
echo "== the monitor, as it left the factory (root $ROOT)"
echo "   Its flash records are written as the factory writes them (tools/factory-flash.py):"
tools/factory-flash.py "$ROOT" | sed 's/^/   /'

ip link set lo up
ip link add eth0 type veth peer name eth0p
ip addr add 127.16.0.2/24 dev eth0
ip link set eth0p up
ip link set eth0 up

cleanup() {
  [ -n "${DAEMON:-}" ] && kill "$DAEMON" 2>/dev/null || true
  [ -n "${SIM:-}" ] && kill "$SIM" 2>/dev/null || true
  wait 2>/dev/null || true
  cp "$ROOT/var/log/commands.log" "$COMMANDS_LOG" 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

build/sim/tesmar-sim "$ROOT" > "$SIM_LOG" 2>&1 &
SIM=$!
for _ in $(seq 100); do [ -S "$ROOT/dev/i2c-1" ] && break; sleep 0.05; done

echo
echo "== starting MIVArApp (time scale $MIVAR_TIME_SCALE: each of its waits lasts 1/$MIVAR_TIME_SCALE of the monitor's)"
build/daemon/MIVArApp > "$DAEMON_LOG" 2>&1 &
DAEMON=$!

# The daemon serves requests once its start-up reads are done: it has asked
# the scaler for every register group and stored the rows, the colour-space
# presets last (seven of them).
client() { build/sim/mivar-client/mivar-client "$@"; }
for _ in $(seq 600); do
  if sqlite3 "$SETTINGS_DB" "SELECT COUNT(*) FROM colorspacedetails" 2>/dev/null | grep -q '^7$'; then break; fi
  sleep 0.1
done
echo "   Start-up done: the daemon asked the scaler for each register group and"
echo "   stored the rows in its settings database (what its log says: below)."

# request WHAT CLIENT-ARGUMENTS...: sends one request, prints the reply and
# what it means. The reply's status is that of its first entry: 0 done, 2 the
# scaler did not answer in time, 255 busy, another value the scaler's refusal.
request() {
  local what=$1 reply status raw
  shift
  reply=$(client "$@" 2>&1) || true
  printf '%s\n' "$reply" | sed 's/^/   /'
  status=$(printf '%s\n' "$reply" | sed -n 's/^  entry 0: .* status=\([0-9]*\) .*/\1/p')
  raw=$(printf '%s\n' "$reply" | sed -n 's/^  raw: //p')
  printf '   means: '
  if [ -z "$raw" ]; then
    echo "no reply came (the lines above say why)."
  elif [ -z "$(printf '%s' "$raw" | tr -d '0 ')" ]; then
    case $what in
      get) echo "all zeros is the daemon's plain \"done\": the scaler reported the group and its rows are stored; the web application now reads them from the settings database (below)." ;;
      *) echo "all zeros is the daemon's plain \"done\": $what." ;;
    esac
  elif [ "$status" = 0 ]; then
    echo "the request came back as it was sent, with status 0: $what."
  elif [ "$status" = 2 ]; then
    echo "status 2: the scaler did not answer in time; nothing was stored."
  elif [ "$status" = 255 ]; then
    echo "status 255: busy, another job was running; ask again later."
  else
    echo "status $status: the scaler refused the request with that code; nothing was stored."
  fi
}

echo
echo "== get request (command 8): group 9, the monitor information"
request get -w 30 8 9
echo
echo "== set request (command 3): luminance, register 0 of group 0, to 140 cd/m2"
request "the scaler took the new luminance, and the daemon stored it in its row" -w 30 -q 7 3 0 0=140
echo
echo "== date and time request (command 14)"
request "the clock settings of the web database were applied (the date command is below)" -w 30 14

echo
echo "== settings database: groups 0 (colour space) and 9 (monitor information)"
echo "   One row per register; GroupName holds the register's label. Register 0"
echo "   holds the luminance just set."
sqlite3 -header -column "$SETTINGS_DB" \
  "SELECT RegisterId, RegisterValue, GroupId, GroupName FROM monitorsettings WHERE GroupId IN (0, 9)" | sed 's/^/   /'

echo
echo "== commands the daemon asked for: recorded, not run"
echo "   On the monitor these run through its shell. Here they would set this"
echo "   PC's clock and start its servers, so under a simulated root the"
echo "   platform layer only writes each one down (var/log/commands.log)."
while IFS= read -r line; do
  case $line in
    "date -s "*)
      if [ -z "${seen_date:-}" ]; then
        seen_date=1
        meaning="start-up: the clock set from the web database's clock settings (manual mode, the date stored there)"
      else
        meaning="the date request: the clock settings again, whose date the daemon's clock thread keeps at the current time"
      fi ;;
    "httpd -k start"*) meaning="the web server started: the scaler's remote-management group has it switched on" ;;
    "httpd -k stop"*) meaning="the web server stopped: the scaler's remote-management group has it switched off" ;;
    "/etc/init.d/sfcb start"*) meaning="the CIM object manager (with the daemon's provider plug-ins) started: WS-Management is switched on" ;;
    "openwsmand -S"*) meaning="the WS-Management server started, for the same reason" ;;
    *) meaning="" ;;
  esac
  printf '   %-32s %s\n' "$line" "${meaning:+← $meaning}"
done < "$ROOT/var/log/commands.log"

# explain PATTERN TEXT: the log's first text matching PATTERN (an extended
# regular expression), then what it means. The daemon's lines are its own and
# do not always end in a newline, so matches are looked for within lines.
explain() {
  local found
  found=$(grep -aoE -m1 "$1" "$DAEMON_LOG" | head -1) || true
  [ -n "$found" ] || return 0
  printf '   %s\n' "$found"
  printf '%s\n' "$2" | fold -s -w 72 | sed 's/^/        /'
}
count() { grep -aoF "$1" "$DAEMON_LOG" | wc -l; }

echo
echo "== the daemon's log, read"
explain 'no group mivarpeer[^:]*' \
  "On the monitor the daemon shares its queues and files with its peers (the web application, the CIM providers) through the group mivarpeer. This PC has no such group, so they keep the daemon's own group."
explain 'MAC address is : ([0-9a-f]{2} ){6}(PASS|FAIL)' \
  "The network address in the monitor's EEPROM (the stand-in's) starts with the maker's prefix: the check passed. Its result goes to the scaler with the self test's."
explain 'value of Package version in flash [0-9-]+\.[0-9-]+\.[A-Za-z0-9]{0,3}' \
  "The versions the factory recorded in the engine record (flash /dev/mtd9); then the MIVAr (management processor), Tesmar (scaler) and limit versions (the oldest package an update may go back to)."
explain 'MIVAr Timeout\.+WaitForConfirmation' \
  "Expected on a PC: at every start the daemon asks the scaler whether it runs its factory firmware (a scaler on its factory firmware answers with status 0). The stand-in does not answer that question, so the wait times out (after 5 s on a monitor)..."
explain ' GetTesmarBankVersion [0-9]+' \
  "...status 2 is that time-out, which the daemon takes as a scaler on its regular firmware..."
explain 'Tesmar not in factory' \
  "...and so the boot bank the factory recorded (bank A) stays as it is: nothing to reconcile, no reboot."
explain 'value of FirmwareUpgradeStatus -?[0-9]+' \
  "0: no firmware update was under way when the monitor was last switched off."
explain 'self test results in flash are: [0-9]+, [0-9]+, [0-9]+, [0-9]+' \
  "The factory self test's results for memory, NAND flash, Ethernet and USB (flash /dev/mtd10), 1 each: passed. The daemon hands them on to the scaler."
if [ "$(count 'Command from TESMAR')" -gt 0 ]; then
  printf '   Command from TESMAR   (%d times)\n' "$(count 'Command from TESMAR')"
  echo "        A message from the scaler: at start-up its report of each register"
  echo "        group (the daemon stores the rows), later its answers to requests."
fi
explain "can't chdir /dev/gadget" \
  "Expected on a PC: the USB device link to a PC (the monitor's USB device port, through the kernel's gadget file system at /dev/gadget) exists only on the monitor. The link is off for this run; everything else runs."
explain 'Message Received in Mivar Engine' \
  "A request arrived in the daemon's inbox queue (once per request above)..."
explain 'sending message back to Web' \
  "...its reply went to the web application's queue..."
explain 'State table cleared' \
  "...and the engine is idle again, ready for the next request."

echo
echo "== the whole logs of this run (kept; the root $ROOT is removed now)"
echo "   daemon:              ${DAEMON_LOG#$HERE/}"
echo "   simulated monitor:   ${SIM_LOG#$HERE/}"
echo "   commands recorded:   ${COMMANDS_LOG#$HERE/}"
