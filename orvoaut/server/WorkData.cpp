/*
 * Keeps each server's packages and tasks and plays out task runs against a clock. Nothing runs in
 * the background: starting a run only plans a start and an end time for each host, and advance()
 * later turns the times that have passed into events. The event list of a task is the shared state
 * from which statistics and history are computed. Those two do not advance the task themselves, so
 * a caller that wants current results must call advance() first. Seeds from typed JSON containers
 * fill the same structures.
 */
#include "orvoaut/server/WorkData.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <tuple>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/FilterLanguage.h"
#include "orvoaut/server/HistoryRows.h"
#include "orvoaut/server/Instrumentation.h"
#include "orvoaut/server/ServerObject.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace model {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// The items of a container, in order (none for anything else).
std::vector<std::pair<std::wstring, _variant_t>> containerItems(const VARIANT& value) {
    std::vector<std::pair<std::wstring, _variant_t>> items;
    if (value.vt != VT_DISPATCH || !value.pdispVal) return items;
    IOrvoParamsPtr params{_variant_t(value)};
    if (!params) return items;
    IEnumVARIANTPtr names(params->Get_NewEnum());
    for (;;) {
        _variant_t name;
        if (names->Next(1, &name, nullptr) != S_OK) break;
        items.emplace_back(qcom::bstrText(name.bstrVal), params->GetItem(name));
    }
    return items;
}

// The collection counterpart of containerItems(). Anything that is no collection gives an empty
// list, so lookups can be chained through missing items without a check at each level.
std::vector<_variant_t> elementsOf(const VARIANT& value) {
    std::vector<_variant_t> out;
    if (value.vt != VT_DISPATCH || !value.pdispVal) return out;
    IOrvoCollectionPtr list{_variant_t(value)};
    if (!list) return out;
    const LONG n = list->GetCount();
    for (LONG i = 0; i < n; ++i) out.push_back(list->GetItem(i));
    return out;
}

std::optional<LONG> optionalLong(const VARIANT& value) {
    _variant_t converted;
    // VT_EMPTY is ruled out by hand because VariantChangeType would turn it into 0, and a missing
    // item could then not be told from a real zero. Texts that hold a number do convert.
    if (value.vt == VT_EMPTY || FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) return std::nullopt;
    return converted.lVal;
}

std::wstring plainText(const VARIANT& value) { return value.vt == VT_BSTR ? qcom::bstrText(value.bstrVal) : L""; }

// The name must match in case, and the first match wins. A missing item comes back as VT_EMPTY,
// which the helpers above read as no value.
_variant_t itemNamed(const std::vector<std::pair<std::wstring, _variant_t>>& items, const wchar_t* name) {
    for (const auto& [n, v] : items)
        if (n == name) return v;
    return _variant_t();
}

// The keep rules of "TQPRSS_EVPNotifications": every descriptor of "ERR", "INF" and "WRN".
std::optional<std::vector<KeepRule>> keepRulesOf(IOrvoParams* params) {
    const _variant_t settings = params->GetItem(L"TQPRSS_EVPNotifications");
    if (settings.vt != VT_DISPATCH || !settings.pdispVal) return std::nullopt;
    std::vector<KeepRule> rules;
    // The key of each entry is not checked: the descriptors under all of them go into one flat
    // list.
    for (const auto& [severity, descriptors] : containerItems(settings)) {
        for (const auto& descriptor : elementsOf(descriptors)) {
            const auto items = containerItems(descriptor);
            KeepRule rule;
            rule.eventType = plainText(itemNamed(items, L"TQEVP_ND_EVETN_TYPE"));
            // A descriptor without a number of days counts as 0 days, so its events go as soon as
            // the clock has passed their second.
            rule.days = optionalLong(itemNamed(items, L"TQEVP_ND_DAYS_TO_STORE_EVENT")).value_or(0);
            // Stays without a value when the descriptor has no body filter or no state in it;
            // keptSeconds() then lets the rule match events of every state.
            rule.state =
                optionalLong(itemNamed(containerItems(itemNamed(items, L"TQEVP_ND_BODY_FILTER")), L"TQPRCI_newState"));
            rules.push_back(std::move(rule));
        }
    }
    return rules;
}

// The longest time the rules keep an event; none when no rule names it (or there are no rules).
std::optional<int64_t> keptSeconds(const std::optional<std::vector<KeepRule>>& rules, const TaskEvent& event) {
    if (!rules) return std::nullopt;
    std::optional<int64_t> longest;
    for (const KeepRule& rule : *rules) {
        if (rule.eventType != event.type || (rule.state && *rule.state != event.state)) continue;
        // With matching rules of 7 and 30 days the result is 30 * 86400 = 2592000 seconds. The
        // widening comes before the multiplication, as 32 bits would overflow from 24856 days on.
        // Negative days count as 0.
        longest = std::max(longest.value_or(0), int64_t(rule.days) * kSecondsPerDay);
    }
    return longest;
}

// The event carries the planned end time, not the time of the call that notices it, so a late
// advance() still gives the right history. NeverEnds does not reach the default case, since
// advance() filters it out.
TaskEvent endEvent(const HostRun& host) {
    switch (host.outcome) {
        case HostOutcome::Fails:
            return TaskEvent{kTaskStateEvent, 3, host.host, L"Installation failed.", host.endAt};
        case HostOutcome::Aborts:
            return TaskEvent{kTaskStateEvent, 2, host.host, L"Installation aborted.", host.endAt};
        default:
            return TaskEvent{kTaskStateEvent, 4, host.host, L"Installation completed.", host.endAt};
    }
}

// The end of an e-mail report task's run: its job done, or the outcome the tests chose.
TaskEvent reportEndEvent(const HostRun& host, const EmailReportJob& job) {
    // A chosen failure or abort returns before carryOut(), so no report is made for it. Otherwise
    // the text that carryOut() returns decides: empty means done, anything else becomes the
    // description of a failure event.
    if (host.outcome != HostOutcome::Succeeds) return endEvent(host);
    const std::wstring failure = carryOut(job);
    if (!failure.empty()) return TaskEvent{kTaskStateEvent, 3, host.host, failure, host.endAt};
    return TaskEvent{kTaskStateEvent, 4, host.host, L"The reports were made.", host.endAt};
}

// Sorts just the new events and puts them behind the old ones. That keeps the events of runs in
// time order as long as the clock does not go back, since whatever was due earlier was raised by
// an earlier call. Equal times keep the order of the hosts.
void appendInTimeOrder(Task& task, std::vector<TaskEvent> raised) {
    std::stable_sort(raised.begin(), raised.end(),
                     [](const TaskEvent& a, const TaskEvent& b) { return a.riseSeconds < b.riseSeconds; });
    for (auto& event : raised) task.events.push_back(std::move(event));
}

// A filter value that a history attribute can equal: a text, a number, a flag or a date.
bool comparable(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_ERROR:
            return false;
        default:
            return (value.vt & (VT_ARRAY | VT_BYREF)) == 0;
    }
}

bool flagOf(const VARIANT& value) {
    _variant_t converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_BOOL))) raise(E_INVALIDARG, L"A filter flag is no boolean.");
    return converted.boolVal != VARIANT_FALSE;
}

}  // namespace

// Creates the work data on first use. startRun() reads server.work directly, so it must exist
// before a run is started.
ServerWork& workOf(Server& server) {
    if (!server.work) server.work = std::make_shared<ServerWork>();
    return *server.work;
}

int64_t clockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(orvoaut::now().time_since_epoch()).count();
}

// A host that has not started yet counts as running as well. A task without planned hosts is not
// running.
bool Task::running() const {
    return std::any_of(run.begin(), run.end(), [](const HostRun& h) { return !h.ended; });
}

// The result points into the task list, so do not hold it across a change of that list.
Task* ServerWork::task(const std::wstring& id) {
    for (auto& t : tasks)
        if (t.id == id) return &t;
    return nullptr;
}

const ExecutablePackage* ServerWork::executable(LONG id) const {
    for (const auto& package : packages)
        for (const auto& e : package.executables)
            if (e.id == id) return &e;
    return nullptr;
}

// With the counter at 7 this gives "TSK-7" and leaves 8, so the ids of removed tasks do not come
// back.
std::wstring ServerWork::newTaskId() { return L"TSK-" + std::to_wstring(nextTaskNumber++); }

const Schema& packageSchema() {
    static const Schema schema =
        makeSchema({L"TQPKG_ID", L"TQPKG_DN", L"TQHST_WKS_PRODUCT_NAME", L"TQHST_WKS_PRODUCT_VERSION",
                    L"TQPKG_PRODUCT_DN", L"TQPKG_PRODUCT_VERSION", L"TQPKG_ModificationDate", L"TQPKG_EXECID"});
    return schema;
}

void setTaskParams(Task& task, IOrvoParams* params) {
    // The deep copy cuts the task off from the caller's container: later changes there reach
    // neither the parameters nor the keep rules.
    IOrvoParamsPtr copy =
        params ? IOrvoParamsPtr(deepCopy(_variant_t(static_cast<IDispatch*>(params), true))) : newParams();
    // The rules must be read before the next line, which moves the copy away and leaves it null.
    task.keep = keepRulesOf(copy);
    task.params = std::move(copy);
    // The run of a report task has the server's own host name in it, which need not be in a host
    // list. The trimming below would throw that run away.
    if (isEmailReportTask(task.params)) return;
    // A run follows the host list: a host taken out of it gets no further events.
    std::set<std::wstring> listed;
    for (const auto& name : taskHosts(task)) listed.insert(lowerCase(name));
    task.run.erase(std::remove_if(task.run.begin(), task.run.end(),
                                  [&](const HostRun& h) { return listed.count(lowerCase(h.host)) == 0; }),
                   task.run.end());
}

// Walks TASK_INFO_PARAMS, HostList and each entry's HostName. A missing level gives no hosts,
// entries without a text name are skipped, and duplicates stay in.
std::vector<std::wstring> taskHosts(const Task& task) {
    std::vector<std::wstring> hosts;
    const _variant_t info = task.params->GetItem(L"TASK_INFO_PARAMS");
    for (const auto& entry : elementsOf(itemNamed(containerItems(info), L"HostList"))) {
        const std::wstring name = plainText(itemNamed(containerItems(entry), L"HostName"));
        if (!name.empty()) hosts.push_back(name);
    }
    return hosts;
}

// Brings the task up to now. Start and end are tested one after the other, so a single late call
// can raise both. With hosts planned for 100 to 130 and 110 to 140 and now = 200, the events are
// raised as 100, 130, 110, 140 and stored as 100, 110, 130, 140.
void advance(Task& task, int64_t now) {
    std::vector<TaskEvent> raised;
    for (HostRun& host : task.run) {
        if (!host.started && host.startAt <= now) {
            host.started = true;
            raised.push_back(TaskEvent{kTaskStateEvent, 1, host.host,
                                       task.job ? L"The report task started." : L"Installation started.",
                                       host.startAt});
        }
        if (host.started && !host.ended && host.outcome != HostOutcome::NeverEnds && host.endAt <= now) {
            host.ended = true;
            raised.push_back(task.job ? reportEndEvent(host, *task.job) : endEvent(host));
        }
    }
    appendInTimeOrder(task, std::move(raised));
    // The job is dropped only when all hosts have ended, because each end event of a report run
    // still needs it.
    if (!task.running()) {
        task.run.clear();
        task.job.reset();
    }
    // An event that no rule names has no limit and stays. The comparison is strict: with a rule of
    // 1 day, an event of second 1000 is still there at 87400 and goes at 87401.
    auto expired = [&](const TaskEvent& e) {
        const auto kept = keptSeconds(task.keep, e);
        return kept && e.riseSeconds < now - *kept;
    };
    task.events.erase(std::remove_if(task.events.begin(), task.events.end(), expired), task.events.end());
}

void startRun(const Server& server, Task& task, int64_t now) {
    // Closes a run whose end has already passed, which would otherwise count as running and block
    // the new start. It also clears a leftover job, so that an installation is not taken for a
    // report run.
    advance(task, now);
    // Starting a task that is still running changes nothing.
    if (task.running()) return;
    const ServerWork& work = *server.work;
    const bool reports = isEmailReportTask(task.params);
    const std::vector<std::wstring> hosts = reports ? std::vector<std::wstring>{server.hostName} : taskHosts(task);
    if (reports) task.job = emailReportJob(server, task.params);
    for (size_t i = 0; i < hosts.size(); ++i) {
        HostRun host;
        host.host = hosts[i];
        // The chosen outcomes are looked up by lower-cased host name, so they must be stored that
        // way. A host without one keeps the default outcome of HostRun.
        const auto chosen = work.outcomes.find(lowerCase(hosts[i]));
        if (chosen != work.outcomes.end()) host.outcome = chosen->second;
        // The first host starts at now, the third two stagger steps later.
        host.startAt = now + int64_t(i) * kTaskHostStaggerSeconds;
        host.endAt = host.startAt + (reports ? work.reportRunSeconds : kTaskInstallSeconds);
        task.run.push_back(std::move(host));
    }
    // The first host is due at once, so its start event is there when the call returns.
    advance(task, now);
}

void cancelRun(Task& task, int64_t now) {
    // Hosts whose end is already due get their real outcome first. Of the rest, only those that
    // had started get a stop event; the others leave the run without a trace.
    advance(task, now);
    for (const HostRun& host : task.run)
        if (host.started && !host.ended)
            task.events.push_back(TaskEvent{kTaskStateEvent, 2, host.host, L"The task was stopped.", now});
    task.run.clear();
}

IOrvoParamsPtr statistics(const Task& task) {
    // Each host's newest task-state event decides; hosts of the list without one have not started.
    std::vector<std::wstring> hosts;
    std::map<std::wstring, LONG> state;
    for (const auto& name : taskHosts(task))
        if (state.emplace(lowerCase(name), 0).second) hosts.push_back(name);
    for (const TaskEvent& e : task.events) {
        if (e.type != kTaskStateEvent) continue;
        // Later events overwrite earlier ones, so the order of the list decides, not the times. A
        // host that has events but is no longer in the host list is counted too.
        state[lowerCase(e.host)] = e.state;
    }
    // All seven counters are handed out even when they are zero; 8 and 32 have no state that leads
    // to them. With three listed hosts, one at state 4, one at state 1 and one without events, the
    // counters 4, 2 and 1 each become 1.
    std::map<LONG, LONG> counts{{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {32, 0}, {64, 0}};
    static const std::map<LONG, LONG> bucketOfState{{0, 1}, {1, 2}, {4, 4}, {3, 16}, {2, 64}};
    for (const auto& [host, s] : state) {
        const auto bucket = bucketOfState.find(s);
        if (bucket != bucketOfState.end()) ++counts[bucket->second];
    }
    IOrvoParamsPtr out = newParams();
    for (const auto& [name, count] : counts) out->PutItem(std::to_wstring(name), _variant_t(count, VT_INT));
    return out;
}

std::shared_ptr<HistoryRows> history(const Server& server, const World& world, const Task& task,
                                     const std::wstring& host, IOrvoParams* filter) {
    const Schema& schema = historySchema();
    std::optional<std::wstring> eventType;
    bool lastOnly = false;
    std::vector<std::pair<size_t, _variant_t>> matches;
    // Splits the filter into the flag, the event type and values for schema attributes. A name
    // that is none of these is refused, so a misspelt filter does not quietly return everything.
    for (auto& [name, value] : containerItems(_variant_t(static_cast<IDispatch*>(filter), true))) {
        if (name == L"EVP_LAST_EVENTS_ONLY") {
            lastOnly = flagOf(value);
        } else if (name == L"EVP_INCL_GNRL_EVENTS") {
            flagOf(value);  // a task's history holds no general events
        } else if (name == L"event_type") {
            if (value.vt != VT_BSTR) raise(E_INVALIDARG, L"The history's event_type filter is no text.");
            eventType = plainText(value);
        } else if (const auto slot = schema.slotOf(name)) {
            if (!comparable(value)) raise(E_INVALIDARG, L"The history cannot be filtered by a value of " + name + L".");
            matches.emplace_back(*slot, value);
        } else {
            raise(E_INVALIDARG, L"The history cannot be filtered by " + name + L".");
        }
    }
    // Pointers into the task's own list, valid while the task is not changed; the rows are built
    // from them before the function returns.
    std::vector<const TaskEvent*> events;
    for (const TaskEvent& e : task.events) {
        if (eventType && e.type != *eventType) continue;
        if (!host.empty() && lowerCase(e.host) != lowerCase(host)) continue;
        events.push_back(&e);
    }
    // The newest event of each host is picked after the type and host filters, but before the
    // attribute values in matches are handed to the rows.
    if (lastOnly) {
        std::map<std::wstring, const TaskEvent*> newest;  // later events win ties
        for (const TaskEvent* e : events) {
            const TaskEvent*& kept = newest[lowerCase(e->host)];
            if (!kept || kept->riseSeconds <= e->riseSeconds) kept = e;
        }
        // A second pass over the events keeps them in their stored order; reading the map instead
        // would sort them by host name.
        std::vector<const TaskEvent*> last;
        for (const TaskEvent* e : events)
            if (newest[lowerCase(e->host)] == e) last.push_back(e);
        events = std::move(last);
    }
    auto rows = std::make_shared<HistoryRows>(server, world);
    for (const TaskEvent* e : events) rows->add(*e, matches);
    return rows;
}

namespace {

void loadPackages(ServerWork& work, const _variant_t& seed, const std::string& where) {
    const Schema& schema = packageSchema();
    // Puts the items into the slots of the package schema. Names the schema lacks are dropped, so
    // helper items such as "$size" and "executables" do not get into a record.
    auto recordOf = [&](const std::vector<std::pair<std::wstring, _variant_t>>& items) {
        auto record = std::make_shared<Record>(schema.names.size());
        for (const auto& [name, value] : items)
            if (const auto slot = schema.slotOf(name)) (*record)[*slot] = value;
        return record;
    };
    for (const auto& p : elementsOf(seed)) {
        const auto items = containerItems(p);
        Package package;
        package.id = optionalLong(itemNamed(items, L"TQPKG_ID")).value_or(-1);
        if (package.id < 0) throw std::runtime_error(where + ": a package without TQPKG_ID");
        package.record = recordOf(items);
        for (const auto& e : elementsOf(itemNamed(items, L"executables"))) {
            const auto execItems = containerItems(e);
            ExecutablePackage exec;
            exec.id = optionalLong(itemNamed(execItems, L"TQPKG_EXECID")).value_or(-1);
            exec.size = optionalLong(itemNamed(execItems, L"$size")).value_or(-1);
            if (exec.id < 0 || exec.size < 0) throw std::runtime_error(where + ": an executable without id or size");
            // The executable's record gets the id of its package below, whatever the seed said, so
            // that the two cannot disagree.
            auto record = recordOf(execItems);
            (*record)[*schema.slotOf(L"TQPKG_ID")] = _variant_t(LONG(package.id));
            exec.record = std::move(record);
            package.executables.push_back(std::move(exec));
        }
        work.packages.push_back(std::move(package));
    }
}

void loadTasks(ServerWork& work, const _variant_t& seed, int64_t now, const std::string& where) {
    for (const auto& t : elementsOf(seed)) {
        Task task;
        // Ids follow the order of the seed, so the same seed gives the same ids at each load.
        task.id = work.newTaskId();
        IOrvoParamsPtr params = newParams();
        for (const auto& [name, value] : containerItems(t)) {
            if (name == L"TASK_GROUP_ID") {
                task.groupId = optionalLong(value).value_or(0);
            } else if (name == L"$events") {
                // "$age" counts seconds back from now: an age of 3600 at now = 10000 gives the
                // time 6400. The events are stored as listed, so a seed should name the oldest
                // first, because statistics() takes the last one as the newest.
                for (const auto& e : elementsOf(value)) {
                    const auto items = containerItems(e);
                    task.events.push_back(TaskEvent{plainText(itemNamed(items, L"event_type")),
                                                    optionalLong(itemNamed(items, L"task_new_state")).value_or(0),
                                                    plainText(itemNamed(items, L"hostname")),
                                                    plainText(itemNamed(items, L"GNRL_EA_DESCRIPTION")),
                                                    now - optionalLong(itemNamed(items, L"$age")).value_or(0)});
                }
            } else {
                params->PutItem(name, value);
            }
        }
        if (plainText(params->GetItem(L"DisplayName")).empty())
            throw std::runtime_error(where + ": a task without name");
        // Comes after the loop, when all parameters are in place, since the keep rules are read
        // from them. Events past their limit stay until the first advance().
        setTaskParams(task, params);
        work.tasks.push_back(std::move(task));
    }
}

}  // namespace

void loadWork(World& world, const _variant_t& packagesSeed, const _variant_t& tasksSeed, int64_t now) {
    const auto packages = containerItems(packagesSeed);
    const auto tasks = containerItems(tasksSeed);
    auto load = [&](Server& server) {
        // Loading starts from fresh work data and so replaces the tasks and packages a server had.
        // A server that the seeds do not name ends up with none.
        server.work = std::make_shared<ServerWork>();
        const std::string name = server.ref.name();
        const std::wstring key(name.begin(), name.end());
        loadPackages(*server.work, itemNamed(packages, key.c_str()), "packages.json " + name);
        loadTasks(*server.work, itemNamed(tasks, key.c_str()), now, "tasks.json " + name);
    };
    load(world.main);
    for (auto& [id, server] : world.virtuals) load(server);
}

}  // namespace model
}  // namespace orvoaut
