#pragma once
// _com_ptr_t<I>: a counted reference to an interface I (one AddRef held while not empty).
//
// Creation never throws: CreateInstance returns the HRESULT and leaves the pointer empty on failure.
// Calls through an empty pointer (operator->) throw _com_error(E_POINTER) instead of crashing.
// Copying adds a reference; assigning from a pointer of another interface asks for I (QueryInterface)
// and leaves the pointer empty when the object lacks it. Thread-compatible: one thread per instance.

#include <string>
#include <utility>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "platform/com/VariantT.h"

template <class I>
class _com_ptr_t {
public:
    using Interface = I;

    _com_ptr_t() noexcept = default;
    _com_ptr_t(std::nullptr_t) noexcept {}
    // Adds a reference unless addRef is false (then takes over the caller's reference).
    _com_ptr_t(I* p, bool addRef = true) noexcept : p_(p) {
        if (p_ && addRef) p_->AddRef();
    }
    _com_ptr_t(const _com_ptr_t& o) noexcept : _com_ptr_t(o.p_) {}
    _com_ptr_t(_com_ptr_t&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // QueryInterface for I on another interface's object (empty when it answers E_NOINTERFACE).
    template <class J, class = std::enable_if_t<!std::is_convertible_v<J*, I*>>>
    _com_ptr_t(const _com_ptr_t<J>& o) noexcept {
        query(o.GetInterfacePtr());
    }
    template <class J, class = std::enable_if_t<!std::is_convertible_v<J*, I*> && std::is_base_of_v<IUnknown, J>>>
    explicit _com_ptr_t(J* p) noexcept {
        query(p);
    }
    template <class J, class = std::enable_if_t<std::is_convertible_v<J*, I*>>, class = void>
    _com_ptr_t(const _com_ptr_t<J>& o) noexcept : _com_ptr_t(static_cast<I*>(o.GetInterfacePtr())) {}
    // The object in a VT_DISPATCH / VT_UNKNOWN VARIANT (read through VT_BYREF), asked for I.
    // Throws _com_error(DISP_E_TYPEMISMATCH) for any other type; VT_EMPTY gives an empty pointer.
    _com_ptr_t(const _variant_t& v) { assignVariant(v); }
    ~_com_ptr_t() { reset(); }

    _com_ptr_t& operator=(const _com_ptr_t& o) noexcept {
        _com_ptr_t(o).swap(*this);
        return *this;
    }
    _com_ptr_t& operator=(_com_ptr_t&& o) noexcept {
        _com_ptr_t(std::move(o)).swap(*this);
        return *this;
    }
    _com_ptr_t& operator=(I* p) noexcept {
        _com_ptr_t(p).swap(*this);
        return *this;
    }
    _com_ptr_t& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    template <class J>
    _com_ptr_t& operator=(const _com_ptr_t<J>& o) noexcept {
        _com_ptr_t(o).swap(*this);
        return *this;
    }
    _com_ptr_t& operator=(const _variant_t& v) {
        _com_ptr_t(v).swap(*this);
        return *this;
    }

    // Releases what is held, then creates the class named by a ProgID or by "{CLSID}" (a text beginning
    // with "{"), starts it (OleRun) and asks for I. Returns the first failing step's HRESULT (the pointer
    // stays empty) or S_OK. Never throws.
    HRESULT CreateInstance(const wchar_t* progIdOrClsid, IUnknown* outer = nullptr,
                           uint32_t context = CLSCTX_ALL) noexcept {
        reset();
        if (!progIdOrClsid) return E_INVALIDARG;
        CLSID clsid;
        HRESULT hr =
            progIdOrClsid[0] == L'{' ? CLSIDFromString(progIdOrClsid, &clsid) : CLSIDFromProgID(progIdOrClsid, &clsid);
        if (FAILED(hr)) return hr;
        return CreateInstance(clsid, outer, context);
    }
    HRESULT CreateInstance(const char* progIdOrClsid, IUnknown* outer = nullptr,
                           uint32_t context = CLSCTX_ALL) noexcept {
        if (!progIdOrClsid) {
            reset();
            return E_INVALIDARG;
        }
        std::wstring wide(progIdOrClsid, progIdOrClsid + std::char_traits<char>::length(progIdOrClsid));
        return CreateInstance(wide.c_str(), outer, context);
    }
    HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, uint32_t context = CLSCTX_ALL) noexcept {
        reset();
        IUnknown* unknown = nullptr;
        HRESULT hr = CoCreateInstance(clsid, outer, context, IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (FAILED(hr)) return hr;
        hr = OleRun(unknown);
        if (SUCCEEDED(hr)) hr = unknown->QueryInterface(I::iid, reinterpret_cast<void**>(&p_));
        unknown->Release();
        if (FAILED(hr)) p_ = nullptr;
        return hr;
    }

    // Asks the held object for another interface; E_POINTER when empty.
    template <class J>
    HRESULT QueryInterface(REFIID iid, J*& out) const noexcept {
        out = nullptr;
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, reinterpret_cast<void**>(&out));
    }

    I* operator->() const {
        if (!p_) _com_issue_error(E_POINTER);
        return p_;
    }
    I& operator*() const {
        if (!p_) _com_issue_error(E_POINTER);
        return *p_;
    }
    operator I*() const noexcept { return p_; }
    // Releases what is held and gives the slot for an out parameter (the pointer owns what is put there).
    I** operator&() noexcept {
        reset();
        return &p_;
    }

    I* GetInterfacePtr() const noexcept { return p_; }
    // Takes over p (adding a reference only when addRef is true).
    void Attach(I* p, bool addRef = false) noexcept {
        reset();
        p_ = p;
        if (p_ && addRef) p_->AddRef();
    }
    // Gives up the reference to the caller.
    I* Detach() noexcept { return std::exchange(p_, nullptr); }
    void Release() noexcept { reset(); }
    void AddRef() const {
        if (!p_) _com_issue_error(E_POINTER);
        p_->AddRef();
    }
    void swap(_com_ptr_t& o) noexcept { std::swap(p_, o.p_); }

private:
    void reset() noexcept {
        if (I* p = std::exchange(p_, nullptr)) p->Release();
    }
    void query(IUnknown* from) noexcept {
        if (from && FAILED(from->QueryInterface(I::iid, reinterpret_cast<void**>(&p_)))) p_ = nullptr;
    }
    void assignVariant(const VARIANT& v) {
        const VARIANT* value = (v.vt & VT_BYREF) && (v.vt & ~VT_BYREF) == VT_VARIANT ? v.pvarVal : &v;
        switch (value->vt) {
            case VT_EMPTY:
                return;
            case VT_DISPATCH:
                query(value->pdispVal);
                return;
            case VT_UNKNOWN:
                query(value->punkVal);
                return;
            case VT_DISPATCH | VT_BYREF:
                query(value->ppdispVal ? *value->ppdispVal : nullptr);
                return;
            case VT_UNKNOWN | VT_BYREF:
                query(value->ppunkVal ? *value->ppunkVal : nullptr);
                return;
            default:
                _com_issue_error(DISP_E_TYPEMISMATCH);
        }
    }

    I* p_ = nullptr;
};

template <class I, class J>
bool operator==(const _com_ptr_t<I>& a, const _com_ptr_t<J>& b) noexcept {
    return a.GetInterfacePtr() == b.GetInterfacePtr();
}
template <class I>
bool operator==(const _com_ptr_t<I>& a, std::nullptr_t) noexcept {
    return a.GetInterfacePtr() == nullptr;
}
template <class I>
bool operator!=(const _com_ptr_t<I>& a, std::nullptr_t) noexcept {
    return a.GetInterfacePtr() != nullptr;
}

// IFooPtr for interface IFoo, as COM headers spell it.
#define QCOM_SMARTPTR_TYPEDEF(Interface) using Interface##Ptr = _com_ptr_t<Interface>

QCOM_SMARTPTR_TYPEDEF(IUnknown);
QCOM_SMARTPTR_TYPEDEF(IDispatch);
QCOM_SMARTPTR_TYPEDEF(IErrorInfo);
