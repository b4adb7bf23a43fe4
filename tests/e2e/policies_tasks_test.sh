#!/usr/bin/env bash
# Tasks, the e-mail report task, policies and policy profiles end to end: quillon on the embedded
# administration server behind HAProxy, driven with curl as the browser drives it.
#   policies_tasks_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1' EXIT

start_stack 4 --TraceLevel=5
profile_file="$(dirname "$0")/../gateway/profiles/office.mobileconfig"
jar="$work/admin.jar"

# run <form data>: sends an action answered with an action id and polls its result (at most 20 s).
run() {
  local body id action
  action=$(sed -n 's/^action=\([A-Za-z]*\).*/\1/p' <<<"$1")
  body=$(request "$jar" "$1")
  id=$(action_id_of "$body")
  [ -n "$id" ] || { echo "$body"; return 1; }
  for _ in $(seq 1 200); do
    body=$(request "$jar" "action=$action&action_id=$id")
    [ "$(action_id_of "$body")" = "$id" ] || { echo "$body"; return 0; }
    sleep 0.1
  done
  echo "$body"
  return 1
}
# expect <answer> <fragment> <what>: fails unless the answer holds the fragment.
expect() { grep -qF -- "$2" <<<"$1" || fail "$3: $(head -c 600 <<<"$1")"; }

request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
[ -n "$(sid_of "$jar")" ] || fail "no session after the login"

# --- tasks: listed, history polled, statistics, started and stopped ---------------------------
tasks=$(run "action=getTasks&id=-1")
expect "$tasks" '"TASK_UNIQUE_ID" : "TSK-1"' "getTasks"
expect "$tasks" '"count" : "2"' "getTasks count"
expect "$tasks" '"TASK_UNIQUE_ID" : "TSK-4"' "getTasks: the report task"
history=$(run "action=getTaskHistory&id=TSK-1&sortOrder=1&sortBy=rise_time")
expect "$history" '"count" : "2"' "getTaskHistory"
expect "$history" '"hostdn" : "WKS-002"' "getTaskHistory rows"
stat=$(run "action=getTaskStat&id=TSK-1")
expect "$stat" '"action" : "getTaskStat"' "getTaskStat"
order=$(grep -o '"[0-9]*" : "[0-9]*"' <<<"$stat" | cut -d'"' -f2 | tr '\n' ' ')
[ "$order" = "1 16 2 32 4 64 8 " ] || fail "getTaskStat order: $stat"
empty=$'{\n    "action" : "%s",\n    "data" : [\n    ]\n}'
for action in startTask stopTask; do
  body=$(run "action=$action&id=TSK-1")
  # shellcheck disable=SC2059
  [ "$body" = "$(printf "$empty" "$action")" ] || fail "$action: $body"
done

# --- the e-mail report task ---------------------------------------------------------------
body=$(run "action=updateTaskReport&reportsId=2&reportsId=5&emails=ops@corvane.test&emails=sec@corvane.test")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$empty" updateTaskReport)" ] || fail "updateTaskReport: $body"
body=$(run "action=getTaskReport")
expect "$body" $'"reportsId" : [\n            "2",\n            "5"\n        ]' "getTaskReport"
expect "$body" '"address" : "ops@corvane.test;sec@corvane.test;"' "getTaskReport address"
body=$(run "action=updateTaskReport&reportsId=2&emails=a@b%3Bc@d")
expect "$body" '"error"' "updateTaskReport with two addresses in one"
body=$(run "action=deleteTaskReport")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$empty" deleteTaskReport)" ] || fail "deleteTaskReport: $body"
body=$(run "action=getTaskReport")
expect "$body" '"address" : ""' "getTaskReport without the task"

# --- a report exported as PDF: the answer names the file in the session's folder ----------------
body=$(run "action=createReportPDF&RPT_ID=1")
[ "$body" = '{"action":"createPDFReport", "RPT_NAME":"Protection status of hosts.pdf"}' ] || fail "createReportPDF: $body"
[ -s "$state/data/CorvaneLab/Quillon/SidStorage/$(sid_of "$jar")/Protection status of hosts.pdf" ] ||
  fail "no PDF in the session's folder"

# --- policies: added, read, saved, switched, deleted ---------------------------------------
body=$(run "action=addPolicy&id=3&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0&TQPOL_DN=E2E%20phones")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$empty" addPolicy)" ] || fail "addPolicy: $body"
list=$(run "action=getPolicies&id=3")
expect "$list" '"TQPOL_DN" : "E2E phones"' "getPolicies after addPolicy"
policy=$(sed -n '/"TQPOL_DN" : "E2E phones"/,/}/p' <<<"$list" | sed -n 's/.*"TQPOL_ID" : "\([0-9]*\)".*/\1/p')
[ -z "$policy" ] && policy=$(grep -B8 '"TQPOL_DN" : "E2E phones"' <<<"$list" | sed -n 's/.*"TQPOL_ID" : "\([0-9]*\)".*/\1/p')
[ -n "$policy" ] || fail "no id of the new policy: $list"
data=$(run "action=getPolicyData&id=$policy&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0")
expect "$data" "\"policyID\" : $policy" "getPolicyData"
expect "$data" '"TQPOL_DN" : "E2E phones"' "getPolicyData general"
settings='{"TQPRSS_Mnd":true,"TQPRSS_Val":{"iOS":{"Passcode":{"TQPRSS_Mnd":false,"TQPRSS_Val":{"minLength":9}}}}}'
body=$(run "action=setPolicyData&id=$policy&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0&settings=$settings")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$empty" setPolicyData)" ] || fail "setPolicyData: $body"
data=$(run "action=getPolicyData&id=$policy&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0")
expect "$data" '"minLength" : 9' "getPolicyData after setPolicyData"
body=$(run "action=setPolicyStatus&id=$policy&status=1")
expect "$body" '"isSet" : "1"' "setPolicyStatus"
data=$(run "action=getPolicyData&id=$policy&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0")
expect "$data" '"TQPOL_ACTIVE" : true' "the switched policy"

# --- a configuration profile uploaded into the policy ------------------------------------------
page=$(curl -sS -b "$jar" -c "$jar" -D "$work/head" -F action=importPolicyFromPlistXML -F "id=$policy" \
         -F callback=uploaded -F "fileContent=@$profile_file;type=application/x-apple-aspen-config" "$url")
expected='<!DOCTYPE html><html><head><meta charset="UTF-8"/><title></title></head><body><script type="text/javascript">'
expected+='if (typeof(window.top["uploaded"])=="function"){window.top["uploaded"]();}</script></body></html>'
[ "$page" = "$expected" ] || fail "importPolicyFromPlistXML: $page"
grep -qi '^content-type: *text/html' "$work/head" || fail "importPolicyFromPlistXML head: $(cat "$work/head")"
data=$(run "action=getPolicyData&id=$policy&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0")
expect "$data" '"Office-5G"' "getPolicyData after the import"

# --- profiles: added, reordered, renamed, read, deleted --------------------------------------
null=$'{\n    "action" : "%s",\n    "data" : null\n}'
body=$(run "action=addPolicyProfile&id=$policy&TBV_POLICY_PROF_NAME=Staff&TBV_POLICY_PROF_ATTRS={}&PROFILE_DATA=$settings")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$null" addPolicyProfile)" ] || fail "addPolicyProfile: $body"
run "action=addPolicyProfile&id=$policy&TBV_POLICY_PROF_NAME=Guests&TBV_POLICY_PROF_ATTRS={}&PROFILE_DATA={}" >/dev/null
body=$(run "action=putPolicyProfilePriorities&id=$policy&TBV_POLICY_PROF_NAMES=[\"Guests\",\"Staff\"]")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$null" putPolicyProfilePriorities)" ] || fail "putPolicyProfilePriorities: $body"
body=$(run "action=renamePolicyProfile&id=$policy&TBV_POLICY_PROF_OLD_NAME=Staff&TBV_POLICY_PROF_NEW_NAME=Team")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$null" renamePolicyProfile)" ] || fail "renamePolicyProfile: $body"
body=$(run "action=getPolicyProfilesPriorities&id=$policy")
expect "$body" $'"items" : [\n            "Guests",\n            "Team"\n        ]' "getPolicyProfilesPriorities"
body=$(run "action=getPolicyProfileSettings&id=$policy&TQPOL_DN=E2E%20phones&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0&TBV_POLICY_STR_NAME=Team")
expect "$body" '"minLength" : 9' "getPolicyProfileSettings"
body=$(run "action=deletePolicyProfile&id=$policy&TBV_POLICY_PROF_NAME=Team")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$null" deletePolicyProfile)" ] || fail "deletePolicyProfile: $body"
body=$(run "action=enumPolicyProfiles&id=$policy")
grep -q '"Team"' <<<"$body" && fail "the deleted profile is still listed: $body"
# A profile's contents never reach the trace.
cat "$state"/data/CorvaneLab/Quillon/trace_*.log >"$work/trace"
[ -s "$work/trace" ] || fail "no trace written"
grep -n 'fixture-wifi-p4ss' "$work/trace" >&2 && fail "the imported profile's secret in the trace"
# The import traces the merged settings' structure on purpose (strings hidden): its lines are left out.
awk '/EXECUTE COMMAND /{ importing = /EXECUTE COMMAND importPolicyFromPlistXML/ } !importing' "$work/trace" |
  grep -n 'minLength' >&2 && fail "profile contents in the trace"

body=$(run "action=deletePolicy&id=$policy")
# shellcheck disable=SC2059
[ "$body" = "$(printf "$empty" deletePolicy)" ] || fail "deletePolicy: $body"
list=$(run "action=getPolicies&id=3")
grep -q '"E2E phones"' <<<"$list" && fail "the deleted policy is still listed"

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  tail -200 "$state/quillon.out" >&2
  exit 1
fi
echo "e2e policies and tasks: ok"
