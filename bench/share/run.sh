#!/usr/bin/env bash
# Runs the screen-share benchmark in a desktop of its own (1920x1080 Xvfb).
#   bench/share/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
exec "$here/../../tests/with-desktop.sh" --screen 1920x1080x24 -- "$build/bench/share/share_bench" "${2:-5}"
