#pragma once
// New empty containers of the embedded server, for the fixtures of the tests that fill them.

#include <gtest/gtest.h>

#include "orvoaut/testing/Orvoaut.h"

struct NewContainers {
    static IOrvoParamsPtr params() {
        IOrvoParamsPtr p;
        EXPECT_EQ(p.CreateInstance("orvoaut.OrvoParams"), S_OK);
        return p;
    }
    static IOrvoCollectionPtr collection() {
        IOrvoCollectionPtr c;
        EXPECT_EQ(c.CreateInstance("orvoaut.OrvoCollection"), S_OK);
        return c;
    }
};
