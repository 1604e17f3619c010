#!/usr/bin/env bash
# Burst forwarding: a device sends STREAMS streams of 500 bytes on a pseudo-terminal pair,
# each framed STX ... ETX and followed by a pause longer than the stream gap; dockrun stores
# each one and forwards it to the test web server on loopback. Reports streams a second from
# the first byte sent to the last stream received by the server, and checks that none was
# lost, changed, doubled or out of order.
#   bench/burst.sh [BUILD_DIR] [STREAMS] [AWAY]
# Two runs: the plain forward, then with resend=yes while the server is away (not listening)
# for the first AWAY streams (default 300): those are queued and sent once it is back, ahead
# of the streams that keep coming. The device's longest single write shows whether it ever
# waited for dockrun.
# The fixed times are shrunk: a stream ends after 20 ms of silence (burst.stream_gap), a
# chunk after 2 ms (interchardelay), the two pauses of an upload are 1 ms (http.step_pause),
# and the resend waits start at 100 ms and stop growing at 1 s.
# The device sends as fast as those allow; streams that arrive while one is forwarded wait in
# dockrun, so the figure is what forwarding keeps up with, up to the device's own pace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
streams=${2:-1000}
away_default=${3:-300}
size=0
. "$top/bench/lib.sh"
bench_start burstbench

# The files the server stored (no hidden ones, as the size check below).
stored_count() {
  { find "$run/srv/orders" -mindepth 1 -maxdepth 1 ! -name '.*' 2>/dev/null || true; } | wc -l
}

# One run in $work/$1 with AWAY streams before the server listens and these burst.ini lines.
burst_run() {
  local name=$1 away=$2 burst_ini=$3
  run="$work/$name"
  mkdir -p "$run/srv"
  local port
  port=$(free_port)
  [ "$away" -eq 0 ] && start_server "$run/httpd.out" /usr/bin/python3 \
    "$top/tools/webserver/dockrun_httpd.py" --root "$run/srv" --port "$port"
  pty_pair "$run"
  printf '[setup]\r\nconnect=burst\r\ncommdevice=%s\r\nlogfile=OFF\r\ninterchardelay=2\r\niphost=127.0.0.1\r\nipport=%s\r\nipuser=dock\r\n' \
    "$run/a" "$port" > "$run/dockrun.ini"
  printf '[setup]\r\ndestination=2\r\n%b' "$burst_ini" > "$run/burst.ini"
  DOCKRUN_TIMINGS="burst.stream_gap=20,burst.idle_read=200,http.step_pause=1,burst.resend_wait=100,burst.resend_wait_max=1000" \
    "$build/dockrun" --headless --home="$run" > "$run/activity.txt" &
  pids+=($!)
  local dockrun=$!
  for _ in $(seq 100); do grep -q 'READY' "$run/activity.txt" && break; sleep 0.1; done

  # The device: stream n carries its number, so every stream the server stored can be
  # checked. It marks the moment the first AWAY streams are out.
  local t0 t_back
  t0=$(now)
  /usr/bin/python3 - "$run/b" "$streams" "$away" "$run/away.done" "$run/device.txt" <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY)
longest = 0.0
for n in range(int(sys.argv[2])):
    if n == int(sys.argv[3]):
        open(sys.argv[4], "w").close()
    body = (b"%08d" % n) * 62 + b"0123"   # 500 bytes
    start = time.monotonic()
    os.write(fd, b"\x02" + body + b"\x03")
    longest = max(longest, time.monotonic() - start)
    time.sleep(0.03)                      # more than the stream gap
os.close(fd)
open(sys.argv[5], "w").write("%.1f\n" % (longest * 1000))
PY
  local device=$!
  t_back=$t0
  if [ "$away" -gt 0 ]; then
    for _ in $(seq 600); do [ -e "$run/away.done" ] && break; sleep 0.05; done
    t_back=$(now)
    start_server "$run/httpd.out" /usr/bin/python3 "$top/tools/webserver/dockrun_httpd.py" \
      --root "$run/srv" --port "$port"
  fi
  wait "$device"
  for _ in $(seq 1200); do
    [ "$(stored_count)" -ge "$streams" ] && break; sleep 0.1
  done
  local took stored bad numbers in_order left
  took=$(since "$t0")
  stored=$(stored_count)
  bad=0
  for f in "$run/srv/orders"/*; do
    [ "$(stat -c %s "$f")" -eq 500 ] || bad=$((bad + 1))
  done
  # The server names its orders A000001, A000002, ... as they come: in order means that
  # their numbers run 0, 1, 2, ... exactly.
  numbers=$(for f in "$run/srv/orders"/*; do head -c 8 "$f"; echo; done | sort -u | wc -l)
  in_order=$(for f in "$run/srv/orders"/*; do head -c 8 "$f"; echo; done |
    awk '{ if ($1 + 0 != NR - 1) wrong++ } END { print wrong ? "no" : "yes" }')
  sleep 0.5
  left=$(find "$run" -maxdepth 1 -name 'krvburst.*' | wc -l)
  kill "$dockrun" 2>/dev/null || true
  echo "== $name: $streams streams of 500 bytes, one every 30 ms plus the time to write it$(
    [ "$away" -gt 0 ] && echo ", the server away for the first $away")"
  echo "stored by the server: $stored, distinct: $numbers, in order: $in_order, not 500 bytes: $bad"
  echo "stream files left in dockrun's directory: $left;" \
    "questions asked: $(grep -c 'RETRY' "$run/activity.txt" || true);" \
    "resent: $(grep -c 'RESENT:' "$run/activity.txt" || true)"
  echo "the device's longest write: $(cat "$run/device.txt") ms"
  awk -v n="$stored" -v s="$took" 'BEGIN { printf "%.1f streams/s over %.1f s\n", n / s, s }'
  [ "$away" -gt 0 ] && echo "the last stream stored $(awk -v a="$t_back" -v b="$t0" -v s="$took" \
    'BEGIN { printf "%.1f", s - (a - b) }') s after the server came back"
  return 0
}

burst_run plain 0 'httpretry=0\r\n'
burst_run resend "$away_default" 'resend=yes\r\n'
echo "(the device paces the streams: about 30 streams/s is the most this run can show)"
