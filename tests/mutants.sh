#!/usr/bin/env bash
# Seeded faults: applies each fault of tests/mutants.txt, one at a time, to a
# copy of the source, builds it and runs the fast tests; a fault that the
# optimised build's tests miss is built again with AddressSanitizer and
# UndefinedBehaviorSanitizer and run there, as CI runs the tests, so that a
# fault that only corrupts memory counts as caught only when a test sees it.
# A fault that no test notices survives. Prints the survivors and the score.
# A fault whose text no longer occurs exactly once is named and counted,
# and the run goes on. Opt-in, not in CI (which checks only that every
# fault still applies): some twenty seconds a fault on many cores.
#
#   [JOBS=N] bash tests/mutants.sh [LIST [N...]]   (N...: only those faults, by number)
set -euo pipefail
cd "$(dirname "$0")/.."
list=${1:-tests/mutants.txt}
shift || true
only=" $* "
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$work"
cmake -S "$work" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTALLY_WERROR=OFF >/dev/null
cmake -S "$work" -B "$work/sanitize" -DCMAKE_BUILD_TYPE=Debug -DTALLY_SANITIZE=ON -DTALLY_WERROR=OFF >/dev/null
jobs=${JOBS:-$(nproc)}
cmake --build "$work/build" -j"$jobs" >/dev/null
cmake --build "$work/sanitize" -j"$jobs" >/dev/null
# Faults are only told by failing tests: the tests must pass without one.
for build in build sanitize; do
    (cd "$work/$build" && ctest -LE 'slow|cluster' -j"$jobs" --timeout 600 >/dev/null) ||
        { echo "the tests of $build fail without a fault"; exit 1; }
done
ran=0
killed=0
killed_by_sanitize=0
survived=0
equivalent=0
stale=0
n=0
while IFS=$'\t' read -r file from to why; do
    [[ -z "$file" || "$file" == \#* ]] && continue
    n=$((n + 1))
    [[ "$only" != "  " && "$only" != *" $n "* ]] && continue
    ran=$((ran + 1))
    target="$work/$file"
    cp "$target" "$work/original"
    if ! perl tests/seeded_fault.pl apply "$list" "$n" "$work" 2>"$work/why"; then
        echo "fault $n ($file): NOT APPLIED, its text $(cat "$work/why")"
        stale=$((stale + 1))
        continue
    fi
    outcome=survived
    if ! cmake --build "$work/build" -j"$jobs" >/dev/null 2>&1; then
        outcome=killed  # does not even build
    elif ! (cd "$work/build" && timeout 300 ctest -LE 'slow|cluster' -j"$jobs" --timeout 120 >/dev/null 2>&1); then
        outcome=killed
    elif ! cmake --build "$work/sanitize" -j"$jobs" >/dev/null 2>&1 ||
         ! (cd "$work/sanitize" && timeout 1200 ctest -LE 'slow|cluster' -j"$jobs" --timeout 600 >/dev/null 2>&1); then
        outcome=killed_by_sanitize
    fi
    cp "$work/original" "$target"
    if [ "$outcome" = killed ]; then
        killed=$((killed + 1))
    elif [ "$outcome" = killed_by_sanitize ]; then
        killed=$((killed + 1))
        killed_by_sanitize=$((killed_by_sanitize + 1))
        echo "fault $n ($file) caught only by the sanitize build"
    elif [ -n "${why:-}" ]; then
        equivalent=$((equivalent + 1))
        echo "fault $n ($file) survives, equivalent: ${why#\# }"
    else
        survived=$((survived + 1))
        echo "fault $n ($file) SURVIVES: $from -> $to"
    fi
done < "$list"
echo "seeded faults: $ran, caught: $killed ($((killed - killed_by_sanitize)) by the optimised build's tests," \
     "$killed_by_sanitize only by the sanitize build's), judged equivalent: $equivalent, survived: $survived"
echo "score: $killed/$((ran - equivalent - stale)) of the faults that change behaviour; not applied: $stale"
[ "$survived" -eq 0 ] && [ "$stale" -eq 0 ]
