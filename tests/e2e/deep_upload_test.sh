#!/usr/bin/env bash
# Deeply nested uploads through HAProxy: configuration profiles nested thousands of levels deep behind
# markup that the XML reader skips, posted by the "operator" account, are answered with the import's error
# page; quillon lives on and serves the next request. Not labelled e2e, so the sanitizer builds run it.
#   deep_upload_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="deep-$RANDOM-pw"
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1' EXIT

start_stack 2
jar="$work/operator.jar"

request "$jar" "action=userLogin&username=operator&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
[ -n "$(sid_of "$jar")" ] || fail "no session after the login"

# profile <markup before the document> <levels>: arrays nested <levels> deep in the payload list.
profile() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n%s\n<plist version="1.0"><dict><key>PayloadContent</key>' "$1"
  for _ in $(seq "$2"); do printf '<array>'; done
  for _ in $(seq "$2"); do printf '</array>'; done
  printf '</dict></plist>\n'
}

page='<!DOCTYPE html><html><head><meta charset="UTF-8"/><title></title></head><body><script type="text/javascript">'
page+='if (typeof(window.top["uploaded"])=="function"){window.top["uploaded"]({"error":{"id":3000,"message":'
page+='"Error during configuration file import: format is probably invalid."}});}</script></body></html>'
# Each fills most of the default body limit (64 KiB).
for markup in '<!X [>' '<!DOCTYPE plist [<!ELEMENT plist ANY>]>' '<?pi [ ?><!-- [ -->'; do
  profile "$markup" 4000 >"$work/deep.mobileconfig"
  answer=$(curl -sS -b "$jar" -c "$jar" -F action=importPolicyFromPlistXML -F id=1 -F callback=uploaded \
             -F "fileContent=@$work/deep.mobileconfig;type=application/x-apple-aspen-config" "$url")
  [ "$answer" = "$page" ] || fail "the deep profile behind $markup: $(head -c 600 <<<"$answer")"
  kill -0 "$(cat "$state/quillon.pid")" 2>/dev/null || { fail "quillon died on the profile behind $markup"; break; }
  answer=$(request "$jar" "action=getUserName")
  [ "$answer" = '{"action":"getUserName", "username":"operator"}' ] || fail "the request after the profile behind $markup: $answer"
done

[ "$failures" -eq 0 ] || exit 1
echo "deep uploads: all checks passed"
