#!/usr/bin/env bash
# The GNU parallel recipe of the README: every file counted by its own
# tally, one job a core, and the listings merged; its listing must equal
# that of one tally over all the files. Exits 77 (skipped) without parallel,
# unless TALLY_REQUIRE_CLUSTER is set, as CI sets it.
#
#   parallel_test.sh TALLY
set -euo pipefail
tally=$(realpath "$1")
command -v parallel >/dev/null ||
    { echo "GNU parallel is not installed: skipped"; exit "$([ -n "${TALLY_REQUIRE_CLUSTER:-}" ] && echo 1 || echo 77)"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
for i in $(seq 1 40); do
    # No 0: it would end the list of all the files run together.
    awk -v seed="$i" 'BEGIN { srand(seed); n = 1000 + int(rand() * 5000)
        for (k = 0; k < n; k++) { v = int(rand() * 20000) - 10000; if (v == 0) v = 1; print v } }' \
        > "$work/data/part$i.txt"
done
want=$(cat "$work/data"/*.txt | "$tally" | md5sum)

# The recipe, as the README shows it.
cd "$work"
PATH=$(dirname "$tally"):$PATH
mkdir listings
parallel --will-cite --halt soon,fail=1 'tally {} > listings/{#}' ::: data/*.txt
tally --merge listings/* > counts
rm -r listings

got=$(md5sum < counts)
[ "$got" = "$want" ] || { echo "FAILED: the merged listing differs from one tally over all the files"; echo "0 passed, 1 failed"; exit 1; }
echo "ok: $(ls data | wc -l) files through GNU parallel equal one tally over all ($(wc -l < counts) distinct values)"

# A file tally cannot count fails the run.
printf '1 2 x\n' > data/bad.txt
mkdir listings
if parallel --will-cite --halt soon,fail=1 'tally {} > listings/{#}' ::: data/*.txt 2> errors; then
    echo "FAILED: a bad file did not fail the run"; echo "1 passed, 1 failed"; exit 1
fi
grep -q 'not a number' errors || { echo "FAILED: no message"; cat errors; echo "1 passed, 1 failed"; exit 1; }
echo "ok: a file tally cannot count fails the run"
echo "2 passed, 0 failed"
