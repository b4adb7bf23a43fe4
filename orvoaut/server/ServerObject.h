#pragma once
// The frame of the stand-in's server objects (internal): binding to a proxy, the checks every call
// makes (bound, connected, server answering) and the shared pieces of searches.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvoaut/api/IOrvoProxy.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/server/OrvoObject.h"
#include "orvoaut/server/OrvoProxy.h"
#include "orvoaut/server/ServerBehaviour.h"
#include "orvoaut/server/ServerData.h"

namespace orvoaut {

// Ends the current call with hr and the description (caught by OrvoObject::call, which publishes it).
[[noreturn]] void raise(HRESULT hr, const std::wstring& description);

struct ProxyState {
    bool connected = false;
    model::ServerRef server;
    LONG userId = -1;
};
// The state of a stand-in proxy; not connected for null or a foreign object.
ProxyState proxyState(IOrvoProxy* proxy);

// The filter of a search, read by the schema: E_INVALIDARG "<method>: <problem>." when malformed.
Filter searchFilter(const char* method, const std::wstring& text, const model::Schema& schema);
// The candidates that match the filter (at the stand-in's clock), sorted by `order`, as a result set of
// the asked fields. E_INVALIDARG for a sort by an unknown attribute.
IOrvoResultSetPtr searchResult(const Filter& filter, const std::vector<model::RecordPtr>& candidates,
                               const model::Schema& schema, IOrvoCollection* fields, IOrvoCollection* order);

// A server object: PutAdmServer keeps the proxy; withServer() runs a body on the bound server's data.
template <class I>
class BoundObject : public OrvoObject<I> {
public:
    HRESULT raw_PutAdmServer(IOrvoProxy* proxy) override {
        return this->call(
            "PutAdmServer", [&] { return proxyState(proxy).server.name(); },
            [&] {
                proxy_ = proxy;
                const ProxyState state = proxyState(proxy);
                this->boundServer_ = !proxy ? "none" : state.connected ? state.server.name() : "unconnected";
                return S_OK;
            });
    }

protected:
    using OrvoObject<I>::OrvoObject;

    // Runs f(world, server, state) under the world's lock. Raises ORVO_E_NOT_CONNECTED when the object is
    // not bound to a connected proxy, ORVO_E_SERVER_UNAVAILABLE while the server does not answer.
    template <class F>
    void withServer(F&& f) {
        const ProxyState state = proxyState(proxy_);
        if (!state.connected) raise(ORVO_E_NOT_CONNECTED, L"The object is not bound to a connected server.");
        model::withWorld([&](model::World& world) {
            if (!world.answering) raise(ORVO_E_SERVER_UNAVAILABLE, L"The administration server does not answer.");
            model::Server* server = world.find(state.server);
            if (!server) raise(ORVO_E_NOT_CONNECTED, L"The server of the connection is gone.");
            f(world, *server, state);
        });
    }

    // A search method: the filter read by the schema (E_INVALIDARG when malformed), the records that
    // candidatesOf(world, server, filter) gives under the world's lock, matched, sorted by `order` and
    // handed out as a result set of the asked fields.
    template <class CandidatesOf>
    HRESULT search(const char* method, BSTR filterText, IOrvoCollection* fields, IOrvoCollection* order,
                   IOrvoResultSet** found, const model::Schema& schema, CandidatesOf&& candidatesOf) {
        const std::wstring text = qcom::bstrText(filterText);
        return this->call(
            method, [&] { return "filter=" + qcom::toUtf8(text); },
            [&] {
                if (!found) return this->fail(E_POINTER, qcom::fromUtf8(method) + L": no place for the result.");
                *found = nullptr;
                const Filter filter = searchFilter(method, text, schema);
                std::vector<model::RecordPtr> candidates;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    candidates = candidatesOf(world, server, filter);
                });
                *found = searchResult(filter, candidates, schema, fields, order).Detach();
                return S_OK;
            });
    }

private:
    IOrvoProxyPtr proxy_;
};

// The names of a collection of texts (null gives none). Raises DISP_E_TYPEMISMATCH for a non-text item.
std::vector<std::wstring> namesOf(IOrvoCollection* fields);

// Sorts the records by the containers ("Name", "Asc") of `order`, first key first (stable).
// E_INVALIDARG for an attribute the schema lacks. A null or empty order leaves the records as they are.
void sortRecords(std::vector<model::RecordPtr>& records, const model::Schema& schema, IOrvoCollection* order);
// The value of row `row` at `slot` of a schema.
using RowValue = std::function<_variant_t(size_t row, size_t slot)>;
// The order that sortRecords gives `count` rows whose values `valueAt` gives: each row's index, first row
// first. Empty for a null or empty order.
std::vector<uint32_t> sortedPositions(size_t count, const model::Schema& schema, IOrvoCollection* order,
                                      const RowValue& valueAt);

// A result set over the records that builds each record's container, with the asked fields only, when
// it is read (fastest in order). The containers read the values in the stored records, which never
// change; containers held in records are copied, never shared.
IOrvoResultSetPtr newRecordResultSet(std::vector<model::RecordPtr> records, const model::Schema& schema,
                                     const std::vector<std::wstring>& fields);
// The same over `count` records that `recordAt` makes when each is read.
IOrvoResultSetPtr newRecordResultSet(size_t count, std::function<model::RecordPtr(size_t)> recordAt,
                                     const model::Schema& schema, const std::vector<std::wstring>& fields);

// A new container with the asked fields of the record (fields the schema lacks are left out).
IOrvoParamsPtr paramsOf(const model::Record& record, const model::Schema& schema,
                        const std::vector<std::wstring>& fields);

// Text with A-Z lower-cased (names compare so).
std::wstring lowerCase(std::wstring text);

}  // namespace orvoaut
