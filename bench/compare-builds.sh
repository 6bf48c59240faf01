#!/usr/bin/env bash
# Times two builds of the batch program side by side on the same data files:
# rounds interleaved (the order of the builds alternates), each run in a
# fresh folder without a sensitivity cache, and the model files of the two
# builds compared byte for byte.
# Usage: compare-builds.sh <old veldbatch> <new veldbatch> <rounds> "<options>" <data files...>
# Prints per file and build: wall time (min/median/max, s), user and system
# time (median, s), page faults (median) and peak memory (max, MB).
set -euo pipefail
old="$(realpath "$1")"; new="$(realpath "$2")"; rounds="$3"; opts="$4"
shift 4
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run() {  # build-name binary data-file round
    local dir="$work/$1-$(basename "$3" .dat)-$4"
    mkdir -p "$dir"
    cp "$3" "$dir/"
    (cd "$dir" && /usr/bin/time -o time.txt -f "%e %U %S %R %M" \
        "$2" $opts "$(basename "$3")" >run.log 2>&1) || echo "$1 failed on $3 (round $4)" >&2
    echo "$(basename "$3") $1 $(cat "$dir/time.txt" | tail -1)" >>"$work/times.txt"
}

for r in $(seq "$rounds"); do
    for f in "$@"; do
        if [ $((r % 2)) -eq 1 ]; then run old "$old" "$f" "$r"; run new "$new" "$f" "$r"
        else run new "$new" "$f" "$r"; run old "$old" "$f" "$r"; fi
    done
done

printf "%-18s %-4s %22s %7s %7s %9s %8s\n" file build "wall min/med/max s" "user s" "sys s" faults "peak MB"
for f in "$@"; do
    b="$(basename "$f")"
    for build in old new; do
        grep "^$b $build " "$work/times.txt" | python3 -c '
import sys, statistics as st
rows = [list(map(float, l.split()[2:])) for l in sys.stdin]
w = sorted(r[0] for r in rows)
med = lambda i: st.median(r[i] for r in rows)
print("%-18s %-4s %8.2f/%6.2f/%6.2f %7.2f %7.2f %9.0f %8.0f" % (sys.argv[1], sys.argv[2], w[0], st.median(w), w[-1],
      med(1), med(2), med(3), max(r[4] for r in rows) / 1024))' "$b" "$build"
    done
    m="$(basename "$f" .dat).mod"
    if cmp -s "$work/old-$(basename "$f" .dat)-1/$m" "$work/new-$(basename "$f" .dat)-1/$m"; then
        echo "$b: model files byte-identical"
    else
        echo "$b: model files differ"
    fi
done
