#pragma once
// IOrvoResultSet: the records a search found, each a parameter container. Made by the server objects,
// not by ProgID. raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"

struct IOrvoResultSet;
QCOM_SMARTPTR_TYPEDEF(IOrvoResultSet);

struct IOrvoResultSet : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x10, 0x03}};

    virtual HRESULT raw_GetCount(LONG* count) = 0;
    // The record at index (VT_DISPATCH holding its IOrvoParams). DISP_E_BADINDEX outside 0..count-1.
    virtual HRESULT raw_GetItem(LONG index, VARIANT* record) = 0;
    // A new collection of the records start .. start+count-1 (fewer when the set ends before).
    // E_INVALIDARG for a negative start or count; DISP_E_BADINDEX for a start beyond the end.
    virtual HRESULT raw_GetItemsChunk(LONG start, LONG count, IOrvoCollection** out) = 0;

    inline LONG GetCount();
    inline _variant_t GetItem(LONG index);
    inline IOrvoCollectionPtr GetItemsChunk(LONG start, LONG count);
};
inline constexpr const IID& IID_IOrvoResultSet = IOrvoResultSet::iid;

inline LONG IOrvoResultSet::GetCount() {
    LONG count = 0;
    qcom::checkCall(raw_GetCount(&count), this, iid);
    return count;
}
inline _variant_t IOrvoResultSet::GetItem(LONG index) {
    _variant_t record;
    qcom::checkCall(raw_GetItem(index, &record), this, iid);
    return record;
}
inline IOrvoCollectionPtr IOrvoResultSet::GetItemsChunk(LONG start, LONG count) {
    IOrvoCollectionPtr out;
    qcom::checkCall(raw_GetItemsChunk(start, count, &out), this, iid);
    return out;
}
