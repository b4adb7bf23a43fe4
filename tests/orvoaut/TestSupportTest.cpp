#include "StandInFixture.h"

#include <thread>

#include "orvoaut/server/Containers.h"

namespace {

using Faults = StandIn;
using Journal = StandIn;
using Clock = StandIn;
using Counters = StandIn;

// The puts of a and b are calls 1 and 2, and the GetItem between them is not counted, so c is call
// 3 and fails. d and e are calls 4 and 5 and go through.
TEST_F(Faults, CallFaultFiresOnceAtTheNthCall) {
    IOrvoParamsPtr p = params();
    orvoaut::failCall("orvoaut.OrvoParams", "PutItem", 3, E_ACCESSDENIED, L"denied by the test", 1259);
    p->PutItem("a", 1);
    p->GetItem("a");  // another method does not count
    p->PutItem("b", 2);
    try {
        p->PutItem("c", 3);
        FAIL() << "the third put must fail";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
        EXPECT_EQ(e.Description().wstr(), L"denied by the test");
        // ErrorInfo() returns a pointer with a reference already added. Passing false makes the
        // smart pointer take that reference over; adding a second one would leak the object.
        IOrvoErrorInfoPtr extended(IUnknownPtr(e.ErrorInfo(), false));
        ASSERT_TRUE(extended != nullptr) << "the component's own error interface";
        USHORT code = 0;
        EXPECT_EQ(extended->GetCode(&code), S_OK);
        EXPECT_EQ(code, 1259);
    }
    EXPECT_EQ(p->GetItem("c").vt, VT_EMPTY) << "the failed call changed nothing";
    p->PutItem("d", 4);
    p->PutItem("e", 5);
    EXPECT_EQ(names(p), (std::vector<std::wstring>{L"a", L"b", L"d", L"e"})) << "the fault fired once";
}

TEST_F(Faults, FaultsCountPerClassAndMethodOverAllObjects) {
    IOrvoCollectionPtr a = collection(), b = collection();
    orvoaut::failCall("orvoaut.OrvoCollection", "GetCount", 2, E_FAIL);
    // This is call 1 of the class and the next line is call 2, so b throws on its own first call.
    EXPECT_EQ(a->GetCount(), 0);
    EXPECT_THROW(b->GetCount(), _com_error);
    EXPECT_EQ(b->GetCount(), 0);
    orvoaut::failCall("orvoaut.OrvoCollection", "GetCount", 1, E_FAIL);
    orvoaut::clearFaults();
    EXPECT_EQ(a->GetCount(), 0) << "cleared faults do not fire";
}

TEST_F(Faults, CreationFaultFailsOnlyTheNextCreation) {
    orvoaut::failCreation(L"orvoaut.OrvoCollection", E_OUTOFMEMORY, L"no room");
    IOrvoParamsPtr other;
    EXPECT_EQ(other.CreateInstance("orvoaut.OrvoParams"), S_OK) << "another class is not affected";
    IOrvoCollectionPtr c;
    EXPECT_EQ(c.CreateInstance("orvoaut.OrvoCollection"), E_OUTOFMEMORY);
    EXPECT_TRUE(c == nullptr);
    // CreateInstance reports failure as an HRESULT and does not throw, so the description has to
    // come from the thread's error object. GetErrorInfo hands that object over and clears it; the
    // two false arguments below take ownership of the object and of the string.
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    IErrorInfoPtr held(info, false);
    BSTR description = nullptr;
    held->GetDescription(&description);
    EXPECT_EQ(_bstr_t(description, false).wstr(), L"no room");
    EXPECT_EQ(c.CreateInstance("orvoaut.OrvoCollection"), S_OK);
}

TEST_F(Journal, RecordsCallsOnlyWhileEnabled) {
    IOrvoParamsPtr p = params();
    p->PutItem("quiet", 1);
    orvoaut::enableJournal(true);
    p->PutItem("name", L"value");
    p->GetItem("name");
    // One GetItem has already run, yet 1 means the next one: counting starts when the fault is
    // armed. The failed call still becomes the third journal entry, with its HRESULT.
    orvoaut::failCall("orvoaut.OrvoParams", "GetItem", 1, DISP_E_BADINDEX);
    EXPECT_THROW(p->GetItem("x"), _com_error);
    orvoaut::enableJournal(false);
    p->PutItem("quiet", 2);

    const auto entries = orvoaut::journal();
    ASSERT_EQ(entries.size(), 3u);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the text
    // after # is left open.
    EXPECT_EQ(entries[0].object.rfind("orvoaut.OrvoParams#", 0), 0u);
    EXPECT_EQ(entries[0].method, "PutItem");
    EXPECT_EQ(entries[0].arguments, "name=VT_BSTR \"name\" value=VT_BSTR \"value\"");
    EXPECT_EQ(entries[0].server, "");
    EXPECT_EQ(entries[0].result, S_OK);
    EXPECT_EQ(entries[1].method, "GetItem");
    EXPECT_EQ(entries[2].result, DISP_E_BADINDEX);
    orvoaut::clearJournal();
    EXPECT_TRUE(orvoaut::journal().empty());
}

TEST_F(Clock, FixedAndAdvancedByTests) {
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1358245800));
    orvoaut::setNow(t);
    EXPECT_EQ(orvoaut::now(), t);
    orvoaut::advanceClock(std::chrono::minutes(5));
    EXPECT_EQ(orvoaut::now(), t + std::chrono::minutes(5));
    orvoaut::useSystemClock();
    // The fixed time lies more than a year in the past, so a clock still held at t plus five
    // minutes would fail here.
    EXPECT_GT(orvoaut::now(), t + std::chrono::hours(24 * 365));
}

TEST_F(Counters, LiveAndCreatedObjects) {
    // Both counters are read first and only differences are checked, so objects from earlier tests
    // do not matter. Closing the inner scope lowers the live count but not the created one.
    const long live = orvoaut::liveObjects("orvoaut.OrvoResultSet");
    const long made = orvoaut::createdObjects("orvoaut.OrvoResultSet");
    {
        IOrvoResultSetPtr rs = orvoaut::newResultSet({});
        EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoResultSet"), live + 1);
    }
    EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoResultSet"), live);
    EXPECT_EQ(orvoaut::createdObjects("orvoaut.OrvoResultSet"), made + 1);
}

TEST_F(Counters, ThreadsUseTheStandInTogether) {
    orvoaut::enableJournal(true);
    orvoaut::failCall("orvoaut.OrvoParams", "PutItem", 50, E_FAIL, L"one of many");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 100; ++i) {
                // A new object per round makes the 50th put fall on whichever thread gets there,
                // yet just one of the 400 may fail.
                IOrvoParamsPtr p;
                ASSERT_EQ(p.CreateInstance("orvoaut.OrvoParams"), S_OK);
                try {
                    p->PutItem("i", i);
                } catch (const _com_error& e) {
                    EXPECT_EQ(e.Description().wstr(), L"one of many");
                    ++failures;
                }
                static_cast<void>(orvoaut::now());
            }
        });
    }
    // Joining comes before the checks, so the counter and the journal are final. 400 entries also
    // show that creations and now() are not journalled.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(orvoaut::journal().size(), 400u);
}

}  // namespace
