#!/usr/bin/env bash
# Four lines on one PC (dockrun -Z0 to -Z3), every program pinned to two cores, each line's
# terminal moving files both ways and asking VERSION in between: every command's round trip
# must stay within its budget.
#   bench/lines.sh [BUILD_DIR] [LINES] [ROUNDS] [FILE_BYTES]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
cores=0,1
[ "$(nproc)" -lt 2 ] && cores=0
exec taskset -c "$cores" "$build/bench/bench_lines" "$build/dockrun" "${2:-4}" "${3:-40}" "${4:-262144}" 50 10
