/*
 * Runs one command on the calling thread and keeps its outcome for whoever collects it. Control
 * goes from operator() through runGuarded and runWork to workingFunction; errors come back the
 * same way, gaining the action name in runGuarded and becoming the JSON answer in operator(). The
 * result and the failure flag are written without a lock, so readers must first see isFinished()
 * return true. Answers kept whole in memory are charged to a budget share, while serving commands
 * write to a stream and hold a transfer slot until the bytes have left.
 */
#include "pipeline/CommandInThread.h"

#include "frame/Error.h"
#include "frame/HeapPolicy.h"
#include "pipeline/SessionExpiry.h"
#include "pipeline/SessionLookup.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "trace/Log.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>

namespace cgictl {

// The options, the storage and its lock are kept as plain pointers and not owned, so they must
// outlive the command, which may wait in a queue before it runs.
CommandInThread::CommandInThread(const ISessionOptions* options, SessionStorage* storage,
                                 SessionStorageLock* storageLock, const CGI& request, int id, const std::string& name)
    : m_cgi(request),
      m_timer(name),
      m_pStorageLock(storageLock),
      m_commandLock(boost::make_shared<boost::shared_mutex>()),
      m_pOptions(options),
      m_pStorage(storage),
      m_name(name),
      m_id(id) {}

CommandInThread::~CommandInThread() = default;

void CommandInThread::operator()() {
    // COM is initialised per thread, so this belongs to the run and not to the constructor, which
    // may execute on another thread.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    QLOG_DEBUG << "Start working function of command <" << m_name << ">";
    try {
        runGuarded();
    } catch (const Error::BaseCGIError& e) {
        QLOG_TEXT(cctrace::Level::Error) << boost::diagnostic_information(e);
        const std::string* message = boost::get_error_info<Error::errinfo_message>(e);
        QLOG_TEXT(cctrace::Level::Error) << (message ? *message : std::string("unknown error"));
        m_result = "Content-Type: application/json\r\n\r\n" + e.toJSON();
        QLOG_DEBUG << "Error caused this message to be the result of the command execution: <" << m_result << ">";
        m_failed = true;
    }
    QLOG_DEBUG << "End working function of command <" << m_name << ">";
    CoUninitialize();
    // Taken only to publish the flag: a poll that sees true under the shared lock also sees
    // m_result and m_failed, written before. Held during the run, it would block each poll until
    // the command ended.
    boost::unique_lock<boost::shared_mutex> lock(*m_commandLock);
    m_finished = true;
}

// Runs workingFunction and turns whatever it raises into a BaseCGIError carrying the action.
void CommandInThread::runGuarded() {
    try {
        runWork();
        // Not an error: a serving command has already written its answer to the stream.
        if (m_result.empty()) {
            QLOG_DEBUG << "Command returned empty result";
        }
    } catch (Error::BaseCGIError& e) {
        e << Error::errinfo_action(m_name);
        endSessionIfServerStopped(e);
        // This handler stands before the std::exception one: an exception that is both lands here,
        // and its details go to the debug log, not into the new error.
        throw;
    } catch (const boost::exception& e) {
        QLOG_DEBUG << boost::diagnostic_information(e);
        BOOST_THROW_EXCEPTION(Error::InternalServerError() << Error::errinfo_action(m_name));
    } catch (const _com_error& e) {
        // The component's code may say that the server has stopped (id 1): the session ends then too.
        Error::InternalServerError converted(e);
        converted << Error::errinfo_action(m_name);
        endSessionIfServerStopped(converted);
        BOOST_THROW_EXCEPTION(converted);
    } catch (const std::exception& e) {
        BOOST_THROW_EXCEPTION(Error::InternalServerError()
                              << Error::errinfo_action(m_name) << Error::errinfo_message(e.what()));
    } catch (...) {
        BOOST_THROW_EXCEPTION(Error::InternalServerError()
                              << Error::errinfo_action(m_name) << Error::errinfo_message("Unknown Error"));
    }
}

void CommandInThread::endSessionIfServerStopped(const boost::exception& e) {
    // The pointer is null when the error carries no id; the session is then left alone.
    const std::int32_t* id = boost::get_error_info<Error::errinfo_errorId>(e);
    if (id != nullptr && *id == 1) {
        QLOG_TEXT(cctrace::Level::Info) << "Ostrel stopped: delete session";
        forceSessionEnd();
    }
}

// The command's own session guard and storage lock are released by now (they live inside
// workingFunction), so the expiry can take the storage lock exclusively.
void CommandInThread::forceSessionEnd() {
    // A default error_code means success, so the expiry is carried out as if its time had come.
    expireSession(boost::system::error_code(), getSID(), m_pOptions, m_pStorage, m_pStorageLock, m_sessionEnded);
}

std::string CommandInThread::getResult() const { return m_result; }

std::string CommandInThread::getSID() const { return m_cgi.paramOr("SID", "0"); }

bool CommandInThread::isFinished() const {
    boost::shared_lock<boost::shared_mutex> lock(*m_commandLock);
    return m_finished;
}

void CommandInThread::writeHeldAnswer(std::string& answer, const std::function<void(std::ostream&)>& write) {
    const std::string sid = getSID();
    m_resultShare.reset(m_resultBudget, isWellFormedSid(sid) ? sid : std::string());
    // Clearing alone would keep the string's memory allocated while the share is handed back,
    // hence the shrink before the release.
    const auto drop = [&] {
        answer.clear();
        answer.shrink_to_fit();
        m_resultShare.release();
    };
    bool tooLarge = false;
    bool shortOfRoom = false;
    try {
        BudgetedAppendBuffer buffer(answer, m_resultShare);
        std::ostream out(&buffer);
        try {
            write(out);
        } catch (...) {
            // After an overrun, whatever the writer raised is swallowed and the size refusal is
            // reported instead. Other failures reach the outer handler, which drops the partial
            // answer and passes them on.
            if (!buffer.overrun()) throw;
        }
        tooLarge = buffer.overrun() || !m_resultShare.aloneFits(answer.size());
        // The share is asked to cover the final size only when the answer is not too large by
        // itself, so the two refusals exclude each other.
        shortOfRoom = !tooLarge && (buffer.shortOfRoom() || !m_resultShare.cover(answer.size()));
    } catch (...) {
        drop();
        throw;
    }
    if (!tooLarge && !shortOfRoom) {
        fitHeldAnswer(answer);
        return;
    }
    drop();
    refuseHeldAnswer(tooLarge);
}

// A finished answer holds its own size: the room the string grew into beyond it, and the budget's steps, go back.
void CommandInThread::fitHeldAnswer(std::string& answer) {
    // Room for a head line put in front later; smaller slack is not worth a copy.
    constexpr std::size_t kSlack = 4096;
    const std::size_t grown = answer.capacity();
    // A mapped block's pages past the answer were never written: they take no memory.
    if (grown < kMappedBlockBytes && grown - answer.size() > std::max(kSlack, answer.size() / 16)) {
        std::string fitted;
        fitted.reserve(answer.size() + kSlack);
        fitted.append(answer);
        answer.swap(fitted);
    }
    m_resultShare.settle(answer.size());
}

// The answer alone over its bound is too large; one that would fit alone found the held answers' room taken.
void CommandInThread::refuseHeldAnswer(bool tooLarge) {
    // The action is not attached here; runGuarded adds it as the error passes.
    if (!tooLarge) {
        QLOG_ERROR << "The answer to \"" << m_name << "\" found no room among the answers held; refused.";
        BOOST_THROW_EXCEPTION(Error::InternalServerError()
                              << Error::errinfo_message("The server holds too many answers; try again in a moment."));
    }
    QLOG_ERROR << "The answer to \"" << m_name << "\" outgrew the memory it may take; refused.";
    BOOST_THROW_EXCEPTION(Error::InternalServerError() << Error::errinfo_message(
                              "The answer is larger than this service may hold in memory (MaxHeldResultBytes, "
                              "MaxHeldResultsBytes); ask for less, or download the file through its own link."));
}

boost::shared_ptr<SessionData> CommandInThread::checkedSessionRecord(std::string& sid) {
    boost::shared_lock<SessionStorageLock> storageLock(*m_pStorageLock);
    // The returned pointer is copied before the lock's destructor runs; the iterator itself must
    // not be used beyond the lock.
    return getCheckedSession(m_cgi, sid, m_pStorage, m_pOptions)->second;
}

void CommandOfServing::runWork() {
    // The slot is a member because beginTransfer fills it in the middle of workingFunction; this
    // guard empties it on return and on a throw, including one from the wait.
    struct SlotGiven {
        std::optional<TransferSlots::Slot>& slot;
        ~SlotGiven() { slot.reset(); }
    } given{m_slot};
    m_transferBegun = false;
    workingFunction();
    if (m_transferBegun) awaitAnswerSent(*m_out, "The answer to \"" + m_name + "\"");
}

void CommandOfServing::beginTransfer() {
    // Set even without configured slots, so that runWork still waits for the bytes. If taking the
    // slot raises, the exception skips that wait.
    m_transferBegun = true;
    if (m_transferSlots) m_slot.emplace(takeTransferSlot(m_transferSlots, m_name, "\"" + m_name + "\""));
}

// The negative id makes the command manager treat the command as unpollable: it is held while it
// waits and runs, then dropped in turnEnded.
CommandOfServing::CommandOfServing(const ISessionOptions* options, SessionStorage* storage,
                                   SessionStorageLock* storageLock, const CGI& request, std::ostream* out)
    : CommandInThread(options, storage, storageLock, request, -1, request.paramOr("action", "CommandOfServing")),
      m_out(out) {}

}  // namespace cgictl
