#pragma once
// IUnknown and IDispatch: the reference-counted object model.
//
// Every interface is a struct with pure virtual methods, a static `iid` and a `Base` alias naming the
// interface it extends (IUnknown has none). Objects own themselves: the last Release destroys the object.
// AddRef and Release are thread-safe on every object of this layer; other methods follow their object's
// own contract.

#include "platform/com/ComTypes.h"

struct IUnknown {
    static constexpr IID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    // S_OK with an added reference in *ppv, or E_NOINTERFACE with *ppv null; E_POINTER when ppv is null.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    // Return the new count (informational only).
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// Automation objects. The layer does not late-bind: IDispatch marks an object that may travel in a
// VT_DISPATCH VARIANT and adds no methods.
struct IDispatch : IUnknown {
    using Base = IUnknown;
    static constexpr IID iid{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
};

inline constexpr const IID& IID_IUnknown = IUnknown::iid;
inline constexpr const IID& IID_IDispatch = IDispatch::iid;

// The identifier of interface I (what Windows code spells __uuidof(I)).
template <class I>
constexpr const IID& uuidof() {
    return I::iid;
}
