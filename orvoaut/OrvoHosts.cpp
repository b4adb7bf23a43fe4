/*
 * Serves host search, single-host lookup and host deletion over a model server's host list. Each
 * method turns its BSTR argument into a wide string, then runs through call with one lambda that
 * describes the arguments and one that does the work. The host list is read or changed only inside
 * withServer, and results are handed to the caller after that returns. Lookup and deletion share
 * findHost, whose not-found index must be tested before it is used.
 */
#include <chrono>

#include "orvoaut/Containers.h"
#include "orvoaut/ServerClasses.h"
#include "orvoaut/ServerObject.h"
#include "orvoaut/TestSupport.h"

namespace orvoaut {
namespace {

size_t hostNameSlot() { return *model::hostSchema().slotOf(L"TQHST_WKS_HOSTNAME"); }

// The index of the host named `name` (without regard to case), or the server's hosts' count.
size_t findHost(const model::Server& server, const std::wstring& name) {
    // Both sides are lower-cased, so "PC-One" finds "pc-one"; if two hosts differ only in case,
    // the first in the list wins.
    const std::wstring wanted = lowerCase(name);
    const size_t slot = hostNameSlot();
    for (size_t i = 0; i < server.hosts.size(); ++i)
        if (lowerCase(model::slotText(*server.hosts[i], slot)) == wanted) return i;
    return server.hosts.size();
}

[[noreturn]] void noSuchHost(const std::wstring& name) {
    raise(DISP_E_BADINDEX, L"The server has no host " + name + L".");
}

class OrvoHosts : public BoundObject<IOrvoHosts> {
public:
    OrvoHosts() : BoundObject("orvoaut.OrvoHosts") {}

    HRESULT raw_FindHosts(BSTR filterText, IOrvoCollection* fields, IOrvoCollection* order,
                          IOrvoResultSet** found) override {
        const std::wstring text = qcom::bstrText(filterText);
        return call(
            "FindHosts", [&] { return "filter=" + qcom::toUtf8(text); },
            [&] {
                if (!found) return fail(E_POINTER, L"FindHosts: no place for the result.");
                *found = nullptr;
                const auto& schema = model::hostSchema();
                Filter filter;
                // Parsing comes before withServer, so a malformed filter returns E_INVALIDARG with
                // the parser's message and no host is looked at.
                try {
                    filter = Filter::parse(text, schema.slots);
                } catch (const FilterError& e) {
                    return fail(E_INVALIDARG, L"FindHosts: " + qcom::fromUtf8(e.what()) + L".");
                }
                const std::vector<std::wstring> names = namesOf(fields);
                const int64_t nowSeconds =
                    std::chrono::duration_cast<std::chrono::seconds>(orvoaut::now().time_since_epoch()).count();
                // The clock is fixed once before the loop, so every host is judged against the
                // same moment.
                const Filter::Clock clock = filter.clockAt(nowSeconds);
                // Holds pointers to the matching records, not copies of their values, which lets
                // sorting and wrapping run after withServer has returned.
                std::vector<model::RecordPtr> matching;
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    for (const auto& host : server.hosts)
                        if (filter.matches(*host, clock)) matching.push_back(host);
                });
                sortRecords(matching, schema, order);
                *found = newRecordResultSet(std::move(matching), schema, names).Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetHostInfo(BSTR hostName, IOrvoCollection* fields, IOrvoParams** info) override {
        const std::wstring name = qcom::bstrText(hostName);
        return call(
            "GetHostInfo", [&] { return "host=" + qcom::toUtf8(name); },
            [&] {
                if (!info) return fail(E_POINTER, L"GetHostInfo: no place for the information.");
                *info = nullptr;
                const std::vector<std::wstring> names = namesOf(fields);
                IOrvoParamsPtr params;
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    const size_t at = findHost(server, name);
                    // An index equal to the host count means not found; raising here leaves *info
                    // null, as it was set above.
                    if (at == server.hosts.size()) noSuchHost(name);
                    params = paramsOf(*server.hosts[at], model::hostSchema(), names);
                });
                *info = params.Detach();
                return S_OK;
            });
    }

    HRESULT raw_DeleteHost(BSTR hostName) override {
        const std::wstring name = qcom::bstrText(hostName);
        return call(
            "DeleteHost", [&] { return "host=" + qcom::toUtf8(name); },
            [&] {
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    const size_t at = findHost(server, name);
                    if (at == server.hosts.size()) noSuchHost(name);
                    // The index holds only for the list as searched, so search and erase share one
                    // callback; erasing moves later hosts down by one.
                    server.hosts.erase(server.hosts.begin() + std::ptrdiff_t(at));
                });
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newHosts() { return IUnknownPtr(qcom::makeObject<OrvoHosts>()); }

}  // namespace orvoaut
