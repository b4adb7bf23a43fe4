/*
 * Opens, checks and ends the main server connection, and answers the simple questions put to it.
 * Connect logs on, checks the server version, keeps the logon texts and then creates the group and
 * host objects bound to gAdmServer; the other methods rely on that state. GetVServers extends it
 * by opening one more connection for each virtual server it lists. Apart from the user id read in
 * Connect and the disconnect in the destructor, component errors are left to the caller.
 */
#include "gateway/OrvoautDecorator.h"

#include <boost/exception/diagnostic_information.hpp>

#include "convert/ComOnFileSystemSerializer.h"
#include "frame/ResourceStrings.h"
#include "frame/TextConversion.h"
#include "gateway/ComStep.h"
#include "gateway/ItemSetters.h"
#include "gateway/RowFill.h"
#include "gateway/ServerAddress.h"
#include "orvoaut/api/IOrvoUsers.h"
#include "orvoaut/api/IOrvoVServers.h"
#include "platform/com/VariantConvert.h"
#include "platform/sspi/ThreadIdentity.h"
#include "records/AttributeLists.h"

namespace {

// The lowest version still accepted: 0xA1000 passes, 0xA0FFF does not.
constexpr LONG kLowestServerVersion = 0xA1000;

// The property converted to vt by the standard conversion; the conversion's error when it cannot be.
_variant_t propertyAs(IOrvoProxyPtr& proxy, const wchar_t* name, VARTYPE vt) {
    _variant_t value = proxy->GetProp(name);
    // Converts in place and raises a _com_error on failure, so callers may read the union member
    // of vt without testing the type.
    value.ChangeType(vt);
    return value;
}

std::string lowerUtf8(iBVData& row, const wchar_t* name) { return toUtf8(row.getLowerValue(name)); }

}  // namespace

// The serializer is built on gMutex, which is declared before it and therefore exists first and is
// destroyed last. Keep that order in the class.
OrvoautDecorator::OrvoautDecorator(std::shared_ptr<gateway::IGatewayClock> clock, int diagramPasses)
    : gSendReportTaskName(getResourceString(101)),
      gReportTaskName(getResourceString(102)),
      gDeploymentTaskName(getResourceString(103)),
      gExportPdfTaskName(getResourceString(104)),
      gSerializer(std::make_shared<bvclient::ComOnFileSystemSerializer>(gMutex)),
      gDiagramPasses(diagramPasses),
      gClock(std::move(clock)) {}

OrvoautDecorator::Kept OrvoautDecorator::kept() const {
    // The references are bound by position, so this list must follow the field order of Kept. They
    // show later changes too, for example a new gAdmServer after another Connect.
    return {gUserName, gAdmServer, gGroups, gHosts, gOldTaskResult, gServerProxies, gDeploymentTaskName};
}

OrvoautDecorator::~OrvoautDecorator() {
    try {
        // On a gateway that never connected, gAdmServer is empty and the call raises E_POINTER,
        // which ends as a trace line below.
        Disconnect();
    } catch (const _com_error& e) {
        // Building and printing the error can itself throw, and an exception leaving a destructor
        // would terminate the process.
        try {
            cgictl::Error::InternalServerError error(e);
            error << cgictl::Error::errinfo_message(
                "couldn't disconnect on decorator destroy, probably because wasn't even logined.");
            QLOG_DEBUG << boost::diagnostic_information(error);
        } catch (...) {
            // A destructor raises nothing; the trace line is all that is lost.
        }
    }
    // The virtual servers' proxies go first, then the objects bound to the main proxy, and
    // gAdmServer last.
    gServerProxies.clear();
    gOldTaskResult = nullptr;
    gHosts = nullptr;
    gGroups = nullptr;
    gAdmServer = nullptr;
}

int OrvoautDecorator::Connect(const std::string& address, const std::string& port, const std::string& userName,
                              const std::string& password, const std::string& vServerName, const std::string& negotiate,
                              bool throughGw) {
    QLOG_DEBUG << "OrvoautDecorator::Connect started.";
    // The comparison is exact: "True" or "1" means a password logon.
    const bool useNegotiate = negotiate == "true";
    std::wstring threadUser = sspi::GetUserNameW();
    if (threadUser.size() > 256) threadUser.resize(256);  // the 257-character buffer of the query
    QLOG_DEBUG << "orvoaut connect: "
               << "username <" << userName << ">, "
               << "password <" << (password.empty() ? "is empty" : "is not empty") << ">, "
               << "vServerName <" << vServerName << ">, "
               << "ThroughGw <" << (throughGw ? 1 : 0) << ">.";
    QLOG_DEBUG << "Current thread username: " << threadUser;

    IOrvoParamsPtr oSrvConnectionProps;
    GW_CREATE_INSTANCE(oSrvConnectionProps, "orvoaut.OrvoParams");
    const std::wstring addressText = gateway::serverAddress(address, vServerName, port);
    QLOG_DEBUG << "Connect address: " << addressText;
    QLOG_DEBUG << (useNegotiate ? "Negotiate com object init." : "Standard com object init.");
    PutUseSsl(PutBoolItem(PutStringItem(oSrvConnectionProps, "Address", addressText), "ThroughGw", throughGw));
    // With negotiation the User and Password items are left out altogether rather than sent empty,
    // and the given texts are only kept below.
    if (!useNegotiate) {
        PutStringItem(PutStringItem(oSrvConnectionProps, "User", toWide(userName)), "Password", toWide(password));
    }

    GW_CREATE_INSTANCE(gAdmServer, "orvoaut.OrvoProxy");
    gateway::guardedStep<cgictl::Error::AuthenticationError>("gAdmServer->Connect(oSrvConnectionProps)",
                                                             BOOST_CURRENT_LOCATION, [&] {
                                                                 gAdmServer->Connect(oSrvConnectionProps);
                                                                 return S_OK;
                                                             });

    // The version can be asked only over the open connection. The check stands before the
    // assignments below, so a server that is too old never replaces the kept logon texts or the
    // group and host objects.
    const int version = GetServerVersion();
    if (version < kLowestServerVersion) {
        Disconnect();
        BOOST_THROW_EXCEPTION(cgictl::Error::BVVersionError());
    }
    // ConnectServer reuses these four texts for the virtual servers, so they are kept only after
    // the logon and the version check have passed.
    gServerAddress = address;
    gServerPort = port;
    gUserName = userName;
    gPassword = password;
    QLOG_DEBUG << "Connect ok, "
               << "server version is <" << std::hex << version << std::dec << ">.";

    QLOG_DEBUG << "oGroups.CreateInstance(\"orvoaut.OrvoGroups\")";
    // These two objects are what getOrvoGroupsPtr and getOrvoHostsPtr return for the key "0".
    GW_CREATE_INSTANCE(gGroups, "orvoaut.OrvoGroups");
    gGroups->PutAdmServer(gAdmServer);
    QLOG_DEBUG << "oHosts.CreateInstance(\"orvoaut.OrvoHosts\")";
    GW_CREATE_INSTANCE(gHosts, "orvoaut.OrvoHosts");
    gHosts->PutAdmServer(gAdmServer);
    QLOG_INFO << "CONNECT INIT OBJECTS TASKRESULT";
    GW_CREATE_INSTANCE(gOldTaskResult, "orvoaut.OrvoParams");
    QLOG_INFO << "...CONNECT";

    // The connection is already usable here, so a missing user id costs only the return value: the
    // caller gets -1 and stays connected.
    try {
        return static_cast<int>(propertyAs(gAdmServer, L"TQADMSRV_USERID", VT_INT).intVal);
    } catch (const _com_error&) {
        QLOG_ERROR << "Failed to fetch bv server property TQADMSRV_USERID, returning -1.";
        return -1;
    }
}

void OrvoautDecorator::Disconnect() {
    QLOG_DEBUG << "OrvoautDecorator::Disconnect";
    // The proxy is kept, not released; on an empty pointer the arrow operator raises E_POINTER.
    gAdmServer->Disconnect();
}

bool OrvoautDecorator::isAlive() {
    // The conversion to VT_BOOL turns a nonzero number into VARIANT_TRUE, which is -1, so the
    // comparison also holds for a property delivered as 1.
    const bool alive = propertyAs(gAdmServer, L"isAlive", VT_BOOL).boolVal == VARIANT_TRUE;
    QLOG_DEBUG << "isAlive = " << (alive ? 1 : 0);
    return alive;
}

int OrvoautDecorator::GetVServerId() {
    const int id = propertyAs(gAdmServer, L"TQADMSRV_VSID", VT_INT).intVal;
    QLOG_DEBUG << "TQADMSRV_VSID = " << id;
    return id;
}

_bstr_t OrvoautDecorator::GetServerHostName() {
    // The _bstr_t holds its own copy of the text, which outlives the temporary variant it is made
    // from.
    const _bstr_t name(propertyAs(gAdmServer, L"TQADMSRV_SERVER_HOSTNAME", VT_BSTR));
    QLOG_DEBUG << "TQADMSRV_SERVER_HOSTNAME=" << name.wstr();
    return name;
}

// The argument is ignored. Unlike the same read in Connect, a failure here leaves as the
// component's error instead of -1.
int OrvoautDecorator::GetUserId(std::string) { return propertyAs(gAdmServer, L"TQADMSRV_USERID", VT_INT).intVal; }

int OrvoautDecorator::GetServerVersion() { return gAdmServer->GetVersion(); }

// Needs the gGroups that Connect creates; before that the empty pointer raises E_POINTER.
int OrvoautDecorator::GetRootGroupId() { return gGroups->GetRootGroupId(); }

void OrvoautDecorator::GetVServers(std::vector<iBVData>* rows, int32_t id) {
    IOrvoVServersPtr oVServers;
    GW_CREATE_INSTANCE(oVServers, "orvoaut.OrvoVServers");
    oVServers->PutAdmServer(gAdmServer);
    IOrvoCollectionPtr servers = oVServers->GetVServers(id);
    const LONG count = servers->GetCount();
    for (LONG i = 0; i < count; ++i) {
        IOrvoParamsPtr server(servers->GetItem(i));
        // A fresh template for each server, so no value of the previous row carries over. The ids
        // below are read from the row and so need fillRow first.
        iBVData row = getVServerFields();
        fillRow(row, server);
        row.addLongParam(L"type", 2);
        const std::string vsId = lowerUtf8(row, L"TQVSRV_ID");
        const std::string vsName = lowerUtf8(row, L"TQVSRV_DN");
        const std::string groups = lowerUtf8(row, L"TQVSRV_GROUPS");
        // For id 7 and group 15 the proxy is stored under "2:7" and the row gets "2:7:15", which
        // KeyPrefix cuts back to "2:7"; the two formats must change together. Connecting comes
        // before the row is added: a refused server ends the listing with its error, and earlier
        // rows and proxies stay.
        ConnectServer("2:" + vsId, vsName);
        row.addStringParam(L"TBV_QLW_GROUP_ID", toWide("2:" + vsId + ":" + groups));
        rows->push_back(std::move(row));
    }
}

void OrvoautDecorator::ChangeUserPassword(std::string userIdText, std::string oldPassword, std::string newPassword) {
    // The id comes from the connection, so a user can change only the password of the account
    // logged on; userIdText goes no further than the trace.
    const int userId = GetUserId("");
    // The passwords themselves never reach the trace.
    QLOG_DEBUG << "ChangeUserPassword userId<" << userIdText << ">, old<<hidden>>, new><hidden>";
    IOrvoUsersPtr oUsers;
    GW_CREATE_INSTANCE(oUsers, "orvoaut.OrvoUsers");
    oUsers->PutAdmServer(gAdmServer);
    oUsers->ChangeUserPassword(userId, _bstr_t(toWide(oldPassword)), _bstr_t(toWide(newPassword)));
    QLOG_DEBUG << "password changed.";
}
