#pragma once
// Test doubles of the request-level commands, keeping the lock modes, timer arming and results
// that the session commands promise the pipeline, so that the pipeline's tests steer them.

#include "pipeline/CommandCreator.h"
#include "pipeline/CommandInThread.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <string>

namespace quillon_test {

// A door that commands wait at until the test opens it. The wait is an interruption point, as a command's
// wait for its turn at the administration server is.
class Gate {
public:
    void open();
    void wait();
    // Blocks until `count` commands are waiting.
    void awaitWaiting(int count);
    int waiting();

private:
    boost::mutex m_mutex;
    boost::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// "userLogin": upgradable storage lock for the whole run; a pooled client logs in; the record
// is stored under the request's SID (or a new one) with status AUTH_COMPLETED, exclusive lock
// for the insert and the arming of its expiry timer. Answer: cookie line + JSON.
class LoginDouble : public cgictl::CommandInThread {
public:
    LoginDouble(const cgictl::CommandContext& context, const cgictl::CGI& request, int id, const std::string& name);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<cgictl::ConsoleClientPool> m_pool;
    boost::asio::io_context* m_timerService;
};

// "userLogout": upgradable storage lock, exclusive for the erase; the client logs out (a
// placeholder is only erased), the folder goes, and the session end handler is told once the lock is released.
// An empty SID raises SessionIdNotFoundError.
class LogoutDouble : public cgictl::CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    void workingFunction() override;
};

// Every other session action: shared storage lock from before the lookup to the end, the
// cookie line ahead of the client's answer, the session guard around the client's run.
// With a gate it waits at the gate while holding the session.
class SessionCommandDouble : public cgictl::CommandInThread {
public:
    SessionCommandDouble(const cgictl::CommandContext& context, const cgictl::CGI& request, int id,
                         const std::string& name, boost::shared_ptr<Gate> gate);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<Gate> m_gate;
};

// A command that waits at a gate and then answers "done <action>" (or "answerBytes" times 'x', held within the
// result budget for the request's "SID"), without any session.
class GatedCommand : public cgictl::CommandInThread {
public:
    GatedCommand(const cgictl::CommandContext& context, const cgictl::CGI& request, int id, const std::string& name,
                 boost::shared_ptr<Gate> gate);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<Gate> m_gate;
};

// "exportReport": waits at the gate (when given); the result names the report folder; an
// RPT_TYPE of "PDF" asks for the post-action.
class ExportReportDouble : public cgictl::CommandInThread {
public:
    ExportReportDouble(const cgictl::CommandContext& context, const cgictl::CGI& request, int id,
                       const std::string& name, boost::shared_ptr<Gate> gate);

protected:
    void workingFunction() override;

private:
    boost::shared_ptr<Gate> m_gate;
};

// A serving command: writes "SERVED <action> <result parameter>" into its stream.
class ServingDouble : public cgictl::CommandOfServing {
public:
    using CommandOfServing::CommandOfServing;

protected:
    void workingFunction() override;
};

// Raises what the request's "raise" parameter names: "notFound", "stopped", "boost", "std",
// "int", "com".
class RaisingCommand : public cgictl::CommandInThread {
public:
    using CommandInThread::CommandInThread;

protected:
    void workingFunction() override;
};

// The table of the doubles: "userLogin", "userLogout", "exportReport", "servePDF" and
// "getPublishedPackage" / "getPackageDataQRMDM" (serving), "raise", "gated" and "generateQRCode" (GatedCommand);
// every other action is a SessionCommandDouble (waiting at `gate` when one is given).
cgictl::CommandTable doublesTable(boost::shared_ptr<Gate> gate = {});

}  // namespace quillon_test
