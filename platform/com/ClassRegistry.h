#pragma once
// Object creation: the process's class registry, CoCreateInstance and the ProgID / CLSID look-ups.
// The registry is filled at start-up (the component registers its classes) and read concurrently after;
// every function here is thread-safe.

#include <functional>
#include <string>

#include "platform/com/Unknown.h"

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_ALL = 0x17;
constexpr uint32_t COINIT_MULTITHREADED = 0x0;
constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

namespace qcom {
// Makes a new object and returns S_OK with one reference in *out, or a failure code with *out null.
using ClassFactory = std::function<HRESULT(IUnknown** out)>;
// Registers (or replaces) the class under its CLSID and ProgID (ProgIDs compare case-insensitively).
void registerClass(const CLSID& clsid, const std::wstring& progId, ClassFactory factory);
// Removes a class; false when it was not registered.
bool unregisterClass(const CLSID& clsid);
}  // namespace qcom

// Thread set-up. Nothing is needed on Linux: S_OK on a thread's first call, S_FALSE on later ones.
HRESULT CoInitializeEx(void* reserved, uint32_t coInit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// Accepted and ignored (S_OK).
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServices, void* authService, void* reserved1,
                             uint32_t authnLevel, uint32_t impLevel, void* authList, uint32_t capabilities,
                             void* reserved3);

// The CLSID registered for a ProgID: S_OK, CO_E_CLASSSTRING for an unknown ProgID, E_INVALIDARG for null.
HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid);
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; CO_E_CLASSSTRING when malformed.
HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid);
// Creates the registered class and asks it for riid. REGDB_E_CLASSNOTREG for an unknown class,
// CLASS_E_NOAGGREGATION when outer is not null, E_NOINTERFACE, or the factory's own failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID riid, void** out);
// Objects run in-process from creation: S_OK for any object, E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);
