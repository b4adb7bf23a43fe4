#!/usr/bin/env bash
# Installs what is missing, builds, and starts what exists of Quillon.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" normal
echo "Built into $root/build/normal. The server program is not part of the tree yet."
