#!/usr/bin/env bash
# The processor time dockrun takes while it waits: on a direct line with no terminal, on a USB
# line whose cradle is not plugged in, and on a modem line whose modem nobody calls. Each runs
# headless for SECONDS; the figure is the process's user and system time over that span.
#   bench/idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
span=${2:-60}
size=0
source "$top/bench/lib.sh"
bench_start idle
tick=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# $1: the label, $2: the [setup] lines.
measure() {
  printf '[setup]\r\ncommport=1\r\nlogfile=OFF\r\n%s' "$2" > "$work/dockrun.ini"
  "$build/dockrun" --headless --home="$work" > "$work/activity.txt" 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep 3   # past its start: settings, the first open or the modem's set-up
  local t0 c0 c1
  t0=$(now)
  c0=$(cpu_ticks "$pid")
  sleep "$span"
  c1=$(cpu_ticks "$pid")
  awk -v l="$1" -v d=$((c1 - c0)) -v t="$tick" -v s="$(since "$t0")" \
    'BEGIN { printf "  %-32s %6.2f s of processor time in %.0f s: %.3f %% of one core\n", l, d / t, s, 100 * d / t / s }'
  echo "    its last line: $(tail -1 "$work/activity.txt" | cut -c1-90)"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

echo "dockrun waiting, ${span} s each"
pty_pair
measure "direct line, no terminal" $'connect=direct\r\ncommdevice='"$work/a"$'\r\n'
measure "USB line, cradle missing" $'connect=usb\r\ncommdevice='"$work/no-cradle"$'\r\n'
/usr/bin/python3 "$top/bench/idle_modem.py" "$work/modem" > "$work/modem.out" &
pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/modem.out" && break; sleep 0.1; done
measure "modem line, nobody calls" $'connect=modem\r\ncommdevice='"$work/modem"$'\r\n'
