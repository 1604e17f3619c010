#!/usr/bin/env bash
# WEB relay throughput: a file downloaded and uploaded through the terminal's WEB verb (the
# terminal simulator sends WEB,,,,RECV and WEB,,,,SEND over a pseudo-terminal pair; dockrun
# moves the file between its own disk and the test web server on loopback), against curl
# making the same requests to the same server in the same run.
#   bench/web.sh [BUILD_DIR] [SIZE_BYTES] [RUNS]
# Each figure is the median of RUNS runs (default 5), relay and curl taking turns.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-67108864}
runs=${3:-5}
. "$top/bench/lib.sh"
bench_start webbench
mkdir -p "$work/srv" "$work/pc"
head -c "$size" /dev/urandom > "$work/big.bin"

start_server "$work/httpd.out" /usr/bin/python3 "$top/tools/webserver/dockrun_httpd.py" \
  --root "$work/srv" --port 0
pty_pair

relay() {  # $1 down or up: seconds
  if [ "$1" = down ]; then
    timed "$work/big.bin" "$work/srv/down.bin" "$work/pc/got.bin" ask "WEB,,,,RECV,got.bin,down.bin"
  else
    timed "$work/big.bin" "$work/pc/up.bin" "$work/srv/stored.bin" ask "WEB,,,,SEND,up.bin,stored.bin"
  fi
}

curl_run() {  # the same requests by curl: seconds
  local base="http://127.0.0.1:$port"
  if [ "$1" = down ]; then
    timed "$work/big.bin" "$work/srv/down.bin" "$work/curl.bin" \
      curl -sS -o "$work/curl.bin" "$base/file=down.bin&userid=dock"
  else
    # Both steps over one connection, as the client sends them.
    timed "$work/big.bin" "" "$work/srv/stored.bin" \
      curl -sS -o /dev/null -X POST -H "Connection: multi" "$base/open=stored.bin&userid=dock" \
      --next -sS -o /dev/null -H "Expect:" --data-binary @"$work/big.bin" "$base/file=stored.bin&userid=dock"
  fi
}

table() {
  printf '%-26s %12s %12s %7s\n' "$((size / 1048576)) MiB, $1" "dockrun" "curl" "ratio"
  for dir in down up; do
    ds=() cs=()
    for _ in $(seq "$runs"); do ds+=("$(relay $dir)"); cs+=("$(curl_run $dir)"); done
    d=$(median "${ds[@]}"); c=$(median "${cs[@]}")
    printf '%-26s %7s MiB/s %7s MiB/s %7s\n' "$([ $dir = down ] && echo download || echo upload)" \
      "$(rate "$d")" "$(rate "$c")" "$(speed_ratio "$d" "$c")"
  done
}

# As a line runs it, an upload with its two fixed pauses of 100 ms (after each request,
# before its answer is read); then with those shrunk too.
line_as_specified "$(ip_setup)"
table "as specified"
echo
line_shrunk "$(ip_setup)" http.step_pause=1
table "fixed waits shrunk"
echo
echo "ratio = relay throughput / curl throughput; the relay's time includes its command packet"
echo "and reply over the serial line. Target: at least 0.80 (for the relay's own cost)."
