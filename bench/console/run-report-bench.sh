#!/usr/bin/env bash
# Report rendering side by side with libxslt's own command-line tool: console_report_render_bench renders
# 1,000 and 10,000 rows with the export (common_report.xsl) and page (common.xsl) stylesheets; xsltproc
# applies the same stylesheets to the same data files, each run a whole process (start, parse of both files,
# transformation, output to /dev/null), the fastest of BENCH_ROUNDS runs. Targets: 10,000 rows at most 12x
# the 1,000-row cost, and no slower than xsltproc.
#
#   bench/console/run-report-bench.sh [build folder, default build/normal]
# Environment: BENCH_ROUNDS (default 10), BENCH_REPETITIONS (of the benchmark, default 5; minima reported).
# The benchmark allocates as the program does (jemalloc, src/app/CMakeLists.txt); xsltproc with glibc's defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
rounds=${BENCH_ROUNDS:-10}
repetitions=${BENCH_REPETITIONS:-5}
bench="$build/bench/console/console_report_render_bench"
[ -x "$bench" ] || { echo "run-report-bench.sh: $bench is missing; build first" >&2; exit 1; }
command -v xsltproc >/dev/null || { echo "run-report-bench.sh: xsltproc is missing (scripts/install-deps.sh)" >&2; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/report-bench-XXXXXX")
trap 'rm -rf "$folder"' EXIT

REPORT_BENCH_FOLDER="$folder" "$bench" --benchmark_filter='BM_Render(Export|Page)/(1000|10000)$' \
  --benchmark_repetitions="$repetitions" --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_/ && !/_(mean|median|stddev|cv)"/ { gsub(/"/, "", $1); if (!($1 in best) || $4 < best[$1]) best[$1] = $4 }
           END { for (name in best) printf "%s %.2f\n", name, best[name] }' > "$folder/quillon.txt"

# The fastest whole run of xsltproc, in milliseconds.
xsltproc_ms() {
  local stylesheet=$1 data=$2 best="" start end took
  for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    xsltproc --nonet -o /dev/null "$stylesheet" "$data"
    end=$(date +%s%N)
    took=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.2f", us / 1000 }'
}

printf '%-10s %6s %12s %12s\n' stylesheet rows "quillon ms" "xsltproc ms"
for kind in Export Page; do
  if [ "$kind" = Export ]; then stylesheet="$root/share/quillon/common_report.xsl"; else stylesheet="$root/share/quillon/common.xsl"; fi
  for rows in 1000 10000; do
    ours=$(awk -v n="BM_Render$kind/$rows" '$1 == n { print $2 }' "$folder/quillon.txt")
    theirs=$(xsltproc_ms "$stylesheet" "$folder/data$rows.xml")
    printf '%-10s %6s %12s %12s\n' "$kind" "$rows" "$ours" "$theirs"
  done
  awk -v k="$kind" '$1 == "BM_Render" k "/1000" { a = $2 } $1 == "BM_Render" k "/10000" { b = $2 }
                    END { if (a > 0) printf "%-10s 10,000 rows cost %.1fx the 1,000-row cost\n", k, b / a }' "$folder/quillon.txt"
done
echo "load: $(uptime)"
