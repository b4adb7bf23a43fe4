# The opening the end-to-end scripts share; source it with $work (the test's work folder) and $scripts (the
# scripts folder) set. Empties the work folder, counts failures (`fail MESSAGE...` reports one and goes on) and
# loads the loopback port helpers.
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=../../scripts/lib/ports.sh
source "$scripts/lib/ports.sh"
