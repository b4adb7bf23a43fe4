#!/usr/bin/env bash
# Stops the KDC that kdc-start.sh started in <folder> and removes the folder.
set -uo pipefail
dir=${1:?usage: kdc-stop.sh <folder>}
[ -f "$dir/.quillon-kdc" ] || { echo "kdc-stop.sh: $dir is not a test KDC folder" >&2; exit 1; }
if [ -f "$dir/krb5kdc.pid" ]; then
  pid=$(cat "$dir/krb5kdc.pid")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$dir"
