#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quillon need. Idempotent and quiet:
# when everything is present it changes nothing and asks no registry.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache clang-format
  libboost-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libboost-program-options-dev libboost-regex-dev libboost-date-time-dev
  libssl-dev openssl libfcgi-dev libjemalloc-dev rapidjson-dev libxml2-dev libxslt1-dev xsltproc
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user
  libqrencode-dev libpng-dev libhpdf-dev zbar-tools
  haproxy curl systemd wrk iproute2 strace
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
