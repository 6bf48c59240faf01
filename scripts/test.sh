#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test.
# Usage: scripts/test.sh [preset]   (release, the default, or asan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
