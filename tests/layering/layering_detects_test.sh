#!/usr/bin/env bash
# The layering check on a small tree: it must name each include that points up or sideways, and nothing else.
set -euo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check-layering.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
put() { mkdir -p "$tree/$(dirname "$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }

put src/frame/Up.cpp '#include "frame/Up.h"' '#include "trace/Log.h"' '#include "pipeline/CGI.h"'
put src/gateway/Sideways.cpp '#include <string>' '#include "records/BVParam.h"' '  #  include "console/BVClient.h"'
put platform/dpapi/Beside.cpp '#include "platform/registry/RegistryKey.h"' '#include "platform/sspi/ThreadIdentity.h"'
put src/convert/Server.cpp '#include "orvoaut/api/IOrvoParams.h"' '#include "orvoaut/server/ServerData.h"'
put src/app/main.cpp '#include "orvoaut/server/Registration.h"' '#include "commands/SessionCommands.h"'
put orvoaut/server/ServerData.cpp '#include "orvoaut/api/OrvoErrors.h"' '#include "platform/com/ComPtr.h"'
put src/frame/Errors.cpp '#include "orvoaut/api/OrvoErrors.h"' '#include "orvoaut/api/IOrvoParams.h"'
put src/records/Angle.cpp '#include <vector>' '#include <boost/regex.hpp>' '#include <frame/Error.h>' '#include <gateway/OrvoautDecorator.h>'
put src/pipeline/Queue.hpp '#include "pipeline/CGI.h"' '#include "convert/JsonValue.h"'
put tests/pipeline/CGITest.cpp '#include "tests/support/TraceCapture.h"' '#include "orvoaut/testing/TestSupport.h"' \
    '#include "pipeline/CGI.h"' '#include "console/BVClient.h"'
put tests/console/ClientTest.cpp '#include "tests/pipeline/FakeRequestSource.h"' '#include "console/BVClient.h"'
put bench/frame/TextBench.cpp '#include "bench/support/ConnectedGateway.h"' '#include "tests/console/ClientFixture.h"'
put src/console/BVClient.cpp '#include "console/BVClient.h"' '#include "tests/support/TraceCapture.h"'
put src/gateway/Tasks.cpp '#include "orvoaut/testing/TestSupport.h"'

if output=$("$check" "$tree" 2>&1); then
    echo "FAIL: the check passed a tree with bad includes"; exit 1
fi
expected=(
    "src/frame/Up.cpp:3: includes pipeline/CGI.h"
    "src/gateway/Sideways.cpp:3: includes console/BVClient.h"
    "platform/dpapi/Beside.cpp:2: includes platform/sspi/ThreadIdentity.h"
    "src/convert/Server.cpp:2: includes orvoaut/server/ServerData.h"
    "src/frame/Errors.cpp:2: includes orvoaut/api/IOrvoParams.h"
    "src/records/Angle.cpp:4: includes gateway/OrvoautDecorator.h"
    "src/pipeline/Queue.hpp:2: includes convert/JsonValue.h"
    "tests/pipeline/CGITest.cpp:4: includes console/BVClient.h"
    "bench/frame/TextBench.cpp:2: includes tests/console/ClientFixture.h"
    "src/console/BVClient.cpp:2: includes tests/support/TraceCapture.h"
    "src/gateway/Tasks.cpp:1: includes orvoaut/testing/TestSupport.h"
)
for line in "${expected[@]}"; do
    grep -qF "$line" <<<"$output" || { echo "FAIL: not reported: $line"; echo "$output"; exit 1; }
done
reported=$(grep -c ': includes ' <<<"$output")
if ((reported != ${#expected[@]})); then
    echo "FAIL: $reported reports for ${#expected[@]} bad includes"; echo "$output"; exit 1
fi
echo "PASS"
