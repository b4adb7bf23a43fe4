#pragma once
// ComObject<Interfaces...>: the reference counting and QueryInterface of an object implementing the given
// interfaces. QueryInterface answers every interface listed and every interface they extend (through
// their `Base` aliases) down to IUnknown. The count is atomic; the last Release destroys the object.
//
//   class Thing : public qcom::ComObject<IThing> { ... };
//   _com_ptr_t<Thing> t = qcom::makeObject<Thing>(args...);

#include <atomic>
#include <memory>
#include <type_traits>

#include "platform/com/ComPtr.h"

namespace qcom {

template <class... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!(find<Interfaces, Interfaces>(riid, ppv) || ...)) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;  // self-owned: the last reference ends the object
        return left;
    }

protected:
    ComObject() = default;
    ~ComObject() override = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    template <class I, class Chain>
    bool find(REFIID riid, void** ppv) {
        if (riid == Chain::iid) {
            *ppv = static_cast<Chain*>(static_cast<I*>(this));
            return true;
        }
        if constexpr (std::is_same_v<Chain, IUnknown>) {
            return false;
        } else {
            return find<I, typename Chain::Base>(riid, ppv);
        }
    }

    std::atomic<ULONG> refs_{0};
};

// A new object of class T (derived from ComObject) with one reference, held by the returned pointer.
template <class T, class... Args>
_com_ptr_t<T> makeObject(Args&&... args) {
    return _com_ptr_t<T>(std::make_unique<T>(std::forward<Args>(args)...).release());
}

}  // namespace qcom
