#!/usr/bin/env bash
# Second half of with-desktop.sh: starts Xvfb (and openbox), runs the command, stops them.
set -uo pipefail
screen=$1 wm=$2
shift 2
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
display=$(head -n1 "$tmp/display")
[ -n "$display" ] || { echo "with-desktop: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
wm_pid=
if [ "$wm" = 1 ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  # Wait until the window manager has claimed the screen.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  # Claiming the screen comes before managing windows: a window mapped in between is never
  # managed. Map probe windows until one shows up in the root's client list, then take it away
  # again (and wait until it has left the list), within about ten seconds in all.
  managed=
  for attempt in 1 2 3 4 5; do
    xev -name orbel-wm-probe -geometry 16x16+0+0 >/dev/null 2>&1 &
    probe_pid=$!
    probe_hex=
    for _ in $(seq 40); do
      if [ -z "$probe_hex" ]; then
        probe_id=$(xdotool search --name '^orbel-wm-probe$' 2>/dev/null | head -n1)
        [ -n "$probe_id" ] && probe_hex=$(printf '0x%x' "$probe_id")
      fi
      if [ -n "$probe_hex" ] &&
        xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qiw -- "$probe_hex"; then
        managed=1
        break
      fi
      sleep 0.05
    done
    kill "$probe_pid" 2>/dev/null
    wait "$probe_pid" 2>/dev/null
    if [ -n "$managed" ]; then
      for _ in $(seq 40); do
        xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -qiw -- "$probe_hex" || break
        sleep 0.05
      done
      break
    fi
  done
  [ -n "$managed" ] || echo "with-desktop: openbox did not manage a probe window" >&2
fi
"$@"
rc=$?
[ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
rm -rf "$tmp"
exit $rc
