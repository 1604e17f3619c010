# shellcheck shell=bash
# Shared pieces of the benchmark scripts; sourced after `top`, `build` and `size` are set.
#   bench_start NAME        a fresh work directory ($work) removed at exit with every process
#                           added to $pids
#   now, since T0           times in seconds
#   rate SECONDS            MiB/s for $size bytes
#   median X...             the median of the numbers given
#   spread X...             "min median max" of the numbers given
#   rates fastest|slowest X...
#                           times X as MiB/s for $size bytes, "a/b/c" from the fastest run or
#                           from the slowest
#   speed_ratio OURS THEIRS the speed of time OURS over that of time THEIRS, two decimals
#   timed FILE PUT GOT CMD...
#                           copies FILE to PUT (none when PUT is ""), runs CMD, checks that GOT
#                           holds FILE and removes PUT and GOT; prints the seconds CMD took
#   fsync_file FILE         FILE's data on the disk
#   free_port               a TCP port on 127.0.0.1 free now
#   wait_listening PORT LOG NAME
#                           waits for a listener on PORT (from the kernel's table: a probe
#                           connection would take a server's one connection); stops the
#                           benchmark with LOG when none comes
#   start_server OUT CMD... runs CMD with its output in OUT and sets $port from its "PORT n"
#   stop_server             stops the one start_server started last
#   pty_pair [DIR]          two linked pseudo-terminals, DIR/a (dockrun) and DIR/b; DIR is
#                           $work when not given
#   paced_line BAUD         bench/paced_line.py between $work/a and $work/b, BAUD/10 bytes a
#                           second each way
#   dockrun_in DIR T [READY]
#                           runs dockrun headless on DIR (its dockrun.ini written) with
#                           DOCKRUN_TIMINGS=T, its output in DIR/activity.txt, its pid in
#                           $dockrun_pid; waits for READY (a pattern, by default the line's
#                           "READY..") and stops the benchmark when it does not come
#   start_dockrun ICD T INI runs dockrun headless on $work with the [setup] lines INI, the
#                           inter-character delay ICD and DOCKRUN_TIMINGS=T; stops the one
#                           started before; its device is $dockrun_device when set, else
#                           $work/a
#   stop_dockrun            stops the one start_dockrun started
#   line_as_specified INI   start_dockrun with the line's own waits: the 20 ms pause before
#                           every reply, packets and replies ended by 5 and 10 ms of silence
#   line_shrunk INI [T]     start_dockrun with those waits shrunk (no reply pause, 1 and 2 ms
#                           of silence) and the timings T besides, so that what is left is the
#                           relay's own cost
#   ip_setup [INI]          the [setup] lines of the IP and WEB relays to the server on $port,
#                           the PC's files in $work/pc, then INI
#   ftp_table TITLE         the FTP benchmarks' table: RUNS runs each of the caller's `relay
#                           MODE DIR` and `curl_run MODE DIR` taking turns, passive (1) and
#                           active (0), RECV and SEND; MiB/s slowest first and the ratio of
#                           the medians
#   ask COMMAND             the terminal simulator sends COMMAND ($gap ms ends the reply);
#                           the reply must be a success
#   xmodem send|recv NAME   the terminal simulator at $baud sends $work/data.bin as NAME or
#                           fetches NAME into $work/back.bin; prints the seconds it took and
#                           stops the benchmark with its output when it fails
#   share SECONDS           the share of the line rate at $baud that $size bytes in SECONDS
#                           make, in %

: "${top:?}" "${build:?}" "${size:?}"

bench_start() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/dockrun-$1-XXXXXX")
  pids=()
  trap bench_stop EXIT
}
bench_stop() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { print b - a }'; }
rate() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1048576 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }'; }
rates() {
  local order=$1 lo mid hi; shift
  read -r lo mid hi <<< "$(spread "$@")"
  if [ "$order" = fastest ]; then
    printf '%s/%s/%s' "$(rate "$lo")" "$(rate "$mid")" "$(rate "$hi")"
  else
    printf '%s/%s/%s' "$(rate "$hi")" "$(rate "$mid")" "$(rate "$lo")"
  fi
}
speed_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

timed() {
  local file=$1 put=$2 got=$3 t0 took; shift 3
  [ -z "$put" ] || cp "$file" "$put"
  t0=$(now); "$@"; took=$(since "$t0")
  cmp "$got" "$file"; rm -f "$got" ${put:+"$put"}
  echo "$took"
}
fsync_file() { /usr/bin/python3 -c 'import os, sys; os.fsync(os.open(sys.argv[1], os.O_RDONLY))' "$1"; }

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_listening() {
  for _ in $(seq 100); do ss -Hltn "sport = :$1" | grep -q . && return 0; sleep 0.1; done
  echo "$3 did not listen on $1:" >&2; cat "$2" >&2; exit 1
}

start_server() {
  local out=$1; shift
  : > "$out"
  "$@" > "$out" 2> "$out.err" &
  pids+=($!)
  # shellcheck disable=SC2034  # server_pid and port are the caller's
  server_pid=$!
  for _ in $(seq 100); do grep -q '^PORT ' "$out" && break; sleep 0.1; done
  # shellcheck disable=SC2034
  port=$(awk '/^PORT /{print $2}' "$out")
}
stop_server() {
  [ -n "${server_pid:-}" ] || return 0
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# shellcheck disable=SC2120  # DIR is optional
pty_pair() {
  local dir=${1:-$work}
  # Not on standard output: a command substitution would wait for it.
  socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$dir/a" ] && [ -e "$dir/b" ] && break; sleep 0.1; done
}

paced_line() {
  /usr/bin/python3 "$top/bench/paced_line.py" "$1" "$work/a" "$work/b" > "$work/line.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q READY "$work/line.out" && break; sleep 0.1; done
}

dockrun_pid=
dockrun_in() {
  : > "$1/activity.txt"
  DOCKRUN_TIMINGS="$2" "$build/dockrun" --headless --home="$1" > "$1/activity.txt" &
  dockrun_pid=$!
  pids+=("$dockrun_pid")
  for _ in $(seq 100); do grep -q "${3:-READY\.\.}" "$1/activity.txt" && return 0; sleep 0.1; done
  echo "dockrun did not start on $(sed -n 's/^commdevice=\(.*\)\r$/\1/p' "$1/dockrun.ini"):" >&2
  cat "$1/activity.txt" >&2; exit 1
}
stop_dockrun() {
  [ -n "$dockrun_pid" ] || return 0
  kill "$dockrun_pid"; wait "$dockrun_pid" 2>/dev/null || true
  dockrun_pid=
}
start_dockrun() {
  stop_dockrun
  printf '[setup]\r\nconnect=direct\r\ncommdevice=%s\r\nlogfile=OFF\r\ninterchardelay=%s\r\n%s' \
    "${dockrun_device:-$work/a}" "$1" "$3" > "$work/dockrun.ini"
  dockrun_in "$work" "$2"
}
line_as_specified() { gap=10; start_dockrun 5 "" "$1"; }
line_shrunk() { gap=2; start_dockrun 1 "call.reply_pause=0${2:+,$2}" "$1"; }
# shellcheck disable=SC2120  # INI is optional
ip_setup() {
  printf 'workdir=%s/\r\niphost=127.0.0.1\r\nipport=%s\r\nipuser=dock\r\n%s' "$work/pc" "$port" "${1:-}"
}

# shellcheck disable=SC2154  # $runs is the caller's
ftp_table() {
  local mode dir label d c ds cs
  printf '%-26s %24s %24s %7s\n' "$((size / 1048576)) MiB, $1" "dockrun MiB/s" "curl MiB/s" "ratio"
  for mode in 1 0; do
    for dir in RECV SEND; do
      label="$([ $mode = 1 ] && echo passive || echo active) $([ $dir = RECV ] && echo fetch || echo store)"
      ds=() cs=()
      for _ in $(seq "$runs"); do
        ds+=("$(relay "$mode" "$dir")"); cs+=("$(curl_run "$mode" "$dir")")
      done
      d=$(median "${ds[@]}"); c=$(median "${cs[@]}")
      printf '%-26s %24s %24s %7s\n' "$label" "$(rates slowest "${ds[@]}")" "$(rates slowest "${cs[@]}")" \
        "$(speed_ratio "$d" "$c")"
    done
  done
}

gap=10
ask() {
  "$build/dockterm" --timeout 600000 --gap "$gap" "$work/b" "$1" | grep -q 'status=0' || {
    echo "failed: $1" >&2; tail -5 "$work/activity.txt" >&2; exit 1; }
}

# shellcheck disable=SC2154  # $baud is the caller's
xmodem() {
  local t0 took
  rm -f "$work/back.bin"
  t0=$(now)
  if [ "$1" = send ]; then
    "$build/dockterm" --baud "$baud" "$work/b" send "$work/data.bin" "$2" > "$work/$1.out"
  else
    "$build/dockterm" --baud "$baud" "$work/b" recv "$2" "$work/back.bin" > "$work/$1.out"
  fi
  took=$(since "$t0")
  grep -q "$1 ok" "$work/$1.out" || {
    echo "$1 failed on ${dockrun_device:-$work/a}:" >&2; cat "$work/$1.out" >&2
    tail -5 "$work/activity.txt" >&2; exit 1
  }
  echo "$took"
}
# shellcheck disable=SC2154
share() { awk -v b="$size" -v s="$1" -v baud="$baud" 'BEGIN { printf "%.1f", 100 * b / s / (baud / 10) }'; }
