#!/usr/bin/env bash
# Runs a command inside a desktop of its own: a private Xvfb display, optionally openbox as the
# window manager, and a private D-Bus session bus that activates no services.
#   tests/with-desktop.sh [--wm] [--screen WxHxD] -- COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wm=0
screen=1920x1080x24
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--wm] -- COMMAND..." >&2; exit 2; }

export ORBEL_TEST_WM=$wm
exec dbus-run-session --config-file="$here/dbus-session.conf" -- \
  "$here/with-x.sh" "$screen" "$wm" "$@"
