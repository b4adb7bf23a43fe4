#pragma once
// The events a history query found, each made into its record only when it is read, as a server hands its
// client one record at a time: a long history never lies in memory as records all at once. The rows keep
// their own copies of the texts they show (each distinct text once), so they outlive the task's changes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvoaut/server/ServerData.h"
#include "orvoaut/server/WorkData.h"

namespace orvoaut {
namespace model {

// The attributes of history events.
const Schema& historySchema();

class HistoryRows {
public:
    // Rows for events of `server`'s tasks, its hosts' names and groups and its virtual server's name as they
    // are now.
    HistoryRows(const Server& server, const World& world);

    // Appends the event when its record has `value` at every `slot` of `matches`; false when it has not.
    bool add(const TaskEvent& event, const std::vector<std::pair<std::size_t, _variant_t>>& matches);

    std::size_t size() const { return rows_.size(); }
    // The value of event i's record at `slot` of historySchema().
    _variant_t value(std::size_t i, std::size_t slot) const;
    // Event i's record.
    RecordPtr record(std::size_t i) const;
    // Puts the rows in the order of `positions` (each row's former index, every one once).
    void reorder(const std::vector<std::uint32_t>& positions);

private:
    using HostNames = std::pair<std::wstring, std::wstring>;  // dn, group name
    struct Row {
        const std::wstring* type;
        const std::wstring* host;
        const std::wstring* description;
        const HostNames* names;  // null for a host the server does not hold
        LONG state;
        std::int64_t riseSeconds;
    };

    const std::wstring* kept(const std::wstring& text) { return &*texts_.insert(text).first; }
    _variant_t valueOf(const Row& row, std::size_t slot) const;

    std::map<std::wstring, HostNames> hosts_;  // by lower-case name
    std::wstring vsName_;
    std::unordered_set<std::wstring> texts_;
    std::unordered_map<const std::wstring*, const HostNames*> namesOfHost_;  // by kept host text
    std::vector<Row> rows_;
};

}  // namespace model
}  // namespace orvoaut
