#pragma once
// Registers the stand-in's classes, resets its test support and checks that a test leaves no container
// alive that it made.

#include <gtest/gtest.h>

#include <string>

#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/TestSupport.h"
#include "tests/support/NewContainers.h"

class StandIn : public testing::Test, protected NewContainers {
protected:
    void SetUp() override {
        orvoaut::registerClasses();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        orvoaut::resetTestSupport();
        // Takes a count per class as the baseline, not zero, so that objects which were alive
        // before the test don't fail it.
        for (const char* c : kClasses) baseline_.push_back(orvoaut::liveObjects(c));
    }
    void TearDown() override {
        orvoaut::resetTestSupport();
        for (size_t i = 0; i < std::size(kClasses); ++i)
            EXPECT_EQ(orvoaut::liveObjects(kClasses[i]), baseline_[i]) << kClasses[i] << " objects left alive";
    }

    // The names the enumerator gives, in order.
    static std::vector<std::wstring> names(const IOrvoParamsPtr& p) {
        IEnumVARIANTPtr e(p->Get_NewEnum());
        std::vector<std::wstring> out;
        for (;;) {
            // A fresh variant for each step, since Next overwrites its target without freeing what
            // was there.
            _variant_t name;
            if (e->Next(1, &name, nullptr) != S_OK) break;
            EXPECT_EQ(name.vt, VT_BSTR);
            out.push_back(_bstr_t(name).wstr());
        }
        return out;
    }

    static constexpr const char* kClasses[] = {"orvoaut.OrvoParams", "orvoaut.OrvoCollection", "orvoaut.OrvoResultSet",
                                               "orvoaut.OrvoSettingsStorage"};

private:
    // Parallel to `kClasses`: entry i belongs to class i. GoogleTest makes a new fixture object
    // for each test, so it starts empty.
    std::vector<long> baseline_;
};
