#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/OrvoObject.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {

namespace {

std::wstring_view nameOf(const VARIANT& name) {
    return name.bstrVal ? std::wstring_view(name.bstrVal, SysStringLen(name.bstrVal)) : std::wstring_view();
}

// FNV-1a over the characters, folded so that the low bits the table uses depend on all of them.
size_t hashOf(std::wstring_view name) {
    uint64_t h = 14695981039346656037ull;
    for (const wchar_t c : name) h = (h ^ static_cast<uint32_t>(c)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
}

BSTR allocText(std::wstring_view text) {
    BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out) throw std::bad_alloc();
    return out;
}

}  // namespace

// The names of a container's items with what finding them needs: open addressing over item positions,
// so that probing touches a contiguous table and growing it re-reads only the stored hashes.
class ParamsLayout {
public:
    static constexpr size_t npos = size_t(-1);

    size_t size() const { return names_.size(); }
    std::wstring_view nameAt(size_t k) const { return nameOf(names_[k]); }
    size_t positionAt(size_t k) const { return positions_[k]; }

    // Position of the item named `name`, or npos.
    size_t find(std::wstring_view name, size_t hash) const {
        if (table_.empty()) return npos;
        const size_t mask = table_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = table_[i];
            if (slot == 0) return npos;
            if (hashes_[slot - 1] == hash && nameAt(slot - 1) == name) return slot - 1;
        }
    }

    // Adds a name after the last (one not there yet). Strong guarantee.
    void add(std::wstring_view name, size_t hash, size_t position) {
        _variant_t text;
        text.bstrVal = allocText(name);
        text.vt = VT_BSTR;
        if ((names_.size() + 1) * 2 > table_.size()) grow();
        reserveOneMore(names_);
        reserveOneMore(hashes_);
        reserveOneMore(positions_);
        names_.push_back(std::move(text));
        hashes_.push_back(hash);
        positions_.push_back(position);
        place(hash, static_cast<uint32_t>(names_.size()));
    }

    // This layout over values kept in its own order.
    ParamsLayout inOwnOrder() const {
        ParamsLayout copy = *this;
        for (size_t k = 0; k < copy.positions_.size(); ++k) copy.positions_[k] = k;
        return copy;
    }

    // The names as ready BSTRs, in order, for enumerators that share this layout.
    static std::shared_ptr<const std::vector<_variant_t>> namesOf(std::shared_ptr<const ParamsLayout> layout) {
        const std::vector<_variant_t>* names = &layout->names_;
        return std::shared_ptr<const std::vector<_variant_t>>(std::move(layout), names);
    }

private:
    template <class T>
    static void reserveOneMore(std::vector<T>& v) {
        if (v.size() == v.capacity()) v.reserve(2 * v.size() + 4);
    }

    void place(size_t hash, uint32_t slot) {
        const size_t mask = table_.size() - 1;
        size_t i = hash & mask;
        while (table_[i] != 0) i = (i + 1) & mask;
        table_[i] = slot;
    }

    void grow() {
        std::vector<uint32_t> table(table_.empty() ? 16 : table_.size() * 2, 0);
        table_.swap(table);
        for (size_t k = 0; k < hashes_.size(); ++k) place(hashes_[k], static_cast<uint32_t>(k + 1));
    }

    std::vector<_variant_t> names_;
    std::vector<size_t> hashes_;
    std::vector<size_t> positions_;  // where each item's value lies in the values a container reads
    std::vector<uint32_t> table_;    // 0 free, else item position + 1; at most half full
};

namespace {

// Named items in insertion order; a replaced item keeps its place. The names and the values may be
// shared with other containers (made alike, or enumerators of this one); a change copies what it
// changes first.
class OrvoParams : public OrvoObject<IOrvoParams, IOrvoParamsItems> {
public:
    OrvoParams()
        : OrvoObject("orvoaut.OrvoParams"), ownLayout_(std::make_shared<ParamsLayout>()), layout_(ownLayout_) {}

    OrvoParams(std::shared_ptr<const ParamsLayout> layout, std::shared_ptr<const std::vector<_variant_t>> values)
        : OrvoObject("orvoaut.OrvoParams"), layout_(std::move(layout)), shared_(std::move(values)) {
        layoutShared_.store(true, std::memory_order_relaxed);
    }

    HRESULT raw_GetItem(const VARIANT& name, VARIANT* value) override {
        return call(
            "GetItem", [&] { return "name=" + detail::describe(name); },
            [&] {
                if (!value) return fail(E_POINTER, L"GetItem: no place for the value.");
                VariantInit(value);
                if (name.vt != VT_BSTR) return fail(DISP_E_TYPEMISMATCH, L"GetItem: the item name is not a text.");
                const std::wstring_view key = nameOf(name);
                // Readers mostly walk the names in order: try the item after the last one found before hashing.
                const size_t hint = next_.load(std::memory_order_relaxed);
                const size_t at =
                    hint < layout_->size() && layout_->nameAt(hint) == key ? hint : layout_->find(key, hashOf(key));
                if (at == ParamsLayout::npos) return S_OK;
                next_.store(at + 1, std::memory_order_relaxed);
                return VariantCopy(value, &valueAt(at));
            });
    }

    HRESULT raw_PutItem(const VARIANT& name, const VARIANT& value) override {
        return call(
            "PutItem", [&] { return "name=" + detail::describe(name) + " value=" + detail::describe(value); },
            [&] {
                if (name.vt != VT_BSTR) return fail(DISP_E_TYPEMISMATCH, L"PutItem: the item name is not a text.");
                _variant_t copy;
                const HRESULT hr = VariantCopyInd(&copy, &value);
                if (FAILED(hr)) return fail(hr, L"PutItem: the value cannot be stored.");
                const std::wstring_view key = nameOf(name);
                const size_t hash = hashOf(key);
                const size_t at = layout_->find(key, hash);
                if (at == ParamsLayout::npos) return add(key, hash, std::move(copy)), S_OK;
                ownValues();
                own_[at] = std::move(copy);
                return S_OK;
            });
    }

    HRESULT raw_Clone(IOrvoParams** out) override {
        return call(
            "Clone", [] { return std::string(); },
            [&] {
                if (!out) return fail(E_POINTER, L"Clone: no place for the copy.");
                *out = nullptr;
                _variant_t self(static_cast<IDispatch*>(this));
                const _variant_t copy = deepCopy(self);
                return copy.pdispVal->QueryInterface(IOrvoParams::iid, reinterpret_cast<void**>(out));
            });
    }

    HRESULT raw_NewEnum(IUnknown** out) override {
        return call(
            "_NewEnum", [] { return std::string(); },
            [&] {
                if (!out) return fail(E_POINTER, L"_NewEnum: no place for the enumerator.");
                *out = qcom::makeEnumVariant(ParamsLayout::namesOf(layout_)).Detach();
                layoutShared_.store(true, std::memory_order_relaxed);
                return S_OK;
            });
    }

    // Declined while calls are journaled or faults armed: those watch GetItem and PutItem, which these spare.
    HRESULT raw_VisitItems(IOrvoItemVisitor& visitor) override {
        if (detail::journalOn() || detail::callFaultsArmed()) return E_NOTIMPL;
        const ParamsLayout& layout = *layout_;
        for (size_t k = 0; k < layout.size(); ++k) {
            const std::wstring_view name = layout.nameAt(k);
            if (!visitor.item(name.data(), name.size(), valueAt(k))) break;
        }
        return S_OK;
    }

    HRESULT raw_TakeItem(const wchar_t* name, size_t length, VARIANT* value) override {
        if (detail::journalOn() || detail::callFaultsArmed()) return E_NOTIMPL;
        if (!value || (value->vt & VT_BYREF) != 0) return E_INVALIDARG;
        _variant_t taken(*value, false);
        value->vt = VT_EMPTY;
        try {
            const std::wstring_view key(name, length);
            const size_t hash = hashOf(key);
            const size_t at = layout_->find(key, hash);
            if (at == ParamsLayout::npos) {
                add(key, hash, std::move(taken));
            } else {
                ownValues();
                own_[at] = std::move(taken);
            }
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    const VARIANT& valueAt(size_t k) const { return shared_ ? (*shared_)[layout_->positionAt(k)] : own_[k]; }

    // Takes the shared values as this container's own, in the order of its items.
    void ownValues() {
        if (!shared_) return;
        std::vector<_variant_t> own;
        own.reserve(layout_->size());
        for (size_t k = 0; k < layout_->size(); ++k) own.emplace_back(valueAt(k));
        ownLayout_ = std::make_shared<ParamsLayout>(layout_->inOwnOrder());
        layout_ = ownLayout_;
        layoutShared_.store(false, std::memory_order_relaxed);
        own_ = std::move(own);
        shared_ = nullptr;
    }

    void add(std::wstring_view name, size_t hash, _variant_t value) {
        ownValues();
        // Others hand out the layout as it was when they took it: a new name goes into a fresh copy.
        if (layoutShared_.load(std::memory_order_relaxed)) {
            ownLayout_ = std::make_shared<ParamsLayout>(*layout_);
            layout_ = ownLayout_;
            layoutShared_.store(false, std::memory_order_relaxed);
        }
        if (own_.size() == own_.capacity()) own_.reserve(2 * own_.size() + 4);  // the push below cannot throw
        ownLayout_->add(name, hash, own_.size());
        own_.push_back(std::move(value));
    }

    // The layout, changed through ownLayout_ (the same object) only while nobody shares it.
    std::shared_ptr<ParamsLayout> ownLayout_;
    std::shared_ptr<const ParamsLayout> layout_;
    // The values, read where the layout places them, until the first change makes them own_ (item order).
    std::shared_ptr<const std::vector<_variant_t>> shared_;
    std::vector<_variant_t> own_;
    // Readers of a container nobody changes may run at once (the server shares its data that way), so
    // what reading methods note down is atomic.
    std::atomic<bool> layoutShared_{false};  // always set while ownLayout_ is null
    std::atomic<size_t> next_{0};            // where GetItem looks first
};

}  // namespace

std::shared_ptr<const ParamsLayout> newParamsLayout(const std::vector<std::wstring>& names,
                                                    std::vector<size_t> positions) {
    auto layout = std::make_shared<ParamsLayout>();
    for (size_t k = 0; k < names.size(); ++k) layout->add(names[k], hashOf(names[k]), positions[k]);
    return layout;
}

IOrvoParamsPtr newParams() { return qcom::makeObject<OrvoParams>(); }

IOrvoParamsPtr newParams(std::shared_ptr<const ParamsLayout> layout,
                         std::shared_ptr<const std::vector<_variant_t>> values) {
    return qcom::makeObject<OrvoParams>(std::move(layout), std::move(values));
}

}  // namespace orvoaut
