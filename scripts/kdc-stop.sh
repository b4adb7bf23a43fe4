#!/usr/bin/env bash
# Stops the KDC that kdc-start.sh started in <folder> and removes the folder. A pid file whose pid now names
# another process leaves that process alone (recorded_pid in lib/processes.sh).
set -uo pipefail
dir=${1:?usage: kdc-stop.sh <folder>}
[ -f "$dir/.quillon-kdc" ] || { echo "kdc-stop.sh: $dir is not a test KDC folder" >&2; exit 1; }
# shellcheck source=lib/processes.sh
source "$(dirname "$0")/lib/processes.sh"
if pid=$(recorded_pid "$dir/krb5kdc.pid"); then
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    ended "$pid" && break
    sleep 0.05
  done
  recorded_pid "$dir/krb5kdc.pid" >/dev/null && ! ended "$pid" && kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$dir"
