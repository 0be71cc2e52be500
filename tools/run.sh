#!/usr/bin/env bash
# Sets up, builds and starts Orbel.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
exec build/src/orbel-client "$@"
