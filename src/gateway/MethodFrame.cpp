#include "gateway/MethodFrame.h"

void OrvoautDecorator::bindToKey(IOrvoServerObject* object, std::string key) {
    IOrvoProxyPtr proxy = ProxyForKey(key);
    if (!proxy) {
        // An empty proxy would bind the object to nothing and fail later, far from the cause.
        QLOG_DEBUG << "No connected server for the group key <" << key << ">.";
        BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError());
    }
    if (!object) _com_issue_error(E_POINTER);
    object->PutAdmServer(proxy);
}

void OrvoautDecorator::bindToMain(IOrvoServerObject* object) {
    if (!object || !gAdmServer) _com_issue_error(E_POINTER);
    object->PutAdmServer(gAdmServer);
}
