#!/usr/bin/env bash
# Fails on any include that points up the layer table or sideways to another folder on the same level, printing
# the file and line of each. It reads quoted and angle-bracket includes of .h, .hpp, .cpp and .cc files in the
# product's sources (src/, platform/, orvoaut/) and in tests/, bench/ and fuzz/, where each folder stands at the
# level of what it tests: a test may include what it tests and anything below, the shared fixtures
# (tests/support, bench/support) and the embedded server, never a higher layer. The product never includes
# tests, benchmarks or harnesses.
# Usage: check-layering.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

folders=()
for folder in src platform orvoaut tests bench fuzz; do [ -d "$folder" ] && folders+=("$folder"); done

grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "${folders[@]}" |
awk '
BEGIN {
    # The layer table, lowest first. A folder may include its own headers and those of any lower level.
    # cctool and trace build one library and form one group.
    n = split("cctool 10|trace 10|platform/com 20|platform/registry 20|platform/eventlog 20|" \
              "platform/dpapi 21|platform/sspi 21|orvoaut/errors 25|frame 30|appfolder 35|fastcgi_transport 40|pipeline 50|" \
              "orvoaut/interfaces 60|orvoaut/server 61|orvoaut/testing 62|convert 70|records 80|gateway 90|" \
              "console 100|packages 110|commands 120|app 130", rows, "|")
    for (i = 1; i <= n; ++i) { split(rows[i], cell, " "); level[cell[1]] = cell[2] + 0 }
    # What each folder of tests, benchmarks and harnesses tests: it stands at that level.
    n = split("tests/commands commands|tests/console console|" \
              "tests/appfolder appfolder|tests/convert convert|tests/e2e app|tests/frame frame|" \
              "tests/gateway gateway|tests/install app|tests/orvoaut orvoaut/testing|tests/packages packages|" \
              "tests/pipeline pipeline|tests/platform platform/sspi|tests/records records|tests/trace cctool|" \
              "tests/fastcgi_transport fastcgi_transport|" \
              "bench/appfolder appfolder|bench/commands commands|bench/console console|bench/convert convert|bench/frame frame|" \
              "bench/gateway gateway|bench/packages packages|bench/pipeline pipeline|bench/platform platform/sspi|" \
              "bench/trace cctool|bench/fastcgi_transport fastcgi_transport|bench/app app|fuzz convert", rows, "|")
    for (i = 1; i <= n; ++i) { split(rows[i], cell, " "); tested[cell[1]] = cell[2] }
    # The shared fixtures: any test, benchmark or harness may include them; they stand above every layer.
    fixture["tests/support"] = 1; fixture["bench/support"] = 1
    failures = 0
}
# The group of a source path or of an included path; "" for a header beside the source, "-" for a system header.
function group(path,    parts) {
    sub(/^src\//, "", path)
    if (path == "orvoaut/api/OrvoErrors.h") return "orvoaut/errors"  # the component'"'"'s published error codes
    if (path ~ /^orvoaut\/api\//) return "orvoaut/interfaces"
    if (path ~ /^orvoaut\/testing\//) return "orvoaut/testing"
    if (path ~ /^orvoaut\//) return "orvoaut/server"                 # the stand-in'"'"'s implementation
    split(path, parts, "/")
    if (parts[1] == "platform") return "platform/" parts[2]
    if (parts[1] == "tests" || parts[1] == "bench") return parts[1] "/" parts[2]
    if (parts[1] == "fuzz") return "fuzz"
    if (path !~ /\//) return ""
    return parts[1] == "trace" ? "cctool" : parts[1]
}
function isTestTree(g) { return g ~ /^(tests|bench)\// || g == "fuzz" }
function fail(message) { print message > "/dev/stderr"; ++failures }
{
    colon1 = index($0, ":"); file = substr($0, 1, colon1 - 1)
    rest = substr($0, colon1 + 1); colon2 = index(rest, ":"); line = substr(rest, 1, colon2 - 1)
    text = substr(rest, colon2 + 1)
    angle = text ~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*</
    if (angle) { split(text, cut, /[<>]/); header = cut[2] } else { split(text, cut, "\""); header = cut[2] }
    from = group(file); to = group(header)
    where = file ":" line ": includes " header ": "
    if (to == "") {
        if (angle) next                                              # a system header
        to = from                                                    # a header beside the source
    }
    if (angle && !(to in level) && !isTestTree(to)) next            # a system or library header
    if (isTestTree(to)) {
        if (!isTestTree(from)) { fail(where "the product never includes tests, benchmarks or harnesses"); next }
        if (to in fixture || to == from) next
        if (!(to in tested)) { fail(where "the folder " to " is not in the layer table"); next }
        to = tested[to]
    }
    if (isTestTree(from)) {
        if (from in fixture) next                                    # the fixtures serve every level
        if (!(from in tested)) { fail(where "the folder " from " is not in the layer table"); next }
        if (to ~ /^orvoaut\//) next                                  # the embedded server is every test'"'"'s fixture
        from = tested[from]
        if (!(to in level)) { fail(where "the folder " to " is not in the layer table"); next }
        if (level[to] > level[from]) fail(where "a test of " from " (level " level[from] ") points up to " to \
                                          " (level " level[to] ")")
        next
    }
    if (!(from in level)) { fail(where "the folder " from " is not in the layer table"); next }
    if (!(to in level)) { fail(where "the folder " to " is not in the layer table"); next }
    if (from == to) next
    if (to == "orvoaut/testing")
        fail(where "the stand-in'"'"'s test support is reached only from tests, benchmarks and harnesses")
    else if (to == "orvoaut/server" && from != "app" && from !~ /^orvoaut\//)
        fail(where "the stand-in'"'"'s implementation is reached only where the program registers it")
    else if (level[to] > level[from])
        fail(where from " (level " level[from] ") points up to " to " (level " level[to] ")")
    else if (level[to] == level[from])
        fail(where from " points sideways to " to)
}
END {
    if (failures > 0) { print "layering: " failures " include(s) point up or sideways" > "/dev/stderr"; exit 1 }
    print "layering: every include points down the layer table"
}'
