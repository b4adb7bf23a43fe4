#pragma once
// A countable automation object for the tests: counts the objects alive and reports its references.

#include <atomic>

#include "platform/com/Com.h"

class Probe : public qcom::ComObject<IDispatch> {
public:
    Probe() { ++alive; }
    ~Probe() override { --alive; }
    // The current reference count (AddRef + Release leave it unchanged).
    ULONG references() {
        AddRef();
        return Release();
    }
    static inline std::atomic<int> alive{0};
};
