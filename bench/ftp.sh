#!/usr/bin/env bash
# FTP relay throughput: a file fetched and stored through the relay (the terminal simulator
# sends FTP,RECV and FTP,SEND over a pseudo-terminal pair; dockrun moves the file between the
# test FTP server on loopback and its own disk), passive and active, against curl fetching and
# storing the same file from the same server in the same run.
#   bench/ftp.sh [BUILD_DIR] [SIZE_BYTES] [RUNS]
# Each figure is the slowest, median and fastest of RUNS runs (default 5), in MiB/s, relay and
# curl taking turns; the ratio is of the medians (relay speed / curl speed). curl's fetch is
# timed with an fsync of its file after it, as the relay puts a fetched file on the disk before
# it takes the target's name.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-67108864}
runs=${3:-5}
. "$top/bench/lib.sh"
bench_start ftpbench
mkdir -p "$work/srv" "$work/pc"
head -c "$size" /dev/urandom > "$work/srv/big.bin"

start_server "$work/ftpd.out" /usr/bin/python3 "$top/tools/ftpserver/dockrun_ftpd.py" \
  --root "$work/srv" --port 0
pty_pair
setup() { printf 'workdir=%s\r\nhost=127.0.0.1\r\nuser=dock\r\npassword=dock\r\n' "$work/pc"; }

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
    python3 -c 'import os, sys; os.fsync(os.open(sys.argv[1], os.O_RDONLY))' "$work/curl.bin"
    local took; took=$(since "$t0")
    cmp "$work/curl.bin" "$work/srv/big.bin"; rm -f "$work/curl.bin"
  else
    curl -s "${mode[@]}" -T "$work/srv/big.bin" "ftp://dock:dock@127.0.0.1:$port/curl-up.bin"
    local took; took=$(since "$t0")
    cmp "$work/srv/curl-up.bin" "$work/srv/big.bin"; rm -f "$work/srv/curl-up.bin"
  fi
  echo "$took"
}

roundtrip() {  # a command that moves no file: the fixed cost of one command and its reply
  local t0; t0=$(now)
  "$build/dockterm" --timeout 10000 --gap "$gap" "$work/b" "FTP,CD" > /dev/null
  since "$t0"
}

# min/median/max of the rates of the times given: the slowest run first.
spread() {
  local sorted; read -r -a sorted <<< "$(printf '%s\n' "$@" | sort -g | tr '\n' ' ')"
  printf '%s/%s/%s' "$(rate "${sorted[-1]}")" "$(rate "$(median "$@")")" "$(rate "${sorted[0]}")"
}

table() {
  printf '%-26s %24s %24s %7s\n' "$((size / 1048576)) MiB, $1" "dockrun MiB/s" "curl MiB/s" "ratio"
  for mode in 1 0; do
    for dir in RECV SEND; do
      label="$([ $mode = 1 ] && echo passive || echo active) $([ $dir = RECV ] && echo fetch || echo store)"
      local ds=() cs=()
      for _ in $(seq "$runs"); do
        ds+=("$(relay "$mode" "$dir")"); cs+=("$(curl_run "$mode" "$dir")")
      done
      d=$(median "${ds[@]}"); c=$(median "${cs[@]}")
      printf '%-26s %24s %24s %7s\n' "$label" "$(spread "${ds[@]}")" "$(spread "${cs[@]}")" \
        "$(awk -v a="$d" -v b="$c" 'BEGIN { printf "%.2f", b / a }')"
    done
  done
  printf '%-26s %9.1f ms\n' "one command, no transfer" "$(awk -v s="$(roundtrip)" 'BEGIN { print s * 1000 }')"
}

# As a line runs it: the 20 ms pause before every reply, packets ended by 5 ms of silence.
gap=10
start_dockrun 5 "" "$(setup)"
table "line as specified"
echo
# The same path with the fixed waits of the command exchange shrunk, so that what is left is
# the relay's own cost: no reply pause, 1 ms of silence ends a packet or a reply.
gap=2
start_dockrun 1 "call.reply_pause=0" "$(setup)"
table "fixed waits shrunk"
echo
echo "MiB/s as min/median/max; ratio = relay's median speed / curl's median speed (curl's fetch"
echo "includes an fsync of its file). The relay's time includes its command packet and reply over"
echo "the serial line. The targets (store at least 0.90, fetch at least 0.80) concern the relay's"
echo "own cost; with the specified waits a command costs the time shown, whatever it moves."
