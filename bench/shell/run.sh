#!/usr/bin/env bash
# Measures the program's start under Xvfb: median time to the start page's first paint and the
# main process's resident memory 10 s after start.
#   bench/shell/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
exec "$root/tests/with-desktop.sh" -- "$build/bench/shell/shell_startup_bench" \
  "$build/src/orbel-client" "$runs"
