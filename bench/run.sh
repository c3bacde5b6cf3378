#!/usr/bin/env bash
# End-to-end benchmark: tally against the classic ways of counting integers,
# side by side in one run, on seeded workloads. Prints a markdown table of
# median wall time, ratio to tally, and peak resident memory, and first
# checks that every competitor's counts agree with tally's. The programs run
# in turn, round after round (bench/in_turn.py), so that the drift of a
# shared machine's speed falls on all of them alike.
#
#   bash bench/run.sh [RUNS [WORKLOAD...]]
#
# The large sets, large8m and large32m (8 and 32 million random values,
# nearly all distinct: 1 GB of nodes at 32 million), are opt-in: name them.
# They run against the baseline build, sort and DuckDB only, and print the
# phase split of tally's run (counting, listing, release) at 1 and 2
# threads after the table, beside the baseline's own, medians of RUNS
# rounds taken in turn (bench/phases_in_turn.py).
#
# On the other workloads tally, tally -T 1 and the baseline take five
# times RUNS rounds, the other programs RUNS. Every timed run reads its
# input from memory: the input is read through before it, untimed.
#
# "tally" runs with its default, a thread for each CPU; "tally -T 1" on one.
#
# Beside the current tally it builds and times the release build of a
# baseline commit, BEFORE (7b91652 unless set): BEFORE=a7a232d gives the
# last build before counting was reworked for hostile orders, which needs
# hours on some of them and is left out of those.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true

command -v mawk >/dev/null || { apt-get update -qq && apt-get install -y -qq mawk >/dev/null; }
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
[ -d bench/duckdb/node_modules/@duckdb/node-api ] || (cd bench/duckdb && npm install --silent >/dev/null)

cmake --preset release >/dev/null && cmake --build --preset release --target tally tally-gen >/dev/null
cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null
bin=build/release
base=build/bench/bench
before=${BEFORE:-7b91652}
before_dir=build/before-$before
if [ ! -x "$before_dir/tally" ]; then
    src=$(mktemp -d)
    git archive "$before" | tar -x -C "$src"
    cmake -S "$src" -B "$before_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$before_dir" --target tally >/dev/null
    rm -rf "$src"
fi
# The baseline's own phase timer, where it has one, for the large sets.
before_phases=""
if [[ " $* " == *" large"* ]]; then
    if [ ! -x "build/bench-$before/bench/tally-phases" ]; then
        src=$(mktemp -d)
        git archive "$before" | tar -x -C "$src"
        (cd "$src" && cmake --preset bench -B "$OLDPWD/build/bench-$before" >/dev/null 2>&1 &&
            cmake --build "$OLDPWD/build/bench-$before" --target tally-phases >/dev/null 2>&1) || true
        rm -rf "$src"
    fi
    [ -x "build/bench-$before/bench/tally-phases" ] && before_phases="build/bench-$before/bench/tally-phases"
fi
data=bench/data
out=bench/results
mkdir -p "$data" "$out"

declare -A workload=(
    [few]="few 10000000"
    [fewwide]="fewwide 10000000"
    [zipf]="zipf 10000000 100000"
    [many]="many 2000000"
    [ascending]="asc 1000000"
    [descending]="desc 1000000"
    [chainshuffle]="chainshuffle 1000000"
    [chainrandom]="chainrandom 1000000"
    [comb]="comb 500000 1000000000"
    [evenodd]="evenodd 1000000"
    [large8m]="many 8000000"
    [large32m]="many 32000000"
)
order=(few fewwide zipf many ascending descending chainshuffle chainrandom comb evenodd)
[ $# -gt 0 ] && order=("$@")
for w in "${order[@]}"; do
    [ -s "$data/$w.txt" ] || "$bin/tally-gen" ${workload[$w]} > "$data/$w.txt"
done

awk_prog='{ for (i = 1; i <= NF; i++) { if ($i == 0) exit; c[$i]++ } } END { for (k in c) print k, c[k] }'
# name@command (the input file is $F)
competitors=(
    "tally@$bin/tally < \$F"
    "tally -T 1@$bin/tally -T 1 < \$F"
    "tally at $before@$before_dir/tally < \$F"
    "literal scanf/printf build@$base/tally-literal < \$F"
    "sort -n then uniq -c@LC_ALL=C sort -n < \$F | uniq -c"
    "sort --parallel=2 -n then uniq -c@LC_ALL=C sort --parallel=2 -n < \$F | uniq -c"
    "DuckDB (all cores)@node bench/duckdb/tally.mjs count \$F"
    "DuckDB 1 thread@THREADS=1 node bench/duckdb/tally.mjs count \$F"
    "mawk then sort -n@mawk '$awk_prog' \$F | LC_ALL=C sort -n"
    "std::map@$base/tally-stdmap < \$F"
    "std::unordered_map@$base/tally-unordered < \$F"
    "wc -l (the floor: reads only)@LC_ALL=C wc -l < \$F"
)
# Output of each competitor turned into tally's "value count" lines.
normalise() {
    case "$1" in
        sort*) awk '$2 != 0 { print $2, $1 }' ;;
        *) cat ;;
    esac
}
# Minutes, or more: the literal build walks the whole chain for every value
# of a deep order, and the build before the rework for most of them.
skip() {
    case "$1:$2" in
        wc*:few | wc*:fewwide) return 1 ;;
        wc*) return 0 ;;
        tally*:large* | sort*:large* | DuckDB*:large*) return 1 ;;
        *:large*) return 0 ;;
        literal*:ascending | literal*:descending | literal*:chain* | literal*:comb | literal*:evenodd) return 0 ;;
        "tally at a7a232d":chain* | "tally at a7a232d":evenodd) return 0 ;;
    esac
    return 1
}

echo "== agreement"
for w in "${order[@]}"; do
    export F="$data/$w.txt"
    "$bin/tally" < "$F" > "$out/$w.expected"
    for c in "${competitors[@]}"; do
        name=${c%%@*}
        skip "$name" "$w" && continue
        [[ $name == wc* ]] && continue  # it only counts lines
        bash -c "${c#*@}" | normalise "$name" > "$out/$w.got"
        cmp -s "$out/$w.expected" "$out/$w.got" || { echo "MISMATCH: $name on $w"; exit 1; }
    done
    rm -f "$out/$w.got"
    echo "$w: all agree ($(wc -l < "$out/$w.expected") distinct values)"
done

table="$out/results.md"
{
    echo "| workload | program | time ÷ tally's | median s | peak memory MiB |"
    echo "|---|---|---:|---:|---:|"
} > "$table"
for w in "${order[@]}"; do
    export F="$data/$w.txt"
    args=()
    ours=0
    for c in "${competitors[@]}"; do
        name=${c%%@*}
        skip "$name" "$w" && continue
        args+=("$name" "${c#*@}")
        [[ $name == tally* ]] && ours=$((ours + 1))
    done
    # tally, tally -T 1 and the baseline come first: on the workloads of
    # under a second or two their medians move most with the machine's
    # drift, and they cost little, so they take five times the rounds.
    more=()
    [[ $w == large* ]] || more=(--more "$ours:$((runs * 5))")
    python3 bench/in_turn.py "$runs" "$out/$w.csv" "${more[@]}" --warm "$F" "${args[@]}" > "$out/$w.log"
    tally_median=$(awk -F, 'NR == 2 { print $4 }' "$out/$w.csv")
    for c in "${competitors[@]}"; do
        name=${c%%@*}
        skip "$name" "$w" && continue
        rss_kb=$( { /usr/bin/time -f "%M" bash -c "${c#*@}" > /dev/null; } 2>&1 | tail -1)
        median=$(awk -F, -v n="$name" 'NR > 1 && $1 == n { print $4 }' "$out/$w.csv")
        awk -v w="$w" -v n="$name" -v m="$median" -v t="$tally_median" -v r="$rss_kb" \
            'BEGIN { printf "| %s | %s | %.1f | %.3f | %.1f |\n", w, n, m / t, m, r / 1024 }' >> "$table"
    done
done
for w in "${order[@]}"; do
    [[ $w == large* ]] || continue
    phases=("tally at 1 thread" "build/bench/bench/tally-phases 1" "tally at 2 threads" "build/bench/bench/tally-phases 2")
    if [ -n "$before_phases" ]; then phases+=("tally at $before" "$before_phases"); fi
    echo "$w, phases:"
    python3 bench/phases_in_turn.py "$runs" "$data/$w.txt" "${phases[@]}"
done
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(g++ --version | head -1)"
cat "$table"
