# The answers every script of the suite gives before it does anything else, put in place of the
# script's line "@KV_STANDARD_OPTIONS@" when the build writes it out: --help (also -h, -help)
# prints $kv_usage and --version (also -version) "$kv_name <version>" on standard output, and
# both end the script with 0. The script sets kv_name and kv_usage first; kv_usage_error TEXT
# prints TEXT and the usage on standard error and ends the script with 2.
kv_usage_error() { printf '%s: %s\n%s\n' "$kv_name" "$1" "$kv_usage" >&2; exit 2; }
for kv_arg in "$@"; do
  case $kv_arg in
    --) break ;;
    -h | -help | --help) printf '%s\n' "$kv_usage"; exit 0 ;;
    -version | --version) printf '%s %s\n' "$kv_name" '@KV_VERSION@'; exit 0 ;;
  esac
done
unset kv_arg
