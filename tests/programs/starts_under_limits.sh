#!/usr/bin/env bash
# The batch program starts every time under an address-space limit, with
# OPENBLAS_NUM_THREADS unset or empty: its help twenty times under each of
# several limits, and the example inverted under the limits that fit it.
# Usage: starts_under_limits.sh <veldbatch> <example data file>; skipped (77)
# when VELD_SANITIZE=1.
set -u
if [ "${VELD_SANITIZE:-0}" = 1 ]; then
    echo "skipped: a sanitized build cannot start under an address-space limit (its shadow memory does not fit one)"
    exit 77
fi
prog="$1"
data="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail=0

run_limited() {  # limit_kB blas_env words...
    local limit="$1" blas="$2"
    shift 2
    (
        ulimit -v "$limit"
        if [ "$blas" = unset ]; then
            exec env -u OPENBLAS_NUM_THREADS -u OMP_NUM_THREADS timeout 120 "$prog" "$@"
        else
            exec env -u OMP_NUM_THREADS OPENBLAS_NUM_THREADS= timeout 120 "$prog" "$@"
        fi
    ) >out.txt 2>err.txt
}

for limit in 100000 250000 500000 950000; do
    for blas in unset empty; do
        for i in $(seq 20); do
            run_limited "$limit" "$blas" -h
            status=$?
            if [ "$status" -ne 0 ] || ! grep -q "veldbatch" out.txt; then
                echo "veldbatch -h under ${limit} kB (OPENBLAS_NUM_THREADS $blas), start $i: status $status"
                head -5 err.txt
                fail=1
                break
            fi
        done
    done
done

for limit in 300000 450000 950000; do
    cp "$data" line.dat
    rm -f line.mod line-sens.mat
    run_limited "$limit" unset -i1 line.dat
    status=$?
    if [ "$status" -ne 0 ] || [ ! -s line.mod ]; then
        echo "veldbatch -i1 on the example under ${limit} kB: status $status"
        head -5 err.txt
        fail=1
    fi
done
exit "$fail"
