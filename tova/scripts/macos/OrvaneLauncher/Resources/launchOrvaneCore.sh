#!/bin/sh
# Starts the hub with the launcher's arguments. The hub writes its process id into the file
# named by KELVARA_TOVA_PID_FILE in the user's runtime folder (0600), where stopOrvaneCore.sh
# finds it, once it holds its single-instance lock: a second hub, which ends at once, leaves the
# running hub's id there. The hub is KELVARA_TOVA when set, else (in an installed bundle) the
# installation's start script, which lays out the data folder first, else the `tova` on PATH.
set -eu
kv_name=launchOrvaneCore.sh
kv_usage="Usage: launchOrvaneCore.sh [hub options...]
Runs the Kelvara hub with the options given (the launcher's), keeping its process id for
stopOrvaneCore.sh in the user's runtime folder."
@KV_STANDARD_OPTIONS@

runtime=${XDG_RUNTIME_DIR:-}
if [ -z "$runtime" ] || [ ! -d "$runtime" ]; then
  runtime="${XDG_CACHE_HOME:-$HOME/.cache}/kelvara-runtime"
  (umask 077 && mkdir -p "$runtime")
fi
[ -d "$runtime" ] && [ ! -L "$runtime" ] && [ -O "$runtime" ] || { echo "launchOrvaneCore: unusable runtime folder $runtime" >&2; exit 1; }

# The installation writes the path from this folder to its bin/kelvara-tova here.
installed_start=
tova=${KELVARA_TOVA:-}
if [ -z "$tova" ] && [ -n "$installed_start" ]; then
  tova=$(dirname "$(readlink -f "$0")")/$installed_start
fi
[ -n "$tova" ] || tova=$(command -v tova) || { echo "launchOrvaneCore: no tova on PATH" >&2; exit 1; }

# The hub writes the file beside its place and renames it over it, so a planted link is
# replaced, never followed.
KELVARA_TOVA_PID_FILE="$runtime/orvane-launcher-tova.pid"
export KELVARA_TOVA_PID_FILE
exec "$tova" "$@"
