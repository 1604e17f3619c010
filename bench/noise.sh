#!/usr/bin/env bash
# XMODEM through a faulty line with the full count of files: the cases of
# tests/faulty/xmodem_noise_test.cpp (0.1 % and 1 % byte errors, lost ACKs, each way) with
# FILES files each instead of the suite's few, four cases at a time. Prints each case's
# figures (intact, after retries, failed cleanly) and the line's counts; exits non-zero when a
# case failed (a wrong file, or a side that stuck).
#   bench/noise.sh [BUILD_DIR] [FILES] [SEED]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
export DOCKRUN_NOISE_FILES=${2:-100}
export DOCKRUN_NOISE_SEED=${3:-20240611}
tests="$build/tests/faulty_tests"
[ -x "$tests" ] || { echo "no $tests: build the tests first (tools/setup-build)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dockrun-noise-XXXXXX")
trap 'rm -rf "$work"' EXIT

# "Line/XmodemNoise." then "  EveryFileIsIntactOrCleanlyFailed/SendNoise1pct  # GetParam() = ..."
"$tests" --gtest_list_tests --gtest_filter='Line/XmodemNoise.*' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' > "$work/cases"
echo "$(wc -l < "$work/cases") cases, $DOCKRUN_NOISE_FILES files each, seed $DOCKRUN_NOISE_SEED"
start=$(date +%s)
status=0
# Each case's log, and its exit status beside it; the inner shell expands its own arguments.
# shellcheck disable=SC2016
xargs -P 4 -I{} sh -c 'log="$3/$(echo "$2" | tr / _)"; "$1" --gtest_filter="$2" > "$log.log" 2>&1;
  echo $? > "$log.status"' sh "$tests" {} "$work" < "$work/cases"
for log in "$work"/*.log; do
  grep -h -A2 '^figures:' "$log" || true
  if [ "$(cat "${log%.log}.status")" != 0 ]; then
    status=1
    echo "FAILED: $(basename "$log" .log)"
    grep -h -A40 'Failure' "$log" | head -80 || true
  fi
done
echo "$(( $(date +%s) - start )) s"
exit $status
