# shellcheck shell=bash
# Shared pieces of the benchmark scripts; sourced after `top`, `build` and `size` are set.
#   bench_start NAME        a fresh work directory ($work) removed at exit with every process
#                           added to $pids
#   now, since T0           times in seconds
#   rate SECONDS            MiB/s for $size bytes
#   median X...             the median of the numbers given
#   start_server OUT CMD... runs CMD with its output in OUT and sets $port from its "PORT n"
#   pty_pair                two linked pseudo-terminals, $work/a (dockrun) and $work/b
#   start_dockrun ICD T INI runs dockrun headless on $work with the [setup] lines INI, the
#                           inter-character delay ICD and DOCKRUN_TIMINGS=T; stops the one
#                           started before; its device is $dockrun_device when set, else
#                           $work/a
#   ask COMMAND             the terminal simulator sends COMMAND ($gap ms ends the reply);
#                           the reply must be a success

: "${build:?}" "${size:?}"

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

pty_pair() {
  # Not on standard output: a command substitution would wait for it.
  socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$work/a" ] && [ -e "$work/b" ] && break; sleep 0.1; done
}

dockrun_pid=
start_dockrun() {
  [ -n "$dockrun_pid" ] && { kill "$dockrun_pid"; wait "$dockrun_pid" 2>/dev/null || true; }
  printf '[setup]\r\nconnect=direct\r\ncommdevice=%s\r\nlogfile=OFF\r\ninterchardelay=%s\r\n%s' \
    "${dockrun_device:-$work/a}" "$1" "$3" > "$work/dockrun.ini"
  : > "$work/activity.txt"
  DOCKRUN_TIMINGS="$2" "$build/dockrun" --headless --home="$work" > "$work/activity.txt" &
  dockrun_pid=$!
  pids+=("$dockrun_pid")
  for _ in $(seq 100); do grep -q 'READY\.\.' "$work/activity.txt" && break; sleep 0.1; done
}

gap=10
ask() {
  "$build/dockterm" --timeout 600000 --gap "$gap" "$work/b" "$1" | grep -q 'status=0' || {
    echo "failed: $1" >&2; tail -5 "$work/activity.txt" >&2; exit 1; }
}
