#!/usr/bin/env bash
# The cost of the metrics file on a busy line: files moved each way by XMODEM between
# dockrun and dockterm over linked pseudo-terminals, once with metricsdir unset and once with
# it set and the file rewritten every 100 ms (the default is 15 s), runs alternating; prints
# the median throughput of each and their ratio (the target: within 2 %).
#   bench/metrics.sh [BUILD_DIR] [SIZE_BYTES] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-4194304}
runs=${3:-5}
. "$top/bench/lib.sh"
bench_start metricsbench
head -c "$size" /dev/urandom > "$work/data.bin"

# One line a mode: two linked pseudo-terminals, dockrun on end a.
start_line() {  # $1 mode directory, $2 extra [setup] lines
  local d=$1; mkdir -p "$d/prom"
  pty_pair "$d"
  printf '[setup]\r\nconnect=direct\r\ncommdevice=%s\r\ninterchardelay=30\r\nlogfile=OFF\r\n%s' \
    "$d/a" "$2" > "$d/dockrun.ini"
  dockrun_in "$d" call.receive_pause=50,metrics.interval=100
}

# Seconds to send the file to the PC and fetch it back.
round() {  # $1 mode directory
  local d=$1 t0
  t0=$(now)
  "$build/dockterm" "$d/b" send "$work/data.bin" in.bin > /dev/null
  "$build/dockterm" "$d/b" recv in.bin "$d/back.bin" > /dev/null
  cmp "$d/back.bin" "$work/data.bin"
  rm -f "$d/in.bin" "$d/back.bin"
  since "$t0"
}

start_line "$work/off" ""
start_line "$work/on" "metricsdir=$work/on/prom"$'\r\n'
off=() on=()
for _ in $(seq "$runs"); do
  off+=("$(round "$work/off")")
  on+=("$(round "$work/on")")
done
[ -s "$work/on/prom/dockrun_0.prom" ] || { echo "no metrics file written" >&2; exit 1; }
grep -q "dockrun_transfer_files_total{kind=\"xmodem\",direction=\"in\"} $runs" \
  "$work/on/prom/dockrun_0.prom" || { echo "the metrics file missed transfers" >&2; exit 1; }
m_off=$(median "${off[@]}"); m_on=$(median "${on[@]}")
both_ways() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", 2 * b / s / 1024 }'; }
printf 'XMODEM each way, %d bytes, median of %d runs\n' "$size" "$runs"
printf '  metrics off: %8s KiB/s  (runs: %s s)\n' "$(both_ways "$m_off")" "${off[*]}"
printf '  metrics on:  %8s KiB/s  (runs: %s s)\n' "$(both_ways "$m_on")" "${on[*]}"
awk -v a="$m_off" -v b="$m_on" \
  'BEGIN { r = a / b; printf "  on / off throughput: %.3f (target: at least 0.98)\n", r; exit !(r >= 0.98) }'
