#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the batch inversion on the shipped example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [ ! -x build/release/apps/veldbatch/veldbatch ]; then
  echo "The batch program is not part of this build yet; the libraries and tests are built."
  exit 0
fi
exec build/release/apps/veldbatch/veldbatch "$@" examples/permafrost-wenner.dat
