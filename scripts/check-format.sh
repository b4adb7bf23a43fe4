#!/usr/bin/env bash
# Fails when a C++ source of the project differs from the project's format (.clang-format).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' | xargs -0 -r -n 40 -P "$(nproc)" clang-format --dry-run --Werror
echo "format: every source file is formatted"
