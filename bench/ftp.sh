#!/usr/bin/env bash
# FTP relay throughput: a file fetched and stored through the relay (the terminal simulator
# sends FTP,RECV and FTP,SEND over a pseudo-terminal pair; dockrun moves the file between the
# test FTP server on loopback and its own disk), passive and active, against curl fetching and
# storing the same file from the same server in the same run.
#   bench/ftp.sh [BUILD_DIR] [SIZE_BYTES]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
size=${2:-67108864}
work=$(mktemp -d "${TMPDIR:-/tmp}/dockrun-ftpbench-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/srv" "$work/pc"
head -c "$size" /dev/urandom > "$work/srv/big.bin"

now() { date +%s.%N; }
rate() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1048576 }'; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }

/usr/bin/python3 "$top/tools/ftpserver/dockrun_ftpd.py" --root "$work/srv" --port 0 \
  > "$work/ftpd.out" 2> "$work/ftpd.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^PORT ' "$work/ftpd.out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$work/ftpd.out")

socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/a" ] && [ -e "$work/b" ] && break; sleep 0.1; done
printf '[setup]\r\nconnect=direct\r\ncommdevice=%s\r\nlogfile=OFF\r\ninterchardelay=5\r\nworkdir=%s\r\nhost=127.0.0.1\r\nuser=dock\r\npassword=dock\r\n' \
  "$work/a" "$work/pc" > "$work/dockrun.ini"
"$build/dockrun" --headless --home="$work" > "$work/activity.txt" &
pids+=($!)
for _ in $(seq 100); do grep -q 'READY\.\.' "$work/activity.txt" && break; sleep 0.1; done
exec 3<>"$work/b"

ask() {  # the reply must be a success
  "$build/dockterm" --timeout 600000 --gap 10 "$work/b" "$1" | grep -q 'status=0' || {
    echo "failed: $1" >&2; tail -5 "$work/activity.txt" >&2; exit 1; }
}

relay() {  # $1 passive (1) or active (0), $2 RECV or SEND
  ask "FTP,OPEN,,,,$1,$port"
  local t0; t0=$(now)
  if [ "$2" = RECV ]; then
    ask "FTP,RECV,got.bin,big.bin"
    local took; took=$(since "$t0")
    cmp "$work/pc/got.bin" "$work/srv/big.bin"
    rm -f "$work/pc/got.bin"
  else
    cp "$work/srv/big.bin" "$work/pc/up.bin"
    t0=$(now)
    ask "FTP,FSEND,up.bin,stored.bin"
    local took; took=$(since "$t0")
    cmp "$work/srv/stored.bin" "$work/srv/big.bin"
    rm -f "$work/srv/stored.bin" "$work/pc/up.bin"
  fi
  ask "FTP,CLOSE"
  echo "$took"
}

curl_run() {  # $1 passive (1) or active (0), $2 RECV or SEND
  local mode=(); [ "$1" = 0 ] && mode=(--ftp-port 127.0.0.1)
  local t0; t0=$(now)
  if [ "$2" = RECV ]; then
    curl -s "${mode[@]}" -o "$work/curl.bin" "ftp://dock:dock@127.0.0.1:$port/big.bin"
    local took; took=$(since "$t0")
    cmp "$work/curl.bin" "$work/srv/big.bin"; rm -f "$work/curl.bin"
  else
    curl -s "${mode[@]}" -T "$work/srv/big.bin" "ftp://dock:dock@127.0.0.1:$port/curl-up.bin"
    local took; took=$(since "$t0")
    cmp "$work/srv/curl-up.bin" "$work/srv/big.bin"; rm -f "$work/srv/curl-up.bin"
  fi
  echo "$took"
}

printf '%-26s %12s %12s %7s\n' "$((size / 1048576)) MiB" "dockrun" "curl" "ratio"
for mode in 1 0; do
  for dir in RECV SEND; do
    label="$([ $mode = 1 ] && echo passive || echo active) $([ $dir = RECV ] && echo fetch || echo store)"
    d=$(relay "$mode" "$dir"); c=$(curl_run "$mode" "$dir")
    printf '%-26s %7s MiB/s %7s MiB/s %7s\n' "$label" "$(rate "$d")" "$(rate "$c")" \
      "$(awk -v a="$d" -v b="$c" 'BEGIN { printf "%.2f", b / a }')"
  done
done
echo "ratio = relay throughput / curl throughput (the relay's time includes its command"
echo "packet and reply over the serial line); the target is at least 0.80 everywhere."
