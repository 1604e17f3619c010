#!/usr/bin/env bash
# IP relay throughput: a file uploaded and downloaded through the IP relay (the terminal
# simulator sends IPCOMM,FSEND and IPCOMM,RECV over a pseudo-terminal pair; dockrun moves the
# file between its own disk and the project's IP server on loopback), in stream mode against
# a plain TCP copy of the same file over loopback (socat) in the same run, and in packet mode
# as blocks a second.
#   bench/ipserver.sh [BUILD_DIR] [STREAM_BYTES] [PACKET_BYTES] [RUNS]
# Each figure is the median of RUNS runs (default 5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
size=${2:-67108864}
packet_size=${3:-4194304}
runs=${4:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/dockrun-ipbench-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/srv" "$work/pc"
head -c "$size" /dev/urandom > "$work/big.bin"
head -c "$packet_size" /dev/urandom > "$work/small.bin"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1048576 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

server_pid=
start_server() {  # $1 stream or packet
  [ -n "$server_pid" ] && { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }
  : > "$work/ipd.out"
  "$build/dockipd" --root "$work/srv" --port 0 --mode "$1" > "$work/ipd.out" 2> "$work/ipd.err" &
  server_pid=$!
  pids+=($server_pid)
  for _ in $(seq 100); do grep -q '^PORT ' "$work/ipd.out" && break; sleep 0.1; done
  port=$(awk '/^PORT /{print $2}' "$work/ipd.out")
}

socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/a" ] && [ -e "$work/b" ] && break; sleep 0.1; done

# The fixed waits of the command exchange are shrunk (no reply pause, 1 ms of silence ends a
# packet or a reply), so that what is measured is the relay's own cost; bench/ftp.sh shows
# what a command costs with the specified waits.
dockrun_pid=
start_dockrun() {
  [ -n "$dockrun_pid" ] && { kill "$dockrun_pid"; wait "$dockrun_pid" 2>/dev/null || true; }
  printf '[setup]\r\nconnect=direct\r\ncommdevice=%s\r\nlogfile=OFF\r\ninterchardelay=1\r\nworkdir=%s/\r\niphost=127.0.0.1\r\nipport=%s\r\nipuser=dock\r\n' \
    "$work/a" "$work/pc" "$port" > "$work/dockrun.ini"
  : > "$work/activity.txt"
  DOCKRUN_TIMINGS="call.reply_pause=0" "$build/dockrun" --headless --home="$work" > "$work/activity.txt" &
  dockrun_pid=$!
  pids+=($dockrun_pid)
  for _ in $(seq 100); do grep -q 'READY\.\.' "$work/activity.txt" && break; sleep 0.1; done
}

ask() {  # the reply must be a success
  "$build/dockterm" --timeout 600000 --gap 2 "$work/b" "$1" | grep -q 'status=0' || {
    echo "failed: $1" >&2; tail -5 "$work/activity.txt" >&2; exit 1; }
}

relay() {  # $1 the file, $2 up or down: seconds
  local t0 took
  if [ "$2" = up ]; then
    cp "$1" "$work/pc/up.bin"
    t0=$(now); ask "IPCOMM,FSEND,up.bin,stored.bin"; took=$(since "$t0")
    cmp "$work/srv/stored.bin" "$1"; rm -f "$work/srv/stored.bin" "$work/pc/up.bin"
  else
    cp "$1" "$work/srv/down.bin"
    t0=$(now); ask "IPCOMM,RECV,got.bin,down.bin"; took=$(since "$t0")
    cmp "$work/pc/got.bin" "$1"; rm -f "$work/pc/got.bin" "$work/srv/down.bin"
  fi
  echo "$took"
}

plain_copy() {  # the same file over one loopback TCP connection: seconds
  local p=$((20000 + RANDOM % 20000)) t0 took
  socat -b 131072 -u TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr OPEN:"$work/plain.bin",creat,trunc &
  local listener=$!
  sleep 0.2  # the listener is up
  t0=$(now)
  socat -b 131072 -u FILE:"$1" TCP:127.0.0.1:$p,retry=100,interval=0.02
  wait "$listener"
  took=$(since "$t0")
  cmp "$work/plain.bin" "$1"; rm -f "$work/plain.bin"
  echo "$took"
}

start_server stream
start_dockrun
ask "IPCOMM,OPEN"
printf '%-26s %12s %12s %7s\n' "$((size / 1048576)) MiB, stream mode" "dockrun" "socat" "ratio"
for dir in up down; do
  ds=() cs=()
  for _ in $(seq "$runs"); do ds+=("$(relay "$work/big.bin" $dir)"); cs+=("$(plain_copy "$work/big.bin")"); done
  d=$(median "${ds[@]}"); c=$(median "${cs[@]}")
  printf '%-26s %7s MiB/s %7s MiB/s %7s\n' "$([ $dir = up ] && echo upload || echo download)" \
    "$(rate "$size" "$d")" "$(rate "$size" "$c")" "$(awk -v a="$d" -v b="$c" 'BEGIN { printf "%.2f", b / a }')"
done
ask "IPCOMM,CLOSE"

start_server packet
start_dockrun
ask "IPCOMM,OPEN"
echo
blocks=$(( (packet_size + 999) / 1000 ))
printf '%-26s %12s %14s\n' "$((packet_size / 1048576)) MiB, packet mode" "dockrun" "blocks/s"
for dir in up down; do
  ds=()
  for _ in $(seq "$runs"); do ds+=("$(relay "$work/small.bin" $dir)"); done
  d=$(median "${ds[@]}")
  # Uploads go in blocks of 1000 bytes, downloads in the server's blocks of 1020.
  n=$([ $dir = up ] && echo "$blocks" || echo $(( (packet_size + 1019) / 1020 )))
  printf '%-26s %7s MiB/s %14s\n' "$([ $dir = up ] && echo upload || echo download)" \
    "$(rate "$packet_size" "$d")" "$(awk -v n="$n" -v s="$d" 'BEGIN { printf "%.0f", n / s }')"
done
ask "IPCOMM,CLOSE"
echo
echo "ratio = relay throughput / plain TCP copy; the relay's time includes its command packet"
echo "and reply over the serial line. Target: stream mode at least 0.50."
