#pragma once
// IOrvoPackages ("orvoaut.OrvoPackages"): the installation packages of the bound server and the bytes of
// their executable packages (installer files). raw_* return the HRESULT; the wrappers throw _com_error.
// One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoPackages;
QCOM_SMARTPTR_TYPEDEF(IOrvoPackages);

struct IOrvoPackages : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x11}};

    // A new collection of new containers, one per package in the server's order, each holding TQPKG_ID,
    // TQPKG_DN, TQHST_WKS_PRODUCT_NAME, TQHST_WKS_PRODUCT_VERSION (and whatever else the server keeps).
    virtual HRESULT raw_GetPackages(IOrvoCollection** packages) = 0;
    // A new container of the package's items. ORVO_E_NOT_FOUND for an id the server does not hold.
    virtual HRESULT raw_GetPackageInfo(LONG packageId, IOrvoParams** info) = 0;
    // A new collection of the package's executable packages (TQPKG_EXECID, TQPKG_PRODUCT_DN,
    // TQPKG_PRODUCT_VERSION, TQPKG_ModificationDate, ...); -1 lists those of every package.
    // ORVO_E_NOT_FOUND for another id the server does not hold.
    virtual HRESULT raw_GetExecutablePackages(LONG packageId, IOrvoCollection** executables) = 0;
    // The bytes of the executable package from `start`, at most `size`, by the chunk convention
    // (ByteChunks.h): an empty array at and after the end. ORVO_E_NOT_FOUND for an unknown id,
    // E_INVALIDARG for a negative start or size.
    virtual HRESULT raw_GetExecutablePkgData(LONG execId, LONG start, LONG size, VARIANT* chunk) = 0;

    inline IOrvoCollectionPtr GetPackages() {
        IOrvoCollectionPtr packages;
        qcom::checkCall(raw_GetPackages(&packages), this, iid);
        return packages;
    }
    inline IOrvoParamsPtr GetPackageInfo(LONG packageId) {
        IOrvoParamsPtr info;
        qcom::checkCall(raw_GetPackageInfo(packageId, &info), this, iid);
        return info;
    }
    inline IOrvoCollectionPtr GetExecutablePackages(LONG packageId) {
        IOrvoCollectionPtr executables;
        qcom::checkCall(raw_GetExecutablePackages(packageId, &executables), this, iid);
        return executables;
    }
    inline _variant_t GetExecutablePkgData(LONG execId, LONG start, LONG size) {
        _variant_t chunk;
        qcom::checkCall(raw_GetExecutablePkgData(execId, start, size, &chunk), this, iid);
        return chunk;
    }
};
