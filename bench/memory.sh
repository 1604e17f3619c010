#!/usr/bin/env bash
# dockrun's resident memory while it moves a large file by XMODEM over a pseudo-terminal pair,
# first from the terminal to the PC, then back: resident size at rest, the peak during each
# transfer (sampled every 0.2 s), and the kernel's high-water mark at the end.
#   bench/memory.sh [BUILD_DIR] [SIZE_BYTES]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-104857600}
source "$top/bench/lib.sh"
bench_start memory
head -c "$size" /dev/urandom > "$work/data.bin"
pty_pair
start_dockrun 30 "" ""
kb() { awk -v k="$1" '/^'"$1"':/ { print $2 }' "/proc/$dockrun_pid/status"; }
echo "dockrun moving $size bytes by XMODEM 1K each way; resident memory in kB"
echo "  at rest:          $(kb VmRSS) (of which private: $(kb RssAnon); the rest is mapped files, the libraries)"
for way in send recv; do
  if [ "$way" = send ]; then
    "$build/dockterm" --timeout 60000 "$work/b" send "$work/data.bin" big.bin > "$work/$way.out" &
  else
    "$build/dockterm" --timeout 60000 "$work/b" recv big.bin "$work/back.bin" > "$work/$way.out" &
  fi
  term=$!
  peak=0; t0=$(now)
  while kill -0 "$term" 2>/dev/null; do
    r=$(kb VmRSS); [ "$r" -gt "$peak" ] && peak=$r
    sleep 0.2
  done
  wait "$term" || true
  grep -q "$way ok" "$work/$way.out" || { echo "$way failed:"; cat "$work/$way.out"; exit 1; }
  printf '  %s: peak %6s during %.0f s (private now: %s)\n' "$way" "$peak" "$(since "$t0")" "$(kb RssAnon)"
done
echo "  high-water mark:  $(kb VmHWM)"
if cmp -s "$work/data.bin" "$work/back.bin"; then
  echo "  the file came back identical"
else
  echo "  the file came back DIFFERENT"; exit 1
fi
