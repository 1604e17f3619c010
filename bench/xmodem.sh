#!/usr/bin/env bash
# XMODEM throughput over a pseudo-terminal pair: dockrun against lrzsz in each direction and
# mode, and lrzsz against itself over the same kind of line, with the ratio to lrzsz.
#   bench/xmodem.sh [BUILD_DIR] [SIZE_BYTES]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-2097152}
work=$(mktemp -d "${TMPDIR:-/tmp}/dockrun-xmbench-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/term" "$work/peer"
head -c "$size" /dev/urandom > "$work/term/data.bin"

now() { date +%s.%N; }
rate() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1024 }'; }

# A line: two linked pseudo-terminals. $1: directory for the links a and b.
line() {
  # Not on standard output: a command substitution would wait for it.
  socat pty,raw,echo=0,link="$1/a" pty,raw,echo=0,link="$1/b" >/dev/null 2>&1 &
  line_pid=$!
  pids+=("$line_pid")
  for _ in $(seq 50); do [ -e "$1/a" ] && [ -e "$1/b" ] && break; sleep 0.1; done
}

# lrzsz against itself: sx on one end, rx on the other.
lrzsz_pair() {  # $1 sx options, $2 rx options
  local d="$work/pair$RANDOM"; mkdir -p "$d/rx"; line "$d"
  local t0; t0=$(now)
  (cd "$d/rx" && socat FD:3 EXEC:"rx $2 -y got.bin" 3<>"$d/b" 2>/dev/null) &
  local rxp=$!
  (cd "$work/term" && socat FD:3 EXEC:"sx $1 data.bin" 3<>"$d/a" 2>/dev/null)
  wait "$rxp"
  kill "$line_pid"
  cmp -n "$size" "$d/rx/got.bin" "$work/term/data.bin"
  awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }'
}

# dockrun on end a; the terminal's end b stays open in this shell so that the line never hangs
# up between the command and the transfer.
line "$work"
printf '[setup]\r\nconnect=direct\r\ncommdevice=%s\r\nlogfile=OFF\r\n' "$work/a" > "$work/dockrun.ini"
"$build/dockrun" --headless --home="$work" > "$work/activity.txt" &
pids+=($!)
for _ in $(seq 100); do grep -q 'READY\.\.' "$work/activity.txt" && break; sleep 0.1; done
exec 3<>"$work/b"

ask() { "$build/dockterm" --timeout 5000 --gap 150 --ack "$work/b" "$1" > /dev/null; }

dockrun_to_rx() {
  ask "RECV,term/data.bin"
  local t0; t0=$(now)
  (cd "$work/peer" && socat FD:3 EXEC:"rx -c -y got.bin" 2>/dev/null)
  cmp -n "$size" "$work/peer/got.bin" "$work/term/data.bin"
  awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }'
}

sx_to_dockrun() {  # $1 sx options
  ask "SEND,in.bin,$size"
  local t0; t0=$(now)
  (cd "$work/term" && socat FD:3 EXEC:"sx $1 data.bin" 2>/dev/null)
  for _ in $(seq 100); do [ -e "$work/in.bin" ] && cmp -s "$work/in.bin" "$work/term/data.bin" && break; sleep 0.05; done
  cmp "$work/in.bin" "$work/term/data.bin"
  rm -f "$work/in.bin"
  # Less the fixed 500 ms the PC waits after the ACK before it asks for the first block: it
  # belongs to the command exchange, not to the block transfer.
  awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a - 0.5 }'
}

printf '%-34s %10s %10s %8s\n' "direction (2 MiB unless given)" "dockrun" "lrzsz" "ratio"
report() {  # $1 label, $2 dockrun seconds, $3 lrzsz seconds
  printf '%-34s %7s KiB/s %7s KiB/s %7s\n' "$1" "$(rate "$2")" "$(rate "$3")" \
    "$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", b / a }')"
}
report "PC sends, 1K CRC (rx -c)" "$(dockrun_to_rx)" "$(lrzsz_pair -k -c)"
report "PC receives, 128 CRC (sx)" "$(sx_to_dockrun "")" "$(lrzsz_pair "" -c)"
report "PC receives, 1K CRC (sx -k)" "$(sx_to_dockrun -k)" "$(lrzsz_pair -k -c)"
echo "ratio = dockrun throughput / lrzsz throughput; the target is at least 1.00 everywhere."
echo "(PC receives: dockrun's time is counted from its first start byte, after the fixed 500 ms pause.)"
