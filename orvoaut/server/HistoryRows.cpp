/*
 * Keeps the events of a history query as small rows of pointers and numbers, and turns a row into
 * variants only when a value is asked for. The constructor copies host, group and virtual server
 * names; add() then stores each distinct text once, links the row to its host's names and keeps it
 * only if it matches. value() and record() both go through valueOf(), as does the matching in
 * add(), so a filter sees the same values as a reader. Rows point into texts_ and hosts_, whose
 * elements keep their addresses as those containers grow.
 */
#include "orvoaut/server/HistoryRows.h"

#include <algorithm>
#include <array>
#include <memory>

#include "orvoaut/server/FilterLanguage.h"
#include "orvoaut/server/ServerObject.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace model {
namespace {

// The attributes of a history record, in the order of its schema.
enum class Field {
    EventType,
    NewState,
    HostName,
    HostDn,
    Description,
    Severity,
    RiseTime,
    RegistrationTime,
    TypeDisplayName,
    GroupName,
    VServerDn,
    NeedReboot,
};
// A slot is both the index here and the numeric value of Field, so the two lists must keep the
// same order. The assertion below checks only the count, not the order.
constexpr std::array<const wchar_t*, 12> kFieldNames = {
    L"event_type", L"task_new_state",      L"hostname",
    L"hostdn",     L"GNRL_EA_DESCRIPTION", L"GNRL_EA_SEVERITY",
    L"rise_time",  L"registration_time",   L"event_type_display_name",
    L"group_name", L"TQVSRV_DN",           L"TQEVP_EVENT_RI_NEED_REBOOT"};
static_assert(kFieldNames.size() == static_cast<std::size_t>(Field::NeedReboot) + 1, "a name for every field");

// Whether a record value equals a filter value: texts as texts, anything else as numbers.
bool sameValue(const VARIANT& recorded, const VARIANT& wanted) {
    _variant_t a, b;
    // One text operand is enough to compare as text: a recorded LONG 3 equals the text "3" but not
    // "03". Without a text both become doubles, so differing integer types still compare equal.
    const VARTYPE as = (recorded.vt == VT_BSTR || wanted.vt == VT_BSTR) ? VT_BSTR : VT_R8;
    if (FAILED(VariantChangeType(&a, &recorded, 0, as)) || FAILED(VariantChangeType(&b, &wanted, 0, as))) return false;
    return as == VT_BSTR ? qcom::bstrText(a.bstrVal) == qcom::bstrText(b.bstrVal) : a.dblVal == b.dblVal;
}

}  // namespace

const Schema& historySchema() {
    static const Schema schema =
        makeSchema({kFieldNames[0], kFieldNames[1], kFieldNames[2], kFieldNames[3], kFieldNames[4], kFieldNames[5],
                    kFieldNames[6], kFieldNames[7], kFieldNames[8], kFieldNames[9], kFieldNames[10], kFieldNames[11]});
    return schema;
}

HistoryRows::HistoryRows(const Server& server, const World& world) {
    const Schema& schema = hostSchema();
    for (const auto& host : server.hosts) {
        const LONG group = slotLong(*host, *schema.slotOf(L"TQHST_WKS_GROUPID"));
        std::wstring groupName;
        // No early exit, so the last group with the id gives the name; with no such group it stays
        // empty.
        for (const auto& g : server.groups)
            if (g.id == group) groupName = g.name;
        // The first host of a name wins.
        hosts_.emplace(lowerCase(slotText(*host, *schema.slotOf(L"TQHST_WKS_HOSTNAME"))),
                       std::make_pair(slotText(*host, *schema.slotOf(L"TQHST_WKS_DN")), std::move(groupName)));
    }
    for (const auto& vs : world.vservers)
        if (vs.id == server.ref.vsId) vsName_ = vs.name;
}

bool HistoryRows::add(const TaskEvent& event, const std::vector<std::pair<std::size_t, _variant_t>>& matches) {
    const std::wstring* host = kept(event.host);
    // Equal texts share one kept address, so the pointer serves as the key and each spelling is
    // looked up in hosts_ only once. An unknown host is remembered too, as null.
    auto names = namesOfHost_.find(host);
    if (names == namesOfHost_.end()) {
        const auto found = hosts_.find(lowerCase(event.host));
        names = namesOfHost_.emplace(host, found == hosts_.end() ? nullptr : &found->second).first;
    }
    const Row row{kept(event.type), host, kept(event.description), names->second, event.state, event.riseSeconds};
    // The row is tested before it is stored; empty `matches` accepts every event.
    const bool matching = std::all_of(matches.begin(), matches.end(),
                                      [&](const auto& m) { return sameValue(valueOf(row, m.first), m.second); });
    if (matching) rows_.push_back(row);
    return matching;
}

_variant_t HistoryRows::value(std::size_t i, std::size_t slot) const { return valueOf(rows_[i], slot); }

RecordPtr HistoryRows::record(std::size_t i) const {
    auto record = std::make_shared<Record>(kFieldNames.size());
    for (std::size_t slot = 0; slot < kFieldNames.size(); ++slot) (*record)[slot] = valueOf(rows_[i], slot);
    return record;
}

// Positions 2, 0, 1 turn rows A, B, C into C, A, B. Every position must be below size(), as the
// index is not checked.
void HistoryRows::reorder(const std::vector<std::uint32_t>& positions) {
    std::vector<Row> ordered;
    ordered.reserve(positions.size());
    for (const std::uint32_t at : positions) ordered.push_back(rows_[at]);
    rows_ = std::move(ordered);
}

_variant_t HistoryRows::valueOf(const Row& row, std::size_t slot) const {
    static const std::wstring kNoText;
    switch (static_cast<Field>(slot)) {
        case Field::EventType:
            return _variant_t(*row.type);
        case Field::NewState:
            return _variant_t(row.state);
        case Field::HostName:
            return _variant_t(*row.host);
        case Field::HostDn:
            // A host the server does not hold shows its own name as its DN, and an empty group
            // name below.
            return _variant_t(row.names ? row.names->first : *row.host);
        case Field::Description:
            return _variant_t(*row.description);
        case Field::Severity:
            // States 2 and 3 give severity 3, every other state 1.
            return _variant_t(LONG(row.state == 2 || row.state == 3 ? 3 : 1));
        case Field::RiseTime:
        case Field::RegistrationTime:
            return _variant_t(oleDateOfEpoch(row.riseSeconds), VT_DATE);
        case Field::TypeDisplayName:
            return *row.type == kTaskStateEvent ? _variant_t(L"Task state changed") : _variant_t(*row.type);
        case Field::GroupName:
            return _variant_t(row.names ? row.names->second : kNoText);
        case Field::VServerDn:
            return _variant_t(vsName_);
        case Field::NeedReboot:
            return _variant_t(LONG(0));
    }
    return _variant_t();
}

}  // namespace model
}  // namespace orvoaut
