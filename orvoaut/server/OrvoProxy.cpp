/*
 * Keeps a client's connection to the modelled administration server. Connect parses the address,
 * checks the account and stores the outcome in state_; GetVersion and GetProp then work through
 * withConnection, which tests the connected flag and looks the server up again on each use. Only
 * the isAlive property can be read without a connection. Other server objects get a copy of the
 * state through proxyState, so they do not see later changes unless they ask again.
 */
#include "orvoaut/server/OrvoProxy.h"

#include "orvoaut/server/ServerBehaviour.h"
#include "orvoaut/server/ServerObject.h"
#include "platform/sspi/ThreadIdentity.h"

namespace orvoaut {
namespace {

struct Address {
    std::wstring host;
    std::wstring vserver;  // lower-cased; empty for the main server
};

// "host[/virtual server]:port".
Address parseAddress(const std::wstring& text) {
    // For "host/VS1:8080" the last colon is at 8, which leaves the port "8080" and the host part
    // "host/VS1"; the slash at 4 then gives the host "host" and the virtual server "vs1". The port
    // is validated but not stored.
    const size_t colon = text.rfind(L':');
    if (colon == std::wstring::npos || colon + 1 == text.size())
        raise(E_INVALIDARG, L"The address " + text + L" names no port.");
    const std::wstring port = text.substr(colon + 1);
    // The order matters: at most five characters, all digits, is established first, so std::stol
    // can neither throw nor overflow. "0" and "65536" are refused by the range tests.
    if (port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring::npos || std::stol(port) == 0 ||
        std::stol(port) > 65535)
        raise(E_INVALIDARG, L"The address " + text + L" has no valid port.");
    Address address;
    const std::wstring hostPart = text.substr(0, colon);
    const size_t slash = hostPart.find(L'/');
    // Without a slash, find returns npos and substr takes the whole host part.
    address.host = hostPart.substr(0, slash);
    if (slash != std::wstring::npos) address.vserver = lowerCase(hostPart.substr(slash + 1));
    if (address.host.empty()) raise(E_INVALIDARG, L"The address " + text + L" names no host.");
    return address;
}

// An item that is not a string reads as empty text and is not converted.
std::wstring textItem(IOrvoParams* props, const wchar_t* name) {
    const _variant_t value = props->GetItem(name);
    return value.vt == VT_BSTR ? qcom::bstrText(value.bstrVal) : std::wstring();
}

// The account part of a thread identity: "DOMAIN\user" and "user@REALM" name "user".
std::wstring accountOf(std::wstring identity) {
    // The domain is cut first, then the realm, and the rest is lower-cased to match the comparison
    // in Connect: "CORP\Anna" and "Anna@CORP" both give "anna".
    const size_t slash = identity.rfind(L'\\');
    if (slash != std::wstring::npos) identity.erase(0, slash + 1);
    const size_t at = identity.find(L'@');
    if (at != std::wstring::npos) identity.erase(at);
    return lowerCase(identity);
}

// An empty login, an unknown account and a wrong password all end here, so the caller cannot tell
// them apart.
[[noreturn]] void refuse() { raise(E_ACCESSDENIED, L"Logon failure: unknown user name or bad password."); }

class OrvoProxy : public OrvoObject<IOrvoProxy>, public ProxyStateSource {
public:
    OrvoProxy() : OrvoObject("orvoaut.OrvoProxy") {}

    ProxyState state() const override { return state_; }

    HRESULT raw_Connect(IOrvoParams* props) override {
        return call(
            "Connect", [&] { return props ? "Address=" + qcom::toUtf8(textItem(props, L"Address")) : ""; },
            [&] {
                if (!props) return fail(E_POINTER, L"Connect: no connection properties.");
                // The old connection is dropped before anything can fail, so a failed Connect
                // leaves the proxy unconnected even if it was connected before.
                state_ = ProxyState{};
                boundServer_.clear();
                const Address address = parseAddress(textItem(props, L"Address"));
                const _variant_t user = props->GetItem(L"User");
                // An empty User variant selects the identity of the calling thread. A User that is
                // present but blank or not a string gives an empty login, which is refused below.
                const std::wstring login =
                    user.vt == VT_EMPTY ? accountOf(sspi::GetUserNameW()) : lowerCase(textItem(props, L"User"));
                const std::wstring password = textItem(props, L"Password");
                // Filled in apart and copied to state_ only once the logon has succeeded, so an
                // error midway does not leave a half-made state. Its server reference keeps the
                // default when the address names no virtual server.
                ProxyState connected;
                model::withWorld([&](model::World& world) {
                    if (!world.answering)
                        raise(ORVO_E_SERVER_UNAVAILABLE, L"The administration server does not answer.");
                    if (!address.vserver.empty()) {
                        const model::VServer* vs = world.vserverNamed(address.vserver);
                        if (!vs) raise(E_INVALIDARG, L"The server has no virtual server " + address.vserver + L".");
                        connected.server.vsId = vs->id;
                    }
                    if (login.empty()) refuse();
                    for (const auto& account : world.users) {
                        if (lowerCase(account.login) != login) continue;
                        // A Negotiate logon has been authenticated by the caller's ticket already.
                        if (user.vt != VT_EMPTY && (!account.password || *account.password != password)) refuse();
                        connected.userId = account.id;
                        connected.connected = true;
                    }
                });
                if (!connected.connected) refuse();
                state_ = connected;
                boundServer_ = state_.server.name();
                return S_OK;
            });
    }

    HRESULT raw_Disconnect() override {
        return call(
            "Disconnect", [] { return std::string(); },
            [&] {
                // Only the flag is cleared; server and user id stay in state_, so readers must
                // test connected before using them.
                state_.connected = false;
                return S_OK;
            });
    }

    HRESULT raw_GetVersion(LONG* version) override {
        return call(
            "GetVersion", [] { return std::string(); },
            [&] {
                if (!version) return fail(E_POINTER, L"GetVersion: no place for the version.");
                withConnection([&](model::World& world, model::Server&) { *version = world.version; });
                return S_OK;
            });
    }

    HRESULT raw_GetProp(BSTR name, VARIANT* value) override {
        const std::wstring prop = qcom::bstrText(name);
        return call(
            "GetProp", [&] { return "name=" + qcom::toUtf8(prop); },
            [&] {
                if (!value) return fail(E_POINTER, L"GetProp: no place for the value.");
                VariantInit(value);
                _variant_t result;
                if (prop == L"isAlive") {
                    // An unconnected proxy answers false, not an error. Once connected,
                    // withConnection still raises if the server does not answer or is gone, so the
                    // caller must expect a failure here as well as a value.
                    if (!state_.connected) {
                        result = _variant_t(false);
                    } else {
                        withConnection([&](model::World&, model::Server&) { result = _variant_t(true); });
                    }
                } else if (prop == L"TQADMSRV_VSID") {
                    withConnection(
                        [&](model::World&, model::Server& server) { result = _variant_t(INT(server.ref.vsId)); });
                } else if (prop == L"TQADMSRV_SERVER_HOSTNAME") {
                    withConnection([&](model::World&, model::Server& server) { result = _variant_t(server.hostName); });
                } else if (prop == L"TQADMSRV_USERID") {
                    withConnection([&](model::World&, model::Server&) { result = _variant_t(INT(state_.userId)); });
                } else {
                    return fail(E_INVALIDARG, L"GetProp: the server has no property " + prop + L".");
                }
                *value = result.Detach();
                return S_OK;
            });
    }

private:
    template <class F>
    void withConnection(F&& f) {
        if (!state_.connected) raise(ORVO_E_NOT_CONNECTED, L"The proxy is not connected.");
        model::withWorld([&](model::World& world) {
            if (!world.answering) raise(ORVO_E_SERVER_UNAVAILABLE, L"The administration server does not answer.");
            // The state holds a reference to look up, not a pointer, so a server that disappears
            // after Connect is noticed here and reported as a lost connection.
            model::Server* server = world.find(state_.server);
            if (!server) raise(ORVO_E_NOT_CONNECTED, L"The server of the connection is gone.");
            f(world, *server);
        });
    }

    ProxyState state_;
};

}  // namespace

ProxyState proxyState(IOrvoProxy* proxy) {
    // The cast goes sideways from one base of the object to the other. A null proxy, or one of
    // another class, gives a default state, which counts as not connected.
    const auto* source = dynamic_cast<const ProxyStateSource*>(proxy);
    return source ? source->state() : ProxyState{};
}

IOrvoProxyPtr newProxy() { return qcom::makeObject<OrvoProxy>(); }

}  // namespace orvoaut
