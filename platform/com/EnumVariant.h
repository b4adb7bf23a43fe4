#pragma once
// IEnumVARIANT: walks a sequence of VARIANTs. An enumerator works on a snapshot taken when it was made,
// so changing the source afterwards does not disturb it. One thread per enumerator.

#include <memory>
#include <vector>

#include "platform/com/ComPtr.h"

struct IEnumVARIANT : IUnknown {
    using Base = IUnknown;
    static constexpr IID iid{0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // Copies up to `count` next items into out[0..count) (each slot is overwritten, not cleared first)
    // and their number into *fetched (may be null when count is 1). S_OK when all `count` were fetched,
    // S_FALSE at the end; E_POINTER for a null out.
    virtual HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) = 0;
    // S_OK, or S_FALSE when fewer than `count` items were left.
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    // An enumerator over the same snapshot at the same position.
    virtual HRESULT Clone(IEnumVARIANT** out) = 0;
};
inline constexpr const IID& IID_IEnumVARIANT = IEnumVARIANT::iid;
QCOM_SMARTPTR_TYPEDEF(IEnumVARIANT);

namespace qcom {
// An enumerator over the given items, in order.
IEnumVARIANTPtr makeEnumVariant(std::vector<_variant_t> items);
// An enumerator over items shared with the caller, who must not change them while any holder is left
// (the way to hand out a snapshot without copying it).
IEnumVARIANTPtr makeEnumVariant(std::shared_ptr<const std::vector<_variant_t>> items);
}  // namespace qcom
