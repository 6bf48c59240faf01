#!/usr/bin/env bash
# The batch program inverts the example under an address-space limit of
# 600 MB, whatever the BLAS library would start on its own, and ends; under
# 150 MB, where the heap its worker threads share does not fit beside the
# first forward calculation, it refuses the example before the sensitivity.
# Usage: address_limit.sh <veldbatch> <example data file>; skipped (77) when
# VELD_SANITIZE=1.
set -u
if [ "${VELD_SANITIZE:-0}" = 1 ]; then
    echo "skipped: a sanitized build cannot start under an address-space limit (its shadow memory does not fit one)"
    exit 77
fi
prog="$1"
data="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$data" "$dir/line.dat"
cd "$dir"
limited() {  # limit_kB words...
    local limit="$1"
    shift
    (
        ulimit -v "$limit"
        exec env -u OPENBLAS_NUM_THREADS -u OMP_NUM_THREADS timeout 120 "$prog" "$@"
    ) >out.txt 2>err.txt
}
limited 600000 -i2 line.dat
status=$?
if [ "$status" -ne 0 ] || [ ! -s line.mod ]; then
    echo "veldbatch under a 600 MB address-space limit ended with status $status"
    cat err.txt
    exit 1
fi
rm -f line.mod line-sens.mat
limited 150000 -i2 line.dat
status=$?
if [ "$status" -ne 1 ] || ! grep -q "^Error: line.dat: the forward calculation on .* would need .* are available$" err.txt ||
    grep -q "Sensitivity" out.txt || [ -e line.mod ] || [ -e line-sens.mat ]; then
    echo "veldbatch under a 150 MB address-space limit ended with status $status, not refused before the sensitivity"
    cat out.txt err.txt
    exit 1
fi
