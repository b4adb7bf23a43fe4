#pragma once
// The embedded administration server as every test here starts it (StandInSetUp), the sample account
// "admin" with kAdminPassword.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/ServerControl.h"
#include "orvoaut/testing/TestSupport.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/support/NewContainers.h"
#include "tests/support/StandInSetUp.h"

namespace gateway_test {

inline const std::wstring kAdminPassword = L"test-only-Secret-1";

class ServerTest : public testing::Test, protected NewContainers {
protected:
    void SetUp() override { standIn.emplace(kAdminPassword); }
    void TearDown() override { standIn.reset(); }

    // Optional because creation must wait for SetUp(); reset() runs the destructor, which puts the
    // server back even after a failed test.
    std::optional<quillon_test::StandInSetUp> standIn;

    static IOrvoParamsPtr connectionProps(const std::wstring& address, const std::wstring& user,
                                          const std::wstring& password) {
        IOrvoParamsPtr props = params();
        props->PutItem(L"Address", address);
        props->PutItem(L"UseSSL", true);
        props->PutItem(L"User", user);
        props->PutItem(L"Password", password);
        return props;
    }

    // A proxy connected as admin to the address ("host[/vserver]:port").
    static IOrvoProxyPtr connect(const std::wstring& address = L"localhost:13000") {
        IOrvoProxyPtr proxy;
        EXPECT_EQ(proxy.CreateInstance("orvoaut.OrvoProxy"), S_OK);
        proxy->Connect(connectionProps(address, L"admin", kAdminPassword));
        return proxy;
    }

    // `progId` must name a class that offers the interface of `Ptr`, and that interface must have
    // PutAdmServer.
    template <class Ptr>
    static Ptr bound(const char* progId, IOrvoProxy* proxy) {
        Ptr object;
        EXPECT_EQ(object.CreateInstance(progId), S_OK);
        object->PutAdmServer(proxy);
        return object;
    }

    static IOrvoCollectionPtr texts(std::initializer_list<const wchar_t*> names) {
        IOrvoCollectionPtr c = collection();
        // The size is set first and then slots 0 to size - 1 are filled, so two names go to slots
        // 0 and 1.
        c->SetSize(LONG(names.size()));
        LONG i = 0;
        for (const wchar_t* n : names) c->SetAt(i++, n);
        return c;
    }

    // Parameters of a task named `name` whose TASK_INFO_PARAMS list the hosts ("HostList").
    static IOrvoParamsPtr taskParams(const std::wstring& name, std::initializer_list<const wchar_t*> hosts) {
        IOrvoCollectionPtr list = collection();
        list->SetSize(LONG(hosts.size()));
        LONG i = 0;
        for (const wchar_t* host : hosts) {
            IOrvoParamsPtr entry = params();
            entry->PutItem(L"HostName", host);
            list->SetAt(i++, _variant_t(static_cast<IDispatch*>(entry)));
        }
        // The result nests as task, TASK_INFO_PARAMS, HostList, then one entry with a HostName for
        // each host; an empty `hosts` gives a HostList of size 0.
        IOrvoParamsPtr info = params();
        IOrvoParamsPtr task = params();
        info->PutItem(L"HostList", _variant_t(static_cast<IDispatch*>(list)));
        task->PutItem(L"DisplayName", name);
        task->PutItem(L"TASK_INFO_PARAMS", _variant_t(static_cast<IDispatch*>(info)));
        return task;
    }

    // The HRESULT a call raises (S_OK when it raises nothing).
    template <class F>
    static HRESULT raised(F&& f) {
        // Only _com_error becomes a result; any other exception passes through to the caller.
        try {
            f();
        } catch (const _com_error& e) {
            return e.Error();
        }
        return S_OK;
    }
};

}  // namespace gateway_test
