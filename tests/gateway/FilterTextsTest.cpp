/*
 * Pins the filter texts that three static builders of OrvoautDecorator make from request strings.
 * No connection is needed: each table row goes straight to a builder and the result is compared
 * byte for byte, so irregular spaces are part of the contract. Request values that could alter the
 * structure of a host status or state filter must raise InvalidRequestError, whereas the bases
 * filter drops names it does not know.
 */
#include <gtest/gtest.h>

#include "frame/Error.h"
#include "gateway/OrvoautDecorator.h"

namespace {

std::string text(const _bstr_t& filter) { return filter.str(); }

TEST(HostStatusFilter, ByteExactTexts) {
    // Group -1 turns into FROM_UNASSIGNED = 0, and status list -1 adds no status condition.
    // Critical bit numbers become masks by shifting: with "3,5", bit 3 gives 8 and bit 5 gives 32,
    // and the two tests are joined by OR under status 1.
    struct Case {
        const char* group;
        const char* filter;
        const char* critical;
        const char* expected;
    } cases[] = {
        {"-1", "-1", "", "(TQHST_WKS_FROM_UNASSIGNED = 0)"},
        {"-2", "-1", "", "(| (TQHST_WKS_FROM_UNASSIGNED = 1)(TQHST_WKS_STATUS_MASK_5 <> 0) )"},
        {"-2", "0,1", "x", "(| (TQHST_WKS_FROM_UNASSIGNED = 1)(TQHST_WKS_STATUS_MASK_5 <> 0) )"},
        {"-1", "0", "", "(&(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS_ID = 0) )"},
        {"-1", "2", "", "(&(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS_ID = 2) )"},
        {"-1", "1", "", "(&(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS_ID = 1) )"},
        {"-1", "-2", "", "(&(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS_ID <> 0 ) )"},
        {"17", "0,1", "3,5",
         "(&(TQHST_WKS_GROUPID = 17 )( | (TQHST_WKS_STATUS_ID = 0)(&(TQHST_WKS_STATUS_ID = 1)( | "
         "(TQHST_WKS_STATUS_MASK & 8 = 8 )(TQHST_WKS_STATUS_MASK & 32 = 32 )))) )"},
        {"17", "6", "", "(TQHST_WKS_STATUS_MASK_5 <> 0)"},
        {"-1", "6", "", "(TQHST_WKS_STATUS_MASK_5 <> 0)"},
        // Whatever the group: it does not enter this text.
        {"", "6", "", "(TQHST_WKS_STATUS_MASK_5 <> 0)"},
        {"abc", "6", "", "(TQHST_WKS_STATUS_MASK_5 <> 0)"},
        {"4", "", "", "(&(TQHST_WKS_GROUPID = 4 ) )"},
        {"4", ",,", "", "(&(TQHST_WKS_GROUPID = 4 ) )"},
        {"4", "1", "4", "(&(TQHST_WKS_GROUPID = 4 )(&(TQHST_WKS_STATUS_ID = 1)(TQHST_WKS_STATUS_MASK & 16 = 16 )) )"},
        {"-7", "-1", "", "(TQHST_WKS_GROUPID = -7 )"},
        // Bit 31 is the top bit of the 32-bit mask, written unsigned.
        {"-1", "1", "31",
         "(&(TQHST_WKS_FROM_UNASSIGNED = 0)(&(TQHST_WKS_STATUS_ID = 1)"
         "(TQHST_WKS_STATUS_MASK & 2147483648 = 2147483648 )) )"},
        // The bits are read only for the critical status.
        {"-1", "0", "junk", "(&(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS_ID = 0) )"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(OrvoautDecorator::MakeHostStatusFilter(c.group, c.filter, c.critical)), c.expected)
            << c.group << " | " << c.filter << " | " << c.critical;
}

TEST(HostStatusFilter, RequestValuesThatWouldChangeTheFilterAreRefused) {
    // Each row has one bad field beside acceptable ones, so the refusal can be traced to that
    // field. The first group would close its own condition and open another. Bit numbers run from
    // 0 to 31, hence 32 and -1 fail, and status -3 fails although -1 and -2 have meanings.
    struct Case {
        const char* group;
        const char* filter;
        const char* critical;
    } cases[] = {
        {"1 )(|(TQHST_WKS_GROUPID = 2", "-1", ""},
        {"abc", "-1", ""},
        {"", "-1", ""},
        {"99999999999", "-1", ""},
        {"-", "-1", ""},
        {"-1", "0)(TQHST_WKS_STATUS_ID = 1", ""},
        {"-1", "0,x", ""},
        {"-1", "-3", ""},
        {"-1", "1", "32"},
        {"-1", "1", "-1"},
        {"-1", "1", "3 )(x = 1"},
        {"-1", "1", "999999999999"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(OrvoautDecorator::MakeHostStatusFilter(c.group, c.filter, c.critical),
                     cgictl::Error::InvalidRequestError)
            << c.group << " | " << c.filter << " | " << c.critical;
}

TEST(AvBasesFilter, ByteExactTexts) {
    // Every list except AVBASES_ALL ends with this text, and its last parenthesis closes the "(&"
    // that the expected strings open with.
    const std::string tail = "(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS >= 20) )";
    const std::string day =
        "(&(|(TQHST_WKS_AV_BASES_DATE > CURTIME(-86400))(TQHST_WKS_AV_BASES_DATE = CURTIME(-86400)) )"
        "(TQHST_INACT_BASES_PRESENT <> 0) )";
    // The age ranges meet without overlapping. This one runs from 604800 seconds back, inclusive,
    // to 259200 seconds back, exclusive, and AVBASES_3_DAYS begins at exactly 259200.
    const std::string week =
        "(&( |(TQHST_WKS_AV_BASES_DATE > CURTIME(-604800)) (TQHST_WKS_AV_BASES_DATE = CURTIME(-604800)) ) "
        "(TQHST_WKS_AV_BASES_DATE < CURTIME(-259200)) (TQHST_INACT_BASES_PRESENT <> 0) )";
    struct Case {
        const char* list;
        std::string expected;
    } cases[] = {
        {"AVBASES_ALL", "(TQHST_WKS_FROM_UNASSIGNED = 0)"},
        {"AVBASES_UP_TO_DATE", "(&(TQHST_INACT_BASES_PRESENT = 0)" + tail},
        {"AVBASES_24_HOURS", "(&" + day + tail},
        {"AVBASES_3_DAYS",
         "(&(&(TQHST_WKS_AV_BASES_DATE < CURTIME(-86400))( |(TQHST_WKS_AV_BASES_DATE = CURTIME(-259200))"
         "(TQHST_WKS_AV_BASES_DATE > CURTIME(-259200)) )(TQHST_INACT_BASES_PRESENT <> 0) )" +
             tail},
        {"AVBASES_THIS_WEEK", "(&" + week + tail},
        {"AVBASES_TIME_AGO",
         "(&(&(TQHST_WKS_AV_BASES_DATE < CURTIME(-604800)) (TQHST_INACT_BASES_PRESENT <> 0) )" + tail},
        {"AVBASES_24_HOURS,AVBASES_THIS_WEEK", "(&( | " + day + week + ")" + tail},
        {"AVBASES_24_HOURS,UNKNOWN", "(&( | " + day + ")" + tail},
        {"UNKNOWN )(x = 1", "(&" + tail},
        {"", "(&" + tail},
    };
    // A list with a comma gets the "( | " wrapper even when just one of its names is known, as in
    // "AVBASES_24_HOURS,UNKNOWN". A lone unknown name leaves only the tail, so none of its
    // characters reach the filter.
    for (const auto& c : cases) EXPECT_EQ(text(OrvoautDecorator::MakeAVBasesFilter(c.list)), c.expected) << c.list;
}

TEST(RtpStateFilter, ByteExactTextsAndCheckedStates) {
    // State 4 stands for a range, above 3 and below 9, so it covers the integers 4 to 8; state 2
    // is compared directly. With several states each one keeps its own complete condition, and
    // these are joined by OR. An empty list gives an empty text.
    struct Case {
        const char* list;
        const char* expected;
    } cases[] = {
        {"-1", "(TQHST_WKS_FROM_UNASSIGNED = 0)"},
        {"2", "(& (TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_RTP_STATE =2) )"},
        {"4", "(& (TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_RTP_STATE > 3)(TQHST_WKS_RTP_STATE < 9) )"},
        {"2,4",
         "(&( | (& (TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_RTP_STATE =2) )"
         "(& (TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_RTP_STATE > 3)(TQHST_WKS_RTP_STATE < 9) )) )"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(OrvoautDecorator::MakeRTPStateFilter(c.list)), c.expected) << c.list;
    // In "1,b" the valid first state does not save the list. -2 is refused here although the host
    // status filter accepts it.
    for (const char* bad : {"2)(x = 1", "-2", "a", "1,b"})
        EXPECT_THROW(OrvoautDecorator::MakeRTPStateFilter(bad), cgictl::Error::InvalidRequestError) << bad;
}

}  // namespace
