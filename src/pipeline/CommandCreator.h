#pragma once

#include "pipeline/CommandInThread.h"
#include "pipeline/SessionData.h"
#include "pipeline/SessionStorageLock.h"

#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

namespace cgictl {

class ISessionFolders;
class ISessionOptions;
class PackageManager;

// The command factory seen by the command manager and the authentication step.
class ICommandCreator {
public:
    // The command for `name` with an output stream that discards what is written to it; for
    // commands whose answer is their result text. A serving command made here keeps that stream.
    virtual boost::shared_ptr<CommandInThread> createCommand(const std::string& name, CGI& request) = 0;
    // The command for `name`; serving commands write their answer to `out` when they run, so
    // `out` must outlive the run. Raises Error::InternalServerError for an empty name or an
    // action that no row and no default serves.
    virtual boost::shared_ptr<CommandInThread> getCommandFunctor(const std::string& name, CGI& request,
                                                                 std::ostream& out) = 0;
    // 1000000: one more than the largest action id; no command carries it.
    virtual int getMaxCommandId() = 0;

protected:
    ~ICommandCreator() = default;
};

// What a row of the action table hands to the command it makes.
struct CommandContext {
    boost::shared_ptr<ConsoleClientPool> clientPool;
    boost::shared_ptr<PackageManager> packageManager;
    const ISessionOptions* options = nullptr;
    SessionStorage* storage = nullptr;
    SessionStorageLock* storageLock = nullptr;
    boost::asio::io_context* timerService = nullptr;
    // Makes the sessions' folders; null: by path, in SessionFolder.
    const ISessionFolders* sessionFolders = nullptr;
};

// Makes one command. In-thread commands take (id, name); serving commands ignore both (their id
// is -1 and their name the request's "action") and keep `out`.
typedef boost::function<boost::shared_ptr<CommandInThread>(const CommandContext& context, const CGI& request, int id,
                                                           const std::string& name, std::ostream& out)>
    CommandFactory;

// The action table: action names to command factories, filled by the subsystems that own the
// command classes before the session manager is built. The first row that lists a name decides;
// names are compared exactly (case-sensitive). Not thread-safe while being filled; read-only after.
class CommandTable {
public:
    // Adds a row for each of `names`; a name listed by an earlier row keeps that row.
    void addRow(const std::vector<std::string>& names, CommandFactory factory);
    // The command for every name that no row lists.
    void setDefault(CommandFactory factory);

    // The factory for `name`: its row, else the default; null when neither exists.
    const CommandFactory* find(const std::string& name) const;
    bool lists(const std::string& name) const { return m_rows.count(name) != 0; }
    // Every name a row lists, in no particular order.
    std::vector<std::string> names() const;

private:
    std::unordered_map<std::string, CommandFactory> m_rows;
    CommandFactory m_default;
};

// Makes request-level commands and numbers them 0 ... 999999, 0, ... across all sessions;
// a serving command uses up a number too. Thread-safe.
class CommandCreator final : public ICommandCreator {
public:
    CommandCreator(boost::shared_ptr<ConsoleClientPool> clientPool, const ISessionOptions* options,
                   SessionStorage* storage, SessionStorageLock* storageLock,
                   boost::shared_ptr<PackageManager> packageManager, boost::asio::io_context& timerService,
                   CommandTable table);
    ~CommandCreator();

    CommandCreator(const CommandCreator&) = delete;
    CommandCreator& operator=(const CommandCreator&) = delete;

    boost::shared_ptr<CommandInThread> createCommand(const std::string& name, CGI& request) override;
    boost::shared_ptr<CommandInThread> getCommandFunctor(const std::string& name, CGI& request,
                                                         std::ostream& out) override;
    int getMaxCommandId() override { return m_maxCommandId; }

    // Handed to every command made from now on (set at start-up, before requests arrive).
    void setResultBudget(boost::shared_ptr<ResultBudget> budget) { m_resultBudget = std::move(budget); }
    void setTransferSlots(boost::shared_ptr<TransferSlots> slots) { m_transferSlots = std::move(slots); }
    // The slots of the actions served before any login (ActionRun::BeforeLogin) in place of those above;
    // none: theirs too.
    void setAnonymousTransferSlots(boost::shared_ptr<TransferSlots> slots) { m_anonymousSlots = std::move(slots); }
    void setSessionEndHandler(SessionEndHandler handler) { m_sessionEnded = std::move(handler); }
    void setSessionFolders(const ISessionFolders* folders) { m_context.sessionFolders = folders; }

private:
    boost::shared_ptr<ResultBudget> m_resultBudget;
    SessionEndHandler m_sessionEnded;
    boost::shared_ptr<TransferSlots> m_transferSlots;
    boost::shared_ptr<TransferSlots> m_anonymousSlots;
    const int m_maxCommandId = 1000000;
    CommandContext m_context;
    CommandTable m_table;
    boost::mutex m_idLock;  // taking an id, making the command and advancing are one step
    int m_nextId = 0;
};

}  // namespace cgictl
