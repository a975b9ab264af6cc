#!/usr/bin/env bash
# Demo station on this machine: one demo at a time. Once no other runs, it
# builds what it runs (scripts/setup.sh, the target "demo"), then starts the
# instruments' simulators, each on a pseudo-terminal of its own, and,
# through the launcher, the programs listed below. Data log files and the
# monitor log go into DATA_DIR. Ctrl-C, SIGTERM or a closed terminal stops
# it all in order, and so does any end of this script once the station is
# started; what a killed script left running, the next demo stops. The
# station's configuration is etc/demo/vak.conf, copied into DATA_DIR at
# every start.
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
# The data directory is a value of the configuration file, whose lines end
# at a '#' and at a line break.
check_data_dir() {
  case "$1" in
    *'#'* | *$'\n'*)
      echo "demo: the data directory's path holds a '#' or a line break, which the station's configuration cannot hold: choose another directory" >&2
      exit 1
      ;;
  esac
}
check_data_dir "$1"

# A process's start time, which tells it from a later one with its pid.
started() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  read -r -a stat <<<"$stat"
  echo "${stat[19]}"
}
alive() { [ -n "$2" ] && [ "$(started "$1")" = "$2" ]; }
# Refused for a demo running at $1 (its pid, or empty), on this data
# directory or on $2.
refuse_demo() {
  if [ -z "${2:-}" ]; then
    echo "demo: a station is running on this data directory (scripts/demo.sh, pid ${1:-unknown})." >&2
  else
    echo "demo: a station is running on this machine (scripts/demo.sh, pid ${1:-unknown}, data directory $2)." >&2
  fi
  echo "      Stop it first: Ctrl-C in its terminal, or kill -TERM ${1:-<its pid>}." >&2
  exit 1
}

# One demo on this machine: the lock is held for this script's life (its
# children do not inherit it), before anything is built or written, and
# its file names the script, its data directory and what it started, so
# that the next demo can stop what a killed one left running.
mkdir -p /var/run/vak
machine_lock=/var/run/vak/.demo.lock
exec 8>>"$machine_lock"
# Fields of the lock file's lines "<what> <value>".
recorded() { sed -n "s/^$1 //p" "$machine_lock" 2>/dev/null || true; }
if ! flock -n 8; then
  # A killed script's short-lived children may hold it a moment longer.
  read -r holder holder_start <<<"$(recorded script | head -n 1)" || true
  if alive "${holder:-0}" "${holder_start:-}" || ! flock -w 10 8; then
    holder=$(recorded script | cut -d' ' -f1 | head -n 1)
    holder_data=$(recorded data | head -n 1)
    if [ -n "$holder_data" ] && [ "$1" -ef "$holder_data" ]; then
      refuse_demo "$holder"
    fi
    refuse_demo "$holder" "${holder_data:-unknown}"
  fi
fi

# What a killed demo left running: its launcher, which stops the station's
# programs in order, its simulators and their links.
reap_killed_demo() {
  local dead line pid start launcher='' links='' dead_data='' sims=() left=() what=() deadline
  dead=$(cat "$machine_lock")
  # Meanwhile another demo is refused as by this one.
  echo "script $$ $(started $$)" >"$machine_lock"
  while IFS= read -r line; do
    read -r pid start <<<"${line#* }" || true
    case "$line" in
      'data '*) dead_data=${line#data } ;;
      'links '*) links=${line#links } ;;
      'launcher '*) ! alive "$pid" "$start" || launcher="$pid $start" ;;
      'simulator '*) ! alive "$pid" "$start" || sims+=("$pid $start") ;;
    esac
  done <<<"$dead"
  [ -z "$launcher" ] || what+=("its launcher vak2.launch (pid ${launcher% *})")
  [ ${#sims[@]} -eq 0 ] || what+=("its simulators (pids ${sims[*]%% *})")
  if [ ${#what[@]} -gt 0 ]; then
    echo "demo: a demo that was killed left its station on ${dead_data:-an unknown directory} running: stopping ${what[0]}${what[1]:+ and ${what[1]}}"
    for line in ${launcher:+"$launcher"} "${sims[@]}"; do
      read -r pid start <<<"$line"
      kill -TERM "$pid" 2>/dev/null || true
      # The launcher may take its grace time for each program.
      deadline=$((SECONDS + 60))
      while alive "$pid" "$start" && [ $SECONDS -lt $deadline ]; do
        sleep 0.1
      done
      ! alive "$pid" "$start" || left+=("$pid")
    done
    if [ ${#left[@]} -gt 0 ]; then
      echo "demo: what a killed demo left running did not end on SIGTERM (pids ${left[*]})." >&2
      echo "      End it first: kill -KILL ${left[*]}." >&2
      exit 1
    fi
  fi
  case "$links" in
    /var/run/vak/demo.??????) rm -rf "$links" ;;
  esac
}
reap_killed_demo

# A server answering on the station's socket is another station, not a
# demo's, whose server would refuse ours only once this script has built
# and written its files.
socket=/var/run/vak/.mainsocket
running_station() {
  local pid ppid
  pid=$(ss -Hxlp src "$socket" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1)
  echo "demo: a station is running on this machine: its message server vak2 (pid ${pid:-unknown}) answers on $socket." >&2
  ppid=$( (sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f2) 2>/dev/null || true)
  if [ -n "$pid" ] && [ -n "$ppid" ] && [ "$(cat "/proc/$ppid/comm" 2>/dev/null)" = vak2.launch ]; then
    echo "      Stop it first: Ctrl-C in the terminal of its scripts/demo.sh, or kill -TERM $ppid (its launcher vak2.launch)." >&2
  else
    echo "      Stop it first: Ctrl-C in the terminal of its scripts/demo.sh, or kill -TERM ${pid:-<its pid>}." >&2
  fi
}
if [ -n "$(ss -Hxl src "$socket" 2>/dev/null)" ]; then
  running_station
  exit 1
fi

mkdir -p "$1"
data=$(cd "$1" && pwd)
check_data_dir "$data"
station="$data/.station"
mkdir -p "$station"
# One demo to a data directory, also from another machine or namespace
# that shares it; the lock file names the script that holds it.
exec 9>>"$station/demo.lock"
if ! flock -n 9; then
  refuse_demo "$(cat "$station/demo.lock" 2>/dev/null || true)"
fi
echo $$ >"$station/demo.lock"

sim_pids=()
sim_starts=()
launch_pid=
launch_start=
link_dir=
# The lock file's record of this demo, written anew at each change.
record() {
  local i
  {
    echo "script $$ $(started $$)"
    echo "data $data"
    [ -z "$link_dir" ] || echo "links $link_dir"
    [ -z "$launch_pid" ] || echo "launcher $launch_pid $launch_start"
    for i in "${!sim_pids[@]}"; do
      echo "simulator ${sim_pids[i]} ${sim_starts[i]}"
    done
  } >"$machine_lock"
}
record

VAK_TARGETS=demo "$root/scripts/setup.sh" build 8>&- 9>&-
bin="$root/build/bin"

mkdir -p "$station/etc"

# The station's programs in start order (the launcher stops them in
# reverse), one command a line.
programs=(
  "vak2"
  "vak2.control"
  "vak2.seriald"
  "vak2.neph NEPH"
  "vak2.cpc_3775 CPC"
  "vak2.psap3 PSAP"
  "vak2.ccn CCN"
  "vak2.cr1000 CR"
  "vak2.special_avg WIND"
)
# The simulated instruments: the configuration's name, the simulator.
simulators=(
  "NEPH vak2.nephsim"
  "CPC vak2.cpcsim"
  "PSAP vak2.psap3sim"
  "CCN vak2.ccnsim"
  "CR vak2.cr1000sim"
)
# The data logs, by the configuration's names.
logs=(NEPH CPC PSAP CCN CR WIND)
printf '%s\n' "${programs[@]}" >"$station/programs"

export VAK2="$station"
# The CCN counter's column model reads its parameters from the tree.
export VAK="$root"
export PATH="$bin:$PATH"
unset VAK2SERVER VAK2STARTUP

nap_pid=
stopped=
say() { printf '%s\n' "$*" 2>/dev/null || true; }
# Safe to call more than once; a closed terminal must not cut it short.
stop_station() {
  [ -z "$stopped" ] || return 0
  stopped=1
  trap '' INT TERM HUP
  set +e
  [ -z "$nap_pid" ] || kill "$nap_pid" 2>/dev/null
  if [ -n "$launch_pid" ]; then
    kill -TERM "$launch_pid" 2>/dev/null
    wait "$launch_pid" 2>/dev/null
    launch_pid=
  fi
  local i
  for ((i = ${#sim_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${sim_pids[i]}" 2>/dev/null
    wait "${sim_pids[i]}" 2>/dev/null
  done
  sim_pids=()
  sim_starts=()
  [ -z "$link_dir" ] || rm -rf "$link_dir"
  link_dir=
  record
}
on_signal() {
  say
  say "demo: stopping the station"
  stop_station
  say "demo: stopped; the data stay in $data"
  exit 0
}
trap on_signal INT TERM HUP
trap stop_station EXIT

# The simulators' links live where the path has none of the characters
# that a port string or this script's substitution would take apart.
link_dir=$(mktemp -d /var/run/vak/demo.XXXXXX)
record
# Only the data lines are filled in; comments stay as they are.
{
  echo "# Written by scripts/demo.sh from etc/demo/vak.conf at every start: edit that file."
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      '#'*) ;;
      *)
        line=${line//@LOGDIR@/"$data"}
        line=${line//@TTYDIR@/"$link_dir"}
        ;;
    esac
    printf '%s\n' "$line"
  done <"$root/etc/demo/vak.conf"
} >"$station/etc/vak.conf"
# The simulated wind's period, the last such line winning as in the
# station's own reader.
wind_period=$(sed -n 's/^Demo;WindPeriod,\([0-9.]*\)[[:space:]]*\(#.*\)\{0,1\}$/\1/p' "$station/etc/vak.conf" | tail -n 1)

# Each in a session of its own, so that Ctrl-C reaches only this script
# and the station is stopped in order.
for sim in "${simulators[@]}"; do
  read -r name prog <<<"$sim"
  setsid "$bin/$prog" "$link_dir/tty$name" ${wind_period:+"$wind_period"} >"$station/$prog.log" 2>&1 8>&- 9>&- &
  sim_pids+=($!)
  sim_starts+=("$(started $!)")
  record
done
for sim in "${simulators[@]}"; do
  read -r name prog <<<"$sim"
  for _ in $(seq 50); do
    [ -e "$link_dir/tty$name" ] && break
    sleep 0.1
  done
  if [ ! -e "$link_dir/tty$name" ]; then
    echo "demo: the simulator $prog did not start:" >&2
    sed 's/^/      /' "$station/$prog.log" >&2
    exit 1
  fi
done

# Appended to, so that whatever truncates it leaves no hole for the
# programs still writing at their offsets; each start begins it anew.
: >"$station/launch.log"
setsid "$bin/vak2.launch" "$station/programs" 2>>"$station/launch.log" 8>&- 9>&- &
launch_pid=$!
launch_start=$(started $!)
record

latest() { ls -1t "$data"/"$1"_* 2>/dev/null | head -n 1; }
all_logs_there() {
  local name
  for name in "${logs[@]}" RUZEDU; do
    [ -n "$(latest "$name")" ] || return 1
  done
}
for _ in $(seq 600); do
  if ! kill -0 "$launch_pid" 2>/dev/null; then
    wait "$launch_pid" || true
    launch_pid=
    if grep -q "already running" "$station/launch.log"; then
      running_station
    else
      echo "demo: the station did not start; the launcher said:" >&2
      sed 's/^/      /' "$station/launch.log" >&2
    fi
    exit 1
  fi
  if grep -q "Station up" "$station/launch.log" && all_logs_there; then
    break
  fi
  sleep 0.1
done

echo "demo: station up: server, serial daemon, control daemon and the simulated"
echo "  TSI nephelometer (NEPH), TSI 3775 CPC (CPC), PSAP-3W (PSAP), CCN counter"
echo "  (CCN), CR1000 logger with the wind sensor (CR), vector-averaged wind (WIND);"
echo "  the wind crosses the contaminating sector once in ${wind_period:-300} s"
for name in "${logs[@]}"; do
  printf '  data log:    %s\n' "$(latest "$name")"
done
echo "  monitor log: $(latest RUZEDU)"
echo "  programs' messages: $station/launch.log"
echo "Press Ctrl-C to stop."

# The launcher's reports since the start-up (programs that ended, their
# restarts), as they come, without the source positions.
seen=$(wc -l <"$station/launch.log")
report_launcher() {
  local lines
  lines=$(wc -l <"$station/launch.log")
  [ "$lines" -gt "$seen" ] || return 0
  head -n "$lines" "$station/launch.log" | awk -v from="$seen" '
    NR > from && /^VAK-LAUNCH: / && !/^VAK-LAUNCH: Started / {
      sub(/^VAK-LAUNCH: /, "demo: ")
      sub(/ \([^()]*:[0-9]+\)$/, "")
      print
    }' 2>/dev/null || true
  seen=$lines
}
while kill -0 "$launch_pid" 2>/dev/null; do
  report_launcher
  sleep 1 8>&- 9>&- &
  nap_pid=$!
  wait "$nap_pid" || true
  nap_pid=
done
report_launcher
launch_pid=
echo "demo: the launcher ended (see $station/launch.log)" >&2
stop_station
