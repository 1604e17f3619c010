#!/usr/bin/env bash
# The long soaks: 10,000 commands in one call, 50,000 verbose commands (100,000 lines of the
# activity list in one try of the line), and 1,000 modem calls, each through the real
# program; the tests print what the program held before and after (descriptors, resident and
# anonymous memory, threads, child processes) and fail on any growth. CI runs the same tests
# with a few hundred or thousand commands and a few calls.
#   bench/soak.sh [BUILD_DIR] [COMMANDS] [CALLS] [VERBOSE_COMMANDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
DOCKRUN_SOAK_COMMANDS=${2:-10000} DOCKRUN_SOAK_VERBOSE_COMMANDS=${4:-50000} \
  DOCKRUN_BIN="$build/dockrun" \
  "$build/tests/protocol_tests" --gtest_filter='Soak.*' | grep -E '^soak:|OK \]|FAILED|Failure' || true
DOCKRUN_SOAK_CALLS=${3:-1000} DOCKRUN_BIN="$build/dockrun" \
  "$build/tests/serial_tests" --gtest_filter='ModemLine.ManyCalls*' | grep -E '^soak:|OK \]|FAILED|Failure' || true
