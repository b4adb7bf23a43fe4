/*
 * Serves IEnumVARIANT over a constant vector that clones share, while each enumerator keeps its
 * own position. Next copies items out and advances, Skip and Reset only move the position, and
 * Clone starts a second walk where this one stands.
 */
#include "platform/com/EnumVariant.h"

#include <memory>

#include "platform/com/ComObject.h"

namespace {

class SnapshotEnum : public qcom::ComObject<IEnumVARIANT> {
public:
    SnapshotEnum(std::shared_ptr<const std::vector<_variant_t>> items, size_t position)
        : items_(std::move(items)), position_(position) {}

    HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG done = 0;
        while (done < count && position_ < items_->size()) {
            // The slots may hold garbage on entry; without this, VariantCopy would try to release
            // whatever a slot seemed to contain.
            VariantInit(&out[done]);
            const HRESULT hr = VariantCopy(&out[done], &(*items_)[position_]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < done; ++i) VariantClear(&out[i]);
                if (fetched) *fetched = 0;
                return hr;
            }
            ++done;
            ++position_;
        }
        if (fetched) *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG count) override {
        const size_t left = items_->size() - position_;
        // Clamping keeps position_ within 0..size: with 5 items at position 3, Skip(4) moves to 5
        // and returns S_FALSE.
        position_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }

    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumVARIANT** out) override {
        if (!out) return E_POINTER;
        *out = qcom::makeObject<SnapshotEnum>(items_, position_).Detach();
        return S_OK;
    }

private:
    const std::shared_ptr<const std::vector<_variant_t>> items_;
    size_t position_;
};

}  // namespace

namespace qcom {
IEnumVARIANTPtr makeEnumVariant(std::vector<_variant_t> items) {
    return makeEnumVariant(std::make_shared<const std::vector<_variant_t>>(std::move(items)));
}

IEnumVARIANTPtr makeEnumVariant(std::shared_ptr<const std::vector<_variant_t>> items) {
    // Detach hands over the new object's reference, and false makes the pointer adopt it without a
    // second AddRef.
    return IEnumVARIANTPtr(makeObject<SnapshotEnum>(std::move(items), 0).Detach(), false);
}
}  // namespace qcom
