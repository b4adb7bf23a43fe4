/*
 * Implements a zero-based collection of variants with copy-on-write storage. An enumerator is made
 * over the same vector the collection holds, and itemsShared_ records that; the next SetSize or
 * SetAt then goes through owned(), which moves the collection to its own copy first. Reads use
 * items_ directly, while changes have to go through owned().
 */
#include <atomic>
#include <memory>
#include <vector>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/OrvoObject.h"
#include "platform/com/EnumVariant.h"

namespace orvoaut {
namespace {

std::wstring badIndex(const char* method, LONG index, size_t count) {
    return qcom::fromUtf8(std::string(method) + ": index " + std::to_string(index) + " is outside the collection of " +
                          std::to_string(count) + " items.");
}

// Items indexed from 0.
class OrvoCollection : public OrvoObject<IOrvoCollection> {
public:
    OrvoCollection() : OrvoObject("orvoaut.OrvoCollection") {}

    HRESULT raw_GetCount(LONG* count) override { return countCall(count, items_->size()); }

    HRESULT raw_GetItem(LONG index, VARIANT* value) override {
        return call(
            "GetItem", [&] { return "index=" + std::to_string(index); },
            [&] {
                if (!value) return fail(E_POINTER, L"GetItem: no place for the value.");
                // Done before the index check, so a bad index leaves the caller an empty variant.
                // The old content is overwritten, not released.
                VariantInit(value);
                if (index < 0 || size_t(index) >= items_->size())
                    return fail(DISP_E_BADINDEX, badIndex("GetItem", index, items_->size()));
                return VariantCopy(value, &(*items_)[size_t(index)]);
            });
    }

    HRESULT raw_SetSize(LONG size) override {
        return call(
            "SetSize", [&] { return "size=" + std::to_string(size); },
            [&] {
                if (size < 0) return fail(E_INVALIDARG, L"SetSize: the size is negative.");
                // Growing adds empty variants at the end; shrinking drops the items past the new
                // size.
                owned().resize(size_t(size));
                return S_OK;
            });
    }

    HRESULT raw_SetAt(LONG index, const VARIANT& value) override {
        return call(
            "SetAt", [&] { return "index=" + std::to_string(index) + " value=" + detail::describe(value); },
            [&] {
                if (index < 0 || size_t(index) >= items_->size())
                    return fail(DISP_E_BADINDEX, badIndex("SetAt", index, items_->size()));
                // The value goes into a local first, so a failed copy leaves the collection
                // untouched. VariantCopyInd follows by-reference variants, so the item stored does
                // not point into the caller's memory.
                _variant_t copy;
                const HRESULT hr = VariantCopyInd(&copy, &value);
                if (FAILED(hr)) return fail(hr, L"SetAt: the value cannot be stored.");
                owned()[size_t(index)] = std::move(copy);
                return S_OK;
            });
    }

    HRESULT raw_NewEnum(IUnknown** out) override {
        return call(
            "_NewEnum", [] { return std::string(); },
            [&] {
                if (!out) return fail(E_POINTER, L"_NewEnum: no place for the enumerator.");
                *out = qcom::makeEnumVariant(items_).Detach();
                // Enumerations running at once all store the same value, so their order does not
                // matter.
                itemsShared_.store(true, std::memory_order_relaxed);
                return S_OK;
            });
    }

private:
    // The items to change in place: enumerators keep the ones they were made over, so a change after an
    // enumeration goes to a fresh copy.
    std::vector<_variant_t>& owned() {
        // After an enumeration the first change copies the vector and lowers the flag; further
        // changes work in place until the next enumeration. The enumerator goes on seeing the
        // items as they were.
        if (itemsShared_.load(std::memory_order_relaxed)) {
            items_ = std::make_shared<std::vector<_variant_t>>(*items_);
            itemsShared_.store(false, std::memory_order_relaxed);
        }
        return *items_;
    }

    // Shared with the enumerators made since the last change.
    std::shared_ptr<std::vector<_variant_t>> items_ = std::make_shared<std::vector<_variant_t>>();
    // Set by enumerations, which may run at once on a container nobody changes.
    std::atomic<bool> itemsShared_{false};
};

}  // namespace

IOrvoCollectionPtr newCollection() { return qcom::makeObject<OrvoCollection>(); }

}  // namespace orvoaut
