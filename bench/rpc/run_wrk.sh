#!/bin/sh
# Load on the rich-presence endpoint over loopback with wrk: 16 connections, each request on
# its own connection (the endpoint closes after every response, as wrk then reconnects).
# Prints wrk's summary with latency percentiles, and the server's resident memory before the
# load, after GET /rpc and after the activity posts.
#   bench/rpc/run_wrk.sh <build-dir> [seconds]
set -eu
build=${1:?build directory}
secs=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
fifo=$(mktemp -u)
mkfifo "$fifo"
"$build/bench/rpc/rpc_bench_server" >"$fifo" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$fifo"' EXIT
read -r port <"$fifo"
rss() { awk '/^VmRSS/ { print $2 " kB" }' "/proc/$server/status"; }
echo "server pid $server on port $port; resident memory at start: $(rss)"
echo "== GET /rpc"
wrk -t8 -c16 -d"${secs}s" --latency "http://127.0.0.1:$port/rpc"
echo "resident memory: $(rss)"
echo "== POST /rpc/activity"
wrk -t8 -c16 -d"${secs}s" --latency -s "$here/post_activity.lua" "http://127.0.0.1:$port/rpc/activity"
echo "resident memory: $(rss)"
echo "== GET /rpc again"
wrk -t8 -c16 -d"${secs}s" --latency "http://127.0.0.1:$port/rpc"
echo "resident memory: $(rss)"
