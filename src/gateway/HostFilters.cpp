// The host-search filter texts. Every request value that enters a text is checked first, so that a
// request can never change the filter's structure.
#include <cstdint>

#include "frame/Error.h"
#include "frame/StringUtil.h"
#include "frame/TextConversion.h"
#include "gateway/OrvoautDecorator.h"
#include "trace/Log.h"

namespace {

// The error names the kind of value refused, not the value itself.
[[noreturn]] void refuse(const std::string& what) {
    BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError()
                          << cgictl::Error::errinfo_message("Invalid host filter value: " + what));
}

// Ten digits at most keep std::stoll from overflowing, yet "9999999999" passes, so a caller that
// needs 32 bits compares the value as well.
bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A 32-bit integer, optionally negative.
void checkInteger(const std::string& text, const char* what) {
    // A lone "-" leaves no digits and is refused; a leading "+" or blank is refused too.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (!allDigits(digits)) refuse(what);
    const long long value = std::stoll(digits);
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    if (value > (negative ? 2147483648LL : 2147483647LL)) refuse(what);
}

// 2 to the power of the bit: bits 0 to 31 of the 32-bit status mask.
uint32_t maskOfBit(const std::string& bit) {
    // The digit test has to come first, since std::stoll raises its own exception on other text.
    // Bit "3" gives 8; bit "31" gives 2147483648, which needs the unsigned type.
    if (!allDigits(bit) || std::stoll(bit) > 31) refuse("critical status bit");
    return uint32_t(1) << std::stoi(bit);
}

// Returns fixed texts only, so the request's item never enters the filter itself. The date ranges
// meet without overlapping, with the same limits as avBasesState: a date exactly 259200 seconds
// old belongs to AVBASES_3_DAYS, not to AVBASES_THIS_WEEK.
const char* avBasesClause(const std::string& item) {
    if (item == "AVBASES_UP_TO_DATE") return "(TQHST_INACT_BASES_PRESENT = 0)";
    if (item == "AVBASES_24_HOURS")
        return "(&(|(TQHST_WKS_AV_BASES_DATE > CURTIME(-86400))"
               "(TQHST_WKS_AV_BASES_DATE = CURTIME(-86400)) )"
               "(TQHST_INACT_BASES_PRESENT <> 0) )";
    if (item == "AVBASES_3_DAYS")
        return "(&(TQHST_WKS_AV_BASES_DATE < CURTIME(-86400))"
               "( |(TQHST_WKS_AV_BASES_DATE = CURTIME(-259200))"
               "(TQHST_WKS_AV_BASES_DATE > CURTIME(-259200)) )"
               "(TQHST_INACT_BASES_PRESENT <> 0) )";
    if (item == "AVBASES_THIS_WEEK")
        return "(&( |(TQHST_WKS_AV_BASES_DATE > CURTIME(-604800)) "
               "(TQHST_WKS_AV_BASES_DATE = CURTIME(-604800)) ) "
               "(TQHST_WKS_AV_BASES_DATE < CURTIME(-259200)) "
               "(TQHST_INACT_BASES_PRESENT <> 0) )";
    if (item == "AVBASES_TIME_AGO")
        return "(&(TQHST_WKS_AV_BASES_DATE < CURTIME(-604800)) "
               "(TQHST_INACT_BASES_PRESENT <> 0) )";
    return "";
}

// The filter builders return through here, so the finished text is in the trace before it is used.
_bstr_t logged(const char* head, const std::string& text) {
    QLOG_INFO << head << text;
    return _bstr_t(toWide(text));
}

}  // namespace

// The special cases come first and the order matters: group "-2" ignores both filters, and filter
// "6" overrides any other group. After that the group condition is built, and filter "-1" returns
// it alone, "-2" adds any nonzero status, and anything else is read as a list of status numbers.
_bstr_t OrvoautDecorator::MakeHostStatusFilter(std::string groupID, std::string filter, std::string filter_critical) {
    QLOG_INFO << "GET_HOSTS FILTER params groupID:" << groupID << ", filter:" << filter
              << ", filter_critical:" << filter_critical << "|";
    if (groupID == "-2")
        return logged("GET_HOSTS FILTER result:", "(| (TQHST_WKS_FROM_UNASSIGNED = 1)(TQHST_WKS_STATUS_MASK_5 <> 0) )");
    // Filter 6 (any mask-5 status) names no group, so the group id is neither used nor checked.
    if (filter == "6") return logged("GET_HOSTS FILTER result:", "(TQHST_WKS_STATUS_MASK_5 <> 0)");
    std::string group;
    if (groupID == "-1") {
        group = "(TQHST_WKS_FROM_UNASSIGNED = 0)";
    } else {
        // The id is pasted into the text as it came, so the check has to precede the
        // concatenation.
        checkInteger(groupID, "group id");
        group = "(TQHST_WKS_GROUPID = " + groupID + " )";
    }
    if (filter == "-1") return logged("GET_HOSTS FILTER result:", group);
    if (filter == "-2") return logged("GET_HOSTS FILTER result:", "(&" + group + "(TQHST_WKS_STATUS_ID <> 0 ) )");

    const std::vector<std::string> items = splitString(filter, ",");
    const std::vector<std::string> bits = splitString(filter_critical, ",");
    std::string masks;  // made when a critical status asks for it
    std::string statuses;
    for (const auto& item : items) {
        if (!allDigits(item)) refuse("host status");
        // Only status 1 is narrowed by the critical bits. Without it in the list, filter_critical
        // is neither used nor checked.
        if (item == "1" && !bits.empty()) {
            // Built once and reused should "1" be listed again. Bits "0,3" give
            // "(TQHST_WKS_STATUS_MASK & 1 = 1 )(TQHST_WKS_STATUS_MASK & 8 = 8 )".
            if (masks.empty()) {
                for (const auto& bit : bits) {
                    const std::string m = std::to_string(maskOfBit(bit));
                    masks += "(TQHST_WKS_STATUS_MASK & " + m + " = " + m + " )";
                }
            }
            statuses += bits.size() == 1 ? "(&(TQHST_WKS_STATUS_ID = 1)" + masks + ")"
                                         : "(&(TQHST_WKS_STATUS_ID = 1)( | " + masks + "))";
        } else {
            statuses += "(TQHST_WKS_STATUS_ID = " + item + ")";
        }
    }
    // The operator stands before its operands, so alternatives need a group of their own. Group
    // "5" with filter "0,2" ends as "(&(TQHST_WKS_GROUPID = 5 )( | (TQHST_WKS_STATUS_ID =
    // 0)(TQHST_WKS_STATUS_ID = 2)) )".
    if (items.size() > 1) statuses = "( | " + statuses + ")";
    return logged("GET_HOSTS FILTER result:", "(&" + group + statuses + " )");
}

_bstr_t OrvoautDecorator::MakeAVBasesFilter(std::string list) {
    QLOG_INFO << "GET_HOSTS AVBASES FILTER params :" << list;
    // Recognised only as the whole text; as one item of a list it adds nothing.
    if (list == "AVBASES_ALL") return logged("GET_HOSTS AVBASES FILTER result:", "(TQHST_WKS_FROM_UNASSIGNED = 0)");
    const std::vector<std::string> items = splitString(list, ",");
    std::string clauses;
    for (const auto& item : items) clauses += avBasesClause(item);  // an unknown item adds nothing
    if (items.size() > 1) clauses = "( | " + clauses + ")";
    return logged("GET_HOSTS AVBASES FILTER result:",
                  "(&" + clauses + "(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS >= 20) )");
}

_bstr_t OrvoautDecorator::MakeRTPStateFilter(std::string list) {
    QLOG_INFO << "GET_HOSTS STATUSES FILTER params :" << list;
    if (list == "-1") return logged("GET_HOSTS STATUES FILTER result:", "(TQHST_WKS_FROM_UNASSIGNED = 0)");
    const std::vector<std::string> items = splitString(list, ",");
    std::string states;
    for (const auto& item : items) {
        // Item "4" covers the states 4 to 8; other numbers match exactly one state.
        if (item == "4") {
            states += "(& (TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_RTP_STATE > 3)(TQHST_WKS_RTP_STATE < 9) )";
        } else {
            // "-1" means all states only when it stands alone; inside a list its minus sign gets
            // it refused here.
            if (!allDigits(item)) refuse("protection state");
            states += "(& (TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_RTP_STATE =" + item + ") )";
        }
    }
    if (items.size() > 1) states = "(&( | " + states + ") )";
    return logged("GET_HOSTS STATUES FILTER result:", states);
}
