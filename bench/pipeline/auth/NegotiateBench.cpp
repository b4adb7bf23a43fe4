// Cost of the Negotiate front: accepting one client's Kerberos token (credentials from the
// keytab, then the accept, as every iteration does), the whole iteration through authStep, and
// authenticate for a request whose session is already logged in.
#include "tests/support/AuthFixture.h"
#include "tests/support/FakeSecurityPackage.h"
#include "tests/support/KerberosClient.h"
#include "tests/support/LocalKdc.h"

#include "frame/HeapPolicy.h"
#include "platform/sspi/GssSecurityPackage.h"
#include "platform/sspi/ThreadIdentity.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <cstdio>
#include <stdexcept>

using namespace quillon_test;

namespace {

// Borrowed from main, whose local KDC outlives the run. It is null until main sets it, and the
// Kerberos benchmarks dereference it unchecked, so it must be set before they start.
const LocalKdc* g_kdc = nullptr;

// A fresh ticket-bearing token per iteration (a replayed one is refused); made outside the timing.
std::string freshToken(benchmark::State& state) {
    state.PauseTiming();
    KerberosClient client;
    std::string token = client.firstToken();
    state.ResumeTiming();
    return token;
}

void BM_AcceptKerberosToken(benchmark::State& state) {
    sspi::GssSecurityPackage package(g_kdc->keytab());
    for (auto _ : state) {
        const std::string token = freshToken(state);
        sspi::CredHandle credentials;
        sspi::CtxtHandle context;
        std::string output;
        // The accept needs the credentials, so it runs only if acquiring them succeeded. Anything
        // but SEC_E_OK counts as failure, a request for another round included: one token has to
        // complete the handshake.
        if (package.acquireCredentialsHandle(credentials) != sspi::SEC_E_OK ||
            package.acceptSecurityContext(credentials, context, true, token, output) != sspi::SEC_E_OK) {
            state.SkipWithError("the token was not accepted");
            break;
        }
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_AcceptKerberosToken)->Unit(benchmark::kMicrosecond);

void BM_AuthStepWithKerberosToken(benchmark::State& state) {
    AuthFixture auth(boost::make_shared<sspi::GssSecurityPackage>(g_kdc->keytab()));
    for (auto _ : state) {
        state.PauseTiming();
        KerberosClient client;
        const std::string raw = client.firstToken();
        // authStep takes the token in encoded form; the encoding is the client's work and so stays
        // in the untimed part.
        const std::string token = encoded(raw);
        state.ResumeTiming();
        sspi::CredHandle credentials;
        sspi::CtxtHandle context;
        std::string serverToken;
        const std::wstring user = auth.manager->authStep(token, serverToken, credentials, context, true);
        if (user != L"alice") {
            state.SkipWithError("the client was not identified");
            break;
        }
        // Ends any impersonation left on this thread, so that the next iteration begins under the
        // process's own identity. Its cost is part of the timed iteration.
        sspi::revertToSelf();
    }
}
BENCHMARK(BM_AuthStepWithKerberosToken)->Unit(benchmark::kMicrosecond);

// Stores 1 or 1000 completed records and asks for the last one stored, so comparing the two runs
// shows whether the cost depends on how many sessions exist. The fake package keeps Kerberos out
// of the figure.
void BM_AuthenticateEstablishedSession(benchmark::State& state) {
    AuthFixture auth(boost::make_shared<FakeSecurityPackage>());
    std::string sid;
    for (int i = 0; i < state.range(0); ++i) {
        sid = auth.storeRecord(cgictl::AUTH_COMPLETED_KERBEROS);
    }
    cgictl::CGI request;
    request.setParam("action", "getHosts");
    request.setParam("SID", sid);
    std::string answer;
    for (auto _ : state) {
        if (auth.authenticate(request, answer) != 1) {
            state.SkipWithError("the session was not let through");
            break;
        }
    }
}
BENCHMARK(BM_AuthenticateEstablishedSession)->Arg(1)->Arg(1000);

}  // namespace

// Without a usable KDC the program prints the reason and returns 0, so a machine lacking one does
// not count as a failure. That skips the established-session benchmark too, although it needs no
// ticket.
int main(int argc, char** argv) {
    applyHeapPolicy();
    LocalKdc kdc;
    if (!kdc.available()) {
        std::printf("Skipped: %s\n", kdc.skipReason().c_str());
        return 0;
    }
    g_kdc = &kdc;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
