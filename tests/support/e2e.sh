# The opening the end-to-end scripts share; source it with $work (the test's work folder) and $scripts (the
# scripts folder) set. Empties the work folder, counts failures (`fail MESSAGE...` reports one and goes on) and
# loads the loopback port helpers and the answer helpers.
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=../../scripts/lib/ports.sh
source "$scripts/lib/ports.sh"

# error_of <action> <id> <message>: the JSON error answer quillon gives.
error_of() { printf '{"action":"%s","error":{"id":%s,"message":"%s"}}' "$1" "$2" "$3"; }
# action_id_of <answer>: the "action_id" of a pending answer.
action_id_of() { sed -n 's/.*"action_id" : "\([0-9]*\)".*/\1/p' <<<"$1"; }
# sid_of <cookie jar or head file>: the last SID cookie it holds.
sid_of() { sed -n 's/^SID=\([0-9A-F]\{32\}\).*/\1/p;s/.*\tSID\t\([0-9A-F]\{32\}\)$/\1/p' "$1" | tail -1; }
# request <cookie jar> <form data> [more curl arguments]: the body of the form posted to $url with the jar's
# cookies (kept back in the jar); the head goes to $work/head.
request() {
  local jar=$1 data=$2
  shift 2
  curl -sS -b "$jar" -c "$jar" -D "$work/head" --data "$data" "$@" "$url"
}
