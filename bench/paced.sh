#!/usr/bin/env bash
# XMODEM on a paced serial line: a file sent and received between dockrun and the terminal
# simulator on a line that carries BAUD/10 bytes a second each way, and the share of the line
# rate each direction reaches (1K blocks cannot pass 1024 of every 1029 bytes, 99.5 %, less
# the ACK's turn-round).
#   bench/paced.sh [BUILD_DIR] [SIZE_BYTES] [BAUD]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-524288}
baud=${3:-115200}
source "$top/bench/lib.sh"
bench_start paced
head -c "$size" /dev/urandom > "$work/data.bin"
paced_line "$baud"
start_dockrun 30 "" "baudrate=$baud"$'\r\n'
echo "XMODEM 1K, $size bytes at $baud baud ($(( baud / 10 )) bytes/s each way)"
for way in send recv; do
  s=$(xmodem "$way" paced.bin)
  printf '  %s  %6.1f s  %5s %% of the line rate (command and reply included)\n' "$way" "$s" "$(share "$s")"
done
if cmp -s "$work/data.bin" "$work/back.bin"; then
  echo "  the file came back identical"
else
  echo "  the file came back DIFFERENT"; exit 1
fi
