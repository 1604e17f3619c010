#!/usr/bin/env bash
# The IP relay over TLS: a file uploaded and downloaded through the IP relay (the terminal
# simulator sends IPCOMM,FSEND and IPCOMM,RECV over a pseudo-terminal pair; dockrun moves the
# file between its own disk and the project's IP server on loopback) in stream mode, first to
# a plain dockipd, then with iptls=yes to dockipd with a certificate made now. There is no
# independent client of this protocol to compare with: the figures are plain against TLS.
#   bench/ipserver_tls.sh [BUILD_DIR] [SIZE_BYTES] [RUNS]
# Each figure is best/median/worst of RUNS runs (default 5); the ratio is of the medians.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
# A stream's size field holds eight digits (99999999 bytes at most): 64 MiB, as bench/ipserver.sh.
size=${2:-67108864}
runs=${3:-5}
. "$top/bench/lib.sh"
bench_start iptlsbench
. "$top/bench/tls_lib.sh"
mkdir -p "$work/srv" "$work/pc"
head -c "$size" /dev/urandom > "$work/big.bin"
make_certs

serve() {  # dockipd in stream mode with the options given
  stop_server
  start_server "$work/ipd.out" "$build/dockipd" --root "$work/srv" --port 0 --mode stream "$@"
}
pty_pair

# The fixed waits of the command exchange are shrunk, as in bench/ipserver.sh, so that what
# is measured is the relay's own cost.
relay_line() { line_shrunk "$(ip_setup "$1")"; }  # $1 extra [setup] lines

# CPU time (user and system) a process has used so far, in ms.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"; }

relay() {  # $1 up or down: seconds; adds the CPU time of both ends to $cpu_log
  local took r0 s0
  r0=$(cpu_ms "$dockrun_pid"); s0=$(cpu_ms "$server_pid")
  if [ "$1" = up ]; then
    took=$(timed "$work/big.bin" "$work/pc/up.bin" "$work/srv/stored.bin" ask "IPCOMM,FSEND,up.bin,stored.bin")
  else
    took=$(timed "$work/big.bin" "$work/srv/down.bin" "$work/pc/got.bin" ask "IPCOMM,RECV,got.bin,down.bin")
  fi
  echo "$1 $(( $(cpu_ms "$dockrun_pid") - r0 )) $(( $(cpu_ms "$server_pid") - s0 ))" >> "$cpu_log"
  echo "$took"
}

measure() {  # $1 the name of the array to fill, $2 up or down
  local -n into=$1
  into=()
  for _ in $(seq "$runs"); do into+=("$(relay "$2")"); done
}

cpu_log=$work/cpu.plain
serve
relay_line ""
ask "IPCOMM,OPEN"
measure plain_up up; measure plain_down down
ask "IPCOMM,CLOSE"

cpu_log=$work/cpu.tls
serve --tls-cert "$work/srv.pem" --tls-key "$work/srv.key"
relay_line "$(printf 'iptls=yes\r\ntlscafile=%s\r\n' "$work/ca.pem")"
ask "IPCOMM,OPEN"
measure tls_up up; measure tls_down down
ask "IPCOMM,CLOSE"

printf '%-26s %20s %20s %7s\n' "$((size / 1048576)) MiB, stream mode" "plain MiB/s" "TLS MiB/s" "ratio"
for dir in up down; do
  declare -n p="plain_$dir" t="tls_$dir"
  printf '%-26s %20s %20s %7s\n' "$([ $dir = up ] && echo upload || echo download)" \
    "$(rates fastest "${p[@]}")" "$(rates fastest "${t[@]}")" \
    "$(speed_ratio "$(median "${t[@]}")" "$(median "${p[@]}")")"
  unset -n p t
done
echo
printf '%-26s %20s %20s\n' "CPU ms a run (median)" "plain dockrun/ipd" "TLS dockrun/ipd"
for dir in up down; do
  cpu() { awk -v d="$dir" -v f="$2" '$1 == d { print $f }' "$work/cpu.$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  printf '%-26s %20s %20s\n' "$([ $dir = up ] && echo upload || echo download)" \
    "$(cpu plain 2)/$(cpu plain 3)" "$(cpu tls 2)/$(cpu tls 3)"
done
echo
echo "figures: best/median/worst MiB/s of $runs runs; ratio = median TLS throughput / median"
echo "plain throughput, both through the relay (command packet and reply over the serial line"
echo "included). CPU: what dockrun and dockipd used during a run (dockipd's TLS front is a"
echo "thread per connection that moves the plain bytes through a socket pair to its handler)."
