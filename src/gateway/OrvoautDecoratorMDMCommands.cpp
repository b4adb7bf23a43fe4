// The gateway's methods on the commands of mobile devices, the devices themselves and their journals, and
// enrollment packages.
#include "gateway/MDMFields.h"
#include "gateway/MDMIds.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "trace/Log.h"

namespace {

// Appends a row of the template per item of the collection (each taken as a parameter container); a
// null collection appends nothing.
void appendRows(std::vector<iBVData>* rows, iBVData (*rowTemplate)(), const IOrvoCollectionPtr& items) {
    // Without this check GetCount on the null pointer would raise E_POINTER. Rows already in the
    // vector are kept in either case.
    if (!items) return;
    const auto count = static_cast<ULONG>(items->GetCount());
    for (ULONG i = 0; i < count; ++i) {
        IOrvoParamsPtr item = gateway::objectOf<IOrvoParamsPtr>(items->GetItem(static_cast<LONG>(i)));
        iBVData row = rowTemplate();
        fillRow(row, item);
        rows->push_back(std::move(row));
    }
}

// Decides what a journal row gains beyond its template: coordinates for Location, the number of
// pictures for Photo, nothing for Other.
enum class JournalKind { Other, Location, Photo };

// Needs a row already filled from the record. getLowerValue gives lower case, so the literals must
// be lower case too. Record type 1 with "Mugshot" is a Photo; the same command under record type 2
// is Other, because the type is tested first.
JournalKind kindOf(iBVData& row) {
    if (row.getLowerValue(L"TQMDM_JRNL_RECORD_TYPE") != L"1") return JournalKind::Other;
    const std::wstring command = row.getLowerValue(L"TQMDM_JRNL_CMD_TYPE");
    if (command == L"locate") return JournalKind::Location;
    if (command == L"mugshot") return JournalKind::Photo;
    return JournalKind::Other;
}

// Called only for records that kindOf has found to be a Location or a Photo, as others need not
// carry a command result.
IOrvoParamsPtr commandResultOf(IOrvoParamsPtr& record) {
    return gateway::objectOf<IOrvoParamsPtr>(record->GetItem(L"TQMDM_JRNL_CMD_RESULT"));
}

// For Photo records only: the pictures are a collection nested in the command result.
IOrvoCollectionPtr photosOf(IOrvoParamsPtr& record) {
    return gateway::objectOf<IOrvoCollectionPtr>(commandResultOf(record)->GetItem(L"Photos"));
}

}  // namespace

void OrvoautDecorator::GetCommandsLibraryMDM(std::vector<iBVData>* rows, std::string groupKey) {
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // The library goes out whole, with no device id in the rows, unlike the lists made by
    // GetDecipheredCommandListMDM.
    appendRows(rows, getCommandLibraryFieldsMDM, oUserDevices->GetCommandsLibrary());
}

void OrvoautDecorator::GetDeviceCommandsMDM(int32_t deviceId, std::vector<iBVData>* rows, std::string groupKey) {
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // Appends without clearing. The methods that post, recall or delete a command finish through
    // this one to report the device's commands after the change.
    appendRows(rows, getDeviceCommandFieldsMDM, oUserDevices->GetCommands(deviceId));
}

void OrvoautDecorator::PostCommandMDM(std::vector<iBVData>* rows, std::string deviceId, std::string commandGuid,
                                      std::string commandType, std::string deliverFlags, std::string processFlags,
                                      std::string groupKey) {
    // Parsed first, so an id that is refused raises before anything is posted.
    const int32_t device = gateway::deviceIdOf(deviceId);
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // Both flag texts are converted before the posting, so a bad one cannot leave a command half
    // handled.
    const int32_t deliver = gateway::flagsOf(deliverFlags), process = gateway::flagsOf(processFlags);
    // An empty container: commands posted from here carry no arguments.
    IOrvoParamsPtr oArguments;
    GW_CREATE_INSTANCE(oArguments, "orvoaut.OrvoParams");
    QLOG_DEBUG << "PostCommandMDM deviceID=" << device << " commandType=" << commandType;
    // Not swallowed: a refused posting answered as success would hide that nothing reaches the device.
    oUserDevices->PostCommand(device, _bstr_t(commandGuid.c_str()), _bstr_t(commandType.c_str()), oArguments, deliver,
                              process);
    // Read again after the posting, so the rows show the server's list and not an assumed one.
    GetDeviceCommandsMDM(device, rows, "0");
}

void OrvoautDecorator::RecallCommandMDM(std::vector<iBVData>* rows, std::string deviceId, std::string commandGuid,
                                        std::string commandType, std::string groupKey) {
    const int32_t device = gateway::deviceIdOf(deviceId);
    QLOG_DEBUG << "RecallCommandMDM ...";
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // Each path fills the rows once. On VARIANT_FALSE the list is simply read again; otherwise a
    // command of the same type is posted with an empty GUID and both flags "1", and PostCommandMDM
    // reads the list.
    if (oUserDevices->RecallCommand(_bstr_t(commandGuid.c_str())) == VARIANT_FALSE)
        GetDeviceCommandsMDM(device, rows, "0");
    else
        PostCommandMDM(rows, deviceId, std::string(), commandType, "1", "1", "0");
    QLOG_DEBUG << "...RecallCommandMDM";
}

void OrvoautDecorator::DeleteCommandMDM(std::vector<iBVData>* rows, std::string deviceId, std::string commandGuid,
                                        std::string groupKey) {
    // Needed for the list read after the deletion; the deletion itself goes by the GUID alone.
    // Parsing it first means that a refused id deletes nothing.
    const int32_t device = gateway::deviceIdOf(deviceId);
    QLOG_DEBUG << "DeleteCommandMDM ...";
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    oUserDevices->DeleteCommand(_bstr_t(commandGuid.c_str()));
    GetDeviceCommandsMDM(device, rows, "0");
    QLOG_DEBUG << "...DeleteCommandMDM";
}

void OrvoautDecorator::DeleteDeviceMDM(std::string deviceId, std::string groupKey) {
    const int32_t device = gateway::deviceIdOf(deviceId);
    QLOG_DEBUG << "DeleteDeviceMDM ...";
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // S_FALSE names a device the server does not know: nothing was removed.
    if (oUserDevices->DeleteDevice(device) != S_OK) _com_issue_error(E_POINTER);
    QLOG_DEBUG << "...DeleteDeviceMDM";
}

void OrvoautDecorator::GetDeviceJournalRecords(std::vector<iBVData>* rows, std::string deviceId,
                                               std::string /*groupKey*/) {
    const int32_t device = gateway::deviceIdOf(deviceId);
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToMain(oUserDevices);
    IOrvoCollectionPtr journal = oUserDevices->GetJournalRecords(device);
    // A device without a journal gives no rows and no error.
    if (!journal) return;
    const auto count = static_cast<ULONG>(journal->GetCount());
    for (ULONG i = 0; i < count; ++i) {
        IOrvoParamsPtr record = gateway::objectOf<IOrvoParamsPtr>(journal->GetItem(static_cast<LONG>(i)));
        iBVData row = getJournalFieldsMDM();
        fillRow(row, record);
        // The position in the journal serves as the record's id: it is the recordIndex that
        // GetDeviceJournalRecordPhoto passes to GetItem. Numbering therefore has to count every
        // record, whatever its kind.
        row.addLongParam(L"recordID", static_cast<int32_t>(i));
        switch (kindOf(row)) {
            case JournalKind::Location: {
                iBVData location = getLocationFieldsMDM();
                // The coordinates lie in the nested command result, so they are read into a row of
                // their own and merged by name.
                IOrvoParamsPtr result = commandResultOf(record);
                fillRow(location, result);
                appendFieldsMDM(row, std::move(location));
                break;
            }
            case JournalKind::Photo:
                // Only the number of photos is listed, which keeps image data out of the journal.
                // With 3 photos, the valid photoIndex values are 0 to 2.
                row.addLongParam(L"Photos", photosOf(record)->GetCount());
                break;
            case JournalKind::Other:
                break;
        }
        rows->push_back(std::move(row));
    }
}

_variant_t OrvoautDecorator::GetDeviceJournalRecordPhoto(std::string deviceId, int32_t recordIndex,
                                                         int32_t photoIndex) {
    const int32_t device = gateway::deviceIdOf(deviceId);
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToMain(oUserDevices);
    IOrvoCollectionPtr journal = oUserDevices->GetJournalRecords(device);
    // An empty variant, not an error, says that there is no picture; a record of another kind gets
    // the same answer below.
    if (!journal) return _variant_t();
    IOrvoParamsPtr record = gateway::objectOf<IOrvoParamsPtr>(journal->GetItem(recordIndex));
    iBVData row = getJournalFieldsMDM();
    fillRow(row, record);
    // The same classification as in the listing, made before photosOf opens the nested result that
    // only photo records are known to have.
    if (kindOf(row) != JournalKind::Photo) return _variant_t();
    // Neither index is checked here; one out of range is left to GetItem.
    IOrvoParamsPtr photo = gateway::objectOf<IOrvoParamsPtr>(photosOf(record)->GetItem(photoIndex));
    return photo->GetItem(L"Image");
}

LONGLONG OrvoautDecorator::CreateEnrollmentPackageMDM(std::string baseAddress, std::string /*location*/,
                                                      std::string groupKey) {
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // An explicit VT_NULL, as opposed to the default VT_EMPTY, creates the package without an
    // owner.
    _variant_t noOwner;
    noOwner.vt = VT_NULL;
    // The %s is not filled in here: the package has no id until the call below returns it, so the
    // link is handed over with the placeholder in place.
    const std::string link = baseAddress + "/cgi-bin/tbvwc/?action=getPackageDataQRMDM&packageID=%s";
    return oUserDevices->CreateEnrollmentPackage(&noOwner, 3, 0, 24, _bstr_t(link.c_str()));
}

_variant_t OrvoautDecorator::GenerateQRCodeMDM(std::string text, std::string groupKey) {
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    const _bstr_t content(text.c_str());
    bindToKey(oUserDevices, groupKey);
    return oUserDevices->GenerateQRCode(content, 200, 3);
}

void OrvoautDecorator::DeleteEnrollmentPackageMDM(std::string packageId, std::string groupKey) {
    // Ids run above 2^31: a 32-bit reading would delete another package.
    const int64_t id = gateway::packageIdOf(packageId);
    IOrvoUserDevicesPtr oUserDevices;
    GW_CREATE_INSTANCE(oUserDevices, "orvoaut.OrvoUserDevices");
    bindToKey(oUserDevices, groupKey);
    // The id keeps the 64-bit width that getEnrollmentPackageFieldsMDM declares, so an id taken
    // from a listing row names the same package here.
    oUserDevices->DeleteEnrollmentPackage(id);
}
