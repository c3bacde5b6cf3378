#!/usr/bin/env bash
# Peak resident memory of tally on a long stream with few distinct values:
# input is streamed, so it stays flat however long the input is.
#   bash bench/flat_memory.sh [BYTES] [LIMIT_KB]
set -euo pipefail
cd "$(dirname "$0")/.."
bytes=${1:-1000000000}
limit_kb=${2:-16384}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
cmake --preset release >/dev/null && cmake --build --preset release --target tally tally-gen >/dev/null
rss_file=$(mktemp)
build/release/tally-gen bytes "$bytes" |
    /usr/bin/time -f "%M" -o "$rss_file" build/release/tally >/dev/null
rss=$(tail -1 "$rss_file")
rm -f "$rss_file"
echo "flat memory: $bytes bytes of input, peak resident memory ${rss} KB (limit ${limit_kb} KB)"
[ "$rss" -le "$limit_kb" ]
