#!/usr/bin/env bash
# HTTPS throughput of the WEB relay: a file downloaded and uploaded through the terminal's WEB
# verb with webtls=yes (the terminal simulator sends WEB,,,,RECV and WEB,,,,SEND over a
# pseudo-terminal pair; dockrun moves the file between its own disk and the test web server
# serving HTTPS on loopback with a certificate made now), against curl making the same
# requests to the same server with the same CA file in the same run.
#   bench/https.sh [BUILD_DIR] [SIZE_BYTES] [RUNS]
# Each figure is best/median/worst of RUNS runs (default 5), relay and curl taking turns; the
# ratio is of the medians.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-134217728}
runs=${3:-5}
. "$top/bench/lib.sh"
bench_start httpsbench
. "$top/bench/tls_lib.sh"
mkdir -p "$work/srv" "$work/pc"
head -c "$size" /dev/urandom > "$work/big.bin"
make_certs

start_server "$work/httpd.out" /usr/bin/python3 "$top/tools/webserver/dockrun_httpd.py" \
  --root "$work/srv" --port 0 --tls-cert "$work/srv.pem" --tls-key "$work/srv.key"
pty_pair
setup() { ip_setup "$(printf 'webtls=yes\r\ntlscafile=%s\r\n' "$work/ca.pem")"; }

relay() {  # $1 down or up: seconds
  if [ "$1" = down ]; then
    timed "$work/big.bin" "$work/srv/down.bin" "$work/pc/got.bin" ask "WEB,,,,RECV,got.bin,down.bin"
  else
    timed "$work/big.bin" "$work/pc/up.bin" "$work/srv/stored.bin" ask "WEB,,,,SEND,up.bin,stored.bin"
  fi
}

curl_run() {  # the same requests by curl: seconds
  local base="https://127.0.0.1:$port" tls=(--cacert "$work/ca.pem")
  if [ "$1" = down ]; then
    timed "$work/big.bin" "$work/srv/down.bin" "$work/curl.bin" \
      curl -sS "${tls[@]}" -o "$work/curl.bin" "$base/file=down.bin&userid=dock"
  else
    # Both steps over one connection, as the client sends them.
    timed "$work/big.bin" "" "$work/srv/stored.bin" \
      curl -sS "${tls[@]}" -o /dev/null -X POST -H "Connection: multi" "$base/open=stored.bin&userid=dock" \
      --next -sS "${tls[@]}" -o /dev/null -H "Expect:" --data-binary @"$work/big.bin" \
      "$base/file=stored.bin&userid=dock"
  fi
}

table() {
  printf '%-26s %20s %20s %7s\n' "$((size / 1048576)) MiB, $1" "dockrun MiB/s" "curl MiB/s" "ratio"
  for dir in down up; do
    ds=() cs=()
    for _ in $(seq "$runs"); do ds+=("$(relay $dir)"); cs+=("$(curl_run $dir)"); done
    d=$(median "${ds[@]}"); c=$(median "${cs[@]}")
    printf '%-26s %20s %20s %7s\n' "$([ $dir = down ] && echo download || echo upload)" \
      "$(rates fastest "${ds[@]}")" "$(rates fastest "${cs[@]}")" "$(speed_ratio "$d" "$c")"
    if [ $dir = up ] && [ -n "${2:-}" ]; then
      # The same runs less the upload's two fixed pauses ($2 seconds in all).
      for i in "${!ds[@]}"; do ds[i]=$(awk -v t="${ds[i]}" -v p="$2" 'BEGIN { print t - p }'); done
      d=$(median "${ds[@]}")
      printf '%-26s %20s %20s %7s\n' "upload less the pauses" "$(rates fastest "${ds[@]}")" "" \
        "$(speed_ratio "$d" "$c")"
    fi
  done
}

# As a line runs it, an upload with its two fixed pauses of 100 ms (after each request,
# before its answer is read); then with those shrunk too.
line_as_specified "$(setup)"
table "as specified" 0.2
echo
line_shrunk "$(setup)" http.step_pause=1
table "fixed waits shrunk"
echo
echo "figures: best/median/worst MiB/s of $runs runs; ratio = median relay throughput / median"
echo "curl throughput; the relay's time includes its command packet and reply over the serial"
echo "line. Target: at least 0.80 (for the relay's own cost). An upload as specified also waits"
echo "the two fixed pauses of 100 ms (0.2 s a run), which the second table shrinks to 1 ms."
