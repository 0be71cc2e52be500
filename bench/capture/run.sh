#!/usr/bin/env bash
# Runs the capture benchmark inside an Xvfb of 1920x1080 and one of 3840x2160.
#   bench/capture/run.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
shift || true
for size in 1920x1080x24 3840x2160x24; do
  "$root/tests/with-desktop.sh" --screen "$size" -- \
    "$build/bench/capture/capture_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true "$@"
done
