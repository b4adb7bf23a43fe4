#pragma once
// IOrvoSettingsStorage: sections of settings, each a parameter container, addressed by product, version
// and section name (null texts count as empty). Sections are kept as copies: Read gives a copy, and
// changes reach the storage only through Replace, Update or Clear. Thread-safe.
// raw_* return the HRESULT; the wrappers throw _com_error. A section the storage does not hold gives
// ORVO_E_SECTION_NOT_FOUND (orvoaut/api/OrvoErrors.h) from Read, Replace, Update and Clear.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/OrvoErrors.h"

struct IOrvoSettingsStorage;
QCOM_SMARTPTR_TYPEDEF(IOrvoSettingsStorage);

struct IOrvoSettingsStorage : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x10, 0x04}};

    // A deep copy of the section.
    virtual HRESULT raw_Read(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                             IOrvoParams** out) = 0;
    // The section's content becomes a deep copy of `content` (null: empty).
    virtual HRESULT raw_Replace(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                                IOrvoParams* content) = 0;
    // Each item of `content` is put into the section (added or replaced in place); null changes nothing.
    virtual HRESULT raw_Update(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                               IOrvoParams* content) = 0;
    // As Replace: the whole content is replaced by the given container.
    virtual HRESULT raw_Clear(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section,
                              IOrvoParams* content) = 0;
    // Creates an empty section; an existing section is kept as it is (S_OK).
    virtual HRESULT raw_CreateSection(const OLECHAR* product, const OLECHAR* version, const OLECHAR* section) = 0;
    // A collection of parameter containers with the texts "PRODUCT", "VERSION" and "SECTION", one per
    // section, in creation order.
    virtual HRESULT raw_GetSectionNames(IOrvoCollection** out) = 0;

    inline IOrvoParamsPtr Read(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section);
    inline void Replace(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section, IOrvoParams* content);
    inline void Update(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section, IOrvoParams* content);
    inline void Clear(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section, IOrvoParams* content);
    inline void CreateSection(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section);
    inline IOrvoCollectionPtr GetSectionNames();
};
inline constexpr const IID& IID_IOrvoSettingsStorage = IOrvoSettingsStorage::iid;

inline IOrvoParamsPtr IOrvoSettingsStorage::Read(const _bstr_t& product, const _bstr_t& version,
                                                 const _bstr_t& section) {
    IOrvoParamsPtr out;
    qcom::checkCall(raw_Read(product, version, section, &out), this, iid);
    return out;
}
inline void IOrvoSettingsStorage::Replace(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section,
                                          IOrvoParams* content) {
    qcom::checkCall(raw_Replace(product, version, section, content), this, iid);
}
inline void IOrvoSettingsStorage::Update(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section,
                                         IOrvoParams* content) {
    qcom::checkCall(raw_Update(product, version, section, content), this, iid);
}
inline void IOrvoSettingsStorage::Clear(const _bstr_t& product, const _bstr_t& version, const _bstr_t& section,
                                        IOrvoParams* content) {
    qcom::checkCall(raw_Clear(product, version, section, content), this, iid);
}
inline void IOrvoSettingsStorage::CreateSection(const _bstr_t& product, const _bstr_t& version,
                                                const _bstr_t& section) {
    qcom::checkCall(raw_CreateSection(product, version, section), this, iid);
}
inline IOrvoCollectionPtr IOrvoSettingsStorage::GetSectionNames() {
    IOrvoCollectionPtr out;
    qcom::checkCall(raw_GetSectionNames(&out), this, iid);
    return out;
}
