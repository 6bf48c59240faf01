#!/usr/bin/env bash
# The programs load no library from the folder they are started in: their run
# paths hold absolute folders (or ones relative to the program) only, in the
# build tree and when installed, and a folder holding a library of every name
# a program needs changes nothing.
# Usage: no_library_from_folder.sh <build dir> <planted library> <program>...
set -u
build="$1"
planted="$2"
shift 2
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail=0

# Every entry of a run path must name a folder wherever the program is started.
check_runpath() {  # program
    local paths entry
    paths=$(readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    # An entry is empty at either end or between two separators.
    case ":$paths:" in *::*) if [ -n "$paths" ]; then echo "$1: run path '$paths' has an empty entry (the current folder)"; fail=1; fi ;; esac
    IFS=: read -r -a entries <<<"$paths"
    for entry in "${entries[@]}"; do
        case "$entry" in
        /* | '$ORIGIN' | '$ORIGIN/'*) ;;
        '') ;;
        *) echo "$1: run path entry '$entry' is relative to the current folder"; fail=1 ;;
        esac
    done
}

# A library of every name the program needs lies in the folder it starts in.
plant() {  # program folder
    local name
    for name in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        cp "$planted" "$2/$name"
    done
}

check_program() {  # program
    local prog="$1" work="$dir/work" traced name line bad
    rm -rf "$work"
    mkdir -p "$work"
    check_runpath "$prog"
    plant "$prog" "$work"
    # What the loader would load, without running any of it: every library
    # it needs from a folder of its own, none from here.
    traced=$(cd "$work" && LD_TRACE_LOADED_OBJECTS=1 "$prog" 2>&1)
    for name in $(readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        line=$(awk -v n="$name" '$1 == n { print; exit }' <<<"$traced")
        case "$line" in
        *"=> $work"* | *"=> ./"* | *"=> "[!/]* | "") bad=1 ;;
        *"=> /"*) bad=0 ;;
        *) bad=1 ;;
        esac
        if [ "$bad" -eq 1 ]; then
            echo "$prog, started in a folder holding libraries of its names, loads $name from it: '${line//$'\t'/}'"
            fail=1
        fi
    done
}

for prog in "$@"; do
    check_program "$prog"
done

# The batch program runs there as anywhere else.
batch="$1"
(cd "$dir/work" && rm -f ./* && plant "$batch" . && "$batch" -h >out.txt 2>err.txt)
status=$?
if [ "$status" -ne 0 ] || [ -e "$dir/work/planted-library-ran" ] || ! grep -q "veldbatch" "$dir/work/out.txt"; then
    echo "veldbatch -h in a folder of planted libraries: status $status"
    ls "$dir/work" | grep planted-library-ran
    head -3 "$dir/work/err.txt"
    fail=1
fi

# The installed programs too.
if cmake --install "$build" --prefix "$dir/installed" >"$dir/install.txt" 2>&1; then
    for prog in "$@"; do
        check_program "$dir/installed/bin/$(basename "$prog")"
    done
else
    echo "installing into $dir/installed failed:"
    tail -5 "$dir/install.txt"
    fail=1
fi
exit $fail
