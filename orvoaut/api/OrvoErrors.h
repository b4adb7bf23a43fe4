#pragma once
// Failure codes and the extended error information of the automation component stand-in.
//
// A failing call publishes an error-information object (IErrorInfo, see platform/com/ErrorInfo.h) that
// also answers IOrvoErrorInfo, which carries the component's own 16-bit error code.

#include "platform/com/ComPtr.h"

// Read, Replace, Update or Clear of a section the storage does not hold.
constexpr HRESULT ORVO_E_SECTION_NOT_FOUND = static_cast<HRESULT>(0x80040F01u);

// The component's code that says the administration server has stopped; published with every
// failure of a server that does not answer (0x800706BA).
constexpr uint16_t ORVO_CODE_SERVER_STOPPED = 1259;

struct IOrvoErrorInfo : IUnknown {
    using Base = IUnknown;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x2A, 0x01}};
    // The module that raised the error (a new BSTR for the caller).
    virtual HRESULT GetModule(BSTR* out) = 0;
    // The component's error code (0 when the error has none).
    virtual HRESULT GetCode(USHORT* out) = 0;
};
inline constexpr const IID& IID_IOrvoErrorInfo = IOrvoErrorInfo::iid;
QCOM_SMARTPTR_TYPEDEF(IOrvoErrorInfo);
