#!/usr/bin/env bash
# Fails on any include of the product's sources (src/, platform/, orvoaut/) that points up the layer table or
# sideways to another folder on the same level, printing the file and line of each.
# Usage: check-layering.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src platform orvoaut |
awk '
BEGIN {
    # The layer table, lowest first. A folder may include its own headers and those of any lower level.
    # cctool and trace build one library and form one group.
    n = split("cctool 10|trace 10|platform/com 20|platform/registry 20|platform/eventlog 20|" \
              "platform/dpapi 21|platform/sspi 21|orvoaut/errors 25|frame 30|fastcgi_transport 40|pipeline 50|" \
              "orvoaut/interfaces 60|orvoaut/server 61|convert 70|records 80|gateway 90|console 100|" \
              "packages 110|commands 120|app 130", rows, "|")
    for (i = 1; i <= n; ++i) { split(rows[i], cell, " "); level[cell[1]] = cell[2] + 0 }
    failures = 0
}
# The group of a source path or of an included path.
function group(path,    parts) {
    sub(/^src\//, "", path)
    if (path == "orvoaut/api/OrvoErrors.h") return "orvoaut/errors"  # the component'"'"'s published error codes
    if (path ~ /^orvoaut\/api\//) return "orvoaut/interfaces"
    if (path ~ /^orvoaut\//) return "orvoaut/server"                 # the stand-in'"'"'s implementation
    split(path, parts, "/")
    if (parts[1] == "platform") return "platform/" parts[2]
    if (path !~ /\//) return ""
    return parts[1] == "trace" ? "cctool" : parts[1]
}
function fail(message) { print message > "/dev/stderr"; ++failures }
{
    colon1 = index($0, ":"); file = substr($0, 1, colon1 - 1)
    rest = substr($0, colon1 + 1); colon2 = index(rest, ":"); line = substr(rest, 1, colon2 - 1)
    split(rest, quoted, "\""); header = quoted[2]
    from = group(file); to = group(header)
    if (to == "") to = from                                          # a header beside the source
    where = file ":" line ": includes " header ": "
    if (!(from in level)) { fail(where "the folder " from " is not in the layer table"); next }
    if (!(to in level)) { fail(where "the folder " to " is not in the layer table"); next }
    if (from == to) next
    if (to == "orvoaut/server" && from != "app" && from !~ /^orvoaut\//)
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
