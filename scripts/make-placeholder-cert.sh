#!/usr/bin/env bash
# Writes to <file> a certificate whose private key is never kept (openssl writes it to /dev/null as it makes
# it): the front's ca-file until quillon writes its own there, so that the front starts while quillon is down
# and, trusting only this certificate, trusts no server until quillon tells it of its own.
#   make-placeholder-cert.sh <file>
set -euo pipefail
out=${1:?usage: make-placeholder-cert.sh <file>}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -keyout /dev/null \
  -subj "/CN=quillon placeholder" -days 36500 -out "$out.tmp" 2>/dev/null
chmod 0644 "$out.tmp"
mv -f "$out.tmp" "$out"
