#pragma once
// OrvoautDecorator: the gateway between one console client and the administration server.
//
// It keeps one connected proxy for the main server (gAdmServer) and one per listed virtual server, and
// every operation picks the proxy that the request's group key names:
//   "0"                     the main server ("0:" + id: one of its groups);
//   "2:" + vs id + ":" + id a virtual server's group; its key prefix "2:" + vs id names its proxy.
// Operations create their automation objects per call (each creation a guarded step, ComStep.h); a
// failed creation raises cgictl::Error::InternalServerError, a refused connection AuthenticationError,
// and every later failing component call the component's _com_error, unchanged.
//
// Not thread-safe: one command of one session uses a gateway at a time. Not copyable.

#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include "gateway/GatewayClock.h"
#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoGroups.h"
#include "orvoaut/api/IOrvoHosts.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoProxy.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"
#include "orvoaut/api/IOrvoUserDevices.h"
#include "records/BVAdvancedParams.h"
#include "records/TextRows.h"
#include "records/iBVData.h"

namespace bvclient {
class ComOnFileSystemSerializer;
}

class OrvoautDecorator {
public:
    // Loads the four task display names (string resources 101 to 104; a missing one fails with the
    // resource loader's std::runtime_error). Every COM pointer starts empty. `clock` times the gateway's
    // waits and dates the tasks it makes; `diagramPasses` bounds CreateDiagram's statistics passes.
    explicit OrvoautDecorator(std::shared_ptr<gateway::IGatewayClock> clock = gateway::systemClock(),
                              int diagramPasses = 30);
    // Disconnects the main proxy (a failure is logged at Debug, never raised), then releases everything.
    ~OrvoautDecorator();
    OrvoautDecorator(const OrvoautDecorator&) = delete;
    OrvoautDecorator& operator=(const OrvoautDecorator&) = delete;

    // ---- Connection ----
    // Connects the main server: password logon, or the thread's identity when `negotiate` is exactly
    // "true". Returns the server's id of the user, or -1 when the server does not give it.
    // AuthenticationError when refused; BVVersionError (after Disconnect) below server version 0xA1000.
    int Connect(const std::string& address, const std::string& port, const std::string& userName,
                const std::string& password, const std::string& vServerName, const std::string& negotiate,
                bool throughGw);
    // E_POINTER when never connected; the component's error when the call fails.
    void Disconnect();
    // Connects one virtual server with the texts of the last Connect and keeps its proxy under `key`
    // (replacing an earlier one). Returns -1. AuthenticationError when refused.
    int ConnectServer(const std::string& key, const std::string& vServerName);

    // The part of the key before its last ':' ("0" when it has none).
    static std::string KeyPrefix(std::string key);
    // The proxy for the key: gAdmServer for "0" and for the prefix "0"; else the virtual server's proxy
    // kept under the prefix, or an empty pointer (no entry is added).
    IOrvoProxyPtr ProxyForKey(std::string key);
    // For "0" the cached main-server object; otherwise a new object bound to ProxyForKey(key).
    IOrvoGroupsPtr getOrvoGroupsPtr(std::string key);
    IOrvoHostsPtr getOrvoHostsPtr(std::string key);

    // What a connection keeps, read-only; the references live as long as the gateway.
    struct Kept {
        const std::string& gUserName;
        const IOrvoProxyPtr& gAdmServer;
        const IOrvoGroupsPtr& gGroups;
        const IOrvoHostsPtr& gHosts;
        const IOrvoParamsPtr& gOldTaskResult;
        const std::map<std::string, IOrvoProxyPtr>& gServerProxies;
        const std::wstring& gDeploymentTaskName;
    };
    Kept kept() const;

    // ---- The method frame (MethodFrame.h): binding a server object right after its creation step ----
    // Binds the object to ProxyForKey(key). cgictl::Error::InternalServerError, before any call, when the
    // key names no connected server; _com_error(E_POINTER) for an empty object; the binding's _com_error.
    void bindToKey(IOrvoServerObject* object, std::string key);
    // Binds the object to gAdmServer. _com_error(E_POINTER) for an empty object or a gateway that never
    // connected; the binding's _com_error.
    void bindToMain(IOrvoServerObject* object);

    // ---- Server properties, virtual servers, password (main server) ----
    // The property reads raise the component's error when the property cannot be read or converted.
    bool isAlive();
    int GetVServerId();
    _bstr_t GetServerHostName();
    int GetUserId(std::string unused);
    int GetServerVersion();
    int GetRootGroupId();
    // Appends one row per virtual server (never clears `rows`) and connects each one (ConnectServer).
    void GetVServers(std::vector<iBVData>* rows, int32_t id);
    // Changes the password of the user the server reports for this connection; `userIdText` is not used.
    void ChangeUserPassword(std::string userIdText, std::string oldPassword, std::string newPassword);

    // ---- Groups and host counts ----
    // Clears `rows`, then: for a negative id the root row and the unsorted-hosts row (id -2); otherwise
    // the direct subgroups of the group, each keyed with the key's prefix.
    void GetGroups(std::vector<iBVData>* rows, int32_t groupId, std::string key);
    void AddGroupTree(std::vector<iBVData>* rows, IOrvoCollectionPtr subgroups, std::string prefix);
    // The number of the main server's hosts matching MakeHostStatusFilter(groupID, filter, "").
    int GetCountHosts(std::string groupID, std::string filter);
    // Filter texts of the server's filter language. Values that enter the text are checked first:
    // cgictl::Error::InvalidRequestError for a group id that is no integer, a status that is no number,
    // a critical bit outside 0..31 or a protection state that is no number.
    static _bstr_t MakeHostStatusFilter(std::string groupID, std::string filter, std::string filter_critical);
    static _bstr_t MakeAVBasesFilter(std::string list);
    static _bstr_t MakeRTPStateFilter(std::string list);

    // ---- Host lists ----
    // Clears `rows` and fills them with the hosts of one list (kind 0 status, 1 bases age, 2 protection
    // state, 3 viruses, other: every host) found on the key's server, sorted by `sortBy`. Only the group
    // "-2" is paged (a page below 1 reads as 1); otherwise every host is returned and `page` is kept.
    void GetHosts_(std::vector<iBVData>* rows, int& page, int pageSize, int& count, int& start, int& finish,
                   std::string groupId, std::string key, std::string filter, std::string filterCritical,
                   std::string sortBy, bool descending, int listKind);
    // Deletes the host on the main server. E_POINTER when never connected.
    void RemoveHost(std::string hostName);

    // ---- Licence records (main server) ----
    // Clears `rows` and fills one page (a page past the end, or below 1, falls back to page 1).
    void GetLicenses(std::vector<iBVData>* rows, int& page, int pageSize, int& count, int& start, int& finish);

    // ---- Host details ----
    // Clears `rows`; appends the host's detail row, or nothing (logged) when it cannot be read.
    void GetHostInfo(std::vector<iBVData>* rows, std::string hostName, std::string key);
    // Clears `rows`; one row per product of the fixed list that the host reports. The component's error
    // when the host cannot be read.
    void GetHostAppInfo(std::vector<iBVData>* rows, std::string hostName, std::string key);
    // Appends the host's host-list row, or nothing (Debug "Host with id=<name> not found").
    void AddPrivateHostInfoShort(std::vector<iBVData>* rows, std::string hostName, std::string key);

    // ---- Mobile devices (OrvoautDecoratorMDM.cpp, OrvoautDecoratorIOSMDM.cpp) ----
    // Each appends to the caller's rows unless it says it clears them; rows appended before a failure
    // stay. Every component failure after the creation steps leaves as the component's _com_error.
    // Appends one row per mobile-device user of the key's server.
    void GetUsersMDM(std::vector<iBVData>* rows, std::string groupKey);
    // The user's devices with their commands (GetDevicesMDM), then the packages (GetPackagesMDM).
    void GetObjectsMDM(std::string userId, std::vector<iBVData>* devices, std::vector<iBVData>* commands,
                       std::vector<iBVData>* packages, std::string groupKey);
    // Empty `userId`: every device of the key's server, with its host's recovery code and latest value,
    // commands deciphered from the mask's seven low bits. Otherwise the devices the main server finds
    // for the owner id `userId` (hex digits in pairs, else cgictl::Error::InvalidRequestError before any
    // server call), commands deciphered from the whole mask.
    void GetDevicesMDM(std::vector<iBVData>* devices, std::vector<iBVData>* commands, std::string userId,
                       std::string groupKey);
    // Clears `rows`, then the device of that id (decimal digits within 32 bits, else
    // cgictl::Error::InvalidRequestError) with the fields of its type ("apple", "as", "tep"), found on
    // the main server.
    void GetDeviceAdvancedInfoMDM(std::vector<iBVData>* rows, std::string deviceId, std::string deviceType);
    // One row per library command whose bit is in `supportedCommands`, each with "deviceID".
    void GetDecipheredCommandListMDM(int32_t deviceId, LONGLONG supportedCommands, IOrvoCollectionPtr commandsLibrary,
                                     std::vector<iBVData>* rows, std::string groupKey);
    // ---- Device commands (OrvoautDecoratorMDMCommands.cpp) ----
    // Device ids in text are decimal digits within 32 bits, else cgictl::Error::InvalidRequestError
    // before any server call; flags are read as gateway::flagsOf (MDMIds.h). The lists that end a
    // posting, recall or deletion are read on the main server (key "0").
    // Appends one row per library command.
    void GetCommandsLibraryMDM(std::vector<iBVData>* rows, std::string groupKey);
    // Appends one row per command of the device.
    void GetDeviceCommandsMDM(int32_t deviceId, std::vector<iBVData>* rows, std::string groupKey);
    // Posts the command (empty arguments) and appends the device's commands; a refused posting or a
    // failed listing leaves as its error.
    void PostCommandMDM(std::vector<iBVData>* rows, std::string deviceId, std::string commandGuid,
                        std::string commandType, std::string deliverFlags, std::string processFlags,
                        std::string groupKey);
    // Recalls the command; when the server recalled it, posts its type again (new GUID, flags 1 and 1)
    // on the main server. Appends the device's commands.
    void RecallCommandMDM(std::vector<iBVData>* rows, std::string deviceId, std::string commandGuid,
                          std::string commandType, std::string groupKey);
    // Deletes the command (the server's answer is not looked at) and appends the device's commands.
    void DeleteCommandMDM(std::vector<iBVData>* rows, std::string deviceId, std::string commandGuid,
                          std::string groupKey);
    // Removes the device; a success code other than S_OK (an unknown device) is _com_error(E_POINTER).
    void DeleteDeviceMDM(std::string deviceId, std::string groupKey);
    // ---- Enrollment packages (OrvoautDecoratorMDMCommands.cpp) ----
    // Creates a package (no owner, protocol 3, delivery 0, 24 hours) whose link is `baseAddress`
    // followed by the "getPackageDataQRMDM" action with the id; returns the new id. `location` unused.
    LONGLONG CreateEnrollmentPackageMDM(std::string baseAddress, std::string location, std::string groupKey);
    // The server's QR code image (200 pixels, level 3) of the text, unchanged.
    _variant_t GenerateQRCodeMDM(std::string text, std::string groupKey);
    // Deletes the package; the id is decimal digits within 64 bits, else
    // cgictl::Error::InvalidRequestError before any server call.
    void DeleteEnrollmentPackageMDM(std::string packageId, std::string groupKey);
    // ---- Enrollment package files (OrvoautDecoratorMDMFiles.cpp) ----
    // Both check before any server call and before anything is written (else
    // cgictl::Error::InvalidRequestError): the package id is decimal digits within 64 bits.
    // Asks which file of the package suits the client (`packageType` when not empty, else `userAgent`)
    // and returns the server's file status: 1 appends one TQMDM_ENR_PKG_FILE_TYPE/_TYPE_DN row per file
    // type; 3 fills `fileInfo`'s fields from the server's (the caller made it with TQMDM_ENR_PKG_FILE_TYPE,
    // _SIZE and _EXT) and appends a copy of it; any other status appends and fills nothing. A component
    // failure after the creation steps leaves as cgictl::Error::InternalServerError made from it (rows
    // appended before it stay); a failed binding as the component's _com_error.
    int32_t GetEnrollmentPackageFileInfo(std::vector<iBVData>* rows, std::string packageId, std::string packageType,
                                         std::string userAgent, iBVData* fileInfo, std::string groupKey);
    // Writes the whole answer to `out`: the head (content type by user agent, "Content-Length:" `len`,
    // "Accept-Ranges: bytes", the attachment name "tqmdm.<fileExt>"; no status line), then the file of
    // type `fileType` from byte `start`, read in chunks of 1 MiB, ending after `len` bytes. Also checked
    // first: `fileExt` is 1-16 ASCII letters or digits, `start` and `len` not negative. A file that ends
    // before `len` bytes ends the body short (logged at Error), as does a chunk that is no byte array; a
    // stream that fails ends the transfer quietly. A failing chunk read leaves as the component's
    // _com_error with the head and earlier chunks already written. At most one chunk is held.
    void GetEnrollmentPackageFileData(std::string packageId, std::string fileType, std::string fileExt,
                                      std::string userAgent, int32_t start, int32_t len, std::ostream& out,
                                      std::string groupKey);
    // ---- Device journal (OrvoautDecoratorMDMCommands.cpp), read on the main server ----
    // Appends one row per journal record with "recordID" (its position); location records (command type
    // "locate", record type 1, any case) add the position fields, photo records ("mugshot", 1) "Photos"
    // with the number of photos. No journal: no rows. `groupKey` is unused.
    void GetDeviceJournalRecords(std::vector<iBVData>* rows, std::string deviceId, std::string groupKey);
    // The "Image" of the record's photo; VT_EMPTY without a journal or for a record that is no photo
    // record. The indexes go to the server unchecked: out of its range is its COM error.
    _variant_t GetDeviceJournalRecordPhoto(std::string deviceId, int32_t recordIndex, int32_t photoIndex);
    // Every enrollment package of the key's server but those with no link in state 2; `userId` unused.
    void GetPackagesMDM(std::string userId, std::vector<iBVData>* rows, std::string groupKey);
    // Main-server searches: clear `rows`, then one row per record of the whole result (`commandRows`
    // gains the devices' commands); on return start = 0, finish = count = the number found.
    void FindDevicesMDM(std::vector<iBVData>* rows, std::vector<iBVData>* commandRows, int& start, int& finish,
                        int& count, std::string filter, std::string sortField, bool sortDescending);
    void FindUsersMDM(std::vector<iBVData>* rows, int& start, int& finish, int& count, std::string sortField,
                      bool sortDescending, std::string filter);
    void FindGroupsMDM(std::vector<iBVData>* rows, int& start, int& finish, int& count, std::string sortField,
                       bool sortDescending, std::string filter);
    // The iOS section (product "TQIOSMDM") of the host, read on the main server; `groupKey` is unused.
    IOrvoParamsPtr getIOSMDMSection(std::string sectionName, std::string hostName, std::string groupKey);
    // Appends the section as compact JSON to `out` (nothing when it cannot be read).
    void GetIOSMDMSettingsSection(std::ostream& out, std::string sectionName, std::string hostName,
                                  std::string groupKey);
    // The recovery code (UTF-8) of the one main-server host with that id; empty when no single host
    // matches, the code cannot be read, or the id holds '"', '\\', '*' or a control character.
    std::string GetAntiTheftRecoveryCode(std::string hostId);
    // ---- Installation packages (main server) ----
    // Ids in text read as C's strtol reads a 32-bit long (leading digits, 0 without any, clamped).
    // Whether the package's product is the agent product (kAgentProductCode); a product name that is
    // empty or no text is not. The component's error for an unknown package.
    bool IsPackageID_Zudrin(std::string packageId);
    // The id of the first package (in the server's order) of the product, -1 when none has it.
    int32_t GetPrivatePackageID(std::string productCode);
    // Writes the executable package's name into *name: "<product>_<version>", or in the long form
    // "<execId text>.<modification date as Unix seconds>.<product>_<version>". The last package
    // listing the executable gives the name; none: *name is left as it is.
    void CreatePackageName(std::string execId, std::wstring* name, bool longForm);
    // Streams the executable package into `out`, chunk by chunk (never more than one chunk held), after
    // the head "Content-Type: application/exe" / "Content-Disposition: attachment; <fileName>" when
    // `writeHead`. `fileName` is written as given (the caller makes it, extension included), without
    // its control characters. cgictl::Error::InternalServerError when the stream breaks before the
    // end, or a chunk is not a one-dimensional byte array: the bytes written so far are incomplete.
    void GetPackageData(std::string fileName, std::string execId, std::ostream& out, bool writeHead);
    // Clears `rows`, then one row per package (flag other than 1) or per executable package of every
    // package (flag 1, TQPKG_DN the package's display name unless that is empty).
    void GetPackages(std::vector<iBVData>* rows, int flag);

    // ---- The console's own tasks ----
    // A new, unbound container of the event-notification settings of the console's tasks ("ERR",
    // "INF", "WRN"); the display name does not enter it.
    IOrvoParamsPtr CreatePrivateTaskInfo_EVPNotifications(std::wstring displayName);
    // Replaces the main server's deployment task (gDeploymentTaskName) by one for the hosts and starts
    // it. Accounts pair users and passwords by position; cgictl::Error::InvalidRequestError, before any
    // change, when there are fewer passwords than users. The old task is deleted only once the new
    // one's parameters are built. Passwords never reach the trace.
    void CreateDeploymentTaskForHosts(const std::vector<std::string>* vHosts, std::string sPackageId,
                                      const std::vector<std::string>* vUsers,
                                      const std::vector<std::string>* vPasswords);

    // ---- Task lookup and control (the key's server) ----
    // The id of the first task (in the server's list) whose DisplayName is exactly `displayName`, into
    // *taskId; false (and *taskId unchanged) when none.
    bool GetPrivateTaskId(std::wstring displayName, std::string* taskId, std::string key);
    // Whether the task's newest task-state event has the state 1 or 32.
    bool isTaskRun(std::string taskId, std::string key);
    // Stops and deletes the task of the display name; nothing when there is none. A failing stop
    // leaves the task.
    void DeleteTask(std::wstring displayName, std::string key);
    void DeleteTaskId(std::string taskId, std::string key);
    // Both first keep the task's newest task-state event in gOldTaskResult (an empty container when
    // it has none).
    void RunTask(std::string taskId, std::string key);
    void CancelTask(std::string taskId, std::string key);

    // ---- Task history and statistics (the key's server) ----
    // The task's newest task-state event, or null.
    IOrvoParamsPtr GetPrivateLastTaskResult(std::string taskId, std::string key);
    // Sets every field of the record from the statistics item of the same name. A failing statistics
    // call, item read or conversion raises cgictl::Error::InternalServerError.
    void GetTaskStatistics(std::string taskId, BVAdvancedParams* record, std::string key);

    // ---- Policies (main server) ----
    // Creates an inactive policy in the group and returns its id. For the products TQUMDM_PRODUCT and
    // TQMOBILE both of the product's templates (InstallPath + "/" + file name) are loaded first: a
    // template that is missing, unreadable or no JSON object, or an empty installPath, raises
    // cgictl::Error::InternalServerError before anything is created. The templates then fill the new
    // policy's ".MainSection" and TQEVP_NF_SECTION; a failing section call raises the component's error
    // (the policy stays).
    int32_t AddPolicy(std::string name, std::string product, std::string version, int32_t groupId,
                      std::string installPath);
    // The readers append one compact JSON value to `out`, or nothing when they fail: never part of one.
    void GetPolicyGeneral(std::ostream& out, int32_t policyId);
    // ".MainSection" of the product and version; a failing read is logged and absorbed (nothing written).
    void GetPolicySettings(std::ostream& out, std::string product, std::string version, int32_t policyId);
    // ".MainSection" of TQUMDM_PRODUCT "1.0". A missing section (ORVO_E_SECTION_NOT_FOUND) is created
    // with {"TQPRSS_Mnd":false,"TQPRSS_Val":{}} and nothing is written; any other failure raises and
    // changes nothing.
    void GetPolicyUMDMSettings(std::ostream& out, int32_t policyId);
    void GetPolicyEventSettings(std::ostream& out, int32_t policyId);
    // The executable packages of every package, as an array.
    void GetMobileContainer(std::ostream& out);
    // The licence records (the fields of getLicenseFields), as an array; nothing without records.
    void GetMobileLicenses(std::ostream& out);
    // The writers convert their JSON text first: text that does not parse, or whose root is no object,
    // raises cgictl::Error::InvalidRequestError and nothing reaches the server.
    // Updates the items of the section (items not sent stay).
    void SetPolicySettings(int32_t policyId, std::string product, std::string version, std::string json,
                           std::string section);
    void UpdatePolicyData(int32_t policyId, std::string json);

    // ---- Policy profiles (always the main server; the group key is not used) ----
    // Readers: one compact JSON value appended to `out` (the order as an array, the list and a profile as
    // objects, a profile's sections with their contents as sectionDescriptorsToJSON writes them). A failure
    // after the binding is logged ("<operation> nPolicyID = <id> - error!!!") and absorbed: nothing is
    // written.
    void GetPolicyProfilesPriorities(std::ostream& out, int32_t nPolicyID, std::string key);
    void GetPolicyProfilesEnums(std::ostream& out, int32_t nPolicyID, std::string key);
    void GetPolicyProfile(std::ostream& out, int32_t nPolicyID, std::string name, std::string key);
    void GetPolicyProfileSettings(std::ostream& out, int32_t nPolicyID, std::string name, std::string key);
    // Changes: `out` is not written. A failure is logged as above and raised: the component's error as it
    // is; JSON text that does not parse, or whose root is not the kind asked for, as
    // cgictl::Error::InvalidRequestError before anything is sent. An empty text is an empty array or object.
    // `names`: a JSON array of every profile name in the new order.
    void PutPolicyProfilesPriorities(std::ostream& out, int32_t nPolicyID, std::string names, std::string key);
    void RenamePolicyProfile(std::ostream& out, int32_t nPolicyID, std::string oldName, std::string newName,
                             std::string key);
    void DeletePolicyProfile(std::ostream& out, int32_t nPolicyID, std::string name, std::string key);
    // Puts the attributes of the JSON object into the profile's.
    void UpdatePolicyProfilePriorities(std::ostream& out, int32_t nPolicyID, std::string name, std::string attributes,
                                       std::string key);
    // Adds the profile (last in priority) and fills its ".MainSection" of TQUMDM_PRODUCT "1.0" with the
    // profile data (IOrvoSettingsStorage::Update). Both texts are converted first; when the section
    // cannot be filled the new profile is deleted again (best effort) before the error is raised. The
    // log line is "AddPolicyProfile nPolicyID = <id> - error: <text>". `installPath` is not used.
    void AddPolicyProfile(std::ostream& out, int32_t nPolicyID, std::string name, std::string attributes,
                          std::string key, std::string installPath, std::string profileData);
    // Fetches the profile's storage, then writes ".MainSection" of the product and version when
    // `settings` is not empty and the profile's attributes when `general` is not empty. Both texts are
    // converted before the first write. Every failure is raised, nothing is logged for it.
    void SetAndUpdatePolicyProfileSettings(int32_t nPolicyID, std::string product, std::string version,
                                           std::string settings, std::string general, std::string name);

    // ---- iOS settings as Apple configuration profiles (main server) ----
    // The section is ".MainSection" of TQUMDM_PRODUCT "1.0" in the policy's or the named profile's storage;
    // its TQPRSS_Val item "iOS" holds the iOS settings.
    //
    // Import: `plistText` is the whole profile (UTF-8 plist XML). The section is written once, last, with
    // IOrvoSettingsStorage::Clear: "iOS" becomes the profile's settings, each keeping the stored lock
    // (TQPRSS_Mnd) where the stored settings hold it too; payloads pair by their PayloadIdentifier; stored
    // settings and payloads the profile lacks are gone. Every other item of TQPRSS_Val ("ActiveSync"
    // among them) and the section's own TQPRSS_Mnd are kept as stored. A stored TQPRSS_Val without "iOS"
    // counts as no stored settings. Every failure is raised and leaves the section unchanged (unless the
    // final write itself fails): text that is no plist as the conversion's error, a merge that fails as
    // cgictl::Error::InternalServerError, a component failure (a missing section, an "iOS" or
    // "ActiveSync" that is not a container) as its _com_error. `out` is not written.
    void ImportPolicyFromPlistXML(std::ostream& out, std::string plistText, int32_t policyId);
    void ImportPolicyFromPlistXMLToPolicyProfile(std::ostream& out, std::string profileName, std::string plistText,
                                                 int32_t policyId);
    static void ImportPolicyStorageFromPlistXML(IOrvoSettingsStoragePtr storage, std::string plistText);
    // Export: writes the profile of the stored iOS settings as the file `folder` + "/" (unless it ends with
    // one) + "temp.mobileconfig", replacing it whole (written apart, then renamed; mode 0600), and then
    // writes exactly that path into `out`, nothing else. A folder that is no directory, or a file that
    // cannot be written, is logged at Error ("Can't open the file <path> so can't serve it."), leaves `out`
    // empty and raises nothing. A section, TQPRSS_Val or "iOS" that cannot be read raises the component's
    // _com_error, a conversion failure its error; neither the file nor `out` is touched then.
    void ExportPolicyToPlistXML(std::ostream& out, std::string folder, int32_t policyId);
    void ExportPolicyToPlistXMLFromPolicyProfile(std::ostream& out, std::string profileName, std::string folder,
                                                 int32_t policyId);
    static void ExportPolicyStorageToPlistXML(IOrvoSettingsStoragePtr storage, std::ostream& out, std::string folder);

    // ---- Policy list, deletion and status (the key's server) ----
    // Appends one getPolicyFieldsList row per policy of the group.
    void GetPolicyList(std::vector<iBVData>* rows, int32_t groupId, std::string key);
    void DeletePolicy(int32_t policyId, std::string key);
    // Status 0 inactive, 1 active, 2 the server's third status; whether the server set it. Any other
    // status calls nothing and gives false.
    bool SetPolicyStatus(int32_t policyId, int32_t status, std::string key);
    // ---- Task list and history (the key's server) ----
    // Appends one getTaskFieldsList row per task of the group (0: the root group of the key's server),
    // in the server's order.
    void GetTaskList(std::vector<iBVData>* rows, int32_t groupId, std::string groupKey);
    // Appends one getTaskHistoryFieldsList row per event of the task, in the server's order, sorted by
    // `sortField`. Without a host the server is asked for each host's newest event, narrowed by
    // `typeResult` (1, 2, 4, 16, 32 or 64; any other value does not narrow); with a host for that host's
    // events, whatever `typeResult` is.
    void GetTaskHistory(std::vector<iBVData>* rows, std::string taskId, int32_t typeResult, std::string hostName,
                        std::string sortField, bool sortDescending, std::string groupKey);
    // The same rows kept as their texts only, for a history that may be long: `rows` gets the template's fields
    // when it has none, and must have them otherwise (std::invalid_argument).
    void GetTaskHistory(TextRows* rows, std::string taskId, int32_t typeResult, std::string hostName,
                        std::string sortField, bool sortDescending, std::string groupKey);

    // ---- The e-mail report task and the PDF export (main server) ----
    // Sets the reports (decimal texts read as decimalLong, in order) and the addresses (joined, each
    // followed by ";") of the console's e-mail report task; a missing task is created with its daily
    // schedule and mail settings, never run. Neither list is changed. cgictl::Error::InvalidRequestError,
    // before anything is sent, for an address holding a control character. Lookup and creation are
    // serialized within the process (cgictl::Error::InternalServerError when that takes over 300 s).
    void UpdateTaskReportSettings(std::vector<std::string>* reportIds, std::vector<std::string>* emails);
    // Has the server save the report (`reportId` read as decimalLong) as a PDF file in `folder` through
    // a one-shot export task, and sets *reportName to the report's display name, the file's base name
    // (the caller appends ".pdf"). Exports are serialized within the process; the task is waited for
    // (gClock) at most 300 s. cgictl::Error::InternalServerError when the lock or the task takes
    // longer, when the task ends in a state other than done, or when the name is no bare file name
    // (empty, ".", "..", or holding "/" or NUL); a failure after the task was added deletes it first.
    // *reportName is set only on success.
    void CreateReportPDF(std::string reportId, std::string folder, std::wstring* reportName);

    // ---- Private task lookup and the deployment task's settings (main server) ----
    // The item `itemName` of the private task's parameters taken as a container (null when it is an
    // object of another kind); a new empty container when the server has no task of that display name.
    IOrvoParamsPtr GetPrivateTaskParams(std::wstring taskDisplayName, std::string itemName);
    // Appends to *programNames the display names of the task's packages other than the agent's, joined
    // by ";". A task that does not exist leaves with the component's error (its additional parameters
    // are then an empty container).
    void GetPrivateTaskDeploymentSettings_ProgramName(std::wstring taskDisplayName, std::string* programNames);
    // Clears both, then the report ids (as texts, in order) and the address text of the e-mail report
    // task; both stay empty when there is no such task.
    void GetTaskReportSettings(std::vector<std::string>* reportIds, std::wstring* reportEmails);
    // Stores taskInfo as the deployment task's "TASK_INFO_PARAMS"; a running task is stopped before and
    // started again after the write, also when the write fails (best effort, logged; the write's error
    // then leaves). No deployment task: nothing changes.
    void UpdateTaskDeploySettings(IOrvoParamsPtr taskInfo);

    // ---- Deployment progress (the deployment task on the main server) ----
    // Inserts into *hosts (not cleared) the hosts the deployment task still installs to, and prunes its
    // host list: a host is dropped only when it is done or the server does not know it; a host that
    // cannot be read otherwise stays. No host left: the task is deleted.
    void GetPrivateListTaskInstal(std::set<std::string>* hosts);
    // Whether the deployment task's statistics count running hosts ("2").
    bool isDeployRunning();
    // True when there is no deployment task, or each of the counts "1", "2", "8", "16", "32", "64" is 0.
    bool isDeploySuccess();
    // Deletes the deployment task when isDeploySuccess().
    void DeleteTaskIfDeploySuccess();
    // Writes the deployment task's events (oldest first) into the rows of the hosts they name (host
    // names compared without letter case): STATUS_INSTALL in plain mode, ERROR_INSTALL, DATE_INSTALL and
    // PRODUCT_NAME_INSTALL in detailed mode; a host done (state 4) loses its row. No task: no change.
    void GetDeployResult(std::vector<iBVData>* rows, bool detailed);
    // Clears `rows`; one host-list row per host the deployment task still installs to, with its state.
    void GetInstallingHosts(std::vector<iBVData>* rows, std::string key);
    // Appends the host's detail row (read through `key`) completed by the deployment task's details;
    // any failure is logged ("Host with id=<name> not found" and the reason) and dropped.
    void GetInstallingHostInfo(std::vector<iBVData>* rows, std::string hostName, std::string key);

    // ---- Reports and dashboard charts (main server) ----
    // Empties `rows`, then one report row per report, in the server's order.
    void GetEnumReports(std::vector<iBVData>* rows);
    // The report's display name into *name; any failure leaves *name as it was.
    void GetReportName(std::string id, std::wstring* name);
    // Has the server write path + "/data" + id + ".xml" and path + "/chart" + id + ".png" after removing
    // both. cgictl::Error::InvalidRequestError, before any file is named, for an id that is not 1 to 9
    // decimal digits or an empty path; the run's failure as InternalServerError.
    void ExecuteReport(std::string id, std::string path);
    // Has the server draw each chart of the dashboard type into path + "/dashboard" + type + "_" + i +
    // ".png", repeating the statistics query (a pause between passes) until a pass draws a chart, at most
    // gDiagramPasses times (then InternalServerError). The type is checked as ExecuteReport's id.
    void CreateDiagram(std::string type, std::string path);

private:
    // gOldTaskResult = GetPrivateLastTaskResult(taskId, key), or a new empty container when null.
    void keepLastTaskResult(const std::string& taskId, const std::string& key);
    // The settings storage of the policy or of its profile (main server), as the configuration-profile
    // import and export take it: the creation frame's error, or the component's.
    IOrvoSettingsStoragePtr iosPolicyStorage(int32_t policyId);
    IOrvoSettingsStoragePtr iosProfileStorage(int32_t policyId, const std::string& profileName);
    // GetHostInfo that lets the failure leave (the component's _com_error or the program's error).
    void ReadHostInfo(std::vector<iBVData>* rows, const std::string& hostName, const std::string& key);
    // Appends the host's detail row read with the fields collection; failures leave.
    void appendDetailRow(std::vector<iBVData>* rows, IOrvoCollectionPtr& fields, const std::string& hostName,
                         const std::string& key);

    // ---- Steps of the PDF export ----
    // Runs the added export task, waits for its end (kept within 300 s) and returns the report's name;
    // cgictl::Error::InternalServerError as CreateReportPDF says.
    std::wstring runExportTask(const std::string& taskId, int32_t reportId);
    // The "task_new_state" of the task's newest task-state event on the main server; none without one.
    std::optional<int32_t> lastTaskState(const std::string& taskId);
    // The task-history query of GetTaskHistory for rows of `rowTemplate`; its record count, read once, is
    // logged and set in `count`.
    IOrvoResultSetPtr taskHistoryEvents(const iBVData& rowTemplate, const std::string& taskId, int32_t typeResult,
                                        const std::string& hostName, const std::string& sortField, bool sortDescending,
                                        const std::string& groupKey, LONG& count);
    // Through gClock.
    void taskSleep(std::chrono::milliseconds duration);
    std::chrono::system_clock::time_point taskNow();

    // ---- Steps of the mobile-device methods ----
    // GetDevicesMDM's two ways, after its common start.
    void listDevicesMDM(IOrvoUserDevicesPtr& oUserDevices, IOrvoCollectionPtr& library, std::vector<iBVData>* devices,
                        std::vector<iBVData>* commands, const std::string& groupKey);
    void findUserDevicesMDM(IOrvoCollectionPtr& library, std::vector<iBVData>* devices, std::vector<iBVData>* commands,
                            const std::string& userId, const std::string& groupKey);
    // The user-list search behind FindUsersMDM and FindGroupsMDM: rows of `rowTemplate`, and the Info
    // lines (without prefix) that name the method.
    struct UserListSearch {
        iBVData (*rowTemplate)();
        const char* startLine;
        const char* countLine;
        const char* finishLine;
    };
    void findUserListMDM(const UserListSearch& search, std::vector<iBVData>* rows, int& start, int& finish, int& count,
                         const std::string& sortField, bool sortDescending, const std::string& filter);

    // Members in the order the rest of the gateway relies on.
    std::wstring gSendReportTaskName;
    std::wstring gReportTaskName;
    std::wstring gDeploymentTaskName;
    std::wstring gExportPdfTaskName;
    boost::shared_mutex gMutex;  // shared by the serializer's loads only
    std::shared_ptr<bvclient::ComOnFileSystemSerializer> gSerializer;
    std::string gServerAddress;
    std::string gServerPort;
    std::string gUserName;
    std::string gPassword;
    IOrvoProxyPtr gAdmServer;
    IOrvoGroupsPtr gGroups;
    IOrvoHostsPtr gHosts;
    IOrvoParamsPtr gOldTaskResult;
    std::map<std::string, IOrvoProxyPtr> gServerProxies;

    // CreateDiagram's bound on its passes.
    int gDiagramPasses;
    // The waits of the PDF export and of the dashboard (one second between passes), and the clock that
    // dates new tasks.
    std::shared_ptr<gateway::IGatewayClock> gClock;
};
