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
. "$top/bench/optimised_build.sh"
size=${2:-67108864}
packet_size=${3:-4194304}
runs=${4:-5}
. "$top/bench/lib.sh"
bench_start ipbench
mkdir -p "$work/srv" "$work/pc"
head -c "$size" /dev/urandom > "$work/big.bin"
head -c "$packet_size" /dev/urandom > "$work/small.bin"

serve() {  # $1 stream or packet
  stop_server
  start_server "$work/ipd.out" "$build/dockipd" --root "$work/srv" --port 0 --mode "$1"
}
pty_pair

# The fixed waits of the command exchange are shrunk, so that what is measured is the
# relay's own cost; bench/ftp.sh shows what a command costs with the specified waits.
relay_line() { line_shrunk "$(ip_setup)"; }

relay() {  # $1 the file, $2 up or down: seconds
  if [ "$2" = up ]; then
    timed "$1" "$work/pc/up.bin" "$work/srv/stored.bin" ask "IPCOMM,FSEND,up.bin,stored.bin"
  else
    timed "$1" "$work/srv/down.bin" "$work/pc/got.bin" ask "IPCOMM,RECV,got.bin,down.bin"
  fi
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

serve stream
relay_line
ask "IPCOMM,OPEN"
printf '%-26s %12s %12s %7s\n' "$((size / 1048576)) MiB, stream mode" "dockrun" "socat" "ratio"
for dir in up down; do
  ds=() cs=()
  for _ in $(seq "$runs"); do ds+=("$(relay "$work/big.bin" $dir)"); cs+=("$(plain_copy "$work/big.bin")"); done
  d=$(median "${ds[@]}"); c=$(median "${cs[@]}")
  printf '%-26s %7s MiB/s %7s MiB/s %7s\n' "$([ $dir = up ] && echo upload || echo download)" \
    "$(rate "$d")" "$(rate "$c")" "$(speed_ratio "$d" "$c")"
done
ask "IPCOMM,CLOSE"

serve packet
relay_line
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
    "$(size=$packet_size rate "$d")" "$(awk -v n="$n" -v s="$d" 'BEGIN { printf "%.0f", n / s }')"
done
ask "IPCOMM,CLOSE"
echo
echo "ratio = relay throughput / plain TCP copy; the relay's time includes its command packet"
echo "and reply over the serial line. Target: stream mode at least 0.50."
