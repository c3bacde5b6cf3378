#!/usr/bin/env bash
# Seeded faults: applies each fault of tests/mutants.txt, one at a time, to a
# copy of the source, builds it and runs the fast tests; a fault that no test
# notices survives. Prints the survivors and the score. Opt-in, not in CI:
# about half a minute a fault.
#
#   bash tests/mutants.sh [LIST [N...]]     (N...: only those faults, by number)
set -euo pipefail
cd "$(dirname "$0")/.."
list=${1:-tests/mutants.txt}
shift || true
only=" $* "
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$work"
cmake -S "$work" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTALLY_WERROR=OFF >/dev/null
cmake --build "$work/build" -j2 >/dev/null
# Faults are only told by failing tests: the tests must pass without one.
(cd "$work/build" && ctest -LE slow -j2 --timeout 120 >/dev/null) || { echo "the tests fail without a fault"; exit 1; }
ran=0
killed=0
survived=0
equivalent=0
n=0
while IFS=$'\t' read -r file from to why; do
    [[ -z "$file" || "$file" == \#* ]] && continue
    n=$((n + 1))
    [[ "$only" != "  " && "$only" != *" $n "* ]] && continue
    ran=$((ran + 1))
    target="$work/$file"
    cp "$target" "$work/original"
    if ! FROM="$from" TO="$to" perl -0 -e '
            local $/; my $s = <>; my ($f, $t) = ($ENV{FROM}, $ENV{TO});
            s/\@\@/\n/g for ($f, $t);
            my $count = () = $s =~ /\Q$f\E/g;
            die "matches $count times\n" unless $count == 1;
            $s =~ s/\Q$f\E/$t/; print $s;' "$target" 2>"$work/why" >"$work/mutated"; then
        echo "fault $n ($file): not applied: $(cat "$work/why")"
        exit 1
    fi
    cp "$work/mutated" "$target"
    outcome=survived
    if ! cmake --build "$work/build" -j2 >/dev/null 2>&1; then
        outcome=killed  # does not even build
    elif ! (cd "$work/build" && timeout 300 ctest -LE slow -j2 --timeout 120 >/dev/null 2>&1); then
        outcome=killed
    fi
    cp "$work/original" "$target"
    if [ "$outcome" = killed ]; then
        killed=$((killed + 1))
    elif [ -n "${why:-}" ]; then
        equivalent=$((equivalent + 1))
        echo "fault $n ($file) survives, equivalent: ${why#\# }"
    else
        survived=$((survived + 1))
        echo "fault $n ($file) SURVIVES: $from -> $to"
    fi
done < "$list"
cmake --build "$work/build" -j2 >/dev/null  # leave the copy consistent
echo "seeded faults: $ran, caught: $killed, judged equivalent: $equivalent, survived: $survived"
echo "score: $killed/$((ran - equivalent)) of the faults that change behaviour"
[ "$survived" -eq 0 ]
