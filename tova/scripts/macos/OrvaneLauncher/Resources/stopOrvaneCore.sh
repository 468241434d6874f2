#!/bin/sh
# Stops the hub that launchOrvaneCore.sh started (the one that holds the single-instance lock,
# which wrote its id): SIGINT, its orderly shutdown.
set -eu
kv_name=stopOrvaneCore.sh
kv_usage="Usage: stopOrvaneCore.sh
Stops the Kelvara hub that launchOrvaneCore.sh started."
@KV_STANDARD_OPTIONS@
[ $# -eq 0 ] || kv_usage_error "takes no arguments"

runtime=${XDG_RUNTIME_DIR:-}
if [ -z "$runtime" ] || [ ! -d "$runtime" ]; then
  runtime="${XDG_CACHE_HOME:-$HOME/.cache}/kelvara-runtime"
fi
pidfile="$runtime/orvane-launcher-tova.pid"
[ -f "$pidfile" ] && [ ! -L "$pidfile" ] && [ -O "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
rm -f "$pidfile"
case "$pid" in
  ''|*[!0-9]*) exit 0 ;;
esac
kill -INT "$pid" 2>/dev/null || true
