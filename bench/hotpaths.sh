#!/usr/bin/env bash
# The system calls and fixed waits on three hot paths, counted with strace and timed:
#   - an FTP store through the relay: sendfile, fcntl and signal-mask calls per 64 KiB sent;
#   - an XMODEM receive of 1K blocks (sx -k as the terminal): polls and reads per block;
#   - a transfer's exchange: a 1-byte file fetched and a 1-byte file sent by the terminal
#     simulator at the default inter-character delay, from its command packet to the end of
#     the transfer (the ACK after the reply is read within that time), min/median/max.
#   bench/hotpaths.sh [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${2:-5}
size=16777216
. "$top/bench/lib.sh"
bench_start hotpaths
mkdir -p "$work/srv" "$work/pc"

# dockrun headless under strace, tracing the calls named by $1 into $work/trace.$2.
# strace stays until its child ends: stop the child, then wait for strace.
stop_traced() {
  [ -n "$dockrun_pid" ] || return 0
  kill "$(pgrep -P "$dockrun_pid")" 2>/dev/null || true
  wait "$dockrun_pid" 2>/dev/null || true
  dockrun_pid=
}
traced_dockrun() {
  stop_traced
  printf '[setup]\r\nconnect=direct\r\ncommdevice=%s\r\nlogfile=OFF\r\ninterchardelay=5\r\n%s' \
    "$work/a" "$3" > "$work/dockrun.ini"
  : > "$work/activity.txt"
  strace -f -qq -o "$work/trace.$2" -e trace="$1" \
    "$build/dockrun" --headless --home="$work" > "$work/activity.txt" &
  dockrun_pid=$!
  pids+=("$dockrun_pid")
  for _ in $(seq 100); do grep -q 'READY\.\.' "$work/activity.txt" && break; sleep 0.1; done
}
calls() { grep -c -E "^[0-9]+ +$1\(" "$2" || true; }
per() { awk -v n="$1" -v d="$2" 'BEGIN { printf "%.2f", n / d }'; }

pty_pair

# FTP store.
head -c "$size" /dev/urandom > "$work/pc/up.bin"
start_server "$work/ftpd.out" /usr/bin/python3 "$top/tools/ftpserver/dockrun_ftpd.py" \
  --root "$work/srv" --port 0
traced_dockrun sendfile,fcntl,rt_sigprocmask,rt_sigpending,rt_sigtimedwait,poll ftp \
  "$(printf 'workdir=%s\r\nhost=127.0.0.1\r\nuser=dock\r\npassword=dock\r\n' "$work/pc")"
before=$(wc -l < "$work/trace.ftp")
ask "FTP,OPEN,,,,1,$port"
ask "FTP,FSEND,up.bin,stored.bin"
ask "FTP,CLOSE"
cmp "$work/srv/stored.bin" "$work/pc/up.bin"
tail -n +"$((before + 1))" "$work/trace.ftp" > "$work/trace.ftp.store"
chunks=$((size / 65536))
echo "FTP store of $((size / 1048576)) MiB, passive ($chunks chunks of 64 KiB): calls per chunk"
for c in sendfile fcntl rt_sigprocmask rt_sigpending rt_sigtimedwait poll; do
  printf '  %-16s %6s\n' "$c" "$(per "$(calls "$c" "$work/trace.ftp.store")" "$chunks")"
done

# XMODEM receive, 1K blocks.
xsize=1048576
head -c "$xsize" /dev/urandom > "$work/pc/x.bin"
traced_dockrun poll,read xm ""
before=$(wc -l < "$work/trace.xm")
"$build/dockterm" --timeout 5000 --gap 150 --ack "$work/b" "SEND,in.bin,$xsize" > /dev/null
(cd "$work/pc" && socat FD:3 EXEC:"sx -k x.bin" 3<>"$work/b" 2>/dev/null)
for _ in $(seq 100); do cmp -s "$work/in.bin" "$work/pc/x.bin" && break; sleep 0.05; done
cmp "$work/in.bin" "$work/pc/x.bin"
tail -n +"$((before + 1))" "$work/trace.xm" > "$work/trace.xm.recv"
blocks=$((xsize / 1024))
echo "XMODEM receive of $((xsize / 1024)) KiB in 1K blocks: calls per block (whole process)"
for c in poll read; do
  printf '  %-16s %6s\n' "$c" "$(per "$(calls "$c" "$work/trace.xm.recv")" "$blocks")"
done

# A transfer's exchange at the default inter-character delay (no strace).
stop_traced
printf 'x' > "$work/pc/one.bin"
start_dockrun 125 "" "$(printf 'workdir=%s\r\n' "$work/pc")"
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 * 1000 }
  END { printf "min %.0f ms, median %.0f ms, max %.0f ms\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
for dir in recv send; do
  ts=()
  for _ in $(seq "$runs"); do
    t0=$(now)
    if [ "$dir" = recv ]; then
      "$build/dockterm" --gap 150 "$work/b" recv one.bin "$work/got.bin" > /dev/null
      cmp "$work/got.bin" "$work/pc/one.bin"
    else
      "$build/dockterm" --gap 150 "$work/b" send "$work/pc/one.bin" sent.bin > /dev/null
      for _ in $(seq 100); do [ -s "$work/pc/sent.bin" ] && break; sleep 0.02; done
    fi
    ts+=("$(since "$t0")")
  done
  echo "1-byte file, terminal $([ $dir = recv ] && echo fetches || echo sends), $runs runs: $(stats "${ts[@]}")"
done
