#!/usr/bin/env bash
# Demo station on this machine: builds (scripts/setup.sh), then starts the
# TSI nephelometer simulator on a pseudo-terminal and, through the
# launcher, the message server, the serial daemon and vak2.neph. Data log
# files and the monitor log go into DATA_DIR. Ctrl-C stops it all.
#
# Usage (as root: the station's sockets are in /var/run/vak):
#   scripts/demo.sh DATA_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ne 1 ]; then
  echo "Usage: $0 DATA_DIR" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "demo: run as root: the station's sockets live in /var/run/vak" >&2
  exit 1
fi

"$root/scripts/setup.sh" build
bin="$root/build/bin"

mkdir -p "$1"
data=$(cd "$1" && pwd)
station="$data/.station"
mkdir -p "$station/etc" /var/run/vak
port="$station/ttyNEPH"
sed -e "s|@LOGDIR@|$data|g" -e "s|@PORT@|$port|g" "$root/etc/demo/vak.conf" >"$station/etc/vak.conf"
printf '%s\n' "vak2" "vak2.control" "vak2.seriald" "vak2.neph NEPH" >"$station/programs"

export VAK2="$station"
export PATH="$bin:$PATH"
unset VAK2SERVER VAK2STARTUP

sim_pid=
launch_pid=
stop_all() {
  trap - INT TERM
  echo
  echo "demo: stopping the station"
  if [ -n "$launch_pid" ]; then
    kill -TERM "$launch_pid" 2>/dev/null || true
    wait "$launch_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  echo "demo: stopped; the data stay in $data"
  exit 0
}
trap stop_all INT TERM

# Each in a session of its own, so that Ctrl-C reaches only this script
# and the station is stopped in order.
setsid "$bin/vak2.nephsim" "$port" >"$station/nephsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
  [ -e "$port" ] && break
  sleep 0.1
done
if [ ! -e "$port" ]; then
  echo "demo: the simulator did not start (see $station/nephsim.log)" >&2
  stop_all
fi

setsid "$bin/vak2.launch" "$station/programs" 2>"$station/launch.log" &
launch_pid=$!

latest() { ls -1t "$data"/"$1"_* 2>/dev/null | head -n 1; }
for _ in $(seq 300); do
  if ! kill -0 "$launch_pid" 2>/dev/null; then
    wait "$launch_pid" || true
    launch_pid=
    if grep -q "already running" "$station/launch.log"; then
      echo "demo: a station is already running on this machine (its socket is in /var/run/vak)." >&2
      echo "      Stop it first; if none runs, remove the stale /var/run/vak/.mainsocket." >&2
    else
      echo "demo: the station did not start; the launcher said:" >&2
      sed 's/^/      /' "$station/launch.log" >&2
    fi
    sim_pid_keep=$sim_pid
    kill -TERM "$sim_pid_keep" 2>/dev/null || true
    wait "$sim_pid_keep" 2>/dev/null || true
    exit 1
  fi
  if grep -q "Station up" "$station/launch.log" && [ -n "$(latest NEPH)" ] && [ -n "$(latest RUZEDU)" ]; then
    break
  fi
  sleep 0.1
done

echo "demo: station up (server, serial daemon, vak2.neph on the simulated TSI nephelometer)"
echo "  data log:    $(latest NEPH)"
echo "  monitor log: $(latest RUZEDU)"
echo "  programs' messages: $station/launch.log"
echo "Press Ctrl-C to stop."
while kill -0 "$launch_pid" 2>/dev/null; do
  sleep 1 &
  wait $! || true
done
launch_pid=
echo "demo: the launcher ended (see $station/launch.log)" >&2
stop_all
