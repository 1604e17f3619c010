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
  if [ "$2" = RECV ]; then
    timed "$work/srv/big.bin" "" "$work/pc/got.bin" ask "FTP,RECV,got.bin,big.bin"
  else
    timed "$work/srv/big.bin" "$work/pc/up.bin" "$work/srv/stored.bin" ask "FTP,FSEND,up.bin,stored.bin"
  fi
  ask "FTP,CLOSE"
}

curl_fetch() { curl -s "$@" -o "$work/curl.bin" "ftp://dock:dock@127.0.0.1:$port/big.bin"; fsync_file "$work/curl.bin"; }
curl_run() {  # $1 passive (1) or active (0), $2 RECV or SEND
  local mode=(); [ "$1" = 0 ] && mode=(--ftp-port 127.0.0.1)
  if [ "$2" = RECV ]; then
    timed "$work/srv/big.bin" "" "$work/curl.bin" curl_fetch "${mode[@]}"
  else
    timed "$work/srv/big.bin" "" "$work/srv/curl-up.bin" \
      curl -s "${mode[@]}" -T "$work/srv/big.bin" "ftp://dock:dock@127.0.0.1:$port/curl-up.bin"
  fi
}

roundtrip() {  # a command that moves no file: the fixed cost of one command and its reply
  local t0; t0=$(now)
  "$build/dockterm" --timeout 10000 --gap "$gap" "$work/b" "FTP,CD" > /dev/null
  since "$t0"
}

table() {
  ftp_table "$1"
  printf '%-26s %9.1f ms\n' "one command, no transfer" "$(awk -v s="$(roundtrip)" 'BEGIN { print s * 1000 }')"
}

line_as_specified "$(setup)"
table "line as specified"
echo
line_shrunk "$(setup)"
table "fixed waits shrunk"
echo
echo "MiB/s as min/median/max; ratio = relay's median speed / curl's median speed (curl's fetch"
echo "includes an fsync of its file). The relay's time includes its command packet and reply over"
echo "the serial line. The targets (store at least 0.90, fetch at least 0.80) concern the relay's"
echo "own cost; with the specified waits a command costs the time shown, whatever it moves."
