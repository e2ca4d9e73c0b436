# Sourced by the benchmark scripts: checks that the named programs were built, then moves HOME, the XDG
# folders, TMPDIR and the test-PKI key cache into a temporary folder $work, removed when the script ends.
#
#   set -- PROGRAM...; . "$(dirname "$0")/private-env.sh"   (sh passes no arguments to ".")
for program in "$@"; do
    [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export TMPDIR="$work/tmp" ORVALIS_TEST_PKI_CACHE="$work/pki-cache"
unset AppData APPDATA 2>/dev/null || true
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
