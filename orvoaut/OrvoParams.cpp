#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "orvoaut/Containers.h"
#include "orvoaut/DeepCopy.h"
#include "orvoaut/OrvoObject.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {
namespace {

std::wstring_view nameOf(const VARIANT& name) {
    return name.bstrVal ? std::wstring_view(name.bstrVal, SysStringLen(name.bstrVal)) : std::wstring_view();
}

// Named items in insertion order; a replaced item keeps its place.
class OrvoParams : public OrvoObject<IOrvoParams> {
public:
    OrvoParams() : OrvoObject("orvoaut.OrvoParams") {}

    // Items `values` under `names` (distinct texts, shared as enumerators share them).
    OrvoParams(std::shared_ptr<std::vector<_variant_t>> names, std::vector<_variant_t> values)
        : OrvoObject("orvoaut.OrvoParams"), names_(std::move(names)), namesShared_(true) {
        items_.reserve(values.size());
        slots_.assign(16, 0);
        while (values.size() * 2 > slots_.size()) slots_.resize(slots_.size() * 2);
        for (size_t k = 0; k < values.size(); ++k) {
            const size_t hash = hashOf(nameAt(k));
            items_.push_back(Item{hash, std::move(values[k])});
            place(hash, static_cast<uint32_t>(k + 1));
        }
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
                const size_t at = hint < items_.size() && nameAt(hint) == key ? hint : find(key, hashOf(key));
                if (at == npos) return S_OK;
                next_.store(at + 1, std::memory_order_relaxed);
                return VariantCopy(value, &items_[at].value);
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
                const size_t at = find(key, hash);
                if (at != npos)
                    items_[at].value = std::move(copy);
                else
                    add(key, hash, std::move(copy));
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
                *out = qcom::makeEnumVariant(names_).Detach();
                namesShared_.store(true, std::memory_order_relaxed);
                return S_OK;
            });
    }

private:
    // The value of the item at names_ position k.
    struct Item {
        size_t hash;
        _variant_t value;
    };

    static constexpr size_t npos = size_t(-1);

    // FNV-1a over the characters, folded so that the low bits the table uses depend on all of them.
    static size_t hashOf(std::wstring_view name) {
        uint64_t h = 14695981039346656037ull;
        for (const wchar_t c : name) h = (h ^ static_cast<uint32_t>(c)) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }

    std::wstring_view nameAt(size_t k) const { return nameOf((*names_)[k]); }

    // Position of the item named `name`, or npos. Open addressing over item positions: probing touches a
    // contiguous table, and growing it re-reads only the stored hashes.
    size_t find(std::wstring_view name, size_t hash) const {
        if (slots_.empty()) return npos;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == 0) return npos;
            if (items_[slot - 1].hash == hash && nameAt(slot - 1) == name) return slot - 1;
        }
    }

    void add(std::wstring_view name, size_t hash, _variant_t value) {
        // Enumerators hand out names_ as it was when they were made: a new name goes into a fresh copy.
        if (namesShared_.load(std::memory_order_relaxed)) {
            names_ = std::make_shared<std::vector<_variant_t>>(*names_);
            namesShared_.store(false, std::memory_order_relaxed);
        }
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        if (!text.bstrVal) throw std::bad_alloc();
        _variant_t owned(text, false);
        if ((items_.size() + 1) * 2 > slots_.size()) grow();
        if (items_.size() == items_.capacity()) items_.reserve(2 * items_.size() + 4);  // the push below cannot throw
        names_->push_back(std::move(owned));
        items_.push_back(Item{hash, std::move(value)});
        place(hash, static_cast<uint32_t>(items_.size()));
    }

    void place(size_t hash, uint32_t slot) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    void grow() {
        slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, 0);
        for (size_t k = 0; k < items_.size(); ++k) place(items_[k].hash, static_cast<uint32_t>(k + 1));
    }

    // The names as ready BSTRs, in order; shared with the enumerators made since the last new name.
    std::shared_ptr<std::vector<_variant_t>> names_ = std::make_shared<std::vector<_variant_t>>();
    std::vector<Item> items_;
    std::vector<uint32_t> slots_;  // 0 free, else item position + 1; at most half full
    // Readers of a container nobody changes may run at once (the server shares its data that way), so
    // what reading methods note down is atomic.
    std::atomic<bool> namesShared_{false};
    std::atomic<size_t> next_{0};  // where GetItem looks first
};

}  // namespace

IOrvoParamsPtr newParams() { return qcom::makeObject<OrvoParams>(); }

IOrvoParamsPtr newParams(std::shared_ptr<std::vector<_variant_t>> names, std::vector<_variant_t> values) {
    return qcom::makeObject<OrvoParams>(std::move(names), std::move(values));
}

}  // namespace orvoaut
