// The gateway's methods on the files of enrollment packages: which file suits a client, and the file's
// bytes with their head.
#include <algorithm>
#include <cctype>

#include "frame/DownloadHeads.h"
#include "frame/TextConversion.h"
#include "gateway/MDMFields.h"
#include "gateway/MDMIds.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "trace/Log.h"

namespace {

// At most 1 MiB is asked for per server call, which bounds the memory one transfer holds. A length
// of 2,500,000 is fetched as 1,048,576, 1,048,576 and finally 402,848 bytes.
constexpr int32_t kFileChunkSize = 0x100000;

[[noreturn]] void refuseFileRequest(const std::string& why) {
    BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(why));
}

// The extension enters a head line and a file name: letters and digits only ("mobileconfig" has 12).
void checkFileExt(const std::string& ext) {
    // The empty test is needed on its own because all_of is true for an empty range. The unsigned
    // char parameter keeps bytes from 0x80 up from reaching isalnum as negative values, which is
    // undefined.
    const bool plain = !ext.empty() && ext.size() <= 16 &&
                       std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); });
    if (!plain) refuseFileRequest("Invalid fileExt: 1 to 16 letters or digits expected");
}

// Ends with the blank line that separates head from body, so the next byte written belongs to the
// file. The caller must then write exactly `len` bytes, since Content-Length has already promised
// them.
void writeFileHead(std::ostream& out, const std::string& userAgent, int32_t len, const std::string& fileExt) {
    const std::string name = "tqmdm." + fileExt;
    out << "Content-Type:" << getMDMPackageName(userAgent) << "\r\n"
        << "Content-Length:" << len << "\r\n"
        << "Accept-Ranges: bytes\r\n"
        << "Content-Disposition: attachment; " << getContentDispositionFileName(toWide(name), name, userAgent)
        << "\r\n\r\n";
    out.flush();
}

}  // namespace

int32_t OrvoautDecorator::GetEnrollmentPackageFileInfo(std::vector<iBVData>* rows, std::string packageId,
                                                       std::string packageType, std::string userAgent,
                                                       iBVData* fileInfo, std::string groupKey) {
    // The returned value is not used; the server call below takes the id as the text that came in.
    gateway::packageIdOf(packageId);
    QLOG_DEBUG << "GetEnrollmentPackageFileInfo userAgent= " << userAgent;
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    IOrvoParamsPtr oPackageFileInfo;
    GW_CREATE_INSTANCE(oPackageFileInfo, "orvoaut.OrvoParams");
    try {
        QLOG_DEBUG << "GetEnrollmentPackageFileInfo FileInfo ";
        oPackageFileInfo = oUserDevices->GetEnrollmentPackageFileInfo(
            _bstr_t(packageId.c_str()), _bstr_t(userAgent.c_str()), _bstr_t(packageType.c_str()));
        QLOG_DEBUG << "GetEnrollmentPackageFileInfo getStatus ";
        const auto status = static_cast<int32_t>(oPackageFileInfo->GetItem(L"TQMDM_ENR_PKG_FILE_STATUS"));
        QLOG_DEBUG << "GetEnrollmentPackageFileInfo status= " << status;
        // Status 1 gives one row per file type to choose from, and status 3 gives one row for a
        // single file. With another status `rows` and `fileInfo` stay as they were, and the
        // returned status is the whole answer.
        if (status == 1) {
            IOrvoCollectionPtr types =
                gateway::objectOf<IOrvoCollectionPtr>(oPackageFileInfo->GetItem(L"TQMDM_ENR_PKG_FILE_TYPE_LIST"));
            const auto count = static_cast<ULONG>(types->GetCount());
            for (ULONG i = 0; i < count; ++i) {
                IOrvoParamsPtr type = gateway::objectOf<IOrvoParamsPtr>(types->GetItem(static_cast<LONG>(i)));
                iBVData row = getPackageFileTypeFieldsMDM();
                fillRow(row, type);
                rows->push_back(std::move(row));
            }
        } else if (status == 3) {
            IOrvoParamsPtr info =
                gateway::objectOf<IOrvoParamsPtr>(oPackageFileInfo->GetItem(L"TQMDM_ENR_PKG_FILE_INFO"));
            // The caller's own row is filled in place and then copied into `rows`, so a status of
            // 3 delivers the same data twice.
            fillRow(*fileInfo, info);
            rows->push_back(*fileInfo);
        }
        return status;
    } catch (const _com_error& e) {
        BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError(e));
    }
}

void OrvoautDecorator::GetEnrollmentPackageFileData(std::string packageId, std::string fileType, std::string fileExt,
                                                    std::string userAgent, int32_t start, int32_t len,
                                                    std::ostream& out, std::string groupKey) {
    // The checks on id, extension and range come before the head is written: once the head is out,
    // a refusal could no longer replace it with an error answer.
    gateway::packageIdOf(packageId);
    checkFileExt(fileExt);
    if (start < 0 || len < 0) refuseFileRequest("Invalid byte range: start and length must not be negative");
    QLOG_DEBUG << "Orvoaut::GetEnrollmentPackageFileData ... start=" << start << " len=" << len;
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    writeFileHead(out, userAgent, len, fileExt);
    const _bstr_t id(packageId.c_str()), type(fileType.c_str());
    // Kept in 64 bits because `start` and `len` may each be close to 2,147,483,647, and their sum
    // would overflow an int32_t.
    LONGLONG position = start;
    int32_t remaining = len;  // the body never runs past the length the head announced
    bool broken = false;
    while (remaining > 0) {
        // A client that went away is no server error: the loop ends, and `broken` keeps the
        // short-length test below from raising.
        if (out.fail()) {
            QLOG_DEBUG << "output stream are closed or broken. finish";
            broken = true;
            break;
        }
        QLOG_DEBUG << "GetEnrollmentPackageFileData startPos= " << position;
        const _variant_t chunk =
            oUserDevices->GetEnrollmentPackageFileData(id, type, position, std::min(kFileChunkSize, remaining));
        const SAFEARRAY* bytes = gateway::byteArrayOf(chunk);
        if (!bytes) {
            QLOG_ERROR << "GetEnrollmentPackageFileData: the server's chunk is no byte array; the transfer fails.";
            BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError());
        }
        // A chunk larger than what is left is cut to `remaining`. With 100 bytes left and 300
        // received, 100 are written, which also keeps the count within int32_t.
        const auto n = static_cast<int32_t>(std::min<ULONG>(bytes->rgsabound[0].cElements, ULONG(remaining)));
        // An empty chunk marks the end of the file. As the loop runs only while bytes are still
        // owed, leaving here leads to the length error below.
        if (n == 0) break;
        QLOG_DEBUG << "GetEnrollmentPackageFileData nData= " << n;
        out.write(static_cast<const char*>(bytes->pvData), n);
        out.flush();
        position += n;
        remaining -= n;
    }
    // The head promised `len` bytes: a shorter answer must fail, never end as if whole.
    if (remaining > 0 && !broken) {
        QLOG_ERROR << "GetEnrollmentPackageFileData: the file ended " << remaining
                   << " bytes before the length announced (" << len << ").";
        BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError());
    }
    QLOG_DEBUG << "...Orvoaut::GetEnrollmentPackageFileData size= " << position;
}
