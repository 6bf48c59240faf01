#!/usr/bin/env bash
# The batch program inverts the example under an address-space limit of
# 600 MB, whatever the BLAS library would start on its own, and ends.
# Usage: address_limit.sh <veldbatch> <example data file>
set -u
prog="$1"
data="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$data" "$dir/line.dat"
cd "$dir"
(
    ulimit -v 600000
    exec env -u OPENBLAS_NUM_THREADS -u OMP_NUM_THREADS timeout 120 "$prog" -i2 line.dat
) >out.txt 2>err.txt
status=$?
if [ "$status" -ne 0 ] || [ ! -s line.mod ]; then
    echo "veldbatch under a 600 MB address-space limit ended with status $status"
    cat err.txt
    exit 1
fi
