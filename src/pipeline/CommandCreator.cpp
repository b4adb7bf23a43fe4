/*
 * Turns an action name into a ready command: CommandTable finds the factory, which gets the shared
 * m_context and the next id, and the result budget, transfer slots and session-end handler are
 * attached before the command is returned. createCommand takes the same path with a stream that
 * drops its output. The setters take no lock, so they must finish before requests arrive.
 */
#include "pipeline/CommandCreator.h"

#include "frame/Error.h"
#include "pipeline/ActionTable.h"
#include "trace/Log.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <fstream>

namespace cgictl {

void CommandTable::addRow(const std::vector<std::string>& names, CommandFactory factory) {
    for (const std::string& name : names) {
        // emplace leaves a name that is already present untouched, which gives the earlier row
        // precedence.
        m_rows.emplace(name, factory);
    }
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> listed;
    for (const auto& row : m_rows) listed.push_back(row.first);
    return listed;
}

void CommandTable::setDefault(CommandFactory factory) { m_default = std::move(factory); }

const CommandFactory* CommandTable::find(const std::string& name) const {
    const auto row = m_rows.find(name);
    if (row != m_rows.end()) {
        return &row->second;
    }
    // An unset boost::function tests false, so without a default the caller gets null. The pointer
    // leads into the table itself and is good only while the table stays unchanged.
    return m_default ? &m_default : nullptr;
}

CommandCreator::CommandCreator(boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options,
                               SessionStorage* storage, SessionStorageLock* storageLock,
                               boost::shared_ptr<PackageManager> packageManager, boost::asio::io_context& timerService,
                               CommandTable table)
    : m_table(std::move(table)) {
    m_context.clientPool = std::move(clientPool);
    m_context.packageManager = std::move(packageManager);
    m_context.options = options;
    m_context.storage = storage;
    m_context.storageLock = storageLock;
    m_context.timerService = &timerService;
}

CommandCreator::~CommandCreator() = default;

boost::shared_ptr<CommandInThread> CommandCreator::getCommandFunctor(const std::string& name, CGI& request,
                                                                     std::ostream& out) {
    if (name.empty()) {
        BOOST_THROW_EXCEPTION(Error::InternalServerError()
                              << Error::errinfo_message("Empty command name parameter in command factory."));
    }
    const CommandFactory* factory = m_table.find(name);
    if (factory == nullptr) {
        BOOST_THROW_EXCEPTION(Error::InternalServerError()
                              << Error::errinfo_message("No command serves the action " + name + "."));
    }
    // Held while the factory runs, so no two threads use the same id. A factory must not call back
    // into this creator, because the mutex is not recursive. If it throws, m_nextId has not moved
    // and the next command takes that number.
    boost::lock_guard<boost::mutex> lock(m_idLock);
    boost::shared_ptr<CommandInThread> command = (*factory)(m_context, request, m_nextId, name, out);
    command->setResultBudget(m_resultBudget);
    // Without anonymous slots the test is false at once, and actions before login share
    // m_transferSlots.
    const bool anonymous = m_anonymousSlots && findAction(name).run == ActionRun::BeforeLogin;
    command->setTransferSlots(anonymous ? m_anonymousSlots : m_transferSlots);
    command->setSessionEndHandler(m_sessionEnded);
    QLOG_DEBUG << "Command " << name << " with id == " << m_nextId << " returned.";
    // After 999999 the sum equals m_maxCommandId, so the next id is 0.
    m_nextId = (m_nextId + 1 == m_maxCommandId) ? 0 : m_nextId + 1;
    return command;
}

boost::shared_ptr<CommandInThread> CommandCreator::createCommand(const std::string& name, CGI& request) {
    // An output file stream that is never opened: everything written to it is dropped.
    const boost::shared_ptr<std::ofstream> discard = boost::make_shared<std::ofstream>();
    boost::shared_ptr<CommandInThread> command = getCommandFunctor(name, request, *discard);
    // A serving command writes to the stream when it runs, after this function has returned, so it
    // must share ownership of it.
    if (auto* serving = dynamic_cast<CommandOfServing*>(command.get())) {
        serving->keepStream(discard);
    }
    return command;
}

}  // namespace cgictl
