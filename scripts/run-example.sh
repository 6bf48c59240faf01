#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the batch inversion on the
# shipped example line. The run works on a copy in build/example, where the
# model file (.mod) and the sensitivity cache (-sens.mat) are written.
# Extra arguments are passed to veldbatch before the data file (e.g. -i5 -l20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target veldbatch
mkdir -p build/example
cp examples/permafrost-wenner.dat build/example/
cd build/example
../release/apps/veldbatch/veldbatch "$@" permafrost-wenner.dat
echo "Model written to build/example/permafrost-wenner.mod"
