/*
 * Builds containers, collections and typed values in one expression each, and supplies the base
 * fixture that tests creating such objects derive from. The builders go through class creation, so
 * ComTest registers the classes once before a suite's first test and resets the test support after
 * each test.
 */
#pragma once
// Builders of containers and values for the conversion tests.

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/Registration.h"
#include "orvoaut/testing/TestSupport.h"
#include "platform/com/ByteArray.h"
#include "platform/com/VariantT.h"

namespace bvclient_test {

using Items = std::initializer_list<std::pair<std::wstring, _variant_t>>;

inline IOrvoParamsPtr makeParams(Items items = {}) {
    IOrvoParamsPtr params = orvoaut::newParams();
    for (const auto& [name, value] : items) params->PutItem(_variant_t(name), value);
    return params;
}

inline IOrvoCollectionPtr makeCollection(std::initializer_list<_variant_t> items) {
    // The size is set before the loop because SetAt stores by index, from 0 to size - 1.
    IOrvoCollectionPtr collection = orvoaut::newCollection();
    collection->SetSize(static_cast<LONG>(items.size()));
    LONG i = 0;
    for (const auto& item : items) collection->SetAt(i++, item);
    return collection;
}

// VT_DATE is named because a bare double would become a VT_R8 number.
inline _variant_t dateValue(double day) { return _variant_t(day, VT_DATE); }

inline _variant_t bytesValue(std::vector<uint8_t> bytes) { return qcom::makeByteArray(bytes); }

// A test suite whose objects are created by ProgID.
class ComTest : public testing::Test {
protected:
    static void SetUpTestSuite() { orvoaut::registerClasses(); }
    void TearDown() override { orvoaut::resetTestSupport(); }
};

// 2013-01-15 10:30:00 as an OLE day number.
inline constexpr double kJan15At1030 = 41289.4375;

}  // namespace bvclient_test
