/*
 * Looks up packages and their executable packages on the server, and streams an executable's bytes
 * to a client. Each method creates its own OrvoPackages object and binds it with bindToMain before
 * the first call, so no state is kept between calls. Searches walk the list from GetPackages and,
 * where executables are needed, pass a package's TQPKG_ID to GetExecutablePackages. The listing
 * turns server items into rows by filling a fixed field list. Streaming asks for consecutive
 * chunks until an empty one arrives.
 */
#include <limits>

#include "frame/TextConversion.h"
#include "gateway/AgentProduct.h"
#include "gateway/DecimalText.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "orvoaut/api/IOrvoPackages.h"
#include "platform/com/SafeArray.h"
#include "records/AttributeLists.h"

namespace {

// Every request asks for the same 1 MiB, the last one too, because the total size is not known
// here. The server's answer may be shorter, and the position advances by what really came.
constexpr LONG kChunkSize = 0x100000;

// The product name as text; an empty one or one that is no text names no product.
std::wstring productCodeOf(IOrvoParamsPtr& package) {
    const _variant_t value = package->GetItem(L"TQHST_WKS_PRODUCT_NAME");
    // The type is tested rather than converted, so a missing item gives an empty string and no
    // conversion error.
    return value.vt == VT_BSTR ? qcom::bstrText(value.bstrVal) : std::wstring();
}

// One row from the package's (or executable package's) items; `displayName`, when not empty,
// replaces TQPKG_DN.
void addPackageRow(IOrvoParamsPtr& package, std::vector<iBVData>* rows, const _bstr_t& displayName) {
    iBVData row = getPackageFields();
    fillRow(row, package);
    if (displayName.length() != 0) row.setParamValue(L"TQPKG_DN", _variant_t(displayName), _variant_t(false));
    rows->push_back(std::move(row));
}

// The file-name text without control characters, so that it cannot end the head line early.
std::string headSafe(const std::string& text) {
    // Drops bytes below 0x20 and the byte 0x7F, so "a\r\nb" becomes "ab". The cast to unsigned
    // keeps UTF-8 bytes from 0x80 up, which would be negative as signed chars and would be
    // dropped.
    std::string out;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

}  // namespace

bool OrvoautDecorator::IsPackageID_Zudrin(std::string packageId) {
    IOrvoPackagesPtr oPackages;
    GW_CREATE_INSTANCE(oPackages, "orvoaut.OrvoPackages");
    bindToMain(oPackages);
    IOrvoParamsPtr package = oPackages->GetPackageInfo(decimalLong(packageId));
    const std::wstring product = productCodeOf(package);
    // The empty test keeps a package without a product name from matching, whatever the constant
    // holds.
    return !product.empty() && product == kAgentProductCode;
}

int32_t OrvoautDecorator::GetPrivatePackageID(std::string productCode) {
    QLOG_DEBUG << "GetPrivatePackageID...";
    IOrvoPackagesPtr oPackages;
    GW_CREATE_INSTANCE(oPackages, "orvoaut.OrvoPackages");
    bindToMain(oPackages);
    IOrvoCollectionPtr packages = oPackages->GetPackages();
    const LONG count = packages->GetCount();
    const std::wstring wanted = toWide(productCode);
    // The first package with the wanted product wins. An empty `productCode` matches nothing,
    // since packages without a name are passed over, and the result is then -1.
    for (LONG i = 0; i < count; ++i) {
        auto package = gateway::objectOf<IOrvoParamsPtr>(packages->GetItem(i));
        const std::wstring product = productCodeOf(package);
        if (!product.empty() && product == wanted) return static_cast<int32_t>(package->GetItem(L"TQPKG_ID"));
    }
    QLOG_DEBUG << "...GetPrivatePackageID";
    return -1;
}

// Finds the executable by its TQPKG_EXECID through the packages that own it and builds its name.
// For id "12", product "Agent" and version "1.2" the short form is "Agent_1.2" and the long one
// "12.<date>.Agent_1.2". `name` is left untouched when nothing matches, so the caller has to give
// it a starting value.
void OrvoautDecorator::CreatePackageName(std::string execId, std::wstring* name, bool longForm) {
    IOrvoPackagesPtr oPackages;
    GW_CREATE_INSTANCE(oPackages, "orvoaut.OrvoPackages");
    bindToMain(oPackages);
    const int32_t wanted = decimalLong(execId);
    IOrvoCollectionPtr packages = oPackages->GetPackages();
    const LONG count = packages->GetCount();
    for (LONG i = 0; i < count; ++i) {
        auto package = gateway::objectOf<IOrvoParamsPtr>(packages->GetItem(i));
        IOrvoCollectionPtr executables =
            oPackages->GetExecutablePackages(static_cast<int32_t>(package->GetItem(L"TQPKG_ID")));
        const LONG execCount = executables->GetCount();
        for (LONG j = 0; j < execCount; ++j) {
            auto executable = gateway::objectOf<IOrvoParamsPtr>(executables->GetItem(j));
            if (static_cast<int32_t>(executable->GetItem(L"TQPKG_EXECID")) != wanted) continue;
            const std::wstring shortForm = _bstr_t(executable->GetItem(L"TQPKG_PRODUCT_DN")).wstr() + L"_" +
                                           _bstr_t(executable->GetItem(L"TQPKG_PRODUCT_VERSION")).wstr();
            // This row is never returned; it serves to turn the raw date item into the text that a
            // row gives for a date.
            iBVData row = getPackageFields();
            row.addDateParam(L"TQPKG_ModificationDate", executable->GetItem(L"TQPKG_ModificationDate"));
            const std::wstring date = row.getLowerValue(L"TQPKG_ModificationDate");
            *name = longForm ? toWide(execId) + L"." + date + L"." + shortForm : shortForm;
            // Leaves the inner loop only. The outer loop still goes through the remaining
            // packages.
            break;
        }
    }
}

void OrvoautDecorator::GetPackageData(std::string fileName, std::string execId, std::ostream& out, bool writeHead) {
    QLOG_DEBUG << "Orvoaut::GetPackageData ... ";
    IOrvoPackagesPtr oPackages;
    GW_CREATE_INSTANCE(oPackages, "orvoaut.OrvoPackages");
    bindToMain(oPackages);
    QLOG_DEBUG << "Orvoaut::GetPackageData init - YES ";
    // The head carries no Content-Length, because the size is known only after the last chunk.
    // `fileName` is placed directly after "attachment; ", so it must bring the whole parameter and
    // not the bare name.
    if (writeHead) {
        out << "Content-Type: application/exe\r\n"
            << "Content-Disposition: attachment; " << headSafe(fileName) << "\r\n\r\n";
        out.flush();
    } else {
        QLOG_DEBUG << "skip http headers";
    }
    const int32_t id = decimalLong(execId);
    LONG position = 0;
    for (;;) {
        // Tested before each request, including the one that returns the empty end chunk, so a
        // failed write of the last data is caught here as well.
        if (!out.good()) {
            QLOG_DEBUG << "output stream are closed or broken. finish";
            // The package is incomplete: the caller must not take what was written for the whole.
            BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError());
        }
        QLOG_DEBUG << "Orvoaut::GetPackageData  oPackages->GetExecutablePkgData startPos= " << position;
        const _variant_t chunk = oPackages->GetExecutablePkgData(id, position, kChunkSize);
        const SAFEARRAY* bytes = gateway::byteArrayOf(chunk);
        if (!bytes) {
            QLOG_DEBUG << "Orvoaut::GetPackageData the chunk is no byte array.";
            BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError());
        }
        const ULONG size = bytes->rgsabound[0].cElements;
        if (size == 0) break;
        // Refuses a chunk that would carry `position` past the range of LONG. At position
        // 2,147,000,000 only 483,647 more bytes fit, so a full chunk of 1,048,576 is refused
        // before it is written. The subtraction cannot wrap, as `position` is never negative.
        if (size > static_cast<ULONG>(std::numeric_limits<LONG>::max() - position)) {
            QLOG_DEBUG << "Orvoaut::GetPackageData the package is too large.";
            BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError());
        }
        out.write(static_cast<const char*>(bytes->pvData), static_cast<std::streamsize>(size));
        out.flush();
        position += static_cast<LONG>(size);
        QLOG_DEBUG << "Orvoaut::GetPackageData size= " << size;
    }
    QLOG_DEBUG << "...Orvoaut::GetPackageData size= " << position;
}

// Old contents of `rows` are dropped first, so a later failure leaves a cleared or partly filled
// list. With `flag` 1 the rows are executable packages, and a package without executables adds
// none; with other values there is one row per package.
void OrvoautDecorator::GetPackages(std::vector<iBVData>* rows, int flag) {
    QLOG_DEBUG << "OrvoautDecorator::GetPackages() Clear result.";
    rows->clear();
    QLOG_DEBUG << "Define IOrvoPackagesPtr.";
    IOrvoPackagesPtr oPackages;
    GW_CREATE_INSTANCE(oPackages, "orvoaut.OrvoPackages");
    QLOG_DEBUG << "oPackages created. Assign oAdmServer.";
    bindToMain(oPackages);
    QLOG_DEBUG << "Call oPackages->GetPackages()";
    IOrvoCollectionPtr packages = oPackages->GetPackages();
    const LONG count = packages->GetCount();
    QLOG_DEBUG << "oPackegesEnum->Count=" << count;
    for (LONG i = 0; i < count; ++i) {
        QLOG_DEBUG << "Package #" << i;
        if (flag != 1) {
            auto package = gateway::objectOf<IOrvoParamsPtr>(packages->GetItem(i));
            addPackageRow(package, rows, _bstr_t());
            continue;
        }
        QLOG_DEBUG << "oPackegesEnum->GetItem(" << i << ")";
        auto package = gateway::objectOf<IOrvoParamsPtr>(packages->GetItem(i));
        // Read once from the owning package and handed to each of its executables, whose rows then
        // show the package's display name in place of their own.
        const _bstr_t displayName(package->GetItem(L"TQPKG_DN"));
        const int32_t packageId = static_cast<int32_t>(package->GetItem(L"TQPKG_ID"));
        QLOG_DEBUG << "oPackages->GetExecutablePackages(nPackagesId)";
        IOrvoCollectionPtr executables = oPackages->GetExecutablePackages(packageId);
        const LONG execCount = executables->GetCount();
        QLOG_DEBUG << "oExecPackegesEnum->Count=" << execCount;
        for (LONG j = 0; j < execCount; ++j) {
            QLOG_DEBUG << "oExecPackegesEnum->GetItem(" << j << ")";
            auto executable = gateway::objectOf<IOrvoParamsPtr>(executables->GetItem(j));
            addPackageRow(executable, rows, displayName);
        }
    }
    QLOG_DEBUG << "OrvoautDecorator::GetPackages() done";
}
