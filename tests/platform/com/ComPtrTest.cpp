/*
 * Exercises COM smart pointers and class registration against a small counted object: creation by
 * name or class id, errors, interface queries, variants, reference counts and threads. The fixture
 * registers two class factories once for the suite, and the tests reach them through
 * CreateInstance. A failing raw method records its description with SetErrorInfo, and the wrapper
 * turns the returned code into a _com_error that carries it. Objects alive are counted in static
 * atomics, so a reference that one test leaks shows up as a count above zero.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Probe.h"

namespace {

// A small interface in the shape the component's interfaces have: raw methods and throwing wrappers.
struct ITestThing : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
    virtual HRESULT raw_Fail(HRESULT hr, const OLECHAR* description) = 0;
    virtual HRESULT raw_Echo(LONG value, LONG* out) = 0;

    // Hands checkCall the object and iid as well as the code, because the exception has to carry
    // the description the object recorded.
    void Fail(HRESULT hr, const OLECHAR* description) { qcom::checkCall(raw_Fail(hr, description), this, iid); }
    // The return is reached only when checkCall did not throw, so a caller never sees the initial
    // 0 of a failed call.
    LONG Echo(LONG value) {
        LONG out = 0;
        qcom::checkCall(raw_Echo(value, &out), this, iid);
        return out;
    }
};
QCOM_SMARTPTR_TYPEDEF(ITestThing);

// TestThing does not implement this interface, which makes it the one to ask for when a query has
// to fail.
struct IOtherThing : IUnknown {
    using Base = IUnknown;
    static constexpr IID iid{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
};
QCOM_SMARTPTR_TYPEDEF(IOtherThing);

class TestThing : public qcom::ComObject<ITestThing> {
public:
    TestThing() { ++alive; }
    ~TestThing() override { --alive; }
    HRESULT raw_Fail(HRESULT hr, const OLECHAR* description) override {
        // The false makes the pointer adopt the reference createErrorInfo returned instead of
        // adding another. SetErrorInfo holds its own reference, so the temporary can release at
        // the end of the statement.
        SetErrorInfo(0, IErrorInfoPtr(qcom::createErrorInfo(description ? description : L""), false));
        return hr;
    }
    HRESULT raw_Echo(LONG value, LONG* out) override {
        *out = value;
        return S_OK;
    }
    // Atomic because ManyThreadsCreateAndShareObjects creates and destroys objects on four threads
    // at once.
    static inline std::atomic<int> alive{0};
};

constexpr CLSID kThingClass{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0xC0}};
constexpr CLSID kRefusingClass{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0xC1}};

class ComPointers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Detach passes the single reference to the caller through out. With a plain pointer copy,
        // the temporary smart pointer would destroy the object when the statement ends.
        qcom::registerClass(kThingClass, L"test.Thing", [](IUnknown** out) {
            *out = qcom::makeObject<TestThing>().Detach();
            return S_OK;
        });
        // Returns its own failure code and leaves out unwritten, so a test can check that the code
        // reaches the caller of CreateInstance.
        qcom::registerClass(kRefusingClass, L"test.Refusing", [](IUnknown**) { return E_ACCESSDENIED; });
    }
    // Runs after the test's local pointers are gone, so a count other than 0 means a reference was
    // not given back.
    void TearDown() override { EXPECT_EQ(TestThing::alive, 0); }
};

TEST_F(ComPointers, CreatesByProgIdOrClassId) {
    ITestThingPtr a, b, c;
    EXPECT_EQ(a.CreateInstance("test.Thing"), S_OK);
    EXPECT_EQ(b.CreateInstance(L"TEST.THING"), S_OK) << "ProgIDs compare without case";
    EXPECT_EQ(c.CreateInstance(qcom::guidToString(kThingClass).c_str()), S_OK);
    EXPECT_EQ(c->Echo(7), 7);
    EXPECT_EQ(TestThing::alive, 3);
}

TEST_F(ComPointers, FailedCreationReturnsTheCodeAndLeavesThePointerEmpty) {
    struct {
        const wchar_t* name;
        HRESULT hr;
    } cases[] = {
        {L"no.Such.Class", CO_E_CLASSSTRING},
        {L"{not a class id}", CO_E_CLASSSTRING},
        {L"{00000000-0000-0000-0000-0000000000AB}", REGDB_E_CLASSNOTREG},
        {L"test.Refusing", E_ACCESSDENIED},
    };
    // Each round first fills the pointer, so the failing creation has an object to release: one
    // alive before it, none after.
    for (const auto& c : cases) {
        ITestThingPtr p;
        ASSERT_EQ(p.CreateInstance("test.Thing"), S_OK);
        EXPECT_EQ(p.CreateInstance(c.name), c.hr) << c.name;
        EXPECT_TRUE(p == nullptr) << c.name;
        EXPECT_EQ(TestThing::alive, 0) << "creating into a pointer first releases what it held";
    }
    IOtherThingPtr other;
    // The class itself can be created here; it is the query for IOtherThing that fails, and
    // TearDown then checks that the new object was released.
    EXPECT_EQ(other.CreateInstance("test.Thing"), E_NOINTERFACE);
    EXPECT_TRUE(other == nullptr);
}

TEST_F(ComPointers, CallThroughAnEmptyPointerRaisesEPointer) {
    ITestThingPtr empty;
    try {
        // The arrow operator throws before Echo is entered, so no virtual call is made through a
        // null pointer.
        empty->Echo(1);
        FAIL() << "no call may reach an empty pointer";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
        // HRESULT is signed and E_POINTER negative, hence the cast before comparing with the
        // unsigned hex form.
        EXPECT_EQ(static_cast<uint32_t>(e.Error()), 0x80004003u);
    }
}

TEST_F(ComPointers, FailingCallRaisesTheObjectsErrorAndStandardHandlersLetItPass) {
    ITestThingPtr p;
    ASSERT_EQ(p.CreateInstance("test.Thing"), S_OK);
    bool standard = false;
    try {
        // The inner handler would catch the error if _com_error derived from std::exception; it
        // must not, so standard stays false and the outer handler runs.
        try {
            p->Fail(DISP_E_BADINDEX, L"index 9 is outside");
        } catch (const std::exception&) {
            standard = true;
        }
        FAIL() << "the COM error must travel on";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_BADINDEX);
        EXPECT_EQ(e.Description().wstr(), L"index 9 is outside");
    }
    EXPECT_FALSE(standard);
    EXPECT_EQ(p->Echo(3), 3) << "the object still works";
}

TEST_F(ComPointers, InterfaceQueriesAndVariants) {
    ITestThingPtr thing;
    ASSERT_EQ(thing.CreateInstance("test.Thing"), S_OK);
    IDispatchPtr dispatch(thing);
    EXPECT_TRUE(dispatch != nullptr);
    ITestThingPtr back(dispatch);
    EXPECT_EQ(back.GetInterfacePtr(), thing.GetInterfacePtr());
    IOtherThingPtr none(dispatch);
    EXPECT_TRUE(none == nullptr) << "an interface the object lacks gives an empty pointer";

    const _variant_t held(thing);
    EXPECT_EQ(held.vt, VT_DISPATCH);
    ITestThingPtr fromVariant(held);
    EXPECT_EQ(fromVariant->Echo(4), 4);
    // An empty variant converts to an empty pointer, while one holding the number 5 throws.
    EXPECT_TRUE(ITestThingPtr(_variant_t()) == nullptr);
    EXPECT_THROW(ITestThingPtr(_variant_t(5)), _com_error);

    _variant_t asUnknown;
    ASSERT_EQ(VariantChangeType(&asUnknown, &held, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(asUnknown.vt, VT_UNKNOWN);
    _variant_t again;
    ASSERT_EQ(VariantChangeType(&again, &asUnknown, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(again.pdispVal, held.pdispVal);
    EXPECT_EQ(VariantChangeType(&again, &held, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST_F(ComPointers, ReferencesAreCountedExactly) {
    auto probe = qcom::makeObject<Probe>();
    EXPECT_EQ(probe->references(), 1u);
    {
        // Counts traced: probe 1, a makes 2, b makes 3, and moving b into c adds none. Detach and
        // Attach carry c's reference out and back without changing the count, clearing a leaves 2,
        // and the end of the block leaves 1.
        IDispatchPtr a(probe);
        IDispatchPtr b = a;
        IDispatchPtr c = std::move(b);
        EXPECT_EQ(probe->references(), 3u);
        IDispatch* raw = c.Detach();
        EXPECT_EQ(probe->references(), 3u);
        c.Attach(raw);
        a = nullptr;
        EXPECT_EQ(probe->references(), 2u);
    }
    EXPECT_EQ(probe->references(), 1u);
    probe = nullptr;
    EXPECT_EQ(Probe::alive, 0);
}

TEST_F(ComPointers, ManyThreadsCreateAndShareObjects) {
    ITestThingPtr shared;
    ASSERT_EQ(shared.CreateInstance("test.Thing"), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 500; ++i) {
                ITestThingPtr own;
                ASSERT_EQ(own.CreateInstance("test.Thing"), S_OK);
                ITestThingPtr copy = shared;
                // Since i stays below 500, the values of different threads never overlap: thread 2
                // in round 7 echoes 2007.
                ASSERT_EQ(own->Echo(t * 1000 + i), t * 1000 + i);
                try {
                    // COM keeps error information per thread; if it were shared, another thread
                    // could take or replace this description before it is read.
                    own->Fail(E_FAIL, L"thread-local error");
                } catch (const _com_error& e) {
                    ASSERT_EQ(e.Description().wstr(), L"thread-local error");
                }
            }
            CoUninitialize();
        });
    }
    // The threads use shared by reference, so all must be joined before it is cleared.
    for (auto& t : threads) t.join();
    shared = nullptr;
    EXPECT_EQ(TestThing::alive, 0);
}

}  // namespace

namespace {

TEST_F(ComPointers, AssignmentAcrossInterfacesAsksTheObject) {
    ITestThingPtr thing;
    ASSERT_EQ(thing.CreateInstance("test.Thing"), S_OK);
    IDispatchPtr dispatch = thing;
    ITestThingPtr viaSmart = dispatch;
    ITestThingPtr viaRaw(dispatch.GetInterfacePtr());
    EXPECT_EQ(viaSmart.GetInterfacePtr(), thing.GetInterfacePtr());
    EXPECT_EQ(viaRaw.GetInterfacePtr(), thing.GetInterfacePtr());
    // Assigning from another interface type queries the object, and a refused query yields an
    // empty pointer instead of an exception.
    IOtherThingPtr other = dispatch;
    EXPECT_TRUE(other == nullptr);
}

}  // namespace
