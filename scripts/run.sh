#!/usr/bin/env bash
# Installs what is missing, builds, starts quillon and HAProxy in front of it on loopback,
# prints the URL and keeps both running until Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" normal
state="$root/build/run"
trap '"$root/scripts/stop-stack.sh" "$state"; exit 0' INT TERM
"$root/scripts/start-stack.sh" --state "$state" \
  --http-port "${QUILLON_HTTP_PORT:-8080}" --fcgi-port "${QUILLON_FCGI_PORT:-9000}" \
  -- --InstallPath="$root/share/quillon"
echo "Press Ctrl-C to stop."
while sleep 3600; do :; done
