#!/usr/bin/env bash
# Peak resident memory of the two largest JSON readers on inputs of the largest sizes they accept:
# OCR answers just under the 32 MiB cap (the service's words of eight symbols, the same words
# with one symbol, words of forty bare symbols, the shortest words the reader keeps) and a processed.json of about 24 MB (a month of screenshots kept).
# Prints each input's size, the peak (GNU time -v "Maximum resident set size") and the goal of
# four times the input plus 40 MB. Usage: bench/memory.sh [BUILD_DIR]; READER=PROGRAM measures
# another build's quillmaren-memory on the same inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build}/bin/quillmaren-memory"
[ -x "$bin" ] || { echo "build $bin first (cmake --build build --target quillmaren-memory)" >&2; exit 1; }
reader="${READER:-$bin}"
[ -x /usr/bin/time ] || { echo "GNU time is needed (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak() {  # peak KiB of one run
  /usr/bin/time -v "$@" 2>"$work/time" >/dev/null || { cat "$work/time" >&2; exit 1; }
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time"
}
report() {  # name, input bytes, peak KiB
  local mb peak_mb goal
  mb=$(awk -v b="$2" 'BEGIN {printf "%.1f", b / 1e6}')
  peak_mb=$(awk -v k="$3" 'BEGIN {printf "%.1f", k * 1024 / 1e6}')
  goal=$(awk -v b="$2" 'BEGIN {printf "%.1f", 4 * b / 1e6 + 40}')
  printf '%-24s %8s MB  peak %8s MB  goal %8s MB  %s\n' "$1" "$mb" "$peak_mb" "$goal" \
    "$(awk -v p="$peak_mb" -v g="$goal" 'BEGIN {print (p <= g) ? "ok" : "OVER"}')"
}

for kind in service words symbols tiny; do
  "$bin" gen-ocr "$work/$kind.json" "$kind" >/dev/null
  report "OCR answer ($kind)" "$(stat -c %s "$work/$kind.json")" "$(peak "$reader" ocr "$work/$kind.json")"
done
"$bin" gen-record "$work/record" 24 >/dev/null
size=$(stat -c %s "$work/record/processed.json")
report "processed.json" "$size" "$(peak "$reader" record "$work/record")"
