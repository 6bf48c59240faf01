#!/usr/bin/env bash
# Times a full batch run of the shipped example (wall time and peak memory).
# Run after a release build; the sensitivity cache is removed first so the
# run includes the sensitivity.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/apps/veldbatch/veldbatch
[ -x "$bin" ] || { echo "build first: cmake --preset release && cmake --build --preset release"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/permafrost-wenner.dat "$work/"
cd "$work"
/usr/bin/time -o time.txt -f "wall %e s, peak memory %M kB" "$OLDPWD/$bin" permafrost-wenner.dat > run.log
tail -1 run.log
cat time.txt
