#!/bin/sh
# Starts the hub with the launcher's arguments. Its process id is kept in the user's runtime
# folder (0600), where stopOrvaneCore.sh finds it. The hub is KELVARA_TOVA when set, else (in
# an installed bundle) the installation's start script, which lays out the data folder first,
# else the `tova` on PATH.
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

# The shell's own id becomes the hub's through exec. The file is written beside its place and
# renamed over it, so a planted link is replaced, never followed.
umask 077
tmp=$(mktemp "$runtime/orvane-launcher-tova.pid.XXXXXX")
echo $$ > "$tmp"
mv -f "$tmp" "$runtime/orvane-launcher-tova.pid"
exec "$tova" "$@"
