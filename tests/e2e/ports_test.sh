#!/usr/bin/env bash
# Stacks started side by side never share a port: two pickers drawing the same candidates get different ports,
# and one free again once its shell ended; reservations are kept in a folder of this user's alone (the runtime
# folder where there is one), never through a link or in a folder others may write to; two stacks started at once
# on one front port, or on one quillon port, leave one serving and the other failing with status 3; start_stack
# given a taken port starts on others.
#   ports_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
# The scripts refuse a state folder its group or others may write to: the folders made here are not, whatever the
# caller's umask.
umask go-w
trap 'jobs -p | xargs -r kill 2>/dev/null; for s in "$work"/stack-*; do "$scripts/stop-stack.sh" "$s" >/dev/null 2>&1; done' EXIT

# picker <name>: a shell that picks a port with the seed every picker here uses (so the same candidates in the same
# order), writes it to $work/<name>.port and holds it until $work/release exists.
picker() {
  bash -c 'source "$1/lib/ports.sh"; RANDOM=4242; pick_port p; echo "$p" >"$2.port"
           for _ in $(seq 1 300); do [ -e "$3" ] && break; sleep 0.1; done' picker "$scripts" "$work/$1" \
    "$work/release" &
}
picker first
picker second
wait_for "$work/first.port" && wait_for "$work/second.port" || fail "a picker did not pick"
first=$(cat "$work/first.port")
second=$(cat "$work/second.port")
[ "$first" != "$second" ] || fail "two live pickers both got port $first"
touch "$work/release"
wait
picker third
wait_for "$work/third.port" || fail "the third picker did not pick"
third=$(cat "$work/third.port")
[ "$third" = "$first" ] || [ "$third" = "$second" ] ||
  fail "a port picked by a shell that ended stayed reserved: $third, not $first or $second"
wait

# --- the reservation folder: used only when it is this user's alone, reached by no link -------------------
folders="$work/reservations"
mkdir -p -m 700 "$folders/private" "$folders/target" "$folders/runtime"
mkdir -m 777 "$folders/open"
mkdir -m 770 "$folders/group"
ln -s "$folders/target" "$folders/link"
# picked_with <environment...>: the port a shell with that environment (none of the caller's QUILLON_PORTS_DIR and
# XDG_RUNTIME_DIR) picks, if any; what it says in $work/picked.err.
picked_with() {
  env -u QUILLON_PORTS_DIR -u XDG_RUNTIME_DIR "$@" \
    bash -c 'source "$1/lib/ports.sh"; pick_port p && echo "$p"' picker "$scripts" 2>"$work/picked.err"
}
# <outcome> <folder> <environment>: a port reserved in the folder (made private when missing), or refused.
while read -r outcome folder environment; do
  port=$(picked_with "$environment")
  if [ "$outcome" = refused ]; then
    [ -z "$port" ] && grep -q "cannot reserve ports in $folder" "$work/picked.err" ||
      fail "a port was reserved in $folder: '$port' $(cat "$work/picked.err")"
  elif [ -z "$port" ] || [ ! -f "$folder/$port" ] || [ "$(stat -c %a "$folder")" != 700 ]; then
    fail "no port reserved in the private folder $folder: '$port' $(cat "$work/picked.err")"
  fi
done <<EOF
reserved $folders/made QUILLON_PORTS_DIR=$folders/made
reserved $folders/private QUILLON_PORTS_DIR=$folders/private
reserved $folders/runtime/quillon-ports XDG_RUNTIME_DIR=$folders/runtime
refused $folders/link QUILLON_PORTS_DIR=$folders/link
refused $folders/open QUILLON_PORTS_DIR=$folders/open
refused $folders/group QUILLON_PORTS_DIR=$folders/group
EOF
[ -z "$(ls -A "$folders/target")" ] || fail "a reservation was written through a link: $(ls -A "$folders/target")"

# stack <name> <http port's variable> <fcgi port's variable>: start-stack.sh in $work/stack-<name> in the background, with a password of
# its own; its status goes to $work/<name>.rc.
stack() {
  (
    export ORVOAUT_SAMPLE_PASSWORD="ports-$1-pw"
    rc=0
    stack_on "$work/stack-$1" "$2" "$3" --childs 2 >/dev/null 2>"$work/$1.err" || rc=$?
    echo "$rc" >"$work/$1.rc"
  ) &
}
# logs_in <name> <http port>: true when ten logins in a row with that stack's password succeed at the port.
logs_in() {
  for _ in $(seq 1 10); do
    curl -sS --max-time 5 --data "action=userLogin&username=admin&password=ports-$1-pw" \
      "http://127.0.0.1:$2/cgi-bin/tbvwc" | grep -q '"USER_ID" : "1"' || return 1
  done
}
# one_of <what> <name> <http port> <name> <http port>: once both stacks' starts ended, one serves at its port and
# the other failed with status 3 (a port taken); sets winner.
one_of() {
  local a=$2 b=$4 ra rb
  ra=$(cat "$work/$a.rc") rb=$(cat "$work/$b.rc")
  winner=
  if [ "$ra" = 0 ] && [ "$rb" = 3 ]; then
    winner=$a
    logs_in "$a" "$3" || fail "$1: the stack that started does not serve its own logins"
  elif [ "$rb" = 0 ] && [ "$ra" = 3 ]; then
    winner=$b
    logs_in "$b" "$5" || fail "$1: the stack that started does not serve its own logins"
  else
    fail "$1: the starts ended $ra and $rb, not 0 and 3: $(cat "$work/$a.err" "$work/$b.err")"
  fi
}

# Both pairs at once.
for name in front_port fcgi_a fcgi_b http_c http_d fcgi_port; do pick_port "$name"; done
stack front-a front_port fcgi_a
stack front-b front_port fcgi_b
stack fcgi-c http_c fcgi_port
stack fcgi-d http_d fcgi_port
wait
one_of "one front port" front-a "$front_port" front-b "$front_port"
front_winner=$winner
one_of "one quillon port" fcgi-c "$http_c" fcgi-d "$http_d"
[ -n "$winner" ] && "$scripts/stop-stack.sh" "$work/stack-$winner" >/dev/null

# start_stack whose first front port is the running front's: it starts on another.
eval "picked_$(declare -f pick_port)"
pick_port() {
  if [ "$1" = http_port ] && [ -z "${forced:-}" ]; then
    forced=1
    http_port=$front_port
    return 0
  fi
  picked_pick_port "$@"
}
export ORVOAUT_SAMPLE_PASSWORD=ports-moved-pw
state="$work/stack-moved"
start_stack 2
[ "$http_port" != "$front_port" ] || fail "start_stack started on the taken port $front_port"
logs_in moved "$http_port" || fail "the stack started on other ports does not serve its own logins"
[ -n "$front_winner" ] && { logs_in "$front_winner" "$front_port" || fail "the first front stopped serving"; }

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
