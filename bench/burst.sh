#!/usr/bin/env bash
# Burst forwarding: a device sends STREAMS streams of 500 bytes on a pseudo-terminal pair,
# each framed STX ... ETX and followed by a pause longer than the stream gap; dockrun stores
# each one and forwards it to the test web server on loopback. Reports streams a second from
# the first byte sent to the last stream received by the server, and checks that none was
# lost or changed.
#   bench/burst.sh [BUILD_DIR] [STREAMS]
# The fixed times are shrunk: a stream ends after 20 ms of silence (burst.stream_gap), a
# chunk after 2 ms (interchardelay), and the two pauses of an upload are 1 ms (http.step_pause).
# The device sends as fast as those allow; streams that arrive while one is forwarded wait in
# dockrun, so the figure is what forwarding keeps up with, up to the device's own pace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
streams=${2:-1000}
size=0
. "$top/bench/lib.sh"
bench_start burstbench
mkdir -p "$work/srv"

start_server "$work/httpd.out" /usr/bin/python3 "$top/tools/webserver/dockrun_httpd.py" \
  --root "$work/srv" --port 0
pty_pair
printf '[setup]\r\nconnect=burst\r\ncommdevice=%s\r\nlogfile=OFF\r\ninterchardelay=2\r\niphost=127.0.0.1\r\nipport=%s\r\nipuser=dock\r\n' \
  "$work/a" "$port" > "$work/dockrun.ini"
printf '[setup]\r\ndestination=2\r\nhttpretry=0\r\n' > "$work/burst.ini"
DOCKRUN_TIMINGS="burst.stream_gap=20,burst.idle_read=200,http.step_pause=1" \
  "$build/dockrun" --headless --home="$work" > "$work/activity.txt" &
pids+=($!)
for _ in $(seq 100); do grep -q 'READY' "$work/activity.txt" && break; sleep 0.1; done

# The device: stream n carries its number, so every stream the server stored can be checked.
t0=$(date +%s.%N)
/usr/bin/python3 - "$work/b" "$streams" <<'PY'
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY)
for n in range(int(sys.argv[2])):
    body = (b"%08d" % n) * 62 + b"0123"   # 500 bytes
    os.write(fd, b"\x02" + body + b"\x03")
    time.sleep(0.03)                      # more than the stream gap
os.close(fd)
PY
# The files the server stored (no hidden ones, as the size check below).
stored_count() {
  { find "$work/srv/orders" -mindepth 1 -maxdepth 1 ! -name '.*' 2>/dev/null || true; } | wc -l
}
for _ in $(seq 600); do
  [ "$(stored_count)" -ge "$streams" ] && break; sleep 0.1
done
took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
stored=$(stored_count)
bad=0
for f in "$work/srv/orders"/*; do
  [ "$(stat -c %s "$f")" -eq 500 ] || bad=$((bad + 1))
done
numbers=$(for f in "$work/srv/orders"/*; do head -c 8 "$f"; echo; done | sort -u | wc -l)
echo "$streams streams of 500 bytes sent, one every 30 ms plus the time to write it"
echo "stored by the server: $stored, distinct: $numbers, not 500 bytes: $bad"
awk -v n="$stored" -v s="$took" 'BEGIN { printf "%.1f streams/s over %.1f s\n", n / s, s }'
echo "(the device paces the streams: about 30 streams/s is the most this run can show)"
