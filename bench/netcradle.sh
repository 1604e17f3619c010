#!/usr/bin/env bash
# A network cradle against a local one: XMODEM 1K each way and a command's round trip on a
# line paced at BAUD (bench/paced_line.py between two pseudo-terminals, the terminal
# simulator on one end), with dockrun on the other end directly, and with ser2net serving
# that end on loopback to dockrun as commdevice=rfc2217://127.0.0.1:PORT (telnet with the
# COM-PORT option) and as commdevice=tcp://127.0.0.1:PORT (raw bytes); and rfc2217 once more
# with ser2net's chardelay off (its wait of at least 1 ms of silence on the serial side before
# it passes bytes on), which shows the program's own cost apart from the device server's.
#   bench/netcradle.sh [BUILD_DIR] [SIZE_BYTES] [RUNS] [ROUNDS] [BAUD]
# Each run takes the three ways in turn: a file sent and received (the share of the line rate,
# command and reply included) and ROUNDS VERSION commands (bench_roundtrip --device: the
# median and 95th percentile of the run). Each figure is the slowest/median/fastest of RUNS
# runs; the comparison takes the medians: network / direct for the shares, network - direct
# for the round trip.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-131072}
runs=${3:-3}
rounds=${4:-100}
baud=${5:-115200}
source "$top/bench/lib.sh"
[ -x "$build/bench/bench_roundtrip" ] || { echo "no $build/bench/bench_roundtrip" >&2; exit 2; }
ser2net=/usr/sbin/ser2net
[ -x "$ser2net" ] || { echo "ser2net is not installed (Debian package ser2net)" >&2; exit 2; }
bench_start netcradle
head -c "$size" /dev/urandom > "$work/data.bin"
paced_line "$baud"
# As bench/paced.sh: a packet ends after 30 ms of silence, whichever way the line goes.
icd=30

ser2net_pid=
stop_ser2net() {
  [ -n "$ser2net_pid" ] || return 0
  kill "$ser2net_pid"; wait "$ser2net_pid" 2>/dev/null || true
  ser2net_pid=
}
start_ser2net() {  # $1 the accepter: tcp or telnet(rfc2217), $2 more YAML lines; sets $port
  port=$(free_port)
  # local: the pseudo-terminal has no modem lines for ser2net to watch or set.
  printf 'connection: &cradle\n    accepter: %s,127.0.0.1,%s\n    connector: serialdev,%s,%sn81,local\n%s' \
    "$1" "$port" "$(readlink -f "$work/a")" "$baud" "${2:-}" > "$work/ser2net.yaml"
  # In the foreground, no UUCP lock files, a pid file of its own.
  "$ser2net" -n -d -u -P "$work/ser2net.pid" -c "$work/ser2net.yaml" > "$work/ser2net.out" 2>&1 &
  ser2net_pid=$!
  pids+=("$ser2net_pid")
  wait_listening "$port" "$work/ser2net.out" ser2net
}

use() {  # $1 direct, rfc2217 or tcp: dockrun on that way to the line
  stop_dockrun
  stop_ser2net
  case $1 in
    direct) dockrun_device=$work/a ;;
    rfc2217) start_ser2net 'telnet(rfc2217)'; dockrun_device=rfc2217://127.0.0.1:$port ;;
    tcp) start_ser2net tcp; dockrun_device=tcp://127.0.0.1:$port ;;
    rfc2217-nodelay)
      start_ser2net 'telnet(rfc2217)' $'    options:\n      chardelay: false\n'
      dockrun_device=rfc2217://127.0.0.1:$port ;;
  esac
  start_dockrun "$icd" "" "baudrate=$baud"$'\r\n'
}

transfer() {  # $1 send or recv; prints the share of the line rate
  local s
  s=$(xmodem "$1" net.bin)
  if [ "$1" = recv ] && ! cmp -s "$work/data.bin" "$work/back.bin"; then
    echo "the file came back DIFFERENT on $dockrun_device" >&2; exit 1
  fi
  share "$s"
}

# The median and 95th percentile of one run of round trips, in ms.
roundtrip() {
  "$build/bench/bench_roundtrip" --device "$work/b" "$rounds" |
    awk '{ for (i = 1; i < NF; i++) { if ($i == "median") m = $(i + 1); if ($i == "p95") p = $(i + 1) } }
         END { print m, p }'
}

declare -A figures  # WAY_KIND -> the figures of every run
ways=(direct rfc2217 tcp rfc2217-nodelay)
for run in $(seq "$runs"); do
  for way in "${ways[@]}"; do
    use "$way"
    figures[${way//-/_}_send]+=" $(transfer send)"
    figures[${way//-/_}_recv]+=" $(transfer recv)"
    rt=$(roundtrip)
    read -r m p <<< "$rt"
    figures[${way//-/_}_rtmed]+=" $m"; figures[${way//-/_}_rtp95]+=" $p"
  done
  echo "run $run of $runs done" >&2
done
use direct  # nothing holds ser2net's port at the end
stop_ser2net

# slowest/median/fastest: the lowest share first, the highest time first.
worst_first() {  # $1 up (higher is better) or down, then the numbers
  local order=$1 lo mid hi; shift
  read -r lo mid hi <<< "$(spread "$@")"
  if [ "$order" = up ]; then printf '%s/%s/%s' "$lo" "$mid" "$hi"; else printf '%s/%s/%s' "$hi" "$mid" "$lo"; fi
}
# shellcheck disable=SC2086  # the lists split into their numbers
med() { local w=${1//-/_}; median ${figures[${w}_$2]}; }

echo "XMODEM 1K, $size bytes at $baud baud ($((baud / 10)) bytes/s each way), $runs runs;"
echo "round trip: $rounds VERSION commands a run, interchardelay $icd ms"
printf '%-16s %20s %20s %22s %22s\n' "" "send % of line" "recv % of line" "round trip median ms" "round trip p95 ms"
for way in "${ways[@]}"; do
  # shellcheck disable=SC2086
  printf '%-16s %20s %20s %22s %22s\n' "$way" \
    "$(worst_first up ${figures[${way//-/_}_send]})" "$(worst_first up ${figures[${way//-/_}_recv]})" \
    "$(worst_first down ${figures[${way//-/_}_rtmed]})" "$(worst_first down ${figures[${way//-/_}_rtp95]})"
done
echo
printf '%-16s %12s %12s %18s %18s\n' "" "send ratio" "recv ratio" "round trip +ms" "p95 +ms"
missed=0
for way in rfc2217 tcp rfc2217-nodelay; do
  read -r s r dm dp ok <<< "$(awk -v ns="$(med "$way" send)" -v ds="$(med direct send)" \
    -v nr="$(med "$way" recv)" -v dr="$(med direct recv)" \
    -v nm="$(med "$way" rtmed)" -v dm="$(med direct rtmed)" \
    -v np="$(med "$way" rtp95)" -v dp="$(med direct rtp95)" \
    'BEGIN { s = ns / ds; r = nr / dr; m = nm - dm
             printf "%.3f %.3f %+.2f %+.2f %d\n", s, r, m, np - dp, (s >= 0.97 && r >= 0.97 && m <= 5) }')"
  printf '%-16s %12s %12s %18s %18s  %s\n' "$way" "$s" "$r" "$dm" "$dp" \
    "$([ "$ok" = 1 ] && echo "targets met" || echo "TARGET MISSED")"
  [ "$ok" = 1 ] || [ "$way" = rfc2217-nodelay ] || missed=1
done
echo
echo "Shares as slowest/median/fastest of the runs, round trips as slowest/median/fastest of"
echo "each run's median and p95. Ratio = network median / direct median (target at least 0.97"
echo "each way); round trip +ms = network median - direct median (target at most 5 ms)."
echo "rfc2217-nodelay: ser2net with chardelay: false (by default it waits at least 1 ms of"
echo "silence on its serial port before it passes bytes on, once for every packet and block)."
exit "$missed"
