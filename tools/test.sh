#!/usr/bin/env bash
# Sets up, builds and runs every test (unit and integration; integration tests start their own
# Xvfb and D-Bus session).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cd build
# A test that fails is run once more before the run counts it failed: the desktop tests share
# one machine's cores and loopback servers with every other test running beside them.
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --repeat until-pass:2 "$@"
