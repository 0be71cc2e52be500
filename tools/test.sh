#!/usr/bin/env bash
# Sets up, builds and runs every test (unit and integration; integration tests start their own
# Xvfb and D-Bus session).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
