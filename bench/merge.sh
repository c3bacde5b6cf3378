#!/usr/bin/env bash
# The merge side by side: tally --merge of 16 listings of the many workload
# (2 million random values each, parts of one dataset), against
# LC_ALL=C sort -m -n of the same files, which only interleaves them, and
# DuckDB summing them (GROUP BY v ORDER BY v) with all cores and with one.
# First checks that tally's merge is the listing of the whole dataset and
# that DuckDB's sums agree; then hyperfine medians and peak memory.
#
#   bash bench/merge.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
command -v hyperfine >/dev/null || { apt-get update -qq && apt-get install -y -qq hyperfine >/dev/null; }
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
[ -d bench/duckdb/node_modules/@duckdb/node-api ] || (cd bench/duckdb && npm install --silent >/dev/null)

cmake --preset release >/dev/null && cmake --build --preset release --target tally tally-gen >/dev/null
bin=build/release
data=bench/data/merge
out=bench/results
mkdir -p "$data" "$out"
parts=()
for i in $(seq 1 16); do
    [ -s "$data/part$i.txt" ] || "$bin/tally-gen" many 2000000 "$i" > "$data/part$i.txt"
    [ -s "$data/part$i.listing" ] || "$bin/tally" "$data/part$i.txt" > "$data/part$i.listing"
    parts+=("$data/part$i.listing")
done

echo "== agreement"
"$bin/tally" --merge "${parts[@]}" > "$out/merge.expected"
# Each part ends with its 0: run together, only the last may stay.
for i in $(seq 1 16); do grep -vx 0 "$data/part$i.txt"; done | "$bin/tally" | cmp - "$out/merge.expected"
echo "tally --merge: the listing of the whole dataset ($(wc -l < "$out/merge.expected") distinct values)"
node bench/duckdb/tally.mjs merge "${parts[@]}" | cmp - "$out/merge.expected"
echo "DuckDB: the same sums"

export LC_ALL=C
names=("tally --merge" "sort -m -n (interleaves only)" "DuckDB $(nproc) threads" "DuckDB 1 thread")
commands=("$bin/tally --merge ${parts[*]}" "sort -m -n ${parts[*]}"
          "node bench/duckdb/tally.mjs merge ${parts[*]}" "THREADS=1 node bench/duckdb/tally.mjs merge ${parts[*]}")
args=()
for k in "${!names[@]}"; do args+=(-n "${names[$k]}" "${commands[$k]}"); done
hyperfine --style basic --warmup 1 --runs "$runs" --output null --export-csv "$out/merge.csv" "${args[@]}" > "$out/merge.log"
table="$out/merge.md"
{
    echo "| program | time ÷ tally's | median s | peak memory MiB |"
    echo "|---|---:|---:|---:|"
} > "$table"
tally_median=$(awk -F, 'NR == 2 { print $4 }' "$out/merge.csv")
for k in "${!names[@]}"; do
    rss_kb=$( { /usr/bin/time -f "%M" bash -c "${commands[$k]}" > /dev/null; } 2>&1 | tail -1)
    median=$(awk -F, -v n="${names[$k]}" 'NR > 1 && $1 == n { print $4 }' "$out/merge.csv")
    awk -v n="${names[$k]}" -v m="$median" -v t="$tally_median" -v r="$rss_kb" \
        'BEGIN { printf "| %s | %.1f | %.3f | %.1f |\n", n, m / t, m, r / 1024 }' >> "$table"
done
echo
echo "16 listings, $(du -ch "${parts[@]}" | tail -1 | cut -f1) in all; machine: $(nproc) cores"
cat "$table"
